/*
 * Qt Test cases that drive the tracker view against a SessionManagerFixture engine and the
 * AppStateManager singleton. Each case builds a fixture at the fixed time t0 and may seed a stored
 * unfinished session, a remote config or fake permission results. It wraps the engine in
 * ViewUnderTest, then checks which stacked page shows and what named child widgets say. Widgets
 * are found by object name, so those names are part of what the view must keep. Singletons, the
 * style sheet and the palette are shared between cases, which is why init, cleanup and scope
 * guards reset them.
 */
#include "SessionManagerFixture.h"
#include "TestEnvironment.h"
#include "TrackerViewFixture.h"

#include "core/AppStateManager.h"
#include "core/SessionManager.h"
#include "services/tracking/PermissionService.h"
#include "storage/Paths.h"
#include "storage/Preferences.h"
#include "ui/main/TrackerView.h"
#include "ui/theme/Theme.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>

using namespace Qt::StringLiterals;
using Core::AppStateManager;
using Endpoint = SessionManagerFixture::Endpoint;
using TrackerTest::companyConfig;
using TrackerTest::t0;
using TrackerTest::ViewUnderTest;
using UI::TrackerView;

namespace {

// Builds a session as an unclean exit leaves it: one interval from start with no end, on this
// device, for project p1 "Design". Storing it and restarting the engine turns it into the
// interrupted session. Each call draws fresh uuids, so a resumed session can be told apart from a
// newly started one by id.
Models::Session leftOpen(const QDateTime &start)
{
    Models::Session session;
    session.id = QUuid::createUuid();
    session.deviceId = Storage::deviceId();
    session.projectId = u"p1"_s;
    session.projectName = u"Design"_s;
    session.intervals = { Models::Interval(QUuid::createUuid(), start, std::nullopt) };
    return session;
}

// The exact image the permissions page should show for a state: check-circle in green or
// xmark-circle in the danger colour, at 16 px. Callers compare it pixel for pixel, so it must be
// drawn under the same palette as the view.
QImage statusImage(bool granted)
{
    return UI::Theme::icon(granted ? u"check-circle"_s : u"xmark-circle"_s,
                           granted ? UI::Theme::greenColor : UI::Theme::dangerColor, 16)
            .pixmap(16, 16)
            .toImage();
}

} // namespace

// Each private slot is one case; a slot ending in _data supplies the rows for the case of the same
// name, which then runs once per row.
class TestTrackerView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void relativeStartTimes_data();
    void relativeStartTimes();
    void captureLostMidSessionKeepsTheSessionInSight_data();
    void captureLostMidSessionKeepsTheSessionInSight();
    void inputMonitoringLostMidSessionShowsThePermissionsPage();
    void unfinishedSessionWaitsForPermissionsThenShows();
    void resumeContinuesTheUnfinishedSession();
    void taskNamesAreLiteral_data();
    void taskNamesAreLiteral();
    void startNeedsConfigurationAndNoForcedUpdate_data();
    void startNeedsConfigurationAndNoForcedUpdate();
    void refusalShowsTheEnginesMessage();
    void setAsideDataFileIsToldOnceUntilOK();
    void startUsesThePickedTaskAndStopEndsTheSession();
    void pickerRebuildKeepsAStaleSelection();
    void laterHidesTheMidnightNoticeAtOnce();
    void midnightNoticeIsOneStripLinedUpWithTheCards();
    void startNewSessionRestartsTheOfferedTask();
    void paletteChangeRepaintsTheIconDiscs();
    void shrunkGreetingKeepsTwoLinesAcrossPaletteChanges();
    void startButtonStaysWhenTheGreetingWraps();
    void startPageScrollsAtTheLeastSize();
    void permissionStatusSaysItsState();
};

void TestTrackerView::init()
{
    // Every case starts signed out with the permissions flag set, so a view built without further
    // setup is not sent to the permissions page.
    AppStateManager::instance().resetForSignOut();
    AppStateManager::instance().setHasRequiredPermissions(true);
}

void TestTrackerView::cleanup()
{
    // The service was handed raw pointers to the fixture's fakes through get(); clearing them here
    // keeps the next case from reaching objects its fixture no longer holds.
    Services::PermissionService::instance().setScreenCapturer(nullptr);
    Services::PermissionService::instance().setInputMonitor(nullptr);
    AppStateManager::instance().resetForSignOut();
}

