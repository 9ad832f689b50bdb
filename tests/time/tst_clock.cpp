/*
 * Checks that Time::Clock reports the system's UTC time and a never-decreasing elapsed count, and
 * that it follows a TestClock held in m_clock while one exists. Each test emplaces the TestClock
 * it needs, and cleanup drops it so moved time cannot leak into the next test. The data-driven
 * test shows how advance and jumpWall split into wall movement, elapsed movement, the raw wall
 * jump and the jump counted as a setting.
 */
#include "TestClock.h"
#include "TestEnvironment.h"

#include "time/Clock.h"

#include <QCoreApplication>
#include <QTest>

#include <optional>

using Time::Clock;

class TestTimeClock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // This runs after each test function and each data row; the last test shows that dropping the
    // TestClock hands Clock back to the system clocks.
    void cleanup() { m_clock.reset(); }
    void systemWallClockIsUtcNow();
    void systemElapsedClockNeverGoesBack();
    void todayIsTheLocalDateOfTheWallClock();
    void stoppedTestClockStandsStillUntilMoved();
    void movesOfTheTestClock_data();
    void movesOfTheTestClock();
    void runningTestClockKeepsTimeFromItsMoves();
    void goneTestClockGivesTheSystemClocksBack();

private:
    // An optional lets each test build the TestClock with its own start through emplace and drop
    // it through reset.
    std::optional<TestSupport::TestClock> m_clock;
};

void TestTimeClock::systemWallClockIsUtcNow()
{
    // The system times taken before and after the read bound the reading, which must also be in
    // UTC.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QDateTime now = Clock::nowUtc();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(now.timeSpec(), Qt::UTC);
    QVERIFY(now.toMSecsSinceEpoch() >= before);
    QVERIFY(now.toMSecsSinceEpoch() <= after);
}

void TestTimeClock::systemElapsedClockNeverGoesBack()
{
    qint64 previous = Clock::elapsedMsecs();
    // Both Clock::elapsedMsecs and Clock::read are used; each of the 1000 reads must be no less
    // than the one before.
    for (int i = 0; i < 1000; ++i) {
        const qint64 next = Clock::read().elapsedMsecs;
        QVERIFY(next >= previous);
        previous = next;
    }
}

void TestTimeClock::todayIsTheLocalDateOfTheWallClock()
{
    // Late in the UTC day: east of UTC (the suite's Bangkok run) it is already the next day.
    const QDateTime lateUtc(QDate(2025, 3, 1), QTime(22, 30), Qt::UTC);
    m_clock.emplace(lateUtc);
    // At 22:30 UTC, a zone at +07:00 is at 05:30 on 2 March, so today must give that local date
    // and not 1 March.
    QCOMPARE(Clock::today(), lateUtc.toLocalTime().date());
}

void TestTimeClock::stoppedTestClockStandsStillUntilMoved()
{
    // At +07:00 this is 16:59:59.500 UTC; nowUtc must equal this moment but carry the UTC spec.
    const QDateTime moment = QDateTime::fromString(QStringLiteral("2025-01-31T23:59:59.500+07:00"),
                                                   Qt::ISODateWithMs);
    m_clock.emplace(moment);
    QCOMPARE(Clock::nowUtc(), moment);
    QCOMPARE(Clock::nowUtc().timeSpec(), Qt::UTC);
    QCOMPARE(Clock::read().elapsedMsecs, Clock::elapsedMsecs());
    QCOMPARE(Clock::nowUtc(), Clock::nowUtc());
}

