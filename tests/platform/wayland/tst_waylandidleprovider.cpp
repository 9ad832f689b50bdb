#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include "DBusMock.h"
#include "DueTimers.h"
#include "LogTail.h"
#include "TestEnvironment.h"
#include "platform/wayland/PowerInhibitionWatcher.h"
#include "platform/wayland/WaylandIdleProvider.h"
#include "platform/wayland/WaylandInputMonitor.h"
#include "storage/Log.h"

using namespace Qt::StringLiterals;
using Platform::Wayland::WaylandIdleProvider;
using Platform::Wayland::WaylandInputMonitor;
using Backend = WaylandIdleProvider::Backend;
using TestSupport::DBusMock;
using TestSupport::waitPastTimersOf;

namespace {

// The monitor's poll interval; a wait for a count it makes ends on this long.
constexpr int pollMs = 1000;
constexpr int generousMs = 30000;

struct IdleFake
{
    QString service;
    QString path;
    QString interface;
    QString method;
    QString signature;
};

const IdleFake mutter{ u"org.gnome.Mutter.IdleMonitor"_s, u"/org/gnome/Mutter/IdleMonitor/Core"_s,
                       u"org.gnome.Mutter.IdleMonitor"_s, u"GetIdletime"_s, u"t"_s };
const IdleFake muffin{ u"org.cinnamon.Muffin.IdleMonitor"_s,
                       u"/org/cinnamon/Muffin/IdleMonitor/Core"_s,
                       u"org.cinnamon.Muffin.IdleMonitor"_s, u"GetIdletime"_s, u"t"_s };
const IdleFake screenSaverAtRoot{ u"org.freedesktop.ScreenSaver"_s, u"/ScreenSaver"_s,
                                  u"org.freedesktop.ScreenSaver"_s, u"GetSessionIdleTime"_s,
                                  u"u"_s };

} // namespace

class TestWaylandIdleProvider : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void choosesTheFirstIdleServiceThatAnswers_data();
    void choosesTheFirstIdleServiceThatAnswers();
    void withoutIdleServiceNothingIsAvailableAndNothingIsEmitted();
    void estimatesMovementBelowTwoIdleSeconds_data();
    void estimatesMovementBelowTwoIdleSeconds();
    void idleInhibitionCountsNoMovementAndIsLoggedOnce();
    void cachesTheIdleTimeForHalfASecond();
    void failedQueryReadsAsNoIdleTime();
    void reportsDegradedOnceAndPollsAgainAfterRestart();
    void checkingAgainAnswersWithTheServiceFoundThen_data();
    void checkingAgainAnswersWithTheServiceFoundThen();
    void checkingAgainKeepsAChosenService();

private:
    DBusMock *startFake(const IdleFake &fake, qint64 idleMs);
    void setIdle(DBusMock &mock, const IdleFake &fake, qint64 idleMs);

    std::vector<std::unique_ptr<DBusMock>> m_fakes;
    std::optional<LogTail> m_log;
};

void TestWaylandIdleProvider::initTestCase()
{
    Core::Log::install();
}

void TestWaylandIdleProvider::init()
{
    m_log.emplace();
}

void TestWaylandIdleProvider::cleanup()
{
    m_fakes.clear();
}

void TestWaylandIdleProvider::setIdle(DBusMock &mock, const IdleFake &fake, qint64 idleMs)
{
    QVERIFY(mock.addMethod(fake.interface, fake.method, QString(), fake.signature,
                           u"ret = %1"_s.arg(idleMs)));
}

DBusMock *TestWaylandIdleProvider::startFake(const IdleFake &fake, qint64 idleMs)
{
    auto mock = std::make_unique<DBusMock>(QString(), DBusMock::Bus::Session);
    if (!mock->start(fake.service, fake.path, fake.interface))
        return nullptr;
    setIdle(*mock, fake, idleMs);
    m_fakes.push_back(std::move(mock));
    return m_fakes.back().get();
}

