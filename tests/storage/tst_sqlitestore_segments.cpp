/*
 * Exercises SQLiteStore's activity-segment table and its purge of stale rows, with a fresh
 * database for each test. Rows are written through the upsert helper. They are checked both
 * through the store's own queries and through raw SQL via rows(), which reads the database file
 * directly. The store keys each row by date, segment number and domain key. A row written without
 * an explicit key takes the store's current domain, which the purge tests show is "global" until
 * setDomainKey is called. init builds the XDG root before the store, and cleanup tears them down
 * in the opposite order.
 */
#include "TestEnvironment.h"

#include "FreshXdgRoot.h"
#include "SQLiteStoreFixture.h"
#include "storage/SQLiteStore.h"

#include <QPoint>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace SQLiteStoreFixture;
using Segment = Storage::SQLiteStore::ActivitySegmentRow;
using Segments = QList<Segment>;
using Storage::SQLiteStore;

namespace {

// Fixed UTC instant, with milliseconds, used as the due time of queued upload tasks and the start
// of the session-history row in the purge tests.
const QDateTime base = QDateTime(QDate(2025, 3, 4), QTime(9, 0, 0, 250), Qt::UTC);

// Runs the SQL against the store's database file and returns one string per result row, with
// columns joined by '|' as the expected "1|1" shows. If the run fails it returns a marker line, so
// the comparison fails instead of matching an expected empty list.
QStringList rows(const QString &sql)
{
    QStringList result;
    if (!sqlite(databaseFile(), sql, &result))
        result = QStringList{ u"<sqlite3 failed>"_s };
    return result;
}

// Builds a row in ActivitySegmentRow's field order; figures not given default to zero, so
// segment(date, n, 0) is an all-zero row.
Segment segment(const QString &date, int number, int active, int nonIdle = 0, int mouse = 0,
                int keyboard = 0)
{
    return Segment{ date, number, active, nonIdle, mouse, keyboard };
}

// A nullopt domainKey lets the store use its current domain; a given key stores the row under that
// key, whatever the current domain is.
void upsert(SQLiteStore &store, const Segment &row,
            const std::optional<QString> &domainKey = std::nullopt)
{
    store.upsertActivitySegment(row.segmentDate, row.segmentNumber, row.activeSeconds,
                                row.nonIdleSeconds, row.mouseMovements, row.keyboardMovements,
                                domainKey);
}

} // namespace

class TestSQLiteStoreSegments : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void upsertReplacesFiguresAndWaitsAgain();
    void pendingSegmentsStopBeforeOpenOne_data();
    void pendingSegmentsStopBeforeOpenOne();
    void pendingSegmentsSkipEmptySentAndForeign();
    void explicitDomainKeepsSegmentWithItsAccount();
    void latestActivityIsClampedPercent_data();
    void latestActivityIsClampedPercent();
    void totalsWeighLocalDays_data();
    void totalsWeighLocalDays();
    void averageIsTheShareOfTrackedSecondsWithInput_data();
    void averageIsTheShareOfTrackedSecondsWithInput();
    void purgeRemovesUnattributableRows();
    void purgeUnderGlobalDomainStillRemovesGlobalRows();
    void purgeCanSpareGlobalRows();

private:
    // A fresh XDG root per test, so each store opens a new database; it must outlive m_store.
    std::unique_ptr<FreshXdgRoot> m_root;
    std::unique_ptr<SQLiteStore> m_store;
};

void TestSQLiteStoreSegments::init()
{
    m_root = std::make_unique<FreshXdgRoot>();
    // Set before the store is built, so any warning while it opens the database, or later in the
    // test, fails the test.
    QTest::failOnWarning(QRegularExpression(u".*"_s));
    m_store = std::make_unique<SQLiteStore>();
}

void TestSQLiteStoreSegments::cleanup()
{
    // The store goes first, so the database is closed before its root directory is removed.
    m_store.reset();
    m_root.reset();
}

