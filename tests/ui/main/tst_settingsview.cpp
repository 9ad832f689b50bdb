/*
 * Builds the settings view on a session-engine fixture, with a fake HR server and fake
 * screen-capture and input-monitoring objects, and checks what it shows and does: the account
 * card, the logout question and sign-out, the permission rows with their buttons, revoke and
 * restart, palette swatches, keyboard focus and text contrast. Much of the state is shared
 * process-wide: the app-state, permission and auth singletons, the stored user profile and the
 * application style sheet. init() and cleanup() reset the singletons and the profile around every
 * case, and cases that change the style sheet restore it with a scope guard. Cases that use the
 * fake capturer or input monitor hand them to the permission service before they show the view.
 */
#include "ApiClientFixture.h"
#include "FakeHrServer.h"
#include "SessionManagerFixture.h"
#include "SignedInClient.h"
#include "TestEnvironment.h"

#include "core/AppStateManager.h"
#include "core/SessionManager.h"
#include "networking/ApiEndpoint.h"
#include "services/server/AuthService.h"
#include "services/tracking/PermissionService.h"
#include "storage/Preferences.h"
#include "ui/main/SettingsView.h"
#include "ui/theme/ColorVariables.h"
#include "ui/theme/Contrast.h"
#include "ui/theme/FocusRing.h"
#include "ui/theme/Theme.h"
#include "ui/widgets/ElidedLabel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using Core::AppStateManager;
using TestSupport::FakeHrFault;
using TestSupport::FakeHrRoute;
using TestSupport::FakeHrServer;
using UI::SettingsView;

namespace {

// Every fixture in this file starts from this one instant, so all cases share the same starting
// time.
const QDateTime t0 = QDateTime::fromString(u"2025-03-01T09:00:00.000Z"_s, Qt::ISODateWithMs);

// A minimal remote configuration with a single project; startTracking() installs it before it asks
// the engine to start.
Models::RemoteConfig companyConfig()
{
    Models::RemoteConfig config;
    config.projects = { { u"p1"_s, u"Design"_s } };
    return config;
}

// Marks the permissions as present and installs the configuration before starting, then checks
// that the engine really is tracking. If it is not, the current test is failed.
void startTracking(Core::SessionManager &engine)
{
    AppStateManager::instance().setHasRequiredPermissions(true);
    AppStateManager::instance().setRemoteConfig(companyConfig());
    engine.startTrackingWithoutProject();
    QVERIFY(engine.isTracking());
}

// Looks a descendant up by object name, searching the whole tree. qFatal stops the test process
// when the name is missing, so callers can use the pointer without a null check, and a renamed
// widget fails loudly instead of crashing later.
template<typename T>
T *child(const QWidget &view, const QString &name)
{
    T *found = view.findChild<T *>(name);
    if (!found)
        qFatal("no child %s", qPrintable(name));
    return found;
}

// The logout button is looked up in many cases, so it has its own shorthand.
QPushButton *logoutButton(const QWidget &view)
{
    return child<QPushButton>(view, u"Settings_LogoutButton"_s);
}

// The signed-in client with its profile, the authentication service reading its tokens.
struct SignedIn : TestSupport::SignedInClient
{
    // Passing false builds the client without a token record, which the "no token record" sign-out
    // row uses. The profile is saved so that the greeting and company labels have text to show.
    explicit SignedIn(bool withTokens = true)
        : SignedInClient(withTokens)
    {
        Services::AuthService::instance().setTokenStore(&tokens);
        Storage::saveUserProfile(u"Ada Lovelace"_s, u"Acme Works"_s);
    }
    // Detaches the token store in the destructor body, which runs before the base's tokens are
    // destroyed. This keeps the auth singleton from pointing at freed storage in later cases.
    ~SignedIn() { Services::AuthService::instance().setTokenStore(nullptr); }
};

} // namespace

// QTest runs each private slot as a case, with init() before it and cleanup() after it. A slot
// with a _data partner runs once for each row that partner adds.
class TestSettingsView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void accountFollowsProfileAndTracking_data();
    void accountFollowsProfileAndTracking();
    void accountNamesAreLiteral_data();
    void accountNamesAreLiteral();
    void stoppingTheSessionEnablesLogoutAgain();
    void signOutCompletes_data();
    void signOutCompletes();
    void sessionStartClosesTheConfirmation();
    void logoutRefusedWhileTracking();
    void cancelClosesTheConfirmation();
    void refreshPermissionsShowsTheGrant();
    void failedGrantIsToldBesideScreenRecordingWithTryAgain_data();
    void failedGrantIsToldBesideScreenRecordingWithTryAgain();
    void aGrantShowsOnceCaptureWorks_data();
    void aGrantShowsOnceCaptureWorks();
    void longNamesKeepTheCardsOnThePage();
    void grantShowsWithoutARefresh();
    void inputMonitoringButtonChecksAgainAndShowsTheAnswer();
    void revokeShowsTheRestartNotice();
    void focusMovesToTheAnswer_data();
    void focusMovesToTheAnswer();
    void restartEndsTheEventLoopDespiteAnOpenWindow();
    void escapeAnswersTheQuestionWithCancel_data();
    void escapeAnswersTheQuestionWithCancel();
    void restartNoticeGoesOnceRegranted_data();
    void restartNoticeGoesOnceRegranted();
    void answersKeepTheirRowsShape();
    void chosenPaletteIsChecked();
    void keyboardFocusShowsItsRingEverywhere();
    void permissionRowsSayTheirState();
    void diagnosticsTextReads_data();
    void diagnosticsTextReads();
};

// Each case starts signed out with no stored profile, whatever the previous case left behind.
void TestSettingsView::init()
{
    AppStateManager::instance().resetForSignOut();
    Storage::clearUserProfile();
}

// The fake capturer and input monitor belong to the case's fixture, which is gone once the case
// ends, so the permission service must not keep them. The app state and profile are reset again as
// well.
void TestSettingsView::cleanup()
{
    Services::PermissionService::instance().setScreenCapturer(nullptr);
    Services::PermissionService::instance().setInputMonitor(nullptr);
    AppStateManager::instance().resetForSignOut();
    Storage::clearUserProfile();
}

