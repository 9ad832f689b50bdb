#include "ui/main/TrackerAlert.h"

#include "core/AppStateManager.h"
#include "core/SessionManager.h"
#include "services/server/UploadDeliveryNotice.h"
#include "ui/main/ConfigFetch.h"
#include "ui/theme/AccessibleEvents.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>

namespace UI {

TrackerAlert::TrackerAlert(Core::SessionManager &engine, QWidget *parent)
    : QFrame(parent)
    , m_engine(engine)
{
    setObjectName(QStringLiteral("Tracker_Alert"));
    setStyleSheet(QStringLiteral("#Tracker_Alert { border-radius: 8px; "
                                 "background-color: rgba(220, 60, 60, 0.12); }"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(8);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("Tracker_AlertText"));
    // Folder names and server texts are shown as they are.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    // The notice appears while the user looks elsewhere (tracking stopped by the program).
    Theme::markAnnouncement(m_text);
    layout->addWidget(m_text, 1);
    m_retryButton = new QPushButton(QStringLiteral("Retry"), this);
    m_retryButton->setObjectName(QStringLiteral("Tracker_AlertRetryButton"));
    m_retryButton->setCursor(Qt::PointingHandCursor);
    layout->addWidget(m_retryButton, 0, Qt::AlignVCenter);
    connect(m_retryButton, &QPushButton::clicked, this, [] { ConfigFetch::instance().start(); });
    m_dismissButton = new QPushButton(QStringLiteral("OK"), this);
    m_dismissButton->setObjectName(QStringLiteral("Tracker_AlertDismissButton"));
    m_dismissButton->setCursor(Qt::PointingHandCursor);
    layout->addWidget(m_dismissButton, 0, Qt::AlignVCenter);
    connect(m_dismissButton, &QPushButton::clicked, &m_engine,
            &Core::SessionManager::dismissSetAsideNotice);

    auto &state = Core::AppStateManager::instance();
    // Nothing the strip shows changes with the tick: it follows the transitions alone.
    connect(&m_engine, &Core::SessionManager::transitioned, this, &TrackerAlert::refresh);
    connect(&state, &Core::AppStateManager::remoteConfigChanged, this, &TrackerAlert::refresh);
    connect(&state, &Core::AppStateManager::isAuthenticatedChanged, this, &TrackerAlert::refresh);
    connect(&ConfigFetch::instance(), &ConfigFetch::changed, this, &TrackerAlert::refresh);
    connect(&Services::UploadDeliveryNotice::instance(),
            &Services::UploadDeliveryNotice::textChanged, this, &TrackerAlert::refresh);
    refresh();
}

void TrackerAlert::refresh()
{
    const QString storage = m_engine.storageWarning();
    const QString setAside = m_engine.setAsideNotice();
    const QString delivery = Services::UploadDeliveryNotice::instance().text();
    m_dismissButton->setVisible(!setAside.isEmpty());
    if (!storage.isEmpty() || !setAside.isEmpty() || !delivery.isEmpty()) {
        QStringList texts{ storage, setAside, delivery };
        texts.removeAll(QString());
        m_text->setText(texts.join(QStringLiteral("\n\n")));
        m_retryButton->hide();
        show();
        return;
    }
    const auto &state = Core::AppStateManager::instance();
    if (!state.isAuthenticated() || state.hasRemoteConfig() || m_engine.isTracking()) {
        hide();
        return;
    }
    const ConfigFetch &fetch = ConfigFetch::instance();
    QString text = QStringLiteral("Start is off until your company's settings are loaded.");
    if (fetch.isRunning())
        text += QStringLiteral(" Loading them…");
    else if (!fetch.lastFailure().isEmpty())
        text += QStringLiteral(" They could not be loaded: %1").arg(fetch.lastFailure());
    m_text->setText(text);
    m_retryButton->setVisible(true);
    m_retryButton->setEnabled(!fetch.isRunning());
    show();
}

} // namespace UI