void TestTimeClock::movesOfTheTestClock_data()
{
    QTest::addColumn<qint64>("advanceMs");
    QTest::addColumn<qint64>("jumpMs");
    QTest::addColumn<qint64>("wallMovedMs");
    QTest::addColumn<qint64>("elapsedMovedMs");
    // What wallSetSince reports: a jump below two seconds is the clocks' drift, not a setting.
    QTest::addColumn<qint64>("setMs");

    QTest::newRow("time passes") << qint64(90'000) << qint64(0) << qint64(90'000) << qint64(90'000)
                                 << qint64(0);
    QTest::newRow("set forward three hours")
            << qint64(0) << qint64(3 * 3600'000) << qint64(3 * 3600'000) << qint64(0)
            << qint64(3 * 3600'000);
    QTest::newRow("set back two hours")
            << qint64(0) << qint64(-2 * 3600'000) << qint64(-2 * 3600'000) << qint64(0)
            << qint64(-2 * 3600'000);
    QTest::newRow("a minute passes, then set back an hour")
            << qint64(60'000) << qint64(-3600'000) << qint64(60'000 - 3600'000) << qint64(60'000)
            << qint64(-3600'000);
    // These rows mark the threshold: 1999 ms either way gives setMs 0, while a 2000 ms step back
    // counts in full; wall movement is advance plus jump, e.g. 60000 + 1999 = 61999.
    QTest::newRow("drifts ahead by just under two seconds")
            << qint64(60'000) << qint64(1999) << qint64(61'999) << qint64(60'000) << qint64(0);
    QTest::newRow("drifts behind by just under two seconds")
            << qint64(60'000) << qint64(-1999) << qint64(58'001) << qint64(60'000) << qint64(0);
    QTest::newRow("stepped back two seconds")
            << qint64(60'000) << qint64(-2000) << qint64(58'000) << qint64(60'000) << qint64(-2000);
}

void TestTimeClock::movesOfTheTestClock()
{
    QFETCH(qint64, advanceMs);
    QFETCH(qint64, jumpMs);
    QFETCH(qint64, wallMovedMs);
    QFETCH(qint64, elapsedMovedMs);
    QFETCH(qint64, setMs);
    m_clock.emplace(QDateTime(QDate(2025, 6, 1), QTime(9, 0), Qt::UTC));
    const Clock::Reading before = Clock::read();

    // The elapsed column always equals advanceMs and the jump column always equals jumpMs, so
    // advance moves both clocks and jumpWall moves only the wall.
    m_clock->advance(advanceMs);
    m_clock->jumpWall(jumpMs);

    const Clock::Reading after = Clock::read();
    QCOMPARE(after.wallMsecs - before.wallMsecs, wallMovedMs);
    QCOMPARE(after.elapsedMsecs - before.elapsedMsecs, elapsedMovedMs);
    QCOMPARE(after.wallJumpSince(before), jumpMs);
    QCOMPARE(after.wallSetSince(before), setMs);
    QCOMPARE(after.wall(), Clock::nowUtc());
}

void TestTimeClock::runningTestClockKeepsTimeFromItsMoves()
{
    // With no start given, the clock runs on with real time, as the checks below show.
    m_clock.emplace();
    const Clock::Reading before = Clock::read();
    const QDateTime target(QDate(2031, 12, 24), QTime(18, 0), Qt::UTC);

    m_clock->setWall(target);
    const Clock::Reading set = Clock::read();
    m_clock->advance(5000);
    const Clock::Reading after = Clock::read();

    // Real time passes between the reads too: the jump is what the system's clocks did not do.
    QVERIFY(set.wallMsecs >= target.toMSecsSinceEpoch());
    QVERIFY(set.elapsedMsecs >= before.elapsedMsecs);
    QVERIFY(after.elapsedMsecs >= set.elapsedMsecs + 5000);
    // The jump should match target minus the wall time at before, give or take the real time
    // passing between the reads.
    QVERIFY(qAbs(set.wallJumpSince(before) - before.wall().msecsTo(target)) < 1000);
    // Advance moves the wall and elapsed time alike, so it adds no wall jump.
    QVERIFY(qAbs(after.wallJumpSince(set)) < 1000);
}

void TestTimeClock::goneTestClockGivesTheSystemClocksBack()
{
    m_clock.emplace(QDateTime(QDate(1999, 12, 31), QTime(23, 59), Qt::UTC));
    m_clock.reset();
    // After reset, nowUtc is back within 5 s of the system time instead of in 1999.
    QVERIFY(qAbs(Clock::nowUtc().msecsTo(QDateTime::currentDateTimeUtc())) < 5000);
}

CLOCKWARDEN_GUILESS_TEST_MAIN(TestTimeClock)

#include "tst_clock.moc"