// A missing name or company is passed as an empty optional, and "endpoint" selects a fixture with
// or without a stored endpoint. The expected company line is the trimmed company; for example, "
// Acme " reads "Acme". When the company is blank, the line falls back to the stored endpoint's
// text, and with neither it is empty and hidden.
void TestSettingsView::accountFollowsProfileAndTracking_data()
{
    QTest::addColumn<std::optional<QString>>("name");
    QTest::addColumn<std::optional<QString>>("company");
    QTest::addColumn<bool>("endpoint");
    QTest::addColumn<bool>("tracking");
    QTest::addColumn<QString>("greeting"); // empty: hidden
    QTest::addColumn<QString>("companyLine");

    const std::optional<QString> none;
    QTest::newRow("name and company") << std::optional(u"Ada"_s) << std::optional(u" Acme "_s)
                                      << false << false << u"Hello Ada,"_s << u"Acme"_s;
    QTest::newRow("no name") << none << std::optional(u"Acme"_s) << false << false << QString()
                             << u"Acme"_s;
    QTest::newRow("blank company, stored endpoint")
            << std::optional(u"Ada"_s) << std::optional(u"  "_s) << true << false << u"Hello Ada,"_s
            << u"acme.example"_s;
    QTest::newRow("neither company nor endpoint")
            << std::optional(u"Ada"_s) << none << false << false << u"Hello Ada,"_s << QString();
    QTest::newRow("tracking") << std::optional(u"Ada"_s) << std::optional(u"Acme"_s) << true << true
                              << u"Hello Ada,"_s << u"Acme"_s;
}

// The view is built before tracking starts, so the tracking row also shows that the view follows
// an engine change that happens after it exists.
void TestSettingsView::accountFollowsProfileAndTracking()
{
    QFETCH(std::optional<QString>, name);
    QFETCH(std::optional<QString>, company);
    QFETCH(bool, endpoint);
    QFETCH(bool, tracking);
    QFETCH(QString, greeting);
    QFETCH(QString, companyLine);

    SessionManagerFixture fixture(t0, endpoint ? SessionManagerFixture::Endpoint::Stored
                                               : SessionManagerFixture::Endpoint::None);
    // The profile must be stored before the view is built, because the labels are checked without
    // any refresh.
    Storage::saveUserProfile(name, company);
    // Not shown: the salutation stays "Hello" until the first show.
    SettingsView view(fixture.engine());
    // Tracking starts after construction, so the view has to react to the engine's live change.
    if (tracking)
        startTracking(fixture.engine());

    auto *greetingLabel = child<QLabel>(view, u"Settings_GreetingLabel"_s);
    // An empty expected greeting means the label must be hidden; its text is compared only when a
    // greeting is expected.
    QCOMPARE(greetingLabel->isHidden(), greeting.isEmpty());
    if (!greeting.isEmpty())
        QCOMPARE(greetingLabel->text(), greeting);
    auto *companyLabel = child<QLabel>(view, u"Settings_CompanyLabel"_s);
    QCOMPARE(companyLabel->isHidden(), companyLine.isEmpty());
    // The company text is compared even when the label is hidden: it must then be empty, not
    // stale.
    QCOMPARE(companyLabel->text(), companyLine);
    // The free function and the label must agree, because other views may show the same line.
    QCOMPARE(UI::companyDisplayText(), companyLine);

    // Logout is disabled only while tracking. The hint appears only then, but its text stays the
    // same in both states.
    QCOMPARE(logoutButton(view)->isEnabled(), !tracking);
    QCOMPARE(logoutButton(view)->text(), u"Logout"_s);
    auto *hint = child<QLabel>(view, u"Settings_TrackingHint"_s);
    QCOMPARE(hint->isHidden(), !tracking);
    QCOMPARE(hint->text(), u"Stop tracking before logging out."_s);
}

// Both rows carry rich-text markup, which the labels must display as written instead of rendering
// it.
void TestSettingsView::accountNamesAreLiteral_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("company");

    QTest::newRow("bold tag") << u"<b>Ada</b>"_s << u"<i>Acme</i> Works"_s;
    // FILE stands for a real picture on disk: a rendering label would load it.
    QTest::newRow("image tag") << u"<img src=\"FILE\">Ada"_s << u"<img src=\"FILE\">"_s;
}

// A real picture is written to a temporary directory and its path replaces FILE. If a label did
// render rich text, it would load the image instead of showing the tag.
void TestSettingsView::accountNamesAreLiteral()
{
    QFETCH(QString, name);
    QFETCH(QString, company);
    QTemporaryDir dir;
    const QString picture = dir.filePath(u"face.png"_s);
    // Any valid image file will do; the size and colour only make the save succeed.
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(picture));
    // Only the placeholder changes, so the expected texts below still contain the full markup.
    name.replace(u"FILE"_s, picture);
    company.replace(u"FILE"_s, picture);

    SessionManagerFixture fixture(t0, SessionManagerFixture::Endpoint::None);
    Storage::saveUserProfile(name, company);
    SettingsView view(fixture.engine());

    auto *greetingLabel = child<QLabel>(view, u"Settings_GreetingLabel"_s);
    // The whole name, tags included, must appear in the greeting, and the plain-text format is
    // asserted as well, so escaping alone would not pass.
    QCOMPARE(greetingLabel->text(), u"Hello %1,"_s.arg(name));
    QCOMPARE(greetingLabel->textFormat(), Qt::PlainText);
    auto *companyLabel = child<QLabel>(view, u"Settings_CompanyLabel"_s);
    QCOMPARE(companyLabel->text(), company);
    QCOMPARE(companyLabel->textFormat(), Qt::PlainText);
}

// Logout is blocked while tracking and must come back as soon as tracking stops.
void TestSettingsView::stoppingTheSessionEnablesLogoutAgain()
{
    SessionManagerFixture fixture(t0);
    SettingsView view(fixture.engine());
    startTracking(fixture.engine());
    fixture.tick();
    QVERIFY(!logoutButton(view)->isEnabled());

    // The check follows stopTracking() with no event processing in between, so the view has to
    // update synchronously.
    fixture.engine().stopTracking();
    QVERIFY(logoutButton(view)->isEnabled());
    QVERIFY(child<QLabel>(view, u"Settings_TrackingHint"_s)->isHidden());
}

