/*
 * Tests the summary view, which reads finished sessions for today or this week from the store. It
 * shows a total, a session count, an average activity, a table of rows and, while tracking, an
 * ongoing row. The helpers write completed sessions into the fixture's store at local times, find
 * widgets by object name, and settle layouts before any geometry is compared. Loading is
 * asynchronous, so tests wait with QTRY_* on isLoading or on a label, and one waits on the global
 * thread pool. Later tests cover wrapping and elision, scrolling, column alignment, keyboard
 * navigation and focus.
 */
#include "FakeInputMonitor.h"
#include "SessionManagerFixture.h"
#include "TestEnvironment.h"

#include "core/SessionManager.h"
#include "storage/Preferences.h"
#include "ui/main/SummaryView.h"
#include "ui/theme/FocusRing.h"
#include "ui/widgets/ElidedLabel.h"

#include <QAccessible>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QThreadPool>

using namespace Qt::StringLiterals;
using UI::SummaryView;
using Scope = UI::SummaryView::Scope;

namespace {

// A finished session of the given length from the given local start.
Models::Session finishedAt(const QString &project, const QDateTime &start, int seconds)
{
    // The interval is stored in UTC from a local start, and reportedTotalSeconds equals its
    // length, for example 1800 for a half-hour session.
    Models::Session session;
    session.id = QUuid::createUuid();
    session.deviceId = Storage::deviceId();
    session.projectName = project;
    session.intervals = { Models::Interval(QUuid::createUuid(), start.toUTC(),
                                           start.addSecs(seconds).toUTC()) };
    session.status = Models::SessionStatus::completed;
    session.reportedTotalSeconds = seconds;
    return session;
}

// A finished session of the given length, starting minutesIntoToday after local midnight.
Models::Session finished(const QString &project, int minutesIntoToday, int seconds)
{
    // For example, 180 minutes and 600 seconds gives a session from 03:00 to 03:10 local time.
    return finishedAt(project, QDate::currentDate().startOfDay().addSecs(minutesIntoToday * 60),
                      seconds);
}

// A working week: sessions over Monday to Friday of this week, Mondays first.
void addWeekOfSessions(Storage::SQLiteStore &store, int count)
{
    const QDate today = QDate::currentDate();
    // dayOfWeek counts Monday as 1, so this steps back to Monday: on a Wednesday (3) it adds −2
    // days, and on a Monday it adds none.
    const QDate monday = today.addDays(1 - today.dayOfWeek());
    for (int i = 0; i < count; ++i) {
        // Sessions cycle through the five weekdays, and each full cycle starts three hours later.
        // So i 0 to 4 start at 08:00, i 5 to 9 start at 11:00, and i 16 falls on Tuesday at 17:00.
        const QDateTime start = monday.addDays(i % 5).startOfDay().addSecs((8 + i / 5 * 3) * 3600);
        // Lengths grow by a minute each from 5400 s, and i 3, 7, 11 and 15 get no project name.
        store.appendSessionHistory(
                finishedAt(i % 4 == 3 ? QString() : u"Design review"_s, start, 5400 + 60 * i));
    }
}

// The view laid out as it will be painted: its new rows shown (Qt shows a widget added to a
// shown layout on the next turn of the event loop) and every deferred layout done.
void settle(const SummaryView &view)
{
    // The load has to end first, since rows exist only once its result is taken in.
    QTRY_VERIFY(!view.isLoading());
    QList<QWidget *> shown = view.findChildren<QWidget *>(u"Summary_Row"_s);
    shown.append(view.findChild<QWidget *>(u"Summary_TotalValue"_s));
    // QTRY_VERIFY spins the event loop until each new widget's deferred show has happened.
    for (QWidget *widget : shown)
        QTRY_VERIFY(widget->isVisible());
    // Flushed several times because a layout done in one round can post a request for its parent.
    for (int depth = 0; depth < 4; ++depth)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// What the row's content asks for at its width (wrapped task names included).
int naturalHeight(const QWidget *row)
{
    // Rows whose height depends on width, such as wrapped task names, are measured at their
    // current width; the others use their size hint.
    return row->hasHeightForWidth() ? row->heightForWidth(row->width()) : row->sizeHint().height();
}

void activate(QWidget *window)
{
    window->activateWindow();
    // Windows of tests running beside this one may hold the X focus: the application can make
    // its window active on its own, which is all keyboard focus inside it needs.
    if (!QTest::qWaitForWindowActive(window, 2000))
        QApplication::setActiveWindow(window);
}

// The engine's clock starts here: ticks from the real time of day could reach midnight, where the
// day's rollover adds a session of its own.
QDateTime noonToday()
{
    // Ticks in these tests run at most 600 seconds from noon, so they stay well clear of midnight.
    return QDateTime(QDate::currentDate(), QTime(12, 0)).toUTC();
}

QString text(const SummaryView &view, const QString &name)
{
    const auto *label = view.findChild<QLabel *>(name);
    // A missing label reads as "(none)", so the comparison fails with a readable value instead of
    // dereferencing null.
    return label ? label->text() : u"(none)"_s;
}

QList<QWidget *> rows(const SummaryView &view)
{
    return view.findChildren<QWidget *>(u"Summary_Row"_s);
}

QWidget *ongoingRow(const SummaryView &view)
{
    return view.findChild<QWidget *>(u"Summary_OngoingRow"_s);
}

QStringList rowTexts(QWidget *row)
{
    QStringList texts;
    // Callers treat the first label as the start time and the rest as task, then duration, or
    // Ongoing and then duration.
    for (const QLabel *label : row->findChildren<QLabel *>())
        texts.append(label->text());
    return texts;
}

} // namespace

class TestSummaryView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void summaryRangeIsLocalDays_data();
    void summaryRangeIsLocalDays();
    void formatDuration_data();
    void formatDuration();
    void emptyStoreShowsZeroTotals();
    void averageActivityIsTheSessionsOwn();
    void sessionsAreListedNewestFirst();
    void namesAreLiteralInLinedUpColumns();
    void trackingAddsTheOngoingRow_data();
    void trackingAddsTheOngoingRow();
    void requestsDuringALoadCollapseIntoOne();
    void ticksUpdateTheRunningSessionInPlace();
    void hiddenViewCatchesUpWhenShown();
    void totalsKeepClearOfTheWatermark_data();
    void totalsKeepClearOfTheWatermark();
    void longTaskNameWrapsThenEnds();
    void aLongListScrollsWithRowsAtTheirHeight_data();
    void aLongListScrollsWithRowsAtTheirHeight();
    void theKeyboardScrollsALongList();
    void aShortListIsNoTabStop();
};

