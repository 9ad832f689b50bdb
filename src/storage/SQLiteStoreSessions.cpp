// The active session and the history of finished sessions.

#include "storage/SQLiteStore.h"

#include "models/JsonReaders.h"
#include "storage/SqlValues.h"
#include "time/Clock.h"

#include <QDebug>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>

using namespace Qt::StringLiterals;

namespace Storage {

namespace {

// Shared by removeActiveSession and completeSession. The values bind as domain key, then the
// session id as text.
const QString removeSessionStatement = u"DELETE FROM sessions WHERE domain_key = ? AND id = ?;"_s;

// The same compact JSON goes into both sessions.payload and session_history.payload, and is read
// back by decodeSessionPayload.
QByteArray encodePayload(const Models::Session &session)
{
    return QJsonDocument(session.toJson()).toJson(QJsonDocument::Compact);
}

// The values of the six columns both session tables begin with, id to payload. The three texts
// go in empty rather than null: the columns are NOT NULL.
QVariantList sessionColumns(const Models::Session &session, const QString &domainKey,
                            const QByteArray &payload)
{
    // The order matches the first six columns of both INSERT statements. Callers append
    // updated_at, or started_at and stopped_at, after these.
    return { SqlValues::uuidText(session.id),
             domainKey,
             SqlValues::nonNullText(session.deviceId),
             SqlValues::nonNullText(session.projectId),
             SqlValues::nonNullText(session.projectName),
             payload };
}

// The first interval's start, else now.
QDateTime sessionStart(const Models::Session &session, const QDateTime &now)
{
    // A session with no intervals starts at now, so its summary starts and ends at the same
    // instant.
    return session.intervals.isEmpty() ? now : session.intervals.first().startedAt;
}

// The last interval's stop when it is closed, else now.
QDateTime sessionEnd(const Models::Session &session, const QDateTime &now)
{
    // An open last interval ends at now, so a running session's end and duration grow with the
    // clock.
    if (session.intervals.isEmpty() || !session.intervals.last().stoppedAt)
        return now;
    return *session.intervals.last().stoppedAt;
}

} // namespace

// The payload and time are prepared before the lock, so the mutex is held only for the statement.
// updated_at is now, which loadActiveSessions sorts by.
bool SQLiteStore::saveActiveSession(const Models::Session &session)
{
    const QByteArray payload = encodePayload(session);
    const double now = SqlValues::toEpochSeconds(Time::Clock::nowUtc());

    return withLock([&] {
        const PreparedRun run
                = runPrepared(u"INSERT OR REPLACE INTO sessions (id, domain_key, device_id, "
                              "project_id, project_name, payload, updated_at) "
                              "VALUES (?, ?, ?, ?, ?, ?, ?);"_s,
                              sessionColumns(session, m_domainKey, payload) << now);
        // Logs SQLite's text to the console. The result returned is noteWrite's, not run.ran()
        // alone.
        if (!run.ran())
            qWarning() << "saveActiveSession: insert failed:" << run.query().lastError().text();
        return noteWrite(run.ran(), run.query(), u"save the active session");
    });
}

// With an id, only that session's row goes and the outcome is noted. Without one, every active
// session of this domain key goes and a failure is not noted.
void SQLiteStore::removeActiveSession(const std::optional<QUuid> &sessionId)
{
    withQuery([&](QSqlQuery &query) {
        if (sessionId) {
            noteWrite(SqlValues::run(query, removeSessionStatement,
                                     { m_domainKey, SqlValues::uuidText(*sessionId) }),
                      query, u"remove a finished session");
        } else {
            SqlValues::run(query, u"DELETE FROM sessions WHERE domain_key = ?;"_s, { m_domainKey });
        }
    });
}

// Newest first by updated_at. Payloads that fail to decode are skipped, and a failed query gives
// an empty list.
QList<Models::Session> SQLiteStore::loadActiveSessions()
{
    return withQuery([&](QSqlQuery &query) {
        QList<Models::Session> sessions;
        if (!SqlValues::run(query,
                            u"SELECT payload FROM sessions WHERE domain_key = ? "
                            "ORDER BY updated_at DESC;"_s,
                            { m_domainKey }))
            return sessions;
        while (query.next()) {
            if (std::optional<Models::Session> session
                = decodeSessionPayload(query.value(0).toByteArray()))
                sessions.append(std::move(*session));
        }
        return sessions;
    });
}

// Gives the most recently updated session that decoded, or nullopt when none did.
std::optional<Models::Session> SQLiteStore::loadActiveSession()
{
    // Takes the mutex through loadActiveSessions only: the mutex is not recursive.
    QList<Models::Session> sessions = loadActiveSessions();
    if (sessions.isEmpty())
        return std::nullopt;
    return sessions.takeFirst();
}

// Runs outside a transaction, unlike completeSession, so a failure here leaves the active session
// row as it was.
void SQLiteStore::appendSessionHistory(const Models::Session &session)
{
    withQuery([&](QSqlQuery &query) {
        const bool appended = insertHistory(query, session);
        if (!appended)
            qWarning() << "appendSessionHistory: insert failed:" << query.lastError().text();
        noteWrite(appended, query, u"record a finished session");
    });
}

// All steps share one transaction. History is skipped for a session with no intervals, and the
// heartbeat only when one is given. && stops at the first failing step, so the active row is
// removed only if the earlier steps succeed.
bool SQLiteStore::completeSession(const Models::Session &completed,
                                  const std::optional<Models::UploadTask> &finalHeartbeat)
{
    return withLock([&] {
        const std::optional<QString> failure = inTransaction([&](QSqlQuery &query) {
            return (completed.intervals.isEmpty() || insertHistory(query, completed))
                   && (!finalHeartbeat || insertUpload(query, *finalHeartbeat))
                   && SqlValues::run(query, removeSessionStatement,
                                     { m_domainKey, SqlValues::uuidText(completed.id) });
        });
        return noteWrite(
                !failure, failure.value_or(QString()),
                u"record the finished session %1"_s.arg(SqlValues::uuidText(completed.id)));
    });
}

// now is read once, so an open session's start and end use the same instant when it has no
// intervals.
bool SQLiteStore::insertHistory(QSqlQuery &query, const Models::Session &session)
{
    const QDateTime now = Time::Clock::nowUtc();
    return SqlValues::run(query,
                          u"INSERT OR REPLACE INTO session_history (id, domain_key, "
                          "device_id, project_id, project_name, payload, started_at, "
                          "stopped_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?);"_s,
                          sessionColumns(session, m_domainKey, encodePayload(session))
                                  << SqlValues::toEpochSeconds(sessionStart(session, now))
                                  << SqlValues::toEpochSeconds(sessionEnd(session, now)));
}

// Selects by started_at in the half-open range from to to. Undecodable payloads are skipped, and
// sessions still open count up to now.
QList<SQLiteStore::SessionSummaryRow> SQLiteStore::sessionSummaries(const QDateTime &from,
                                                                    const QDateTime &to)
{
    return withQuery([&](QSqlQuery &query) {
        QList<SessionSummaryRow> rows;
        // Bound as REAL seconds: a QDateTime would bind as ISO text, which SQLite sorts above
        // every REAL, so the range would match nothing.
        if (!SqlValues::run(query,
                            u"SELECT payload FROM session_history WHERE domain_key = ? "
                            "AND started_at >= ? AND started_at < ? ORDER BY started_at ASC;"_s,
                            { m_domainKey, SqlValues::toEpochSeconds(from),
                              SqlValues::toEpochSeconds(to) }))
            return rows;
        // Read once for the whole loop, so every open session in one call ends at the same
        // instant.
        const QDateTime now = Time::Clock::nowUtc();
        while (query.next()) {
            const std::optional<Models::Session> session
                    = decodeSessionPayload(query.value(0).toByteArray());
            if (!session)
                continue;
            const QDateTime end = sessionEnd(*session, now);
            rows.append(SessionSummaryRow{ session->projectName, session->durationSeconds(end),
                                           session->activityScore,
                                           sessionStart(*session, now).toUTC() });
        }
        return rows;
    });
}

// Returns nullopt when the bytes do not decode. Every caller skips such rows.
std::optional<Models::Session> SQLiteStore::decodeSessionPayload(const QByteArray &bytes)
{
    return Models::decodeStoredObject<Models::Session>(bytes);
}

} // namespace Storage
