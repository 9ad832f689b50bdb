/*
 * Checks what the user must be able to reach and read on the Tracker tab: a stop button whenever a
 * session runs, brand-tinted icons after a palette switch, and long task names cut to fit. Each
 * test creates a session fixture, sets the remote config, and wraps the view in ViewUnderTest. The
 * reach test installs the fixture's permission fakes into PermissionService before refreshing
 * permissions, and cleanup removes them again, because the fixture owns them and they go when the
 * test returns. init and cleanup reset the app state, so every test starts with permissions
 * granted.
 */
#include "SessionManagerFixture.h"
#include "TestEnvironment.h"
#include "TrackerViewFixture.h"

#include "core/AppStateManager.h"
#include "core/SessionManager.h"
#include "services/tracking/PermissionService.h"
#include "ui/main/TrackerView.h"
#include "ui/theme/Theme.h"
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/ElidingComboBox.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

using namespace Qt::StringLiterals;
using Core::AppStateManager;
using TrackerTest::companyConfig;
using TrackerTest::t0;
using TrackerTest::ViewUnderTest;

// What the user must be able to reach and read on the Tracker tab, whatever the state, the names
// and the palette.
class TestTrackerViewReach : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void aWayToStopStaysInReach_data();
    void aWayToStopStaysInReach();
    void brandIconsFollowAPaletteSwitch();
    void longTaskNamesKeepToTheirRoom();
};

void TestTrackerViewReach::init()
{
    AppStateManager::instance().resetForSignOut();
    AppStateManager::instance().setHasRequiredPermissions(true);
}

void TestTrackerViewReach::cleanup()
{
    // The fakes come from the fixture's smart pointers and are destroyed with it, so the service
    // must not keep them.
    Services::PermissionService::instance().setScreenCapturer(nullptr);
    Services::PermissionService::instance().setInputMonitor(nullptr);
    AppStateManager::instance().resetForSignOut();
}

void TestTrackerViewReach::aWayToStopStaysInReach_data()
{
    QTest::addColumn<bool>("tracking");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<bool>("capture");
    QTest::addColumn<bool>("input");

    // The last row expects no stop button at all, because no session runs.
    QTest::newRow("tracking") << true << false << true << true;
    QTest::newRow("paused") << true << true << true << true;
    QTest::newRow("capture refused while tracking") << true << false << false << true;
    QTest::newRow("input gone while paused") << true << true << true << false;
    QTest::newRow("capture refused, nothing running") << false << false << false << true;
}

void TestTrackerViewReach::aWayToStopStaysInReach()
{
    QFETCH(bool, tracking);
    QFETCH(bool, paused);
    QFETCH(bool, capture);
    QFETCH(bool, input);

    SessionManagerFixture fixture(t0);
    AppStateManager::instance().setRemoteConfig(companyConfig());
    if (tracking)
        fixture.engine().startTrackingWithoutProject();
    if (paused)
        fixture.engine().pause();
    ViewUnderTest ui(fixture.engine());
    // The view already exists when availability changes and permissions are refreshed, so it must
    // react to the change rather than start in that state.
    fixture.platform.capturer->available = capture;
    fixture.platform.input->available = input;
    Services::PermissionService::instance().setScreenCapturer(fixture.platform.capturer.get());
    Services::PermissionService::instance().setInputMonitor(fixture.platform.input.get());
    AppStateManager::instance().refreshPermissions();
    QVERIFY(QTest::qWaitForWindowExposed(&ui.view));

    // Whatever page shows, a session that runs can be stopped from it.
    QList<QPushButton *> stops;
    for (QPushButton *button : ui.view.findChildren<QPushButton *>()) {
        // Only stop buttons the user can actually use count: visible, enabled and with a label
        // beginning "Stop".
        if (button->isVisible() && button->isEnabled() && button->text().startsWith(u"Stop"_s))
            stops.append(button);
    }
    // Exactly one must be usable while tracking, whichever page is showing.
    QCOMPARE(stops.size(), tracking ? 1 : 0);
    if (!tracking)
        return;
    QTest::mouseClick(stops.first(), Qt::LeftButton);
    QVERIFY(!fixture.engine().isTracking());
    // After stopping, the permissions page's stop button is either absent or hidden.
    QVERIFY(!ui.child<QPushButton>(u"Tracker_PermissionsStopButton"_s)
            || ui.child<QPushButton>(u"Tracker_PermissionsStopButton"_s)->isHidden());
}

