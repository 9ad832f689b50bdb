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
// in UTC with milliseconds, at its start. Any thread may call; nothing is reported beyond the
// results.
namespace Storage::StopRecord {

// Sets the session's record aside, unless it exists already. False when it could not be.
bool reserve(const QUuid &sessionId);
// Writes the moment into the reserved record and syncs it. Without a reserved record (a session
// of an earlier version) it makes one, which a full disk may refuse. False when not written.
bool write(const QUuid &sessionId, const QDateTime &stoppedAt);
// The moment written; none for a record that holds none, or no record.
std::optional<QDateTime> read(const QUuid &sessionId);
// Removes the record, once the stop is saved (or the session ended otherwise).
void release(const QUuid &sessionId);

} // namespace Storage::StopRecord