void TestWaylandIdleProvider::choosesTheFirstIdleServiceThatAnswers_data()
{
    QTest::addColumn<QList<int>>("fakes"); // 0 Mutter, 1 Muffin, 2 ScreenSaver at /ScreenSaver
    QTest::addColumn<int>("backend");
    QTest::addColumn<QString>("message");
    QTest::newRow("screen saver at /ScreenSaver only")
            << QList<int>{ 2 } << int(Backend::ScreenSaver)
            << u"WaylandIdleProvider: using KDE ScreenSaver idle at /ScreenSaver"_s;
    QTest::newRow("Mutter before the screen saver")
            << QList<int>{ 2, 0 } << int(Backend::Mutter)
            << u"WaylandIdleProvider: using Mutter IdleMonitor"_s;
    QTest::newRow("Muffin alone") << QList<int>{ 1 } << int(Backend::Muffin)
                                  << u"WaylandIdleProvider: using Muffin IdleMonitor"_s;
}

void TestWaylandIdleProvider::choosesTheFirstIdleServiceThatAnswers()
{
    QFETCH(QList<int>, fakes);
    QFETCH(int, backend);
    QFETCH(QString, message);
    const IdleFake *all[] = { &mutter, &muffin, &screenSaverAtRoot };
    for (const int fake : fakes)
        QVERIFY(startFake(*all[fake], 3000));

    WaylandIdleProvider provider;
    QCOMPARE(int(provider.backend()), backend);
    QVERIFY(provider.isAvailable());
    QCOMPARE(m_log->count(u"[INFO] [config]"_s, message), 1);
    QCOMPARE(provider.screenSaverPath(),
             backend == int(Backend::ScreenSaver) ? u"/ScreenSaver"_s : QString());
    QCOMPARE(provider.idleSeconds(), 3);
}

void TestWaylandIdleProvider::withoutIdleServiceNothingIsAvailableAndNothingIsEmitted()
{
    WaylandIdleProvider provider;
    WaylandInputMonitor monitor(&provider);
    QSignalSpy moved(&monitor, &WaylandInputMonitor::mouseMoved);

    QCOMPARE(provider.backend(), Backend::None);
    QVERIFY(!provider.isAvailable());
    QVERIFY(!monitor.isAvailable());
    QCOMPARE(provider.idleSeconds(), 0);
    QCOMPARE(m_log->count(u"[INFO] [config]"_s,
                          u"WaylandIdleProvider: no idle backend (Mutter/KDE) — idle detection "
                          "disabled"_s),
             1);
    monitor.start();
    QVERIFY(waitPastTimersOf(pollMs));
    QCOMPARE(moved.count(), 0);
    QVERIFY(!WaylandInputMonitor(nullptr).isAvailable());
}

void TestWaylandIdleProvider::estimatesMovementBelowTwoIdleSeconds_data()
{
    QTest::addColumn<qint64>("idleMs");
    QTest::addColumn<bool>("moved");
    QTest::newRow("1999 ms") << qint64(1999) << true;
    QTest::newRow("2000 ms") << qint64(2000) << false;
}

void TestWaylandIdleProvider::estimatesMovementBelowTwoIdleSeconds()
{
    QFETCH(qint64, idleMs);
    QFETCH(bool, moved);
    QVERIFY(startFake(mutter, idleMs));
    WaylandIdleProvider provider;
    WaylandInputMonitor monitor(&provider);
    QSignalSpy movements(&monitor, &WaylandInputMonitor::mouseMoved);
    QSignalSpy keys(&monitor, &WaylandInputMonitor::keyPressed);
    QSignalSpy clicks(&monitor, &WaylandInputMonitor::mouseClicked);

    monitor.start();
    // What the first poll made of it.
    QVERIFY(waitPastTimersOf(pollMs));
    QCOMPARE(movements.count() > 0, moved);
    QCOMPARE(keys.count(), 0);
    QCOMPARE(clicks.count(), 0);
}

