/*
 * Tests the screenshots view by giving it a report fetch the test controls, either a FetchControl
 * or a lambda returning a fixed day, and then reading what it shows through named child widgets,
 * labels, tooltips and accessibility text. Helpers build reports (report, segment, dayOfHours),
 * drain the global QThreadPool the tests wait on for fetches (settle), and find or grab the day
 * chevrons. Tests that hold fetches open need several pool threads at once, which initTestCase
 * provides. After each test, cleanup clears the company zone and waits for the pool, so no state
 * carries into the next test. A few tests call the view's static helpers directly: colours and the
 * company time note.
 */
#include "SignedInClient.h"
#include "TestEnvironment.h"

#include "networking/APIError.h"
#include "services/server/UploadService.h"
#include "storage/ApiTimezone.h"
#include "ui/main/ScreenshotsView.h"
#include "ui/main/SegmentThumbnail.h"
#include "ui/theme/FocusRing.h"
#include "ui/theme/Theme.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QMutex>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>

using namespace Qt::StringLiterals;
using Models::ScreenshotReport;
using UI::ScreenshotsView;

namespace {

ScreenshotReport::Segment segment(int index)
{
    ScreenshotReport::Segment segment;
    segment.segmentNumber = index;
    // arg(value, 2, 10, '0') pads to two base-10 digits, so index 0 gives "09:00" to "09:10" and
    // index 1 gives "09:10" to "09:20".
    segment.segmentNumberFrom = u"09:%1"_s.arg(index * 10, 2, 10, QLatin1Char('0'));
    segment.segmentNumberTo = u"09:%1"_s.arg(index * 10 + 10, 2, 10, QLatin1Char('0'));
    segment.indicatorColor = u"green"_s;
    segment.stats.activityRate = 50;
    return segment;
}

// Each entry of segmentsPerHour adds one hour holding that many segments. An empty list gives a
// report with no hours, which the tests below expect to show as the empty label.
ScreenshotReport report(int totalSeconds, double activity, int mouse, QList<int> segmentsPerHour)
{
    ScreenshotReport report;
    report.summary.totalSeconds = totalSeconds;
    // FetchControl::answer overwrites this with the date, so "N s" is seen only where a report is
    // used directly.
    report.summary.totalSecondsFormatted = u"%1 s"_s.arg(totalSeconds);
    report.summary.activityRate = activity;
    report.summary.mouseMovements = mouse;
    for (int count : segmentsPerHour) {
        ScreenshotReport::Hour hour;
        hour.stats.activityRate = 40;
        for (int i = 0; i < count; ++i)
            hour.segments.append(segment(i));
        report.hours.append(hour);
    }
    return report;
}

// A report fetch the test controls: counts calls per date and, when holding, keeps each call
// waiting until the test releases its date.
// Whatever the view set going has run its course: what it posted is delivered, the fetches it
// handed the pool are done, and their answers are taken in.
void settle()
{
    // The first delivery lets events the view posted start their work before the wait. The second
    // delivers what finished fetches posted back. Without either, a test could read calls or
    // labels before the view has caught up.
    QCoreApplication::sendPostedEvents();
    // A failing QVERIFY here returns from settle only. The test is marked failed but keeps
    // running.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    QCoreApplication::sendPostedEvents();
}

// Calls may arrive on any pool thread. calls counts them, holding makes each one block on its
// date's semaphore, failure makes it throw, and next is the report returned. Copying is barred
// because fetch() captures this, and the mutex and semaphores cannot be copied anyway.
class FetchControl
{
public:
    FetchControl() = default;
    FetchControl(const FetchControl &) = delete;
    FetchControl &operator=(const FetchControl &) = delete;

    // A test that failed half-way must not leave pool threads waiting for it.
    ~FetchControl()
    {
        // Cleared first so a call arriving during teardown does not create a new gate and block on
        // it.
        holding = false;
        {
            QMutexLocker locker(&m_mutex);
            // Each date's gate gets far more permits than there can be waiting callers, so every
            // held call returns or throws.
            for (auto &[date, gate] : m_gates)
                gate.release(1000);
        }
        QThreadPool::globalInstance()->waitForDone(5000);
    }

    ScreenshotsView::ReportFetch fetch()
    {
        // The lambda keeps a raw this. The control must therefore outlive the view and any running
        // fetch, which holds because tests declare it before the view and the destructor waits on
        // the pool.
        return [this](const QDateTime &day) { return answer(day.date()); };
    }

    ScreenshotReport answer(const QDate &date)
    {
        // Counted before any wait, so a held call already shows as started.
        // showWhileLoadingStartsNothing relies on this when it waits for calls to reach 1 while
        // the call is blocked.
        ++calls;
        QSemaphore *gate = nullptr;
        {
            // Only the map lookup is locked, because operator[] may insert while release() or
            // another call does the same. Waiting under the lock would deadlock, since release()
            // needs the mutex to let the waiter go.
            QMutexLocker locker(&m_mutex);
            if (holding)
                gate = &m_gates[date];
        }
        if (gate)
            gate->acquire();
        // failure and next are plain members read on a pool thread, so a test changes them only
        // while no call is in flight, for example after settle.
        if (failure)
            throw *failure;
        ScreenshotReport result = next;
        // The date travels in the formatted total, so a test sees which answer was shown.
        result.summary.totalSecondsFormatted = date.toString(Qt::ISODate);
        return result;
    }

