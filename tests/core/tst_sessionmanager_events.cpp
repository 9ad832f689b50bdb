/*
 * Checks how the session manager reacts to events from outside its own tick: idle detection under
 * each idle policy, system sleep and wake, screen captures and their heartbeats, activity samples,
 * segment-clock ticks, the shared pulse timer, and stop notices from the backend, the update check
 * and sign-in. Each test builds a SessionManagerFixture at a fixed clock instant and drives fake
 * platform parts and the fixture's advance, tick and pulse helpers. It then checks engine state,
 * the calls the fake uploads recorded, stored data and log lines. Many reactions arrive queued, so
 * tests run processEvents or QTRY_ macros before checking.
 */
#include "SessionManagerFixture.h"
#include "TestEnvironment.h"

#include "core/AppStateManager.h"
#include "core/IdleDetector.h"
#include "networking/ApiEndpoint.h"
#include "services/server/AuthNotifications.h"
#include "services/tracking/ScreenCaptureService.h"
#include "services/tracking/SegmentClockService.h"
#include "storage/Paths.h"
#include "storage/Preferences.h"
#include "time/Clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using Core::SessionManager;
using HeartbeatResult = Services::ITrackingUploads::HeartbeatResult;
using Kind = TestSupport::RecordingUploads::Kind;

namespace {

// Fixed UTC start instant shared by the tests; every expected time below is written as a second
// offset from it.
const QDateTime t0
        = QDateTime::fromString(QStringLiteral("2025-03-01T09:00:00.000Z"), Qt::ISODateWithMs);

// The project every test tracks; only its id and name are set.
Models::Project design()
{
    return { QStringLiteral("p1"), QStringLiteral("Design") };
}

// Sets the desktop's idle time, lets the detector poll and runs the engine's queued reaction.
void idleFor(SessionManagerFixture &fixture, qint64 seconds)
{
    // The fake idle time is set before the poll so that the poll reads the new value. A failed
    // QVERIFY here returns only from this helper, not from the calling test.
    fixture.platform.idle->seconds = seconds;
    // The detector is found by type among the engine's QObject children, so it must be parented to
    // the engine.
    auto *detector = fixture.engine().findChild<Core::IdleDetector *>();
    QVERIFY(detector);
    // processEvents afterwards runs the engine's reaction, which the detector's report reaches
    // queued.
    detector->poll();
    QCoreApplication::processEvents();
}

// File names in the captures directory of the current endpoint's domain key, sorted by name; a
// missing directory gives an empty list.
QStringList captureFiles()
{
    return QDir(Platform::Paths::capturesDirFor(Networking::ApiEndpoint::domainKey()))
            .entryList(QDir::Files, QDir::Name);
}

void captureNow(SessionManagerFixture &fixture)
{
    auto *capture = fixture.engine().findChild<Services::ScreenCaptureService *>();
    QVERIFY(capture);
    // The files are written off the GUI thread and announced once all are.
    QSignalSpy finished(capture, &Services::ScreenCaptureService::captureFinished);
    capture->captureNow();
    // QTRY_COMPARE spins the event loop until the signal has fired once or the default timeout
    // runs out.
    QTRY_COMPARE(finished.size(), 1);
}

// Matching on the end of a line ignores whatever the log writes before the message itself.
int linesEndingWith(const QStringList &lines, const QString &text)
{
    return int(std::count_if(lines.cbegin(), lines.cend(),
                             [&text](const QString &line) { return line.endsWith(text); }));
}

} // namespace

// Each private slot is a Qt Test function run in declared order with init before each; a slot
// ending in _data supplies the rows of the function with the same name.
class TestSessionManagerEvents : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void idlePolicy_data();
    void idlePolicy();
    void askPolicyRaisesOneQuestion();
    void askPolicyWithoutPresenterStillWaits();
    void continueAfterIdleCountsUpToDetectionOnly();
    void continueAfterStopDoesNothing();
    void sleepAndWakeSplitTheSession();
    void sleepWhilePausedStaysPaused();
    void captureSendsOneHeartbeatPerFile();
    void heartbeatResultDecidesScreenshotQueueing_data();
    void heartbeatResultDecidesScreenshotQueueing();
    void stopDuringHeartbeatIsSafe_data();
    void stopDuringHeartbeatIsSafe();
    void activityPercentFollowsTrackedSeconds();
    void inputTheMonitorKeepsCountsInTheSegmentOfTheTickThatTakesIt();
    void oneTimerWakesATrackedSecond();
    void aPulseCountsTheSampleBeforeTheTickShowsIt();
    void takeoverClosesOnlyTheNamedSession();
    void forcedUpdateStopsTracking();
    void invalidatedSignInStopsTracking();

