#include "SessionManagerFixture.h"
#include "TestEnvironment.h"

#include "models/HeartbeatPayload.h"
#include "services/tracking/PermissionService.h"
#include "services/tracking/ScreenCaptureService.h"
#include "storage/ApiTimezone.h"
#include "time/Clock.h"

#include <QCoreApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>
#include <numeric>

using Kind = TestSupport::RecordingUploads::Kind;

namespace {

const QDateTime t0
        = QDateTime::fromString(QStringLiteral("2025-03-01T09:00:00.000Z"), Qt::ISODateWithMs);

constexpr qint64 hour = 3600;
constexpr qint64 day = 24 * hour;

void grantPermissions(SessionManagerFixture &fixture)
{
    auto &permissions = Services::PermissionService::instance();
    permissions.setScreenCapturer(fixture.platform.capturer.get());
    permissions.setInputMonitor(fixture.platform.input.get());
}

// Seconds as the program's one-second pulse gives them: the segment clock's sample, then the
// engine's tick.
void pulse(SessionManagerFixture &fixture, int seconds)
{
    for (int i = 0; i < seconds; ++i) {
        fixture.advance(1);
        fixture.pulse().pulse();
    }
}

QJsonObject heartbeatBody(const Models::Session &session, const QString &status)
{
    return QJsonDocument::fromJson(Models::buildHeartbeatPayload(session, status,
                                                                 Time::Clock::nowUtc(),
                                                                 Services::ApiTimezone::zone()))
            .object();
}

// Each interval's length in whole seconds, as the service reads the body (an open one up to now).
// The clock is looked at once a second, so the second in which it was set counts with the
// interval before.
QList<qint64> intervalSeconds(const QJsonObject &body)
{
    QList<qint64> lengths;
    for (const QJsonValue &value : body.value(u"intervals").toArray()) {
        const QJsonObject interval = value.toObject();
        const QDateTime start
                = QDateTime::fromString(interval.value(u"started_at").toString(), Qt::ISODate);
        const QJsonValue stopped = interval.value(u"stopped_at");
        const QDateTime stop = stopped.isNull()
                                       ? Time::Clock::nowUtc()
                                       : QDateTime::fromString(stopped.toString(), Qt::ISODate);
        lengths.append(start.secsTo(stop));
    }
    return lengths;
}

// Every second counted into the activity segments, whatever day the clock gave them.
int segmentSeconds(SessionManagerFixture &fixture)
{
    const auto rows = fixture.store->pendingActivitySegments(QStringLiteral("9999-12-31"), 0);
    return std::accumulate(rows.cbegin(), rows.cend(), 0,
                           [](int sum, const auto &row) { return sum + row.nonIdleSeconds; });
}

int linesContaining(const QStringList &lines, const QString &text)
{
    return int(std::count_if(lines.cbegin(), lines.cend(),
                             [&text](const QString &line) { return line.contains(text); }));
}

} // namespace

// The engine while someone sets the wall clock (by hand, or a time sync stepping it): a session
// counts only the time that passed, in what it sends and what it stores, and is not split.
class TestSessionManagerClock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wallClockSetWhileTrackingCountsOnlyTimePassed_data();
    void wallClockSetWhileTrackingCountsOnlyTimePassed();
    void wallClockSetWhilePausedKeepsTheSession_data();
    void wallClockSetWhilePausedKeepsTheSession();
};

void TestSessionManagerClock::wallClockSetWhileTrackingCountsOnlyTimePassed_data()
{
    QTest::addColumn<qint64>("jumpSeconds");
    QTest::newRow("set forward 3 h") << 3 * hour;
    QTest::newRow("set back 2 h") << -2 * hour;
    QTest::newRow("set forward 8 days") << 8 * day;
    QTest::newRow("set back 8 days") << -8 * day;
}

