/*
 * Checks segmentKeyAt, which turns an instant and a zone into the local date and a number from 0
 * to 143 counting ten-minute steps of local wall-clock time, and checks that SegmentKeyCache gives
 * the same keys. Data rows pin the edges of the day in zones ahead of and behind UTC and across
 * offset changes. numbersOfDay and allNumbersBut walk a whole local day to show which numbers a
 * skipped hour never yields. The cache is compared with the function at sub-second steps across
 * boundaries, then moved back in time and given a new zone.
 */
#include "TestEnvironment.h"

#include "storage/SegmentKey.h"
#include "storage/SegmentKeyCache.h"

#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;
using Services::SegmentKey;
using Services::segmentKeyAt;
using Storage::SegmentKeyCache;

namespace {

// Parses an ISO string with optional milliseconds and returns the instant with a UTC spec; every
// literal here ends in Z, so only the spec changes.
QDateTime utc(const QString &iso)
{
    return QDateTime::fromString(iso, Qt::ISODateWithMs).toUTC();
}

// Every segment number met while walking the local day that begins at `from`, minute by minute.
QSet<int> numbersOfDay(const QDateTime &from, const QDateTime &to, const QTimeZone &zone)
{
    QSet<int> numbers;
    // Each ten-minute segment is met ten times; the set keeps each number once, so the result
    // shows which numbers occur, not how often.
    for (QDateTime moment = from; moment < to; moment = moment.addSecs(60)) {
        const SegmentKey key = segmentKeyAt(moment, zone);
        // Only minutes on the local date of `from` count, so a `to` that reaches into the next
        // local day adds nothing.
        if (key.date == from.toTimeZone(zone).date().toString(Qt::ISODate))
            numbers.insert(key.number);
    }
    return numbers;
}

// Returns 0..143 without the inclusive range first..last; 144 ten-minute segments make a day, so
// (12, 17) leaves 138 numbers.
QSet<int> allNumbersBut(int first, int last)
{
    QSet<int> numbers;
    for (int n = 0; n < 144; ++n) {
        if (n < first || n > last)
            numbers.insert(n);
    }
    return numbers;
}

} // namespace

// Runs under several TZ values; every company zone here differs from the machine's.
class TestSegmentKey : public QObject
{
    Q_OBJECT

private slots:
    void namesSegmentInCompanyZone_data();
    void namesSegmentInCompanyZone();
    void dependsOnInstantOnly();
    void skipsNumbersOfSkippedHour_data();
    void skipsNumbersOfSkippedHour();
    void invalidMomentGivesEmptyKey();
    void cacheAgreesAcrossBoundariesAndOffsetChanges_data();
    void cacheAgreesAcrossBoundariesAndOffsetChanges();
    void cacheFollowsAClockSetBackAndANewZone();
};