void TestTrackerView::relativeStartTimes_data()
{
    QTest::addColumn<int>("secondsAgo");
    QTest::addColumn<QString>("expected");

    // Rows sit on each side of every unit boundary. A negative age still reads "just now", and
    // units truncate rather than round: 3599 s gives 59m, 86399 s gives 23h.
    QTest::newRow("in the future") << -300 << u"just now"_s;
    QTest::newRow("59 s") << 59 << u"just now"_s;
    QTest::newRow("60 s") << 60 << u"1m ago"_s;
    QTest::newRow("3599 s") << 3599 << u"59m ago"_s;
    QTest::newRow("3600 s") << 3600 << u"1h ago"_s;
    QTest::newRow("86399 s") << 86399 << u"23h ago"_s;
    QTest::newRow("86400 s") << 86400 << u"1d ago"_s;
    QTest::newRow("ten days") << 864000 << u"10d ago"_s;
}

void TestTrackerView::relativeStartTimes()
{
    QFETCH(int, secondsAgo);
    QFETCH(QString, expected);
    // Sub-second parts must not round a boundary up.
    const QDateTime now = t0.addMSecs(999);
    // With now at t0 + 0.999 s, the 59 s row is really 59.999 s old and must still read "just
    // now"; 3599 s becomes 3599.999 s and must still read 59m.
    QCOMPARE(TrackerView::relativeStartText(t0.addSecs(-secondsAgo), now), expected);
}

void TestTrackerView::captureLostMidSessionKeepsTheSessionInSight_data()
{
    // Each capture problem gets its own sentence, and only NotWorking offers "Try Again" instead
    // of "Share Screen".
    QTest::addColumn<int>("problemValue");
    QTest::addColumn<QString>("why");
    QTest::addColumn<QString>("button");
    QTest::newRow("share ended from the desktop")
            << int(Platform::CaptureProblem::SharingEnded)
            << u"Screen sharing was ended from the desktop."_s << u"Share Screen"_s;
    QTest::newRow("stored grant failing") << int(Platform::CaptureProblem::NotWorking)
                                          << u"Screen recording isn't working."_s << u"Try Again"_s;
    QTest::newRow("revoked, no reason known")
            << int(Platform::CaptureProblem::None) << u"Screen Recording is not granted."_s
            << u"Share Screen"_s;
}

void TestTrackerView::captureLostMidSessionKeepsTheSessionInSight()
{
    QFETCH(int, problemValue);
    // The row stores the enum as an int and it is cast back here, so the column needs no
    // registered metatype for the enum.
    const auto problem = Platform::CaptureProblem(problemValue);
    QFETCH(QString, why);
    QFETCH(QString, button);
    SessionManagerFixture fixture(t0);
    AppStateManager::instance().setRemoteConfig(companyConfig());
    // Tracking starts before the view exists, so the view is built straight onto the active page
    // with the capture notice hidden.
    fixture.engine().startTrackingWithoutProject();
    ViewUnderTest ui(fixture.engine());
    auto *notice = ui.child<QWidget>(u"Tracker_CaptureNotice"_s);
    QVERIFY(notice->isHidden());

    // Screen capture is lost while input monitoring stays; refreshPermissions makes the app state
    // query the service, which now points at these fakes.
    fixture.platform.capturer->available = false;
    fixture.platform.capturer->problem = problem;
    fixture.platform.input->available = true;
    Services::PermissionService::instance().setScreenCapturer(fixture.platform.capturer.get());
    Services::PermissionService::instance().setInputMonitor(fixture.platform.input.get());
    AppStateManager::instance().refreshPermissions();
    // Losing capture alone neither stops the session nor leaves the active page.
    QVERIFY(fixture.engine().isTracking());
    // The clock and Stop stay, with what is wrong and the way to share again above them.
    QCOMPARE(ui.page(), u"Tracker_ActivePage"_s);
    QVERIFY(ui.child<QPushButton>(u"Tracker_StopButton"_s)->isVisible());
    QVERIFY(notice->isVisible());
    const QString text = ui.child<QLabel>(u"Tracker_CaptureNoticeText"_s)->text();
    QVERIFY2(text.startsWith(u"Screenshots are not being taken. "_s + why), qPrintable(text));
    auto *retry = ui.child<QPushButton>(u"Tracker_CaptureRetryButton"_s);
    QCOMPARE(retry->text(), button);
    QVERIFY(!retry->accessibleName().isEmpty());
    QCOMPARE(retry->focusPolicy(), Qt::StrongFocus);
    // The retry button goes to the capturer: one click must produce exactly one access request on
    // the fake.
    QTest::mouseClick(retry, Qt::LeftButton);
    QCOMPARE(fixture.platform.capturer->accessRequests, 1);

    // Shared again: the notice goes.
    fixture.platform.capturer->available = true;
    fixture.platform.capturer->problem = Platform::CaptureProblem::None;
    AppStateManager::instance().refreshPermissions();
    QVERIFY(notice->isHidden());
    QCOMPARE(ui.page(), u"Tracker_ActivePage"_s);
}