private:
    // Number of times the idle decision presenter installed by a test was called; reset in init.
    int m_presented = 0;
};

void TestSessionManagerEvents::init()
{
    m_presented = 0;
    // Removing the whole captures root keeps files from earlier tests out of captureFiles counts.
    QDir(Platform::Paths::capturesRoot()).removeRecursively();
}

void TestSessionManagerEvents::idlePolicy_data()
{
    QTest::addColumn<bool>("hasConfig");
    // An empty optional means the remote configuration names no idle action.
    QTest::addColumn<std::optional<QString>>("action");
    QTest::addColumn<bool>("discard");
    // With no configuration the engine uses its default idle policy and the discard column is not
    // applied.
    QTest::addColumn<QString>("outcome"); // "stopped", "paused" or "asked"

    const std::optional<QString> none;
    // The action is matched case-sensitively, so "Stop" falls back to asking just like a missing
    // action. Each action gives one row that discards idle time and one that keeps it.
    const struct
    {
        const char *name;
        std::optional<QString> action;
        const char *outcome;
    } actions[] = {
        { "stop", QStringLiteral("stop"), "stopped" },
        { "pause", QStringLiteral("pause"), "paused" },
        { "ask", QStringLiteral("ask"), "asked" },
        { "no action", none, "asked" },
        { "Stop in capitals", QStringLiteral("Stop"), "asked" },
    };
    for (const auto &row : actions) {
        QTest::addRow("%s, discarding", row.name)
                << true << row.action << true << QString::fromLatin1(row.outcome);
        QTest::addRow("%s, keeping", row.name)
                << true << row.action << false << QString::fromLatin1(row.outcome);
    }
    QTest::newRow("no configuration") << false << none << true << QStringLiteral("asked");
}

