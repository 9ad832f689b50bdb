/*
 * Builds the main window's gallery pages over one session engine, SQLite store and test clock that
 * engine() creates on first use and a post routine frees when the application object goes. Each
 * builder first calls configure, which resets the application state, sets the permission flag and
 * the remote config's projects, and stops any running session, so no page inherits the last one's
 * state. It then seeds what it shows: history in the store, a session started with the clock moved
 * and onTick run by hand, or fields set on the view. Views that load on their own are spun until
 * isLoading is false before the widget is returned, and scrolling waits for a zero timer so the
 * window has its size. openTaskList, showSummaryWeek and settleLoads are run on the window once it
 * is up.
 */
#include "ShellPages.h"

#include "TestClock.h"

#include "core/AppStateManager.h"
#include "core/SessionManager.h"
#include "storage/ApiTimezone.h"
#include "storage/Preferences.h"
#include "storage/SQLiteStore.h"
#include "time/Clock.h"
#include "ui/main/ForceUpdateView.h"
#include "ui/main/PopoverWindow.h"
#include "ui/main/ScreenshotsView.h"
#include "ui/main/SettingsView.h"
#include "ui/main/StatusHeader.h"
#include "ui/main/SummaryView.h"
#include "ui/main/TrackerView.h"
#include "ui/widgets/IconTabWidget.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace {

// The test clock starts from this fixed instant, read as UTC because of the trailing Z.
const QDateTime kMorning
        = QDateTime::fromString(QStringLiteral("2025-03-03T08:00:00Z"), Qt::ISODate);

// Names as long as real ones get: a task, a company and a person.
const QString kLongTask = QStringLiteral(
        "Quarterly compliance review of supplier contracts for the northern region");
const QString kLongCompany = QStringLiteral(
        "Internationale Handelsgesellschaft für Präzisionsmaschinenbau und Anlagentechnik mbH");
const QString kLongUser = QStringLiteral("Maximiliane Konstantinopoulou-Wetherspoon");

// The three objects behind engine(); the manager is given the raw store pointer in initialize, so
// the store must outlive it.
std::unique_ptr<Storage::SQLiteStore> store;
std::unique_ptr<Core::SessionManager> manager;
std::unique_ptr<TestSupport::TestClock> testClock;

// Frees the manager before the store it was handed, then the clock.
void releaseEngine()
{
    manager.reset();
    store.reset();
    testClock.reset();
}

// One engine for the whole run, gone with the application object; every page sets the state it
// shows afresh.
Core::SessionManager &engine()
{
    // Built once; the post routine is registered first so that QCoreApplication's destruction runs
    // releaseEngine for whatever was created.
    if (!manager) {
        qAddPostRoutine(&releaseEngine);
        testClock = std::make_unique<TestSupport::TestClock>(kMorning);
        store = std::make_unique<Storage::SQLiteStore>();
        manager = std::make_unique<Core::SessionManager>(Core::SessionManager::TestInstance());
        manager->initialize(store.get(), nullptr);
    }
    return *manager;
}

// Puts the shared state back to a known start for one page: signed out, permissions as given, and
// projects p1 and p2, plus p3 with the long task name only when longNames is true. Pages that pick
// p3 must pass true.
void configure(bool permissions, bool longNames = false)
{
    auto &state = Core::AppStateManager::instance();
    state.resetForSignOut();
    state.setHasRequiredPermissions(permissions);
    Models::RemoteConfig config;
    config.projects = { { QStringLiteral("p1"), QStringLiteral("Quarterly report") },
                        { QStringLiteral("p2"), QStringLiteral("Design review") } };
    if (longNames)
        config.projects.append({ QStringLiteral("p3"), kLongTask });
    state.setRemoteConfig(config);
    // The first call here also creates the engine. A running session is stopped so that pages
    // which start one begin from a stopped engine, and start pages show no earlier session.
    if (engine().isTracking())
        engine().stopTracking();
}