void TestSessionManagerClock::wallClockSetWhileTrackingCountsOnlyTimePassed()
{
    QFETCH(qint64, jumpSeconds);
    SessionManagerFixture fixture(t0);
    grantPermissions(fixture);
    QImage screen(64, 40, QImage::Format_RGB32);
    screen.fill(Qt::darkCyan);
    fixture.platform.capturer->images = { screen };
    auto &engine = fixture.engine();
    engine.startTrackingWithoutProject();
    QVERIFY(engine.isTracking());

    pulse(fixture, 120);
    fixture.clock.jumpWall(jumpSeconds * 1000);
    pulse(fixture, 180);
    QCOMPARE(engine.elapsedSeconds(), 300.0);

    // The live heartbeat of a capture reports the five minutes worked, in two intervals.
    engine.findChild<Services::ScreenCaptureService *>()->captureNow();
    QTRY_COMPARE(fixture.uploads.callsOf(Kind::Heartbeat).size(), 1);
    const QJsonObject live
            = heartbeatBody(fixture.uploads.callsOf(Kind::Heartbeat).constFirst().session,
                            QStringLiteral("active"));
    QCOMPARE(live.value(u"total_seconds").toInteger(), 300);
    QCOMPARE(intervalSeconds(live), (QList<qint64>{ 121, 179 }));

    engine.stopTracking(QStringLiteral("Session ended"));
    // One session from start to stop: no completion and new start at a day the clock jumped to.
    QCOMPARE(fixture.uploads.callsOf(Kind::SessionStart).size(), 1);
    QCOMPARE(fixture.uploads.callsOf(Kind::SessionStop).size(), 1);
    const Models::Session stopped = fixture.uploads.callsOf(Kind::SessionStop).constFirst().session;
    QCOMPARE(stopped.reportedTotalSeconds, std::optional(300));
    const QJsonObject completion = heartbeatBody(stopped, QStringLiteral("completed"));
    QCOMPARE(completion.value(u"total_seconds").toInteger(), 300);
    QCOMPARE(intervalSeconds(completion), (QList<qint64>{ 121, 179 }));
    const auto history = fixture.store->sessionSummaries(t0.addDays(-10), t0.addDays(10));
    QCOMPARE(history.size(), 1);
    QCOMPARE(history.constFirst().durationSeconds, 300.0);
    // Each second worked is counted once, in the segment the clock named at that second; none
    // for the hours or days the clock skipped.
    QCOMPARE(segmentSeconds(fixture), 300);
    QCOMPARE(linesContaining(fixture.logLines(), QStringLiteral("[WARN] [session] Wall clock set")),
             1);
}

void TestSessionManagerClock::wallClockSetWhilePausedKeepsTheSession_data()
{
    QTest::addColumn<bool>("bySleep");
    QTest::addColumn<qint64>("jumpSeconds");
    QTest::newRow("paused, set forward 8 days") << false << 8 * day;
    QTest::newRow("paused, set back 8 days") << false << -8 * day;
    QTest::newRow("asleep, set forward 8 days") << true << 8 * day;
}

void TestSessionManagerClock::wallClockSetWhilePausedKeepsTheSession()
{
    QFETCH(bool, bySleep);
    QFETCH(qint64, jumpSeconds);
    SessionManagerFixture fixture(t0);
    grantPermissions(fixture);
    auto &engine = fixture.engine();
    engine.startTrackingWithoutProject();
    pulse(fixture, 60);
    if (bySleep)
        fixture.invoke("onSleep");
    else
        engine.pause();
    QVERIFY(engine.isPaused());

    pulse(fixture, 30);
    fixture.clock.jumpWall(jumpSeconds * 1000);
    pulse(fixture, 30);
    if (bySleep)
        fixture.invoke("onWake");
    else
        engine.resumeTracking();
    QVERIFY(engine.isTracking() && !engine.isPaused());
    pulse(fixture, 60);
    engine.stopTracking(QStringLiteral("Session ended"));

    QCOMPARE(fixture.uploads.callsOf(Kind::SessionStart).size(), 1);
    QCOMPARE(fixture.uploads.callsOf(Kind::SessionStop).size(), 1);
    const Models::Session stopped = fixture.uploads.callsOf(Kind::SessionStop).constFirst().session;
    QCOMPARE(stopped.reportedTotalSeconds, std::optional(120));
    QCOMPARE(intervalSeconds(heartbeatBody(stopped, QStringLiteral("completed"))),
             (QList<qint64>{ 60, 60 }));
    QCOMPARE(fixture.store->sessionSummaries(t0.addDays(-10), t0.addDays(10)).size(), 1);
}

CLOCKWARDEN_GUILESS_TEST_MAIN(TestSessionManagerClock)

#include "tst_sessionmanager_clock.moc"
