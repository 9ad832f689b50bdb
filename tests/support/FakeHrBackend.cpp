/*
 * Simulates an HR web service for tests. Every incoming request is recorded with a rising order
 * number and checked against queued faults and barriers; otherwise the auth or work route handlers
 * answer it, reading and changing the shared FakeHrState. The public methods take m_mutex and the
 * Locked helpers run with it held, so request threads and the test thread can share one backend.
 * Each result is a FakeHrPlan that tells the server how to answer. receiveHead handles a request
 * whose head alone has arrived, and answers only for early faults; receive handles the complete
 * request.
 */
#include "FakeHrBackend.h"

#include "FakeHrAuthRoutes.h"
#include "FakeHrWorkRoutes.h"

using namespace Qt::StringLiterals;

namespace TestSupport {

namespace {

// These routes' handlers read a JSON body. A body that is not a JSON object is refused with 400
// before the handler runs.
bool expectsJsonBody(FakeHrRoute route)
{
    switch (route) {
    case FakeHrRoute::SignIn:
    case FakeHrRoute::TwoFactorVerify:
    case FakeHrRoute::GenerateOtp:
    case FakeHrRoute::PasswordRecovery:
    case FakeHrRoute::PasswordReset:
    case FakeHrRoute::Refresh:
    case FakeHrRoute::SessionStart:
    case FakeHrRoute::Heartbeat:
    case FakeHrRoute::SegmentsBatch:
        return true;
    default:
        return false;
    }
}

bool answersEarly(const FakeHrFault &fault)
{
    // Faults of these kinds answer from the head alone, before the body is read.
    return fault.kind == FakeHrFault::Kind::EarlyAnswer
           || fault.kind == FakeHrFault::Kind::EarlyClose;
}

} // namespace

void FakeHrBackend::recordLocked(RecordedRequest &request, FakeHrPlan &plan)
{
    // Order numbers keep rising across clearRequests and reset, so they compare requests by
    // arrival.
    request.order = m_nextOrder++;
    m_log.append(request);
    plan.order = request.order;
}

std::optional<FakeHrPlan> FakeHrBackend::receiveHead(RecordedRequest request)
{
    QMutexLocker locker(&m_mutex);
    // Only the first queued fault for the route is considered. When it is not an early one,
    // nothing is taken or recorded here, so receive records the request exactly once later.
    const std::optional<FakeHrFault> fault = takeFaultLocked(request.route, true);
    if (!fault)
        return std::nullopt;
    FakeHrPlan plan;
    recordLocked(request, plan);
    plan.action = fault->kind == FakeHrFault::Kind::EarlyClose ? FakeHrPlan::Action::AnswerAndClose
                                                               : FakeHrPlan::Action::Early;
    plan.answer = FakeHrAnswer{ fault->status, fault->contentType, withOrigin(fault->body) };
    return plan;
}

FakeHrPlan FakeHrBackend::receive(RecordedRequest request)
{
    QMutexLocker locker(&m_mutex);
    FakeHrPlan plan;
    // The request is recorded before barriers and faults are applied, so faulted requests appear
    // in the log too.
    recordLocked(request, plan);
    applyBarrierLocked(request.route, plan);
    const std::optional<FakeHrFault> fault = takeFaultLocked(request.route);
    if (!fault) {
        plan.answer = answerLocked(request);
        return plan;
    }
    // delayMs is copied for every kind of fault. Delay differs from a plain answer only by this
    // value, and any other kind can carry a delay as well.
    plan.delayMs = fault->delayMs;
    switch (fault->kind) {
    case FakeHrFault::Kind::Answer:
        plan.answer = FakeHrAnswer{ fault->status, fault->contentType, withOrigin(fault->body) };
        plan.location = fault->location;
        plan.announceLength = fault->announceLength;
        plan.retryAfter = fault->retryAfter;
        break;
    case FakeHrFault::Kind::Trickle:
        plan.action = FakeHrPlan::Action::Trickle;
        plan.trickleIntervalMs = fault->trickleIntervalMs;
        // An empty fault body means the route's normal answer, sent at the trickle interval.
        plan.answer = fault->body.isEmpty()
                              ? answerLocked(request)
                              : FakeHrAnswer{ fault->status, fault->contentType, fault->body };
        break;
    case FakeHrFault::Kind::Delay:
        plan.answer = answerLocked(request);
        break;
    case FakeHrFault::Kind::Hang:
        // No answer is built for Hang or Close; the action alone decides what the server does.
        plan.action = FakeHrPlan::Action::Hang;
        break;
    case FakeHrFault::Kind::Partial:
        plan.action = FakeHrPlan::Action::Partial;
        // As with Trickle, an empty body falls back to the route's normal answer.
        plan.answer = fault->body.isEmpty()
                              ? answerLocked(request)
                              : FakeHrAnswer{ fault->status, fault->contentType, fault->body };
        break;
    case FakeHrFault::Kind::Close:
        plan.action = FakeHrPlan::Action::Close;
        break;
    case FakeHrFault::Kind::EarlyAnswer:
    case FakeHrFault::Kind::EarlyClose:
        // The body came with the head: too late to answer before it.
        plan.answer = FakeHrAnswer{ fault->status, fault->contentType, withOrigin(fault->body) };
        if (fault->kind == FakeHrFault::Kind::EarlyClose)
            plan.action = FakeHrPlan::Action::AnswerAndClose;
        break;
    }
    return plan;
}

std::optional<FakeHrFault> FakeHrBackend::takeFaultLocked(FakeHrRoute route, bool earlyOnly)
{
    for (qsizetype i = 0; i < m_faults.size(); ++i) {
        QueuedFault &queued = m_faults[i];
        if (!fakeHrRouteMatches(queued.route, route))
            continue;
        // With earlyOnly, the search stops at the first matching fault: a non-early fault queued
        // ahead of an early one for the same route hides the early one from receiveHead.
        if (earlyOnly && !answersEarly(queued.fault))
            return std::nullopt;
        const FakeHrFault fault = queued.fault;
        // times counts the remaining uses: a value of 2 applies the fault to two requests and then
        // removes it. A negative value is never brought to zero, so that fault stays; addFault
        // never queues 0.
        if (queued.fault.times > 0 && --queued.fault.times == 0)
            m_faults.removeAt(i);
        return fault;
    }
    return std::nullopt;
}

void FakeHrBackend::applyBarrierLocked(FakeHrRoute route, FakeHrPlan &plan)
{
    for (qsizetype i = 0; i < m_barriers.size(); ++i) {
        Barrier &barrier = m_barriers[i];
        if (!fakeHrRouteMatches(barrier.route, route))
            continue;
        plan.barrierId = barrier.id;
        // Every matching request takes one slot. With count 3, the first two requests get only the
        // barrier's id, and the third also gets opensBarrier, after which the barrier is removed.
        if (--barrier.remaining <= 0) {
            plan.opensBarrier = true;
            m_barriers.removeAt(i);
        }
        return;
    }
}

FakeHrAnswer FakeHrBackend::answerLocked(const RecordedRequest &request)
{
    FakeHrAnswer answer = dispatchLocked(request);
    // Route handlers may write the {origin} placeholder; it is filled in here, after dispatch.
    answer.body = withOrigin(answer.body);
    return answer;
}

FakeHrAnswer FakeHrBackend::dispatchLocked(const RecordedRequest &request)
{
    const FakeHrRoute route = request.route;
    if (route == FakeHrRoute::Unknown)
        return FakeHrAnswer::message(404, u"The route %1 could not be found."_s.arg(request.path));
    // Authentication is checked before the body, so a bad body on an unauthenticated request gets
    // 401, not 400. The request is refused when no tokens were issued, when the access token is
    // marked expired, or when the bearer differs from the current access token.
    if (fakeHrRouteIsAuthenticated(route)
        && (!m_state.tokens || m_state.accessTokenExpired
            || request.bearerToken != m_state.tokens->accessToken)) {
        return FakeHrAnswer::message(401, u"Unauthenticated."_s);
    }
    if (expectsJsonBody(route) && !request.json.isObject())
        return FakeHrAnswer::message(400, u"The request body is not a JSON object."_s);

    switch (route) {
    case FakeHrRoute::SignIn:
        return FakeHrAuthRoutes::signIn(m_state, request);
    case FakeHrRoute::TwoFactorVerify:
        return FakeHrAuthRoutes::verifyTwoFactor(m_state, request);
    case FakeHrRoute::GenerateOtp:
        return FakeHrAuthRoutes::generateOtp(m_state, request);
    case FakeHrRoute::PasswordRecovery:
        return FakeHrAuthRoutes::requestPasswordRecovery(m_state, request);
    case FakeHrRoute::PasswordRecoveryCheck:
        return FakeHrAuthRoutes::checkPasswordResetCode(m_state, request);
    case FakeHrRoute::PasswordReset:
        return FakeHrAuthRoutes::resetPassword(m_state, request);
    case FakeHrRoute::Refresh:
        return FakeHrAuthRoutes::refresh(m_state, request);
    case FakeHrRoute::Logout:
        return FakeHrAuthRoutes::logout(m_state, request);
    case FakeHrRoute::Configuration:
        return FakeHrWorkRoutes::configuration(m_state, request);
    case FakeHrRoute::ScreenshotReport:
        return FakeHrWorkRoutes::screenshotReport(m_state, request);
    case FakeHrRoute::SessionStart:
        return FakeHrWorkRoutes::startSession(m_state, request);
    case FakeHrRoute::Heartbeat:
        return FakeHrWorkRoutes::heartbeat(m_state, request);
    case FakeHrRoute::SegmentsBatch:
        return FakeHrWorkRoutes::segmentsBatch(m_state, request);
    case FakeHrRoute::Screenshots:
        return FakeHrWorkRoutes::screenshots(m_state, request);
    case FakeHrRoute::ScreenshotFile:
        return FakeHrWorkRoutes::screenshotFile(m_state, request);
    // Any and Unknown fall through to the final 404.
    case FakeHrRoute::Any:
    case FakeHrRoute::Unknown:
        break;
    }
    return FakeHrAnswer::message(404, u"Not found."_s);
}

QByteArray FakeHrBackend::withOrigin(const QByteArray &body) const
{
    // Every occurrence of the placeholder is replaced. A body without it is returned unchanged.
    if (!body.contains("{origin}"))
        return body;
    return QByteArray(body).replace("{origin}", m_state.origin.toUtf8());
}

QList<RecordedRequest> FakeHrBackend::requests() const
{
    QMutexLocker locker(&m_mutex);
    return m_log;
}

int FakeHrBackend::count(const FakeHrRequestFilter &filter) const
{
    QMutexLocker locker(&m_mutex);
    // An empty filter counts every recorded request.
    return int(std::count_if(m_log.cbegin(), m_log.cend(), [&](const RecordedRequest &request) {
        return !filter || filter(request);
    }));
}

void FakeHrBackend::clearRequests()
{
    QMutexLocker locker(&m_mutex);
    m_log.clear();
}

void FakeHrBackend::setOrigin(const QString &origin)
{
    QMutexLocker locker(&m_mutex);
    m_state.origin = origin;
}

FakeHrScenario FakeHrBackend::scenario() const
{
    QMutexLocker locker(&m_mutex);
    return m_state.scenario;
}

void FakeHrBackend::updateScenario(const std::function<void(FakeHrScenario &)> &change)
{
    QMutexLocker locker(&m_mutex);
    change(m_state.scenario);
}

FakeHrTokens FakeHrBackend::issueTokens()
{
    QMutexLocker locker(&m_mutex);
    return m_state.issueTokens();
}

std::optional<FakeHrTokens> FakeHrBackend::currentTokens() const
{
    QMutexLocker locker(&m_mutex);
    return m_state.tokens;
}

void FakeHrBackend::expireAccessToken()
{
    QMutexLocker locker(&m_mutex);
    m_state.accessTokenExpired = true;
}

QHash<QString, QByteArray> FakeHrBackend::uploadedFiles() const
{
    QMutexLocker locker(&m_mutex);
    return m_state.uploadedFiles;
}

void FakeHrBackend::serveFile(const QString &name, const QByteArray &bytes)
{
    QMutexLocker locker(&m_mutex);
    m_state.uploadedFiles.insert(name, bytes);
}

void FakeHrBackend::addFault(FakeHrRoute route, const FakeHrFault &fault)
{
    QMutexLocker locker(&m_mutex);
    // A fault with times 0 would never apply, so it is not queued.
    if (fault.times != 0)
        m_faults.append({ route, fault });
}

void FakeHrBackend::clearFaults()
{
    QMutexLocker locker(&m_mutex);
    m_faults.clear();
}

void FakeHrBackend::addBarrier(FakeHrRoute route, int count)
{
    QMutexLocker locker(&m_mutex);
    // A count of 0 or less is ignored and uses up no id.
    if (count > 0)
        m_barriers.append({ m_nextBarrierId++, route, count });
}

QList<int> FakeHrBackend::clearBarriers()
{
    QMutexLocker locker(&m_mutex);
    QList<int> ids;
    for (const Barrier &barrier : std::as_const(m_barriers))
        ids.append(barrier.id);
    m_barriers.clear();
    return ids;
}

QList<int> FakeHrBackend::reset()
{
    // clearBarriers takes the lock itself, so it runs before this method takes the lock. The ids
    // of the barriers it dropped are returned to the caller.
    const QList<int> barrierIds = clearBarriers();
    QMutexLocker locker(&m_mutex);
    // The origin is kept while the rest of the state goes back to its defaults; the order and
    // barrier id counters are not reset.
    const QString origin = m_state.origin;
    m_state = FakeHrState{};
    m_state.origin = origin;
    m_log.clear();
    m_faults.clear();
    m_readPace.reset();
    return barrierIds;
}

void FakeHrBackend::setReadPace(const std::optional<FakeHrReadPace> &pace)
{
    QMutexLocker locker(&m_mutex);
    m_readPace = pace;
}

std::optional<FakeHrReadPace> FakeHrBackend::readPace() const
{
    QMutexLocker locker(&m_mutex);
    return m_readPace;
}

} // namespace TestSupport