void TestSummaryView::initTestCase()
{
    // Installed once for the whole case; the keyboard test reads its target.
    UI::Theme::FocusRing::install(*qApp);
}

void TestSummaryView::summaryRangeIsLocalDays_data()
{
    QTest::addColumn<int>("scope");
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QDate>("start");
    QTest::addColumn<QDate>("end");

    // Week runs from Monday midnight to the next Monday's, even from a Sunday; Today ends at the
    // next midnight, across a year's end too.
    QTest::newRow("week from a Sunday")
            << int(Scope::Week) << QDate(2024, 6, 9) << QDate(2024, 6, 3) << QDate(2024, 6, 10);
    QTest::newRow("week from a Monday")
            << int(Scope::Week) << QDate(2024, 6, 3) << QDate(2024, 6, 3) << QDate(2024, 6, 10);
    QTest::newRow("today") << int(Scope::Today) << QDate(2024, 6, 9) << QDate(2024, 6, 9)
                           << QDate(2024, 6, 10);
    QTest::newRow("today at the end of a year")
            << int(Scope::Today) << QDate(2024, 12, 31) << QDate(2024, 12, 31) << QDate(2025, 1, 1);
}

void TestSummaryView::summaryRangeIsLocalDays()
{
    QFETCH(int, scope);
    QFETCH(QDate, today);
    QFETCH(QDate, start);
    QFETCH(QDate, end);
    const auto [from, to] = UI::summaryRange(Scope(scope), today);
    QCOMPARE(from, start.startOfDay());
    QCOMPARE(to, end.startOfDay());
    QCOMPARE(from.toLocalTime().time(), QTime(0, 0));
    QCOMPARE(to.toLocalTime().time(), QTime(0, 0));
}