void TestSessionManagerEvents::idlePolicy()
{
    QFETCH(bool, hasConfig);
    QFETCH(std::optional<QString>, action);
    QFETCH(bool, discard);
    QFETCH(QString, outcome);
    SessionManagerFixture fixture(t0);
    auto &engine = fixture.engine();
    if (hasConfig) {
        Models::RemoteConfig config;
        // A one-minute threshold, so the 65 idle seconds reported below exceed it.
        config.idleMinutesThreshold = 1;
        config.idleAction = action;
        config.discardIdleTime = discard;
        engine.applyRemoteConfig(config);
    }
    // The presenter only counts its calls; the engine calls it queued, hence the extra
    // processEvents after the user returns.
    engine.setIdleDecisionPresenter([this] { ++m_presented; });
    engine.startTracking(design());
    fixture.advance(5);
    // This input sets the last activity to t0 + 5 s, which becomes the idle discard cutoff.
    fixture.platform.input->emitEvents(TestSupport::FakeInputMonitor::Event::MouseMove);
    fixture.advance(65);
    // Detected at t0 + 70 s, the last input at t0 + 5 s; without a configuration the threshold is
    // five minutes.
    idleFor(fixture, hasConfig ? 65 : 400);
    // At detection the engine pauses and marks itself idle whatever the policy; the policy acts
    // only once the user is back.
    QVERIFY(engine.isPaused());
    QVERIFY(engine.isIdle());
    fixture.advance(30);
    // Idle time 0 reports the user's return, 30 s after detection.
    idleFor(fixture, 0);
    QCoreApplication::processEvents(); // the presenter's queued call

    // Stop policy: the session ends at once without asking. Discarding cuts the last interval back
    // to the last input (t0 + 5 s), keeping ends it at detection (t0 + 70 s).
    if (outcome == QLatin1String("stopped")) {
        QVERIFY(!engine.isTracking());
        QCOMPARE(engine.statusMessage(), QStringLiteral("Tracking stopped: idle"));
        const auto stops = fixture.uploads.callsOf(Kind::SessionStop);
        QCOMPARE(stops.size(), 1);
        const auto &last = stops.constFirst().session.intervals.constLast();
        QCOMPARE(last.stoppedAt, std::optional(discard ? t0.addSecs(5) : t0.addSecs(70)));
        QCOMPARE(m_presented, 0);
        return;
    }
    // Pause and ask both leave the session open and paused: the interval is closed at detection
    // and the cutoff remembered for a later stop.
    QVERIFY(engine.isTracking());
    QVERIFY(engine.isPaused());
    QVERIFY(engine.isIdle());
    const auto session = engine.activeSession();
    QCOMPARE(session->intervals.constLast().stoppedAt, std::optional(t0.addSecs(70)));
    QCOMPARE(session->idleDiscardCutoffAt, std::optional(t0.addSecs(5)));
    const bool asked = outcome == QLatin1String("asked");
    QCOMPARE(engine.needsIdleDecision(), asked);
    QCOMPARE(m_presented, asked ? 1 : 0);
    if (asked) {
        QCOMPARE(engine.statusMessage(),
                 QStringLiteral("You were idle. Continue tracking or stop the session."));
    }

    // Stopping now applies the idle cutoff exactly as the policy says.
    engine.stopAfterIdle();
    const auto stops = fixture.uploads.callsOf(Kind::SessionStop);
    QCOMPARE(stops.size(), 1);
    // The no-configuration row expects the default policy to discard, so the stop falls back to t0
    // + 5 s there too.
    const bool discards = !hasConfig || discard;
    QCOMPARE(stops.constFirst().session.intervals.constLast().stoppedAt,
             std::optional(discards ? t0.addSecs(5) : t0.addSecs(70)));
}

// No configuration, so the default policy asks and the threshold is five minutes.
void TestSessionManagerEvents::askPolicyRaisesOneQuestion()
{
    SessionManagerFixture fixture(t0);
    auto &engine = fixture.engine();
    engine.setIdleDecisionPresenter([this] { ++m_presented; });
    engine.startTracking(design());
    // 400 s exceeds the default 300 s threshold; idle time 0 then reports the return.
    idleFor(fixture, 400);
    idleFor(fixture, 0);
    QCoreApplication::processEvents();
    QCOMPARE(m_presented, 1);

    // The spy starts after the first question, so it sees only what the second idle episode
    // changes.
    QSignalSpy spy(&engine, &SessionManager::stateChanged);
    idleFor(fixture, 400); // already paused: nothing
    idleFor(fixture, 0);
    QCoreApplication::processEvents();
    QCOMPARE(m_presented, 1);
    QCOMPARE(spy.count(), 0);
    QVERIFY(engine.needsIdleDecision());
}

// Default ask policy with no presenter installed.
void TestSessionManagerEvents::askPolicyWithoutPresenterStillWaits()
{
    SessionManagerFixture fixture(t0);
    auto &engine = fixture.engine();
    engine.startTracking(design());
    idleFor(fixture, 400);
    idleFor(fixture, 0);
    QCoreApplication::processEvents();
    // The pending question is kept even though nobody was asked.
    QVERIFY(engine.needsIdleDecision());
    QVERIFY(engine.isPaused());

    // A manual resume answers the question too.
    engine.resumeTracking();
    QVERIFY(!engine.needsIdleDecision());
    QVERIFY(!engine.isIdle());
}