// An upsert of an existing (date, number) replaces all four figures instead of adding a row, and
// it clears uploaded_at, so a segment already sent becomes pending again with its new figures.
void TestSQLiteStoreSegments::upsertReplacesFiguresAndWaitsAgain()
{
    upsert(*m_store, segment(u"2025-03-04"_s, 54, 120, 300, 15, 40));
    upsert(*m_store, segment(u"2025-03-04"_s, 54, 180, 420, 20, 55));
    QCOMPARE(m_store->activitySegment(u"2025-03-04"_s, 54),
             segment(u"2025-03-04"_s, 54, 180, 420, 20, 55));
    QCOMPARE(rows(u"SELECT count(*), uploaded_at IS NULL FROM activity_segments;"_s),
             QStringList{ u"1|1"_s });

    m_store->markActivitySegmentUploaded(u"2025-03-04"_s, 54);
    // The upload mark is stored as a REAL, not as NULL or text.
    QCOMPARE(rows(u"SELECT typeof(uploaded_at) FROM activity_segments;"_s),
             QStringList{ u"real"_s });
    // An open segment on the next day puts every 2025-03-04 segment before it, so only the upload
    // mark keeps this one out.
    QVERIFY(m_store->pendingActivitySegments(u"2025-03-05"_s, 0).isEmpty());

    upsert(*m_store, segment(u"2025-03-04"_s, 54, 240, 480, 21, 56));
    QCOMPARE(m_store->pendingActivitySegments(u"2025-03-05"_s, 0),
             Segments{ segment(u"2025-03-04"_s, 54, 240, 480, 21, 56) });
}

// Each row names the open segment, and pendingActivitySegments returns only segments strictly
// before it, ordered by date and then number. An earlier date therefore excludes everything
// whatever its number, as 143 in the last row shows.
void TestSQLiteStoreSegments::pendingSegmentsStopBeforeOpenOne_data()
{
    QTest::addColumn<QString>("openDate");
    QTest::addColumn<int>("openNumber");
    QTest::addColumn<QList<int>>("expected"); // numbers of 2025-03-04

    QTest::newRow("open segment itself is left out") << u"2025-03-04"_s << 54 << QList<int>{ 53 };
    QTest::newRow("segments after the open one are left out")
            << u"2025-03-04"_s << 1 << QList<int>{};
    QTest::newRow("next day takes all, in order") << u"2025-03-05"_s << 0 << QList<int>{ 53, 54 };
    QTest::newRow("earlier day takes none") << u"2025-03-03"_s << 143 << QList<int>{};
}

void TestSQLiteStoreSegments::pendingSegmentsStopBeforeOpenOne()
{
    QFETCH(QString, openDate);
    QFETCH(int, openNumber);
    QFETCH(QList<int>, expected);
    // Inserted with 54 before 53, so the ascending order in the expected list comes from the
    // store, not from insertion.
    upsert(*m_store, segment(u"2025-03-04"_s, 54, 120));
    upsert(*m_store, segment(u"2025-03-04"_s, 53, 60));

    Segments expectedRows;
    for (int number : expected)
        expectedRows.append(segment(u"2025-03-04"_s, number, number == 53 ? 60 : 120));
    QCOMPARE(m_store->pendingActivitySegments(openDate, openNumber), expectedRows);
}

void TestSQLiteStoreSegments::pendingSegmentsSkipEmptySentAndForeign()
{
    // Zero seconds but one keyboard movement: one nonzero figure is enough for the row to be
    // pending.
    const Segment counted = segment(u"2025-03-03"_s, 143, 0, 0, 0, 1);
    // All four figures zero: an empty row, left out of the pending list.
    upsert(*m_store, segment(u"2025-03-04"_s, 10, 0, 0, 0, 0));
    upsert(*m_store, segment(u"2025-03-04"_s, 11, 50));
    m_store->markActivitySegmentUploaded(u"2025-03-04"_s, 11);
    // Stored under another domain than the current one, so the current domain's pending list
    // leaves it out.
    upsert(*m_store, segment(u"2025-03-04"_s, 12, 50), u"other.example.com"_s);
    upsert(*m_store, counted);

    QCOMPARE(m_store->pendingActivitySegments(u"2025-03-05"_s, 0), Segments{ counted });
}

