#include "ui/main/StatusHeader.h"

#include "core/AppStateManager.h"
#include "core/SessionManager.h"
#include "services/tracking/PermissionService.h"
#include "ui/main/PlainLabel.h"
#include "ui/theme/AccessibleEvents.h"
#include "ui/theme/AccessibleTree.h"
#include "ui/theme/ColorVariables.h"
#include "ui/theme/Notifier.h"
#include "ui/widgets/ShownRefresh.h"

#include <QHBoxLayout>
#include <QLabel>

namespace UI {

namespace {

QString dotStyle(const QString &colour)
{
    return QStringLiteral("color: %1; font-size: 13px;").arg(colour);
}

} // namespace

StatusHeader::StatusHeader(QWidget *parent)
    : StatusHeader(Core::SessionManager::instance(), parent)
{
}

StatusHeader::StatusHeader(Core::SessionManager &engine, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_shownRefresh(new ShownRefresh(this, [this] { applyState(); }))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(6);

    m_dotLabel = plainLabel(QStringLiteral("●"), this);
    m_dotLabel->setObjectName(QStringLiteral("StatusHeader_DotLabel"));
    // The state's words follow it: a screen reader would read the dot as "black circle".
    Theme::markDecorative(m_dotLabel);
    m_dotColour = Theme::mutedColor;
    m_dotLabel->setStyleSheet(dotStyle(m_dotColour));
    layout->addWidget(m_dotLabel);

    m_stateLabel = plainLabel(QStringLiteral("Not Tracking"), this);
    m_stateLabel->setObjectName(QStringLiteral("StatusHeader_StateLabel"));
    QFont stateFont = m_stateLabel->font();
    stateFont.setWeight(QFont::Medium);
    m_stateLabel->setFont(stateFont);
    // A new state (Paused, Idle – Paused) is said once as it comes; the clock is elsewhere and
    // stays quiet.
    Theme::markAnnouncement(m_stateLabel);
    layout->addWidget(m_stateLabel);

    layout->addStretch();

    auto *brand = plainLabel(QStringLiteral("Tembrix"), this);
    brand->setObjectName(QStringLiteral("StatusHeader_BrandLabel"));
    const auto brandStyle = [brand] {
        brand->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(Theme::mutedColor));
    };
    brandStyle();
    layout->addWidget(brand);

    // What the header shows changes only with a transition, not with the tick, or with the
    // permission state (screen capture lost mid-session).
    connect(&m_engine, &Core::SessionManager::transitioned, this, &StatusHeader::refresh);
    connect(&Core::AppStateManager::instance(), &Core::AppStateManager::permissionsRefreshed, this,
            &StatusHeader::refresh);
    connect(&Core::AppStateManager::instance(),
            &Core::AppStateManager::hasRequiredPermissionsChanged, this, &StatusHeader::refresh);
    // The muted colours are the palette's: the brand name and a muted dot follow a switch at once.
    connect(Theme::Notifier::instance(), &Theme::Notifier::paletteChanged, this,
            [this, brandStyle] {
                brandStyle();
                m_dotColour.clear();
                refresh();
            });
    refresh();
}

StatusHeader::~StatusHeader() = default;

StatusHeader::State StatusHeader::stateFor(bool tracking, bool needsIdleDecision, bool idle,
                                           bool paused, bool captureLost)
{
    if (!tracking)
        return { QStringLiteral("Not Tracking"), Theme::mutedColor };
    if (needsIdleDecision)
        return { QStringLiteral("Was Idle"), Theme::orangeColor };
    if (idle)
        return { QStringLiteral("Idle – Paused"), Theme::orangeColor };
    if (paused)
        return { QStringLiteral("Paused"), Theme::orangeColor };
    if (captureLost)
        return { QStringLiteral("Tracking – No Screenshots"), Theme::orangeColor };
    return { QStringLiteral("Tracking"), Theme::greenColor };
}

void StatusHeader::refresh()
{
    m_shownRefresh->request();
}

void StatusHeader::applyState()
{
    const bool tracking = m_engine.isTracking();
    const bool captureLost
            = tracking && !Services::PermissionService::instance().hasScreenCapturePermission();
    const State state = stateFor(tracking, m_engine.needsIdleDecision(), m_engine.isIdle(),
                                 m_engine.isPaused(), captureLost);
    m_stateLabel->setText(state.text);
    // A style sheet set again re-polishes the label even when it reads the same.
    if (state.colour != m_dotColour) {
        m_dotColour = state.colour;
        m_dotLabel->setStyleSheet(dotStyle(m_dotColour));
    }
}

} // namespace UI
