/*
 * A single process-wide breaker pauses the upload queue, and every deadline it keeps is an
 * elapsed-clock millisecond guarded by one mutex. recordFailure counts failures in a row and, from
 * the fifth one that carries a status of 500 or more, opens the breaker for a time that
 * nextOpeningSeconds doubles on each trip. recordRefusal, holdFor and pauseFor go through
 * openUntilAtLeast, so they can only move the close time later. recordSuccess clears the count,
 * the trips and both deadlines. retryDelayMs keeps no state and gives one task's own back-off.
 */
#include "services/server/UploadCircuitBreaker.h"

#include "time/Clock.h"

#include <QMutexLocker>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace Services {

namespace {

constexpr int openingThreshold = 5;
// A failure with no status, such as a network error, or with a status below this is still counted,
// but it never opens the breaker.
constexpr int firstStatusThatOpens = 500;
constexpr double firstOpenSeconds = 60.0;
constexpr double longestOpenSeconds = 600.0;
constexpr int backOffExponentLimit = 5;
constexpr double longestBackOffSeconds = 300.0;
// A Retry-After beyond this is taken as this: a server's slip must not silence the queue for days.
constexpr qint64 longestServerHoldSeconds = 3600;

qint64 now()
{
    return Time::Clock::elapsedMsecs();
}

} // namespace

UploadCircuitBreaker &UploadCircuitBreaker::instance()
{
    static UploadCircuitBreaker breaker;
    return breaker;
}

bool UploadCircuitBreaker::isOpen() const
{
    return openForMs().has_value();
}

std::optional<qint64> UploadCircuitBreaker::openForMs() const
{
    const QMutexLocker locker(&m_mutex);
    const qint64 at = now();
    if (m_openUntil && at < *m_openUntil)
        return *m_openUntil - at;
    return std::nullopt;
}

void UploadCircuitBreaker::recordSuccess()
{
    const QMutexLocker locker(&m_mutex);
    m_consecutiveFailures = 0;
    m_openUntil.reset();
    m_trips = 0;
    m_serverHoldUntil.reset();
}

double UploadCircuitBreaker::nextOpeningSeconds()
{
    // Capped before it is computed, so a long-running outage cannot overflow the power.
    const double delay
            = std::min(longestOpenSeconds, firstOpenSeconds * std::pow(2.0, std::min(m_trips, 10)));
    // The trip is counted after the delay is taken, so trips 0, 1, 2 and 3 give 60, 120, 240 and
    // 480 s, and trip 4 gives 960 s, which is capped to 600.
    ++m_trips;
    return delay;
}

void UploadCircuitBreaker::recordFailure(std::optional<int> httpStatus)
{
    const QMutexLocker locker(&m_mutex);
    ++m_consecutiveFailures;
    if (!httpStatus || *httpStatus < firstStatusThatOpens
        || m_consecutiveFailures < openingThreshold) {
        return;
    }
    // Every qualifying failure past the threshold opens the breaker again from now with the next,
    // doubled time: a sixth failure in a row with status 503 after a 60 s opening gives 120 s.
    m_openUntil = now() + static_cast<qint64>(nextOpeningSeconds() * 1000.0);
}

void UploadCircuitBreaker::openUntilAtLeast(qint64 until)
{
    if (!m_openUntil || *m_openUntil < until)
        m_openUntil = until;
}

qint64 UploadCircuitBreaker::recordRefusal(std::optional<qint64> retryAfterSeconds)
{
    // holdFor takes the mutex itself, so it must run before the locker below; QMutex is not
    // recursive.
    if (retryAfterSeconds)
        holdFor(*retryAfterSeconds);
    const QMutexLocker locker(&m_mutex);
    ++m_consecutiveFailures;
    const qint64 at = now();
    // With a Retry-After, holdFor has already set m_openUntil; without one, this line sets it.
    // Either way it has a value when it is read below.
    if (!retryAfterSeconds)
        openUntilAtLeast(at + static_cast<qint64>(nextOpeningSeconds() * 1000.0));
    return std::max<qint64>(0, *m_openUntil - at);
}

void UploadCircuitBreaker::holdFor(qint64 seconds)
{
    const QMutexLocker locker(&m_mutex);
    // A Retry-After of 7200 is clamped to 3600 s, which is 3,600,000 ms; a negative one becomes 0,
    // which holds until now only.
    const qint64 until = now() + std::clamp<qint64>(seconds, 0, longestServerHoldSeconds) * 1000;
    if (!m_serverHoldUntil || *m_serverHoldUntil < until)
        m_serverHoldUntil = until;
    openUntilAtLeast(until);
}

void UploadCircuitBreaker::pauseFor(qint64 milliseconds)
{
    const QMutexLocker locker(&m_mutex);
    openUntilAtLeast(now() + std::max<qint64>(0, milliseconds));
}

bool UploadCircuitBreaker::isHeldByServer() const
{
    const QMutexLocker locker(&m_mutex);
    return m_serverHoldUntil && now() < *m_serverHoldUntil;
}

UploadCircuitBreaker::Counters UploadCircuitBreaker::counters() const
{
    // openForMs locks the mutex itself, so it is read before the locker, as a separate snapshot
    // from the counts.
    const std::optional<qint64> openFor = openForMs();
    const QMutexLocker locker(&m_mutex);
    return { m_consecutiveFailures, openFor, m_trips };
}

qint64 UploadCircuitBreaker::retryDelayMs(int retryCount)
{
    // A retry count of 3 gives 2 x 8 = 16 s plus jitter in [0, 1), so 16000 to 16999 ms. A count
    // of 9 is clamped to exponent 5, giving 64 s.
    const int exponent = std::clamp(retryCount, 0, backOffExponentLimit);
    const double jitter = QRandomGenerator::global()->generateDouble();
    const double delay = std::min(longestBackOffSeconds, 2.0 * std::pow(2.0, exponent) + jitter);
    return static_cast<qint64>(delay * 1000.0);
}

} // namespace Services
