#pragma once

#include <QDBusConnection>
#include <QObject>

class QDBusServiceWatcher;

namespace UI {

// Whether a StatusNotifierItem host (the tray of a panel or bar) is registered with the session's
// org.kde.StatusNotifierWatcher, followed for the whole run: a watcher that appears or changes
// hands (a bar started late, or restarted) is asked again, as is one that says a host came or
// went; a watcher that leaves the bus takes the tray with it. The questions are asynchronous.
// GUI thread only.
class TrayHostWatcher final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrayHostWatcher)

public:
    // present: the answer start-up already had; the watcher is asked once more at once, since
    // a host may have come or gone between that answer and this object.
    explicit TrayHostWatcher(bool present, QObject *parent = nullptr);

    bool isPresent() const { return m_present; }

Q_SIGNALS:
    void presentChanged(bool present);

private Q_SLOTS:
    void onHostsChanged();

private:
    void ask();
    void setPresent(bool present);

    QDBusConnection m_bus;
    QDBusServiceWatcher *m_serviceWatcher = nullptr;
    bool m_present = false;
    // Answers to earlier questions that arrive after a later one was asked are stale.
    quint64 m_question = 0;
};

} // namespace UI