// logoutRequests is the number of logout calls the fake server should record. The late server
// still gets one; a stopped server or a missing token record gets none, and sign-out must still
// complete.
void TestSettingsView::signOutCompletes_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("logoutRequests");

    QTest::newRow("server answers late") << u"late"_s << 1;
    QTest::newRow("server unreachable") << u"stopped"_s << 0;
    QTest::newRow("no token record") << u"no tokens"_s << 0;
}

// Runs the full two-click sign-out and checks that the view ends signed out whether the server
// answers late, cannot be reached, or is never asked.
void TestSettingsView::signOutCompletes()
{
    QFETCH(QString, server);
    QFETCH(int, logoutRequests);

    SessionManagerFixture fixture(t0);
    // Only the "no tokens" row builds the client without tokens, so no logout request can be sent.
    SignedIn session(server != u"no tokens"_s);
    // The logout route answers only after a delay, which leaves time to observe the waiting state.
    if (server == u"late"_s)
        session.server.addFault(FakeHrRoute::Logout, FakeHrFault::delay(1000));
    if (server == u"stopped"_s)
        session.server.stopListening();

    SettingsView view(fixture.engine());
    view.show();
    // The greeting must be visible before signing out, so seeing it hidden afterwards proves the
    // sign-out cleared the profile.
    QVERIFY(!child<QLabel>(view, u"Settings_GreetingLabel"_s)->isHidden());
    // The first click only asks the question: it hides the logout button and shows the
    // confirmation.
    QTest::mouseClick(logoutButton(view), Qt::LeftButton);
    QVERIFY(logoutButton(view)->isHidden());
    QTest::mouseClick(child<QPushButton>(view, u"Settings_ConfirmLogoutButton"_s), Qt::LeftButton);

    // Right after the click the confirmation is gone and the button waits.
    QVERIFY(child<QWidget>(view, u"Settings_LogoutConfirmation"_s)->isHidden());
    // The button waits in a disabled "Logging out…" state, which blocks a second sign-out while
    // the first is still running.
    QCOMPARE(logoutButton(view)->text(), u"Logging out…"_s);
    QVERIFY(!logoutButton(view)->isEnabled());
    // Once the server holds the delayed request, the view must still be waiting and the user still
    // authenticated. Sign-out completes on the answer, not when the request is sent.
    if (server == u"late"_s) {
        QVERIFY(session.server.waitForRequests(1, FakeHrRoute::Logout));
        QCoreApplication::processEvents();
        QCOMPARE(logoutButton(view)->text(), u"Logging out…"_s);
        QVERIFY(AppStateManager::instance().isAuthenticated());
    }

    // A generous timeout covers both the delayed answer and a refused connection.
    QTRY_VERIFY_WITH_TIMEOUT(!AppStateManager::instance().isAuthenticated(), 15000);
    // After sign-out the button is back to "Logout" and enabled, and the account labels are
    // hidden.
    QCOMPARE(logoutButton(view)->text(), u"Logout"_s);
    QVERIFY(logoutButton(view)->isEnabled());
    QVERIFY(child<QLabel>(view, u"Settings_GreetingLabel"_s)->isHidden());
    QVERIFY(child<QLabel>(view, u"Settings_CompanyLabel"_s)->isHidden());
    // The tokens are gone even when the server was never reached.
    QVERIFY(!Services::AuthService::instance().currentTokens());
    QCOMPARE(session.server.requestCount(FakeHrRoute::Logout), logoutRequests);
    // When a request was sent, it must be a POST to the logout path.
    if (logoutRequests > 0) {
        const auto request = session.server.requests(FakeHrRoute::Logout).first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.apiPath, u"authentication/logout"_s);
    }
}

// An open logout question must not survive the start of a session, since logging out is refused
// while tracking.
void TestSettingsView::sessionStartClosesTheConfirmation()
{
    SessionManagerFixture fixture(t0);
    SignedIn session;
    SettingsView view(fixture.engine());
    view.show();
    QTest::mouseClick(logoutButton(view), Qt::LeftButton);
    auto *confirmation = child<QWidget>(view, u"Settings_LogoutConfirmation"_s);
    QVERIFY(!confirmation->isHidden());

    startTracking(fixture.engine());
    // The confirmation closes and the logout button comes back, disabled because tracking is now
    // on.
    QVERIFY(confirmation->isHidden());
    QVERIFY(!logoutButton(view)->isHidden());
    QVERIFY(!logoutButton(view)->isEnabled());
}

// The slot is called by name because a click on the disabled button would be ignored; this checks
// the slot's own guard. invokeMethod returns false if no such slot exists, so a rename fails the
// QVERIFY.
void TestSettingsView::logoutRefusedWhileTracking()
{
    SessionManagerFixture fixture(t0);
    SignedIn session;
    SettingsView view(fixture.engine());
    startTracking(fixture.engine());

    QVERIFY(QMetaObject::invokeMethod(&view, "onLogoutClicked", Qt::DirectConnection));
    // Nothing changed: no question is shown, the user is still authenticated with tokens, and the
    // server got no request.
    QCOMPARE(logoutButton(view)->text(), u"Logout"_s);
    QVERIFY(child<QWidget>(view, u"Settings_LogoutConfirmation"_s)->isHidden());
    QVERIFY(AppStateManager::instance().isAuthenticated());
    QVERIFY(Services::AuthService::instance().currentTokens());
    QCOMPARE(session.server.requestCount(FakeHrRoute::Logout), 0);
    // Leaves the engine stopped before the view and fixture are destroyed.
    fixture.engine().stopTracking();
}

// Cancel must hide the question and bring back the logout button with its text unchanged.
void TestSettingsView::cancelClosesTheConfirmation()
{
    SessionManagerFixture fixture(t0);
    SettingsView view(fixture.engine());
    view.show();
    QTest::mouseClick(logoutButton(view), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(view, u"Settings_CancelLogoutButton"_s), Qt::LeftButton);
    QVERIFY(child<QWidget>(view, u"Settings_LogoutConfirmation"_s)->isHidden());
    QVERIFY(!logoutButton(view)->isHidden());
    QCOMPARE(logoutButton(view)->text(), u"Logout"_s);
}

