/*
 * Builds a tinted strip with a wrapping explanation and one retry button, and keeps its texts in
 * step with the capture problem the view passes in. The constructor lays out both widgets and then
 * sets the problem to None, so the strip never appears without text. setProblem rewrites the
 * sentence, the button's visibility, label and accessible name, all from CaptureProblemText, and
 * does nothing when the problem is the one already shown. A click asks for screen capture and then
 * has the app state re-read permissions, so a later refresh of the view hands over whatever
 * problem remains.
 */
#include "ui/main/CaptureNotice.h"

#include "core/AppStateManager.h"
#include "services/tracking/PermissionService.h"
#include "ui/main/CaptureProblemText.h"
#include "ui/main/PlainLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace UI {

CaptureNotice::CaptureNotice(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("Tracker_CaptureNotice"));
    setStyleSheet(QStringLiteral("#Tracker_CaptureNotice { border-radius: 8px; "
                                 "background-color: rgba(255, 160, 40, 0.16); }"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(8);
    m_text = plainLabel(this);
    m_text->setObjectName(QStringLiteral("Tracker_CaptureNoticeText"));
    m_text->setWordWrap(true);
    layout->addWidget(m_text, 1);
    m_retryButton = new QPushButton(this);
    m_retryButton->setObjectName(QStringLiteral("Tracker_CaptureRetryButton"));
    m_retryButton->setCursor(Qt::PointingHandCursor);
    layout->addWidget(m_retryButton, 0, Qt::AlignVCenter);
    connect(m_retryButton, &QPushButton::clicked, this, &CaptureNotice::onRetryClicked);
    // m_shown starts empty, so this first call with None passes the equality check in setProblem
    // and fills every text.
    setProblem(Platform::CaptureProblem::None);
}

void CaptureNotice::setProblem(Platform::CaptureProblem problem)
{
    if (m_shown == problem)
        return;
    m_shown = problem;
    // captureProblemText is empty only for None, so None reads "Screenshots are not being taken.
    // Screen Recording is not granted."
    const QString why = captureProblemText(problem);
    m_text->setText(
            QStringLiteral("Screenshots are not being taken. %1")
                    .arg(why.isEmpty() ? QStringLiteral("Screen Recording is not granted.") : why));
    // A desktop that refuses has nothing to ask again.
    m_retryButton->setVisible(problem != Platform::CaptureProblem::Refused);
    // captureRetryLabel gives "Open Settings" for None, so None is given "Share Screen" here
    // instead.
    const QString label = problem == Platform::CaptureProblem::None ? QStringLiteral("Share Screen")
                                                                    : captureRetryLabel(problem);
    m_retryButton->setText(label);
    // GrantFailed and NotWorking get "Try Again" and so "Try screen sharing again". None and
    // SharingEnded get "Share screen again". Refused also lands there, but its button is hidden.
    m_retryButton->setAccessibleName(label == QStringLiteral("Try Again")
                                             ? QStringLiteral("Try screen sharing again")
                                             : QStringLiteral("Share screen again"));
}

void CaptureNotice::onRetryClicked()
{
    // The permission is asked for first, so the refresh that follows reads the state after the
    // request.
    Services::PermissionService::instance().requestScreenCapturePermission();
    Core::AppStateManager::instance().refreshPermissions();
}

} // namespace UI