void TestWaylandIdleProvider::idleInhibitionCountsNoMovementAndIsLoggedOnce()
{
    const QString inhibit = u"org.freedesktop.PowerManagement.Inhibit"_s;
    // Someone at the machine all the time, as an idle protocol under an inhibition reads.
    QVERIFY(startFake(mutter, 0));
    auto power = std::make_unique<DBusMock>(QString(), DBusMock::Bus::Session);
    QVERIFY(power->start(u"org.freedesktop.PowerManagement"_s,
                         u"/org/freedesktop/PowerManagement/Inhibit"_s, inhibit));
    QVERIFY(power->addMethod(inhibit, u"HasInhibit"_s, QString(), u"b"_s, u"ret = True"_s));
    WaylandIdleProvider provider;
    WaylandInputMonitor monitor(&provider);
    QSignalSpy moved(&monitor, &WaylandInputMonitor::mouseMoved);
    const QString counted
            = u"WaylandInputMonitor: the desktop reports an idle inhibition (a "
              "video, a presentation) — no mouse activity is counted while it lasts"_s;

    // Movements counted from the start of each inhibition to its end; none may come.
    const auto *inhibition = monitor.findChild<Platform::Wayland::PowerInhibitionWatcher *>();
    QVERIFY(inhibition);
    QList<qsizetype> movedWhileInhibited;
    qsizetype movedBefore = 0;
    connect(inhibition, &Platform::Wayland::PowerInhibitionWatcher::inhibitedChanged, this,
            [&](bool inhibited) {
                if (inhibited)
                    movedBefore = moved.count();
                else
                    movedWhileInhibited.append(moved.count() - movedBefore);
            });
    // The power manager's answer is in before the first poll.
    QTRY_VERIFY_WITH_TIMEOUT(inhibition->isInhibited(), generousMs);

    monitor.start();
    // A poll has met the inhibition; then it ends.
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(u"[INFO] [config]"_s, counted), 1, generousMs);
    QVERIFY(power->emitSignal(inhibit, u"HasInhibitChanged"_s, u"b"_s, { false }));
    QVERIFY(moved.wait(generousMs));
    QCOMPARE(movedWhileInhibited, QList<qsizetype>{ 0 });
    QCOMPARE(m_log->count(u"[INFO] [config]"_s,
                          u"WaylandInputMonitor: the idle inhibition ended — mouse activity "
                          "is estimated again"_s),
             1);

    QVERIFY(power->emitSignal(inhibit, u"HasInhibitChanged"_s, u"b"_s, { true }));
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(u"[INFO] [config]"_s, counted), 2, generousMs);
    // The inhibition lasts two polls more.
    QVERIFY(waitPastTimersOf(2 * pollMs));

    // A power manager that goes holds no inhibition.
    power.reset();
    QVERIFY(moved.wait(generousMs));
    QCOMPARE(movedWhileInhibited, (QList<qsizetype>{ 0, 0 }));
}

void TestWaylandIdleProvider::cachesTheIdleTimeForHalfASecond()
{
    DBusMock *fake = startFake(mutter, 7000);
    QVERIFY(fake);
    WaylandIdleProvider provider;
    // A read within half a second of a query answers from it. Whether a read came that soon is
    // told by a clock started before the query: a round that a busy machine stretched beyond
    // the half second proves nothing, and is played again once the cache has run out.
    bool readWithinHalfASecond = false;
    for (int round = 0; round < 10 && !readWithinHalfASecond; ++round) {
        setIdle(*fake, mutter, 7000);
        QTest::qWait(600);
        fake->clearCalls();
        QElapsedTimer sinceBeforeQuery;
        sinceBeforeQuery.start();
        QCOMPARE(provider.idleSeconds(), 7);
        setIdle(*fake, mutter, 9000);
        const qint64 read = provider.idleSeconds();
        if (sinceBeforeQuery.elapsed() >= 500)
            continue;
        readWithinHalfASecond = true;
        QCOMPARE(read, 7);
        QCOMPARE(fake->callCount(u"GetIdletime"_s), 1);
    }
    QVERIFY(readWithinHalfASecond);

    // At least half a second later: asked again.
    QTest::qWait(600);
    QCOMPARE(provider.idleSeconds(), 9);
    QCOMPARE(fake->callCount(u"GetIdletime"_s), 2);
}