// Screen recording starts missing and input monitoring granted, so only the screen row offers its
// button.
void TestSettingsView::refreshPermissionsShowsTheGrant()
{
    SessionManagerFixture fixture(t0);
    fixture.platform.capturer->available = false;
    fixture.platform.input->available = true;
    Services::PermissionService::instance().setScreenCapturer(fixture.platform.capturer.get());
    Services::PermissionService::instance().setInputMonitor(fixture.platform.input.get());
    SettingsView view(fixture.engine());
    view.show();

    auto *screenStatus = child<QLabel>(view, u"Settings_ScreenRecordingStatus"_s);
    auto *screenButton = child<QPushButton>(view, u"Settings_ScreenRecordingButton"_s);
    // A null pixmap means no check mark is shown for the missing permission.
    QVERIFY(screenStatus->pixmap().isNull());
    QVERIFY(!screenButton->isHidden());
    QVERIFY(child<QPushButton>(view, u"Settings_InputMonitoringButton"_s)->isHidden());

    QTest::mouseClick(screenButton, Qt::LeftButton);
    // The button asks the capturer for access exactly once per click.
    QCOMPARE(fixture.platform.capturer->accessRequests, 1);

    // The grant arrives, and the Refresh button makes the view read it again.
    fixture.platform.capturer->available = true;
    QTest::mouseClick(child<QPushButton>(view, u"Settings_RefreshPermissionsButton"_s),
                      Qt::LeftButton);
    // The expected check mark is rendered exactly as the view draws it (green, 16 px), so the two
    // images compare pixel for pixel.
    const QImage check = UI::Theme::icon(u"check-circle"_s, UI::Theme::greenColor, 16)
                                 .pixmap(16, 16)
                                 .toImage();
    QCOMPARE(screenStatus->pixmap().toImage(), check);
    QVERIFY(screenButton->isHidden());
    // With both permissions now available, the overall app state reports them as present.
    QVERIFY(AppStateManager::instance().hasRequiredPermissions());
}

// The enum travels as an int and is cast back, so QTest needs no metatype declaration for it. Two
// rows expect "Try Again"; sharing ended from the desktop expects "Share Screen".
void TestSettingsView::failedGrantIsToldBesideScreenRecordingWithTryAgain_data()
{
    QTest::addColumn<int>("problemValue");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("button");
    QTest::newRow("the desktop could not start sharing")
            << int(Platform::CaptureProblem::GrantFailed)
            << u"This desktop could not start screen sharing. Try again, or check that its "
               "screen-sharing service is running."_s
            << u"Try Again"_s;
    QTest::newRow("a stored grant keeps failing")
            << int(Platform::CaptureProblem::NotWorking)
            << u"Screen recording isn't working. This desktop could not start screen sharing. "
               "Try again, or check that its screen-sharing service is running."_s
            << u"Try Again"_s;
    QTest::newRow("the desktop ended the share")
            << int(Platform::CaptureProblem::SharingEnded)
            << u"Screen sharing was ended from the desktop. Share your screen again to take "
               "screenshots."_s
            << u"Share Screen"_s;
}

// A failed grant puts its reason beside the screen row and renames the button, and both go away
// once capture works.
void TestSettingsView::failedGrantIsToldBesideScreenRecordingWithTryAgain()
{
    QFETCH(int, problemValue);
    QFETCH(QString, text);
    QFETCH(QString, button);
    SessionManagerFixture fixture(t0);
    auto *capturer = fixture.platform.capturer.get();
    capturer->available = false;
    Services::PermissionService::instance().setScreenCapturer(capturer);
    SettingsView view(fixture.engine());
    view.show();
    // The visibility checks below need the window to be on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto *problem = child<QLabel>(view, u"Settings_ScreenRecordingProblem"_s);
    auto *screenButton = child<QPushButton>(view, u"Settings_ScreenRecordingButton"_s);
    // With no problem reported, no reason is shown and the button reads "Open Settings".
    QVERIFY(problem->isHidden());
    QCOMPARE(screenButton->text(), u"Open Settings"_s);

    capturer->problem = Platform::CaptureProblem(problemValue);
    // The refresh goes through the app state, not the Refresh button, so the view must follow the
    // state on its own.
    AppStateManager::instance().refreshPermissions();
    QVERIFY(problem->isVisible());
    QCOMPARE(problem->text(), text);
    QCOMPARE(screenButton->text(), button);
    // The renamed button still requests access, exactly once.
    QTest::mouseClick(screenButton, Qt::LeftButton);
    QCOMPARE(capturer->accessRequests, 1);

    // Granted at last: the reason goes with the button.
    capturer->problem = Platform::CaptureProblem::None;
    capturer->available = true;
    AppStateManager::instance().refreshPermissions();
    QVERIFY(problem->isHidden());
    QVERIFY(screenButton->isHidden());
}

// "input" says whether input monitoring is already granted when the screen grant arrives.
void TestSettingsView::aGrantShowsOnceCaptureWorks_data()
{
    QTest::addColumn<bool>("input");
    QTest::newRow("both granted then") << true;
    // The overall verdict stays "missing": only the Screen Recording row changes.
    QTest::newRow("input still missing") << false;
}

// The capturer reports its new availability through a signal, and the view, left open, has to show
// the grant without any refresh button being pressed.
void TestSettingsView::aGrantShowsOnceCaptureWorks()
{
    QFETCH(bool, input);
    SessionManagerFixture fixture(t0);
    auto *capturer = fixture.platform.capturer.get();
    capturer->available = false;
    fixture.platform.input->available = input;
    Services::PermissionService::instance().setScreenCapturer(capturer);
    Services::PermissionService::instance().setInputMonitor(fixture.platform.input.get());
    // As the application wires it: the capturer's news, queued from its own thread.
    auto &state = AppStateManager::instance();
    // Because the connection is queued, the refresh runs only once the event loop turns, which is
    // why the checks below use QTRY.
    connect(capturer, &Platform::IScreenCapturer::availabilityChanged, &state,
            &AppStateManager::refreshPermissions, Qt::QueuedConnection);
    // The state is read once before the view exists, so the screen button starts visible.
    state.refreshPermissions();
    SettingsView view(fixture.engine());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto *screenButton = child<QPushButton>(view, u"Settings_ScreenRecordingButton"_s);
    QVERIFY(screenButton->isVisible());

    // The user confirmed the desktop's dialog; the first pictures arrive. The view stays open.
    capturer->available = true;
    Q_EMIT capturer->availabilityChanged();
    QTRY_VERIFY(screenButton->isHidden());
    QCOMPARE(
            child<QLabel>(view, u"Settings_ScreenRecordingStatus"_s)->pixmap().toImage(),
            UI::Theme::icon(u"check-circle"_s, UI::Theme::greenColor, 16).pixmap(16, 16).toImage());
    // The input button is hidden exactly when input monitoring is granted, whatever the screen row
    // shows.
    QCOMPARE(child<QPushButton>(view, u"Settings_InputMonitoringButton"_s)->isHidden(), input);
}