void TestSegmentKey::namesSegmentInCompanyZone_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QString>("date");
    QTest::addColumn<int>("number");

    // Bangkok is UTC+7 all year: 16:55Z is 23:55 local, 23 * 6 + 5 = 143, and five minutes later
    // the local date turns over at segment 0.
    QTest::newRow("16:55 UTC is the last segment of the same day seven hours ahead")
            << QByteArray("Asia/Bangkok") << utc(u"2025-03-04T16:55:00Z"_s) << u"2025-03-04"_s
            << 143;
    QTest::newRow("17:00 UTC is segment 0 of the next day seven hours ahead")
            << QByteArray("Asia/Bangkok") << utc(u"2025-03-04T17:00:00Z"_s) << u"2025-03-05"_s << 0;
    // Kolkata is UTC+5:30; these rows probe both edges of segment 0, to the millisecond, and the
    // last second of the day.
    QTest::newRow("local midnight is segment 0")
            << QByteArray("Asia/Kolkata") << utc(u"2025-03-04T18:30:00Z"_s) << u"2025-03-05"_s << 0;
    QTest::newRow("local 00:09:59.999 is still segment 0")
            << QByteArray("Asia/Kolkata") << utc(u"2025-03-04T18:39:59.999Z"_s) << u"2025-03-05"_s
            << 0;
    QTest::newRow("local 00:10:00 is segment 1")
            << QByteArray("Asia/Kolkata") << utc(u"2025-03-04T18:40:00Z"_s) << u"2025-03-05"_s << 1;
    QTest::newRow("local 23:59:59 is segment 143")
            << QByteArray("Asia/Kolkata") << utc(u"2025-03-05T18:29:59Z"_s) << u"2025-03-05"_s
            << 143;
    // Honolulu is UTC-10: 09:59Z is 23:59 of the previous local day.
    QTest::newRow("a day behind UTC") << QByteArray("Pacific/Honolulu")
                                      << utc(u"2025-03-05T09:59:00Z"_s) << u"2025-03-04"_s << 143;
    // Both Berlin rows name 02:30 local, once at UTC+2 and once at UTC+1; the number follows the
    // wall clock, so the repeated hour gives 15 twice.
    QTest::newRow("02:30 summer time before the clocks go back")
            << QByteArray("Europe/Berlin") << utc(u"2024-10-27T00:30:00Z"_s) << u"2024-10-27"_s
            << 15;
    QTest::newRow("02:30 winter time after the clocks go back")
            << QByteArray("Europe/Berlin") << utc(u"2024-10-27T01:30:00Z"_s) << u"2024-10-27"_s
            << 15;
    // Santiago's clocks go from 00:00 to 01:00 here, so the day's first instant, 04:00Z at UTC-3,
    // is 01:00 local and segment 6; one second earlier is still 23:59:59 of the day before at
    // UTC-4.
    QTest::newRow("first moment of a day whose midnight is skipped")
            << QByteArray("America/Santiago") << utc(u"2024-09-08T04:00:00Z"_s) << u"2024-09-08"_s
            << 6;
    QTest::newRow("last segment before a skipped midnight")
            << QByteArray("America/Santiago") << utc(u"2024-09-08T03:59:59Z"_s) << u"2024-09-07"_s
            << 143;
}

void TestSegmentKey::namesSegmentInCompanyZone()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, moment);
    QFETCH(QString, date);
    QFETCH(int, number);

    const SegmentKey key = segmentKeyAt(moment, QTimeZone(zone));

    QCOMPARE(key.date, date);
    QCOMPARE(key.number, number);
}

void TestSegmentKey::dependsOnInstantOnly()
{
    const QTimeZone zone("Asia/Bangkok");
    const QDateTime moment = utc(u"2025-03-04T16:55:00Z"_s);
    const SegmentKey expected{ u"2025-03-04"_s, 143 };

    // The same instant given in machine local time, at a fixed -5 h offset and in another zone
    // must give one key: only the instant and the zone passed in count.
    QCOMPARE(segmentKeyAt(moment.toLocalTime(), zone), expected);
    QCOMPARE(segmentKeyAt(moment.toOffsetFromUtc(-5 * 3600), zone), expected);
    QCOMPARE(segmentKeyAt(moment.toTimeZone(QTimeZone("America/Santiago")), zone), expected);
}

void TestSegmentKey::skipsNumbersOfSkippedHour_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("dayStart");
    QTest::addColumn<QDateTime>("dayEnd");
    QTest::addColumn<int>("firstSkipped");
    QTest::addColumn<int>("lastSkipped");

    // Day bounds are local midnights in UTC: Berlin 23:00Z at UTC+1 to 22:00Z at UTC+2, a 23-hour
    // day in which 02:00 to 02:59, segments 12 to 17, never occurs.
    QTest::newRow("clocks jump from 02:00 to 03:00")
            << QByteArray("Europe/Berlin") << utc(u"2024-03-30T23:00:00Z"_s)
            << utc(u"2024-03-31T22:00:00Z"_s) << 12 << 17;
    // Santiago's day runs from 04:00Z, 01:00 local, to 03:00Z the next day, so segments 0 to 5
    // never occur.
    QTest::newRow("clocks jump from midnight to 01:00")
            << QByteArray("America/Santiago") << utc(u"2024-09-08T04:00:00Z"_s)
            << utc(u"2024-09-09T03:00:00Z"_s) << 0 << 5;
}

void TestSegmentKey::skipsNumbersOfSkippedHour()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, dayStart);
    QFETCH(QDateTime, dayEnd);
    QFETCH(int, firstSkipped);
    QFETCH(int, lastSkipped);

    QCOMPARE(numbersOfDay(dayStart, dayEnd, QTimeZone(zone)),
             allNumbersBut(firstSkipped, lastSkipped));
}

void TestSegmentKey::invalidMomentGivesEmptyKey()
{
    // A default-constructed QDateTime is invalid; the key must then be the default SegmentKey.
    QCOMPARE(segmentKeyAt(QDateTime(), QTimeZone("Asia/Bangkok")), SegmentKey());
}

