#include "platform/wayland/WaylandInputMonitor.h"

#include "platform/IIdleProvider.h"
#include "platform/wayland/PowerInhibitionWatcher.h"
#include "storage/Log.h"

using namespace Qt::StringLiterals;

namespace Platform::Wayland {

WaylandInputMonitor::WaylandInputMonitor(IIdleProvider *idleProvider, QObject *parent)
    : IInputMonitor(parent)
    , m_idleProvider(idleProvider)
    , m_inhibition(new PowerInhibitionWatcher(this))
{
    m_pollTimer.setInterval(1000);
    connect(&m_pollTimer, &QTimer::timeout, this, &WaylandInputMonitor::poll);
    connect(m_inhibition, &PowerInhibitionWatcher::inhibitedChanged, this, [this](bool inhibited) {
        if (inhibited || !m_inhibitionLogged)
            return;
        m_inhibitionLogged = false;
        Core::Log::write(Core::Log::Category::Config, Core::Log::Level::Info,
                         u"WaylandInputMonitor: the idle inhibition ended — mouse activity is "
                         "estimated again"_s);
    });
}

WaylandInputMonitor::~WaylandInputMonitor() = default;

void WaylandInputMonitor::start()
{
    if (!m_degradedSent) {
        m_degradedSent = true;
        Q_EMIT degraded();
    }
    if (!m_pollTimer.isActive())
        m_pollTimer.start();
}

void WaylandInputMonitor::stop()
{
    m_pollTimer.stop();
}

bool WaylandInputMonitor::isAvailable()
{
    return m_idleProvider && m_idleProvider->isAvailable();
}

void WaylandInputMonitor::requestAccess()
{
    if (!m_idleProvider) {
        IInputMonitor::requestAccess();
        return;
    }
    // Clicks while a check runs get its one answer.
    if (m_checking)
        return;
    m_checking = true;
    connect(
            m_idleProvider, &IIdleProvider::probeFinished, this,
            [this] {
                m_checking = false;
                Q_EMIT accessChecked(isAvailable());
            },
            Qt::SingleShotConnection);
    m_idleProvider->probeAgain();
}

void WaylandInputMonitor::poll()
{
    if (!m_idleProvider || !m_idleProvider->isAvailable())
        return;
    if (m_inhibition->isInhibited()) {
        if (!m_inhibitionLogged) {
            m_inhibitionLogged = true;
            Core::Log::write(Core::Log::Category::Config, Core::Log::Level::Info,
                             u"WaylandInputMonitor: the desktop reports an idle inhibition (a "
                             "video, a presentation) — no mouse activity is counted while it "
                             "lasts"_s);
        }
        return;
    }
    // Below two seconds of idleness: the user did something during this second.
    if (m_idleProvider->idleSeconds() <= 1)
        Q_EMIT mouseMoved();
}

} // namespace Platform::Wayland
