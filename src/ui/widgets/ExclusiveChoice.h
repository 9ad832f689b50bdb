#pragma once

class QAbstractButton;

namespace UI {

// Marks a checkable button as one choice of a set the user picks exactly one of (a range, a
// palette): assistive technology meets it as a radio button, selected while checked, and counts
// its set among the radio buttons beside it in its parent. Mark it before it is first shown.
// GUI thread only.
void markExclusiveChoice(QAbstractButton *button);

} // namespace UI
