#pragma once

#include <QElapsedTimer>
#include <QList>

#include <memory>

namespace Platform::Wayland {

// The compositor's idle notification on the seat of the program's own Wayland connection (Qt's):
// ext-idle-notify-v1, else KDE's org_kde_kwin_idle. The compositor says "idled" once nobody has
// touched the seat for the timeout and "resumed" at the next input; the idle time is counted from
// the "idled" event, so it is the timeout short of the truth until then and accurate to the
// compositor's lateness (about 0.15 s on KWin) after. The events are dispatched by Qt on the GUI
// thread; reading the idle time costs nothing. GUI thread only; the object must go before the
// QGuiApplication.
class WaylandIdleNotification final
{
public:
    enum class Protocol { ExtIdleNotify, KwinIdle };

    // The first protocol of the list that the compositor offers, with a notification of the given
    // timeout; null when the program is no Wayland client, or the compositor offers none of them
    // or no seat.
    static std::unique_ptr<WaylandIdleNotification>
    create(int timeoutMs,
           const QList<Protocol> &preferred = { Protocol::ExtIdleNotify, Protocol::KwinIdle });

    ~WaylandIdleNotification();
    WaylandIdleNotification(const WaylandIdleNotification &) = delete;
    WaylandIdleNotification &operator=(const WaylandIdleNotification &) = delete;

    Protocol protocol() const { return m_protocol; }
    // Since the last input, as far as the compositor has said: 0 until "idled", then the timeout
    // plus the time since; 0 again from "resumed".
    qint64 idleMilliseconds() const;

    struct Proxy;

private:
    WaylandIdleNotification(Protocol protocol, int timeoutMs);
    void onIdled();
    void onResumed();

    Protocol m_protocol;
    int m_timeoutMs;
    bool m_idle = false;
    QElapsedTimer m_sinceIdled;
    std::unique_ptr<Proxy> m_proxy;
};

} // namespace Platform::Wayland