// Last input at t0 + 10 s, detection at t0 + 310 s after 300 idle seconds, return at t0 + 370 s,
// answer at t0 + 390 s, stop at t0 + 400 s.
void TestSessionManagerEvents::continueAfterIdleCountsUpToDetectionOnly()
{
    SessionManagerFixture fixture(t0);
    auto &engine = fixture.engine();
    engine.startTracking(design());
    fixture.advance(10);
    fixture.platform.input->emitEvents(TestSupport::FakeInputMonitor::Event::KeyPress);
    fixture.advance(300);
    idleFor(fixture, 300); // detected at t0 + 310 s
    fixture.advance(60);
    // The question stays open for 20 s after the return; that wait is excluded below.
    idleFor(fixture, 0);
    fixture.advance(20);
    engine.continueAfterIdle(); // answered at t0 + 390 s
    fixture.advance(10);
    engine.stopTracking(QStringLiteral("Session ended"));

    const auto completed = fixture.uploads.callsOf(Kind::SessionStop).constFirst().session;
    QCOMPARE(completed.intervals.size(), 2);
    // Idle time up to the detection stays; the wait for the answer does not count.
    QCOMPARE(completed.intervals.at(0).stoppedAt, std::optional(t0.addSecs(310)));
    QCOMPARE(completed.intervals.at(1).startedAt, t0.addSecs(390));
    // 310 s of the first interval, kept idle time included, plus 10 s from the answer to the stop.
    QCOMPARE(completed.reportedTotalSeconds, std::optional(320));
    // Continuing keeps the idle time, so no cutoff remains on the session.
    QCOMPARE(completed.idleDiscardCutoffAt, std::nullopt);
}

// A late continue answer after the session was already stopped must neither restart tracking nor
// emit stateChanged.
void TestSessionManagerEvents::continueAfterStopDoesNothing()
{
    SessionManagerFixture fixture(t0);
    auto &engine = fixture.engine();
    engine.startTracking(design());
    // Detected idle and waiting for a decision, then ended with the idle cutoff.
    idleFor(fixture, 400);
    engine.stopAfterIdle();
    QSignalSpy spy(&engine, &SessionManager::stateChanged);
    engine.continueAfterIdle();
    QVERIFY(!engine.isTracking());
    QCOMPARE(spy.count(), 0);
}

void TestSessionManagerEvents::sleepAndWakeSplitTheSession()
{
    SessionManagerFixture fixture(t0);
    auto &engine = fixture.engine();
    // The fixture's shared pulse timer, whose beats are checked one by one.
    auto &pulse = fixture.pulse();
    engine.startTracking(design());
    const QUuid id = engine.activeSession()->id;
    // Moves the session ten seconds on, so the sleep closes the first interval at t0 + 10 s.
    fixture.tick(10);
    Q_EMIT fixture.platform.sleep->aboutToSleep();
    QVERIFY(engine.isPaused());
    // The tick stops; the segment clock and the idle detector go on.
    QVERIFY(!pulse.isOn(Services::TrackingPulse::Beat::SessionTick));
    QVERIFY(pulse.isOn(Services::TrackingPulse::Beat::SegmentClock));
    QVERIFY(pulse.isOn(Services::TrackingPulse::Beat::IdlePoll));
    // Pausing for sleep stores no heartbeat for the session.
    QCOMPARE(Storage::lastHeartbeat(id), std::nullopt);
    QVERIFY(fixture.logLines().constLast().endsWith(
            QStringLiteral("Tracking paused due to system sleep")));

    fixture.advance(600);
    // Ten minutes asleep; waking resumes and opens a new interval at the wake time.
    Q_EMIT fixture.platform.sleep->awoke();
    QVERIFY(!engine.isPaused());
    QVERIFY(pulse.isOn(Services::TrackingPulse::Beat::SessionTick));
    const auto session = engine.activeSession();
    QCOMPARE(session->intervals.size(), 2);
    QCOMPARE(session->intervals.at(0).stoppedAt, std::optional(t0.addSecs(10)));
    QCOMPARE(session->intervals.at(1).startedAt, t0.addSecs(610));
    // The fake sleep monitor's starts counter still reads one after the sleep and wake.
    QCOMPARE(fixture.platform.sleep->starts, 1);
}

void TestSessionManagerEvents::sleepWhilePausedStaysPaused()
{
    SessionManagerFixture fixture(t0);
    auto &engine = fixture.engine();
    engine.startTracking(design());
    fixture.advance(10);
    // A pause by the user before the sleep.
    engine.pause();
    Q_EMIT fixture.platform.sleep->aboutToSleep();
    fixture.advance(60);
    Q_EMIT fixture.platform.sleep->awoke();
    // The wake resumes only a pause that the sleep itself caused, so no second interval is opened.
    QVERIFY(engine.isPaused());
    QCOMPARE(engine.activeSession()->intervals.size(), 1);
}