void TestTrackerView::inputMonitoringLostMidSessionShowsThePermissionsPage()
{
    // Unlike the case above, input monitoring is lost as well, which moves the view to the
    // permissions page while the engine keeps tracking.
    SessionManagerFixture fixture(t0);
    AppStateManager::instance().setRemoteConfig(companyConfig());
    fixture.engine().startTrackingWithoutProject();
    ViewUnderTest ui(fixture.engine());
    QCOMPARE(ui.page(), u"Tracker_ActivePage"_s);

    fixture.platform.capturer->available = false;
    fixture.platform.capturer->problem = Platform::CaptureProblem::GrantFailed;
    fixture.platform.input->available = false;
    Services::PermissionService::instance().setScreenCapturer(fixture.platform.capturer.get());
    Services::PermissionService::instance().setInputMonitor(fixture.platform.input.get());
    AppStateManager::instance().refreshPermissions();
    QVERIFY(fixture.engine().isTracking());
    QCOMPARE(ui.page(), u"Tracker_PermissionsPage"_s);
    // Both rows must show the refused icon, matched against statusImage(false).
    QCOMPARE(ui.child<QLabel>(u"Tracker_ScreenRecordingStatus"_s)->pixmap().toImage(),
             statusImage(false));
    QCOMPARE(ui.child<QLabel>(u"Tracker_InputMonitoringStatus"_s)->pixmap().toImage(),
             statusImage(false));
    // Why screen recording failed stands under its row.
    auto *problem = ui.child<QLabel>(u"Tracker_ScreenRecordingProblem"_s);
    QVERIFY(problem->isVisible());
    QVERIFY(problem->text().startsWith(u"This desktop could not start screen sharing."_s));
    // Stop stays reachable from the permissions page, so a running session can still be ended
    // there.
    QVERIFY(ui.child<QPushButton>(u"Tracker_PermissionsStopButton"_s)->isVisible());

    // "Check Again" copies the service's verdict; the page follows the flag's change.
    fixture.platform.capturer->available = true;
    fixture.platform.capturer->problem = Platform::CaptureProblem::None;
    fixture.platform.input->available = true;
    // Check Again re-reads the fakes, now all granted, and the page returns to the active page.
    QTest::mouseClick(ui.child<QPushButton>(u"Tracker_CheckAgainButton"_s), Qt::LeftButton);
    QCOMPARE(ui.page(), u"Tracker_ActivePage"_s);

    // With the flag cleared, Open Settings must ask the app state for main tab 3 through exactly
    // one pendingMainTabChanged signal.
    QSignalSpy tabSpy(&AppStateManager::instance(), &AppStateManager::pendingMainTabChanged);
    AppStateManager::instance().setHasRequiredPermissions(false);
    QTest::mouseClick(ui.child<QPushButton>(u"Tracker_OpenSettingsButton"_s), Qt::LeftButton);
    QCOMPARE(tabSpy.count(), 1);
    QCOMPARE(AppStateManager::instance().pendingMainTab(), std::optional(3));
}

void TestTrackerView::unfinishedSessionWaitsForPermissionsThenShows()
{
    SessionManagerFixture fixture(t0, Endpoint::Stored);
    // Started 5 min 30 s before t0, so 330 s truncates to "Started 5m ago" at the end.
    // restartEngine makes the engine pick up the stored open session as interrupted.
    fixture.store->saveActiveSession(leftOpen(t0.addSecs(-5 * 60 - 30)));
    fixture.restartEngine();
    QVERIFY(fixture.engine().interruptedSession());

    // The permissions page takes precedence over the interrupted page while the flag is false.
    AppStateManager::instance().setHasRequiredPermissions(false);
    ViewUnderTest ui(fixture.engine());
    QCOMPARE(ui.page(), u"Tracker_PermissionsPage"_s);

    // Setting the flag switches the existing view to the interrupted page without rebuilding it.
    AppStateManager::instance().setHasRequiredPermissions(true);
    QCOMPARE(ui.page(), u"Tracker_InterruptedPage"_s);
    QCOMPARE(ui.child<QLabel>(u"InterruptedSession_ProjectLabel"_s)->text(), u"Design"_s);
    QCOMPARE(ui.child<QLabel>(u"InterruptedSession_StartedLabel"_s)->text(), u"Started 5m ago"_s);
}

void TestTrackerView::resumeContinuesTheUnfinishedSession()
{
    SessionManagerFixture fixture(t0, Endpoint::Stored);
    // Ten minutes open, well under the 12 h mark, so resuming does not cross midnight.
    const Models::Session seeded = leftOpen(t0.addSecs(-600));
    fixture.store->saveActiveSession(seeded);
    fixture.restartEngine();
    ViewUnderTest ui(fixture.engine());
    QCOMPARE(ui.page(), u"Tracker_InterruptedPage"_s);

    QTest::mouseClick(ui.child<QPushButton>(u"InterruptedSession_ResumeButton"_s), Qt::LeftButton);
    // Resume continues the stored session itself: the active session keeps the seeded id.
    QCOMPARE(fixture.engine().activeSession()->id, seeded.id);
    QCOMPARE(ui.page(), u"Tracker_ActivePage"_s);
    QCOMPARE(ui.child<QLabel>(u"Tracker_TaskLabel"_s)->text(), u"Design"_s);
}

