// The upload queue behind a company's gateway (nginx in front of the stand-in) and under a wall
// clock that someone sets: what reaches the service, what is dropped, what the user is told.
// Passes run back to back on the program's clock, moved on by each pass's wait (simulated time).

#include "NginxGateway.h"
#include "upload_faults_world.h"

#include "services/server/UploadCircuitBreaker.h"
#include "services/server/UploadDeliveryNotice.h"
#include "services/server/UploadService.h"
#include "services/server/UploadServiceTestHooks.h"
#include "time/Clock.h"

#include <QJsonObject>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;
using TestSupport::FakeHrFault;
using TestSupport::FakeHrRoute;
using TestSupport::RecordedRequest;

namespace UploadFaults {

namespace {

// An nginx regex location (the leading ~) matching any path containing /employees/sessions/ or
// /employees/segments/ under the API prefix. It fills the location of the 403 and sign-in-page
// rules, so requests outside those paths still reach the service.
const QString uploadRoutes = u"~ ^/api/v1/hr/clockwarden/employees/(sessions|segments)/"_s;

// Every scenario drives this one singleton, so state put into it by one run (the store given
// through setStore, the breaker, the delivery state) is still there when the next run starts
// unless that run resets it.
Services::UploadService &service()
{
    return Services::UploadService::instance();
}

// The stand-in behind nginx, the program pointed at nginx.
struct GatewayWorld
{
    // Holds the recording server and the upload store. The gateway is built on this server's
    // origin, so the world has to start first.
    World world;
    // Stays null until start() has the world running. After that, nginx forwards to the world's
    // server, and its access log is what gatewayAnswers and gatewayAnswered read.
    std::unique_ptr<TestSupport::NginxGateway> gateway;
    // Incremented once per sessionTakenOverByOtherDevice signal while the connection made in
    // start() is live. Scenarios print it to show whether a gateway answer was taken as a
    // takeover.
    int takeovers = 0;