void TestSummaryView::formatDuration_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("expected");
    // Partial minutes are dropped, not rounded: 59.9 s shows 0m and 3599 s shows 59m. Hours are
    // never folded into days, so 90000 s shows 25h 0m.
    QTest::newRow("59.9 s") << 59.9 << u"0m"_s;
    QTest::newRow("3599 s") << 3599.0 << u"59m"_s;
    QTest::newRow("3600 s") << 3600.0 << u"1h 0m"_s;
    QTest::newRow("3661 s") << 3661.0 << u"1h 1m"_s;
    QTest::newRow("25 hours") << 90000.0 << u"25h 0m"_s;
}

void TestSummaryView::formatDuration()
{
    QFETCH(double, seconds);
    QFETCH(QString, expected);
    QCOMPARE(UI::formatDuration(seconds), expected);
}

void TestSummaryView::emptyStoreShowsZeroTotals()
{
    SessionManagerFixture fixture(noonToday());
    SummaryView view(fixture.engine(), fixture.store.get());
    view.show();
    // Waits because the empty label appears only once the first load is taken in.
    QTRY_COMPARE(text(view, u"Summary_EmptyLabel"_s), u"No sessions today"_s);
    QCOMPARE(text(view, u"Summary_TotalValue"_s), u"0m"_s);
    QCOMPARE(text(view, u"Summary_SessionsValue"_s), u"0"_s);
    QCOMPARE(text(view, u"Summary_ActivityValue"_s), u"0%"_s);

    // Switching scope starts a new load, and the empty text names the new range.
    QTest::mouseClick(view.findChild<QPushButton *>(u"Summary_WeekButton"_s), Qt::LeftButton);
    QTRY_COMPARE(text(view, u"Summary_EmptyLabel"_s), u"No sessions this week"_s);
}

// A ten-minute session from 12:05 with input in one second of every sixteen: it covers half of
// two segments, and Summary reads the same activity as the session's own record.
void TestSummaryView::averageActivityIsTheSessionsOwn()
{
    const QDateTime start = noonToday().addSecs(5 * 60);
    SessionManagerFixture fixture(start);
    fixture.engine().startTracking({ u"p1"_s, u"Design"_s });
    for (int second = 0; second < 600; ++second) {
        if (second % 16 == 0)
            fixture.platform.input->emitEvents(TestSupport::FakeInputMonitor::Event::KeyPress);
        fixture.advance(1);
        fixture.pulse().pulse();
    }
    fixture.engine().stopTracking();
    const QList<Storage::SQLiteStore::SessionSummaryRow> stored
            = fixture.store->sessionSummaries(start.addSecs(-3600), start.addSecs(3600));
    QCOMPARE(stored.size(), 1);
    const double score = stored.constFirst().activityScore;
    QVERIFY2(score > 6 && score < 7, qPrintable(QString::number(score)));

    SummaryView view(fixture.engine(), fixture.store.get());
    view.show();
    QTRY_COMPARE(text(view, u"Summary_SessionsValue"_s), u"1"_s);
    QTRY_VERIFY(!view.isLoading());
    // The figure must be the stored score printed with no decimals, so the view shows the
    // session's own record.
    QCOMPARE(text(view, u"Summary_ActivityValue"_s), QString::asprintf("%.0f%%", score));
}