// A very long company and user name at a narrow window size must wrap inside their cards without
// widening the scrolled column.
void TestSettingsView::longNamesKeepTheCardsOnThePage()
{
    const QString company = u"Internationale Handelsgesellschaft für Präzisionsmaschinenbau und "
                            u"Anlagentechnik mbH"_s;
    const QString user = u"Maximiliane Konstantinopoulou-Wetherspoon"_s;
    SessionManagerFixture fixture(t0);
    Storage::saveUserProfile(user, company);
    SettingsView view(fixture.engine());
    // A narrow window, so the names cannot fit on one line.
    view.resize(460, 640);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    // No sideways growth: the column is as wide as the viewport, every card inside it.
    auto *scroll = child<QScrollArea>(view, u"Settings_ScrollArea"_s);
    const QWidget *viewport = scroll->viewport();
    // QTRY because the column reaches its final width only after the layout settles following
    // show().
    QTRY_COMPARE(scroll->widget()->width(), viewport->width());
    // Cards are the descendants that carry the "sectioncard" property; everything else is skipped.
    for (const QWidget *card : scroll->widget()->findChildren<QWidget *>()) {
        if (!card->property("sectioncard").toBool())
            continue;
        // geometry().right() is the last pixel column (x + width − 1), so strictly less than the
        // viewport width means the card lies fully inside.
        QVERIFY(card->geometry().right() < viewport->width());
    }
    // The right edge of each permission status mark, mapped into the column, must not pass the
    // viewport.
    for (const QString &name :
         { u"Settings_ScreenRecordingStatus"_s, u"Settings_InputMonitoringStatus"_s }) {
        const auto *tick = child<QLabel>(view, name);
        QVERIFY(tick->mapTo(scroll->widget(), QPoint(tick->width(), 0)).x() <= viewport->width());
    }
    // The names wrap in their card and show whole.
    auto *companyLabel = child<UI::ElidedLabel>(view, u"Settings_CompanyLabel"_s);
    // The full company name is kept and not elided; a newline in the shown text proves that it
    // wrapped instead.
    QCOMPARE(companyLabel->text(), company);
    QVERIFY(!companyLabel->isElided());
    QVERIFY(companyLabel->shownText().contains(u'\n'));
    QVERIFY(!child<UI::ElidedLabel>(view, u"Settings_GreetingLabel"_s)->isElided());
}

// The refresh is called directly, in both directions: a grant hides the button and a later loss
// shows it again.
void TestSettingsView::grantShowsWithoutARefresh()
{
    SessionManagerFixture fixture(t0);
    fixture.platform.capturer->available = false;
    fixture.platform.input->available = true;
    Services::PermissionService::instance().setScreenCapturer(fixture.platform.capturer.get());
    Services::PermissionService::instance().setInputMonitor(fixture.platform.input.get());
    AppStateManager::instance().refreshPermissions();
    SettingsView view(fixture.engine());
    view.show();
    auto *screenButton = child<QPushButton>(view, u"Settings_ScreenRecordingButton"_s);
    QVERIFY(!screenButton->isHidden());

    // The capturer's first frames, as the application wires its availability to the refresh.
    fixture.platform.capturer->available = true;
    AppStateManager::instance().refreshPermissions();
    QVERIFY(screenButton->isHidden());
    // A non-null pixmap means the status shows its check mark.
    QVERIFY(!child<QLabel>(view, u"Settings_ScreenRecordingStatus"_s)->pixmap().isNull());

    fixture.platform.capturer->available = false;
    AppStateManager::instance().refreshPermissions();
    QVERIFY(!screenButton->isHidden());
}

// Input monitoring starts missing, so its button is shown.
void TestSettingsView::inputMonitoringButtonChecksAgainAndShowsTheAnswer()
{
    SessionManagerFixture fixture(t0);
    fixture.platform.input->available = false;
    Services::PermissionService::instance().setInputMonitor(fixture.platform.input.get());
    SettingsView view(fixture.engine());
    view.show();
    auto *status = child<QLabel>(view, u"Settings_InputMonitoringStatus"_s);
    auto *button = child<QPushButton>(view, u"Settings_InputMonitoringButton"_s);
    QVERIFY(!button->isHidden());

    // The desktop's idle service came up after the program: the check finds it.
    fixture.platform.input->available = true;
    // The click re-checks the input monitor, which now reports availability. QTRY allows the
    // answer to arrive later than the click.
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY(button->isHidden());
    QVERIFY(!status->pixmap().isNull());
    // The fake is detached before the fixture that owns it is destroyed.
    Services::PermissionService::instance().setInputMonitor(nullptr);
}

// The revoke question must cancel without any effect, and on confirm it must revoke once and show
// the restart notice.
void TestSettingsView::revokeShowsTheRestartNotice()
{
    SessionManagerFixture fixture(t0);
    Services::PermissionService::instance().setScreenCapturer(fixture.platform.capturer.get());
    SettingsView view(fixture.engine());
    view.show();
    auto *confirmation = child<QWidget>(view, u"Settings_RevokeConfirmation"_s);
    auto *notice = child<QWidget>(view, u"Settings_RestartNotice"_s);
    QVERIFY(confirmation->isHidden());

    QTest::mouseClick(child<QPushButton>(view, u"Settings_RevokePermissionsButton"_s),
                      Qt::LeftButton);
    QVERIFY(!confirmation->isHidden());
    QTest::mouseClick(child<QPushButton>(view, u"Settings_CancelRevokeButton"_s), Qt::LeftButton);
    QVERIFY(confirmation->isHidden());
    // Cancel performed no revocation.
    QCOMPARE(fixture.platform.capturer->revocations, 0);

    QTest::mouseClick(child<QPushButton>(view, u"Settings_RevokePermissionsButton"_s),
                      Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(view, u"Settings_ConfirmRevokeButton"_s), Qt::LeftButton);
    // Confirming revokes exactly once, closes the question and shows the notice.
    QCOMPARE(fixture.platform.capturer->revocations, 1);
    QVERIFY(confirmation->isHidden());
    QVERIFY(!notice->isHidden());
}