    // Adds one permit to the date's semaphore, creating it if no call has come yet. A release made
    // before its call therefore lets that call straight through.
    void release(const QDate &date)
    {
        QMutexLocker locker(&m_mutex);
        m_gates[date].release();
    }

    // Atomic because pool threads increment it while the test thread reads it through load().
    std::atomic<int> calls = 0;
    // Written by the test thread and read by pool threads in answer.
    std::atomic<bool> holding = false;
    std::optional<Networking::APIError> failure;
    ScreenshotReport next;

private:
    QMutex m_mutex;
    // One semaphore per date, kept by value. Entries are never erased, so every handed-out pointer
    // lives until destruction.
    std::map<QDate, QSemaphore> m_gates;
};

// Finds the card by object name, then its value label inside it. "(none)" stands for either one
// missing, so QTRY_COMPARE keeps polling instead of dereferencing null.
QString statValue(const ScreenshotsView &view, const QString &card)
{
    const auto *widget = view.findChild<QWidget *>(card);
    const auto *label = widget ? widget->findChild<QLabel *>(u"Screenshots_StatValue"_s) : nullptr;
    return label ? label->text() : u"(none)"_s;
}

QString labelText(const ScreenshotsView &view, const QString &name)
{
    // Like statValue, a missing label reads "(none)" so polling continues.
    const auto *label = view.findChild<QLabel *>(name);
    return label ? label->text() : u"(none)"_s;
}

// Between two renders the old card may be gone before the new one comes.
QString workingTimeTip(const ScreenshotsView &view)
{
    const auto *card = view.findChild<QWidget *>(u"Screenshots_WorkingTimeCard"_s);
    return card ? card->toolTip() : u"(none)"_s;
}

// A day of hours from 09:00, each with six segments holding shots screenshots apiece.
ScreenshotReport dayOfHours(int hours, int shots)
{
    // Hour h starts at 9+h o'clock and segment i at i*10 minutes past. For example, dayOfHours(3,
    // 2) ends with h=2, i=5, "11:50" to "12:00", the viewer title asserted in the thumbnail test.
    ScreenshotReport report;
    report.summary.totalSecondsFormatted = u"1h"_s;
    for (int h = 0; h < hours; ++h) {
        ScreenshotReport::Hour hour;
        for (int i = 0; i < 6; ++i) {
            ScreenshotReport::Segment segment;
            const QTime from(9 + h, i * 10);
            segment.segmentNumberFrom = from.toString(u"HH:mm"_s);
            // addSecs(600) moves ten minutes and crosses the hour, so "09:50" ends at "10:00".
            segment.segmentNumberTo = from.addSecs(600).toString(u"HH:mm"_s);
            for (int n = 0; n < shots; ++n) {
                ScreenshotReport::Screenshot shot;
                shot.urlAvailable = true;
                // Nothing answers there: the viewer opens and says so.
                shot.url = u"http://127.0.0.1:9/%1-%2.jpg"_s.arg(segment.segmentNumberFrom).arg(n);
                segment.screenshots.append(shot);
            }
            hour.segments.append(segment);
        }
        report.hours.append(hour);
    }
    return report;
}

// The view showing the report, with the cards of earlier renders gone.
void showReport(ScreenshotsView &view)
{
    // The fixed size matters: at 640 pixels a four-hour day needs scrolling and a one-hour day
    // does not, which the tab-stop test compares against.
    view.resize(460, 640);
    view.show();
    // Waits until loading is over and an hour block exists. A report without hours would never
    // satisfy this, so every caller passes a day with at least one hour.
    QTRY_VERIFY(!view.isLoading() && view.findChild<QWidget *>(u"Screenshots_HourBlock"_s));
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Delivering pending deferred deletes removes widgets scheduled with deleteLater, so the
    // findChildren below sees only the current render.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Qt shows a widget added to a shown layout on the next turn of the event loop.
    for (QWidget *block : view.findChildren<QWidget *>(u"Screenshots_HourBlock"_s))
        QTRY_VERIFY(block->isVisible());
    // Each round delivers the layout requests posted by the previous one, so nested layouts settle
    // before tests read geometry or scroll ranges.
    for (int depth = 0; depth < 4; ++depth)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

void activate(QWidget *window)
{
    // Asks the window system first and waits up to two seconds before making the window active
    // from inside the application.
    window->activateWindow();
    // Windows of tests running beside this one may hold the X focus: the application can make
    // its window active on its own, which is all keyboard focus inside it needs.
    if (!QTest::qWaitForWindowActive(window, 2000))
        QApplication::setActiveWindow(window);
}

// Runs answer on the viewer once it is open; open returns when it is closed.
bool answerViewer(const std::function<void()> &open, const std::function<void(QDialog *)> &answer)
{
    bool answered = false;
    QTimer poll;
    poll.setInterval(10);
    // The timer is the connection's context, so the lambda cannot fire after poll is destroyed at
    // the end of this function.
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        // activeModalWidget can be set before the dialog is shown, so polling continues until it
        // is visible.
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before answer runs, so a nested event loop inside answer cannot trigger a second
        // call.
        poll.stop();
        answered = true;
        answer(dialog);
    });
    poll.start();
    open();
    return answered;
}