void TestTrackerViewReach::brandIconsFollowAPaletteSwitch()
{
    // Built in pink, then the palette changes while the view stands: every brand-tinted icon on a
    // button takes the new brand colour, as the discs do.
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    UI::Theme::applyPalette(*app, u"pink"_s);
    // Restores pink when the test returns, including when a check fails part way.
    const auto backToPink = qScopeGuard([app] { UI::Theme::applyPalette(*app, u"pink"_s); });
    SessionManagerFixture fixture(t0);
    AppStateManager::instance().setRemoteConfig(companyConfig());
    fixture.engine().startTrackingWithoutProject();
    ViewUnderTest ui(fixture.engine());
    // The permissions page is built too, with the session still running.
    AppStateManager::instance().setHasRequiredPermissions(false);
    AppStateManager::instance().setHasRequiredPermissions(true);

    UI::Theme::applyPalette(*app, u"black"_s);
    // Every icon is compared with one built fresh from the black palette's brand colour.
    const QString brand = UI::Theme::paletteById(u"black"_s).brand;
    const QList<std::pair<QString, QString>> buttons{
        { u"Tracker_StopButton"_s, u"stop"_s },
        { u"Tracker_PermissionsStopButton"_s, u"stop"_s },
        { u"Tracker_CheckAgainButton"_s, u"refresh"_s },
        { u"Tracker_StartNewSessionButton"_s, u"play"_s },
    };
    for (const auto &[name, glyph] : buttons) {
        auto *button = ui.child<QPushButton>(name);
        QVERIFY2(button, qPrintable(name));
        // Compared as rendered 15-pixel images, so a stale tint shows as a pixel difference.
        QCOMPARE(button->icon().pixmap(15, 15).toImage(),
                 UI::Theme::icon(glyph, brand, 15).pixmap(15, 15).toImage());
    }
    QCOMPARE(ui.child<QPushButton>(u"Tracker_SetTargetButton"_s)->icon().pixmap(14, 14).toImage(),
             UI::Theme::icon(u"target"_s, brand, 14).pixmap(14, 14).toImage());
    // The permission rows' icons are in the secondary text colour, which changes too.
    int rows = 0;
    for (QLabel *label : ui.view.findChildren<QLabel *>()) {
        // Labels carrying a rowGlyph property are the permission rows' icons; the test expects
        // exactly two.
        const QString glyph = label->property("rowGlyph").toString();
        if (glyph.isEmpty())
            continue;
        ++rows;
        QCOMPARE(label->pixmap().toImage(),
                 UI::Theme::icon(glyph, UI::Theme::paletteById(u"black"_s).text2, 15)
                         .pixmap(15, 15)
                         .toImage());
    }
    QCOMPARE(rows, 2);
}

void TestTrackerViewReach::longTaskNamesKeepToTheirRoom()
{
    const QString task
            = u"Quarterly compliance review of supplier contracts for the northern region"_s;
    SessionManagerFixture fixture(t0);
    Models::RemoteConfig config = companyConfig();
    // A project whose name is far wider than the 460-pixel window.
    config.projects.append({ u"p3"_s, task });
    AppStateManager::instance().setRemoteConfig(config);
    fixture.engine().setSelectedProjectId(u"p3"_s);
    ViewUnderTest ui(fixture.engine());
    QVERIFY(QTest::qWaitForWindowExposed(&ui.view));

    // The start page keeps to the window; the picker shows the name cut with "…".
    QVERIFY(ui.view.minimumSizeHint().width() <= 460);
    auto *picker = qobject_cast<UI::ElidingComboBox *>(ui.picker);
    QVERIFY(picker);
    QCOMPARE(picker->currentText(), task);
    QVERIFY(picker->isElided());
    // The picker's right edge must stay inside its parent.
    QVERIFY(picker->geometry().right() < ui.picker->parentWidget()->width());

    // On the banner the name ends where the progress line's column does, clear of the picture.
    QTest::mouseClick(ui.start, Qt::LeftButton);
    QCOMPARE(ui.page(), u"Tracker_ActivePage"_s);
    // The page just built, shown and laid out as it will be painted.
    for (int depth = 0; depth < 4; ++depth)
        QCoreApplication::sendPostedEvents();
    // A zero width would mean the layout has not run yet, which would make the geometry checks
    // below meaningless.
    QVERIFY(ui.child<QLabel>(u"Tracker_ProgressLineLabel"_s)->width() > 0);
    auto *label = ui.child<UI::ElidedLabel>(u"Tracker_TaskLabel"_s);
    auto *line = ui.child<QLabel>(u"Tracker_ProgressLineLabel"_s);
    QCOMPARE(label->text(), task);
    QVERIFY(label->isElided());
    QCOMPARE(label->shownText().count(u'\n'), 0);
    // The task label is cut to a single line and must not run past the right edge of the progress
    // line's widest column.
    QVERIFY(label->geometry().right() <= line->x() + line->maximumWidth());
}

CLOCKWARDEN_TEST_MAIN(TestTrackerViewReach)
#include "tst_trackerview_reach.moc"