// "pressed" lists the buttons activated in order, and "focused" is the object name that must hold
// focus afterwards.
void TestSettingsView::focusMovesToTheAnswer_data()
{
    QTest::addColumn<QStringList>("pressed");
    QTest::addColumn<QString>("focused");
    const QString logout = u"Settings_LogoutButton"_s;
    const QString revoke = u"Settings_RevokePermissionsButton"_s;
    QTest::newRow("logout asks") << QStringList{ logout } << u"Settings_CancelLogoutButton"_s;
    QTest::newRow("logout cancelled")
            << QStringList{ logout, u"Settings_CancelLogoutButton"_s } << logout;
    QTest::newRow("revoke asks") << QStringList{ revoke } << u"Settings_CancelRevokeButton"_s;
    QTest::newRow("revoke cancelled")
            << QStringList{ revoke, u"Settings_CancelRevokeButton"_s } << revoke;
    // After a confirmed revoke, focus lands on the restart button of the notice.
    QTest::newRow("revoke confirmed") << QStringList{ revoke, u"Settings_ConfirmRevokeButton"_s }
                                      << u"Settings_RestartButton"_s;
}

// Buttons pressed from the keyboard, one after the other: the focus goes to what now wants an
// answer, or back to the control that asked, never on to an unrelated one (a palette swatch,
// where the next Space would change the colours).
void TestSettingsView::focusMovesToTheAnswer()
{
    // Activation is tried first. If the window manager does not make the window active within two
    // seconds, it is forced, because key events and focus need an active window.
    QFETCH(QStringList, pressed);
    QFETCH(QString, focused);
    SessionManagerFixture fixture(t0);
    Services::PermissionService::instance().setScreenCapturer(fixture.platform.capturer.get());
    SettingsView view(fixture.engine());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.activateWindow();
    if (!QTest::qWaitForWindowActive(&view, 2000))
        QApplication::setActiveWindow(&view);

    // Each button must be visible at its turn: a hidden one would mean the previous press did not
    // open what the next step needs.
    for (const QString &name : pressed) {
        auto *button = child<QPushButton>(view, name);
        QVERIFY2(button->isVisible(), qPrintable(name));
        // Focus is given as if reached with Tab, and Space then activates the button as keyboard
        // users do.
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Space);
    }
    // The window's focus widget: test windows beside this one may take the activation.
    QVERIFY(view.focusWidget());
    QCOMPARE(view.focusWidget()->objectName(), focused);
}

// A window that refuses to close, as a minimised popover does, must not keep "Restart" from
// ending the event loop.
void TestSettingsView::restartEndsTheEventLoopDespiteAnOpenWindow()
{
    // Ignores every close request, as a window that refuses to close does.
    class Stubborn final : public QWidget
    {
    protected:
        void closeEvent(QCloseEvent *event) override { event->ignore(); }
    };

    SessionManagerFixture fixture(t0);
    // Shown before the view, so an open window exists when Restart runs.
    Stubborn other;
    other.show();
    SettingsView view(fixture.engine());
    // The capturer is installed after the view is built but before it is shown.
    Services::PermissionService::instance().setScreenCapturer(fixture.platform.capturer.get());
    view.show();
    QTest::mouseClick(child<QPushButton>(view, u"Settings_RevokePermissionsButton"_s),
                      Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(view, u"Settings_ConfirmRevokeButton"_s), Qt::LeftButton);

    QEventLoop loop;
    // The click is queued so that it runs inside loop.exec(). An exit code of 0 means Restart
    // ended the running loop; the timer's exit(1) marks the case where it never did.
    QTimer::singleShot(0, &view, [&view] {
        QTest::mouseClick(child<QPushButton>(view, u"Settings_RestartButton"_s), Qt::LeftButton);
    });
    QTimer::singleShot(10000, &loop, [&loop] { loop.exit(1); });
    QCOMPARE(loop.exec(), 0);
    // The stubborn window is still open, so ending the loop did not depend on closing every
    // window.
    QVERIFY(other.isVisible());
}

void TestSettingsView::escapeAnswersTheQuestionWithCancel_data()
{
    // "ask" is the button that opens the question, and "question" is the panel it shows.
    QTest::addColumn<QString>("ask");
    QTest::addColumn<QString>("question");
    QTest::newRow("logout") << u"Settings_LogoutButton"_s << u"Settings_LogoutConfirmation"_s;
    QTest::newRow("revoke") << u"Settings_RevokePermissionsButton"_s
                            << u"Settings_RevokeConfirmation"_s;
}

// As in the dialogs: Escape is Cancel, and the focus goes back to the control that asked.
void TestSettingsView::escapeAnswersTheQuestionWithCancel()
{
    QFETCH(QString, ask);
    QFETCH(QString, question);
    SessionManagerFixture fixture(t0);
    // Signed in with tokens, so a wrongly confirmed logout would reach the fake server and be
    // counted.
    SignedIn session;
    AppStateManager::instance().setIsAuthenticated(true);
    Services::PermissionService::instance().setScreenCapturer(fixture.platform.capturer.get());
    SettingsView view(fixture.engine());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.activateWindow();
    if (!QTest::qWaitForWindowActive(&view, 2000))
        QApplication::setActiveWindow(&view);

    auto *asking = child<QPushButton>(view, ask);
    asking->setFocus(Qt::TabFocusReason);
    QTest::keyClick(asking, Qt::Key_Space);
    auto *panel = child<QWidget>(view, question);
    QVERIFY(panel->isVisible());
    // The focus must move into the panel, or Escape below would not reach it.
    QVERIFY(panel->isAncestorOf(view.focusWidget()));

    // Escape goes to whatever panel control holds the focus.
    QTest::keyClick(view.focusWidget(), Qt::Key_Escape);
    QVERIFY(panel->isHidden());
    // Focus goes back to the button that asked.
    QCOMPARE(view.focusWidget(), asking);
    // Nothing was revoked, the user is still signed in, and no logout request was sent.
    QCOMPARE(fixture.platform.capturer->revocations, 0);
    QVERIFY(AppStateManager::instance().isAuthenticated());
    QCOMPARE(session.server.requestCount(FakeHrRoute::Logout), 0);
}

