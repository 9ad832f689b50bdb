/*
 * Starts the accessibility bus launcher and the python helper processes that read this process's
 * AT-SPI tree and events, and turns their JSON output into AtspiNode and AtspiEvent values. Every
 * wait here spins this process's own event loop rather than blocking, because the helpers query
 * this very process over the bus and get answers only while that loop runs. The event listener
 * writes one JSON object per line. onOutput appends those lines to m_events in arrival order, and
 * mark and waitFor search that list by index, so tests compare positions in it rather than times.
 */
#include "Atspi.h"

#include "ChildProcess.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace TestSupport {

namespace {

// Takes the first of the two known install places that is executable. When neither is, the result
// is an empty string, which start() reports as not installed.
QString busLauncher()
{
    for (const QString &path : { u"/usr/libexec/at-spi-bus-launcher"_s,
                                 u"/usr/lib/at-spi2-core/at-spi-bus-launcher"_s }) {
        if (QFileInfo(path).isExecutable())
            return path;
    }
    return {};
}

// Runs the event loop until `done` holds or the deadline passes; whether it held.
bool runUntil(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // The condition is checked before the deadline, so a condition that already holds succeeds
    // even with a zero timeout. Between checks the loop runs in 20 ms slices, so a timeout can be
    // overrun by up to one slice.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

QStringList strings(const QJsonValue &value)
{
    // A value that is not an array gives an empty list, and an item that is not a string gives an
    // empty string.
    QStringList list;
    for (const QJsonValue &item : value.toArray())
        list.append(item.toString());
    return list;
}

} // namespace

AccessibilityBus::~AccessibilityBus()
{
    stopChildProcess(m_launcher);
}

QString AccessibilityBus::start()
{
    const QString launcher = busLauncher();
    if (launcher.isEmpty())
        return u"at-spi-bus-launcher (at-spi2-core) is not installed"_s;
    // Qt's bridge joins the accessibility bus as soon as the session bus names one, and speaks on
    // it when the desktop asks for accessibility, as a screen reader's start does.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    m_launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_launcher.start(launcher, { u"--launch-immediately"_s, u"--a11y=1"_s });
    if (!m_launcher.waitForStarted())
        return u"the accessibility bus launcher did not start"_s;
    // waitForStarted only proves that the launcher process began, so this polls the session bus
    // for up to 20 s until the org.a11y.Bus name is registered.
    const bool up = runUntil(
            [] {
                return QDBusConnection::sessionBus().interface()->isServiceRegistered(
                        u"org.a11y.Bus"_s);
            },
            20000);
    return up ? QString() : u"the accessibility bus never appeared on the session bus"_s;
}

QString AtspiNode::describe() const
{
    // Example: place "0.2", role "push button", name "OK", an empty description, states focused
    // and showing, and one action press: Press give 0.2 push button "OK" (description "",
    // focused,showing; actions press: Press).
    QStringList offered;
    for (const AtspiAction &action : actions)
        offered.append(u"%1: %2"_s.arg(action.name, action.description));
    return u"%1 %2 \"%3\" (description \"%4\", %5; actions %6)"_s.arg(
            place, role, name, description, states.join(u','), offered.join(u", "_s));
}

// Runs a reader script while this process's event loop answers its questions; its output, or
// nothing when it failed (its error output is printed).
std::optional<QByteArray> runReader(const QString &script, const QStringList &arguments)
{
    QProcess reader;
    reader.start(u"/usr/bin/python3"_s, QStringList{ script } + arguments);
    QEventLoop loop;
    QObject::connect(&reader, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&reader, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    // The wait is skipped when the reader is already not running, since then no finished or
    // errorOccurred signal may be left to quit the loop.
    if (reader.state() != QProcess::NotRunning)
        loop.exec();
    // A reader still running here was cut off by the 120 s timer, so it is stopped and counted as
    // failed.
    if (reader.state() != QProcess::NotRunning) {
        stopChildProcess(reader);
        qWarning("%s did not finish", qPrintable(script));
        return std::nullopt;
    }
    // A crash or a nonzero exit code counts as failure. Standard error is read only in that case;
    // on success only standard output is returned.
    if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) {
        qWarning("%s: status %d, %s", qPrintable(script), reader.exitCode(),
                 reader.readAllStandardError().constData());
        return std::nullopt;
    }
    return reader.readAllStandardOutput();
}

std::optional<QList<AtspiNode>> readAtspiTree()
{
    // This process's pid is passed so that the walker reads only this program's tree.
    const std::optional<QByteArray> output
            = runReader(QStringLiteral(CLOCKWARDEN_ATSPI_WALKER),
                        { QString::number(QCoreApplication::applicationPid()), u"60"_s });
    if (!output)
        return std::nullopt;
    QList<AtspiNode> nodes;
    // Output that is not a JSON array gives an empty list rather than nullopt. Missing keys leave
    // empty strings and a showingChildren of 0.
    const QJsonArray array = QJsonDocument::fromJson(*output).array();
    for (const QJsonValue &value : array) {
        const QJsonObject object = value.toObject();
        AtspiNode node;
        node.place = object.value(u"place"_s).toString();
        node.role = object.value(u"role"_s).toString();
        node.name = object.value(u"name"_s).toString();
        node.description = object.value(u"description"_s).toString();
        node.states = strings(object.value(u"states"_s));
        node.labelledBy = strings(object.value(u"labelledBy"_s));
        for (const QJsonValue &action : object.value(u"actions"_s).toArray())
            node.actions.append(
                    { action[u"name"_s].toString(), action[u"description"_s].toString() });
        node.showingChildren = object.value(u"showingChildren"_s).toInt();
        nodes.append(node);
    }
    return nodes;
}

std::optional<QByteArray> askAtspi(const QStringList &arguments)
{
    // The pid always comes first and the caller's arguments follow, so {a, b} is sent as --pid
    // <pid> a b.
    return runReader(QStringLiteral(CLOCKWARDEN_ATSPI_QUERY),
                     QStringList{ u"--pid"_s, QString::number(QCoreApplication::applicationPid()) }
                             + arguments);
}

AtspiEventLog::AtspiEventLog()
{
    // Error output goes straight to this process's stderr, so the standard output read in onOutput
    // holds only the listener's lines.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &AtspiEventLog::onOutput);
}

AtspiEventLog::~AtspiEventLog()
{
    stopChildProcess(m_process);
}

bool AtspiEventLog::start()
{
    m_process.start(u"/usr/bin/python3"_s, { QStringLiteral(CLOCKWARDEN_ATSPI_LISTENER) });
    if (!m_process.waitForStarted())
        return false;
    // The wait also ends when the listener exits before printing ready, and m_ready is then false,
    // so start() returns false without running the full 30 s.
    return runUntil([this] { return m_ready || m_process.state() == QProcess::NotRunning; }, 30000)
           && m_ready;
}

void AtspiEventLog::onOutput()
{
    // Output can arrive in chunks of any size. Bytes after the last newline stay in m_partial
    // until a later read completes the line.
    m_partial += m_process.readAllStandardOutput();
    qsizetype end = 0;
    while ((end = m_partial.indexOf('\n')) >= 0) {
        const QByteArray line = m_partial.left(end);
        m_partial.remove(0, end + 1);
        // The ready line only sets m_ready and is not stored as an event.
        if (line == "ready") {
            m_ready = true;
            continue;
        }
        // A line that is not a JSON object still becomes an event, with empty fields and zero
        // details, and its text kept in line.
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        AtspiEvent event;
        event.type = object.value(u"type"_s).toString();
        event.detail1 = object.value(u"detail1"_s).toInt();
        event.detail2 = object.value(u"detail2"_s).toInt();
        event.data = object.value(u"data"_s).toString();
        event.role = object.value(u"role"_s).toString();
        event.name = object.value(u"name"_s).toString();
        event.description = object.value(u"description"_s).toString();
        event.states = strings(object.value(u"states"_s));
        event.text = object.value(u"text"_s).toString();
        event.line = QString::fromUtf8(line);
        m_events.append(event);
    }
}

qsizetype AtspiEventLog::waitFor(const Match &matches, qsizetype from, int timeoutMs)
{
    qsizetype found = -1;
    // No mark to start from (it never came): nothing can be said to follow it.
    if (from < 0)
        return -1;
    // The result of runUntil is not used: found stays -1 unless the predicate matched. Each check
    // rescans from `from`, so an event that arrived before this call still counts.
    runUntil(
            [&] {
                for (qsizetype i = from; i < m_events.size(); ++i) {
                    if (matches(m_events.at(i))) {
                        found = i;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
    return found;
}

qsizetype AtspiEventLog::mark(const std::function<void(const QString &)> &raise)
{
    // m_marks counts every word raised across all calls, so each attempt uses a fresh word and a
    // late arrival of an older word does not match.
    const bool first = m_marks == 0;
    // A later mark is raised again should the listener have read it as nothing (a program that
    // answered too late for it): any mark that comes proves the same.
    const int attempts = first ? 120 : 3;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const QString word = u"mark-%1"_s.arg(++m_marks);
        // The start index is taken before raise, so only events received after this attempt's
        // raise are searched.
        const qsizetype from = count();
        raise(word);
        const qsizetype at = waitFor(
                [&word](const AtspiEvent &event) {
                    return event.type.startsWith(u"object:property-change:accessible-name"_s)
                           && event.name == word;
                },
                from, first ? 500 : 30000);
        if (at >= 0)
            return at + 1;
    }
    return -1;
}

QList<AtspiEvent> AtspiEventLog::between(qsizetype from, qsizetype to) const
{
    // mid stops at the end of the list, so between(3, 7) on a log of five events gives indexes 3
    // and 4.
    if (from < 0 || to < from)
        return {};
    return m_events.mid(from, to - from);
}

} // namespace TestSupport
