#include "ui/main/TrayHostWatcher.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

using namespace Qt::StringLiterals;

namespace UI {

namespace {

const QString service = u"org.kde.StatusNotifierWatcher"_s;
const QString path = u"/StatusNotifierWatcher"_s;

} // namespace

TrayHostWatcher::TrayHostWatcher(bool present, QObject *parent)
    : QObject(parent)
    , m_bus(QDBusConnection::sessionBus())
    , m_present(present)
{
    if (!m_bus.isConnected())
        return;
    // Subscribed before the question, so that a change in between is not missed. Hosts that
    // register with a watcher already there (a panel after the desktop's watcher) say so here.
    for (const QString &signal :
         { u"StatusNotifierHostRegistered"_s, u"StatusNotifierHostUnregistered"_s }) {
        m_bus.connect(service, path, service, signal, this, SLOT(onHostsChanged()));
    }
    // Owner changes, not only registrations: a bar that restarts may hand the name over at once.
    m_serviceWatcher = new QDBusServiceWatcher(service, m_bus,
                                               QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_serviceWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                if (newOwner.isEmpty()) {
                    ++m_question;
                    setPresent(false);
                } else {
                    ask();
                }
            });
    ask();
}

void TrayHostWatcher::onHostsChanged()
{
    ask();
}

void TrayHostWatcher::ask()
{
    QDBusMessage get = QDBusMessage::createMethodCall(
            service, path, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get << service << u"IsStatusNotifierHostRegistered"_s;
    // A watcher that is not running is no tray: asking must not start one.
    get.setAutoStartService(false);
    const quint64 question = ++m_question;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, question](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                if (question != m_question)
                    return;
                const QDBusPendingReply<QDBusVariant> reply = *finished;
                setPresent(!reply.isError() && reply.value().variant().toBool());
            });
}

void TrayHostWatcher::setPresent(bool present)
{
    if (m_present == present)
        return;
    m_present = present;
    Q_EMIT presentChanged(present);
}

} // namespace UI
