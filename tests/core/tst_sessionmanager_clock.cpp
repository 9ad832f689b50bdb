#include "SessionManagerFixture.h"
#include "TestEnvironment.h"

#include "core/IdleDetector.h"
#include "models/HeartbeatPayload.h"
#include "models/StartSessionPayload.h"
#include "models/UploadTask.h"
#include "services/tracking/PermissionService.h"
#include "services/tracking/ScreenCaptureService.h"
#include "storage/ApiTimezone.h"
#include "storage/Preferences.h"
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

// Where a body's moments fail to run forward: started_at, then each interval's start and stop,
// then stopped_at (when completed), each no earlier than the one before. Empty when they do.
QString orderFault(const QJsonObject &body)
{
    QList<std::pair<QString, QJsonValue>> moments{ { QStringLiteral("started_at"),
                                                     body.value(u"started_at") } };
    const QJsonArray intervals = body.value(u"intervals").toArray();
    for (qsizetype i = 0; i < intervals.size(); ++i) {
        const QJsonObject interval = intervals.at(i).toObject();
        moments.append({ QStringLiteral("intervals[%1].started_at").arg(i),
                         interval.value(u"started_at") });
        moments.append({ QStringLiteral("intervals[%1].stopped_at").arg(i),
                         interval.value(u"stopped_at") });
    }
    moments.append({ QStringLiteral("stopped_at"), body.value(u"stopped_at") });
    std::optional<std::pair<QString, QDateTime>> previous;
    for (const auto &[name, value] : moments) {
        if (value.isNull())
            continue;
        const QDateTime moment = QDateTime::fromString(value.toString(), Qt::ISODate);
        if (previous && moment < previous->second)
            return QStringLiteral("%1 %2 before %3 %4")
                    .arg(name, value.toString(), previous->first,
                         previous->second.toString(Qt::ISODate));
        previous = std::pair(name, moment);
    }
    return QString();
}

QDateTime momentOf(const QJsonObject &body, QStringView key)
{
    return QDateTime::fromString(body.value(key).toString(), Qt::ISODate);
}

// Input as the X11 monitor keeps it for the next second's sample, stamped with the wall clock.
void inputNow(SessionManagerFixture &fixture)
{
    fixture.platform.input->keepCounts({ 1, 1, 0, Time::Clock::wallMsecs() });
}

// Sets the desktop's idle time and lets the detector poll; the engine's reaction is queued.
void idleFor(SessionManagerFixture &fixture, qint64 seconds)
{
    fixture.platform.idle->seconds = seconds;
    auto *detector = fixture.engine().findChild<Core::IdleDetector *>();
    QVERIFY(detector);
    detector->poll();
    QCoreApplication::processEvents();
}

Models::Session startTaskSession(const QUuid &id, const QDateTime &start)
{
    Models::Session session;
    session.id = id;
    session.intervals = { Models::Interval(QUuid::createUuid(), start, std::nullopt) };
    return session;
}

int linesContaining(const QStringList &lines, const QString &text)
{
    return int(std::count_if(lines.cbegin(), lines.cend(),
                             [&text](const QString &line) { return line.contains(text); }));
}

} // namespace

// The engine while someone sets the wall clock (by hand, or a time sync stepping it): a session
// counts only the time that passed, in what it sends and what it stores, and is not split. Its
// moments so far are read again on the clock as set, so that they run forward and end now.
class TestSessionManagerClock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wallClockSetWhileTrackingCountsOnlyTimePassed_data();
    void wallClockSetWhileTrackingCountsOnlyTimePassed();
    void wallClockSetWhilePausedKeepsTheSession_data();
    void wallClockSetWhilePausedKeepsTheSession();
    void theStoredSessionAndMarkerMoveWithTheClock_data();
    void theStoredSessionAndMarkerMoveWithTheClock();
    void aStartStillQueuedIsQueuedAgainOnTheNewClock_data();
    void aStartStillQueuedIsQueuedAgainOnTheNewClock();
    void aHeartbeatWaitingAtTheJumpIsSentOnTheNewClock();
    void todaysTotalIsOfTheDayTheClockNames_data();
    void todaysTotalIsOfTheDayTheClockNames();
    void idleTimeIsCutByTheTimeThatPassed_data();
    void idleTimeIsCutByTheTimeThatPassed();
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
    QCOMPARE(intervalSeconds(live), (QList<qint64>{ 300 }));
    QCOMPARE(orderFault(live), QString());
    QCOMPARE(momentOf(live, u"started_at"), Time::Clock::nowUtc().addSecs(-300));

    const QDateTime stoppedAt = Time::Clock::nowUtc();
    engine.stopTracking(QStringLiteral("Session ended"));
    // One session from start to stop: no completion and new start at a day the clock jumped to.
    QCOMPARE(fixture.uploads.callsOf(Kind::SessionStart).size(), 1);
    QCOMPARE(fixture.uploads.callsOf(Kind::SessionStop).size(), 1);
    const Models::Session stopped = fixture.uploads.callsOf(Kind::SessionStop).constFirst().session;
    QCOMPARE(stopped.reportedTotalSeconds, std::optional(300));
    const QJsonObject completion = heartbeatBody(stopped, QStringLiteral("completed"));
    QCOMPARE(completion.value(u"total_seconds").toInteger(), 300);
    // One stretch of time ending at the stop, on the clock as it was set.
    QCOMPARE(intervalSeconds(completion), (QList<qint64>{ 300 }));
    QCOMPARE(orderFault(completion), QString());
    QCOMPARE(momentOf(completion, u"stopped_at"), stoppedAt);
    QCOMPARE(momentOf(completion, u"started_at"), stoppedAt.addSecs(-300));
    const auto history = fixture.store->sessionSummaries(t0.addDays(-10), t0.addDays(10));
    QCOMPARE(history.size(), 1);
    QCOMPARE(history.constFirst().durationSeconds, 300.0);
    QCOMPARE(history.constFirst().startedAt, stoppedAt.addSecs(-300));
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
    const QJsonObject completion = heartbeatBody(stopped, QStringLiteral("completed"));
    QCOMPARE(intervalSeconds(completion), (QList<qint64>{ 60, 60 }));
    QCOMPARE(orderFault(completion), QString());
    // The break between the two stretches is the time that passed, not the time the clock moved.
    const QList<Models::Interval> &intervals = stopped.intervals;
    QCOMPARE(intervals.at(0).stoppedAt->secsTo(intervals.at(1).startedAt), 60);
    QCOMPARE(fixture.store->sessionSummaries(t0.addDays(-10), t0.addDays(10)).size(), 1);
}

