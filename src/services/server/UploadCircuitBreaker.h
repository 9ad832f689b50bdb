#pragma once

#include <QDateTime>
#include <QMutex>

#include <optional>

namespace Services {

// Pauses the whole upload queue while the service keeps failing with server errors: five counted
// failures in a row, the latest answered 500 or more, open it for 60 s, doubling with each
// reopening up to 600 s; one success closes it and resets everything. Only back-off failures
// count. A refusal that every task would meet alike (recordRefusal) opens it at once, and a time
// the server names (Retry-After) keeps it open until then. Nothing is persisted: every run starts
// closed.
//
// Threading: the state operations take the breaker's own mutex; retryTime takes none.
class UploadCircuitBreaker final
{
public:
    struct Counters
    {
        int consecutiveFailures = 0;
        std::optional<QDateTime> openUntil;
        int trips = 0;
    };

    // Created on first use (on the upload worker), destroyed at exit.
    static UploadCircuitBreaker &instance();

    UploadCircuitBreaker() = default;
    Q_DISABLE_COPY_MOVE(UploadCircuitBreaker)

    bool isOpen(const QDateTime &now) const;
    // Until when it is open; none while it is closed.
    std::optional<QDateTime> openUntil(const QDateTime &now) const;
    void recordSuccess();
    void recordFailure(std::optional<int> httpStatus);
    // A refusal that says nothing about the task that met it (429, a 401 that a renewed token
    // does not mend, a redirect or an answer the client refuses): counted as a failure, and the
    // queue waits at once, for the time the server named or else for the next opening's time.
    // Returns when the breaker closes.
    QDateTime recordRefusal(std::optional<qint64> retryAfterSeconds);
    // The server asked for no request before now + seconds (at most an hour is taken): the
    // breaker stays open until then. Returns that time.
    QDateTime holdFor(qint64 seconds);
    // Whether a time the server named still runs, which the live heartbeat respects too.
    bool isHeldByServer(const QDateTime &now) const;
    Counters counters() const;

    // The next attempt after a back-off failure with this retry count: 2 x 2^min(n, 5) s plus a
    // random fraction of a second.
    static QDateTime retryTime(int retryCount);

private:
    // Under the mutex: the next opening's time, as recordFailure opens it.
    double nextOpeningSeconds();
    // Under the mutex: keeps the breaker open until at least then.
    void openUntilAtLeast(const QDateTime &until);

    mutable QMutex m_mutex;
    int m_consecutiveFailures = 0;
    std::optional<QDateTime> m_openUntil;
    int m_trips = 0;
    std::optional<QDateTime> m_serverHoldUntil;
};

} // namespace Services
