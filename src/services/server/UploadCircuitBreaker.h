#pragma once

#include <QMutex>

#include <optional>

namespace Services {

// Pauses the whole upload queue. Five counted failures in a row, the latest answered 500 or more,
// open it for 60 s, doubling with each reopening up to 600 s. A refusal that every task would
// meet alike (recordRefusal) opens it at once, a time the server names (Retry-After) keeps it
// open until then, and an unreachable service (pauseFor) holds it for the offline wait. Any request
// the service accepts, queued or live, closes it and resets everything. Nothing is persisted:
// every run starts closed.
//
// Every time here is on the elapsed clock (Time::Clock::elapsedMsecs), so a wall clock set while
// the breaker is open neither shortens nor stretches its wait.
//
// Threading: the state operations take the breaker's own mutex; retryTime takes none.
class UploadCircuitBreaker final
{
public:
    struct Counters
    {
        int consecutiveFailures = 0;
        // Milliseconds until it closes; none while it is closed.
        std::optional<qint64> openForMs;
        int trips = 0;
    };

    // Created on first use (on the upload worker), destroyed at exit.
    static UploadCircuitBreaker &instance();

    UploadCircuitBreaker() = default;
    Q_DISABLE_COPY_MOVE(UploadCircuitBreaker)

    bool isOpen() const;
    // Milliseconds until it closes; none while it is closed.
    std::optional<qint64> openForMs() const;
    void recordSuccess();
    void recordFailure(std::optional<int> httpStatus);
    // A refusal that says nothing about the task that met it (429, a gateway's page, a 401 that a
    // renewed token does not mend, a redirect or an answer the client refuses): counted as a
    // failure, and the queue waits at once, for the time the server named or else for the next
    // opening's time. Returns the milliseconds until it closes.
    qint64 recordRefusal(std::optional<qint64> retryAfterSeconds);
    // The server asked for no request before now + seconds (at most an hour is taken): the
    // breaker stays open until then.
    void holdFor(qint64 seconds);
    // The service cannot be reached: nothing is tried for that long; counts nothing.
    void pauseFor(qint64 milliseconds);
    // Whether a time the server named still runs, which the live heartbeat respects too.
    bool isHeldByServer() const;
    Counters counters() const;

    // The wait after a back-off failure with this retry count: 2 x 2^min(n, 5) s plus a random
    // fraction of a second, in milliseconds.
    static qint64 retryDelayMs(int retryCount);

private:
    // Under the mutex: the next opening's time, as recordFailure opens it.
    double nextOpeningSeconds();
    // Under the mutex: keeps the breaker open until at least then (elapsed milliseconds).
    void openUntilAtLeast(qint64 until);

    mutable QMutex m_mutex;
    int m_consecutiveFailures = 0;
    std::optional<qint64> m_openUntil;
    int m_trips = 0;
    std::optional<qint64> m_serverHoldUntil;
};

} // namespace Services