void TestSettingsView::restartNoticeGoesOnceRegranted_data()
{
    // takenAway says whether the platform really loses the grant after a revoke.
    QTest::addColumn<bool>("takenAway");
    QTest::newRow("revoked, then granted again") << true;
    // On X11 a revoke takes nothing away: the notice stays, as it says, until the restart.
    QTest::newRow("nothing taken away") << false;
}

// The restart notice must stay while the permission is taken away and disappear once it is granted
// again. When nothing was taken away, the notice stays.
void TestSettingsView::restartNoticeGoesOnceRegranted()
{
    QFETCH(bool, takenAway);
    SessionManagerFixture fixture(t0);
    auto *capturer = fixture.platform.capturer.get();
    Services::PermissionService::instance().setScreenCapturer(capturer);
    Services::PermissionService::instance().setInputMonitor(fixture.platform.input.get());
    SettingsView view(fixture.engine());
    view.show();
    auto *notice = child<QWidget>(view, u"Settings_RestartNotice"_s);
    QTest::mouseClick(child<QPushButton>(view, u"Settings_RevokePermissionsButton"_s),
                      Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(view, u"Settings_ConfirmRevokeButton"_s), Qt::LeftButton);
    QVERIFY(!notice->isHidden());

    if (takenAway) {
        capturer->available = false;
        AppStateManager::instance().refreshPermissions();
        // While the permission is missing, the notice stays.
        QVERIFY(!notice->isHidden());
        // The user granted it again through "Open Settings": both ticks are green.
        capturer->available = true;
    }
    // With takenAway false the capturer was available all along, so this refresh finds nothing
    // regranted and the notice stays.
    AppStateManager::instance().refreshPermissions();
    // The notice is hidden exactly in the revoked-and-regranted case.
    QCOMPARE(notice->isHidden(), takenAway);
    // Either way the screen permission ends up granted, so its button is hidden.
    QVERIFY(child<QPushButton>(view, u"Settings_ScreenRecordingButton"_s)->isHidden());
}

void TestSettingsView::answersKeepTheirRowsShape()
{
    // The application sheet, as the program sets it: the buttons' borders and paddings are its.
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    UI::Theme::applyPalette(*app, u"pink"_s);
    // The guard clears the sheet even when a QCOMPARE returns early, so later cases do not inherit
    // the pink styling.
    const auto plain = qScopeGuard([app] { app->setStyleSheet(QString()); });
    SessionManagerFixture fixture(t0);
    SettingsView view(fixture.engine());
    view.resize(460, 640);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    // The export's outcome beside its button reads on one line, not as a column of words.
    auto *status = child<QLabel>(view, u"Settings_ExportStatusLabel"_s);
    status->setText(u"Saved (secrets redacted)."_s);
    // Pending layout requests are delivered now, so the label's geometry is final before it is
    // measured.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The label is at least as wide as its text, and its height for that width is under two line
    // spacings, so it reads as a single line.
    QCOMPARE_GE(status->width(), status->fontMetrics().horizontalAdvance(status->text()));
    QCOMPARE_LT(status->heightForWidth(status->width()), 2 * status->fontMetrics().lineSpacing());

    // The logout question's two answers stand equally high.
    QTest::mouseClick(logoutButton(view), Qt::LeftButton);
    // The question's buttons are laid out before their heights are compared.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCOMPARE(child<QPushButton>(view, u"Settings_CancelLogoutButton"_s)->height(),
             child<QPushButton>(view, u"Settings_ConfirmLogoutButton"_s)->height());
}

void TestSettingsView::chosenPaletteIsChecked()
{
    // The style sheet is installed on the application, so the cast gives access to it and the
    // guard below clears it.
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    UI::Theme::applyPalette(*app, u"pink"_s);
    const auto plain = qScopeGuard([app] { app->setStyleSheet(QString()); });
    SessionManagerFixture fixture(t0);
    SettingsView view(fixture.engine());
    view.show();
    // Swatches are found by their shared object name, one for each palette.
    const QList<QPushButton *> swatches = view.findChildren<QPushButton *>(u"paletteSwatch"_s);
    QCOMPARE(swatches.size(), UI::Theme::palettes().size());
    // Collects the palette ids of the checked swatches, so the checks below see exactly which and
    // how many are checked.
    const auto checked = [&swatches] {
        QStringList ids;
        for (const QPushButton *swatch : swatches) {
            if (swatch->isChecked())
                ids.append(swatch->property("paletteId").toString());
        }
        return ids;
    };
    // Only the applied palette is checked, and every swatch is checkable.
    QCOMPARE(checked(), QStringList{ u"pink"_s });
    for (QPushButton *swatch : swatches)
        QVERIFY(swatch->isCheckable());

    // The sixth swatch is taken as the black palette; the comparison that follows confirms it.
    QPushButton *black = swatches.at(5);
    QTest::mouseClick(black, Qt::LeftButton);
    QCOMPARE(UI::Theme::currentPalette().id, u"black"_s);
    QCOMPARE(checked(), QStringList{ u"black"_s });
    // The chosen one clicked again stays chosen.
    QTest::mouseClick(black, Qt::LeftButton);
    QCOMPARE(checked(), QStringList{ u"black"_s });
    // The guard only clears the style sheet, so the pink palette is reapplied here.
    UI::Theme::applyPalette(*app, u"pink"_s);
}