void TestSQLiteStoreSegments::explicitDomainKeepsSegmentWithItsAccount()
{
    const Segment row = segment(u"2025-03-04"_s, 54, 120, 300, 15, 40);
    m_store->setDomainKey(u"new.example.com"_s);
    upsert(*m_store, row, u"old.example.com"_s);

    // Without a domain argument the lookup uses the current domain, new.example.com, and finds
    // nothing.
    QCOMPARE(m_store->activitySegment(u"2025-03-04"_s, 54), std::nullopt);
    QCOMPARE(m_store->activitySegment(u"2025-03-04"_s, 54, u"old.example.com"_s), row);
    m_store->setDomainKey(u"old.example.com"_s);
    // Once the current domain matches the row's key, the row is pending like any other.
    QCOMPARE(m_store->pendingActivitySegments(u"2025-03-05"_s, 0), Segments{ row });
}

// The expected values fit active seconds as a percent of a 600-second segment, capped at 100: 720
// gives 100 and 150 gives 25. The latest segment is picked by date, then by number, whatever the
// insertion order.
void TestSQLiteStoreSegments::latestActivityIsClampedPercent_data()
{
    QTest::addColumn<Segments>("segments");
    QTest::addColumn<std::optional<double>>("expected");

    QTest::newRow("no segment") << Segments{} << std::optional<double>();
    QTest::newRow("more than a segment's seconds gives 100")
            << Segments{ segment(u"2025-03-04"_s, 54, 720) } << std::optional(100.0);
    QTest::newRow("nothing active gives 0")
            << Segments{ segment(u"2025-03-04"_s, 54, 0) } << std::optional(0.0);
    QTest::newRow("newest by date, then number")
            << Segments{ segment(u"2025-03-05"_s, 0, 300), segment(u"2025-03-04"_s, 143, 600),
                         segment(u"2025-03-05"_s, 1, 150) }
            << std::optional(25.0);
}

void TestSQLiteStoreSegments::latestActivityIsClampedPercent()
{
    QFETCH(Segments, segments);
    QFETCH(std::optional<double>, expected);
    for (const Segment &row : segments)
        upsert(*m_store, row);
    // A later row of another domain is added in every case and never wins, so the no-segment case
    // still gives nullopt.
    upsert(*m_store, segment(u"2025-03-06"_s, 0, 600), u"other.example.com"_s);

    QCOMPARE(m_store->latestSegmentActivityPercent(), expected);
}

void TestSQLiteStoreSegments::totalsWeighLocalDays_data()
{
    QTest::addColumn<QTime>("localTime");

    // Local times whose UTC date differs from the local one in some zone: early in the morning
    // east of Greenwich, late in the evening west of it.
    QTest::newRow("from and to early in the local morning") << QTime(1, 0);
    QTest::newRow("from and to late in the local evening") << QTime(23, 0);
}