void TestTrackerView::taskNamesAreLiteral_data()
{
    QTest::addColumn<QString>("task");
    QTest::addColumn<qint64>("openFor"); // seconds; overnight shows the midnight notice

    // Task names carrying markup must appear verbatim in plain-text labels, so no tag is rendered
    // and no image source is loaded.
    const QString image = u"<img src=\"face.png\">Design"_s;
    QTest::newRow("bold tag") << u"<b>Design</b>"_s << qint64(600);
    QTest::newRow("image tag") << image << qint64(600);
    // Overnight rows are open 14 h, past the 12 h mark tested below, so resuming them raises
    // crossDayDetected.
    QTest::newRow("bold tag, overnight") << u"<b>Design</b>"_s << qint64(14 * 3600);
    QTest::newRow("image tag, overnight") << image << qint64(14 * 3600);
}

void TestTrackerView::taskNamesAreLiteral()
{
    QFETCH(QString, task);
    QFETCH(qint64, openFor);

    SessionManagerFixture fixture(t0, Endpoint::Stored);
    Models::Session seeded = leftOpen(t0.addSecs(-openFor));
    seeded.projectName = task;
    fixture.store->saveActiveSession(seeded);
    fixture.restartEngine();
    ViewUnderTest ui(fixture.engine());
    QCOMPARE(ui.page(), u"Tracker_InterruptedPage"_s);
    auto *card = ui.child<QLabel>(u"InterruptedSession_ProjectLabel"_s);
    QCOMPARE(card->text(), task);
    QCOMPARE(card->textFormat(), Qt::PlainText);

    bool sawNotice = false;
    // The notice is only visible while the engine announces the day change, so its label is read
    // inside the handler and the result is kept in sawNotice.
    connect(&fixture.engine(), &Core::SessionManager::crossDayDetected, this, [&] {
        auto *detail = ui.child<QLabel>(u"Tracker_NoticeDetailLabel"_s);
        sawNotice = detail->text() == u"Task: %1"_s.arg(task)
                    && detail->textFormat() == Qt::PlainText;
    });
    QTest::mouseClick(ui.child<QPushButton>(u"InterruptedSession_ResumeButton"_s), Qt::LeftButton);
    // Overnight rows end after the notice check; only short rows go on to check the active page's
    // task label.
    if (openFor > 12 * 3600) {
        QVERIFY(sawNotice);
        return;
    }
    QCOMPARE(ui.page(), u"Tracker_ActivePage"_s);
    auto *taskLabel = ui.child<QLabel>(u"Tracker_TaskLabel"_s);
    QCOMPARE(taskLabel->text(), task);
    QCOMPARE(taskLabel->textFormat(), Qt::PlainText);
}

void TestTrackerView::startNeedsConfigurationAndNoForcedUpdate_data()
{
    QTest::addColumn<bool>("configured");
    QTest::addColumn<bool>("forced");
    QTest::addColumn<bool>("enabled");

    // Start is enabled only with a configuration and no forced update; the forced row sets a
    // latest Linux client version of 99.0.
    QTest::newRow("no configuration yet") << false << false << false;
    QTest::newRow("configured") << true << false << true;
    QTest::newRow("update forced") << true << true << false;
}

void TestTrackerView::startNeedsConfigurationAndNoForcedUpdate()
{
    QFETCH(bool, configured);
    QFETCH(bool, forced);
    QFETCH(bool, enabled);
    SessionManagerFixture fixture(t0);
    // The view is built before any configuration arrives, so Start's enabled state must follow the
    // later setRemoteConfig.
    ViewUnderTest ui(fixture.engine());
    if (configured) {
        Models::RemoteConfig config = companyConfig();
        if (forced)
            config.latestClientVersionLinux = u"99.0"_s;
        AppStateManager::instance().setRemoteConfig(config);
    }
    QCOMPARE(ui.page(), u"Tracker_StartPage"_s);
    QCOMPARE(ui.start->isEnabled(), enabled);
}

void TestTrackerView::refusalShowsTheEnginesMessage()
{
    SessionManagerFixture fixture(t0);
    ViewUnderTest ui(fixture.engine());
    QVERIFY(ui.status->isHidden());

    // The engine, not the view, refuses: with capture unavailable the start is turned down even
    // though init set the permissions flag.
    fixture.platform.capturer->available = false;
    Services::PermissionService::instance().setScreenCapturer(fixture.platform.capturer.get());
    fixture.engine().startTrackingWithoutProject();
    QVERIFY(!fixture.engine().isTracking());
    // The status line shows the engine's reason behind an information sign (U+2139).
    QCOMPARE(ui.status->text(), u"\u2139 Required permissions are not granted."_s);
    QVERIFY(ui.status->isVisible());
}

