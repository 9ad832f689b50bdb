#include "platform/wayland/PowerInhibitionWatcher.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

using namespace Qt::StringLiterals;

namespace Platform::Wayland {

namespace {

const QString service = u"org.freedesktop.PowerManagement"_s;
const QString path = u"/org/freedesktop/PowerManagement/Inhibit"_s;
const QString interface = u"org.freedesktop.PowerManagement.Inhibit"_s;

} // namespace

PowerInhibitionWatcher::PowerInhibitionWatcher(QObject *parent)
    : QObject(parent)
    , m_bus(QDBusConnection::sessionBus())
{
    if (!m_bus.isConnected())
        return;
    // Subscribed before the question, so that a change in between is not missed.
    m_bus.connect(service, path, interface, u"HasInhibitChanged"_s, this,
                  SLOT(onHasInhibitChanged(bool)));
    m_serviceWatcher = new QDBusServiceWatcher(
            service, m_bus,
            QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration,
            this);
    connect(m_serviceWatcher, &QDBusServiceWatcher::serviceRegistered, this,
            &PowerInhibitionWatcher::ask);
    connect(m_serviceWatcher, &QDBusServiceWatcher::serviceUnregistered, this,
            [this] { setInhibited(false); });
    ask();
}

void PowerInhibitionWatcher::ask()
{
    const QDBusMessage call
            = QDBusMessage::createMethodCall(service, path, interface, u"HasInhibit"_s);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                const QDBusPendingReply<bool> reply = *finished;
                // No power manager on the bus (GNOME, wlroots): no inhibition it could tell of.
                if (!reply.isError())
                    setInhibited(reply.value());
            });
}

void PowerInhibitionWatcher::onHasInhibitChanged(bool inhibited)
{
    setInhibited(inhibited);
}

void PowerInhibitionWatcher::setInhibited(bool inhibited)
{
    if (m_inhibited == inhibited)
        return;
    m_inhibited = inhibited;
    Q_EMIT inhibitedChanged(inhibited);
}

} // namespace Platform::Wayland
