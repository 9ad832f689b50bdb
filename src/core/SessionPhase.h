#pragma once

namespace Core {

// Where the session engine stands: one value, changed only by SessionManager::enterPhase, so that
// no mix of "tracking", "paused", "idle" and "asked" can be written that the engine cannot be in.
enum class SessionPhase {
    // No open session.
    Stopped,
    // The open session's last interval is open: time counts.
    Running,
    // Paused by the user, or carried over midnight while paused.
    Paused,
    // Paused because the user went idle; the company's idle action decides what follows.
    IdlePaused,
    // Paused for idleness, and the user is asked whether to keep the session or stop it.
    AwaitingIdleDecision,
    // Paused because the system went to sleep; the wake resumes it.
    SleepPaused,
};

// What runs in a phase. The segment clock counts every second of an open session, pauses
// included; the tick shows time and writes the heartbeat marker, and sleeps with the system; the
// idle detector keeps watching through a pause, so that the end of idleness is seen.
struct PhaseServices
{
    bool segmentClock = false;
    bool tick = false;
    bool capture = false;
    bool activityTracker = false;
    bool idleDetector = false;
};

constexpr PhaseServices servicesOf(SessionPhase phase)
{
    switch (phase) {
    case SessionPhase::Stopped:
        return {};
    case SessionPhase::Running:
        return { .segmentClock = true,
                 .tick = true,
                 .capture = true,
                 .activityTracker = true,
                 .idleDetector = true };
    case SessionPhase::Paused:
    case SessionPhase::IdlePaused:
    case SessionPhase::AwaitingIdleDecision:
        return { .segmentClock = true, .tick = true, .idleDetector = true };
    case SessionPhase::SleepPaused:
        return { .segmentClock = true, .idleDetector = true };
    }
    return {};
}

// A session is open.
constexpr bool isOpen(SessionPhase phase)
{
    return phase != SessionPhase::Stopped;
}

// A session is open and has no open interval.
constexpr bool isPausedPhase(SessionPhase phase)
{
    return isOpen(phase) && phase != SessionPhase::Running;
}

// Paused because of idleness, asked or not.
constexpr bool isIdlePhase(SessionPhase phase)
{
    return phase == SessionPhase::IdlePaused || phase == SessionPhase::AwaitingIdleDecision;
}

} // namespace Core