void TestSummaryView::sessionsAreListedNewestFirst()
{
    SessionManagerFixture fixture(noonToday());
    fixture.store->appendSessionHistory(finished(u"Design"_s, 60, 1800));
    fixture.store->appendSessionHistory(finished(u"Review"_s, 120, 3660));
    // An unnamed session is listed as No task, and the zero-length one is left out. That gives
    // three sessions of 1800 + 3660 + 600 = 6060 s, shown as 1h 41m.
    fixture.store->appendSessionHistory(finished(QString(), 180, 600));
    fixture.store->appendSessionHistory(finished(u"Nothing"_s, 240, 0));
    SummaryView view(fixture.engine(), fixture.store.get());
    view.show();
    QTRY_COMPARE(text(view, u"Summary_SessionsValue"_s), u"3"_s);
    QCOMPARE(text(view, u"Summary_TotalValue"_s), u"1h 41m"_s);

    const QList<QWidget *> listed = rows(view);
    QCOMPARE(listed.size(), 3);
    // No task says so, in the words the Tracker's picker uses.
    QCOMPARE(rowTexts(listed.at(0)).mid(1), (QStringList{ u"No task"_s, u"10m"_s }));
    QCOMPARE(rowTexts(listed.at(1)).mid(1), (QStringList{ u"Review"_s, u"1h 1m"_s }));
    QCOMPARE(rowTexts(listed.at(2)).mid(1), (QStringList{ u"Design"_s, u"30m"_s }));
    const QDateTime firstStart = QDate::currentDate().startOfDay().addSecs(3 * 3600);
    // The newest row is the 03:00 session, its local start shown as day, month and time.
    QCOMPARE(rowTexts(listed.at(0)).first(), firstStart.toString(u"d MMM HH:mm"_s));
    // Only every second row sets the zebra property; the others leave it unset.
    QCOMPARE(listed.at(0)->property("zebra").isValid(), false);
    QCOMPARE(listed.at(1)->property("zebra").toBool(), true);
    QCOMPARE(listed.at(2)->property("zebra").isValid(), false);
    QVERIFY(!ongoingRow(view));
}

void TestSummaryView::namesAreLiteralInLinedUpColumns()
{
    SessionManagerFixture fixture(noonToday());
    // Markup and an over-long name must show exactly as stored: the cells are plain text, and the
    // sorted shown names equal the sorted input.
    const QString markup[] = { u"<b>Design</b>"_s, u"<img src=\"/etc/hostname\">"_s,
                               u"A task name far too long to fit into its column at all"_s };
    int minutes = 60;
    for (const QString &name : markup) {
        // Starts at 02:00, 03:00 and 04:00, each lasting 600 s plus its start in minutes.
        minutes += 60;
        fixture.store->appendSessionHistory(finished(name, minutes, 600 + minutes));
    }
    SummaryView view(fixture.engine(), fixture.store.get());
    view.resize(460, 640);
    view.show();
    QTRY_COMPARE(text(view, u"Summary_SessionsValue"_s), u"3"_s);
    // Compared where they are painted: laid out, not where new widgets start.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    settle(view);

    const auto *table = view.findChild<QWidget *>(u"Summary_Table"_s);
    QVERIFY(table);
    // Positions are taken in the table's coordinates, so header and row cells are compared in one
    // frame.
    const auto x = [table](const QLabel *label) { return label->mapTo(table, QPoint()).x(); };
    QList<const QLabel *> header;
    // Only direct children count as the header; row labels sit inside row widgets and are left
    // out.
    for (const QLabel *label : table->findChildren<QLabel *>(Qt::FindDirectChildrenOnly))
        header.append(label);
    QCOMPARE(header.size(), 3);
    QCOMPARE(header.at(1)->text(), u"TASK"_s);
    QStringList shown;
    for (QWidget *row : table->findChildren<QWidget *>(u"Summary_Row"_s)) {
        const QList<QLabel *> cells = row->findChildren<QLabel *>();
        QCOMPARE(cells.size(), 3);
        shown.append(cells.at(1)->text());
        QCOMPARE(cells.at(1)->textFormat(), Qt::PlainText);
        // Each cell's left edge must match its column header's.
        for (int column = 0; column < 3; ++column)
            QCOMPARE(x(cells.at(column)), x(header.at(column)));
    }
    shown.sort();
    QStringList expected(std::begin(markup), std::end(markup));
    expected.sort();
    QCOMPARE(shown, expected);
}

void TestSummaryView::trackingAddsTheOngoingRow_data()
{
    QTest::addColumn<int>("finishedSessions");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<QString>("sessions");
    QTest::addColumn<bool>("zebra");

    // After three finished rows the ongoing row takes the zebra stripe, and alone it doesn't; a
    // pause still counts as ongoing.
    QTest::newRow("alone") << 0 << false << u"1"_s << false;
    QTest::newRow("after three") << 3 << false << u"4"_s << true;
    QTest::newRow("paused is still ongoing") << 0 << true << u"1"_s << false;
}

