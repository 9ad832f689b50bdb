#pragma once

#include <QObject>

#include <functional>

namespace Platform {
class IIdleProvider;
}

namespace Services {
class TrackingPulse;
}

namespace Core {

// Turns the desktop's seconds-since-last-input into two edges: idleness began, input resumed.
// Polls every fifth second of the tracking pulse it is given (the session engine's, so the poll
// wakes the program no more than the tick does), or of a pulse of its own, while started. GUI
// thread only; the provider is not owned and may be null.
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
    void onPulse();

    Platform::IIdleProvider *m_provider = nullptr;
    Services::TrackingPulse *m_pulse = nullptr;
    int m_pulsesSincePoll = 0;
    qint64 m_thresholdSeconds = 60;
    bool m_idle = false;
};

} // namespace Core
