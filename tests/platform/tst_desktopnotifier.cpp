/*
 * Checks that the desktop notifier sends one Notify call over the session bus and reports whether
 * it got through. initTestCase requires a private bus on which nobody owns the notifications name,
 * so the first test sees no receiver. The second test claims the name with a recording service for
 * its own duration and checks every argument's value and D-Bus type. The third starts a real
 * notification daemon, waits until it owns the name, and reads the shown text back from the
 * daemon's history through its control tool.
 */
#include "DBusMock.h"
#include "TestEnvironment.h"
#include "platform/DesktopNotifier.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;
using Platform::DesktopNotifier;
using TestSupport::DBusMock;

namespace {

const auto serviceName = u"org.freedesktop.Notifications"_s;
const auto objectPath = u"/org/freedesktop/Notifications"_s;

// Waits at most 10 s and then returns whatever the tool has printed, so a tool that hangs or fails
// gives partial or empty output rather than an error.
QString runTool(const QString &program, const QStringList &arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    tool.waitForFinished(10000);
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// The notifications dunst keeps in its history: summary and body of each, newest first.
QList<std::pair<QString, QString>> dunstHistory()
{
    const QJsonObject history
            = QJsonDocument::fromJson(runTool(u"dunstctl"_s, { u"history"_s }).toUtf8()).object();
    QList<std::pair<QString, QString>> result;
    // The entries sit in the first element of the top-level "data" array; missing keys or
    // unparsable output give an empty list, which QTRY_COMPARE simply retries.
    for (const QJsonValue &entry : history.value("data"_L1).toArray().at(0).toArray()) {
        const QJsonObject fields = entry.toObject();
        result.append({ fields.value("summary"_L1).toObject().value("data"_L1).toString(),
                        fields.value("body"_L1).toObject().value("data"_L1).toString() });
    }
    return result;
}

bool serviceOwned()
{
    const QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    // A null bus interface counts as not owned.
    return bus && bus->isServiceRegistered(serviceName).value();
}

} // namespace

class TestDesktopNotifier : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void withoutServiceReturnsFalse();
    void sendsTypedArgumentsExactly_data();
    void sendsTypedArgumentsExactly();
    void dunstShowsSummaryAndBody();
};

void TestDesktopNotifier::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), "needs PRIVATE_BUS");
    // With the name unowned, withoutServiceReturnsFalse has no receiver, and the later tests each
    // claim the name themselves.
    QVERIFY(!serviceOwned());
}

void TestDesktopNotifier::withoutServiceReturnsFalse()
{
    QVERIFY(!DesktopNotifier::instance().notify(u"Summary"_s, u"Body"_s, 5000));
}

void TestDesktopNotifier::sendsTypedArgumentsExactly_data()
{
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("timeout");

    QTest::newRow("tracking unavailable")
            << u"Tracking unavailable"_s << u"Activity tracking is unavailable."_s << 5000;
    QTest::newRow("markup and long text kept as given")
            << u"<b>Bold</b> & \"quoted\""_s << u"line one\nline two "_s.repeated(40) << 0;
    // A null body and timeout -1 check that the expiry travels as a signed int and is not turned
    // into an unsigned value.
    QTest::newRow("negative timeout stays signed") << u"S"_s << QString() << -1;
}

void TestDesktopNotifier::sendsTypedArgumentsExactly()
{
    QFETCH(QString, summary);
    QFETCH(QString, body);
    QFETCH(int, timeout);
    DBusMock mock(u"notification_daemon"_s, DBusMock::Bus::Session);
    QVERIFY(mock.start(serviceName, objectPath));

    // Two identical calls must produce two recorded calls, each with replaces_id 0, so nothing
    // merges them.
    QVERIFY(DesktopNotifier::notify(summary, body, timeout));
    QVERIFY(DesktopNotifier::notify(summary, body, timeout));

    const QList<DBusMock::Call> calls = mock.calls();
    QCOMPARE(calls.size(), 2);
    for (const DBusMock::Call &call : calls) {
        QCOMPARE(call.method, u"Notify"_s);
        const QVariantList &args = call.arguments;
        QCOMPARE(args.size(), 8);
        QCOMPARE(args.at(0), QVariant(u"Tembrix Clockwarden"_s));
        // replaces_id 0 (an unsigned 32-bit value): every call is a new notification.
        QCOMPARE(args.at(1).metaType(), QMetaType::fromType<uint>());
        QCOMPARE(args.at(1).toUInt(), 0u);
        QCOMPARE(args.at(2), QVariant(u"tembrix-clockwarden"_s));
        QCOMPARE(args.at(3), QVariant(summary));
        QCOMPARE(args.at(4), QVariant(body));
        QCOMPARE(args.at(5), QVariant(QStringList()));
        // The hints map reaches the service as an undemarshalled QDBusArgument; its signature is
        // checked before it is cast and checked to be empty.
        QCOMPARE(args.at(6).value<QDBusArgument>().currentSignature(), u"a{sv}"_s);
        QVERIFY(qdbus_cast<QVariantMap>(args.at(6)).isEmpty());
        // Checking the metatype as well as the value catches a timeout sent as an unsigned or
        // 64-bit type.
        QCOMPARE(args.at(7).metaType(), QMetaType::fromType<int>());
        QCOMPARE(args.at(7).toInt(), timeout);
    }
}

void TestDesktopNotifier::dunstShowsSummaryAndBody()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("dunst needs an X display");
    QProcess dunst;
    dunst.start(u"dunst"_s, { u"-conf"_s, u"/dev/null"_s });
    QVERIFY(dunst.waitForStarted());
    // Notifying before the daemon owns the name would return false, as withoutServiceReturnsFalse
    // shows.
    QTRY_VERIFY_WITH_TIMEOUT(serviceOwned(), 10000);

    // The summary carries markup, so the history compare below proves the text arrives as given.
    QVERIFY(DesktopNotifier::notify(u"Tracking <i>unavailable</i>"_s, u"Body & more"_s, 5000));

    // History holds closed notifications only.
    runTool(u"dunstctl"_s, { u"close-all"_s });
    QTRY_COMPARE(dunstHistory(), (QList<std::pair<QString, QString>>{
                                         { u"Tracking <i>unavailable</i>"_s, u"Body & more"_s } }));
    // Terminate rather than kill, giving the daemon up to 30 s to exit and release the bus name.
    dunst.terminate();
    QVERIFY(dunst.waitForFinished(30000));
}

CLOCKWARDEN_GUILESS_TEST_MAIN(TestDesktopNotifier)

#include "tst_desktopnotifier.moc"
