#pragma once

#include "platform/IScreenCapturer.h"

#include <QFrame>

#include <optional>

class QLabel;
class QPushButton;

namespace UI {

// The Tracker's strip while a session is tracked without screen capture: that no screenshots are
// being taken, why, and the way to share the screen again. The session goes on beside it. The view
// shows it and hands it the problem on each of its refreshes. GUI thread only.
class CaptureNotice final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CaptureNotice)

public:
    explicit CaptureNotice(QWidget *parent = nullptr);

    // Sets the texts only when the problem differs from the one shown.
    void setProblem(Platform::CaptureProblem problem);

private:
    void onRetryClicked();

    QLabel *m_text = nullptr;
    QPushButton *m_retryButton = nullptr;
    std::optional<Platform::CaptureProblem> m_shown;
};

} // namespace UI
