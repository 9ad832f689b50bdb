#include "SessionManagerFixture.h"
#include "TestEnvironment.h"

#include "services/tracking/SegmentClockService.h"
#include "storage/Preferences.h"
#include "time/Clock.h"

#include <QCoreApplication>
#include <QTest>

#include <algorithm>

using Core::SessionManager;
using Kind = TestSupport::RecordingUploads::Kind;
using Event = TestSupport::FakeInputMonitor::Event;

namespace {

const QDateTime t0
        = QDateTime::fromString(QStringLiteral("2025-03-01T09:00:00.000Z"), Qt::ISODateWithMs);

Models::Project design()
{
    return { QStringLiteral("p1"), QStringLiteral("Design") };
}

// Tracked seconds as the engine's timers give them: the segment clock's sample, then the tick.
// A mouse movement in each of the first `active` seconds, a key press in each of the first `keys`.
void track(SessionManagerFixture &fixture, int seconds, int active = 0, int keys = 0)
{
    auto *segments = fixture.engine().findChild<Services::SegmentClockService *>();
    QVERIFY(segments);
    for (int i = 0; i < seconds; ++i) {
        fixture.advance(1);
        if (i < active)
            fixture.platform.input->emitEvents(Event::MouseMove);
        if (i < keys)
            fixture.platform.input->emitEvents(Event::KeyPress);
        segments->tick(Time::Clock::nowUtc());
        fixture.invoke("onTick");
    }
}

// A capture: the session keeps the figures counted so far.
void capture(SessionManagerFixture &fixture)
{
    fixture.invoke("handleCaptureComplete");
}

// The program is killed: nothing more is written, and a new run finds the stored session.
void crashAndResume(SessionManagerFixture &fixture)
{
    fixture.restartEngine();
    QVERIFY(fixture.engine().interruptedSession());
    fixture.advance(600);
    fixture.engine().resumeInterruptedSession();
    QVERIFY(fixture.engine().isTracking());
}

QList<Models::Session> completions(const SessionManagerFixture &fixture)
{
    QList<Models::Session> sessions;
    for (const auto &call : fixture.uploads.callsOf(Kind::SessionStop))
        sessions.append(call.session);
    return sessions;
}

// Days of the company's zone, UTC, whatever the machine's zone.
void companyInUtc(SessionManagerFixture &fixture)
{
    Models::RemoteConfig config;
    config.idleMinutesThreshold = 5;
    config.screenshotIntervalMinutes = 5;
    config.appTimezone = QStringLiteral("UTC");
    fixture.engine().applyRemoteConfig(config);
}

int startsOf(const SessionManagerFixture &fixture, const QUuid &sessionId)
{
    const auto starts = fixture.uploads.callsOf(Kind::SessionStart);
    return int(std::count_if(starts.cbegin(), starts.cend(), [&sessionId](const auto &call) {
        return call.session.id == sessionId;
    }));
}

} // namespace

// A session an earlier run left open (killed, crashed, quit) and resumed by a later one goes on
// with the counts and the activity it had, and its start reaches the service once. The ways a
// session is resumed within one run count nothing twice.
class TestSessionManagerResume : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void completionCountsEveryPartOfTheSession_data();
    void completionCountsEveryPartOfTheSession();
    void midnightAfterAResumeLeavesTheNewDayAtZero();
    void sessionWithoutIntervalGetsItsStartAtResume();
};

enum class Resumption { Crash, TwoCrashes, Quit, QuitBetweenCaptures, Pause, Sleep };

void TestSessionManagerResume::completionCountsEveryPartOfTheSession_data()
{
    QTest::addColumn<Resumption>("resumption");
    QTest::newRow("killed, then resumed") << Resumption::Crash;
    QTest::newRow("killed twice, resumed each time") << Resumption::TwoCrashes;
    QTest::newRow("quit, then resumed") << Resumption::Quit;
    QTest::newRow("quit a minute after a capture, then resumed") << Resumption::QuitBetweenCaptures;
    QTest::newRow("paused, then resumed") << Resumption::Pause;
    QTest::newRow("slept, then woke") << Resumption::Sleep;
}

