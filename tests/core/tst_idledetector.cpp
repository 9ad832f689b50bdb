#include "FakeIdleProvider.h"
#include "TestClock.h"
#include "TestEnvironment.h"

#include "core/IdleDetector.h"
#include "services/tracking/TrackingPulse.h"

#include <QCoreApplication>
#include <QTest>

using Core::IdleDetector;
using TestSupport::FakeIdleProvider;

namespace {

// Records the edges as "idle" and "active" in order.
struct EdgeLog
{
    QStringList edges;

    void attach(IdleDetector &detector)
    {
        detector.onIdle = [this] { edges.append(QStringLiteral("idle")); };
        detector.onActive = [this] { edges.append(QStringLiteral("active")); };
    }
};

} // namespace

class TestIdleDetector : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pollsEveryFifthPulseOnceStarted();
    void skipsPollsThatCannotReachTheThreshold_data();
    void skipsPollsThatCannotReachTheThreshold();
    void idleUserIsAskedEveryFifthSecond();
    void thresholdIsWholeMinutesAtLeastOne_data();
    void thresholdIsWholeMinutesAtLeastOne();
    void reportsEachEdgeOnce();
    void restartForgetsIdlenessWithoutReportingActivity();
    void nullProviderReportsNothing();
    void callbackMayStopOrRestartTheDetector();
};

void TestIdleDetector::pollsEveryFifthPulseOnceStarted()
{
    FakeIdleProvider provider;
    Services::TrackingPulse pulse;
    IdleDetector detector(&provider, &pulse, nullptr);
    QVERIFY(!pulse.isRunning());
    pulse.pulse();
    QCOMPARE(provider.calls, 0);

    // A second short of the threshold: no poll can be skipped.
    provider.seconds = 299;
    detector.start(5);
    QVERIFY(detector.isStarted());
    QVERIFY(pulse.isRunning());
    for (int second = 1; second <= 12; ++second) {
        pulse.pulse();
        QCOMPARE(provider.calls, second / 5);
    }
    // A restart counts its five seconds afresh.
    detector.start(5);
    for (int second = 1; second <= 4; ++second)
        pulse.pulse();
    QCOMPARE(provider.calls, 2);
    pulse.pulse();
    QCOMPARE(provider.calls, 3);

    detector.stop();
    QVERIFY(!pulse.isRunning());
    for (int second = 1; second <= 5; ++second)
        pulse.pulse();
    QCOMPARE(provider.calls, 3);
}

