#pragma once

#include "platform/IIdleProvider.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <memory>

namespace Platform::Wayland {

class WaylandIdleNotification;

// Idle time from whichever desktop idle service answers on the session bus: GNOME's Mutter,
// Cinnamon's Muffin, or the freedesktop screen saver; where none does (KDE Plasma, whose screen
// saver refuses, and wlroots desktops), from the compositor's idle notification protocol on the
// program's Wayland connection. The backend is probed at construction, with blocking bus calls of
// up to 1000 ms each. Bus answers are cached for 500 ms, so the two pollers ask the bus at most
// twice a second; a failed query reads as 0. The protocol's answer costs no call at all. GUI
// thread only.
class WaylandIdleProvider final : public IIdleProvider
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WaylandIdleProvider)

public:
    enum class Backend : int {
        Mutter = 0,
        Muffin = 1,
        ScreenSaver = 2,
        None = 3,
        ExtIdleNotify = 4,
        KwinIdle = 5
    };

    explicit WaylandIdleProvider(QObject *parent = nullptr);
    ~WaylandIdleProvider() override;

    qint64 idleSeconds() override;
    bool isAvailable() override;
    // Only while no backend was found: every bus service is asked again at once (nothing blocks),
    // then the compositor's protocols.
    void probeAgain() override;

    Backend backend() const { return m_backend; }
    // The screen saver's object path; empty unless the backend is ScreenSaver.
    QString screenSaverPath() const { return m_screenSaverPath; }

private:
    void probe();
    // Takes the first service in the probe order whose answer (milliseconds, negative for none)
    // counts, else the compositor's idle notification, and logs the choice.
    void choose(const std::function<qint64(qsizetype service)> &answer);
    void logChoice() const;
    qint64 queryMilliseconds();

    QDBusConnection m_bus;
    Backend m_backend = Backend::None;
    QString m_screenSaverPath;
    QElapsedTimer m_queryClock;
    qint64 m_cachedIdleSeconds = 0;
    bool m_probing = false;
    std::unique_ptr<WaylandIdleNotification> m_notification;
};

} // namespace Platform::Wayland