// A zone whose clock differs from the machine's today, and its offset as the view names it.
std::pair<QByteArray, QString> foreignZone()
{
    // The choice depends on the machine's current offset, which keeps the company zone's offset
    // different from the local one.
    const int local = QDateTime::currentDateTime().offsetFromUtc();
    if (local == 7 * 3600)
        return { "Asia/Kolkata", u"UTC+5:30"_s };
    return { "Asia/Bangkok", u"UTC+7"_s };
}

// Stores the zone through the same path a remote config would take. cleanup clears it after every
// test.
void setCompanyZone(const QByteArray &zone)
{
    Models::RemoteConfig config;
    config.appTimezone = QString::fromLatin1(zone);
    Services::ApiTimezone::storeFromConfig(config);
}

QPushButton *chevron(const ScreenshotsView &view, const QString &accessibleName)
{
    // Both day chevrons share the object name "navChevron", so they are told apart by accessible
    // name. nullptr means neither matched.
    for (QPushButton *button : view.findChildren<QPushButton *>(u"navChevron"_s)) {
        if (button->accessibleName() == accessibleName)
            return button;
    }
    return nullptr;
}

// A chevron as drawn: its fill just inside the top border, and its darkest pixel (the arrow).
struct ChevronLook
{
    QColor fill;
    // Starts at 255, the lightest grey, so any drawn pixel can only lower it.
    int darkest = 255;
};

ChevronLook lookOf(QPushButton *button)
{
    const QImage image = button->grab().toImage();
    ChevronLook look;
    look.fill = image.pixelColor(image.width() / 2, 3);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            look.darkest = std::min(look.darkest, qGray(image.pixel(x, y)));
    }
    return look;
}

} // namespace

// Each slot ending in _data supplies the rows for the slot of the same name without it.
class TestScreenshotsView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void hourColoursFollowTheRate_data();
    void hourColoursFollowTheRate();
    void segmentColoursFollowTheIndicator();
    void showsLoadOnceWithinTwoMinutes();
    void showWhileLoadingStartsNothing();
    void nextDayIsDisabledOnToday();
    void nextDayLooksDisabledOnToday();
    void onlyTheSelectedDateRenders();
    void summaryCardsShowTheDay();
    void segmentGridRowsHoldThree_data();
    void segmentGridRowsHoldThree();
    void reportTextIsLiteral_data();
    void reportTextIsLiteral();
    void failureShowsItsTextAndRetries();
    void serviceDownIsNotCalledNoInternet();
    void paletteChangeReloadsTheShownDay();
    void anUploadedCaptureShowsWhenNextShown_data();
    void anUploadedCaptureShowsWhenNextShown();
    void thumbnailsAreReachedByTabAndOpenTheViewer_data();
    void thumbnailsAreReachedByTabAndOpenTheViewer();
    void theListIsATabStopOnlyWithNothingElseToReach_data();
    void theListIsATabStopOnlyWithNothingElseToReach();
    void companyTimeNote_data();
    void companyTimeNote();
    void companyTimeIsNamedWhereItIsNotLocal_data();
    void companyTimeIsNamedWhereItIsNotLocal();
};

void TestScreenshotsView::initTestCase()
{
    // Installed once for the whole run. The thumbnail test checks which widget it targets.
    UI::Theme::FocusRing::install(*qApp);
    // Held fetches each keep a pool thread; the program starts with at least eight, too.
    QThreadPool::globalInstance()->setMaxThreadCount(
            qMax(8, QThreadPool::globalInstance()->maxThreadCount()));
}

void TestScreenshotsView::cleanup()
{
    // Clearing the zone keeps a company zone set by companyTimeIsNamedWhereItIsNotLocal out of
    // later tests. The wait keeps a fetch from a finished test from outliving it.
    Services::ApiTimezone::clear();
    QVERIFY(QThreadPool::globalInstance()->waitForDone(5000));
}

void TestScreenshotsView::hourColoursFollowTheRate_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("expected");
    // The rows sit on each side of both boundaries: below 35 uses the brand colour, 35 up to but
    // not including 60 is orange, and 60 and above is green.
    QTest::newRow("34.9") << 34.9 << UI::Theme::brand700Color;
    QTest::newRow("35") << 35.0 << u"#FF6B00"_s;
    QTest::newRow("59.99") << 59.99 << u"#FF6B00"_s;
    QTest::newRow("60") << 60.0 << u"#17B83F"_s;
}

void TestScreenshotsView::hourColoursFollowTheRate()
{
    QFETCH(double, rate);
    QFETCH(QString, expected);
    QCOMPARE(ScreenshotsView::hourBarColour(rate), expected);
}