void TestSessionManagerClock::theStoredSessionAndMarkerMoveWithTheClock_data()
{
    QTest::addColumn<bool>("paused");
    QTest::newRow("running, set back 2 h") << false;
    QTest::newRow("paused, set back 2 h") << true;
}

void TestSessionManagerClock::theStoredSessionAndMarkerMoveWithTheClock()
{
    QFETCH(bool, paused);
    SessionManagerFixture fixture(t0);
    grantPermissions(fixture);
    auto &engine = fixture.engine();
    engine.startTrackingWithoutProject();
    pulse(fixture, 90);
    if (paused)
        engine.pause();
    const std::optional<QDateTime> markerBefore
            = Storage::lastHeartbeat(engine.activeSession()->id);
    QVERIFY(markerBefore);

    fixture.clock.jumpWall(-2 * hour * 1000);
    pulse(fixture, 1);

    // What a crash now leaves for the next run reads on the clock as set, as the session does.
    const Models::Session session = *engine.activeSession();
    QCOMPARE(session.intervals.size(), 1);
    QCOMPARE(session.intervals.constFirst().startedAt, t0.addSecs(-2 * hour));
    QCOMPARE(fixture.store->loadActiveSession(), std::optional(session));
    const QDateTime now = Time::Clock::nowUtc();
    QCOMPARE(Storage::lastHeartbeat(session.id),
             std::optional(paused ? markerBefore->addSecs(-2 * hour) : now));
    QCOMPARE(engine.elapsedSeconds(), paused ? 90.0 : 91.0);
}

void TestSessionManagerClock::aStartStillQueuedIsQueuedAgainOnTheNewClock_data()
{
    QTest::addColumn<bool>("queued");
    QTest::newRow("start still queued (service down)") << true;
    QTest::newRow("start already sent") << false;
}

void TestSessionManagerClock::aStartStillQueuedIsQueuedAgainOnTheNewClock()
{
    QFETCH(bool, queued);
    SessionManagerFixture fixture(t0);
    grantPermissions(fixture);
    auto &engine = fixture.engine();
    engine.startTrackingWithoutProject();
    const QUuid id = engine.activeSession()->id;
    // The start as the upload service queued it, which the recording stand-in does not.
    const QUuid queuedTask = QUuid::createUuid();
    if (queued) {
        fixture.store->enqueueUpload(Models::UploadTask(
                queuedTask, id, Models::UploadTaskType::startSession, std::nullopt,
                Models::StartSessionPayload::build(startTaskSession(id, t0),
                                                   Services::ApiTimezone::zone()),
                0, t0, Models::UploadTaskStatus::failed, Models::UploadTask::startSessionPriority));
    }
    pulse(fixture, 60);

    fixture.clock.jumpWall(-8 * day * 1000);
    pulse(fixture, 60);

    const auto starts = fixture.uploads.callsOf(Kind::SessionStart);
    QCOMPARE(starts.size(), queued ? 2 : 1);
    QCOMPARE(starts.constLast().session.intervals.constFirst().startedAt,
             queued ? t0.addDays(-8) : t0);
    QCOMPARE(fixture.store->pendingUploadIds(id, { Models::UploadTaskType::startSession }),
             QList<QUuid>());
    engine.stopTracking(QStringLiteral("Session ended"));
    const QJsonObject completion
            = heartbeatBody(fixture.uploads.callsOf(Kind::SessionStop).constFirst().session,
                            QStringLiteral("completed"));
    QCOMPARE(momentOf(completion, u"started_at"), t0.addDays(-8));
    QCOMPARE(orderFault(completion), QString());
}