void TestSessionManagerEvents::captureSendsOneHeartbeatPerFile()
{
    SessionManagerFixture fixture(t0);
    // Two images, one per screen: one capture file, one heartbeat and one screenshots upload each.
    fixture.platform.capturer->images
            = { QImage(64, 48, QImage::Format_RGB32), QImage(32, 32, QImage::Format_RGB32) };
    fixture.engine().startTracking(design());
    QStringList filesAtFirstHeartbeat;
    // Records the capture files present when the first heartbeat goes out, showing both files
    // exist before any heartbeat.
    fixture.uploads.duringHeartbeat = [&](const Models::Session &) {
        if (filesAtFirstHeartbeat.isEmpty())
            filesAtFirstHeartbeat = captureFiles();
    };
    // Three mouse events before the capture; both heartbeats report this count.
    fixture.platform.input->emitEvents(TestSupport::FakeInputMonitor::Event::MouseMove, 3);
    fixture.advance(90);
    // Stays -1 if the lambda never runs.
    qsizetype heartbeatsWhenAnnounced = -1;
    // Connected before captureNow, so the lambda sees the heartbeat count at the moment
    // captureFinished is delivered.
    connect(fixture.engine().findChild<Services::ScreenCaptureService *>(),
            &Services::ScreenCaptureService::captureFinished, &fixture.engine(),
            [&] { heartbeatsWhenAnnounced = fixture.uploads.callsOf(Kind::Heartbeat).size(); });
    captureNow(fixture);

    // One completion log line per captured file.
    QCOMPARE(linesEndingWith(fixture.logLines(), QStringLiteral("handleCaptureComplete received")),
             2);
    // The heartbeats go from the event loop, one after the other, once the capture is done.
    QCOMPARE(heartbeatsWhenAnnounced, 0);
    QTRY_COMPARE(fixture.uploads.kinds(),
                 (QStringList{ QStringLiteral("start"), QStringLiteral("heartbeat"),
                               QStringLiteral("screenshots"), QStringLiteral("heartbeat"),
                               QStringLiteral("screenshots") }));
    QCOMPARE(filesAtFirstHeartbeat.size(), 2);
    const auto heartbeat = fixture.uploads.callsOf(Kind::Heartbeat).constFirst().session;
    QCOMPARE(heartbeat.mouseCount, 3);
    // The stored session carries the figures of the capture.
    QCOMPARE(fixture.store->loadActiveSession()->mouseCount, 3);
    // Both heartbeats log the same figures: 90 s tracked and the three mouse events.
    QCOMPARE(linesEndingWith(fixture.logLines(),
                             QStringLiteral("Session updated: total=90s mouse=3 kb=0 score=0")),
             2);
}

void TestSessionManagerEvents::heartbeatResultDecidesScreenshotQueueing_data()
{
    // Ok and Deferred queue the screenshot after the heartbeat; Failed skips it and logs the
    // reason.
    QTest::addColumn<HeartbeatResult>("result");
    QTest::addColumn<bool>("queued");
    QTest::newRow("ok") << HeartbeatResult::Ok << true;
    QTest::newRow("deferred") << HeartbeatResult::Deferred << true;
    QTest::newRow("failed") << HeartbeatResult::Failed << false;
}

void TestSessionManagerEvents::heartbeatResultDecidesScreenshotQueueing()
{
    QFETCH(HeartbeatResult, result);
    QFETCH(bool, queued);
    SessionManagerFixture fixture(t0);
    fixture.platform.capturer->images = { QImage(16, 16, QImage::Format_RGB32) };
    fixture.uploads.heartbeatResult = result;
    fixture.engine().startTracking(design());
    captureNow(fixture);
    // The heartbeat is sent asynchronously, so the test waits for it before checking the
    // screenshot queue.
    QTRY_COMPARE(fixture.uploads.callsOf(Kind::Heartbeat).size(), 1);
    QCOMPARE(fixture.uploads.callsOf(Kind::Screenshots).size(), queued ? 1 : 0);
    QCOMPARE(linesEndingWith(fixture.logLines(),
                             QStringLiteral("Heartbeat failed, skipping screenshot upload")),
             queued ? 0 : 1);
    // The captured file stays on disk in every case.
    QCOMPARE(captureFiles().size(), 1);
}

