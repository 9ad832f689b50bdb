#pragma once

#include "platform/IScreenCapturer.h"

#include <QString>

namespace UI {

// What the window says when screen capture does not work, in the user's words: the one place the
// capturer's problems become text. Empty for CaptureProblem::None.
QString captureProblemText(Platform::CaptureProblem problem);
// The label of the button that asks for screen capture again after that problem.
QString captureRetryLabel(Platform::CaptureProblem problem);

} // namespace UI
