/*
 * Owns one gnome-keyring-daemon child. start() launches it, feeds it the unlock password and then
 * polls the session bus until the secret service name appears. pause() and resume() send signals
 * to the process. stop(), which the destructor also runs, resumes the process before ending it.
 */
#include "SecretServiceDaemon.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

#include "ChildProcess.h"

#include <csignal>

#include <sys/types.h>

using namespace Qt::StringLiterals;

namespace TestSupport {

namespace {

bool serviceOnBus()
{
    const QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    // A missing bus interface counts as not registered; the reply is awaited synchronously.
    return bus && bus->isServiceRegistered(u"org.freedesktop.secrets"_s).value();
}

} // namespace

SecretServiceDaemon::~SecretServiceDaemon()
{
    stop();
}

bool SecretServiceDaemon::start()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        qWarning("no private session bus: register the test with PRIVATE_BUS");
        return false;
    }
    // Stays in the foreground so that this object owns the process and can end it.
    m_process.start(u"gnome-keyring-daemon"_s,
                    { u"--foreground"_s, u"--unlock"_s, u"--components=secrets"_s });
    if (!m_process.waitForStarted()) {
        qWarning("gnome-keyring-daemon did not start: %s", qPrintable(m_process.errorString()));
        return false;
    }
    // --unlock reads the password of the login keyring from standard input.
    m_process.write("clockwarden-test");
    // Closing standard input marks the end of the password, so the daemon does not wait for more.
    m_process.closeWriteChannel();
    // Polls serviceOnBus for up to 30 s while events keep being processed.
    if (!QTest::qWaitFor(serviceOnBus, 30000)) {
        qWarning("gnome-keyring-daemon did not take its bus name: %s",
                 m_process.readAllStandardError().constData());
        stop();
        return false;
    }
    return true;
}

void SecretServiceDaemon::stop()
{
    // A paused process would hold its end until killed.
    resume();
    stopChildProcess(m_process);
}

void SecretServiceDaemon::pause()
{
    // processId() is 0 when no process runs, so nothing is signalled then.
    if (m_process.processId() > 0)
        ::kill(pid_t(m_process.processId()), SIGSTOP);
}

void SecretServiceDaemon::resume()
{
    if (m_process.processId() > 0)
        ::kill(pid_t(m_process.processId()), SIGCONT);
}

QString SecretServiceDaemon::secretTool(const QStringList &arguments)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(u"secret-tool"_s, arguments);
    // Closing input at once gives the tool end of input instead of leaving it waiting on standard
    // input.
    tool.closeWriteChannel();
    // Returns empty on timeout, which cannot be told apart from a tool that printed nothing.
    if (!tool.waitForFinished(30000))
        return {};
    return QString::fromUtf8(tool.readAll());
}

} // namespace TestSupport
