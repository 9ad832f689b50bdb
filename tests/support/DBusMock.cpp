/*
 * Runs python-dbusmock as a child process on a private session or system bus and drives it through
 * the mock's org.freedesktop.DBus.Mock interface. start() launches the process and waits until the
 * service name is owned. The other methods send method calls on the mock interface to the stored
 * service and object path, so they rely on a successful start() first. stop(), which the
 * destructor also runs, ends the process and waits until the bus drops the name.
 */
#include "DBusMock.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QTest>

#include "ChildProcess.h"

using namespace Qt::StringLiterals;

namespace TestSupport {

namespace {

const auto mockInterface = "org.freedesktop.DBus.Mock"_L1;

} // namespace

DBusMock::DBusMock(const QString &templateName, Bus bus)
    : m_template(templateName)
    , m_bus(bus)
{
}

DBusMock::~DBusMock()
{
    stop();
}

QDBusConnection DBusMock::connection() const
{
    // The bus is chosen anew from m_bus on each call, so every request goes to the bus the mock
    // was started on.
    return m_bus == Bus::System ? QDBusConnection::systemBus() : QDBusConnection::sessionBus();
}

bool DBusMock::start(const QString &serviceName, const QString &objectPath,
                     const QString &interface)
{
    const char *variable
            = m_bus == Bus::System ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS";
    // Without a private bus the address variable is empty, so start() refuses to run rather than
    // use the user's own bus.
    if (qEnvironmentVariableIsEmpty(variable)) {
        qWarning("no private bus (%s): register the test with PRIVATE_BUS or SYSTEM_BUS", variable);
        return false;
    }
    m_service = serviceName;
    m_path = objectPath;
    QStringList arguments{ u"-m"_s, u"dbusmock"_s };
    if (m_bus == Bus::System)
        arguments.append(u"--system"_s);
    // Without a template, the service, path and interface are given to dbusmock directly. With a
    // template, the template decides them, and serviceName and objectPath only tell this class
    // what name to wait for and where to send calls.
    if (m_template.isEmpty())
        arguments << serviceName << objectPath << interface;
    else
        arguments << u"--template"_s << m_template;
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The python3 first on PATH may lack the dbus module.
    m_process.start(u"/usr/bin/python3"_s, arguments);
    if (!m_process.waitForStarted()) {
        qWarning("dbusmock did not start: %s", qPrintable(m_process.errorString()));
        return false;
    }
    const auto owned = [this] {
        const QDBusConnectionInterface *bus = connection().interface();
        return bus && bus->isServiceRegistered(m_service).value();
    };
    // If the name is not owned within 30 s, stop() ends the process so that nothing is left
    // running.
    if (!QTest::qWaitFor(owned, 30000)) {
        qWarning("dbusmock did not take %s", qPrintable(m_service));
        stop();
        return false;
    }
    return true;
}

void DBusMock::stop()
{
    // Returns at once for a mock that was never started or is already stopped, so stop() followed
    // by the destructor does no second wait.
    if (m_process.state() == QProcess::NotRunning)
        return;
    stopChildProcess(m_process);
    // Wait for the bus to drop the name, so that a following check sees no service.
    const auto released = [this] {
        const QDBusConnectionInterface *bus = connection().interface();
        return !bus || !bus->isServiceRegistered(m_service).value();
    };
    if (!QTest::qWaitFor(released, 30000))
        qWarning("the bus still lists %s", qPrintable(m_service));
}

QList<DBusMock::Call> DBusMock::calls() const
{
    QDBusMessage request
            = QDBusMessage::createMethodCall(m_service, m_path, mockInterface, u"GetCalls"_s);
    const QDBusMessage reply = connection().call(request);
    QList<Call> result;
    // A failed reply, or one with no arguments, gives an empty list, which looks the same as no
    // calls.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return result;
    // a(tsav): time, method name, arguments.
    const auto argument = reply.arguments().constFirst().value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        Call call;
        quint64 time = 0;
        argument.beginStructure();
        // The time stamp is read only to move past it in the structure.
        argument >> time >> call.method;
        argument.beginArray();
        while (!argument.atEnd()) {
            QDBusVariant value;
            argument >> value;
            // Each argument arrives wrapped as a D-Bus variant and is stored unwrapped as a
            // QVariant.
            call.arguments.append(value.variant());
        }
        argument.endArray();
        argument.endStructure();
        result.append(call);
    }
    argument.endArray();
    return result;
}

int DBusMock::callCount(const QString &method) const
{
    int count = 0;
    // Each call fetches the whole call log from the mock over the bus.
    for (const Call &call : calls()) {
        if (call.method == method)
            ++count;
    }
    return count;
}

void DBusMock::clearCalls() const
{
    // The reply is not checked, so a failed clear goes unnoticed here.
    connection().call(
            QDBusMessage::createMethodCall(m_service, m_path, mockInterface, u"ClearCalls"_s));
}

bool DBusMock::addMethod(const QString &interface, const QString &name, const QString &inSignature,
                         const QString &outSignature, const QString &body) const
{
    QDBusMessage request
            = QDBusMessage::createMethodCall(m_service, m_path, mockInterface, u"AddMethod"_s);
    request << interface << name << inSignature << outSignature << body;
    const QDBusMessage reply = connection().call(request);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qWarning("AddMethod %s failed: %s", qPrintable(name), qPrintable(reply.errorMessage()));
        return false;
    }
    return true;
}

bool DBusMock::emitSignal(const QString &interface, const QString &name, const QString &signature,
                          const QVariantList &arguments) const
{
    QDBusMessage request
            = QDBusMessage::createMethodCall(m_service, m_path, mockInterface, u"EmitSignal"_s);
    // The argument list is sent as a single value after the signature. The result is true only
    // when a reply comes back, and false for an error message.
    request << interface << name << signature << QVariant::fromValue(arguments);
    return connection().call(request).type() == QDBusMessage::ReplyMessage;
}

} // namespace TestSupport