void TestTrackerView::setAsideDataFileIsToldOnceUntilOK()
{
    // What a disk fault left where the store looks for its file.
    const QString file = Platform::Paths::databasePath();
    QFile::remove(file + u"-wal"_s);
    QFile::remove(file + u"-shm"_s);
    {
        QFile damaged(file);
        QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(damaged.write(QByteArray(8192, 'x')), 8192);
    }
    SessionManagerFixture fixture(t0);
    const std::optional<Storage::SQLiteStore::SetAside> aside = fixture.store->setAside();
    QVERIFY(aside);
    ViewUnderTest ui(fixture.engine());
    auto *alert = ui.child<QWidget>(u"Tracker_Alert"_s);
    auto *ok = ui.child<QPushButton>(u"Tracker_AlertDismissButton"_s);

    QVERIFY(alert->isVisible());
    QCOMPARE(ui.child<QLabel>(u"Tracker_AlertText"_s)->text(),
             u"The data file was damaged (the file is not a database) and has been set aside as "
             "%1. Any work it held that was not sent yet is kept in that file; tracking goes on "
             "in a new one."_s.arg(aside->path));
    // The set-aside file must still exist at the path named in the alert.
    QVERIFY(QFileInfo(aside->path).isFile());
    QTest::mouseClick(ok, Qt::LeftButton);
    QVERIFY(alert->isHidden());
    // Told once: the next refresh leaves it away.
    fixture.engine().setSelectedProjectId(u"p2"_s);
    QVERIFY(alert->isHidden());
}

void TestTrackerView::startUsesThePickedTaskAndStopEndsTheSession()
{
    SessionManagerFixture fixture(t0);
    AppStateManager::instance().setRemoteConfig(companyConfig());
    ViewUnderTest ui(fixture.engine());
    // companyConfig gives "No task" plus two tasks, with Review at index 2 and id p2.
    QCOMPARE(ui.picker->count(), 3);
    QCOMPARE(ui.picker->itemText(0), u"No task"_s);
    QCOMPARE(ui.picker->itemText(2), u"Review"_s);
    // Named as its title reads, which also labels it for assistive tools.
    QCOMPARE(ui.picker->accessibleName(), u"Task (optional)"_s);

    // Picking in the combo box updates the engine's selection at once, before Start is pressed.
    ui.picker->setCurrentIndex(2);
    QCOMPARE(fixture.engine().selectedProjectId(), u"p2"_s);
    QTest::mouseClick(ui.start, Qt::LeftButton);
    QCOMPARE(fixture.engine().activeSession()->projectName, u"Review"_s);
    QCOMPARE(ui.page(), u"Tracker_ActivePage"_s);
    QCOMPARE(ui.child<QLabel>(u"Tracker_TaskLabel"_s)->text(), u"Review"_s);

    QTest::mouseClick(ui.child<QPushButton>(u"Tracker_StopButton"_s), Qt::LeftButton);
    QVERIFY(!fixture.engine().isTracking());
    QCOMPARE(ui.page(), u"Tracker_StartPage"_s);
    // The stop reason comes back in the status line, behind the same information sign.
    QCOMPARE(ui.status->text(), u"\u2139 Tracking stopped: Session ended"_s);
    QVERIFY(ui.status->isVisible());

    // "No task" clears the selection.
    ui.picker->setCurrentIndex(0);
    QCOMPARE(fixture.engine().selectedProjectId(), QString());
}

void TestTrackerView::pickerRebuildKeepsAStaleSelection()
{
    SessionManagerFixture fixture(t0);
    AppStateManager::instance().setRemoteConfig(companyConfig());
    ViewUnderTest ui(fixture.engine());
    fixture.engine().setSelectedProjectId(u"p2"_s);

    // The company's tasks are gone; the engine keeps a selection it has nothing to replace with.
    const Models::RemoteConfig shrunk;
    // The rebuild must not write to the engine: stateChanged stays at zero and the selection stays
    // p2.
    QSignalSpy spy(&fixture.engine(), &Core::SessionManager::stateChanged);
    AppStateManager::instance().setRemoteConfig(shrunk);
    QCOMPARE(spy.count(), 0);
    QCOMPARE(ui.picker->count(), 1);
    QCOMPARE(ui.picker->currentIndex(), 0);
    QCOMPARE(fixture.engine().selectedProjectId(), u"p2"_s);

    // The selection is kept but matches nothing: Start starts without a task.
    QTest::mouseClick(ui.start, Qt::LeftButton);
    QVERIFY(fixture.engine().isTracking());
    // A selection that matches no listed task starts a session with an empty project id.
    QCOMPARE(fixture.engine().activeSession()->projectId, QString());

    // A rebuild with a matching selection selects it, still without reaching the engine.
    fixture.engine().stopTracking(u"Session ended"_s);
    fixture.engine().setSelectedProjectId(u"p1"_s);
    spy.clear();
    AppStateManager::instance().setRemoteConfig(companyConfig());
    QCOMPARE(ui.picker->currentText(), u"Design"_s);
    QCOMPARE(spy.count(), 0);
}