void TestSummaryView::trackingAddsTheOngoingRow()
{
    QFETCH(int, finishedSessions);
    QFETCH(bool, paused);
    QFETCH(QString, sessions);
    QFETCH(bool, zebra);
    SessionManagerFixture fixture(noonToday());
    // Finished 60-second sessions at 00:00, 00:10 and 00:20.
    for (int i = 0; i < finishedSessions; ++i)
        fixture.store->appendSessionHistory(finished(u"Earlier"_s, 10 * i, 60));
    fixture.engine().startTracking({ u"p1"_s, u"Design"_s });
    // The expected total treats the 125 ticks as 125 s, so the running row reads 2m.
    for (int i = 0; i < 125; ++i)
        fixture.tick();
    if (paused)
        fixture.engine().pause();
    SummaryView view(fixture.engine(), fixture.store.get());
    view.show();
    QTRY_VERIFY(ongoingRow(view));
    QCOMPARE(text(view, u"Summary_SessionsValue"_s), sessions);
    QCOMPARE(text(view, u"Summary_TotalValue"_s), UI::formatDuration(125 + 60 * finishedSessions));
    QWidget *row = ongoingRow(view);
    QCOMPARE(row->property("zebra").toBool(), zebra);
    QCOMPARE(rowTexts(row).mid(1), (QStringList{ u"Design"_s, u"Ongoing"_s, u"2m"_s }));
    // The ongoing row has its own object name, so rows() counts only finished sessions.
    QCOMPARE(rows(view).size(), finishedSessions);
}

void TestSummaryView::requestsDuringALoadCollapseIntoOne()
{
    SessionManagerFixture fixture(noonToday());
    SummaryView view(fixture.engine(), fixture.store.get());
    view.show();
    // The first load is taken in before the count is read.
    QTRY_VERIFY(view.findChild<QLabel *>(u"Summary_EmptyLabel"_s));
    const int before = view.loadCount();
    // Five requests in a row must add exactly two loads, not five.
    for (int i = 0; i < 5; ++i)
        view.loadData();
    QTRY_COMPARE(view.loadCount(), before + 2);
    // The second load ends and its answer is taken in: no further load follows it.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    // Delivers the finished load's queued result, so any load that its arrival sets off is counted
    // as well.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(view.loadCount(), before + 2);
}

void TestSummaryView::ticksUpdateTheRunningSessionInPlace()
{
    SessionManagerFixture fixture(noonToday());
    fixture.store->appendSessionHistory(finished(u"Earlier"_s, 0, 60));
    fixture.engine().startTracking({ u"p1"_s, u"Design"_s });
    SummaryView view(fixture.engine(), fixture.store.get());
    view.show();
    QTRY_VERIFY(ongoingRow(view));
    // A QPointer turns null if its widget is deleted, so the later check shows that neither row
    // was rebuilt.
    const QPointer<QWidget> row = ongoingRow(view);
    const QPointer<QWidget> finishedRow = rows(view).value(0);
    for (int i = 0; i < 60; ++i)
        fixture.tick();
    // 60 ticks read 1m on the running row and 2m in total with the 60 s finished session.
    QCOMPARE(rowTexts(row).last(), u"1m"_s);
    QCOMPARE(text(view, u"Summary_TotalValue"_s), u"2m"_s);
    QTRY_VERIFY(!view.isLoading());
    // The same rows, not rebuilt ones.
    QVERIFY(row && finishedRow);
    QCOMPARE(ongoingRow(view), row.data());
}

