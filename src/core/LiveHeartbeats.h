#pragma once

#include "models/Session.h"

#include <QList>
#include <QObject>
#include <QUuid>

#include <functional>

namespace Core {

// The live heartbeat of every saved screenshot, sent from the event loop one at a time in the
// order of the captures, each followed by the queueing of its session's screenshot files unless
// it failed. Not sent from the capture's own call: a heartbeat waits for its answer in a nested
// event loop, and the capture timer whose slot made that call could not fire again before it
// returned, so a server that holds the heartbeat would stop the captures.
//
// GUI thread only; the sessions are copies taken at the capture.
class LiveHeartbeats final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveHeartbeats)

public:
    explicit LiveHeartbeats(QObject *parent = nullptr);

    // Whether the session is still the one being tracked. The heartbeat of a session that ended
    // while it waited is not sent: its end is queued already, with its screenshot files.
    std::function<bool(const QUuid &sessionId)> isSessionOpen;

    // Sends the heartbeat once the event loop gets to it, after those submitted before.
    void submit(const Models::Session &session);
    qsizetype waiting() const { return m_waiting.size(); }
    // The wall clock was set by this much: the sessions still waiting are read on the clock as
    // set, as the session itself now is. The one being sent went out as it was.
    void moveWaitingMoments(qint64 milliseconds);

private:
    void postNext();
    // Sends the first waiting heartbeat.
    void sendNext();

    QList<Models::Session> m_waiting;
    bool m_posted = false;
    bool m_sending = false;
};

} // namespace Core
