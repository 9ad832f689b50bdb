#include "platform/wayland/WaylandIdleProvider.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

#include "platform/wayland/WaylandIdleNotification.h"
#include "storage/Log.h"

using namespace Qt::StringLiterals;

namespace Platform::Wayland {

namespace {

constexpr int callTimeoutMs = 1000;
constexpr qint64 cacheMs = 500;
// The compositor says "idled" this long after the last input; below it the idle time reads 0,
// as the bus services' answers do in their first second.
constexpr int notificationTimeoutMs = 1000;

struct IdleService
{
    WaylandIdleProvider::Backend backend;
    QString service;
    QString path;
    QString interface;
    QString method;
};

const QString screenSaver = u"org.freedesktop.ScreenSaver"_s;

// In the order they are tried.
const QList<IdleService> &idleServices()
{
    using Backend = WaylandIdleProvider::Backend;
    static const QList<IdleService> services{
        { Backend::Mutter, u"org.gnome.Mutter.IdleMonitor"_s,
          u"/org/gnome/Mutter/IdleMonitor/Core"_s, u"org.gnome.Mutter.IdleMonitor"_s,
          u"GetIdletime"_s },
        { Backend::Muffin, u"org.cinnamon.Muffin.IdleMonitor"_s,
          u"/org/cinnamon/Muffin/IdleMonitor/Core"_s, u"org.cinnamon.Muffin.IdleMonitor"_s,
          u"GetIdletime"_s },
        { Backend::ScreenSaver, screenSaver, u"/org/freedesktop/ScreenSaver"_s, screenSaver,
          u"GetSessionIdleTime"_s },
        { Backend::ScreenSaver, screenSaver, u"/ScreenSaver"_s, screenSaver,
          u"GetSessionIdleTime"_s },
    };
    return services;
}

QDBusMessage idleCall(const IdleService &idle)
{
    return QDBusMessage::createMethodCall(idle.service, idle.path, idle.interface, idle.method);
}

// The first argument of the reply as a signed 64-bit number; -1 for an error, no argument or one
// that does not convert.
qint64 replyMilliseconds(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return -1;
    bool ok = false;
    const qint64 value = reply.arguments().constFirst().toLongLong(&ok);
    return ok ? value : -1;
}

qint64 callDbusInt64(QDBusConnection &bus, const IdleService &idle)
{
    return replyMilliseconds(bus.call(idleCall(idle), QDBus::Block, callTimeoutMs));
}

void logInfo(const QString &message)
{
    Core::Log::write(Core::Log::Category::Config, Core::Log::Level::Info, message);
}

} // namespace

WaylandIdleProvider::WaylandIdleProvider(QObject *parent)
    : IIdleProvider(parent)
    , m_bus(QDBusConnection::sessionBus())
{
    probe();
}

WaylandIdleProvider::~WaylandIdleProvider() = default;

void WaylandIdleProvider::probe()
{
    // Tried one after the other: the first that answers wins, the later ones are never asked.
    choose([this](qsizetype service) { return callDbusInt64(m_bus, idleServices().at(service)); });
}

void WaylandIdleProvider::probeAgain()
{
    if (m_backend != Backend::None || m_probing || !m_bus.isConnected()) {
        if (!m_probing)
            QMetaObject::invokeMethod(this, &IIdleProvider::probeFinished, Qt::QueuedConnection);
        return;
    }
    // The GUI thread never waits for a service that hangs: every service is asked at once, and
    // the answers are weighed in order once all are in.
    m_probing = true;
    const qsizetype count = idleServices().size();
    auto answers = std::make_shared<QList<qint64>>(count, -1);
    auto pending = std::make_shared<qsizetype>(count);
    for (qsizetype i = 0; i < count; ++i) {
        auto *watcher = new QDBusPendingCallWatcher(
                m_bus.asyncCall(idleCall(idleServices().at(i)), callTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, answers, pending, i](QDBusPendingCallWatcher *finished) {
                    finished->deleteLater();
                    (*answers)[i] = replyMilliseconds(finished->reply());
                    if (--*pending > 0)
                        return;
                    m_probing = false;
                    choose([answers](qsizetype service) { return answers->at(service); });
                    Q_EMIT probeFinished();
                });
    }
}

void WaylandIdleProvider::choose(const std::function<qint64(qsizetype)> &answer)
{
    m_backend = Backend::None;
    m_screenSaverPath.clear();
    if (m_bus.isConnected()) {
        for (qsizetype i = 0; i < idleServices().size(); ++i) {
            if (answer(i) >= 0) {
                m_backend = idleServices().at(i).backend;
                if (m_backend == Backend::ScreenSaver)
                    m_screenSaverPath = idleServices().at(i).path;
                break;
            }
        }
    }
    // KDE Plasma's screen saver refuses GetSessionIdleTime on Wayland, and wlroots desktops offer
    // no bus service at all: their compositors say it through a Wayland protocol instead.
    if (m_backend == Backend::None) {
        m_notification = WaylandIdleNotification::create(notificationTimeoutMs);
        if (m_notification) {
            m_backend
                    = m_notification->protocol() == WaylandIdleNotification::Protocol::ExtIdleNotify
                              ? Backend::ExtIdleNotify
                              : Backend::KwinIdle;
        }
    }
    logChoice();
}

void WaylandIdleProvider::logChoice() const
{
    switch (m_backend) {
    case Backend::Mutter:
        logInfo(u"WaylandIdleProvider: using Mutter IdleMonitor"_s);
        break;
    case Backend::Muffin:
        logInfo(u"WaylandIdleProvider: using Muffin IdleMonitor"_s);
        break;
    case Backend::ScreenSaver:
        logInfo(u"WaylandIdleProvider: using KDE ScreenSaver idle at %1"_s.arg(m_screenSaverPath));
        break;
    case Backend::ExtIdleNotify:
        logInfo(u"WaylandIdleProvider: using Wayland idle notification (ext-idle-notify-v1)"_s);
        break;
    case Backend::KwinIdle:
        logInfo(u"WaylandIdleProvider: using Wayland idle notification (org_kde_kwin_idle)"_s);
        break;
    case Backend::None:
        logInfo(u"WaylandIdleProvider: no idle backend (Mutter/KDE) — idle detection disabled"_s);
        break;
    }
}

qint64 WaylandIdleProvider::queryMilliseconds()
{
    for (const IdleService &idle : idleServices()) {
        if (idle.backend == m_backend
            && (m_backend != Backend::ScreenSaver || idle.path == m_screenSaverPath))
            return callDbusInt64(m_bus, idle);
    }
    return -1;
}

qint64 WaylandIdleProvider::idleSeconds()
{
    switch (m_backend) {
    case Backend::None:
        return 0;
    case Backend::ExtIdleNotify:
    case Backend::KwinIdle:
        return m_notification->idleMilliseconds() / 1000;
    default:
        break;
    }
    if (!m_queryClock.isValid() || m_queryClock.elapsed() >= cacheMs) {
        const qint64 milliseconds = queryMilliseconds();
        // A failed query counts as activity until the next one.
        m_cachedIdleSeconds = milliseconds < 0 ? 0 : milliseconds / 1000;
        m_queryClock.restart();
    }
    return m_cachedIdleSeconds;
}

bool WaylandIdleProvider::isAvailable()
{
    return m_backend != Backend::None;
}

} // namespace Platform::Wayland