void TestTrackerView::midnightNoticeIsOneStripLinedUpWithTheCards()
{
    // The application sheet, as the program sets it; the tests after this one run without.
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    // The pink palette installs an application style sheet. The guard clears it on every exit,
    // including an early return from a failed QVERIFY.
    UI::Theme::applyPalette(*app, u"pink"_s);
    const auto withoutSheet = qScopeGuard([app] { app->setStyleSheet(QString()); });
    SessionManagerFixture fixture(t0, Endpoint::Stored);
    // Open for 14 h, so resuming crosses midnight and the notice appears during crossDayDetected.
    fixture.store->saveActiveSession(leftOpen(t0.addSecs(-14 * 3600)));
    fixture.restartEngine();
    ViewUnderTest ui(fixture.engine());
    QVERIFY(QTest::qWaitForWindowExposed(&ui.view));

    bool looked = false;
    // The notice shows while the engine announces the day change.
    connect(&fixture.engine(), &Core::SessionManager::crossDayDetected, this, [&] {
        QVERIFY(ui.notice->isVisible());
        // Layouts are activated by hand so that geometry inside the handler matches what would be
        // drawn.
        QWidget *page = ui.stack->currentWidget();
        ui.view.layout()->activate();
        page->layout()->activate();
        const QWidget *card = page->layout()->itemAt(0)->widget();
        // A page that scrolls: its first card is the first in the scrolled column.
        if (const auto *scroll = qobject_cast<const QScrollArea *>(card)) {
            scroll->widget()->layout()->activate();
            card = scroll->widget()->layout()->itemAt(0)->widget();
        }
        QVERIFY(card != nullptr);
        // Both rectangles are mapped into the view's coordinates, so their left and right edges
        // compare directly.
        const QRect noticeRect(ui.notice->mapTo(&ui.view, QPoint()), ui.notice->size());
        const QRect cardRect(card->mapTo(&ui.view, QPoint()), card->size());
        QCOMPARE(noticeRect.left(), cardRect.left());
        QCOMPARE(noticeRect.right(), cardRect.right());

        // One amber strip: inside the title's label the strip's own colour, not a second coat;
        // the buttons keep their own fill.
        const QImage strip = ui.notice->grab().toImage();
        // The strip's colour is sampled 4 px from its left edge at mid-height.
        const QColor amber = strip.pixelColor(4, strip.height() / 2);
        QLabel *title = nullptr;
        for (QLabel *label : ui.notice->findChildren<QLabel *>()) {
            if (label->text() == u"Session crossed midnight"_s)
                title = label;
        }
        QVERIFY(title != nullptr);
        // A point 2 px inside the title label's right edge must match that colour, so the label
        // paints no second background of its own.
        const QPoint besideTitle(title->geometry().right() - 2, title->geometry().center().y());
        QCOMPARE(strip.pixelColor(besideTitle), amber);
        const auto *later = ui.child<QPushButton>(u"Tracker_LaterButton"_s);
        // A point 4 px inside the Later button must show the palette's surface colour. name()
        // compares only the RGB hex, without alpha.
        const QPoint insideLater = later->geometry().topLeft() + QPoint(4, later->height() / 2);
        QCOMPARE(strip.pixelColor(insideLater).name(),
                 QColor::fromString(UI::Theme::currentPalette().surface).name());
        // The flag is set last, so a failed check earlier in the handler returns before setting it
        // and the line after resume fails as well.
        looked = true;
    });
    fixture.engine().resumeInterruptedSession();
    QVERIFY(looked);
}

void TestTrackerView::laterHidesTheMidnightNoticeAtOnce()
{
    // A session left open since yesterday evening completes at midnight when resumed; the offer
    // stands while the engine announces the day change.
    SessionManagerFixture fixture(t0, Endpoint::Stored);
    fixture.store->saveActiveSession(leftOpen(t0.addSecs(-14 * 3600)));
    fixture.restartEngine();
    ViewUnderTest ui(fixture.engine());
    QVERIFY(ui.notice->isHidden());

    bool sawNotice = false;
    connect(&fixture.engine(), &Core::SessionManager::crossDayDetected, this, [&] {
        // The Later click happens inside the handler, so hiding must take effect at once rather
        // than after the announcement ends.
        sawNotice = ui.notice->isVisible();
        QCOMPARE(ui.child<QLabel>(u"Tracker_NoticeDetailLabel"_s)->text(), u"Task: Design"_s);
        QTest::mouseClick(ui.child<QPushButton>(u"Tracker_LaterButton"_s), Qt::LeftButton);
        QVERIFY(ui.notice->isHidden());
        // Later also withdraws the engine's resume offer.
        QCOMPARE(fixture.engine().midnightResumeOffer(), std::nullopt);
    });
    fixture.engine().resumeInterruptedSession();
    QVERIFY(sawNotice);
    QVERIFY(ui.notice->isHidden());
}