void TestScreenshotsView::segmentColoursFollowTheIndicator()
{
    QCOMPARE(ScreenshotsView::segmentBarColour(u"green"_s), u"#17B83F"_s);
    QCOMPARE(ScreenshotsView::segmentBarColour(u"orange"_s), u"#FF6B00"_s);
    // Matching is case-sensitive: "Green" falls back to the brand colour just as an empty string
    // does.
    QCOMPARE(ScreenshotsView::segmentBarColour(u"Green"_s), UI::Theme::brand700Color);
    QCOMPARE(ScreenshotsView::segmentBarColour(QString()), UI::Theme::brand700Color);
}

void TestScreenshotsView::showsLoadOnceWithinTwoMinutes()
{
    FetchControl control;
    ScreenshotsView view(control.fetch());
    // Constructing the view fetches nothing. Only showing it starts a load.
    QCOMPARE(control.calls.load(), 0);
    view.show();
    // next is a default report with no hours, so the view shows the empty label.
    QTRY_COMPARE(labelText(view, u"Screenshots_EmptyLabel"_s), u"No screenshots"_s);
    QCOMPARE(control.calls.load(), 1);
    QCOMPARE(labelText(view, u"Screenshots_DateLabel"_s),
             QDate::currentDate().toString(u"d MMM yyyy"_s));

    // Hiding and showing again within two minutes reuses the report. settle makes sure any refetch
    // would already be counted before calls is read.
    view.hide();
    view.show();
    settle();
    QCOMPARE(control.calls.load(), 1);
}

void TestScreenshotsView::showWhileLoadingStartsNothing()
{
    FetchControl control;
    control.holding = true;
    ScreenshotsView view(control.fetch());
    view.show();
    // With holding set, the first call blocks, so the view stays loading while it is hidden and
    // shown again.
    QTRY_COMPARE(control.calls.load(), 1);
    QCOMPARE(labelText(view, u"Screenshots_LoadingLabel"_s), u"Loading…"_s);
    view.hide();
    view.show();
    // Released only after the second show, so that show found a load already in flight.
    control.release(QDate::currentDate());
    QTRY_COMPARE(labelText(view, u"Screenshots_EmptyLabel"_s), u"No screenshots"_s);
    QCOMPARE(control.calls.load(), 1);
}

void TestScreenshotsView::nextDayIsDisabledOnToday()
{
    FetchControl control;
    ScreenshotsView view(control.fetch());
    view.show();
    QPushButton *next = chevron(view, u"Next day"_s);
    QPushButton *previous = chevron(view, u"Previous day"_s);
    QVERIFY(next && previous);
    QTRY_VERIFY(view.findChild<QLabel *>(u"Screenshots_EmptyLabel"_s));
    QVERIFY(!next->isEnabled());

    QTest::mouseClick(previous, Qt::LeftButton);
    // mouseClick is synchronous, so the selected date changes at once while the fetch for it may
    // still be running.
    QCOMPARE(view.selectedDate(), QDate::currentDate().addDays(-1));
    QVERIFY(next->isEnabled());
    QTest::mouseClick(next, Qt::LeftButton);
    QVERIFY(view.isViewingToday());
    QVERIFY(!next->isEnabled());

    QTest::mouseClick(previous, Qt::LeftButton);
    QTest::mouseClick(previous, Qt::LeftButton);
    // From two days back, the Today button returns straight to today. The card then shows today's
    // ISO date because answer puts the date in the total.
    QTest::mouseClick(view.findChild<QPushButton *>(u"Screenshots_TodayButton"_s), Qt::LeftButton);
    QVERIFY(view.isViewingToday());
    QTRY_COMPARE(statValue(view, u"Screenshots_WorkingTimeCard"_s),
                 QDate::currentDate().toString(Qt::ISODate));
}

// Disabled, the arrow is drawn as every disabled button is: on the chrome fill, in grey; enabled,
// both chevrons look alike.
void TestScreenshotsView::nextDayLooksDisabledOnToday()
{
    FetchControl control;
    ScreenshotsView view(control.fetch());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QPushButton *next = chevron(view, u"Next day"_s);
    QPushButton *previous = chevron(view, u"Previous day"_s);
    // Grabbing waits until the empty label appears, so layout and styling are final before the
    // pixels are read.
    QTRY_VERIFY(view.findChild<QLabel *>(u"Screenshots_EmptyLabel"_s));
    const UI::Theme::Palette &palette = UI::Theme::currentPalette();

    const ChevronLook disabled = lookOf(next);
    const ChevronLook enabled = lookOf(previous);
    QCOMPARE(disabled.fill, QColor(palette.chrome));
    QCOMPARE(enabled.fill, QColor(palette.surface));
    // The disabled arrow must be at least 60 grey levels lighter than the enabled one.
    QVERIFY2(disabled.darkest - enabled.darkest >= 60,
             qPrintable(u"arrow greys %1 and %2"_s.arg(disabled.darkest).arg(enabled.darkest)));

    QTest::mouseClick(previous, Qt::LeftButton);
    QVERIFY(next->isEnabled());
    const ChevronLook again = lookOf(next);
    QCOMPARE(again.fill, enabled.fill);
    QCOMPARE(again.darkest, enabled.darkest);
}