void TestSessionManagerEvents::stopDuringHeartbeatIsSafe_data()
{
    QTest::addColumn<bool>("startAnother");
    QTest::newRow("stop") << false;
    QTest::newRow("stop, then start another session") << true;
}

void TestSessionManagerEvents::stopDuringHeartbeatIsSafe()
{
    QFETCH(bool, startAnother);
    SessionManagerFixture fixture(t0);
    auto &engine = fixture.engine();
    // Two screens give two heartbeats; the stop happens during the first.
    fixture.platform.capturer->images
            = { QImage(16, 16, QImage::Format_RGB32), QImage(16, 16, QImage::Format_RGB32) };
    engine.startTracking(design());
    const QUuid first = engine.activeSession()->id;
    // Runs inside the first heartbeat call and stops the session there, optionally starting a new
    // one at once.
    fixture.uploads.duringHeartbeat = [&](const Models::Session &) {
        // Cleared first so that uploads made by the stop or the new session cannot run this
        // handler again.
        fixture.uploads.duringHeartbeat = nullptr;
        engine.stopTracking(QStringLiteral("Session ended"));
        if (startAnother)
            engine.startTracking(design());
    };
    captureNow(fixture);

    QTRY_COMPARE(fixture.uploads.callsOf(Kind::SessionStop).size(), 1);
    // The recorded stop belongs to the first session even when another session has started since.
    QCOMPARE(fixture.uploads.callsOf(Kind::SessionStop).constFirst().session.id, first);
    // The second screen's heartbeat belongs to the session that ended meanwhile: its end is
    // queued already, and an "active" heartbeat after it would contradict it.
    QTRY_COMPARE(linesEndingWith(fixture.logLines(),
                                 QStringLiteral("Heartbeat of session %1 not sent: the session has "
                                                "ended")
                                         .arg(first.toString(QUuid::WithoutBraces))),
                 1);
    // Only the first screen's heartbeat was sent.
    QCOMPARE(fixture.uploads.callsOf(Kind::Heartbeat).size(), 1);
    const QStringList files = captureFiles();
    QCOMPARE(files.size(), 2);
    for (const QString &file : files)
        QVERIFY(file.startsWith(first.toString(QUuid::WithoutBraces).toUpper()));
    if (startAnother) {
        QVERIFY(engine.isTracking());
        QVERIFY(engine.activeSession()->id != first);
    } else {
        QVERIFY(!engine.isTracking());
    }
}

void TestSessionManagerEvents::activityPercentFollowsTrackedSeconds()
{
    SessionManagerFixture fixture(t0);
    auto &engine = fixture.engine();
    // A sample taken before tracking starts changes nothing.
    engine.recordActivitySample(true); // not tracking: ignored
    engine.startTracking(design());
    // No samples yet gives no percentage rather than zero.
    QCOMPARE(engine.activityPercent(), std::nullopt);
    for (int i = 0; i < 300; ++i)
        engine.recordActivitySample(true);
    // 300 active samples of 300 tracked seconds.
    QCOMPARE(engine.activityPercent(), std::optional(100.0));
    engine.pause();
    for (int i = 0; i < 50; ++i)
        engine.recordActivitySample(false); // paused seconds are left out
    QCOMPARE(engine.activityPercent(), std::optional(100.0));
    engine.resumeTracking();
    for (int i = 0; i < 150; ++i)
        engine.recordActivitySample(false);
    // After the resume, 150 inactive seconds bring the share to half.
    QCOMPARE(engine.activityPercent(), std::optional(50.0));
    engine.stopTracking();
    // Stopping clears the figure again.
    QCOMPARE(engine.activityPercent(), std::nullopt);
}