void TestTrackerView::startNewSessionRestartsTheOfferedTask()
{
    SessionManagerFixture fixture(t0, Endpoint::Stored);
    const Models::Session seeded = leftOpen(t0.addSecs(-14 * 3600));
    fixture.store->saveActiveSession(seeded);
    fixture.restartEngine();
    ViewUnderTest ui(fixture.engine());

    std::optional<Models::Session> started;
    connect(&fixture.engine(), &Core::SessionManager::crossDayDetected, this, [&] {
        // Start New Session, pressed during the announcement, must begin a different session with
        // the offered project p1 and hide the notice.
        QTest::mouseClick(ui.child<QPushButton>(u"Tracker_StartNewSessionButton"_s),
                          Qt::LeftButton);
        started = fixture.engine().activeSession();
        QVERIFY(ui.notice->isHidden());
    });
    fixture.engine().resumeInterruptedSession();
    QVERIFY(started);
    QVERIFY(started->id != seeded.id);
    QCOMPARE(started->projectId, u"p1"_s);
    QCOMPARE(ui.page(), u"Tracker_ActivePage"_s);

    // Without an offer the button only dismisses and refreshes.
    fixture.engine().stopTracking(u"Session ended"_s);
    // With no offer pending after the stop, the same button must not start tracking.
    QTest::mouseClick(ui.child<QPushButton>(u"Tracker_StartNewSessionButton"_s), Qt::LeftButton);
    QVERIFY(!fixture.engine().isTracking());
}

void TestTrackerView::paletteChangeRepaintsTheIconDiscs()
{
    SessionManagerFixture fixture(t0);
    ViewUnderTest ui(fixture.engine());
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    // The brand colour is copied before the black palette is applied, to prove the palette really
    // changed it.
    const QString before = UI::Theme::brandColor;
    UI::Theme::applyPalette(*app, u"black"_s);
    QVERIFY(UI::Theme::brandColor != before);
    int discs = 0;
    for (QLabel *label : ui.view.findChildren<QLabel *>()) {
        // Icon discs are recognised by a "glyph" property. Each one must be redrawn in the new
        // brand colour at 18 px, and the start page holds exactly two.
        const QVariant glyph = label->property("glyph");
        if (!glyph.isValid())
            continue;
        ++discs;
        QCOMPARE(label->pixmap().toImage(),
                 UI::Theme::icon(glyph.toString(), UI::Theme::brandColor, 18)
                         .pixmap(18, 18)
                         .toImage());
    }
    QCOMPARE(discs, 2);
}

void TestTrackerView::shrunkGreetingKeepsTwoLinesAcrossPaletteChanges()
{
    // A new sheet, or a new parent, polishes the label again with the size it was built with; the
    // greeting shrunk to fit two lines then took three, its last line cut off.
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    UI::Theme::applyPalette(*app, u"pink"_s);
    const auto withoutSheet = qScopeGuard([app] { app->setStyleSheet(QString()); });
    SessionManagerFixture fixture(t0);
    const auto drawnLines = [](const QLabel *label) {
        // Lines are counted by dividing the height for the current width by the line spacing,
        // using integer division.
        return label->heightForWidth(label->contentsRect().width())
               / label->fontMetrics().lineSpacing();
    };
    // The greeting is chosen at random: views are made until one had to shrink its greeting.
    for (int made = 0; made < 400; ++made) {
        ViewUnderTest ui(fixture.engine());
        auto *greeting = ui.child<QLabel>(u"Tracker_GreetingLabel"_s);
        QVERIFY(QTest::qWaitForWindowExposed(&ui.view));
        const qreal fitted = greeting->font().pointSizeF();
        QCOMPARE_LE(drawnLines(greeting), 2);
        if (fitted >= QApplication::font().pointSizeF() + 6)
            continue;

        for (const QString &palette : { u"black"_s, u"teal"_s, u"pink"_s }) {
            UI::Theme::applyPalette(*app, palette);
            // Re-polishing after each palette change must keep the fitted size and two lines at
            // most.
            QCOMPARE(greeting->font().pointSizeF(), fitted);
            QCOMPARE_LE(drawnLines(greeting), 2);
        }
        // The window puts the view into its tabs after building it.
        QTabWidget tabs;
        tabs.addTab(&ui.view, u"Tracker"_s);
        // The guard is declared after tabs, so it runs first: it hands the view back before the
        // tab widget is destroyed, and the tab widget does not delete it.
        const auto giveBack = qScopeGuard([&] {
            tabs.removeTab(0);
            ui.view.setParent(nullptr);
        });
        tabs.resize(480, 700);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        // Inside the 480 x 700 tabs the greeting gets a 185 px content width, where it must keep
        // its fitted size and two lines at most.
        QCOMPARE(greeting->contentsRect().width(), 185);
        QCOMPARE(greeting->font().pointSizeF(), fitted);
        QCOMPARE_LE(drawnLines(greeting), 2);
        return;
    }
    QFAIL("no view had to shrink its greeting");
}