void TestScreenshotsView::onlyTheSelectedDateRenders()
{
    FetchControl control;
    // Holding keeps all three fetches (today, yesterday, two days back) running at once, each
    // blocking its own pool thread.
    control.holding = true;
    ScreenshotsView view(control.fetch());
    view.show();
    const QDate today = QDate::currentDate();
    QPushButton *previous = chevron(view, u"Previous day"_s);
    QTest::mouseClick(previous, Qt::LeftButton);
    QTest::mouseClick(previous, Qt::LeftButton);
    // One call from the first show plus one per click.
    QTRY_COMPARE(control.calls.load(), 3);

    // The newest request answers first, the older ones after it.
    control.release(today.addDays(-2));
    QTRY_COMPARE(statValue(view, u"Screenshots_WorkingTimeCard"_s),
                 today.addDays(-2).toString(Qt::ISODate));
    // Answers for dates no longer selected arrive late. settle makes sure they have been
    // delivered, so the check proves they were dropped rather than still pending.
    control.release(today);
    control.release(today.addDays(-1));
    settle();
    QCOMPARE(statValue(view, u"Screenshots_WorkingTimeCard"_s),
             today.addDays(-2).toString(Qt::ISODate));
    QCOMPARE(labelText(view, u"Screenshots_DateLabel"_s),
             today.addDays(-2).toString(u"d MMM yyyy"_s));
}

void TestScreenshotsView::summaryCardsShowTheDay()
{
    FetchControl control;
    // 14400 s is four hours of eight, giving "50%". 45.5 is shown with two decimals, and 1234567
    // with dot thousands separators.
    control.next = report(14400, 45.5, 1234567, {});
    ScreenshotsView view(control.fetch());
    view.show();
    QTRY_VERIFY(view.findChild<QLabel *>(u"Screenshots_EmptyLabel"_s));
    QCOMPARE(statValue(view, u"Screenshots_ActivityCard"_s), u"45.50%"_s);
    QCOMPARE(statValue(view, u"Screenshots_MouseCard"_s), u"1.234.567"_s);
    QCOMPARE(workingTimeTip(view), u"50% out of 8 hours"_s);

    // 40000 s is more than the 28800 s of eight hours, and the tooltip stops at 100%.
    control.next = report(40000, 0, 0, {});
    // load() fetches again even though the shown report is still fresh.
    view.load();
    QTRY_COMPARE(workingTimeTip(view), u"100% out of 8 hours"_s);
}

void TestScreenshotsView::segmentGridRowsHoldThree_data()
{
    QTest::addColumn<int>("segments");
    QTest::addColumn<QList<int>>("rowItems");

    // Items of each row: cards, plus one for the trailing stretch of a shorter last row.
    QTest::newRow("seven") << 7 << QList<int>{ 3, 3, 2 };
    // Six fill two rows exactly, so there is no stretch. One card plus its stretch makes 2, and no
    // segments make no rows at all.
    QTest::newRow("six") << 6 << QList<int>{ 3, 3 };
    QTest::newRow("one") << 1 << QList<int>{ 2 };
    QTest::newRow("none") << 0 << QList<int>{};
}

void TestScreenshotsView::segmentGridRowsHoldThree()
{
    QFETCH(int, segments);
    QFETCH(QList<int>, rowItems);
    FetchControl control;
    control.next = report(3600, 40, 10, { segments });
    ScreenshotsView view(control.fetch());
    view.show();
    QTRY_VERIFY(view.findChild<QWidget *>(u"Screenshots_HourBlock"_s));
    QWidget *block = view.findChild<QWidget *>(u"Screenshots_HourBlock"_s);
    QLayout *layout = block->layout();
    // The header row first, then the grid.
    QList<int> items;
    // Starts at 1 to skip the header. Each later item is one row layout of the grid.
    for (int i = 1; i < layout->count(); ++i)
        items.append(layout->itemAt(i)->layout()->count());
    QCOMPARE(items, rowItems);
    QCOMPARE(block->findChildren<QWidget *>(u"Screenshots_SegmentCard"_s).size(), segments);
    QVERIFY(!view.findChild<QLabel *>(u"Screenshots_EmptyLabel"_s));
}

void TestScreenshotsView::reportTextIsLiteral_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");

    QTest::newRow("bold tag") << u"<b>09:00</b>"_s << u"<i>09:10</i>"_s;
    QTest::newRow("image tag") << u"<img src=\"face.png\">"_s << u"09:10<img src=\"face.png\">"_s;
}

void TestScreenshotsView::reportTextIsLiteral()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    FetchControl control;
    control.next = report(3600, 40, 10, { 1 });
    // The markup goes into both ends of the only segment, so the hour's range and the segment's
    // range show the same text.
    control.next.hours[0].segments[0].segmentNumberFrom = from;
    control.next.hours[0].segments[0].segmentNumberTo = to;
    ScreenshotsView view(control.fetch());
    view.show();
    QTRY_VERIFY(view.findChild<QWidget *>(u"Screenshots_SegmentCard"_s));

    // The hour's range and the segment's range, both shown as sent.
    const QString range = u"%1 - %2"_s.arg(from, to);
    int shown = 0;
    for (const QLabel *label : view.findChildren<QLabel *>()) {
        if (label->text() != range)
            continue;
        ++shown;
        // PlainText keeps the tags as visible characters instead of letting them render.
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }
    QCOMPARE(shown, 2);
}