void TestWaylandIdleProvider::failedQueryReadsAsNoIdleTime()
{
    DBusMock *fake = startFake(mutter, 7000);
    QVERIFY(fake);
    WaylandIdleProvider provider;
    QVERIFY(fake->addMethod(mutter.interface, mutter.method, QString(), u"t"_s,
                            u"raise dbus.exceptions.DBusException('gone', "
                            "name='org.gnome.Mutter.Error')"_s));

    QCOMPARE(provider.idleSeconds(), 0);
    QCOMPARE(provider.backend(), Backend::Mutter);
    QVERIFY(provider.isAvailable());
}

void TestWaylandIdleProvider::reportsDegradedOnceAndPollsAgainAfterRestart()
{
    QVERIFY(startFake(mutter, 0));
    WaylandIdleProvider provider;
    WaylandInputMonitor monitor(&provider);
    QSignalSpy degraded(&monitor, &WaylandInputMonitor::degraded);
    QSignalSpy moved(&monitor, &WaylandInputMonitor::mouseMoved);
    QVERIFY(monitor.isAvailable());

    monitor.start();
    monitor.start();
    monitor.stop();
    QVERIFY(!monitor.isPolling());
    monitor.start();
    QCOMPARE(degraded.count(), 1);
    QVERIFY(monitor.isPolling());
    QVERIFY(moved.wait(generousMs));
}

void TestWaylandIdleProvider::checkingAgainAnswersWithTheServiceFoundThen_data()
{
    QTest::addColumn<bool>("serviceCameUp");
    QTest::addColumn<QString>("message");
    QTest::newRow("Mutter came up since")
            << true << u"WaylandIdleProvider: using Mutter IdleMonitor"_s;
    QTest::newRow("still nothing")
            << false
            << u"WaylandIdleProvider: no idle backend (Mutter/KDE) — idle detection disabled"_s;
}

void TestWaylandIdleProvider::checkingAgainAnswersWithTheServiceFoundThen()
{
    QFETCH(bool, serviceCameUp);
    QFETCH(QString, message);
    // A program started with the session may look before the desktop's service is up.
    WaylandIdleProvider provider;
    WaylandInputMonitor monitor(&provider);
    QSignalSpy checked(&monitor, &WaylandInputMonitor::accessChecked);
    QVERIFY(!monitor.isAvailable());
    if (serviceCameUp)
        QVERIFY(startFake(mutter, 4000));
    const int before = m_log->count(u"[INFO] [config]"_s, message);

    // A second click while the first check runs gets the same answer.
    monitor.requestAccess();
    monitor.requestAccess();
    QVERIFY(checked.wait(generousMs));
    QCOMPARE(checked.size(), 1);
    QCOMPARE(checked.first().first().toBool(), serviceCameUp);
    QCOMPARE(monitor.isAvailable(), serviceCameUp);
    QCOMPARE(provider.backend(), serviceCameUp ? Backend::Mutter : Backend::None);
    QCOMPARE(provider.idleSeconds(), serviceCameUp ? 4 : 0);
    QCOMPARE(m_log->count(u"[INFO] [config]"_s, message), before + 1);
    // The check's one answer was the last thing it posted.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(checked.size(), 1);
}

void TestWaylandIdleProvider::checkingAgainKeepsAChosenService()
{
    DBusMock *fake = startFake(mutter, 3000);
    QVERIFY(fake);
    WaylandIdleProvider provider;
    WaylandInputMonitor monitor(&provider);
    QSignalSpy checked(&monitor, &WaylandInputMonitor::accessChecked);
    fake->clearCalls();

    monitor.requestAccess();
    QVERIFY(checked.wait(generousMs));
    QCOMPARE(checked.first().first().toBool(), true);
    QCOMPARE(provider.backend(), Backend::Mutter);
    QCOMPARE(fake->callCount(u"GetIdletime"_s), 0);
}

CLOCKWARDEN_GUILESS_TEST_MAIN(TestWaylandIdleProvider)

#include "tst_waylandidleprovider.moc"