void TestSummaryView::hiddenViewCatchesUpWhenShown()
{
    SessionManagerFixture fixture(noonToday());
    fixture.engine().startTracking({ u"p1"_s, u"Design"_s });
    SummaryView view(fixture.engine(), fixture.store.get());
    view.show();
    QTRY_VERIFY(ongoingRow(view));
    QTRY_VERIFY(!view.isLoading());
    view.hide();
    const int loads = view.loadCount();
    for (int i = 0; i < 125; ++i)
        fixture.tick();
    // Ticks while hidden neither read the store nor touch the widgets.
    QCOMPARE(view.loadCount(), loads);
    // The row still reads the 0m it showed when the view was hidden.
    QCOMPARE(rowTexts(ongoingRow(view)).last(), u"0m"_s);

    // A finished session changes the stored rows: they are read now and shown when looked at.
    fixture.engine().stopTracking(u"Session ended"_s);
    // Stopping reloads even though the view is hidden, yet the old ongoing row stays until the
    // view is shown.
    QTRY_COMPARE(view.loadCount(), loads + 1);
    QTRY_VERIFY(!view.isLoading());
    QVERIFY(ongoingRow(view));

    view.show();
    QVERIFY(!ongoingRow(view));
    QCOMPARE(rows(view).size(), 1);
    // The 125 s session, now finished, reads 2m.
    QCOMPARE(rowTexts(rows(view).at(0)).mid(1), (QStringList{ u"Design"_s, u"2m"_s }));
    QCOMPARE(text(view, u"Summary_SessionsValue"_s), u"1"_s);
    QCOMPARE(text(view, u"Summary_TotalValue"_s), u"2m"_s);
}

void TestSummaryView::totalsKeepClearOfTheWatermark_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("width");
    // 10500 s reads 2h 55m, and 608340 s reads 168h 59m; 420 is the narrowest width tried.
    QTest::newRow("2h 55m, default width") << 10500 << 460;
    QTest::newRow("2h 55m, narrowest window") << 10500 << 420;
    QTest::newRow("a full week, narrowest window") << 608340 << 420;
}

void TestSummaryView::totalsKeepClearOfTheWatermark()
{
    QFETCH(int, seconds);
    QFETCH(int, width);
    SessionManagerFixture fixture(noonToday());
    fixture.store->appendSessionHistory(finished(u"Design"_s, 60, seconds));
    SummaryView view(fixture.engine(), fixture.store.get());
    view.resize(width, 640);
    view.show();
    QTRY_COMPARE(text(view, u"Summary_SessionsValue"_s), u"1"_s);
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The cards just built, shown and laid out as they will be painted.
    for (int depth = 0; depth < 4; ++depth)
        QCoreApplication::sendPostedEvents();

    // Each figure is drawn whole, and ends before its card's background icon begins.
    for (const QString &name :
         { u"Summary_TotalValue"_s, u"Summary_SessionsValue"_s, u"Summary_ActivityValue"_s }) {
        auto *value = view.findChild<UI::ElidedLabel *>(name);
        QVERIFY2(value, qPrintable(name));
        QWidget *card = value->parentWidget();
        QLabel *watermark = nullptr;
        // The background icon is the card's label that carries an opacity effect.
        for (QLabel *label : card->findChildren<QLabel *>()) {
            if (qobject_cast<QGraphicsOpacityEffect *>(label->graphicsEffect()))
                watermark = label;
        }
        QVERIFY(watermark);
        QCOMPARE(value->shownText(), value->text());
        // The text's right end in card coordinates is the contents' left edge plus the full text's
        // advance in the font actually used for showing it.
        const int textEnd = value->mapTo(card, value->contentsRect().topLeft()).x()
                            + QFontMetrics(value->shownFont()).horizontalAdvance(value->text());
        QVERIFY2(textEnd <= watermark->x(),
                 qPrintable(u"%1: %2 > %3"_s.arg(name).arg(textEnd).arg(watermark->x())));
        // The card itself must also end inside the view.
        QVERIFY(card->geometry().right() < view.width());
    }
}

void TestSummaryView::longTaskNameWrapsThenEnds()
{
    const QString task
            = u"Quarterly compliance review of supplier contracts for the northern region"_s;
    SessionManagerFixture fixture(noonToday());
    fixture.store->appendSessionHistory(finished(task, 60, 1800));
    SummaryView view(fixture.engine(), fixture.store.get());
    view.resize(460, 640);
    view.show();
    QTRY_COMPARE(rows(view).size(), 1);
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    // Two lines broken between words, then "…", never a word cut without a mark.
    auto *cell = rows(view).first()->findChildren<UI::ElidedLabel *>().value(0);
    QVERIFY(cell);
    // Posted events are flushed so the task cell has its final width before elision is checked.
    for (int depth = 0; depth < 4; ++depth)
        QCoreApplication::sendPostedEvents();
    QVERIFY(cell->width() > 0);
    QCOMPARE(cell->text(), task);
    QVERIFY(cell->isElided());
    const QStringList lines = cell->shownText().split(u'\n');
    QCOMPARE(lines.size(), 2);
    // The first line is a prefix of the name followed by a space, so the break falls between
    // words.
    QVERIFY2(task.startsWith(lines.first() + u' '), qPrintable(cell->shownText()));
    QVERIFY(lines.last().endsWith(QChar(0x2026)));
    // Tall enough for both lines.
    QVERIFY(cell->height() >= 2 * QFontMetrics(cell->font()).height());
}