// Only the 2025-03-04 rows count, since the 600/600 rows of 03-03 and 03-05 would add weight. This
// holds for bounds near midnight in any zone, so the window is taken by local date.
void TestSQLiteStoreSegments::totalsWeighLocalDays()
{
    QFETCH(QTime, localTime);
    upsert(*m_store, segment(u"2025-03-03"_s, 143, 600, 600));
    upsert(*m_store, segment(u"2025-03-04"_s, 0, 600, 600));
    upsert(*m_store, segment(u"2025-03-04"_s, 1, 150, 300));
    upsert(*m_store, segment(u"2025-03-04"_s, 2, 600, 0));
    upsert(*m_store, segment(u"2025-03-05"_s, 0, 600, 600));
    // Built without a time spec, so from and to are local times.
    const QDateTime from(QDate(2025, 3, 4), localTime);
    const QDateTime to(QDate(2025, 3, 5), localTime);

    // (100 x 100 + 50 x 50) over the weights 100 + 50: the second segment had input in half of
    // its 300 tracked seconds. A segment without non-idle time adds nothing to either.
    QCOMPARE(m_store->activityTotals(from, to), std::make_pair(12500.0, 150.0));
    // The key is the local calendar date, even where 01:00 or 23:00 local falls on another UTC
    // date.
    QCOMPARE(SQLiteStore::localDateKey(from), u"2025-03-04"_s);
}

void TestSQLiteStoreSegments::averageIsTheShareOfTrackedSecondsWithInput_data()
{
    // Segments of 2025-03-04 as (active, non-idle) seconds, and the average the totals give.
    QTest::addColumn<QList<QPoint>>("segments");
    QTest::addColumn<double>("average");
    // One ten-minute session from 09:05: 37 seconds with input, as its own record says 6.2 %.
    QTest::newRow("a session across two half segments")
            << QList<QPoint>{ { 20, 300 }, { 17, 300 } } << 37.0 * 100 / 600;
    // 60 of 60 non-idle seconds is 100 % with weight 10, and 60 of 600 is 10 % with weight 100:
    // (1000 + 1000) / 110 = 18.18, the same as 120 x 100 / 660.
    QTest::newRow("a whole segment and a short one")
            << QList<QPoint>{ { 60, 600 }, { 60, 60 } } << 120.0 * 100 / 660;
    // Input counted while the session was paused is not tracked time.
    QTest::newRow("input beyond the tracked seconds") << QList<QPoint>{ { 90, 60 } } << 100.0;
    // No non-idle seconds gives zero weight, so the guard in the test yields 0.
    QTest::newRow("input while nothing was tracked") << QList<QPoint>{ { 90, 0 } } << 0.0;
}

// What Summary shows as the average activity for the same work the session's own record counts.
void TestSQLiteStoreSegments::averageIsTheShareOfTrackedSecondsWithInput()
{
    QFETCH(QList<QPoint>, segments);
    QFETCH(double, average);
    // Consecutive segment numbers from 54 on one date; x is active seconds and y is non-idle
    // seconds.
    for (int i = 0; i < segments.size(); ++i)
        upsert(*m_store, segment(u"2025-03-04"_s, 54 + i, segments[i].x(), segments[i].y()));
    // A noon-to-noon local window that holds all of 2025-03-04.
    const auto [weighted, weight] = m_store->activityTotals(
            QDateTime(QDate(2025, 3, 4), QTime(12, 0)), QDateTime(QDate(2025, 3, 5), QTime(12, 0)));
    QCOMPARE(weight > 0 ? weighted / weight : 0.0, average);
}

