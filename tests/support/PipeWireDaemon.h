#pragma once

#include <QProcess>

namespace TestSupport {

// The PipeWire daemon and session manager of the test's PipeWire runner (pipewire/with-pipewire),
// stopped and started again as a desktop's service manager restarts them: the socket folder
// stays, every connection to the old daemon breaks. The daemons started here stop with the object.
class PipeWireDaemon final
{
public:
    PipeWireDaemon() = default;
    ~PipeWireDaemon();

    PipeWireDaemon(const PipeWireDaemon &) = delete;
    PipeWireDaemon &operator=(const PipeWireDaemon &) = delete;

    // Ends the running daemon and session manager with SIGTERM, as a restart does, and waits
    // until both are gone; false (with a warning) otherwise.
    bool stop();
    // Stops the running daemon where it stands (SIGSTOP), as a daemon on its way out: every
    // connection to it holds and nothing sent to it is answered, until stop() ends it for good.
    // False (with a warning) when it did not stop.
    bool freeze();
    // Starts a daemon and a session manager and waits until the session manager has joined the
    // daemon; false (with a warning) otherwise.
    bool start();

private:
    QProcess m_daemon;
    QProcess m_sessionManager;
    // The runner's own pair has been stopped: the next stop() ends the pair started here.
    bool m_runnersStopped = false;
    // The daemon freeze() stopped, ended with SIGKILL by stop(): it cannot act on SIGTERM.
    qint64 m_frozenDaemon = 0;
};

} // namespace TestSupport