// A working week as the users who found the stripes had one: seventeen sessions over Monday to
// Friday of this week, one in four without a task.
void addWeekOfSessions(Storage::SQLiteStore &into)
{
    // Qt numbers Monday 1 to Sunday 7, so on a Wednesday (3) this is today.addDays(-2); the days
    // after today in this week are filled too.
    const QDate today = Time::Clock::today();
    const QDate monday = today.addDays(1 - today.dayOfWeek());
    const QString tasks[] = { QStringLiteral("Quarterly report"), QStringLiteral("Design review"),
                              QStringLiteral("Customer onboarding"), QString() };
    // Worked case i = 7: the day is Wednesday (7 % 5 = 2), the start is 8 + 1 * 3 = 11 h plus 7
    // minutes, i.e. 11:07, and the length is 9000 + 420 * 1 = 9420 s. tasks[7 % 4] is the empty
    // name; i = 3, 7, 11 and 15 get it. Monday and Tuesday get four sessions each, the other days
    // three.
    for (int i = 0; i < 17; ++i) {
        const QDateTime start
                = monday.addDays(i % 5).startOfDay().addSecs((8 + i / 5 * 3) * 3600 + 60 * i);
        const int seconds = 9000 + 420 * (i % 6);
        Models::Session session;
        session.id = QUuid::createUuid();
        session.projectName = tasks[i % 4];
        // Interval ends are stored in UTC.
        session.intervals = { Models::Interval(QUuid::createUuid(), start.toUTC(),
                                               start.addSecs(seconds).toUTC()) };
        session.status = Models::SessionStatus::completed;
        session.reportedTotalSeconds = seconds;
        into.appendSessionHistory(session);
    }
}

// Has no timeout: it returns only once the view stops loading, blocking in the event loop until
// then.
void waitForSummary(const UI::SummaryView *view)
{
    while (view->isLoading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Stacks the status header above the given view with no margins or spacing; stretch 1 gives the
// view all the height the header leaves. The view is reparented, so the page owns both.
QWidget *withHeader(QWidget *tracker)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new UI::StatusHeader(engine(), page));
    tracker->setParent(page);
    layout->addWidget(tracker, 1);
    return page;
}

} // namespace

QWidget *buildTrackerStartPage()
{
    configure(true);
    engine().setSelectedProjectId(QStringLiteral("p1"));
    return withHeader(new UI::TrackerView(engine()));
}

QWidget *buildTrackerActivePage()
{
    configure(true);
    engine().startTracking({ QStringLiteral("p1"), QStringLiteral("Quarterly report") });
    // Two and a quarter hours into the day, one tick at a time as the engine counts.
    testClock->advance(qint64(8100) * 1000);
    // Called by name and directly, so the tick runs now and the elapsed 8100 s is in the engine
    // before the view is built. If onTick were not invokable, the call would do nothing.
    QMetaObject::invokeMethod(&engine(), "onTick", Qt::DirectConnection);
    return withHeader(new UI::TrackerView(engine()));
}

// No session is started here; the notice and its text are set by hand on the idle view.
QWidget *buildTrackerMidnightPage()
{
    configure(true);
    auto *tracker = new UI::TrackerView(engine());
    // The engine offers the task only while it announces the day change, before it starts the
    // new session: shown here as it looks in that moment.
    tracker->findChild<QWidget *>(QStringLiteral("Tracker_CrossedMidnightNotice"))->show();
    tracker->findChild<QLabel *>(QStringLiteral("Tracker_NoticeDetailLabel"))
            ->setText(QStringLiteral("Task: Quarterly report"));
    return withHeader(tracker);
}

// The active page with 8100 s counted, then the engine is paused after the view exists.
QWidget *buildTrackerPausedPage()
{
    QWidget *page = buildTrackerActivePage();
    engine().pause();
    return page;
}

QWidget *buildTrackerPermissionsPage()
{
    configure(false);
    return withHeader(new UI::TrackerView(engine()));
}

// Replaces configure's config with one that has only a latest Linux client version and download
// address, so the project list is empty here.
QWidget *buildForceUpdatePage()
{
    configure(true);
    Models::RemoteConfig config;
    config.latestClientVersionLinux = QStringLiteral("2.0.0");
    config.clientDownloadUrlLinux = QStringLiteral("https://downloads.example/clockwarden");
    Core::AppStateManager::instance().setRemoteConfig(config);
    return new UI::ForceUpdateView;
}