void TestScreenshotsView::failureShowsItsTextAndRetries()
{
    FetchControl control;
    Networking::APIError error = Networking::APIError::serverError(502);
    // Without an HTTP status, the expected message reads "(0)" where a status code would be.
    error.httpStatus.reset();
    control.failure = error;
    ScreenshotsView view(control.fetch());
    view.show();
    QTRY_COMPARE(labelText(view, u"Screenshots_ErrorLabel"_s), u"Server error (0)."_s);

    // The failure is kept: showing the tab again soon does not refetch.
    view.hide();
    view.show();
    settle();
    // One call only: the kept failure is shown again rather than fetched anew.
    QCOMPARE(control.calls.load(), 1);

    // Cleared before Try again, so the second call returns an empty report.
    control.failure.reset();
    QTest::mouseClick(view.findChild<QPushButton *>(u"Screenshots_TryAgainButton"_s),
                      Qt::LeftButton);
    QTRY_VERIFY(view.findChild<QLabel *>(u"Screenshots_EmptyLabel"_s));
    QCOMPARE(control.calls.load(), 2);
}

// The real report fetch, the stand-in refusing connections on a machine whose network works.
void TestScreenshotsView::serviceDownIsNotCalledNoInternet()
{
    TestSupport::SignedInClient client;
    client.server.stopListening();
    // Default construction uses the real fetch against the signed-in client's server. A refused
    // connection must read as unreachable, and the 15 s timeouts leave room for the connection
    // attempt to fail and then for the retry.
    ScreenshotsView view;
    view.show();
    QTRY_COMPARE_WITH_TIMEOUT(labelText(view, u"Screenshots_ErrorLabel"_s),
                              u"Can't reach the server. Please try again."_s, 15000);

    QVERIFY(client.server.resumeListening());
    QTest::mouseClick(view.findChild<QPushButton *>(u"Screenshots_TryAgainButton"_s),
                      Qt::LeftButton);
    // The activity card appears only once a report has rendered, which proves Try again reached
    // the resumed server.
    QTRY_VERIFY_WITH_TIMEOUT(view.findChild<QWidget *>(u"Screenshots_ActivityCard"_s), 15000);
}

void TestScreenshotsView::paletteChangeReloadsTheShownDay()
{
    FetchControl control;
    ScreenshotsView view(control.fetch());
    view.show();
    QTest::mouseClick(chevron(view, u"Previous day"_s), Qt::LeftButton);
    const QDate yesterday = QDate::currentDate().addDays(-1);
    QTRY_COMPARE(statValue(view, u"Screenshots_WorkingTimeCard"_s),
                 yesterday.toString(Qt::ISODate));
    const int before = control.calls.load();
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    UI::Theme::applyPalette(*app, u"teal"_s);
    // A palette change reloads the shown day, yesterday, not today.
    QTRY_COMPARE(control.calls.load(), before + 1);
    QCOMPARE(view.selectedDate(), yesterday);
    QTRY_COMPARE(statValue(view, u"Screenshots_WorkingTimeCard"_s),
                 yesterday.toString(Qt::ISODate));
    // The day chevrons take the new palette's colours too.
    QCOMPARE(chevron(view, u"Previous day"_s)->icon().pixmap(8, 8).toImage(),
             UI::Theme::icon(u"chevron-left"_s, UI::Theme::textColor, 8).pixmap(8, 8).toImage());
    QVERIFY(chevron(view, u"Next day"_s)
                    ->styleSheet()
                    .contains(UI::Theme::paletteById(u"teal"_s).surface));
    UI::Theme::applyPalette(*app, u"pink"_s);
    // A second change reloads once more, so the reload is not a one-off.
    QTRY_COMPARE(control.calls.load(), before + 2);
}

void TestScreenshotsView::anUploadedCaptureShowsWhenNextShown_data()
{
    QTest::addColumn<int>("daysBack");
    QTest::addColumn<bool>("reloads");
    // Today's row expects a reload on the next show because the upload makes today's report
    // outdated.
    QTest::newRow("today") << 0 << true;
    // A new capture belongs to today, not to the day shown.
    QTest::newRow("an earlier day") << 1 << false;
}