void TestSessionManagerClock::aHeartbeatWaitingAtTheJumpIsSentOnTheNewClock()
{
    SessionManagerFixture fixture(t0);
    grantPermissions(fixture);
    auto &engine = fixture.engine();
    engine.startTrackingWithoutProject();
    pulse(fixture, 60);
    // While the first capture's heartbeat waits for its answer, a second capture queues its own
    // and the clock is set back.
    bool first = true;
    fixture.uploads.duringHeartbeat = [&](const Models::Session &) {
        if (!std::exchange(first, false))
            return;
        fixture.invoke("handleCaptureComplete");
        fixture.clock.jumpWall(-2 * hour * 1000);
        pulse(fixture, 1);
    };
    fixture.invoke("handleCaptureComplete");
    QTRY_COMPARE(fixture.uploads.callsOf(Kind::Heartbeat).size(), 2);

    const Models::Session waited = fixture.uploads.callsOf(Kind::Heartbeat).constLast().session;
    QCOMPARE(waited.intervals.constFirst().startedAt, t0.addSecs(-2 * hour));
    const QJsonObject live = heartbeatBody(waited, QStringLiteral("active"));
    QCOMPARE(orderFault(live), QString());
    QCOMPARE(live.value(u"total_seconds").toInteger(), 61);
}

void TestSessionManagerClock::todaysTotalIsOfTheDayTheClockNames_data()
{
    QTest::addColumn<qint64>("jumpSeconds");
    QTest::addColumn<double>("todayTotal");
    // A session of 30 min was completed today before the one that runs for 2 min.
    QTest::newRow("set back 2 h, the same day") << -2 * hour << 1800.0 + 120.0;
    QTest::newRow("set back 8 days") << -8 * day << 120.0;
    QTest::newRow("set forward 8 days") << 8 * day << 120.0;
}

void TestSessionManagerClock::todaysTotalIsOfTheDayTheClockNames()
{
    QFETCH(qint64, jumpSeconds);
    QFETCH(double, todayTotal);
    SessionManagerFixture fixture(t0);
    grantPermissions(fixture);
    auto &engine = fixture.engine();
    engine.startTrackingWithoutProject();
    fixture.tick(1800);
    engine.stopTracking(QStringLiteral("Session ended"));
    QCOMPARE(engine.todayTotalSeconds(), 1800.0);
    engine.startTrackingWithoutProject();
    pulse(fixture, 60);

    fixture.clock.jumpWall(jumpSeconds * 1000);
    pulse(fixture, 60);

    QCOMPARE(engine.todayTotalSeconds(), todayTotal);
    QCOMPARE(engine.elapsedSeconds(), 120.0);
}

void TestSessionManagerClock::idleTimeIsCutByTheTimeThatPassed_data()
{
    QTest::addColumn<qint64>("jumpSeconds");
    QTest::addColumn<int>("workAfterJump");
    QTest::addColumn<int>("reportedSeconds");
    // Work from 09:00, the last input at 10:00, the clock set at 10:02; idleness is noticed five
    // minutes after the last input (09:05 on a clock set back).
    QTest::newRow("set back 1 h, no input after") << -hour << 0 << 3600;
    // The tracker keeps the input from before the clock went back as its latest, so the sample of
    // the second that took the new input dates it: up to that second late.
    QTest::newRow("set back 1 h, input 2 min after") << -hour << 120 << 3841;
    QTest::newRow("set forward 1 h, no input after") << hour << 0 << 3600;
}

void TestSessionManagerClock::idleTimeIsCutByTheTimeThatPassed()
{
    QFETCH(qint64, jumpSeconds);
    QFETCH(int, workAfterJump);
    QFETCH(int, reportedSeconds);
    SessionManagerFixture fixture(t0);
    grantPermissions(fixture);
    auto &engine = fixture.engine();
    Models::RemoteConfig config;
    config.idleMinutesThreshold = 5;
    config.idleAction = QStringLiteral("pause");
    config.discardIdleTime = true;
    engine.applyRemoteConfig(config);
    engine.startTrackingWithoutProject();
    pulse(fixture, 3600);
    inputNow(fixture);
    pulse(fixture, 120);

    fixture.clock.jumpWall(jumpSeconds * 1000);
    if (workAfterJump > 0) {
        pulse(fixture, workAfterJump);
        inputNow(fixture);
    }
    pulse(fixture, workAfterJump > 0 ? 300 : 180);
    idleFor(fixture, 300);
    QVERIFY(engine.isIdle());
    engine.stopTracking(QStringLiteral("Session ended"));

    // Only the time up to the last input counts, on whichever clock it was given.
    const Models::Session stopped = fixture.uploads.callsOf(Kind::SessionStop).constFirst().session;
    QCOMPARE(stopped.reportedTotalSeconds.value_or(-1), reportedSeconds);
    QCOMPARE(orderFault(heartbeatBody(stopped, QStringLiteral("completed"))), QString());
}

CLOCKWARDEN_GUILESS_TEST_MAIN(TestSessionManagerClock)

#include "tst_sessionmanager_clock.moc"
