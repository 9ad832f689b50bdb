#include "platform/wayland/WaylandIdleNotification.h"

#include <functional>

#include <wayland-client-protocol.h>

#include <QGuiApplication>
#include <QtWaylandClient/QWaylandClientExtensionTemplate>

#include "qwayland-ext-idle-notify-v1.h"
#include "qwayland-idle.h"

using namespace Qt::StringLiterals;

namespace Platform::Wayland {

namespace {

using IdleChanged = std::function<void(bool idle)>;

bool isWaylandClient()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance())
           && QGuiApplication::platformName().startsWith(u"wayland"_s);
}

// Requests may go out only while Qt's connection is there; it closes with the application.
bool connectionOpen()
{
    return QCoreApplication::instance() && !QCoreApplication::closingDown();
}

// A global of Qt's registry. Qt hands a new registry listener every global announced so far, so
// once initialize() has run the object is bound, or the compositor has no such global.
template<typename Wrapper>
class Global final : public QWaylandClientExtensionTemplate<Global<Wrapper>>, public Wrapper
{
public:
    explicit Global(int version)
        : QWaylandClientExtensionTemplate<Global<Wrapper>>(version)
    {
        this->initialize();
    }

    using Wrapper::init;
    using Wrapper::interface;
};

// The seat as a bare proxy: nothing here needs its events.
class Seat
{
public:
    virtual ~Seat() = default;

    static const wl_interface *interface() { return &wl_seat_interface; }
    void init(wl_registry *registry, int id, int version)
    {
        m_seat = static_cast<wl_seat *>(
                wl_registry_bind(registry, uint32_t(id), &wl_seat_interface, uint32_t(version)));
    }
    wl_seat *object() const { return m_seat; }
    bool isInitialized() const { return m_seat != nullptr; }

private:
    wl_seat *m_seat = nullptr;
};

class ExtNotification final : public QtWayland::ext_idle_notification_v1
{
public:
    ExtNotification(::ext_idle_notification_v1 *object, IdleChanged changed)
        : QtWayland::ext_idle_notification_v1(object)
        , m_changed(std::move(changed))
    {
    }

protected:
    void ext_idle_notification_v1_idled() override { m_changed(true); }
    void ext_idle_notification_v1_resumed() override { m_changed(false); }

private:
    IdleChanged m_changed;
};

class KwinIdleTimeout final : public QtWayland::org_kde_kwin_idle_timeout
{
public:
    KwinIdleTimeout(::org_kde_kwin_idle_timeout *object, IdleChanged changed)
        : QtWayland::org_kde_kwin_idle_timeout(object)
        , m_changed(std::move(changed))
    {
    }

protected:
    void org_kde_kwin_idle_timeout_idle() override { m_changed(true); }
    void org_kde_kwin_idle_timeout_resumed() override { m_changed(false); }

private:
    IdleChanged m_changed;
};

// The globals the notifications are made from, bound on Qt's connection at the first use and kept
// for the process: Qt 6.4 goes on calling the registry listener of an extension object after its
// destruction (at the next global announced, such as a monitor plugged in), so they must never
// go. Qt binds a global announced later on its own, so a later look finds it.
struct BoundGlobals
{
    Global<Seat> seat{ 1 };
    Global<QtWayland::ext_idle_notifier_v1> extNotifier{ 1 };
    Global<QtWayland::org_kde_kwin_idle> kwinIdle{ 1 };
};

BoundGlobals &boundGlobals()
{
    // One Wayland connection per process; never deleted, see above.
    static auto *globals = new BoundGlobals;
    return *globals;
}

} // namespace

// The notification object of one protocol.
struct WaylandIdleNotification::Proxy
{
    std::unique_ptr<ExtNotification> extNotification;
    std::unique_ptr<KwinIdleTimeout> kwinTimeout;

    ~Proxy()
    {
        if (!connectionOpen())
            return;
        if (extNotification)
            extNotification->destroy();
        if (kwinTimeout)
            kwinTimeout->release();
    }
};

std::unique_ptr<WaylandIdleNotification>
WaylandIdleNotification::create(int timeoutMs, const QList<Protocol> &preferred)
{
    if (!isWaylandClient())
        return nullptr;
    BoundGlobals &bound = boundGlobals();
    if (!bound.seat.isInitialized())
        return nullptr;
    wl_seat *seat = bound.seat.object();

    for (const Protocol protocol : preferred) {
        std::unique_ptr<WaylandIdleNotification> made(
                new WaylandIdleNotification(protocol, timeoutMs));
        const IdleChanged changed = [notification = made.get()](bool idle) {
            idle ? notification->onIdled() : notification->onResumed();
        };
        auto proxy = std::make_unique<Proxy>();
        if (protocol == Protocol::ExtIdleNotify) {
            if (!bound.extNotifier.isInitialized())
                continue;
            proxy->extNotification = std::make_unique<ExtNotification>(
                    bound.extNotifier.get_idle_notification(uint32_t(timeoutMs), seat), changed);
        } else {
            if (!bound.kwinIdle.isInitialized())
                continue;
            proxy->kwinTimeout = std::make_unique<KwinIdleTimeout>(
                    bound.kwinIdle.get_idle_timeout(seat, uint32_t(timeoutMs)), changed);
        }
        made->m_proxy = std::move(proxy);
        return made;
    }
    return nullptr;
}

WaylandIdleNotification::WaylandIdleNotification(Protocol protocol, int timeoutMs)
    : m_protocol(protocol)
    , m_timeoutMs(timeoutMs)
{
}

WaylandIdleNotification::~WaylandIdleNotification() = default;

qint64 WaylandIdleNotification::idleMilliseconds() const
{
    return m_idle ? m_timeoutMs + m_sinceIdled.elapsed() : 0;
}

void WaylandIdleNotification::onIdled()
{
    m_idle = true;
    m_sinceIdled.start();
}

void WaylandIdleNotification::onResumed()
{
    m_idle = false;
}

} // namespace Platform::Wayland