// 300 s with input in 43 of them (mouse 43, keys 12, activity 14.3 %) up to a capture, a break of
// ten minutes, then 370 s with input in 10 of them (mouse 10, keys 3, activity 2.7 %): the
// completion carries 53 movements, 15 key presses and 53 active seconds of 670, whichever way the
// session went on. The time of the break is not counted and is no inactive time.
void TestSessionManagerResume::completionCountsEveryPartOfTheSession()
{
    QFETCH(Resumption, resumption);
    SessionManagerFixture fixture(t0, SessionManagerFixture::Endpoint::Stored);
    fixture.engine().startTracking(design());
    const QUuid id = fixture.engine().activeSession()->id;
    // The heartbeat marker falls on the capture: a crash loses no tracked time.
    track(fixture, 300, 43, 12);
    capture(fixture);

    switch (resumption) {
    case Resumption::Crash:
        crashAndResume(fixture);
        break;
    case Resumption::TwoCrashes:
        crashAndResume(fixture);
        track(fixture, 180, 5, 2);
        capture(fixture);
        crashAndResume(fixture);
        break;
    case Resumption::Quit:
        fixture.engine().shutdown();
        crashAndResume(fixture);
        break;
    case Resumption::QuitBetweenCaptures:
        // What was counted since the capture is kept by the quit, not lost with the run.
        track(fixture, 60, 7, 2);
        fixture.engine().shutdown();
        crashAndResume(fixture);
        break;
    case Resumption::Pause:
        fixture.engine().pause();
        fixture.tick(600);
        fixture.engine().resumeTracking();
        break;
    case Resumption::Sleep:
        Q_EMIT fixture.platform.sleep->aboutToSleep();
        fixture.advance(600);
        Q_EMIT fixture.platform.sleep->awoke();
        break;
    }
    if (resumption == Resumption::TwoCrashes)
        track(fixture, 190, 5, 1);
    else if (resumption == Resumption::QuitBetweenCaptures)
        track(fixture, 310, 3, 1);
    else
        track(fixture, 370, 10, 3);
    QCOMPARE(fixture.engine().activeSession()->id, id);
    fixture.engine().stopTracking(QStringLiteral("Session ended"));

    const QList<Models::Session> completed = completions(fixture);
    QCOMPARE(completed.size(), 1);
    const Models::Session &session = completed.constFirst();
    QCOMPARE(session.id, id);
    QCOMPARE(session.reportedTotalSeconds, std::optional(670));
    QCOMPARE(session.mouseCount, 53);
    QCOMPARE(session.keyboardCount, 15);
    QCOMPARE(session.activityScore, 53.0 / 670.0 * 100.0);
    // The start went once, when the session began.
    QCOMPARE(startsOf(fixture, id), 1);
    QCOMPARE(fixture.uploads.callsOf(Kind::SessionStart).size(), 1);
}

// A resumed session is cut at the company's midnight: its part of the day takes the figures of
// both runs, and the session that follows begins at zero.
void TestSessionManagerResume::midnightAfterAResumeLeavesTheNewDayAtZero()
{
    const QDateTime start = t0.addSecs(14 * 3600 + 40 * 60); // 23:40 UTC
    SessionManagerFixture fixture(start, SessionManagerFixture::Endpoint::Stored);
    companyInUtc(fixture);
    fixture.engine().startTracking(design());
    const QUuid id = fixture.engine().activeSession()->id;
    track(fixture, 300, 43, 12);
    capture(fixture);
    crashAndResume(fixture); // 23:55
    track(fixture, 370, 10, 3);
    QVERIFY(fixture.engine().activeSession()->id != id);
    fixture.engine().stopTracking(QStringLiteral("Session ended"));

    const QList<Models::Session> completed = completions(fixture);
    QCOMPARE(completed.size(), 2);
    const Models::Session &day = completed.at(0);
    QCOMPARE(day.id, id);
    const double dayTotal
            = 300.0 + start.addSecs(900).msecsTo(start.addSecs(1200).addMSecs(-1)) / 1000.0;
    QCOMPARE(day.reportedTotalSeconds, std::optional(int(dayTotal)));
    QCOMPARE(day.mouseCount, 53);
    QCOMPARE(day.keyboardCount, 15);
    QCOMPARE(day.activityScore, 53.0 / dayTotal * 100.0);
    const Models::Session &next = completed.at(1);
    QCOMPARE(next.mouseCount, 0);
    QCOMPARE(next.keyboardCount, 0);
    QCOMPARE(next.activityScore, 0.0);
    QCOMPARE(startsOf(fixture, id), 1);
    QCOMPARE(startsOf(fixture, next.id), 1);
}

// A session paused over midnight is replaced by one without an interval, whose start waits for
// its first interval. Killed before that, it gets its start when it is resumed.
void TestSessionManagerResume::sessionWithoutIntervalGetsItsStartAtResume()
{
    const QDateTime start = t0.addSecs(14 * 3600 + 50 * 60); // 23:50 UTC
    SessionManagerFixture fixture(start, SessionManagerFixture::Endpoint::Stored);
    companyInUtc(fixture);
    fixture.engine().startTracking(design());
    fixture.advance(300);
    fixture.engine().pause();
    fixture.tick(600); // five past midnight
    const QUuid empty = fixture.engine().activeSession()->id;
    QVERIFY(fixture.engine().activeSession()->intervals.isEmpty());
    QCOMPARE(startsOf(fixture, empty), 0);

    crashAndResume(fixture);
    QCOMPARE(fixture.engine().activeSession()->id, empty);
    QCOMPARE(startsOf(fixture, empty), 1);
    const auto starts = fixture.uploads.callsOf(Kind::SessionStart);
    QCOMPARE(starts.constLast().session.intervals.size(), 1);
    QCOMPARE(starts.constLast().session.intervals.constFirst().startedAt, Time::Clock::nowUtc());
}

CLOCKWARDEN_GUILESS_TEST_MAIN(TestSessionManagerResume)

#include "tst_sessionmanager_resume.moc"