void TestTrackerView::startButtonStaysWhenTheGreetingWraps()
{
    SessionManagerFixture fixture(t0);
    AppStateManager::instance().setRemoteConfig(companyConfig());
    ViewUnderTest ui(fixture.engine());
    QVERIFY(QTest::qWaitForWindowExposed(&ui.view));
    auto *greeting = ui.child<QLabel>(u"Tracker_GreetingLabel"_s);
    const auto placeOf = [&ui](const QWidget *widget) {
        // Posted layout requests are flushed first, so positions reflect the text just set.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return widget->mapTo(&ui.view, QPoint());
    };
    greeting->setText(u"Hi"_s);
    const int lineSpacing = greeting->fontMetrics().lineSpacing();
    const QPoint button = placeOf(ui.start);
    const QPoint greetingTop = placeOf(greeting);

    greeting->setText(u"Let's get today's work going"_s);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The longer text must wrap to at least two lines for the check below to mean anything.
    QCOMPARE_GE(greeting->height(), 2 * lineSpacing);
    // The greeting grew upwards; the button kept its place.
    QCOMPARE_LT(placeOf(greeting).y(), greetingTop.y());
    QCOMPARE(placeOf(ui.start), button);
}

void TestTrackerView::startPageScrollsAtTheLeastSize()
{
    SessionManagerFixture fixture(t0);
    AppStateManager::instance().setRemoteConfig(companyConfig());
    ViewUnderTest ui(fixture.engine());
    // The Tracker tab's share of the window at its least size, 420 x 460.
    ui.view.resize(420, 370);
    QVERIFY(QTest::qWaitForWindowExposed(&ui.view));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    auto *scroll = ui.child<QScrollArea>(u"Tracker_StartScrollArea"_s);
    QVERIFY(scroll);
    QCOMPARE(scroll->focusPolicy(), Qt::NoFocus);
    QVERIFY(scroll->verticalScrollBar()->maximum() > 0);

    // Nothing pressed onto its neighbour: the column keeps its 12 px between the banner and cards.
    QWidget *column = scroll->widget();
    QList<QWidget *> cards;
    // Only visible items in the column count, and at least three are needed.
    for (int i = 0; i < column->layout()->count(); ++i) {
        QWidget *item = column->layout()->itemAt(i)->widget();
        if (item && !item->isHidden())
            cards.append(item);
    }
    QCOMPARE_GE(cards.size(), 3);
    // QRect::bottom() is top + height - 1, so the gap is the next y minus bottom minus 1: a card
    // ending at y 99 followed by one at y 112 gives 12.
    for (qsizetype i = 1; i < cards.size(); ++i)
        QCOMPARE(cards.at(i)->y() - cards.at(i - 1)->geometry().bottom() - 1, 12);
    // Each card whole: the task picker keeps its own height.
    QCOMPARE(ui.picker->height(), ui.picker->sizeHint().height());
}

void TestTrackerView::permissionStatusSaysItsState()
{
    SessionManagerFixture fixture(t0);
    fixture.platform.capturer->available = false;
    fixture.platform.input->available = true;
    Services::PermissionService::instance().setScreenCapturer(fixture.platform.capturer.get());
    Services::PermissionService::instance().setInputMonitor(fixture.platform.input.get());
    AppStateManager::instance().setHasRequiredPermissions(false);
    ViewUnderTest ui(fixture.engine());
    // QTRY_COMPARE lets the event loop run until the page switches, rather than checking only
    // once.
    QTRY_COMPARE(ui.page(), u"Tracker_PermissionsPage"_s);
    // Images without words otherwise: a screen reader hears the state.
    QCOMPARE(ui.child<QLabel>(u"Tracker_ScreenRecordingStatus"_s)->accessibleName(),
             u"Screen Recording not granted"_s);
    QCOMPARE(ui.child<QLabel>(u"Tracker_InputMonitoringStatus"_s)->accessibleName(),
             u"Input Monitoring granted"_s);
}

// The .moc include supplies the meta-object code for the Q_OBJECT test class declared in this
// file.
CLOCKWARDEN_TEST_MAIN(TestTrackerView)
#include "tst_trackerview.moc"
