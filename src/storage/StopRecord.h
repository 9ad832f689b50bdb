#pragma once

#include <QDateTime>
#include <QUuid>

#include <optional>

// A session's stop kept where writing it needs no new space: a disk that is full (settings and
// data share one disk on most homes) can refuse the database and the preferences, but not a
// change inside room that is already the program's. Each session's record is set aside when the
// session is first saved and overwritten in place by its stop, so a later run completes the
// session at the moment the user stopped it, even when this run ended before the stop could be
// saved anywhere else.
//
// The records are files in dataDir() + "/session-stops", one per session, named by the lower-case
// identifier: one block that holds nothing (zero bytes) until a stop writes its moment, ISO 8601
// in UTC with milliseconds, at its start. The same block keeps, 64 bytes in, the last moment the
// session was known to run when the program ends while it runs and cannot save that anywhere
// else: a later run ends the session's open interval there rather than at an older heartbeat
// marker. A session without a record (one of an earlier version, or one begun on a disk without
// room for its record) has its stop kept in the preferences instead, as the session's stop
// request, where earlier versions kept every stop. This is the one place that writes and reads a
// session's stop for a later run. Any thread may call; nothing is reported beyond the results but
// a failed background sync, which is logged.
namespace Storage::StopRecord {

// Sets the session's record aside, unless it exists already, and syncs it. False when it could
// not be.
bool reserve(const QUuid &sessionId);
// The same, but the sync runs on the global thread pool and the caller does not wait for it: the
// record has its room when this returns, so a full disk cannot refuse a stop written into it
// from then on, nor does a killed process lose it; only a power cut before the sync is through
// can, as it can the session's own row, whose commit is synced in the background as well. For
// the GUI thread, which a disk slow to flush would otherwise stop for as long as a sync takes.
bool reserveSyncingLater(const QUuid &sessionId);
// Writes the moment into the reserved record and syncs it. Without a reserved record it makes
// one, which a full disk may refuse; the preferences then keep the moment, as far as they can be
// written. True when the record holds it.
bool write(const QUuid &sessionId, const QDateTime &stoppedAt);
// The moment kept: the record's, else the preferences'; none when neither holds one.
std::optional<QDateTime> read(const QUuid &sessionId);
// Writes the last moment the session was known to run into its record and syncs it; it is no
// stop. Without a reserved record it makes one, which a full disk may refuse. True when the
// record holds it.
bool writeLastRunning(const QUuid &sessionId, const QDateTime &moment);
// That moment, when the record holds one.
std::optional<QDateTime> lastRunning(const QUuid &sessionId);
// Forgets the stop in both places, once it is saved (or the session ended otherwise).
void release(const QUuid &sessionId);

} // namespace Storage::StopRecord