// Tab through the whole tab at the window's usual size: every stop is a control that shows the
// ring, in view, including those the column scrolls to and a swatch after Space changed the
// colours.
void TestSettingsView::keyboardFocusShowsItsRingEverywhere()
{
    // The full theme is applied, and the guard restores the pink palette and clears the sheet
    // afterwards.
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    UI::Theme::apply(*app);
    const auto plain = qScopeGuard([app] {
        UI::Theme::applyPalette(*app, u"pink"_s);
        app->setStyleSheet(QString());
    });
    SessionManagerFixture fixture(t0);
    SignedIn session;
    AppStateManager::instance().setIsAuthenticated(true);
    SettingsView view(fixture.engine());
    view.resize(460, 640);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.activateWindow();
    if (!QTest::qWaitForWindowActive(&view, 2000))
        QApplication::setActiveWindow(&view);
    auto *scroll = child<QScrollArea>(view, u"Settings_ScrollArea"_s);
    // The scroll area itself must never take focus, so Tab goes only to controls.
    QCOMPARE(scroll->focusPolicy(), Qt::NoFocus);

    QStringList reached;
    QPushButton *swatch = nullptr;
    // Tab is pressed at most 30 times; the loop stops early at the first name reached twice, which
    // means focus wrapped around.
    for (int press = 0; press < 30; ++press) {
        // Keys go to the focused widget, or to the view while nothing has focus yet.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &view,
                        Qt::Key_Tab);
        QWidget *focused = QApplication::focusWidget();
        QVERIFY(focused);
        QVERIFY2(focused != scroll && focused != scroll->viewport(),
                 "the scroll area is a Tab stop");
        // The focus ring has to follow each new focus; QTRY allows it to move after the event.
        QTRY_COMPARE(UI::Theme::FocusRing::target(), focused);
        // The focused control, mapped into viewport coordinates, must lie fully inside it, so the
        // column scrolled it into view.
        const QRect shown(focused->mapTo(scroll->viewport(), QPoint()), focused->size());
        QVERIFY2(scroll->viewport()->rect().contains(shown), qPrintable(focused->objectName()));
        // Swatches share one object name, so the accessible name is used when it is set. This
        // keeps the swatches apart in "reached" and lets the "Palette " filter count them.
        const QString name = focused->accessibleName().isEmpty() ? focused->objectName()
                                                                 : focused->accessibleName();
        if (reached.contains(name))
            break;
        reached.append(name);
        // The first swatch reached is kept for the Space check below.
        if (!swatch && focused->objectName() == u"paletteSwatch"_s)
            swatch = static_cast<QPushButton *>(focused);
    }
    QVERIFY(reached.contains(u"Settings_CheckUpdateButton"_s));
    QVERIFY(reached.contains(u"Settings_ExportLogsButton"_s));
    // Each swatch is a stop of its own, as before they told their checked state.
    QCOMPARE(reached.filter(u"Palette "_s).size(), UI::Theme::palettes().size());

    // Space on a swatch changes the palette and restyles the window, and the ring must still be on
    // the same swatch afterwards.
    QVERIFY(swatch);
    swatch->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(UI::Theme::FocusRing::target(), swatch);
    QTest::keyClick(swatch, Qt::Key_Space);
    QVERIFY(swatch->isChecked());
    QTRY_COMPARE(UI::Theme::FocusRing::target(), swatch);
}

// The status marks and the two "Open Settings" buttons say their state in their accessible names,
// since icons and shared labels alone do not tell screen readers which row is meant.
void TestSettingsView::permissionRowsSayTheirState()
{
    SessionManagerFixture fixture(t0);
    fixture.platform.capturer->available = false;
    fixture.platform.input->available = true;
    Services::PermissionService::instance().setScreenCapturer(fixture.platform.capturer.get());
    Services::PermissionService::instance().setInputMonitor(fixture.platform.input.get());
    SettingsView view(fixture.engine());
    view.show();
    QCOMPARE(child<QLabel>(view, u"Settings_ScreenRecordingStatus"_s)->accessibleName(),
             u"Screen Recording not granted"_s);
    QCOMPARE(child<QLabel>(view, u"Settings_InputMonitoringStatus"_s)->accessibleName(),
             u"Input Monitoring granted"_s);
    // Two buttons read "Open Settings": their names say which permission each opens.
    QCOMPARE(child<QPushButton>(view, u"Settings_ScreenRecordingButton"_s)->accessibleName(),
             u"Open Settings (Screen Recording)"_s);
    QCOMPARE(child<QPushButton>(view, u"Settings_InputMonitoringButton"_s)->accessibleName(),
             u"Open Settings (Input Monitoring)"_s);
}

// One row for each palette, named by its id.
void TestSettingsView::diagnosticsTextReads_data()
{
    QTest::addColumn<QString>("palette");
    for (const UI::Theme::Palette &palette : UI::Theme::palettes())
        QTest::newRow(qPrintable(palette.id)) << palette.id;
}

// The small grey texts of the Diagnostics card, in every palette and after a switch to it.
void TestSettingsView::diagnosticsTextReads()
{
    // The view is built under pink and switched afterwards, so the label colours must update on a
    // palette change and not only at construction.
    QFETCH(QString, palette);
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    UI::Theme::applyPalette(*app, u"pink"_s);
    const auto plain = qScopeGuard([app] {
        UI::Theme::applyPalette(*app, u"pink"_s);
        app->setStyleSheet(QString());
    });
    SessionManagerFixture fixture(t0);
    SettingsView view(fixture.engine());
    UI::Theme::applyPalette(*app, palette);
    // The card surface of the current palette is the background the texts are measured against.
    const QColor card = QColor::fromString(UI::Theme::currentPalette().surface);
    for (const QString &name :
         { u"Settings_DiagnosticsExplanation"_s, u"Settings_ExportStatusLabel"_s }) {
        // The first six-digit hex colour in each label's style sheet is taken as its text colour,
        // and a label without one fails by name.
        const QRegularExpressionMatch colour
                = QRegularExpression(u"color: (#[0-9A-Fa-f]{6})"_s)
                          .match(child<QLabel>(view, name)->styleSheet());
        QVERIFY2(colour.hasMatch(), qPrintable(name));
        // The ratio is logged for every palette and must reach the normal-text contrast minimum.
        const double ratio = UI::Theme::contrastRatio(QColor::fromString(colour.captured(1)), card);
        qInfo("%s %s: %.2f", qPrintable(palette), qPrintable(name), ratio);
        QVERIFY(ratio >= UI::Theme::kNormalTextContrast);
    }
}

CLOCKWARDEN_TEST_MAIN(TestSettingsView)
#include "tst_settingsview.moc"