    // The order matters: world, then nginx on its origin, then the API endpoint override pointing
    // at nginx, then the store keyed and handed to the service. The rules go to nginx at startup,
    // so they apply from the first request; an empty string starts it with none.
    bool start(const QString &rules = {})
    {
        if (!world.start())
            return false;
        gateway = std::make_unique<TestSupport::NginxGateway>(world.server.origin());
        // If nginx fails to start, its failure text is logged and false comes back. Callers then
        // return 1 without running the scenario.
        if (!gateway->start(rules)) {
            say(u"nginx: %1"_s.arg(gateway->failure()));
            return false;
        }
        Networking::ApiEndpoint::saveOverride(gateway->baseUrl());
        world.store->setDomainKey(Networking::ApiEndpoint::domainKey());
        Services::UploadServiceTestHooks::setStore(service(), world.store.get());
        // A success is recorded on the shared breaker before any pass. The run then starts from
        // the state a success leaves, not from whatever an earlier scenario left there.
        Services::UploadCircuitBreaker::instance().recordSuccess();
        QObject::connect(&Services::AuthNotifications::instance(),
                         &Services::AuthNotifications::sessionTakenOverByOtherDevice,
                         &Services::AuthNotifications::instance(), [this] { ++takeovers; });
        return true;
    }
};

// Passes back to back for the given elapsed seconds, or until done holds after a pass; the clock
// moves on by each wait. Returns the elapsed seconds it took.
double passes(int seconds, const std::function<bool()> &done = {})
{
    // Elapsed time is measured on the program clock from this call. Because only advanceSeconds
    // below moves that clock, the span is simulated time, not wall time.
    const qint64 start = Time::Clock::elapsedMsecs();
    for (;;) {
        // The limit is checked before each pass, so a pass still runs when elapsed equals the
        // limit. With seconds 5 and every wait 2, passes run at 0, 2 and 4, and 6.0 comes back.
        // The result can therefore go past the limit by up to one wait.
        const double elapsed = (Time::Clock::elapsedMsecs() - start) / 1000.0;
        if (elapsed > seconds)
            return elapsed;
        // processQueue returns the wait, in seconds, that the service asks for before its next
        // pass.
        const int wait = Services::UploadServiceTestHooks::processQueue(service());
        // done is checked right after a pass and before the clock moves. A queue emptied on the
        // first pass returns the elapsed time of that pass without adding its wait.
        if (done && done())
            return (Time::Clock::elapsedMsecs() - start) / 1000.0;
        // The clock moves at least one second, so a wait of zero or less still moves time forward
        // and the loop always reaches its limit.
        runningClock().advanceSeconds(std::max(wait, 1));
    }
}

// Counts the log lines that contain text anywhere. Scenarios take a count before a step and
// subtract it from the count after, so lines from earlier runs cancel out.
int linesContaining(const QString &text)
{
    const QStringList lines = logLines();
    return int(std::count_if(lines.cbegin(), lines.cend(),
                             [&text](const QString &line) { return line.contains(text); }));
}

// Lists, in recorded order, what the server received for one session. Heartbeats are shown with
// the status field of their JSON body and other routes by routeName. The session is compared
// without braces, so the id format that sessionOf returns must match that form.
QString serviceSaw(const World &world, const QUuid &session)
{
    QStringList statuses;
    for (const RecordedRequest &request : world.server.requests()) {
        if (sessionOf(request) != session.toString(QUuid::WithoutBraces))
            continue;
        if (request.route == FakeHrRoute::Heartbeat)
            statuses.append(u"heartbeat "_s + request.jsonObject().value(u"status"_s).toString());
        else
            statuses.append(routeName(request.route));
    }
    // The text reads nothing when no request matched, rather than being empty.
    return statuses.isEmpty() ? u"nothing"_s : statuses.join(u", "_s);
}

// Counts access-log lines by their third space-separated field, skipping the gateway's own
// /__gateway/ lines. The QMap orders the output by that field: three lines with 404 and one with
// 200 give "1 x 200, 3 x 404".
QString gatewayAnswers(const TestSupport::NginxGateway &gateway)
{
    QMap<QString, int> counts;
    for (const QString &line : gateway.accessLog()) {
        if (!line.contains(u"/__gateway/"_s))
            ++counts[line.section(u' ', 2, 2)];
    }
    QStringList parts;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        parts.append(u"%1 x %2"_s.arg(it.value()).arg(it.key()));
    return parts.join(u", "_s);
}

// Counts the paths that still exist on disk. Scenarios compare this with the number of screenshots
// queued, to see whether rows that were dropped or delivered also took their files with them.
int countFiles(const QStringList &files)
{
    return int(std::count_if(files.cbegin(), files.cend(),
                             [](const QString &path) { return QFile::exists(path); }));
}

// What the Tracker's alert strip and the tray's tooltip say now.
QString noticeNow()
{
    // The notice is worked out from the service's delivery state with both clocks: elapsed
    // milliseconds and wall-clock UTC. The clock scenarios move the wall clock on its own, so the
    // two are passed separately.
    const QString text = Services::UploadDeliveryNotice::textFor(
            service().delivery(), Time::Clock::elapsedMsecs(), Time::Clock::nowUtc());
    // Empty text is shown as (nothing) and anything else is wrapped in double quotes, so a blank
    // notice stands out from an empty quoted string.
    return text.isEmpty() ? u"(nothing)"_s : u"\""_s + text + u'"';
}

// Requests the gateway answered by itself on the upload routes, with the status.
int gatewayAnswered(const TestSupport::NginxGateway &gateway, const QString &status)
{
    // Counts log lines that contain /employees/ and also the status preceded by a space. Unlike
    // gatewayAnswers, it keeps only upload-route lines and does not split the line into fields.
    return int(gateway.accessLog().filter(u"/employees/"_s).filter(u' ' + status).size());
}

// A live heartbeat answered by nginx's own 404 page; then the session's stop and screenshots
// behind the same page for five minutes, and five more once the gateway lets them through.
int runGateway404()
{
    GatewayWorld setup;
    if (!setup.start())
        return 1;
    const Models::Session session = newSession();
    setup.world.store->enqueueUpload(
            task(Models::UploadTaskType::startSession, session.id, 110,
                 Models::StartSessionPayload::build(session, Services::ApiTimezone::zone())));
    // The start is delivered with no rule in place, so the session is known to the service before
    // heartbeats meet the 404. The loop stops as soon as the queue is empty, within five seconds.
    passes(5, [] { return queued() == 0; });
    // The $ anchors the match to paths ending in /sessions/heartbeat, so the start and screenshot
    // routes still pass through.
    setup.gateway->setRules(u"location ~ /sessions/heartbeat$ { return 404; }"_s);
    say(u"gateway404: nginx answers its own 404 page to every heartbeat"_s);
    // The live heartbeat is sent at once, outside the queue. Its result is printed as an integer
    // next to the takeover count.
    const auto result = service().uploadHeartbeatNow(session);
    say(u"  live heartbeat: result %1; takeover notices %2"_s.arg(int(result))
                .arg(setup.takeovers));
    setup.world.store->enqueueUpload(task(
            Models::UploadTaskType::heartbeat, session.id, 100,
            Models::buildHeartbeatPayload(session, u"completed"_s, Services::ApiTimezone::zone())));
    QStringList files;
    for (int screen = 0; screen < 2; ++screen) {
        files.append(setup.world.captureFile(session.id, screen, "\xff\xd8jpeg"));
        setup.world.store->enqueueUpload(task(Models::UploadTaskType::screenshot, session.id, 10,
                                              std::nullopt, files.last()));
    }
    // No done predicate is given, so the full 300 seconds run whether or not the queue empties.
    passes(300);
    say(u"  after 300 s: queued %1 (%2); takeover notices %3"_s.arg(queued())
                .arg(queueRows())
                .arg(setup.takeovers));
    // An empty rule set removes the 404 rule, and the loop drains the queue for at most 300 more
    // seconds.
    setup.gateway->setRules({});
    passes(300, [] { return queued() == 0; });
    say(u"  after the gateway lets heartbeats through: the service saw %1; queued %2"_s
                .arg(serviceSaw(setup.world, session.id))
                .arg(queued()));
    say(u"  gateway answered: %1"_s.arg(gatewayAnswers(*setup.gateway)));
    reportLog(u"gateway404"_s);
    return 0;
}

// Every upload answered nginx's 403 page (or its 413 for bodies over 16 KiB) for ten minutes,
// then let through.
int runGatewayRefusal(const QString &kind)
{
    // Only the name gateway413 selects the body limit. Any other kind passed in gets the 403 rule.
    const bool bodyLimit = kind == "gateway413"_L1;
    GatewayWorld setup;
    if (!setup.start())
        return 1;
    const Models::Session session = newSession();
    auto &store = *setup.world.store;
    store.enqueueUpload(
            task(Models::UploadTaskType::startSession, session.id, 110,
                 Models::StartSessionPayload::build(session, Services::ApiTimezone::zone())));
    store.enqueueUpload(task(
            Models::UploadTaskType::heartbeat, session.id, 100,
            Models::buildHeartbeatPayload(session, u"completed"_s, Services::ApiTimezone::zone())));
    QStringList files;
    // Each picture is 2 + 40 × 1024 = 40962 bytes, over the 16 × 1024 = 16384-byte limit set
    // below, so every screenshot body in the 413 case is over the limit.
    const QByteArray picture = "\xff\xd8" + QByteArray(40 * 1024, 'j');
    for (int screen = 0; screen < 4; ++screen) {
        files.append(setup.world.captureFile(session.id, screen, picture));
        store.enqueueUpload(task(Models::UploadTaskType::screenshot, session.id, 10, std::nullopt,
                                 files.last()));
    }
    if (bodyLimit) {
        // The nginx directive client_max_body_size sets the largest request body nginx accepts.
        setup.gateway->setRules(u"client_max_body_size 16k;"_s);
        say(u"gateway413: nginx's client_max_body_size is 16 KiB; four 40 KiB screenshots, a "
            "start and a stop queued; 600 s, then the limit is lifted"_s);
    } else {
        // The arg call puts uploadRoutes in as the location, so the 403 covers every path it
        // matches.
        setup.gateway->setRules(u"location %1 { return 403; }"_s.arg(uploadRoutes));
        say(u"gateway403: nginx answers its own 403 page to every upload; four screenshots, a "
            "start and a stop queued; 600 s, then it lets them through"_s);
    }
    passes(600);
    say(u"  after 600 s: queued %1 (%2); screenshot files on disk %3 of 4"_s.arg(queued())
                .arg(queueRows())
                .arg(countFiles(files)));
    // Counts the log lines containing dropping and discarding, from the whole log rather than as a
    // difference, unlike the clock cases.
    say(u"  dropped: %1 \"dropping\", %2 \"discarding\" lines"_s.arg(linesContaining(u"dropping"_s))
                .arg(linesContaining(u"discarding"_s)));
    // In the 413 case the limit is raised to 10m. In the 403 case the rules are cleared.
    setup.gateway->setRules(bodyLimit ? u"client_max_body_size 10m;"_s : QString());
    // took is counted from the moment the refusal is lifted, up to the pass that leaves the queue
    // empty or about 900 seconds.
    const double took = passes(900, [] { return queued() == 0; });
    say(u"  lifted: the service saw %1; queue empty after %2 s; queued %3; files on disk %4"_s
                .arg(serviceSaw(setup.world, session.id))
                .arg(took, 0, 'f', 0)
                .arg(queued())
                .arg(countFiles(files)));
    say(u"  gateway answered: %1"_s.arg(gatewayAnswers(*setup.gateway)));
    reportLog(kind);
    return 0;
}

// A single sign-on in front whose session expired: its sign-in page, with 200, to every upload
// for 200 s; Stop is clicked 70 s in. Then it lets them through.
int runGatewaySignInPage()
{
    GatewayWorld setup;
    if (!setup.start())
        return 1;
    const Models::Session session = newSession();
    auto &store = *setup.world.store;
    store.enqueueUpload(
            task(Models::UploadTaskType::startSession, session.id, 110,
                 Models::StartSessionPayload::build(session, Services::ApiTimezone::zone())));
    passes(5, [] { return queued() == 0; });
    // For upload routes, nginx answers 200 with an HTML page through default_type text/html. The
    // status alone cannot tell this apart from a real success.
    setup.gateway->setRules(
            u"location %1 { default_type text/html; return 200 '<!DOCTYPE html>"
            "<html><body><form action=/sso/login>Sign in</form></body></html>'; }"_s.arg(
                    uploadRoutes));
    say(u"gateway200: nginx answers a sign-in page (200, text/html) to every upload for 200 s; "
        "Stop at 70 s queues the final heartbeat and a screenshot"_s);
    // The live heartbeat goes out at once, before any pass, while the page is already being
    // served.
    const auto live = service().uploadHeartbeatNow(session);
    // About 70 seconds pass before the final heartbeat and screenshot are queued; passes may run
    // past 70 by up to one wait.
    passes(70);
    const QString file = setup.world.captureFile(session.id, 0, "\xff\xd8jpeg");
    store.enqueueUpload(task(
            Models::UploadTaskType::heartbeat, session.id, 100,
            Models::buildHeartbeatPayload(session, u"completed"_s, Services::ApiTimezone::zone())));
    store.enqueueUpload(
            task(Models::UploadTaskType::screenshot, session.id, 10, std::nullopt, file));
    // 70 plus 130 brings the total to about 200 seconds, the length of time the page is served.
    passes(130);
    // Queue rows removed is taken as 2 minus the rows still queued. This assumes only the final
    // heartbeat and the screenshot are left, because the start was drained before the page went
    // up.
    say(u"  after 200 s: live heartbeat result %1; gateway answered 200 to %2 upload(s); queue "
        u"rows "
        "removed %3 of 2; queued %4 (%5); screenshot file on disk %6"_s.arg(int(live))
                .arg(gatewayAnswered(*setup.gateway, u"200"_s))
                .arg(2 - queued())
                .arg(queued())
                .arg(queueRows())
                .arg(countFiles({ file })));
    say(u"  the notice then: %1"_s.arg(noticeNow()));
    // Another 500 seconds with the page still served, to show the notice at about 700 seconds.
    passes(500);
    say(u"  after 700 s: the notice: %1"_s.arg(noticeNow()));
    setup.gateway->setRules({});
    passes(900, [] { return queued() == 0; });
    say(u"  let through: the service saw %1; queued %2; file on disk %3; the notice: %4"_s
                .arg(serviceSaw(setup.world, session.id))
                .arg(queued())
                .arg(countFiles({ file }))
                .arg(noticeNow()));
    reportLog(u"gateway200"_s);
    return 0;
}

// nginx refuses screenshot uploads alone with its 403 page (a web filter for images) while a
// session is tracked: each minute a capture, its live heartbeat and the activity figures, for 12
// minutes; then it lets them through.
int runGatewayOnePath()
{
    GatewayWorld setup;
    // The screenshot rule is handed to start(), so it is active from nginx's first request. The
    // $-anchored match covers only paths ending in /screenshots.
    if (!setup.start(u"location ~ /screenshots$ { return 403; }"_s))
        return 1;
    const Models::Session session = newSession();
    auto &store = *setup.world.store;
    store.enqueueUpload(
            task(Models::UploadTaskType::startSession, session.id, 110,
                 Models::StartSessionPayload::build(session, Services::ApiTimezone::zone())));
    passes(5, [] { return queued() == 0; });
    say(u"gateway403one: nginx answers its 403 page to screenshot uploads alone; a capture, its "
        "live heartbeat and the activity figures each minute for 12 minutes"_s);
    int liveOk = 0;
    for (int minute = 1; minute <= 12; ++minute) {
        // A live heartbeat is sent each minute before that minute's capture; only Ok results are
        // counted.
        if (service().uploadHeartbeatNow(session) == Services::UploadService::HeartbeatResult::Ok) {
            ++liveOk;
        }
        // The minute is used as the screen index, so each minute writes its own file instead of
        // overwriting the last one.
        const QString file = setup.world.captureFile(session.id, minute, "\xff\xd8jpeg");
        store.enqueueUpload(
                task(Models::UploadTaskType::screenshot, session.id, 10, std::nullopt, file));
        // One activity segment is upserted each minute, with the minute as its second argument, so
        // each minute adds a different segment.
        store.upsertActivitySegment(u"2025-03-04"_s, minute, 300, 400, 10, 20);
        passes(60);
        // The notice is printed only at minutes 9, 11 and 12.
        if (minute == 9 || minute >= 11) {
            say(u"  minute %1: the notice: %2"_s.arg(minute).arg(noticeNow()));
        }
    }
    say(u"  after 12 minutes: live heartbeats delivered %1 of 12; screenshots refused %2 times, "
        "received %3; activity batches received %4; queued %5"_s.arg(liveOk)
                .arg(gatewayAnswered(*setup.gateway, u"403"_s))
                .arg(setup.world.server.requestCount(FakeHrRoute::Screenshots))
                .arg(setup.world.server.requestCount(FakeHrRoute::SegmentsBatch))
                .arg(queued()));
    setup.gateway->setRules({});
    // A live heartbeat is sent right after the rule is lifted, before the queue drains.
    service().uploadHeartbeatNow(session);
    passes(900, [] { return queued() == 0; });
    say(u"  let through: screenshots received %1; queued %2; the notice: %3"_s
                .arg(setup.world.server.requestCount(FakeHrRoute::Screenshots))
                .arg(queued())
                .arg(noticeNow()));
    reportLog(u"gateway403one"_s);
    return 0;
}

// A session start queued nine minutes before the program starts, the service unreachable: what
// the user is told in the run's first minutes.
int runRestartQuiet()
{
    World world;
    if (!world.start())
        return 1;
    const Models::Session session = newSession();
    Models::UploadTask start
            = task(Models::UploadTaskType::startSession, session.id, 110,
                   Models::StartSessionPayload::build(session, Services::ApiTimezone::zone()));
    // createdAt is moved nine minutes back on the wall clock, so the row looks old when the worker
    // first sees it.
    start.createdAt = Time::Clock::nowUtc().addSecs(-9 * 60);
    world.store->enqueueUpload(start);
    // The server stops listening before the worker starts, so every attempt in this run finds it
    // unreachable.
    world.server.stopListening();
    say(u"restartQuiet: a start queued 9 minutes before the run; the service cannot be reached; "
        "the worker runs"_s);
    // The test clock is reset, and runningClock() is called once before the service starts. The
    // loop below advances runningClock() from here.
    testClock.reset();
    runningClock();
    // The worker's round count is taken before start, so the wait below ends only after at least
    // one new round has run.
    const int rounds = Services::UploadServiceTestHooks::workerRounds();
    service().start(world.store.get());
    // The program waits for that round, with 30000 as the limit passed to waitUntil.
    waitUntil([rounds] { return Services::UploadServiceTestHooks::workerRounds() > rounds; },
              30000);
    for (int minute = 1; minute <= 3; ++minute) {
        // Only the clock moves here; no pass is run, so the notice shows what the worker's own
        // rounds have left.
        runningClock().advanceSeconds(60);
        say(u"  minute %1 of the run: the notice: %2"_s.arg(minute).arg(noticeNow()));
    }
    service().stop();
    // After stop(), the API client's abort flag is set back to false, so whatever runs next starts
    // with it cleared.
    Networking::APIClient::setAbortRequested(false);
    reportLog(u"restartQuiet"_s);
    return 0;
}

// The upstream down behind nginx (its 502) until the breaker opens, then back: how long the queue
// stays shut once a live heartbeat has gone through.
int runOutage()
{
    GatewayWorld setup;
    if (!setup.start())
        return 1;
    const Models::Session session = newSession();
    auto &store = *setup.world.store;
    // Only screenshots are queued; no session start is queued for this session.
    for (int screen = 0; screen < 5; ++screen) {
        store.enqueueUpload(task(Models::UploadTaskType::screenshot, session.id, 10, std::nullopt,
                                 setup.world.captureFile(session.id, screen, "\xff\xd8jpeg")));
    }
    // Only the world's server stops listening. nginx keeps running and answers 502 for it.
    setup.world.server.stopListening();
    say(u"outage: the upstream refuses connections (nginx answers 502) for 300 s; five screenshots "
        "queued; then it is back and a live heartbeat goes through"_s);
    passes(300);
    // A nonzero openForMs is printed as yes.
    say(u"  during the outage: breaker open %1; queued %2"_s
                .arg(Services::UploadCircuitBreaker::instance().counters().openForMs ? u"yes"_s
                                                                                     : u"no"_s)
                .arg(queued()));
    setup.world.server.resumeListening();
    // The number of breaker-skip lines is taken before the live heartbeat, so only the skips after
    // it are reported.
    const int skippedBefore = linesContaining(u"circuit breaker open"_s);
    const auto result = service().uploadHeartbeatNow(session);
    // took runs from just after the live heartbeat until the queue is empty, for at most 900
    // seconds.
    const double took = passes(900, [] { return queued() == 0; });
    say(u"  live heartbeat result %1; queue empty %2 s after it; \"circuit breaker open\" skips "
        "after it: %3"_s.arg(int(result))
                .arg(took, 0, 'f', 0)
                .arg(linesContaining(u"circuit breaker open"_s) - skippedBefore));
    reportLog(u"outage"_s);
    return 0;
}

// A stop and a start during an outage (nginx answering 502), then the service back: the order in
// which the new session's start and its first live heartbeat reach it. The stand-in answers 404 to
// a heartbeat of a session it has not been told of.
int runStartOrder()
{
    GatewayWorld setup;
    if (!setup.start())
        return 1;
    // With this flag set, the server answers 404 to a heartbeat for a session it has not been told
    // of. A heartbeat that arrives before its start shows up in the output.
    setup.world.server.updateScenario([](TestSupport::FakeHrScenario &scenario) {
        scenario.unknownSessionHeartbeatNotFound = true;
    });
    const Models::Session session = newSession();
    // The server stops listening before the start is queued, so no pass can deliver the start
    // until it listens again.
    setup.world.server.stopListening();
    setup.world.store->enqueueUpload(
            task(Models::UploadTaskType::startSession, session.id, 110,
                 Models::StartSessionPayload::build(session, Services::ApiTimezone::zone())));
    say(u"startOrder: a new session's start queued during an outage (502) of 120 s; the service "
        "back; a capture's live heartbeat; the queue runs on"_s);
    passes(120);
    setup.world.server.resumeListening();
    // The live heartbeat is sent right after the server comes back and before any pass, so it
    // reaches the service before the queued start can.
    const auto result = service().uploadHeartbeatNow(session);
    passes(600, [] { return queued() == 0; });
    say(u"  live heartbeat result %1; the service saw, in order: %2; takeover notices %3"_s
                .arg(int(result))
                .arg(serviceSaw(setup.world, session.id))
                .arg(setup.takeovers));
    reportLog(u"startOrder"_s);
    return 0;
}

// One clock case: a screenshot fails (503, or five 500s that open the breaker) while the wall
// clock reads `before` seconds off; then it is set by `jump` seconds (and, with queuedAfter, a
// capture is queued on the new clock before the next pass) and the service recovers.
void clockCase(const QString &name, qint64 before, qint64 jump, bool breaker,
               bool queuedAfter = false)
{
    World world;
    if (!world.start())
        return;
    // The clock is reset, then the wall clock is set before seconds off. In the second case,
    // before is 3 × 3600, so the failure happens three hours ahead.
    testClock.reset();
    runningClock().jumpWall(before * 1000);
    // The store is attached directly, with no GatewayWorld setup. This function also detaches it
    // at the end.
    Services::UploadServiceTestHooks::setStore(service(), world.store.get());
    Services::UploadCircuitBreaker::instance().recordSuccess();
    const Models::Session session = newSession();
    // The breaker case queues five screenshots so that five answers of 500 can fail, one for each.
    const int tasks = breaker ? 5 : 1;
    for (int n = 0; n < tasks; ++n) {
        world.store->enqueueUpload(task(Models::UploadTaskType::screenshot, session.id, 10,
                                        std::nullopt,
                                        world.captureFile(session.id, n, "\xff\xd8jpeg")));
    }
    // The fault repeats once per queued screenshot: five 500s, or a single 503.
    world.server.addFault(FakeHrRoute::Screenshots,
                          FakeHrFault::answer(breaker ? 500 : 503).repeated(tasks));
    // A baseline of retention drops is taken, so only this case's drops are counted.
    const int droppedBefore = linesContaining(u"older than retention"_s);
    // A single pass runs at the skewed wall clock, outside passes(), so the program clock does not
    // move before the jump.
    Services::UploadServiceTestHooks::processQueue(service());
    // The jump is added to the earlier offset. For the second case, 3 × 3600 − 3 × 3600 leaves the
    // wall clock back where it started.
    runningClock().jumpWall(jump * 1000);
    if (queuedAfter) {
        world.store->enqueueUpload(task(Models::UploadTaskType::screenshot, session.id, 10,
                                        std::nullopt,
                                        world.captureFile(session.id, tasks, "\xff\xd8jpeg")));
    }
    // The queue is drained for up to four hours, 4 × 3600 seconds, and the loop stops as soon as
    // it is empty.
    const double took = passes(4 * 3600, [] { return queued() == 0; });
    const int dropped = linesContaining(u"older than retention"_s) - droppedBefore;
    say(u"  %1: delivered %2 s (elapsed) after the service recovered; queued %3; dropped for "
        "age %4; screenshots received %5"_s.arg(name)
                .arg(took, 0, 'f', 0)
                .arg(queued())
                .arg(dropped)
                .arg(world.server.uploadedFiles().size()));
    // The store is detached from the singleton and cleared before this World goes out of scope, so
    // the next case starts with an empty queue.
    Services::UploadServiceTestHooks::setStore(service(), nullptr);
    world.store->clearAll();
}

int runClock()
{
    // Each case builds its own World. A case whose world fails to start returns without printing,
    // and this function still returns 0.
    say(u"clock: failed uploads while the wall clock is set; the service recovers at once"_s);
    // The wall clock starts on time and is set back two hours after the failure.
    clockCase(u"set back 2 h after a failed screenshot"_s, 0, -2 * 3600, false);
    clockCase(u"3 h ahead when it failed, then put right"_s, 3 * 3600, -3 * 3600, false);
    clockCase(u"breaker opened 3 h ahead, then put right"_s, 3 * 3600, -3 * 3600, true);
    // A jump of 8 × 86400 seconds sets the clock eight days forward.
    clockCase(u"set forward 8 days after a failed screenshot"_s, 0, 8 * 86400, false);
    // The last case also queues a new capture after the jump back, before the first pass of the
    // drain.
    clockCase(u"set back 8 days, a capture queued before the next pass"_s, 0, -8 * 86400, false,
              true);
    reportLog(u"clock"_s);
    return 0;
}

} // namespace

// Maps a scenario name to its run. Unknown names return 2, a setup that fails returns 1, and a
// completed run returns 0.
int runGatewayScenario(const QString &name)
{
    if (name == "gateway404"_L1)
        return runGateway404();
    if (name == "gateway403"_L1 || name == "gateway413"_L1)
        return runGatewayRefusal(name);
    if (name == "gateway200"_L1)
        return runGatewaySignInPage();
    if (name == "gateway403one"_L1)
        return runGatewayOnePath();
    if (name == "restartQuiet"_L1)
        return runRestartQuiet();
    if (name == "outage"_L1)
        return runOutage();
    if (name == "startOrder"_L1)
        return runStartOrder();
    if (name == "clock"_L1)
        return runClock();
    return 2;
}

} // namespace UploadFaults