void TestSessionManagerEvents::inputTheMonitorKeepsCountsInTheSegmentOfTheTickThatTakesIt()
{
    // The tick at 09:09:59.5 is the last of segment 54; the one at 09:10:00.5 opens segment 55.
    SessionManagerFixture fixture(at(QStringLiteral("2025-03-01T09:09:58.500")));
    auto &engine = fixture.engine();
    engine.startTracking(design());
    auto *clock = engine.findChild<Services::SegmentClockService *>();
    QVERIFY(clock);
    // Takes moves and keys in that order but stores keys first in the record given to the fake
    // monitor; the timestamp is the current fake time.
    const auto keep = [&](int moves, int keys) {
        const qint64 now = Time::Clock::nowUtc().toMSecsSinceEpoch();
        fixture.platform.input->keepCounts({ keys, moves, 0, now });
    };

    // Input the monitor still holds when each tick comes, as the X11 thread holds a window's.
    keep(3, 2);
    fixture.advance(1.0);
    // Ticking the clock directly with the current time instead of waiting for the pulse.
    clock->tick(Time::Clock::nowUtc());
    keep(4, 1);
    fixture.advance(1.0);
    clock->tick(Time::Clock::nowUtc());
    clock->stop();

    const QString date = QStringLiteral("2025-03-01");
    const auto closed = fixture.store->activitySegment(date, 54, fixture.store->domainKey());
    const auto opened = fixture.store->activitySegment(date, 55, fixture.store->domainKey());
    QVERIFY(closed && opened);
    QCOMPARE(closed->mouseMovements, 3);
    QCOMPARE(closed->keyboardMovements, 2);
    // Each tick counts one active second in its own segment.
    QCOMPARE(closed->activeSeconds, 1);
    QCOMPARE(opened->mouseMovements, 4);
    QCOMPARE(opened->keyboardMovements, 1);
    QCOMPARE(opened->activeSeconds, 1);
}

void TestSessionManagerEvents::oneTimerWakesATrackedSecond()
{
    SessionManagerFixture fixture(t0);
    auto &engine = fixture.engine();
    // The engine's timers that wake the program once a second or more often.
    const auto everySecond = [&engine] {
        const QList<QTimer *> timers = engine.findChildren<QTimer *>();
        return std::count_if(timers.cbegin(), timers.cend(), [](const QTimer *timer) {
            return timer->isActive() && timer->interval() <= 1000;
        });
    };
    using Beat = Services::TrackingPulse::Beat;
    auto &pulse = fixture.pulse();

    engine.startTracking(design());
    QVERIFY(pulse.isOn(Beat::SegmentClock));
    QVERIFY(pulse.isOn(Beat::SessionTick));
    QVERIFY(pulse.isOn(Beat::IdlePoll));
    // All three beats share one timer.
    QCOMPARE(everySecond(), 1);
    engine.pause();
    // Pausing keeps that timer, since the segment clock and idle poll still run.
    QCOMPARE(everySecond(), 1);
    engine.resumeTracking();
    QCOMPARE(everySecond(), 1);
    engine.stopTracking();
    // Stopping leaves no such timer, and the pulse itself stops.
    QCOMPARE(everySecond(), 0);
    QVERIFY(!pulse.isRunning());
}

void TestSessionManagerEvents::aPulseCountsTheSampleBeforeTheTickShowsIt()
{
    SessionManagerFixture fixture(t0);
    auto &engine = fixture.engine();
    engine.startTracking(design());
    std::optional<double> shown;
    int ticks = 0;
    // Records the percentage each stateChanged shows and counts the emissions; one comes from each
    // pulse's tick.
    connect(&engine, &SessionManager::stateChanged, this, [&] {
        shown = engine.activityPercent();
        ++ticks;
    });
    // Resets the fake's poll counter so only polls from the pulses below count.
    fixture.platform.idle->calls = 0;

    // The tick's stateChanged carries the second the segment clock has just counted.
    const qint64 now = Time::Clock::nowUtc().toMSecsSinceEpoch();
    fixture.platform.input->keepCounts({ 1, 2, 0, now });
    fixture.advance(1.0);
    fixture.pulse().pulse();
    QCOMPARE(ticks, 1);
    // One active second of one tracked second, counted before the tick reports it.
    QCOMPARE(shown, std::optional(100.0));

    // The idle detector polls on every fifth pulse of the same timer (for a user idle just under
    // the five minutes of the default threshold, whom each of those polls may find idle).
    fixture.platform.idle->seconds = 5 * 60 - 6;
    for (int pulse = 2; pulse <= 10; ++pulse) {
        fixture.advance(1.0);
        fixture.pulse().pulse();
        // Integer division traces the fifth-pulse rule: 0 polls for pulses 2 to 4, 1 for 5 to 9, 2
        // at 10. 294 idle seconds stay below the threshold, so tracking goes on.
        QCOMPARE(fixture.platform.idle->calls, pulse / 5);
    }
    QCOMPARE(ticks, 10);
    // Ten ticks, and only the first second was active: 1 of 10 seconds is 10 %.
    QCOMPARE(shown, std::optional(10.0));
}

