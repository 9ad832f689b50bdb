#include "ChildProcess.h"
#include "FakePlatformIntegration.h"
#include "TestEnvironment.h"

#include "ui/main/Application.h"
#include "ui/main/ApplicationTestHooks.h"
#include "ui/main/PopoverWindow.h"
#include "ui/main/ShellDesktop.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using Core::ApplicationTestHooks::MessageKind;

namespace {

const QString kWatcher = u"org.kde.StatusNotifierWatcher"_s;

} // namespace

// One start-up per process, on a desktop whose tray host is not there yet, as on Sway while
// swaybar's tray is not up: the suite's tray host stand-in (sni_watcher.py) comes later, first
// without a host registered (as a desktop's watcher before its panel), then with one, then goes
// and comes back as a restarted bar's does.
class TestApplicationTrayHost : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void withoutTrayTheBoxSaysTheIconComesLater();
    void watcherWithoutHostIsNoTray();
    void hostRegisteringLaterBringsTheIcon();
    void trayHostGoneTakesTheTrayAway();
    void restartedTrayHostGetsTheIconAgain();

private:
    void startWatcher(const QStringList &options = {});
    void stopWatcher();
    // The items the tray host stand-in saw register: one per registration.
    QStringList registeredItems() const;

    QTemporaryDir m_dir;
    QProcess m_watcher;
    QList<QPair<MessageKind, QString>> m_messages;
    std::unique_ptr<Core::Application> m_app;
};

void TestApplicationTrayHost::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Not GNOME: the box's remedy is no GNOME extension.
    qputenv("XDG_CURRENT_DESKTOP", "sway");
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher).value());
    Core::ApplicationTestHooks::setMessageBoxHandler([this](MessageKind kind, const QString &text) {
        m_messages.append({ kind, text });
    });
    Core::ApplicationTestHooks::setPlatformIntegrationFactory([] {
        return std::unique_ptr<Platform::IPlatformIntegration>(
                std::make_unique<TestSupport::FakePlatformIntegration>());
    });
    m_app = std::make_unique<Core::Application>();
    QVERIFY(m_app->start());
}

void TestApplicationTrayHost::cleanupTestCase()
{
    m_app.reset();
    stopWatcher();
}

void TestApplicationTrayHost::startWatcher(const QStringList &options)
{
    m_watcher.setProgram(u"/usr/bin/python3"_s);
    m_watcher.setArguments(
            QStringList{ QStringLiteral(CLOCKWARDEN_SNI_WATCHER), m_dir.filePath(u"tray-items"_s) }
            + options);
    m_watcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_watcher.start();
    QVERIFY(m_watcher.waitForReadyRead(30000));
    QCOMPARE(m_watcher.readLine().trimmed(), QByteArray("ready"));
}

void TestApplicationTrayHost::stopWatcher()
{
    TestSupport::stopChildProcess(m_watcher);
}

QStringList TestApplicationTrayHost::registeredItems() const
{
    QFile record(m_dir.filePath(u"tray-items"_s));
    if (!record.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(record.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void TestApplicationTrayHost::withoutTrayTheBoxSaysTheIconComesLater()
{
    QTRY_COMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages.first().first, MessageKind::Information);
    QCOMPARE(m_messages.first().second,
             u"No system tray is running. The tray icon appears as soon as your panel or bar "
             u"shows a tray."_s);
    QVERIFY(!m_app->trayIcon() || !m_app->trayIcon()->isVisible());
    QVERIFY(m_app->popoverWindow()->isVisible());
    QVERIFY(!UI::ShellDesktop::systemTrayAvailable());
}

void TestApplicationTrayHost::watcherWithoutHostIsNoTray()
{
    startWatcher({ u"--no-host"_s });
    // The program hears of the watcher and asks it; the test's own question shows the watcher
    // answers, and that no host is there to take an icon.
    QDBusMessage get = QDBusMessage::createMethodCall(
            kWatcher, u"/StatusNotifierWatcher"_s, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get << kWatcher << u"IsStatusNotifierHostRegistered"_s;
    QCOMPARE(QDBusConnection::sessionBus().call(get).type(), QDBusMessage::ReplyMessage);
    QVERIFY(!UI::ShellDesktop::systemTrayAvailable());
    QVERIFY(registeredItems().isEmpty());
    QCOMPARE(m_messages.size(), 1);
}

void TestApplicationTrayHost::hostRegisteringLaterBringsTheIcon()
{
    // As a panel does once it is up.
    QDBusMessage registerHost = QDBusMessage::createMethodCall(
            kWatcher, u"/StatusNotifierWatcher"_s, kWatcher, u"RegisterStatusNotifierHost"_s);
    registerHost << u"org.kde.StatusNotifierHost-test"_s;
    QCOMPARE(QDBusConnection::sessionBus().call(registerHost).type(), QDBusMessage::ReplyMessage);

    QTRY_COMPARE(registeredItems().size(), 1);
    // "<bus name> <object path>", the bus name one of this process's connections.
    const QString item = registeredItems().first();
    const QString name = item.section(u' ', 0, 0);
    QCOMPARE(QDBusConnection::sessionBus().interface()->servicePid(name).value(),
             uint(QCoreApplication::applicationPid()));
    QVERIFY(m_app->trayIcon() && m_app->trayIcon()->isVisible());
    QCOMPARE(m_app->trayIcon()->contextMenu(), m_app->trayMenu());
    QCOMPARE(m_app->trayIcon()->toolTip(), u"Tembrix Clockwarden"_s);
    QTRY_VERIFY(UI::ShellDesktop::systemTrayAvailable());
    // The box was about the start: nothing more is said.
    QCOMPARE(m_messages.size(), 1);
}

void TestApplicationTrayHost::trayHostGoneTakesTheTrayAway()
{
    stopWatcher();
    // Closing the window now minimises it rather than hide it where no icon could bring it back.
    QTRY_VERIFY(!UI::ShellDesktop::systemTrayAvailable());
}

void TestApplicationTrayHost::restartedTrayHostGetsTheIconAgain()
{
    startWatcher();
    // Registered with the new watcher by the same icon, without a new start.
    QTRY_COMPARE(registeredItems().size(), 2);
    QCOMPARE(registeredItems().at(1), registeredItems().at(0));
    QTRY_VERIFY(UI::ShellDesktop::systemTrayAvailable());
}

CLOCKWARDEN_TEST_MAIN(TestApplicationTrayHost)
#include "tst_application_trayhost.moc"
