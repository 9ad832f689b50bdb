/*
 * Runs the fake portal script as a child process on the test's session bus and controls it over
 * D-Bus. start launches python3 on the script and polls the bus until
 * org.freedesktop.portal.Desktop is registered. stop ends the child and polls until the name is
 * released; the destructor calls stop. The other methods each send one call to the control object
 * through control(), which warns on error replies; calls() decodes the JSON text the script
 * returns.
 */
#include "FakePortal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QJsonDocument>
#include <QTest>

#include "ChildProcess.h"

using namespace Qt::StringLiterals;

namespace TestSupport {

namespace {

const QString portalName = u"org.freedesktop.portal.Desktop"_s;

bool portalOnBus()
{
    const QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    // Without a bus interface the name counts as not registered.
    return bus && bus->isServiceRegistered(portalName).value();
}

QString scriptPath()
{
    // The environment variable, when set, replaces the script path built into the test.
    const QString helper = qEnvironmentVariable("CLOCKWARDEN_HELPER_FAKE_PORTAL");
    return helper.isEmpty() ? QStringLiteral(CLOCKWARDEN_FAKE_PORTAL_SCRIPT) : helper;
}

QDBusMessage control(const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(portalName, u"/org/clockwarden/FakePortal"_s,
                                                       u"org.clockwarden.FakePortal"_s, method);
    call.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    if (reply.type() == QDBusMessage::ErrorMessage)
        qWarning("fake portal %s failed: %s", qPrintable(method), qPrintable(reply.errorMessage()));
    return reply;
}

} // namespace

FakePortal::~FakePortal()
{
    stop();
}

bool FakePortal::start()
{
    // Without a session bus address the portal would have no bus to take its name on.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        qWarning("no private session bus: register the test with PRIVATE_BUS");
        return false;
    }
    // Forwarding the script's error output lets its failures appear in the test log.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(u"/usr/bin/python3"_s, { scriptPath() });
    if (!m_process.waitForStarted()) {
        qWarning("the fake portal did not start: %s", qPrintable(m_process.errorString()));
        return false;
    }
    // The process is stopped on timeout, so a failed start leaves no child behind.
    if (!QTest::qWaitFor(portalOnBus, 30000)) {
        qWarning("the fake portal did not take its bus name");
        stop();
        return false;
    }
    return true;
}

void FakePortal::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    stopChildProcess(m_process);
    // Waiting for the name to go keeps a following start from seeing the old owner's name and
    // returning at once.
    if (!QTest::qWaitFor([] { return !portalOnBus(); }, 30000))
        qWarning("the fake portal kept its bus name");
}

void FakePortal::configure(const QString &method, const QJsonObject &behaviour)
{
    // The behaviour travels as compact JSON text, e.g. {"code": 1} is sent as the string
    // {"code":1}.
    control(u"Configure"_s,
            { method, QString::fromUtf8(QJsonDocument(behaviour).toJson(QJsonDocument::Compact)) });
}

void FakePortal::setStreams(const QList<uint> &nodeIds)
{
    control(u"SetStreams"_s, { QVariant::fromValue(nodeIds) });
}

void FakePortal::setIntrospection(const QString &text)
{
    control(u"SetIntrospection"_s, { text });
}

QJsonArray FakePortal::calls() const
{
    const QDBusMessage reply = control(u"Calls"_s);
    // An error reply has no arguments, which gives an empty list of calls.
    if (reply.arguments().isEmpty())
        return {};
    return QJsonDocument::fromJson(reply.arguments().constFirst().toString().toUtf8()).array();
}

QJsonArray FakePortal::calls(const QString &method) const
{
    QJsonArray matching;
    for (const QJsonValue &call : calls()) {
        if (call.toObject().value(u"method"_s).toString() == method)
            matching.append(call);
    }
    return matching;
}

void FakePortal::reset()
{
    control(u"Reset"_s);
}

int FakePortal::closeSessions()
{
    const QDBusMessage reply = control(u"CloseSessions"_s);
    // -1 tells a failed call apart from zero sessions closed.
    return reply.arguments().isEmpty() ? -1 : int(reply.arguments().first().toUInt());
}

int FakePortal::openSessions()
{
    const QDBusMessage reply = control(u"OpenSessions"_s);
    return reply.arguments().isEmpty() ? -1 : int(reply.arguments().first().toUInt());
}

} // namespace TestSupport
