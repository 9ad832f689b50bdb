// The figures of the ten-minute activity segments, and the launch cleanup.

#include "storage/SQLiteStore.h"

#include "storage/SqlValues.h"
#include "time/Clock.h"

#include <QSqlQuery>

#include <algorithm>
#include <atomic>

using namespace Qt::StringLiterals;

namespace Storage {

namespace {

// Every segment spans this many seconds. 450 active seconds in one segment read as 450 × 100 / 600
// = 75 percent, and a segment tracked for 300 seconds weighs 50 in activityTotals.
constexpr double segmentSeconds = 600.0;

// Reads the six columns segment_date ... keyboard_movements, in that order.
SQLiteStore::ActivitySegmentRow segmentFromRow(const SqliteStatement &row)
{
    // The braces fill ActivitySegmentRow's members in declaration order, so that order must match
    // the column order of segmentSql and pendingSegmentsSql.
    return SQLiteStore::ActivitySegmentRow{
        row.text(0), row.integer(1), row.integer(2), row.integer(3), row.integer(4), row.integer(5),
    };
}

// This returns at most one row, because domain_key, segment_date and segment_number together form
// the conflict target of the upsert below.
constexpr char segmentSql[] = "SELECT segment_date, segment_number, active_seconds, "
                              "non_idle_seconds, mouse_movements, keyboard_movements "
                              "FROM activity_segments WHERE domain_key = ? "
                              "AND segment_date = ? AND segment_number = ?;";
// "yyyy-MM-dd" texts compare in calendar order.
constexpr char pendingSegmentsSql[]
        = "SELECT segment_date, segment_number, active_seconds, "
          "non_idle_seconds, mouse_movements, keyboard_movements "
          "FROM activity_segments WHERE domain_key = ? AND uploaded_at IS NULL "
          "AND (segment_date < ? OR (segment_date = ? AND segment_number < ?)) "
          "AND NOT (active_seconds = 0 AND non_idle_seconds = 0 "
          "AND mouse_movements = 0 AND keyboard_movements = 0) "
          "ORDER BY segment_date ASC, segment_number ASC;";

// Counts upsert calls across every store in the process. It is atomic so that any thread can read
// it without taking a store's lock.
std::atomic<quint64> s_activitySegmentWrites{ 0 };

} // namespace

// A plain atomic load, so it takes no lock and may trail a write that is still running on another
// thread.
quint64 SQLiteStore::activitySegmentWrites()
{
    return s_activitySegmentWrites.load();
}

// The key is domain key, date and number, so a repeated call overwrites the figures instead of
// adding to them. Calls with 120 and then 300 active seconds leave 300 in the row.
void SQLiteStore::upsertActivitySegment(const QString &date, int number, int activeSeconds,
                                        int nonIdleSeconds, int mouseMovements,
                                        int keyboardMovements,
                                        const std::optional<QString> &domainKey)
{
    // Runs under the store's mutex, so that the statement and the note of its outcome stay
    // together.
    withLock([&] {
        // The figures are running totals: replace them, and make the segment wait for upload
        // again.
        const PreparedRun run = runPrepared(
                u"INSERT INTO activity_segments (domain_key, segment_date, segment_number, "
                "active_seconds, non_idle_seconds, mouse_movements, keyboard_movements, "
                "uploaded_at) VALUES (?, ?, ?, ?, ?, ?, ?, NULL) "
                "ON CONFLICT(domain_key, segment_date, segment_number) DO UPDATE SET "
                "active_seconds = excluded.active_seconds, "
                "non_idle_seconds = excluded.non_idle_seconds, "
                "mouse_movements = excluded.mouse_movements, "
                "keyboard_movements = excluded.keyboard_movements, uploaded_at = NULL;"_s,
                { boundDomainKey(domainKey), SqlValues::nonNullText(date), number, activeSeconds,
                  nonIdleSeconds, mouseMovements, keyboardMovements });
        // Records whether the upsert ran. The text names the segment, for example "store the
        // activity of segment 7 of" followed by the date.
        noteWrite(run.ran(), run.query(),
                  u"store the activity of segment %1 of %2"_s.arg(number).arg(date));
    });
    // Counted after the lock is released and whether or not the write succeeded, so this counts
    // attempts.
    ++s_activitySegmentWrites;
}

// Returns nullopt when no row matches the domain key, date and number.
std::optional<SQLiteStore::ActivitySegmentRow>
SQLiteStore::activitySegment(const QString &date, int number,
                             const std::optional<QString> &domainKey)
{
    return withLock([&]() -> std::optional<ActivitySegmentRow> {
        // Read straight from the connection, as the upload worker's statements are.
        SqliteStatement &query = nativeStatement(segmentSql);
        // The three placeholders are bound in the order of segmentSql's WHERE clause: domain key,
        // date, number.
        query.bind(1, boundDomainKey(domainKey));
        query.bind(2, date);
        query.bind(3, number);
        std::optional<ActivitySegmentRow> row;
        if (query.next())
            row = segmentFromRow(query);
        // The cached statement is reset before returning, so that the next call, which gets the
        // same statement, binds and steps from the start.
        query.reset();
        return row;
    });
}

// The time is read before the lock is taken. Only rows of this store's own domain key are marked,
// and a later upsert of the same segment sets uploaded_at back to NULL, so a segment that changes
// after upload is sent again.
void SQLiteStore::markActivitySegmentUploaded(const QString &date, int number)
{
    const double now = SqlValues::toEpochSeconds(Time::Clock::nowUtc());
    withLock([&] {
        runPrepared(u"UPDATE activity_segments SET uploaded_at = ? WHERE domain_key = ? "
                    "AND segment_date = ? AND segment_number = ?;"_s,
                    { now, m_domainKey, SqlValues::nonNullText(date), number });
    });
}

// Returns the segments not yet uploaded that lie strictly before the open one, oldest first,
// leaving out segments whose four figures are all zero. With the open segment 7 of day D, it
// returns earlier days plus segments 0 to 6 of D.
QList<SQLiteStore::ActivitySegmentRow> SQLiteStore::pendingActivitySegments(const QString &openDate,
                                                                            int openNumber)
{
    return withLock([&] {
        // Read straight from the connection: the upload worker asks for every batch it sends.
        SqliteStatement &query = nativeStatement(pendingSegmentsSql);
        query.bind(1, m_domainKey);
        query.bind(2, openDate);
        // openDate is bound twice: once for the earlier-day test and once for the same-day test.
        query.bind(3, openDate);
        query.bind(4, openNumber);
        QList<ActivitySegmentRow> rows;
        while (query.next())
            rows.append(segmentFromRow(query));
        query.reset();
        return rows;
    });
}

// Takes the newest segment by date, then by number. It returns nullopt when the query fails or
// finds no row. The clamp keeps the result within 0 to 100 even when active_seconds is above 600.
std::optional<double> SQLiteStore::latestSegmentActivityPercent()
{
    return withQuery([&](QSqlQuery &query) -> std::optional<double> {
        if (!SqlValues::runForRow(query,
                                  u"SELECT active_seconds FROM activity_segments "
                                  "WHERE domain_key = ? "
                                  "ORDER BY segment_date DESC, segment_number DESC LIMIT 1;"_s,
                                  { m_domainKey }))
            return std::nullopt;
        return std::clamp(query.value(0).toDouble() * 100.0 / segmentSeconds, 0.0, 100.0);
    });
}

// The dates form a half-open range, with from's local date included and to's excluded. The caller
// divides first by second to get a weighted mean.
std::pair<double, double> SQLiteStore::activityTotals(const QDateTime &from, const QDateTime &to)
{
    // Taken in local time to match segment_date; the yyyy-MM-dd texts compare in calendar order.
    const QString fromDate = localDateKey(from);
    const QString toDate = localDateKey(to);

    return withQuery([&](QSqlQuery &query) {
        std::pair<double, double> totals{ 0.0, 0.0 }; // sum of activity x weight, sum of weights
        if (!SqlValues::run(query,
                            u"SELECT active_seconds, non_idle_seconds FROM activity_segments "
                            "WHERE domain_key = ? AND segment_date >= ? AND segment_date < ? "
                            "ORDER BY segment_date ASC, segment_number ASC;"_s,
                            { m_domainKey, fromDate, toDate }))
            return totals;
        while (query.next()) {
            const double active = query.value(0).toDouble();
            const double tracked = query.value(1).toDouble();
            // Skips segments with nothing tracked. This also keeps the division below away from
            // zero.
            if (tracked <= 0)
                continue;
            // Over the tracked seconds, not the whole ten minutes: a session that covers half a
            // segment would otherwise count as half as active as it was. Input seen while
            // nothing was tracked does not count.
            const double activity = std::min(active, tracked) * 100.0 / tracked;
            // A worked case: 150 active of 300 tracked gives activity 50 and weight 50, adding
            // 2500 and 50. 600 active of 600 tracked adds 10000 and 100. The mean is 12500 / 150,
            // about 83.3.
            const double weight = tracked * 100.0 / segmentSeconds;
            totals.first += activity * weight;
            totals.second += weight;
        }
        return totals;
    });
}

// Returns the total rows removed by the statements that succeeded.
int SQLiteStore::purgeStaleRows(const QString &cutoffDate, const std::optional<QString> &domainKey,
                                bool purgeGlobalRows)
{
    return withQuery([&](QSqlQuery &query) {
        QList<std::pair<QString, QVariantList>> statements;
        // Only when asked: this clears the rows kept under the 'global' key in both tables.
        if (purgeGlobalRows) {
            statements.append({ u"DELETE FROM upload_queue WHERE domain_key = 'global';"_s, {} });
            statements.append(
                    { u"DELETE FROM activity_segments WHERE domain_key = 'global';"_s, {} });
        }
        // All-zero segments that were never uploaded go in every domain key, including this
        // store's own.
        statements.append(
                { u"DELETE FROM activity_segments WHERE uploaded_at IS NULL AND active_seconds = 0 "
                  "AND non_idle_seconds = 0 AND mouse_movements = 0 AND keyboard_movements = 0;"_s,
                  {} });
        // Segments of other domain keys that were never uploaded and are dated before the cutoff
        // go. Uploaded ones stay.
        statements.append({ u"DELETE FROM activity_segments WHERE domain_key != ? AND uploaded_at "
                            "IS NULL AND segment_date < ?;"_s,
                            { boundDomainKey(domainKey), SqlValues::nonNullText(cutoffDate) } });
        // Each statement is prepared and run on its own; a failed one removes nothing and does
        // not stop the others.
        int removed = 0;
        for (const auto &[statement, values] : statements) {
            // numRowsAffected gives -1 when the count is unknown; max turns that into 0 so it
            // cannot lower the total.
            if (SqlValues::run(query, statement, values))
                removed += std::max(query.numRowsAffected(), 0);
        }
        return removed;
    });
}

// Qt::ISODate gives yyyy-MM-dd, the same form as the segment_date texts these queries compare
// against.
QString SQLiteStore::localDateKey(const QDateTime &time)
{
    return time.toLocalTime().date().toString(Qt::ISODate);
}

} // namespace Storage