void TestSummaryView::aLongListScrollsWithRowsAtTheirHeight_data()
{
    QTest::addColumn<bool>("week");
    QTest::addColumn<QSize>("size");
    QTest::newRow("a week, default window") << true << QSize(460, 640);
    QTest::newRow("a week, smallest window") << true << QSize(420, 460);
    // What the tab gets of a popover squeezed onto a low screen (scale 2 on 1000 px).
    QTest::newRow("a week, tab of a low popover") << true << QSize(420, 300);
    QTest::newRow("a long day, default window") << false << QSize(460, 640);
}

void TestSummaryView::aLongListScrollsWithRowsAtTheirHeight()
{
    QFETCH(bool, week);
    QFETCH(QSize, size);
    SessionManagerFixture fixture(noonToday());
    // Seventeen sessions either spread over the week or packed into today every 40 minutes from
    // 00:20, the last at 11:00.
    if (week)
        addWeekOfSessions(*fixture.store, 17);
    for (int i = 0; !week && i < 17; ++i)
        fixture.store->appendSessionHistory(finished(u"Design review"_s, 20 + 40 * i, 1800));
    SummaryView view(fixture.engine(), fixture.store.get());
    view.resize(size);
    view.show();
    // Today is the scope shown first, so the week needs the button.
    if (week)
        QTest::mouseClick(view.findChild<QPushButton *>(u"Summary_WeekButton"_s), Qt::LeftButton);
    QTRY_COMPARE(rows(view).size(), 17);
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    settle(view);
    QCOMPARE(text(view, u"Summary_SessionsValue"_s), u"17"_s);

    // Every row as tall as its content asks, whatever the room: the list scrolls instead.
    auto *area = view.findChild<QScrollArea *>(u"Summary_RowsArea"_s);
    QVERIFY(area);
    for (QWidget *row : rows(view)) {
        // Each row must sit at its natural height, with no label shorter than one line of its
        // font.
        QCOMPARE(row->height(), naturalHeight(row));
        for (const QLabel *cell : row->findChildren<QLabel *>())
            QVERIFY(cell->height() >= cell->fontMetrics().height());
    }
    // Seventeen rows overflow every size tried, so the list must scroll.
    QVERIFY(area->verticalScrollBar()->maximum() > 0);
    // The totals stay in view above the list, and the list ends inside the view.
    const auto *total = view.findChild<QLabel *>(u"Summary_TotalValue"_s);
    QVERIFY(total->isVisible());
    // The totals' bottom edge is no lower than the list's top edge.
    QVERIFY(total->mapTo(&view, QPoint(0, total->height())).y()
            <= area->mapTo(&view, QPoint()).y());
    QVERIFY(area->mapTo(&view, QPoint(0, area->height())).y() <= view.height());

    // Scrolled to its end, the oldest session shows whole in the list's window.
    QWidget *last = rows(view).constLast();
    // Scrolled to the end, the last and oldest row must lie wholly inside the viewport.
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    const QRect shown(last->mapTo(area->viewport(), QPoint()), last->size());
    QVERIFY2(area->viewport()->rect().contains(shown), qPrintable(u"%1,%2 %3x%4"_s.arg(shown.x())
                                                                          .arg(shown.y())
                                                                          .arg(shown.width())
                                                                          .arg(shown.height())));

    // The scroll bar takes its width from the rows: the header's columns move with them.
    const auto *table = view.findChild<QWidget *>(u"Summary_Table"_s);
    const QList<QLabel *> header = table->findChildren<QLabel *>(Qt::FindDirectChildrenOnly);
    const QList<QLabel *> cells = last->findChildren<QLabel *>();
    // With the vertical scroll bar shown, the header labels must still line up with the last row's
    // cells.
    for (int column = 0; column < 3; ++column) {
        QCOMPARE(cells.at(column)->mapTo(table, QPoint()).x(),
                 header.at(column)->mapTo(table, QPoint()).x());
    }
}

