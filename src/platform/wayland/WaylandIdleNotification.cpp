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
    // Version 1 has no release request.
    void destroy()
    {
        wl_seat_destroy(m_seat);
        m_seat = nullptr;
    }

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

} // namespace

struct WaylandIdleNotification::Globals
{
    std::unique_ptr<Global<Seat>> seat;
    std::unique_ptr<Global<QtWayland::ext_idle_notifier_v1>> extNotifier;
    std::unique_ptr<Global<QtWayland::org_kde_kwin_idle>> kwinIdle;
    std::unique_ptr<ExtNotification> extNotification;
    std::unique_ptr<KwinIdleTimeout> kwinTimeout;

    ~Globals()
    {
        if (!connectionOpen())
            return;
        if (extNotification)
            extNotification->destroy();
        if (kwinTimeout)
            kwinTimeout->release();
        if (extNotifier && extNotifier->isInitialized())
            extNotifier->destroy();
        // org_kde_kwin_idle has no destructor request: only the proxy goes.
        if (kwinIdle && kwinIdle->isInitialized())
            wl_proxy_destroy(reinterpret_cast<wl_proxy *>(kwinIdle->object()));
        if (seat && seat->isInitialized())
            seat->destroy();
    }
};

std::unique_ptr<WaylandIdleNotification>
WaylandIdleNotification::create(int timeoutMs, const QList<Protocol> &preferred)
{
    if (!isWaylandClient())
        return nullptr;
    auto globals = std::make_unique<Globals>();
    globals->seat = std::make_unique<Global<Seat>>(1);
    if (!globals->seat->isInitialized())
        return nullptr;
    wl_seat *seat = globals->seat->object();

    for (const Protocol protocol : preferred) {
        std::unique_ptr<WaylandIdleNotification> made(
                new WaylandIdleNotification(protocol, timeoutMs));
        const IdleChanged changed = [notification = made.get()](bool idle) {
            idle ? notification->onIdled() : notification->onResumed();
        };
        if (protocol == Protocol::ExtIdleNotify) {
            globals->extNotifier = std::make_unique<Global<QtWayland::ext_idle_notifier_v1>>(1);
            if (!globals->extNotifier->isInitialized())
                continue;
            globals->extNotification = std::make_unique<ExtNotification>(
                    globals->extNotifier->get_idle_notification(uint32_t(timeoutMs), seat),
                    changed);
        } else {
            globals->kwinIdle = std::make_unique<Global<QtWayland::org_kde_kwin_idle>>(1);
            if (!globals->kwinIdle->isInitialized())
                continue;
            globals->kwinTimeout = std::make_unique<KwinIdleTimeout>(
                    globals->kwinIdle->get_idle_timeout(seat, uint32_t(timeoutMs)), changed);
        }
        made->m_globals = std::move(globals);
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