namespace {

// Writes three finished sessions from 08:00, two hours apart: 08:00 to 09:30 (5400 s), 10:00 to
// 10:45 (2700 s), and 12:00 to 12:15 (900 s) with no task. It then starts a session and counts
// 1500 s (25 minutes) with one tick. The first session and the running one use the long task name
// when longNames is set.
QWidget *summaryPage(bool longNames)
{
    configure(true, longNames);
    store->clearAll();
    const QDateTime morning = Time::Clock::today().startOfDay().addSecs(8 * 3600);
    const QString first = longNames ? kLongTask : QStringLiteral("Quarterly report");
    const QList<std::pair<QString, int>> finished{ { first, 5400 },
                                                   { QStringLiteral("Design review"), 2700 },
                                                   { QString(), 900 } };
    for (qsizetype i = 0; i < finished.size(); ++i) {
        const QDateTime start = morning.addSecs(i * 7200);
        Models::Session session;
        session.id = QUuid::createUuid();
        session.projectName = finished.at(i).first;
        session.intervals = { Models::Interval(QUuid::createUuid(), start.toUTC(),
                                               start.addSecs(finished.at(i).second).toUTC()) };
        session.status = Models::SessionStatus::completed;
        session.reportedTotalSeconds = finished.at(i).second;
        store->appendSessionHistory(session);
    }
    if (longNames)
        engine().startTracking({ QStringLiteral("p3"), kLongTask });
    else
        engine().startTracking({ QStringLiteral("p1"), QStringLiteral("Quarterly report") });
    testClock->advance(qint64(1500) * 1000);
    QMetaObject::invokeMethod(&engine(), "onTick", Qt::DirectConnection);
    auto *view = new UI::SummaryView(engine(), store.get());
    // The gallery grabs at once: let the load land first.
    while (view->isLoading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return withHeader(view);
}

} // namespace

QWidget *buildSummaryPage()
{
    return summaryPage(false);
}

// Uses the gallery's own store, cleared and refilled, then switches the view to its week before
// the wait.
QWidget *buildSummaryWeekPage()
{
    configure(true);
    store->clearAll();
    addWeekOfSessions(*store);
    auto *view = new UI::SummaryView(engine(), store.get());
    view->findChild<QPushButton *>(QStringLiteral("Summary_WeekButton"))->click();
    waitForSummary(view);
    return withHeader(view);
}

QWidget *buildSummaryWeekEndPage()
{
    QWidget *page = buildSummaryWeekPage();
    // Once the window has its size: as far down as Page Down takes the list.
    QTimer::singleShot(0, page, [page] {
        auto *area = page->findChild<QScrollArea *>(QStringLiteral("Summary_RowsArea"));
        for (int i = 0; i < 20; ++i)
            QTest::keyClick(area, Qt::Key_PageDown);
    });
    return page;
}

namespace {

// Summary totals are fixed whatever the number of hours. For hours = 2 the blocks are 9 and 10;
// hour 9 has six segments at 72 %, each other hour four at 41 %. Segment i covers hh:(10i) to
// hh:(10i+9) with zero-padded minutes, e.g. 9:10 to 9:19 for i = 1, is orange when i is 0 or 3,
// has rate 30 + 12 * i, and has one empty screenshot except when i is 2.
Models::ScreenshotReport galleryReport(int hours)
{
    Models::ScreenshotReport report;
    report.summary.totalSeconds = 19800;
    report.summary.totalSecondsFormatted = QStringLiteral("5h 30m");
    report.summary.activityRate = 62.5;
    report.summary.mouseMovements = 1234567;
    for (int hour = 9; hour < 9 + hours; ++hour) {
        Models::ScreenshotReport::Hour block;
        block.hour = hour;
        block.stats.activityRate = hour == 9 ? 72 : 41;
        for (int i = 0; i < (hour == 9 ? 6 : 4); ++i) {
            Models::ScreenshotReport::Segment segment;
            segment.segmentNumberFrom
                    = QStringLiteral("%1:%2").arg(hour).arg(i * 10, 2, 10, QLatin1Char('0'));
            segment.segmentNumberTo
                    = QStringLiteral("%1:%2").arg(hour).arg(i * 10 + 9, 2, 10, QLatin1Char('0'));
            segment.indicatorColor
                    = i % 3 == 0 ? QStringLiteral("orange") : QStringLiteral("green");
            segment.stats.activityRate = 30 + 12 * i;
            if (i != 2)
                segment.screenshots.append(Models::ScreenshotReport::Screenshot());
            block.segments.append(segment);
        }
        report.hours.append(block);
    }
    return report;
}

QWidget *screenshotsPage(int hours)
{
    configure(true);
    auto *view
            = new UI::ScreenshotsView([hours](const QDateTime &) { return galleryReport(hours); });
    view->load();
    while (view->isLoading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return withHeader(view);
}

} // namespace

// The company zone is Bangkok unless the machine is already at UTC+7, which is Bangkok's offset;
// then it is Berlin, so the two clocks always differ. The zone is cleared only after
// screenshotsPage returns, by which time the load that reads it has finished.
QWidget *buildScreenshotsCompanyTimePage()
{
    // A company whose clock is not the machine's; the machine's own again for the pages after.
    const int local = QDateTime::currentDateTime().offsetFromUtc();
    Models::RemoteConfig config;
    config.appTimezone
            = local == 7 * 3600 ? QStringLiteral("Europe/Berlin") : QStringLiteral("Asia/Bangkok");
    Services::ApiTimezone::storeFromConfig(config);
    QWidget *page = screenshotsPage(3);
    Services::ApiTimezone::clear();
    return page;
}

QWidget *buildScreenshotsPage()
{
    return screenshotsPage(2);
}

// Saves a user name and company to storage and marks the state signed in before the view is built.
QWidget *buildSettingsPage()
{
    configure(true);
    Storage::saveUserProfile(QStringLiteral("Ada Lovelace"), QStringLiteral("Acme Works"));
    Core::AppStateManager::instance().setIsAuthenticated(true);
    return new UI::SettingsView(engine());
}

QWidget *buildLongNamesSettingsPage()
{
    configure(true);
    Storage::saveUserProfile(kLongUser, kLongCompany);
    Core::AppStateManager::instance().setIsAuthenticated(true);
    return new UI::SettingsView(engine());
}

QWidget *buildLongNamesStartPage()
{
    configure(true, true);
    engine().setSelectedProjectId(QStringLiteral("p3"));
    return withHeader(new UI::TrackerView(engine()));
}

// False if the popup's window is not exposed within QTest's default wait.
bool openTaskList(QWidget *window)
{
    auto *picker = window->findChild<QComboBox *>(QStringLiteral("Tracker_TaskPicker"));
    picker->showPopup();
    return QTest::qWaitForWindowExposed(picker->view()->window());
}

QWidget *buildLongNamesActivePage()
{
    configure(true, true);
    engine().startTracking({ QStringLiteral("p3"), kLongTask });
    // 3000 s counted, fifty minutes.
    testClock->advance(qint64(3000) * 1000);
    QMetaObject::invokeMethod(&engine(), "onTick", Qt::DirectConnection);
    return withHeader(new UI::TrackerView(engine()));
}

QWidget *buildLongNamesSummaryPage()
{
    return summaryPage(true);
}

QWidget *buildLongNamesMidnightPage()
{
    configure(true, true);
    auto *tracker = new UI::TrackerView(engine());
    tracker->findChild<QWidget *>(QStringLiteral("Tracker_CrossedMidnightNotice"))->show();
    tracker->findChild<QLabel *>(QStringLiteral("Tracker_NoticeDetailLabel"))
            ->setText(QStringLiteral("Task: %1").arg(kLongTask));
    return withHeader(tracker);
}

// Scrolls the first QScrollArea found under the view to its maximum.
QWidget *buildSettingsLowerPage()
{
    QWidget *view = buildSettingsPage();
    // Scrolled once the window has its size, to show the last cards.
    QTimer::singleShot(0, view, [view] {
        if (auto *scroll = view->findChild<QScrollArea *>())
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    });
    return view;
}

QWidget *buildPopoverSignInPage()
{
    configure(true);
    return new UI::PopoverWindow;
}

QWidget *buildPopoverTrackerPage()
{
    configure(true);
    Core::AppStateManager::instance().setIsAuthenticated(true);
    return new UI::PopoverWindow;
}

// Clears and fills the program's store singleton rather than the gallery's own store.
QWidget *buildPopoverSummaryWeekPage()
{
    configure(true);
    // The window's own views read the program's store.
    Storage::SQLiteStore::instance()->clearAll();
    addWeekOfSessions(*Storage::SQLiteStore::instance());
    Core::AppStateManager::instance().setIsAuthenticated(true);
    return new UI::PopoverWindow;
}

bool showSummaryWeek(QWidget *window)
{
    // False when the window is not a PopoverWindow, or when tab 1 does not hold a SummaryView.
    auto *popover = qobject_cast<UI::PopoverWindow *>(window);
    if (!popover)
        return false;
    popover->mainTabs()->setCurrentIndex(1);
    auto *summary = qobject_cast<UI::SummaryView *>(popover->mainTab(1));
    if (!summary)
        return false;
    // Waits out the tab's first load before pressing the week button, then waits for the week's
    // load. Posted events are flushed before the picture.
    waitForSummary(summary);
    summary->findChild<QPushButton *>(QStringLiteral("Summary_WeekButton"))->click();
    waitForSummary(summary);
    QCoreApplication::sendPostedEvents();
    return true;
}

// Loops until no ScreenshotsView or SummaryView below the window is loading; there is no timeout.
// Widgets queued with deleteLater are then deleted at once, not on a later turn of the event loop.
// Always returns true.
bool settleLoads(QWidget *window)
{
    const auto loading = [window] {
        for (const auto *view : window->findChildren<UI::ScreenshotsView *>()) {
            if (view->isLoading())
                return true;
        }
        for (const auto *view : window->findChildren<UI::SummaryView *>()) {
            if (view->isLoading())
                return true;
        }
        return false;
    };
    while (loading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return true;
}
