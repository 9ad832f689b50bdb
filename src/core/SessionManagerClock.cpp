// The session engine while someone sets the wall clock: by hand, or a time sync stepping a clock
// that ran ahead or behind. The open session's moments so far are read again on the clock as set,
// so that what the session reports runs forward, ends now and agrees with the time that passed.

#include "core/SessionManager.h"

#include "core/LiveHeartbeats.h"
#include "models/UploadTask.h"
#include "services/tracking/ActivityTracker.h"
#include "storage/Log.h"
#include "storage/Preferences.h"
#include "storage/SQLiteStore.h"
#include "time/Clock.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace Core {

namespace {

QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

} // namespace

QDateTime SessionManager::nowFollowingWallClock()
{
    const Time::Clock::Reading now = Time::Clock::read();
    if (!isOpen(m_phase) || !m_lastReading)
        return now.wall();
    const Time::Clock::Reading previous = std::exchange(*m_lastReading, now);
    const qint64 jump = now.wallSetSince(previous);
    if (jump == 0)
        return now.wall();
    // Where the wall clock would stand had nobody set it.
    const QDateTime unset = previous.wall().addMSecs(now.elapsedMsecs - previous.elapsedMsecs);
    Log::write(Log::Category::Session, Log::Level::Warn,
               QStringLiteral("Wall clock set %1 by %2 s while session %3 was open (%4 → %5); "
                              "its times so far move with it")
                       .arg(jump > 0 ? QStringLiteral("forward") : QStringLiteral("back"))
                       .arg(std::abs(jump) / 1000)
                       .arg(idText(m_activeSession ? m_activeSession->id : QUuid()),
                            unset.toString(Qt::ISODate), now.wall().toString(Qt::ISODate)));
    moveOpenSessionMoments(jump, now.wall());
    return now.wall();
}

void SessionManager::moveOpenSessionMoments(qint64 jumpMs, const QDateTime &now)
{
    if (!m_activeSession)
        return;
    // Every moment is moved, so the session keeps its stretches and breaks as they passed and a
    // running stretch still ends now: nothing overlaps, nothing ends before it starts, and the
    // session's day is the clock's day of now.
    m_activeSession->moveMoments(jumpMs);
    const QUuid id = m_activeSession->id;
    // The marker bounds the stretch a crash leaves open; it must not lie before the stretch.
    if (m_phase == SessionPhase::Running)
        Storage::setLastHeartbeat(id, now);
    else if (const std::optional<QDateTime> marker = Storage::lastHeartbeat(id))
        Storage::setLastHeartbeat(id, marker->addMSecs(jumpMs));
    persistActiveSession();
    // A heartbeat already sent stays as it went; those still waiting go with the new moments.
    if (m_liveHeartbeats)
        m_liveHeartbeats->moveWaitingMoments(jumpMs);
    requeueUnsentStart();
    // Today is the day the clock names now: a server figure of another day is not today's, and
    // today's finished sessions are that day's.
    if (m_serverTodayTotal && m_serverTodayTotal->date != dayKey(now)) {
        m_serverTodayTotal.reset();
        m_localTotalAtServerSync = 0.0;
    }
    recomputeCompletedToday();
}

void SessionManager::requeueUnsentStart()
{
    if (!m_store || m_activeSession->intervals.isEmpty())
        return;
    // A start already sent cannot change: the service takes the session's start from its
    // heartbeats. One still queued (the service was away) would tell it another start than they.
    const QList<QUuid> queued = m_store->pendingUploadIds(m_activeSession->id,
                                                          { Models::UploadTaskType::startSession });
    if (queued.isEmpty())
        return;
    // The new one first: while a start of the session is queued, its heartbeats wait behind it.
    enqueueSessionStart(*m_activeSession);
    for (const QUuid &task : queued)
        m_store->removeUpload(task);
    Log::write(Log::Category::Session, Log::Level::Info,
               QStringLiteral("Start of session %1 not sent yet: queued again on the clock as set")
                       .arg(idText(m_activeSession->id)));
}

void SessionManager::noteSampledInput(bool hadInput)
{
    const Time::Clock::Reading now = Time::Clock::read();
    const std::optional<qint64> previous = std::exchange(m_lastSampleElapsedMs, now.elapsedMsecs);
    if (!hadInput)
        return;
    // The tracker gives the input's moment on the wall clock of then. The input came after the
    // previous sample, so a moment outside that time is the clock's doing: set meanwhile, or set
    // back before, when the tracker keeps the earlier (later-looking) input as the latest.
    qint64 ago = 0;
    if (const std::optional<QDateTime> input = m_activityTracker->lastActivityAt())
        ago = now.wallMsecs - input->toMSecsSinceEpoch();
    const qint64 sincePrevious = previous ? now.elapsedMsecs - *previous : 0;
    m_lastInputElapsedMs = now.elapsedMsecs - std::clamp(ago, qint64(0), sincePrevious);
}

std::optional<QDateTime> SessionManager::lastInputAt(const QDateTime &now)
{
    // Measured back from now by the time that passed, so a clock set since the input (the
    // session's moments moved with it) cuts idle time where it began.
    if (m_lastInputElapsedMs)
        return now.addMSecs(*m_lastInputElapsedMs - Time::Clock::elapsedMsecs());
    // No sample saw input (the pulse did not run since): the tracker's moment, as it was given.
    if (m_activityTracker)
        return m_activityTracker->lastActivityAt();
    return std::nullopt;
}

} // namespace Core