void TestSummaryView::theKeyboardScrollsALongList()
{
    SessionManagerFixture fixture(noonToday());
    addWeekOfSessions(*fixture.store, 17);
    SummaryView view(fixture.engine(), fixture.store.get());
    view.resize(460, 640);
    view.show();
    auto *week = view.findChild<QPushButton *>(u"Summary_WeekButton"_s);
    QTest::mouseClick(week, Qt::LeftButton);
    QTRY_COMPARE(rows(view).size(), 17);
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Keyboard focus needs an active window, which activate provides.
    activate(&view);
    settle(view);

    // Tab from the range control lands on the table's first cell, ringed, in the table named
    // for the range; the arrow keys move row by row and the list scrolls to the focused row.
    week->setFocus(Qt::TabFocusReason);
    // Tab from the week button has to land inside the scrolled rows.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    auto *area = view.findChild<QScrollArea *>(u"Summary_RowsArea"_s);
    QWidget *first = QApplication::focusWidget();
    QVERIFY(first && area->widget()->isAncestorOf(first));
    // The focus ring follows the focused cell.
    QCOMPARE(UI::Theme::FocusRing::target(), first);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(first);
    // Each cell reports itself as a table cell, and its table is named for the week scope.
    QCOMPARE(accessible->role(), QAccessible::Cell);
    QCOMPARE(accessible->parent()->text(QAccessible::Name), u"Sessions this week"_s);
    // End jumps to the last row and scrolls the list to its maximum.
    QTest::keyClick(first, Qt::Key_End);
    QWidget *last = QApplication::focusWidget();
    QCOMPARE(last->parentWidget(), rows(view).constLast());
    QCOMPARE(area->verticalScrollBar()->value(), area->verticalScrollBar()->maximum());
    QVERIFY(area->verticalScrollBar()->value() > 0);
    QTest::keyClick(last, Qt::Key_Up);
    // Up moves one row, from index 16 to index 15.
    QCOMPARE(QApplication::focusWidget()->parentWidget(), rows(view).at(15));
    // Home returns focus to the first cell and the list to the top.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
    QCOMPARE(QApplication::focusWidget(), first);
    QCOMPARE(area->verticalScrollBar()->value(), 0);
}

void TestSummaryView::aShortListIsNoTabStop()
{
    SessionManagerFixture fixture(noonToday());
    fixture.store->appendSessionHistory(finished(u"Design"_s, 60, 1800));
    fixture.store->appendSessionHistory(finished(u"Review"_s, 120, 1800));
    SummaryView view(fixture.engine(), fixture.store.get());
    view.resize(460, 640);
    view.show();
    QTRY_COMPARE(rows(view).size(), 2);
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    settle(view);

    // Everything shows: the list has nothing to scroll and Tab passes it by, and the panel ends
    // with its last row, each row at its natural height.
    auto *area = view.findChild<QScrollArea *>(u"Summary_RowsArea"_s);
    // Two rows fit, so there is no scroll range and the area takes no focus.
    QCOMPARE(area->verticalScrollBar()->maximum(), 0);
    QCOMPARE(area->focusPolicy(), Qt::NoFocus);
    for (QWidget *row : rows(view)) {
        QVERIFY(area->viewport()->rect().contains(
                QRect(row->mapTo(area->viewport(), QPoint()), row->size())));
        QCOMPARE(row->height(), naturalHeight(row));
    }
    QWidget *last = rows(view).constLast();
    // The last row's bottom meets the viewport's, so the panel is no taller than its rows.
    QCOMPARE(last->mapTo(area->viewport(), QPoint(0, last->height())).y(),
             area->viewport()->height());
}

CLOCKWARDEN_TEST_MAIN(TestSummaryView)
#include "tst_summaryview.moc"