void TestIdleDetector::skipsPollsThatCannotReachTheThreshold_data()
{
    QTest::addColumn<int>("minutes");
    QTest::addColumn<qint64>("answer");
    QTest::addColumn<qint64>("clockStepMs"); // how far the clock moves with each pulse
    QTest::addColumn<bool>("available");
    QTest::addColumn<int>("nextPoll"); // the pulse after the first poll's that polls again

    // Input less than a second before the first poll at pulse 5: at pulse 60 the idle time is
    // under 56 s, so pulse 65 is the first that can see a minute.
    QTest::newRow("just active") << 1 << qint64(0) << qint64(1000) << true << 65;
    QTest::newRow("idle 50 s") << 1 << qint64(50) << qint64(1000) << true << 15;
    QTest::newRow("idle 54 s") << 1 << qint64(54) << qint64(1000) << true << 10;
    QTest::newRow("five minutes") << 5 << qint64(0) << qint64(1000) << true << 305;
    // Pulses that come late (a busy loop, a suspend) stand for more than a second each.
    QTest::newRow("ten seconds a pulse") << 1 << qint64(0) << qint64(10'000) << true << 15;
    // No answer to go by: every fifth pulse, as without skipping.
    QTest::newRow("no idle source") << 1 << qint64(0) << qint64(1000) << false << 10;
}

void TestIdleDetector::skipsPollsThatCannotReachTheThreshold()
{
    QFETCH(int, minutes);
    QFETCH(qint64, answer);
    QFETCH(qint64, clockStepMs);
    QFETCH(bool, available);
    QFETCH(int, nextPoll);
    TestSupport::TestClock clock(QDateTime::currentDateTimeUtc());
    FakeIdleProvider provider;
    provider.seconds = answer;
    provider.available = available;
    Services::TrackingPulse pulse;
    IdleDetector detector(&provider, &pulse, nullptr);
    EdgeLog log;
    log.attach(detector);
    detector.start(minutes);

    int calls = 0;
    for (int second = 1; second <= nextPoll; ++second) {
        clock.advance(clockStepMs);
        pulse.pulse();
        if (provider.calls != calls) {
            calls = provider.calls;
            QVERIFY2(second == IdleDetector::pulsesPerPoll || second == nextPoll,
                     qPrintable(QStringLiteral("polled at pulse %1").arg(second)));
        }
    }
    QCOMPARE(provider.calls, 2);

    // With no input since, that poll may see the threshold (whole seconds: up to one more than
    // the clock's count).
    if (clockStepMs == 1000 && available) {
        provider.seconds = answer + 1 + nextPoll - IdleDetector::pulsesPerPoll;
        detector.poll();
        QCOMPARE(log.edges, QStringList{ QStringLiteral("idle") });
    }
}

void TestIdleDetector::idleUserIsAskedEveryFifthSecond()
{
    FakeIdleProvider provider;
    Services::TrackingPulse pulse;
    IdleDetector detector(&provider, &pulse, nullptr);
    EdgeLog log;
    log.attach(detector);
    detector.start(1);
    provider.seconds = 60;
    for (int second = 1; second <= 5; ++second)
        pulse.pulse();
    QCOMPARE(log.edges, QStringList{ QStringLiteral("idle") });

    // The return is seen on the next fifth pulse; then polls are skipped again.
    provider.seconds = 0;
    for (int second = 1; second <= 5; ++second)
        pulse.pulse();
    QCOMPARE(log.edges, (QStringList{ QStringLiteral("idle"), QStringLiteral("active") }));
    QCOMPARE(provider.calls, 2);
    for (int second = 1; second <= 10; ++second)
        pulse.pulse();
    QCOMPARE(provider.calls, 2);
}

void TestIdleDetector::thresholdIsWholeMinutesAtLeastOne_data()
{
    QTest::addColumn<int>("minutes");
    QTest::addColumn<qint64>("thresholdSeconds");
    QTest::newRow("zero minutes") << 0 << qint64(60);
    QTest::newRow("negative minutes") << -3 << qint64(60);
    QTest::newRow("one minute") << 1 << qint64(60);
    QTest::newRow("five minutes") << 5 << qint64(300);
}

void TestIdleDetector::thresholdIsWholeMinutesAtLeastOne()
{
    QFETCH(int, minutes);
    QFETCH(qint64, thresholdSeconds);
    FakeIdleProvider provider;
    IdleDetector detector(&provider);
    EdgeLog log;
    log.attach(detector);
    detector.start(minutes);

    provider.seconds = thresholdSeconds - 1;
    detector.poll();
    QCOMPARE(log.edges, QStringList());
    provider.seconds = thresholdSeconds; // reaching the threshold counts as idle
    detector.poll();
    QCOMPARE(log.edges, QStringList{ QStringLiteral("idle") });
}

void TestIdleDetector::reportsEachEdgeOnce()
{
    FakeIdleProvider provider;
    IdleDetector detector(&provider);
    EdgeLog log;
    log.attach(detector);
    detector.start(1);

    for (const qint64 seconds : { 0, 59, 60, 61, 10, 10 }) {
        provider.seconds = seconds;
        detector.poll();
    }
    QCOMPARE(log.edges, (QStringList{ QStringLiteral("idle"), QStringLiteral("active") }));
    QCOMPARE(provider.calls, 6);
}

void TestIdleDetector::restartForgetsIdlenessWithoutReportingActivity()
{
    FakeIdleProvider provider;
    IdleDetector detector(&provider);
    EdgeLog log;
    log.attach(detector);
    detector.start(1);
    provider.seconds = 90;
    detector.poll();

    detector.stop();
    detector.start(1);
    detector.poll();
    QCOMPARE(log.edges, (QStringList{ QStringLiteral("idle"), QStringLiteral("idle") }));
}

void TestIdleDetector::nullProviderReportsNothing()
{
    IdleDetector detector(nullptr);
    EdgeLog log;
    log.attach(detector);
    detector.start(1);
    detector.poll();
    detector.poll();
    QVERIFY(log.edges.isEmpty());
}

void TestIdleDetector::callbackMayStopOrRestartTheDetector()
{
    FakeIdleProvider provider;
    IdleDetector detector(&provider);
    int idleCalls = 0;
    int activeCalls = 0;
    detector.onIdle = [&] {
        ++idleCalls;
        detector.stop();
    };
    detector.onActive = [&] { ++activeCalls; };
    detector.start(1);
    provider.seconds = 120;
    detector.poll();
    QCOMPARE(idleCalls, 1);
    QVERIFY(!detector.isStarted());

    // Stopped inside the callback: idleness is forgotten, so the next poll reports it again.
    detector.onIdle = [&] {
        ++idleCalls;
        detector.start(5);
    };
    detector.poll();
    QCOMPARE(idleCalls, 2);
    QVERIFY(detector.isStarted());
    // Restarted with 300 s inside the callback: 120 s is below it, and the restart forgot the
    // idleness, so nothing is reported.
    detector.poll();
    QCOMPARE(idleCalls, 2);
    QCOMPARE(activeCalls, 0);
}

CLOCKWARDEN_GUILESS_TEST_MAIN(TestIdleDetector)

#include "tst_idledetector.moc"
