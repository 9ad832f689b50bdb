#include "services/server/UploadCircuitBreaker.h"

#include "time/Clock.h"

#include <QMutexLocker>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace Services {

namespace {

constexpr int openingThreshold = 5;
constexpr int firstStatusThatOpens = 500;
constexpr double firstOpenSeconds = 60.0;
constexpr double longestOpenSeconds = 600.0;
constexpr int backOffExponentLimit = 5;
constexpr double longestBackOffSeconds = 300.0;
// A Retry-After beyond this is taken as this: a server's slip must not silence the queue for days.
constexpr qint64 longestServerHoldSeconds = 3600;

} // namespace

UploadCircuitBreaker &UploadCircuitBreaker::instance()
{
    static UploadCircuitBreaker breaker;
    return breaker;
}

bool UploadCircuitBreaker::isOpen(const QDateTime &now) const
{
    const QMutexLocker locker(&m_mutex);
    return m_openUntil && now < *m_openUntil;
}

std::optional<QDateTime> UploadCircuitBreaker::openUntil(const QDateTime &now) const
{
    const QMutexLocker locker(&m_mutex);
    if (m_openUntil && now < *m_openUntil)
        return m_openUntil;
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
    m_openUntil
            = Time::Clock::nowUtc().addMSecs(static_cast<qint64>(nextOpeningSeconds() * 1000.0));
}

void UploadCircuitBreaker::openUntilAtLeast(const QDateTime &until)
{
    if (!m_openUntil || *m_openUntil < until)
        m_openUntil = until;
}

QDateTime UploadCircuitBreaker::recordRefusal(std::optional<qint64> retryAfterSeconds)
{
    if (retryAfterSeconds)
        holdFor(*retryAfterSeconds);
    const QMutexLocker locker(&m_mutex);
    ++m_consecutiveFailures;
    if (!retryAfterSeconds) {
        openUntilAtLeast(
                Time::Clock::nowUtc().addMSecs(static_cast<qint64>(nextOpeningSeconds() * 1000.0)));
    }
    return *m_openUntil;
}

QDateTime UploadCircuitBreaker::holdFor(qint64 seconds)
{
    const QDateTime until = Time::Clock::nowUtc().addSecs(
            std::clamp<qint64>(seconds, 0, longestServerHoldSeconds));
    const QMutexLocker locker(&m_mutex);
    if (!m_serverHoldUntil || *m_serverHoldUntil < until)
        m_serverHoldUntil = until;
    openUntilAtLeast(until);
    return until;
}

bool UploadCircuitBreaker::isHeldByServer(const QDateTime &now) const
{
    const QMutexLocker locker(&m_mutex);
    return m_serverHoldUntil && now < *m_serverHoldUntil;
}

UploadCircuitBreaker::Counters UploadCircuitBreaker::counters() const
{
    const QMutexLocker locker(&m_mutex);
    return { m_consecutiveFailures, m_openUntil, m_trips };
}

QDateTime UploadCircuitBreaker::retryTime(int retryCount)
{
    const int exponent = std::clamp(retryCount, 0, backOffExponentLimit);
    const double jitter = QRandomGenerator::global()->generateDouble();
    const double delay = std::min(longestBackOffSeconds, 2.0 * std::pow(2.0, exponent) + jitter);
    return Time::Clock::nowUtc().addMSecs(static_cast<qint64>(delay * 1000.0));
}

} // namespace Services