void TestSegmentKey::cacheAgreesAcrossBoundariesAndOffsetChanges_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("from");

    // Each walk covers three hours around a change of offset (or none).
    QTest::newRow("no daylight saving")
            << QByteArray("Asia/Bangkok") << utc(u"2025-03-04T15:30:00Z"_s);
    QTest::newRow("UTC") << QByteArray("UTC") << utc(u"2025-03-04T22:30:00Z"_s);
    QTest::newRow("clocks jump from 02:00 to 03:00")
            << QByteArray("America/New_York") << utc(u"2025-03-09T05:30:00Z"_s);
    QTest::newRow("clocks go back from 02:00 to 01:00")
            << QByteArray("America/New_York") << utc(u"2025-11-02T04:30:00Z"_s);
    QTest::newRow("a half-hour change of offset")
            << QByteArray("Australia/Lord_Howe") << utc(u"2025-04-05T13:30:00Z"_s);
    QTest::newRow("an offset of 13:45 going back to 12:45")
            << QByteArray("Pacific/Chatham") << utc(u"2025-04-05T13:00:00Z"_s);
    QTest::newRow("clocks jump from midnight to 01:00")
            << QByteArray("America/Santiago") << utc(u"2024-09-08T02:30:00Z"_s);
    QTest::newRow("a 45-minute offset")
            << QByteArray("Asia/Kathmandu") << utc(u"2025-03-04T17:00:00Z"_s);
}

void TestSegmentKey::cacheAgreesAcrossBoundariesAndOffsetChanges()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, from);
    const QTimeZone timeZone(zone);
    // Stops the row at once if the system lacks the zone id, rather than comparing keys for an
    // invalid zone.
    QVERIFY(timeZone.isValid());
    // One cache lives through the whole walk, so each key is asked for just after the previous
    // instant, as a clock ticking forward would.
    SegmentKeyCache cache(timeZone);
    // A step that is no whole second lands on every part of a segment, its last millisecond and
    // its first included, in three hours.
    for (QDateTime moment = from; moment < from.addSecs(3 * 3600); moment = moment.addMSecs(997)) {
        // The uncached function is the reference for every instant.
        const SegmentKey expected = segmentKeyAt(moment, timeZone);
        const SegmentKey cached = cache.keyAt(moment);
        // QFAIL with a message naming the instant, rather than a bare comparison, tells which of
        // more than ten thousand moments broke.
        if (cached != expected) {
            QFAIL(qPrintable(u"%1: cached %2#%3, expected %4#%5"_s
                                     .arg(moment.toString(Qt::ISODateWithMs), cached.date)
                                     .arg(cached.number)
                                     .arg(expected.date)
                                     .arg(expected.number)));
        }
    }
}

void TestSegmentKey::cacheFollowsAClockSetBackAndANewZone()
{
    const QTimeZone bangkok("Asia/Bangkok");
    SegmentKeyCache cache(bangkok);
    const QDateTime moment = utc(u"2025-03-04T16:55:30Z"_s);
    // 16:55:30Z is 23:55:30 in Bangkok, segment 143.
    QCOMPARE(cache.keyAt(moment), (SegmentKey{ u"2025-03-04"_s, 143 }));
    // Set back by six minutes: another segment, before the span the cache knew.
    QCOMPARE(cache.keyAt(moment.addSecs(-360)), (SegmentKey{ u"2025-03-04"_s, 142 }));
    // Five minutes on is 00:00:30 on the next local date.
    QCOMPARE(cache.keyAt(moment.addSecs(300)), (SegmentKey{ u"2025-03-05"_s, 0 }));

    // After a zone change the cache must match the function for the new zone; here 17:00:30Z is
    // 22:30:30 in Kolkata, 22 * 6 + 3 = segment 135 of 2025-03-04.
    cache.setZone(QTimeZone("Asia/Kolkata"));
    QCOMPARE(cache.keyAt(moment.addSecs(300)),
             segmentKeyAt(moment.addSecs(300), QTimeZone("Asia/Kolkata")));
    // An invalid instant gives the empty key through the cache too.
    QCOMPARE(cache.keyAt(QDateTime()), SegmentKey());
}

CLOCKWARDEN_GUILESS_TEST_MAIN(TestSegmentKey)
#include "tst_segmentkey.moc"