void TestScreenshotsView::anUploadedCaptureShowsWhenNextShown()
{
    QFETCH(int, daysBack);
    QFETCH(bool, reloads);
    FetchControl control;
    ScreenshotsView view(control.fetch());
    view.show();
    for (int day = 0; day < daysBack; ++day)
        QTest::mouseClick(chevron(view, u"Previous day"_s), Qt::LeftButton);
    QTRY_VERIFY(!view.isLoading());
    const int before = control.calls.load();

    // Within the two minutes the shown report would be kept; an upload meanwhile, from the
    // worker's thread, outdates today's.
    view.hide();
    // Emitting from another thread queues the signal. Delivering only the view's posted events
    // below is enough here, so the test expects it to land on the view.
    QThread *worker = QThread::create(
            [] { Q_EMIT Services::UploadService::instance().screenshotUploaded(); });
    worker->start();
    QVERIFY(worker->wait(30000));
    delete worker;
    QCoreApplication::sendPostedEvents(&view);
    view.show();
    // Read right after show: an outdated today must start loading inside show itself.
    QCOMPARE(view.isLoading(), reloads);
    QTRY_VERIFY(!view.isLoading());
    QCOMPARE(control.calls.load(), before + (reloads ? 1 : 0));

    // Shown once more without an upload: the new report is kept.
    view.hide();
    view.show();
    QVERIFY(!view.isLoading());
}

void TestScreenshotsView::thumbnailsAreReachedByTabAndOpenTheViewer_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Space") << int(Qt::Key_Space);
}

void TestScreenshotsView::thumbnailsAreReachedByTabAndOpenTheViewer()
{
    QFETCH(int, key);
    // Three hours of six segments give the 18 thumbnails counted below, each named with two
    // screenshots.
    const ScreenshotReport day = dayOfHours(3, 2);
    ScreenshotsView view([day](const QDateTime &) { return day; });
    showReport(view);
    activate(&view);

    // From the day's navigation, Tab comes to the first picture, and never stops on nothing.
    auto *area = view.findChild<QScrollArea *>();
    view.findChild<QPushButton *>(u"Screenshots_TodayButton"_s)->setFocus(Qt::TabFocusReason);
    // At most four Tabs from the Today button to the first thumbnail. The scroll area must never
    // take focus on the way, because the list has pictures to reach.
    for (int presses = 0;
         presses < 4 && !qobject_cast<UI::SegmentThumbnail *>(QApplication::focusWidget());
         ++presses) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() != area);
    }
    const QList<UI::SegmentThumbnail *> thumbnails = view.findChildren<UI::SegmentThumbnail *>();
    QCOMPARE(thumbnails.size(), 18);
    QCOMPARE(QApplication::focusWidget(), thumbnails.first());
    QCOMPARE(UI::Theme::FocusRing::target(), thumbnails.first());
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(thumbnails.first());
    QCOMPARE(accessible->role(), QAccessible::Button);
    QCOMPARE(accessible->text(QAccessible::Name), u"09:00\u201309:10, 2 screenshots"_s);
    QVERIFY(accessible->state().focused);

    // Each further Tab reaches the next picture and scrolls it into view, to the last one.
    for (int i = 1; i < thumbnails.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), thumbnails.at(i));
    }
    UI::SegmentThumbnail *last = thumbnails.last();
    // Reaching the last thumbnail must have scrolled the area and brought the whole thumbnail
    // inside the viewport.
    QVERIFY(area->verticalScrollBar()->value() > 0);
    QVERIFY(area->viewport()->rect().contains(
            QRect(last->mapTo(area->viewport(), QPoint()), last->size())));
    QCOMPARE(UI::Theme::FocusRing::target(), last);

    // The key opens its segment's viewer as a click does; closed, the focus is back on it.
    QString title;
    // The row stores the key as an int, and Qt::Key(key) turns it back for keyClick.
    QVERIFY(answerViewer([&] { QTest::keyClick(last, Qt::Key(key)); },
                         [&](QDialog *dialog) {
                             title = dialog->windowTitle();
                             dialog->reject();
                         }));
    QCOMPARE(title, u"11:50 - 12:00"_s);
    // The X focus may have gone to a window of a test beside this one once the viewer closed.
    activate(&view);
    // QTRY because giving focus back after the dialog closes may need more turns of the event
    // loop.
    QTRY_COMPARE(QApplication::focusWidget(), last);
}

void TestScreenshotsView::theListIsATabStopOnlyWithNothingElseToReach_data()
{
    QTest::addColumn<int>("hours");
    QTest::addColumn<int>("shots");
    QTest::addColumn<bool>("stop");
    // With pictures, the thumbnails take focus and the area does not. With four empty hours there
    // is content to scroll but nothing inside to reach, so the area is a stop. One empty hour
    // fits, so it is not.
    QTest::newRow("a long day with pictures") << 4 << 1 << false;
    QTest::newRow("a long day without pictures") << 4 << 0 << true;
    QTest::newRow("a short day without pictures") << 1 << 0 << false;
}

void TestScreenshotsView::theListIsATabStopOnlyWithNothingElseToReach()
{
    QFETCH(int, hours);
    QFETCH(int, shots);
    QFETCH(bool, stop);
    const ScreenshotReport day = dayOfHours(hours, shots);
    ScreenshotsView view([day](const QDateTime &) { return day; });
    showReport(view);
    // A stop the keyboard can scroll, with a name and the ring; else no stop at all.
    auto *area = view.findChild<QScrollArea *>();
    // QTRY because the focus policy may change only after layout has given the area its scroll
    // range.
    QTRY_COMPARE(area->focusPolicy() != Qt::NoFocus, stop);
    QCOMPARE(area->verticalScrollBar()->maximum() > 0, hours > 1);
    QCOMPARE(QAccessible::queryAccessibleInterface(area)->text(QAccessible::Name),
             u"Screenshots of the day"_s);
    QVERIFY(area->property("focusRing").toBool());
}

