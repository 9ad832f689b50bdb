// The Account card: greeting and company lines, and sign-out with its inline confirmation.
#include "ui/main/SettingsView.h"

#include "core/AppStateManager.h"
#include "core/SessionManager.h"
#include "networking/ApiEndpoint.h"
#include "services/server/AuthService.h"
#include "services/server/RemoteConfigService.h"
#include "storage/Preferences.h"
#include "ui/main/PlainLabel.h"
#include "ui/main/RunOnPool.h"
#include "ui/theme/AccessibleTree.h"
#include "ui/theme/Theme.h"
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/FocusKeeping.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace UI {

namespace {

constexpr int kAnswerHeight = 32;

} // namespace

QString companyDisplayText()
{
    if (const std::optional<QString> company = Storage::savedCompanyName()) {
        const QString trimmed = company->trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    if (const std::optional<QString> host = Networking::ApiEndpoint::overrideHost();
        host && !host->isEmpty())
        return *host;
    return {};
}

void SettingsView::buildAccountSection(QWidget *content)
{
    QWidget *card = makeSectionCard(content, QStringLiteral("person"), QStringLiteral("ACCOUNT"));
    auto *layout = static_cast<QVBoxLayout *>(card->layout());

    // Names wrap within the card; whatever is longer still ends with "…" there rather than
    // widening the page.
    auto *greeting = new ElidedLabel(card);
    greeting->setMaximumLineCount(2);
    m_greetingLabel = greeting;
    m_greetingLabel->setObjectName(QStringLiteral("Settings_GreetingLabel"));
    layout->addWidget(m_greetingLabel);

    auto *company = new ElidedLabel(card);
    company->setMaximumLineCount(3);
    m_companyLabel = company;
    m_companyLabel->setObjectName(QStringLiteral("Settings_CompanyLabel"));
    QFont companyFont = m_companyLabel->font();
    companyFont.setWeight(QFont::Medium);
    m_companyLabel->setFont(companyFont);
    layout->addWidget(m_companyLabel);

    m_logoutConfirmation = new QWidget(card);
    m_logoutConfirmation->setProperty("plain", true);
    m_logoutConfirmation->setObjectName(QStringLiteral("Settings_LogoutConfirmation"));
    // The question is said as the focus enters its answers.
    Theme::markQuestion(m_logoutConfirmation, QStringLiteral("Logout from Tembrix Clockwarden?"));
    auto *confirmLayout = new QVBoxLayout(m_logoutConfirmation);
    confirmLayout->addWidget(
            plainLabel(QStringLiteral("Logout from Tembrix Clockwarden?"), m_logoutConfirmation));
    auto *confirmRow = new QHBoxLayout;
    m_cancelLogoutButton = new QPushButton(QStringLiteral("Cancel"), m_logoutConfirmation);
    m_cancelLogoutButton->setObjectName(QStringLiteral("Settings_CancelLogoutButton"));
    connect(m_cancelLogoutButton, &QPushButton::clicked, this,
            &SettingsView::onCancelLogoutClicked);
    confirmRow->addWidget(m_cancelLogoutButton);
    auto *confirm = new QPushButton(QStringLiteral("Logout"), m_logoutConfirmation);
    confirm->setObjectName(QStringLiteral("Settings_ConfirmLogoutButton"));
    confirm->setProperty("chip", true);
    confirm->setIcon(Theme::icon(QStringLiteral("logout"), QStringLiteral("#ffffff"), 13));
    confirm->setCursor(Qt::PointingHandCursor);
    connect(confirm, &QPushButton::clicked, this, &SettingsView::onLogoutClicked);
    confirmRow->addWidget(confirm);
    // One height for the answers, whatever their styles' paddings and borders.
    Theme::setButtonHeight(m_cancelLogoutButton, kAnswerHeight);
    Theme::setButtonHeight(confirm, kAnswerHeight);
    confirmLayout->addLayout(confirmRow);
    cancelOnEscape(m_logoutConfirmation, m_cancelLogoutButton);
    m_logoutConfirmation->hide();
    layout->addWidget(m_logoutConfirmation);

    auto *logoutRow = new QHBoxLayout;
    m_logoutButton = new QPushButton(QStringLiteral("Logout"), card);
    m_logoutButton->setObjectName(QStringLiteral("Settings_LogoutButton"));
    m_logoutButton->setIcon(Theme::icon(QStringLiteral("logout"), Theme::text2Color, 15));
    m_logoutButton->setCursor(Qt::PointingHandCursor);
    m_logoutButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(m_logoutButton, &QPushButton::clicked, this, &SettingsView::askLogoutConfirmation);
    logoutRow->addWidget(m_logoutButton);
    logoutRow->addStretch();
    layout->addLayout(logoutRow);

    m_trackingHint = plainLabel(QStringLiteral("Stop tracking before logging out."), card);
    m_trackingHint->setObjectName(QStringLiteral("Settings_TrackingHint"));
    m_trackingHint->setProperty("muted", true);
    m_trackingHint->setStyleSheet(QStringLiteral("font-size: 11px;"));
    layout->addWidget(m_trackingHint);
}

void SettingsView::refreshAccount()
{
    if (const std::optional<QString> name = Storage::savedUserName()) {
        m_greetingLabel->setText(QStringLiteral("%1 %2,").arg(m_currentGreeting, *name));
        m_greetingLabel->show();
    } else {
        m_greetingLabel->hide();
    }

    const QString company = companyDisplayText();
    m_companyLabel->setText(company);
    m_companyLabel->setVisible(!company.isEmpty());

    m_logoutConfirmation->setVisible(m_confirmingLogout);
    m_logoutButton->setVisible(!m_confirmingLogout);

    const bool tracking = m_engine.isTracking();
    m_shownTracking = tracking;
    setEnabledKeepingFocus(m_logoutButton, !tracking && !m_loggingOut);
    m_logoutButton->setText(m_loggingOut ? QStringLiteral("Logging out…")
                                         : QStringLiteral("Logout"));
    m_trackingHint->setVisible(tracking);
}

void SettingsView::askLogoutConfirmation()
{
    m_confirmingLogout = true;
    // The question wants its answer now: its safe choice takes the focus before the Logout button
    // hides, which would hand it to the next control in the window (a palette swatch).
    m_logoutConfirmation->show();
    m_cancelLogoutButton->setFocus(Qt::OtherFocusReason);
    refreshAccount();
}

void SettingsView::onCancelLogoutClicked()
{
    m_confirmingLogout = false;
    m_logoutButton->show();
    m_logoutButton->setFocus(Qt::OtherFocusReason);
    refreshAccount();
}

void SettingsView::onLogoutClicked()
{
    // Signing out mid-session would remove the tokens and the endpoint under a running engine.
    if (m_loggingOut || m_engine.isTracking()) {
        m_confirmingLogout = false;
        refreshAccount();
        return;
    }
    // The answered question goes: the focus waits on its card while the Logout button is busy.
    if (m_logoutConfirmation->isAncestorOf(QApplication::focusWidget()))
        m_logoutButton->parentWidget()->setFocus(Qt::OtherFocusReason);
    m_confirmingLogout = false;
    m_loggingOut = true;
    refreshAccount();

    runOnPool(
            this,
            [] {
                Services::AuthService::instance().logout();
                Services::RemoteConfigService::instance().stopPeriodicRefresh();
            },
            // The local sign-in data are cleared whatever the server said, so a failure changes
            // nothing here.
            [this](const PoolResult<std::monostate> &) {
                m_loggingOut = false;
                Core::AppStateManager::instance().resetForSignOut();
                refreshAccount();
            });
}

} // namespace UI