void TestSessionManagerEvents::takeoverClosesOnlyTheNamedSession()
{
    SessionManagerFixture fixture(t0);
    auto &engine = fixture.engine();
    engine.startTracking(design());
    const QUuid id = engine.activeSession()->id;
    fixture.advance(40);

    Q_EMIT Services::AuthNotifications::instance().sessionTakenOverByOtherDevice(
            QUuid::createUuid(), 409);
    QCoreApplication::processEvents();
    QVERIFY(engine.isTracking());

    Q_EMIT Services::AuthNotifications::instance().sessionTakenOverByOtherDevice(id, 409);
    // The notice reaches the engine queued, so tracking ends only after processEvents.
    QVERIFY(engine.isTracking()); // queued
    QCoreApplication::processEvents();
    QVERIFY(!engine.isTracking());
    QCOMPARE(engine.statusMessage(), QStringLiteral("Session was resumed on another device."));
    // Only the start upload: the session is closed locally without a stop call.
    QCOMPARE(fixture.uploads.kinds(), QStringList{ QStringLiteral("start") });
    const auto history = fixture.store->sessionSummaries(t0.addDays(-1), t0.addDays(1));
    QCOMPARE(history.size(), 1);
    // The local history keeps the session with its 40 tracked seconds.
    QCOMPARE(history.constFirst().durationSeconds, 40.0);
    QVERIFY(fixture.store->loadActiveSessions().isEmpty());
    QVERIFY(fixture.logLines().constLast().endsWith(
            QStringLiteral("Session %1 closed locally after backend takeover.")
                    .arg(id.toString(QUuid::WithoutBraces))));
}

void TestSessionManagerEvents::forcedUpdateStopsTracking()
{
    SessionManagerFixture fixture(t0);
    auto &engine = fixture.engine();
    engine.startTracking(design());
    Models::RemoteConfig config;
    // A newer required client version for this platform, which the app state turns into an
    // update-required notice.
    config.latestClientVersionLinux = QStringLiteral("9.0");
    Core::AppStateManager::instance().setRemoteConfig(config);
    QVERIFY(engine.isTracking()); // the notice arrives queued
    QCoreApplication::processEvents();
    QVERIFY(!engine.isTracking());
    QCOMPARE(engine.statusMessage(), QStringLiteral("Tracking stopped: Update required"));
    // The forced stop records a stop call followed by a screenshots upload.
    QCOMPARE(fixture.uploads.kinds(), (QStringList{ QStringLiteral("start"), QStringLiteral("stop"),
                                                    QStringLiteral("screenshots") }));
}

void TestSessionManagerEvents::invalidatedSignInStopsTracking()
{
    SessionManagerFixture fixture(t0);
    auto &engine = fixture.engine();
    engine.startTracking(design());
    Q_EMIT Services::AuthNotifications::instance().authSessionDidInvalidate();
    // This notice stops tracking synchronously, without an event loop pass.
    QVERIFY(!engine.isTracking());
    QCOMPARE(engine.statusMessage(), QStringLiteral("Tracking stopped: session-invalidated"));
    QCOMPARE(fixture.uploads.callsOf(Kind::SessionStop).size(), 1);
}

// Builds the test's main function without a GUI application.
CLOCKWARDEN_GUILESS_TEST_MAIN(TestSessionManagerEvents)

#include "tst_sessionmanager_events.moc"