// With the store's domain set, the purge removes the global uploads and segments, the current
// domain's empty unsent segment and another domain's unsent segment dated before the cutoff. It
// keeps a sent segment, the session history and the current domain's old non-empty segment.
void TestSQLiteStoreSegments::purgeRemovesUnattributableRows()
{
    m_store->setDomainKey(u"acme.example.com"_s);
    const QString cutoff = u"2025-02-01"_s;
    m_store->enqueueUpload(task(Models::UploadTaskType::heartbeat, 100, base), u"global"_s);
    m_store->enqueueUpload(task(Models::UploadTaskType::screenshot, 10, base), u"global"_s);
    // No domain argument: queued under acme.example.com, the only upload left after the purge.
    m_store->enqueueUpload(task(Models::UploadTaskType::screenshot, 10, base));
    upsert(*m_store, segment(u"2025-03-04"_s, 1, 60), u"global"_s);
    upsert(*m_store, segment(u"2024-01-01"_s, 1, 60), u"global"_s);
    upsert(*m_store, segment(u"2024-01-01"_s, 2, 60)); // own, old: kept
    upsert(*m_store, segment(u"2025-03-04"_s, 3, 0));  // own, empty: removed
    upsert(*m_store, segment(u"2025-01-31"_s, 4, 60), u"other.example.com"_s); // removed
    upsert(*m_store, segment(u"2025-02-01"_s, 5, 60), u"other.example.com"_s); // at cutoff
    upsert(*m_store, segment(u"2024-01-01"_s, 6, 0), u"other.example.com"_s);
    // markActivitySegmentUploaded takes no domain, so the current domain is switched around the
    // call that marks segment 6.
    m_store->setDomainKey(u"other.example.com"_s);
    m_store->markActivitySegmentUploaded(u"2024-01-01"_s, 6); // sent, even empty: kept
    m_store->setDomainKey(u"acme.example.com"_s);
    m_store->appendSessionHistory(session(base, base.addSecs(60)));

    // Six rows go: the two global uploads, the two global segments, own empty segment 3 and
    // foreign segment 4, dated before the cutoff.
    QCOMPARE(m_store->purgeStaleRows(cutoff), 6);

    QCOMPARE(rows(u"SELECT domain_key, segment_number FROM activity_segments "
                  "ORDER BY segment_number;"_s),
             (QStringList{ u"acme.example.com|2"_s, u"other.example.com|5"_s,
                           u"other.example.com|6"_s }));
    QCOMPARE(rows(u"SELECT domain_key FROM upload_queue;"_s), QStringList{ u"acme.example.com"_s });
    QCOMPARE(rows(u"SELECT count(*) FROM session_history;"_s), QStringList{ u"1"_s });
    // A second run finds nothing left to remove.
    QCOMPARE(m_store->purgeStaleRows(cutoff), 0);
}

// Passing acme.example.com while the store itself is still global keeps that domain's old segment
// and still removes the global heartbeat and segment: 2 rows.
void TestSQLiteStoreSegments::purgeUnderGlobalDomainStillRemovesGlobalRows()
{
    m_store->enqueueUpload(task(Models::UploadTaskType::heartbeat, 100, base));
    upsert(*m_store, segment(u"2025-03-04"_s, 1, 60));
    upsert(*m_store, segment(u"2024-01-01"_s, 2, 60), u"acme.example.com"_s);

    QCOMPARE(m_store->purgeStaleRows(u"2025-02-01"_s, u"acme.example.com"_s), 2);

    QCOMPARE(rows(u"SELECT domain_key FROM activity_segments;"_s),
             QStringList{ u"acme.example.com"_s });
    // The global heartbeat is gone, so nothing is due.
    QCOMPARE(m_store->nextDueUpload(base), std::nullopt);
}

// With the third argument false, the non-empty global segment and the global heartbeat survive;
// only the two rows marked below go.
void TestSQLiteStoreSegments::purgeCanSpareGlobalRows()
{
    m_store->enqueueUpload(task(Models::UploadTaskType::heartbeat, 100, base));
    upsert(*m_store, segment(u"2025-03-04"_s, 1, 60));
    upsert(*m_store, segment(u"2025-03-04"_s, 2, 0));                         // empty: removed
    upsert(*m_store, segment(u"2024-01-01"_s, 3, 60), u"acme.example.com"_s); // old: removed

    QCOMPARE(m_store->purgeStaleRows(u"2025-02-01"_s, std::nullopt, false), 2);

    QCOMPARE(rows(u"SELECT domain_key, segment_number FROM activity_segments;"_s),
             QStringList{ u"global|1"_s });
    QCOMPARE(rows(u"SELECT domain_key FROM upload_queue;"_s), QStringList{ u"global"_s });
}

CLOCKWARDEN_GUILESS_TEST_MAIN(TestSQLiteStoreSegments)
#include "tst_sqlitestore_segments.moc"
