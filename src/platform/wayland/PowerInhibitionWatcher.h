#pragma once

#include <QDBusConnection>
#include <QObject>

class QDBusServiceWatcher;

namespace Platform::Wayland {

// Whether the desktop's power manager holds an inhibition of idleness (a playing video, a
// presentation), as KDE's PowerDevil says on the session bus through
// org.freedesktop.PowerManagement.Inhibit: HasInhibit, and HasInhibitChanged as it changes. A
// power manager that starts later is asked once it appears; one that goes counts as no
// inhibition. Without one the answer stays false. Nothing blocks: the question is asynchronous.
// GUI thread only.
class PowerInhibitionWatcher final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PowerInhibitionWatcher)

public:
    explicit PowerInhibitionWatcher(QObject *parent = nullptr);

    bool isInhibited() const { return m_inhibited; }

Q_SIGNALS:
    void inhibitedChanged(bool inhibited);

private Q_SLOTS:
    void onHasInhibitChanged(bool inhibited);

private:
    void ask();
    void setInhibited(bool inhibited);

    QDBusConnection m_bus;
    QDBusServiceWatcher *m_serviceWatcher = nullptr;
    bool m_inhibited = false;
};

} // namespace Platform::Wayland
