#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <array>
#include <functional>

class QTimer;

namespace Services {

// The one-second timer of tracking. The segment clock, the session engine's tick and the idle
// detector's poll all run on it, so that a tracked second wakes the program once, not once for
// each of them. Each is a beat that is on or off; the timer runs while a beat is on, and each
// pulse runs the beats that are on in the order below, so that the second's activity sample is
// counted before the tick shows it. A handler may turn any beat on or off. GUI thread only.
class TrackingPulse final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrackingPulse)

public:
    enum class Beat { SegmentClock = 0, SessionTick = 1, IdlePoll = 2 };
    using Handler = std::function<void(const QDateTime &now)>;

    static constexpr int intervalMs = 1000;

    explicit TrackingPulse(QObject *parent = nullptr);
    ~TrackingPulse() override;

    // The beat's handler, called with the pulse's moment (UTC) while the beat is on; it is
    // dropped with the context object.
    void setHandler(Beat beat, QObject *context, Handler handler);
    void setOn(Beat beat, bool on);
    bool isOn(Beat beat) const;
    bool isRunning() const;

    // One pulse now, as the timer gives it.
    void pulse();

private:
    struct Follower
    {
        QPointer<QObject> context;
        Handler handler;
        bool on = false;
    };

    Follower &follower(Beat beat) { return m_followers[std::size_t(beat)]; }
    const Follower &follower(Beat beat) const { return m_followers[std::size_t(beat)]; }

    QTimer *m_timer = nullptr;
    std::array<Follower, 3> m_followers;
};

} // namespace Services
