/*
 * Tests the desktop probe that asks over the session bus whether a tray host is present, and the
 * hint shown when none is. FakeWatcher publishes the watcher object and its name on a connection
 * of its own, and it answers the property read from this thread's event loop. So one test spins
 * that loop while it waits, and another blocks on purpose so that no answer can come. The hint
 * test swaps XDG_CURRENT_DESKTOP around each call.
 */
#include "TestEnvironment.h"
#include "ui/main/ShellDesktop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QTest>

#include <chrono>

using namespace Qt::StringLiterals;

namespace {

// A StatusNotifierWatcher, as a tray host's desktop runs one, on a bus connection of its own: the
// question is asked over the bus, as it would be of another process. Its answers are given on
// the GUI thread.
class FakeWatcher final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)

public:
    // The connection is opened under its own name, so the probe's call goes out over the bus and
    // back in.
    explicit FakeWatcher(bool hostRegistered)
        : m_hostRegistered(hostRegistered)
        , m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"watcher"_s))
    {
    }
    // Undoes publish: the bus name is released, the object removed and the named connection
    // closed, so the next data row can open and publish afresh.
    ~FakeWatcher() override
    {
        m_connection.unregisterService(u"org.kde.StatusNotifierWatcher"_s);
        m_connection.unregisterObject(u"/StatusNotifierWatcher"_s);
        QDBusConnection::disconnectFromBus(u"watcher"_s);
    }

    // The object and its properties are exported before the name is claimed. If the export fails,
    // the name is never requested and false comes back.
    bool publish()
    {
        return m_connection.registerObject(u"/StatusNotifierWatcher"_s, this,
                                           QDBusConnection::ExportAllProperties)
               && m_connection.registerService(u"org.kde.StatusNotifierWatcher"_s);
    }
    bool isHostRegistered() const { return m_hostRegistered; }

private:
    bool m_hostRegistered;
    QDBusConnection m_connection;
};

// Polls with a zero wait, so QTRY_VERIFY keeps running the event loop between checks instead of
// blocking inside the future.
bool ready(const std::future<bool> &answer)
{
    return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

} // namespace

class TestShellDesktop : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void asksTheWatcherWhetherATrayHostIsThere_data();
    void asksTheWatcherWhetherATrayHostIsThere();
    void watcherThatDoesNotAnswerIsNoTray();
    void noTrayHintFitsTheDesktop_data();
    void noTrayHintFitsTheDesktop();
};

void TestShellDesktop::asksTheWatcherWhetherATrayHostIsThere_data()
{
    QTest::addColumn<bool>("watcher");
    QTest::addColumn<bool>("hostRegistered");
    QTest::addColumn<bool>("expected");
    QTest::newRow("a watcher with a host registered") << true << true << true;
    QTest::newRow("a watcher without a host") << true << false << false;
    QTest::newRow("no watcher") << false << false << false;
}

void TestShellDesktop::asksTheWatcherWhetherATrayHostIsThere()
{
    QFETCH(bool, watcher);
    QFETCH(bool, hostRegistered);
    QFETCH(bool, expected);
    // Built in every row; in the "no watcher" row it is never published, so no one holds the name.
    FakeWatcher fake(hostRegistered);
    if (watcher)
        QVERIFY(fake.publish());

    std::future<bool> answer = UI::ShellDesktop::askStatusNotifierHost();

    // The watcher answers from this thread's event loop.
    QTRY_VERIFY(ready(answer));
    QCOMPARE(answer.get(), expected);
}

void TestShellDesktop::watcherThatDoesNotAnswerIsNoTray()
{
    FakeWatcher fake(true);
    QVERIFY(fake.publish());

    // Waited for without running the event loop: the watcher, answering from it, is stuck.
    std::future<bool> answer = UI::ShellDesktop::askStatusNotifierHost();

    // get() blocks this thread, so the reply can't be served, and the future must still settle as
    // false even though the fake reports a host.
    QCOMPARE(answer.get(), false);
}

void TestShellDesktop::noTrayHintFitsTheDesktop_data()
{
    const QString extension = u"Install the AppIndicator extension to access the tray icon."_s;
    const QString elsewhere = u"No system tray is running. The tray icon appears as soon as your "
                              u"panel or bar shows a tray."_s;
    // GNOME anywhere in the colon-separated value picks the extension hint; every other value, an
    // unset one included, picks the generic one.
    QTest::addColumn<QByteArray>("desktop");
    QTest::addColumn<QString>("hint");
    QTest::newRow("GNOME") << QByteArray("GNOME") << extension;
    QTest::newRow("Ubuntu's GNOME") << QByteArray("ubuntu:GNOME") << extension;
    QTest::newRow("GNOME Classic") << QByteArray("GNOME-Classic:GNOME") << extension;
    QTest::newRow("Sway") << QByteArray("sway") << elsewhere;
    QTest::newRow("KDE Plasma") << QByteArray("KDE") << elsewhere;
    QTest::newRow("no desktop named") << QByteArray() << elsewhere;
}

void TestShellDesktop::noTrayHintFitsTheDesktop()
{
    QFETCH(QByteArray, desktop);
    QFETCH(QString, hint);
    const QByteArray before = qgetenv("XDG_CURRENT_DESKTOP");
    qputenv("XDG_CURRENT_DESKTOP", desktop);
    const QString text = UI::ShellDesktop::noTrayHint();
    // Put back before the comparison, because a failing QCOMPARE returns at once and would leave
    // the variable changed for later rows.
    qputenv("XDG_CURRENT_DESKTOP", before);
    QCOMPARE(text, hint);
}

CLOCKWARDEN_GUILESS_TEST_MAIN(TestShellDesktop)

#include "tst_shelldesktop.moc"
