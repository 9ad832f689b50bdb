#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>

#include <functional>
#include <optional>

namespace Platform {
class IIdleProvider;
}

namespace Services {
class TrackingPulse;
}

namespace Core {

// Turns the desktop's seconds-since-last-input into two edges: idleness began, input resumed.
// Polls on every fifth second of the tracking pulse it is given (the session engine's, so the poll
// wakes the program no more than the tick does), or of a pulse of its own, while started. While
// the user is active it skips the polls at which the idle time cannot yet have reached the
// threshold: it grows no faster than the clock, so the first poll that could see the threshold
// still comes when it would have, and a desktop's idle query (a round trip to the X server) is
// made a few times an idle period rather than every five seconds. GUI thread only; the provider is
// not owned and may be null.
class IdleDetector final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IdleDetector)

public:
    static constexpr int pulsesPerPoll = 5;

    explicit IdleDetector(Platform::IIdleProvider *provider, QObject *parent = nullptr);
    IdleDetector(Platform::IIdleProvider *provider, Services::TrackingPulse *pulse,
                 QObject *parent);
    ~IdleDetector() override;

    // Called on the GUI thread, each once per edge. The flag is updated before the call, so either
    // callback may stop or restart the detector.
    std::function<void()> onIdle;
    std::function<void()> onActive;

    // Restarts polling with a threshold of max(1, minutes) minutes and forgets any idleness. The
    // first poll comes five seconds later.
    void start(int minutes);
    void stop();
    bool isStarted() const;
    void poll();
    // Counts the user as idle without calling onIdle, so that the next poll that sees input
    // reports the return: for an idle edge that reached its receiver after a restart.
    void assumeIdle();

private:
    void onPulse(const QDateTime &now);
    bool thresholdReachable(const QDateTime &now) const;

    Platform::IIdleProvider *m_provider = nullptr;
    Services::TrackingPulse *m_pulse = nullptr;
    int m_pulsesSincePoll = 0;
    qint64 m_thresholdSeconds = 60;
    bool m_idle = false;
    // What the last poll since the start saw, and when.
    struct Answer
    {
        qint64 idleSeconds = 0;
        QDateTime at;
        QElapsedTimer since;
        int pulsesSince = 0;
    };
    std::optional<Answer> m_lastAnswer;
};

} // namespace Core
