/*
 * Controls the PipeWire daemon and wireplumber that the test runner started, found by process ids
 * in environment variables, and can replace them with its own. On the first call, stop sends
 * SIGTERM to the runner's wireplumber and then pipewire and waits for each. From then on
 * m_runnersStopped is set, and stop ends the child processes this object launched. start launches
 * pipewire and wireplumber with XDG_RUNTIME_DIR set to PIPEWIRE_RUNTIME_DIR and waits until pw-cli
 * reports both. freeze sends SIGSTOP to the current daemon and records it so stop can kill it.
 */
#include "PipeWireDaemon.h"

#include <csignal>
#include <utility>

#include <QFile>
#include <QProcessEnvironment>
#include <QTest>

#include "ChildProcess.h"

using namespace Qt::StringLiterals;

namespace TestSupport {

namespace {

constexpr int waitMs = 15000;

// The process's state letter from /proc (R, S, T, Z...); empty when it is gone.
QByteArray processState(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    // The command name in parentheses may itself contain spaces or ")", so the last ") " is used:
    // "42 (pipewire) S 1 ..." gives "S".
    const qsizetype end = text.lastIndexOf(") ");
    return end < 0 ? QByteArray() : text.mid(end + 2, 1);
}

// Gone, or a zombie its parent has not reaped yet.
bool processEnded(qint64 pid)
{
    const QByteArray state = processState(pid);
    // A zombie counts as ended, since reaping it is up to its parent, not this process.
    return state.isEmpty() || state == "Z";
}

bool endRunnersProcess(const char *variable, const char *what)
{
    // A missing or non-numeric variable reads as 0.
    const qint64 pid = qEnvironmentVariableIntValue(variable);
    if (pid <= 0) {
        qWarning("no %s: register the test with the PipeWire runner", variable);
        return false;
    }
    ::kill(pid_t(pid), SIGTERM);
    if (QTest::qWaitFor([pid] { return processEnded(pid); }, waitMs))
        return true;
    qWarning("the runner's %s did not end", what);
    return false;
}

// What the daemons see: the runner's socket folder as their runtime folder.
QProcessEnvironment daemonEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_RUNTIME_DIR"_s, qEnvironmentVariable("PIPEWIRE_RUNTIME_DIR"));
    return environment;
}

// The output of a pw-cli command, empty when it could not reach the daemon.
QByteArray askDaemon(const QStringList &arguments)
{
    QProcess client;
    client.setProcessEnvironment(daemonEnvironment());
    client.start(u"pw-cli"_s, arguments);
    // Failure here means pw-cli could not reach the daemon within 5 s; the client is stopped so it
    // does not outlive the check.
    if (!client.waitForFinished(5000) || client.exitStatus() != QProcess::NormalExit
        || client.exitCode() != 0) {
        stopChildProcess(client);
        return {};
    }
    return client.readAllStandardOutput();
}

} // namespace

PipeWireDaemon::~PipeWireDaemon()
{
    stopChildProcess(m_sessionManager);
    stopChildProcess(m_daemon);
}

bool PipeWireDaemon::stop()
{
    if (m_frozenDaemon > 0) {
        // Clearing the id first keeps a later stop from signalling the same process again.
        const qint64 pid = std::exchange(m_frozenDaemon, 0);
        ::kill(pid_t(pid), SIGKILL);
        // SIGKILL is used because a stopped process acts on it at once, whereas SIGTERM would stay
        // pending.
        if (!QTest::qWaitFor([pid] { return processEnded(pid); }, waitMs)) {
            qWarning("the frozen pipewire did not end");
            return false;
        }
    }
    // Once the runner's processes are gone, stop only ends the ones this object started.
    if (m_runnersStopped) {
        stopChildProcess(m_sessionManager);
        stopChildProcess(m_daemon);
        return true;
    }
    m_runnersStopped = true;
    // The session manager first: it would note the daemon's end as a failure of its own.
    return endRunnersProcess("CLOCKWARDEN_WIREPLUMBER_PID", "wireplumber")
           && endRunnersProcess("CLOCKWARDEN_PIPEWIRE_PID", "pipewire");
}

bool PipeWireDaemon::freeze()
{
    // After stop, the daemon to freeze is the one this object started, not the runner's.
    const qint64 pid = m_runnersStopped ? m_daemon.processId()
                                        : qEnvironmentVariableIntValue("CLOCKWARDEN_PIPEWIRE_PID");
    if (pid <= 0 || processEnded(pid)) {
        qWarning("no running pipewire to freeze");
        return false;
    }
    ::kill(pid_t(pid), SIGSTOP);
    m_frozenDaemon = pid;
    // "T" is the stopped state in /proc.
    if (QTest::qWaitFor([pid] { return processState(pid) == "T"; }, waitMs))
        return true;
    qWarning("pipewire did not stop where it stood");
    return false;
}

bool PipeWireDaemon::start()
{
    if (qEnvironmentVariableIsEmpty("PIPEWIRE_RUNTIME_DIR")) {
        qWarning("no PIPEWIRE_RUNTIME_DIR: register the test with the PipeWire runner");
        return false;
    }
    // Both children see the runner's socket folder and have their output discarded.
    for (QProcess *process : { &m_daemon, &m_sessionManager }) {
        process->setProcessEnvironment(daemonEnvironment());
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
    }
    m_daemon.start(u"pipewire"_s, {});
    if (!m_daemon.waitForStarted()
        || !QTest::qWaitFor(
                [] {
                    // Output from "info 0" means the daemon answers on its socket.
                    return !askDaemon({ u"info"_s, u"0"_s }).isEmpty();
                },
                waitMs)) {
        qWarning("pipewire did not start again");
        return false;
    }
    m_sessionManager.start(u"wireplumber"_s, {});
    if (!m_sessionManager.waitForStarted()
        || !QTest::qWaitFor(
                [] {
                    // wireplumber appearing among the daemon's clients means it has connected.
                    return askDaemon({ u"ls"_s, u"Client"_s }).toLower().contains("wireplumber");
                },
                waitMs)) {
        qWarning("wireplumber did not join the daemon again");
        return false;
    }
    return true;
}

} // namespace TestSupport