void TestScreenshotsView::companyTimeNote_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QByteArray>("company");
    QTest::addColumn<QByteArray>("local");
    QTest::addColumn<QString>("note");
    // A winter and a summer date make the offset of zones that change with the season differ
    // between rows.
    const QDate winter(2025, 1, 15);
    const QDate summer(2025, 7, 15);
    // The note is empty whenever both offsets match, even for different zone ids. Otherwise it
    // names the company offset as hours and optional minutes, uses U+2212 for west of UTC, and
    // reads plain "UTC" at zero.
    QTest::newRow("the same zone") << winter << "Asia/Bangkok"_ba
                                   << "Asia/Bangkok"_ba << QString();
    QTest::newRow("another zone, the same clock") << winter << "Asia/Bangkok"_ba
                                                  << "Asia/Jakarta"_ba << QString();
    QTest::newRow("Bangkok seen from New York")
            << winter << "Asia/Bangkok"_ba
            << "America/New_York"_ba << u"company time, UTC+7"_s;
    QTest::newRow("quarter hours") << winter << "Asia/Kathmandu"_ba
                                   << "Etc/UTC"_ba << u"company time, UTC+5:45"_s;
    QTest::newRow("west of UTC in summer") << summer << "America/St_Johns"_ba
                                           << "Etc/UTC"_ba << u"company time, UTC\u22122:30"_s;
    QTest::newRow("New York in winter") << winter << "America/New_York"_ba
                                        << "Etc/UTC"_ba << u"company time, UTC\u22125"_s;
    QTest::newRow("New York in summer") << summer << "America/New_York"_ba
                                        << "Etc/UTC"_ba << u"company time, UTC\u22124"_s;
    QTest::newRow("UTC seen from Bangkok") << summer << "Etc/UTC"_ba
                                           << "Asia/Bangkok"_ba << u"company time, UTC"_s;
    // London keeps UTC's clock in winter only.
    QTest::newRow("London in winter") << winter << "Europe/London"_ba
                                      << "Etc/UTC"_ba << QString();
    QTest::newRow("London in summer") << summer << "Europe/London"_ba
                                      << "Etc/UTC"_ba << u"company time, UTC+1"_s;
}

void TestScreenshotsView::companyTimeNote()
{
    QFETCH(QDate, date);
    QFETCH(QByteArray, company);
    QFETCH(QByteArray, local);
    QFETCH(QString, note);
    QCOMPARE(ScreenshotsView::companyTimeNote(date, QTimeZone(company), QTimeZone(local)), note);
}

void TestScreenshotsView::companyTimeIsNamedWhereItIsNotLocal_data()
{
    QTest::addColumn<bool>("elsewhere");
    QTest::newRow("company elsewhere") << true;
    QTest::newRow("company here") << false;
}

void TestScreenshotsView::companyTimeIsNamedWhereItIsNotLocal()
{
    QFETCH(bool, elsewhere);
    const auto [zone, offset] = foreignZone();
    // The company zone is either the foreign one or the machine's own id. With the machine's own
    // id, no note or suffix may appear.
    setCompanyZone(elsewhere ? zone : QTimeZone::systemTimeZoneId());
    const ScreenshotReport day = dayOfHours(1, 1);
    ScreenshotsView view([day](const QDateTime &) { return day; });
    showReport(view);

    // The report's times are the company's: named beside them, for the eye and the reader.
    const auto *note = view.findChild<QLabel *>(u"Screenshots_CompanyTime"_s);
    auto *thumbnail = view.findChild<UI::SegmentThumbnail *>();
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(thumbnail);
    QString title;
    // activate() opens the viewer directly, without keys or focus.
    QVERIFY(answerViewer([&] { thumbnail->activate(); },
                         [&](QDialog *dialog) {
                             title = dialog->windowTitle();
                             dialog->reject();
                         }));
    // In the local zone there is no note label, no accessible description, and no suffix in the
    // title.
    if (!elsewhere) {
        QVERIFY(!note);
        QCOMPARE(accessible->text(QAccessible::Description), QString());
        QCOMPARE(title, u"09:00 - 09:10"_s);
        return;
    }
    QVERIFY(note);
    // Label, accessible description and viewer title all carry the same offset that foreignZone
    // returned.
    QCOMPARE(note->text(), u"Times in company time, %1"_s.arg(offset));
    QVERIFY(note->isVisible());
    QCOMPARE(accessible->text(QAccessible::Description), u"Company time, %1"_s.arg(offset));
    QCOMPARE(title, u"09:00 - 09:10 (company time, %1)"_s.arg(offset));
}

CLOCKWARDEN_TEST_MAIN(TestScreenshotsView)
#include "tst_screenshotsview.moc"
