// Every page of the program as a screen reader reads it: the real accessibility bus of the
// session, Qt's bridge onto it, and the tree read back through libatspi by a process of its own
// (tests/support/atspi_tree.py), as an assistive tool reads it.
#include "Atspi.h"
#include "SessionManagerFixture.h"
#include "TestEnvironment.h"

#include "core/AppStateManager.h"
#include "core/SessionManager.h"
#include "services/tracking/PermissionService.h"
#include "storage/Preferences.h"
#include "ui/main/ApplicationTestHooks.h"
#include "ui/main/ForceUpdateView.h"
#include "ui/main/IdleDecisionDialog.h"
#include "ui/main/PopoverWindow.h"
#include "ui/main/ScreenshotsView.h"
#include "ui/main/SettingsView.h"
#include "ui/main/ShellDesktop.h"
#include "ui/main/StatusHeader.h"
#include "ui/main/TrackerView.h"
#include "ui/signin/LoginView.h"
#include "ui/signin/ResetPasswordView.h"
#include "ui/theme/Theme.h"
#include "ui/widgets/HoverFlip.h"
#include "ui/widgets/IconTabWidget.h"

#include <QAccessible>
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <optional>
#include <qpa/qwindowsysteminterface.h>

using namespace Qt::StringLiterals;
using Core::AppStateManager;
using Core::LoginPhase;

namespace {

const QDateTime t0 = QDateTime::fromString(u"2025-03-03T08:00:00.000Z"_s, Qt::ISODateWithMs);

using Node = TestSupport::AtspiNode;

std::optional<QList<Node>> readTree()
{
    return TestSupport::readAtspiTree();
}

// Lets the window draw and settle so the tree describes what is on the screen.
bool shown(QWidget *window)
{
    // Clear of where other tests grab the server's copy of their windows.
    window->move(40, 40);
    // Moved clear of where other tests grab their windows, then shown; the window and its widgets
    // must be mapped before the bridge reports them as showing.
    window->show();
    // A window that never gets exposed fails here, before any tree is read, and the caller turns
    // the false into a QVERIFY failure.
    if (!QTest::qWaitForWindowExposed(window))
        return false;
    // Posted events are sent and then the loop runs once, so names, texts and states set while
    // showing reach the bridge before the reading process asks for them.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return true;
}

// Reads the tree while the modal dialog that open() runs is up, then closes it with Escape.
std::optional<QList<Node>> readTreeOfModal(const std::function<void()> &open)
{
    // open() blocks in the dialog's own event loop until the dialog closes, so the tree can only
    // be read from a timer that fires inside that nested loop.
    std::optional<QList<Node>> nodes;
    bool read = false;
    // Ends the polling with this call, also when no dialog came up.
    QObject guard;
    // Kept in a std::function so the lambda can schedule itself again by reference.
    std::function<void()> whenUp;
    whenUp = [&] {
        QWidget *dialog = QApplication::activeModalWidget();
        // Polls every 20 ms until a modal widget exists and its window is exposed; a widget that
        // exists but is not yet mapped would not show its children on the bus.
        if (!dialog || !dialog->windowHandle() || !dialog->windowHandle()->isExposed()) {
            QTimer::singleShot(20, &guard, whenUp);
            return;
        }
        QCoreApplication::processEvents();
        nodes = readTree();
        read = true;
        // Escape ends the dialog's exec, which lets open() return to this function.
        QTest::keyClick(dialog, Qt::Key_Escape);
        // A question that keeps Escape for itself is closed as the window manager would.
        QTimer::singleShot(100, &guard, [dialog = QPointer<QWidget>(dialog)] {
            if (dialog && dialog->isVisible())
                dialog->close();
        });
    };
    // Queued before open() so the first poll runs inside the dialog's loop; a dialog shown without
    // a nested loop would leave open() returning before any poll.
    QTimer::singleShot(0, &guard, whenUp);
    open();
    if (!read)
        qWarning("no modal dialog came up");
    // Empty when no modal came up, which each caller's QVERIFY(tree) turns into a failure.
    return read ? nodes : std::nullopt;
}

// Returns the first node in tree order with that exact name; an empty role matches any role, as
// the data rows use for labels. The pointer points into tree and is valid only while tree lives.
const Node *find(const QList<Node> &tree, const QString &role, const QString &name)
{
    for (const Node &node : tree) {
        if (node.name == name && (role.isEmpty() || node.role == role))
            return &node;
    }
    return nullptr;
}

// The widget behind a node, found by its place as the program's own interfaces lay out the tree
// the bridge hands out: named in a failure, so that the node can be found in the code.
QString widgetAt(const QString &place)
{
    // place is a slash-separated path of child indexes starting at the application's interface, so
    // "0/2/1" means child(0), then its child(2), then that one's child(1).
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(qApp);
    for (const QString &step : place.split(u'/', Qt::SkipEmptyParts)) {
        // A step past the end of the tree leaves the interface null and the walk stops.
        if (!iface)
            break;
        iface = iface->child(step.toInt());
    }
    QObject *object = iface ? iface->object() : nullptr;
    if (!object)
        return u"(no object)"_s;
    // Gives the class name, the quoted object name and the parent's object name, the names a
    // maintainer can search for in the code.
    return u"%1 \"%2\" in %3"_s.arg(QString::fromLatin1(object->metaObject()->className()),
                                    object->objectName(),
                                    object->parent() ? object->parent()->objectName() : QString());
}

// The rules every page keeps: each control the keyboard can reach says what it is, and no
// decoration is read out.
void checkEveryControlNamed(const QList<Node> &tree)
{
    // An empty tree means the program never showed up on the bus, so none of the checks below
    // could say anything.
    QVERIFY2(!tree.isEmpty(), "the program is not in the tree");
    int controls = 0;
    QStringList problems;
    for (const Node &node : tree) {
        // Nodes whose place has no slash sit at the top of the tree and are not counted as
        // controls.
        if (node.has(u"focusable"_s) && node.place.count(u'/') > 0) {
            ++controls;
            if (node.name.trimmed().isEmpty())
                problems.append(u"a control without a name: "_s + node.describe());
        }
        // The status dot glyph must not be a node's name, since a reader would speak it.
        if (node.name == u"●"_s)
            problems.append(u"a decoration read out: "_s + node.describe());
        // An empty label or frame is read as its bare role; a container says nothing itself and
        // is read through its children.
        if (node.name.trimmed().isEmpty() && node.showingChildren == 0)
            problems.append(u"an object with nothing to read: "_s + node.describe() + u" — "_s
                            + widgetAt(node.place));
        // Both the name and the description of every action must be present, since readers offer
        // them as words.
        for (const TestSupport::AtspiAction &action : node.actions) {
            if (action.name.trimmed().isEmpty() || action.description.trimmed().isEmpty())
                problems.append(u"an action without a name: "_s + node.describe() + u" — "_s
                                + widgetAt(node.place));
        }
    }
    // Every problem is collected first, so one run reports all of them instead of only the first
    // one found.
    if (!problems.isEmpty()) {
        // The whole tree, to find the nodes by their neighbours.
        for (const Node &node : tree)
            qInfo("%s", qPrintable(node.describe()));
        QFAIL(qPrintable(problems.join(u'\n')));
    }
    // A tree with no focusable control below the top means the page's widgets did not reach the
    // bus at all.
    QVERIFY2(controls > 0, "no control in the tree");
}

// The Tracker view under its status header, as the window shows them, for one engine.
QWidget *trackerWindow(Core::SessionManager &engine)
{
    // The caller owns the returned window; the header and the view are parented to it and are
    // deleted along with it.
    auto *window = new QWidget;
    window->resize(460, 640);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new UI::StatusHeader(engine, window));
    // Stretch 1 gives the view all the height the header leaves in the 640-pixel window.
    layout->addWidget(new UI::TrackerView(engine, window), 1);
    return window;
}

// Two projects; init installs this config, the tracking rows start on p1, and the force-update row
// adds a newer client version to it.
Models::RemoteConfig companyConfig()
{
    Models::RemoteConfig config;
    config.projects = { { u"p1"_s, u"Design"_s }, { u"p2"_s, u"Review"_s } };
    return config;
}

// One hour with three segments, so the screenshots page has both kinds of cell to name.
Models::ScreenshotReport screenshotReport()
{
    Models::ScreenshotReport report;
    report.summary.totalSeconds = 3600;
    report.summary.totalSecondsFormatted = u"1h 0m"_s;
    report.summary.activityRate = 60;
    Models::ScreenshotReport::Hour hour;
    hour.hour = 9;
    hour.stats.activityRate = 60;
    for (int i = 0; i < 3; ++i) {
        Models::ScreenshotReport::Segment segment;
        // Each bound is zero-padded to two digits: for i = 0 the segment runs 9:00 to 9:09, for i
        // = 2 it runs 9:20 to 9:29.
        segment.segmentNumberFrom = u"9:%1"_s.arg(i * 10, 2, 10, QLatin1Char('0'));
        segment.segmentNumberTo = u"9:%1"_s.arg(i * 10 + 9, 2, 10, QLatin1Char('0'));
        segment.indicatorColor = u"green"_s;
        segment.stats.activityRate = 50;
        // The middle segment gets no picture, so the page shows a segment with a picture next to
        // one without.
        if (i != 1)
            segment.screenshots.append(Models::ScreenshotReport::Screenshot());
        hour.segments.append(segment);
    }
    report.hours.append(hour);
    return report;
}

} // namespace

// Each slot builds one page or dialog, reads the tree the way an assistive tool would, applies the
// common rules and then looks for the row's expected nodes. Every expected list is flat: a role,
// then a name, and so on in pairs.
class TestAccessibilityTree : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void signInPages_data();
    void signInPages();
    void mainWindowTabs_data();
    void mainWindowTabs();
    void trackerPages_data();
    void trackerPages();
    void settingsQuestions_data();
    void settingsQuestions();
    void screenshotsWithPictures();
    void dialogs_data();
    void dialogs();

private:
    // Started once for the whole run; every later read goes through the bus it provides.
    TestSupport::AccessibilityBus m_bus;
};

void TestAccessibilityTree::initTestCase()
{
    // start returns an empty string on success and otherwise the reason, so a machine without a
    // usable bus skips every test instead of failing it.
    if (const QString failure = m_bus.start(); !failure.isEmpty())
        QSKIP(qPrintable(failure));
    // Applied once before any page is built; the Settings row compares the swatches against the
    // palette that is current after this.
    UI::Theme::apply(*qApp);
}

void TestAccessibilityTree::init()
{
    // Process-wide state is reset before each row (tray reported as present, signed out,
    // permissions held, the two-project config), so no row inherits another row's sign-in or
    // config.
    Core::ApplicationTestHooks::setSystemTrayAvailable([] { return true; });
    AppStateManager::instance().resetForSignOut();
    AppStateManager::instance().setHasRequiredPermissions(true);
    AppStateManager::instance().setRemoteConfig(companyConfig());
}

void TestAccessibilityTree::cleanup()
{
    // The permissions and settings rows point the service at a fixture's back ends, which die with
    // the fixture, so both pointers are cleared here.
    Services::PermissionService::instance().setScreenCapturer(nullptr);
    Services::PermissionService::instance().setInputMonitor(nullptr);
    Core::ApplicationTestHooks::setSystemTrayAvailable({});
    Core::ApplicationTestHooks::setMessageBoxHandler({});
    AppStateManager::instance().resetForSignOut();
    // The signed-in rows save a profile, which is cleared so the next row starts without one.
    Storage::clearUserProfile();
}

void TestAccessibilityTree::signInPages_data()
{
    QTest::addColumn<LoginPhase>("phase");
    // Selects a second state within the same phase: "recovery" clicks the two-factor mode switch,
    // and "verified" gives the reset page a verified address.
    QTest::addColumn<QString>("variant");
    // What a screen reader must hear on the page: a role (empty: any) and a name.
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("e-mail and password")
            << LoginPhase::Login << QString()
            << QStringList{ u"text"_s,        u"Email"_s,           u"password text"_s,
                            u"Password"_s,    u"check box"_s,       u"Show password"_s,
                            u"push button"_s, u"Forgot password?"_s };
    // Rows with an empty list only check the common rules.
    QTest::newRow("forgotten password") << LoginPhase::Forgot << QString() << QStringList();
    QTest::newRow("e-mail code") << LoginPhase::Otp << QString()
                                 << QStringList{ u"text"_s, u"Code digit 1 of 6"_s, u"text"_s,
                                                 u"Code digit 6 of 6"_s };
    QTest::newRow("two-factor code") << LoginPhase::TwoFactor << QString()
                                     << QStringList{ u"text"_s, u"Code digit 1 of 6"_s };
    QTest::newRow("recovery code") << LoginPhase::TwoFactor << u"recovery"_s
                                   << QStringList{ u"text"_s, u"Recovery code"_s };
    QTest::newRow("reset code") << LoginPhase::ResetPassword << QString()
                                << QStringList{ u"text"_s, u"Code digit 3 of 6"_s };
    QTest::newRow("new password") << LoginPhase::ResetPassword << u"verified"_s << QStringList();
    // The company name comes from the step's list of companies and may be read under any role.
    QTest::newRow("company choice") << LoginPhase::CompanySelection << QString()
                                    << QStringList{ QString(), u"Acme Works"_s };
}

void TestAccessibilityTree::signInPages()
{
    QFETCH(LoginPhase, phase);
    QFETCH(QString, variant);
    QFETCH(QStringList, expected);
    UI::PopoverWindow window;
    QVERIFY(shown(&window));
    // One step carries every field any of these phases may read; only the phase differs between
    // rows, plus the variant's extra action.
    Core::LoginFlow::Step step;
    step.phase = phase;
    step.email = u"ada@example.com"_s;
    step.userName = u"Ada"_s;
    step.companies = { { u"Acme Works"_s, u"https://acme.example/api/v1/"_s },
                       { u"Oakline Studio"_s, u"https://oak.example/api/v1/"_s } };
    window.loginView()->enterPhase(step);
    if (variant == u"recovery"_s) {
        auto *toggle = window.findChild<QPushButton *>(u"TwoFactor_SwitchModeButton"_s);
        QVERIFY(toggle);
        toggle->click();
    } else if (variant == u"verified"_s) {
        window.findChild<UI::ResetPasswordView *>()->setVerifiedEmail(u"ada@example.com"_s);
    }
    // Lets the phase change and the variant's click lay out before the tree is read.
    QCoreApplication::processEvents();

    const std::optional<QList<Node>> tree = readTree();
    QVERIFY(tree);
    checkEveryControlNamed(*tree);
    // Walks the expected list in pairs; the condition i + 1 < size drops an odd trailing entry, so
    // 8 entries give 4 checks.
    for (qsizetype i = 0; i + 1 < expected.size(); i += 2)
        QVERIFY2(find(*tree, expected.at(i), expected.at(i + 1)),
                 qPrintable(expected.at(i) + u" "_s + expected.at(i + 1)));
}

void TestAccessibilityTree::mainWindowTabs_data()
{
    QTest::addColumn<int>("tab");
    QTest::newRow("Tracker") << 0;
    QTest::newRow("Summary") << 1;
    QTest::newRow("Screenshots") << 2;
    QTest::newRow("Settings") << 3;
}

// The whole window signed in: the status header, the tab bar and each tab.
void TestAccessibilityTree::mainWindowTabs()
{
    QFETCH(int, tab);
    // Signed in with a saved profile before the window is built, so the window opens on the main
    // tabs rather than on sign-in.
    Storage::saveUserProfile(u"Ada Lovelace"_s, u"Acme Works"_s);
    AppStateManager::instance().setIsAuthenticated(true);
    UI::PopoverWindow window;
    QVERIFY(shown(&window));
    // The index follows the row names, the same four names that are checked below as page tabs.
    window.mainTabs()->setCurrentIndex(tab);
    QCoreApplication::processEvents();

    const std::optional<QList<Node>> tree = readTree();
    QVERIFY(tree);
    checkEveryControlNamed(*tree);
    // The header's state is read as words, its dot not at all.
    QVERIFY(find(*tree, QString(), u"Not Tracking"_s));
    for (const QString &name : { u"Tracker"_s, u"Summary"_s, u"Screenshots"_s, u"Settings"_s })
        QVERIFY2(find(*tree, u"page tab"_s, name), qPrintable(name));
    if (tab == 0) {
        const Node *picker = find(*tree, u"combo box"_s, u"Task (optional)"_s);
        QVERIFY(picker);
        QVERIFY(picker->has(u"focusable"_s));
        // The combo box must be labelled by its visible label, so a reader hears that label's text
        // as the box's name.
        QCOMPARE(picker->labelledBy, QStringList{ u"Task (optional)"_s });
        QVERIFY(find(*tree, u"push button"_s, u"Start Tracking"_s));
    } else if (tab == 3) {
        // Exactly one swatch, the current palette's, may be reported as checked; each of the
        // others must not be.
        const QString current = UI::Theme::currentPalette().displayName;
        for (const UI::Theme::Palette &palette : UI::Theme::palettes()) {
            const Node *swatch = find(*tree, QString(), u"Palette %1"_s.arg(palette.displayName));
            QVERIFY2(swatch, qPrintable(palette.displayName));
            QCOMPARE(swatch->has(u"checked"_s), palette.displayName == current);
        }
        QVERIFY(find(*tree, u"push button"_s, u"Check update"_s));
        QVERIFY(find(*tree, u"push button"_s, u"Export logs…"_s));
        // The page's scroll bar is named, and so are the steps it offers.
        const Node *bar = find(*tree, u"scroll bar"_s, u"Vertical"_s);
        QVERIFY(bar);
        QCOMPARE(bar->actions.size(), 2);
        // The scroll area is no stop of its own.
        for (const Node &node : *tree)
            QVERIFY2(!(node.has(u"focusable"_s) && node.role == u"filler"_s && node.name.isEmpty()),
                     qPrintable(node.describe()));
    }
}

void TestAccessibilityTree::trackerPages_data()
{
    // The key picks the setup that trackerPages does before it builds the window.
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("start") << u"start"_s
                           << QStringList{ u"combo box"_s, u"Task (optional)"_s, u"push button"_s,
                                           u"Start Tracking"_s };
    QTest::newRow("permissions") << u"permissions"_s
                                 << QStringList{
                                        QString(),        u"Screen Recording not granted"_s,
                                        QString(),        u"Input Monitoring granted"_s,
                                        u"push button"_s, u"Open Settings"_s
                                    };
    QTest::newRow("unfinished session")
            << u"unfinished"_s << QStringList{ u"push button"_s, u"Resume"_s };
    QTest::newRow("tracking") << u"tracking"_s
                              << QStringList{ QString(),
                                              u"Tracking"_s,
                                              QString(),
                                              u"Today's progress — set daily work target"_s,
                                              u"push button"_s,
                                              u"Stop"_s };
    QTest::newRow("crossed midnight") << u"midnight"_s
                                      << QStringList{ u"push button"_s, u"Start new session"_s,
                                                      u"push button"_s, u"Later"_s };
}

void TestAccessibilityTree::trackerPages()
{
    QFETCH(QString, page);
    QFETCH(QStringList, expected);
    // A fresh fixture for each row, with its own engine and store.
    SessionManagerFixture fixture(t0, SessionManagerFixture::Endpoint::Stored);
    if (page == u"permissions"_s) {
        // The capturer is missing and input is present, which matches the row's expected "not
        // granted" and "granted" words.
        fixture.platform.capturer->available = false;
        fixture.platform.input->available = true;
        Services::PermissionService::instance().setScreenCapturer(fixture.platform.capturer.get());
        Services::PermissionService::instance().setInputMonitor(fixture.platform.input.get());
        // Permissions are refreshed so the app state sees the new back ends before the window is
        // built.
        AppStateManager::instance().refreshPermissions();
    } else if (page == u"unfinished"_s) {
        Models::Session session;
        session.id = QUuid::createUuid();
        session.deviceId = Storage::deviceId();
        session.projectId = u"p1"_s;
        session.projectName = u"Design"_s;
        // An interval that began 600 seconds before t0 and has no end, so the saved session is
        // still open.
        session.intervals
                = { Models::Interval(QUuid::createUuid(), t0.addSecs(-600), std::nullopt) };
        fixture.store->saveActiveSession(session);
        // The engine is restarted so it finds the saved session when it starts, and the page then
        // offers to resume it.
        fixture.restartEngine();
    } else if (page == u"tracking"_s) {
        // The engine is already tracking p1 when the window is built, so the tracking page is the
        // one shown.
        fixture.engine().startTracking({ u"p1"_s, u"Design"_s });
        fixture.tick(90);
    }
    std::unique_ptr<QWidget> window(trackerWindow(fixture.engine()));
    QVERIFY(shown(window.get()));
    if (page == u"midnight"_s) {
        // As the engine shows it while it announces the new day.
        window->findChild<QWidget *>(u"Tracker_CrossedMidnightNotice"_s)->show();
        window->findChild<QLabel *>(u"Tracker_NoticeDetailLabel"_s)->setText(u"Task: Design"_s);
        QCoreApplication::processEvents();
    }

    const std::optional<QList<Node>> tree = readTree();
    QVERIFY(tree);
    checkEveryControlNamed(*tree);
    for (qsizetype i = 0; i + 1 < expected.size(); i += 2)
        QVERIFY2(find(*tree, expected.at(i), expected.at(i + 1)),
                 qPrintable(expected.at(i) + u" "_s + expected.at(i + 1)));
    // The day's progress is read from its words; its bar, which nobody can set, is not offered.
    for (const Node &node : *tree)
        QVERIFY2(node.role != u"progress bar"_s, qPrintable(node.describe()));
    // Tracking is stopped before the fixture goes out of scope.
    if (fixture.engine().isTracking())
        fixture.engine().stopTracking();
}

void TestAccessibilityTree::settingsQuestions_data()
{
    QTest::addColumn<QString>("ask");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("logout question")
            << u"Settings_LogoutButton"_s
            << QStringList{ u"push button"_s, u"Cancel"_s, u"push button"_s, u"Logout"_s };
    QTest::newRow("revoke question")
            << u"Settings_RevokePermissionsButton"_s
            << QStringList{ u"push button"_s, u"Cancel"_s, u"push button"_s, u"Revoke"_s };
    QTest::newRow("restart notice")
            << u"Settings_ConfirmRevokeButton"_s << QStringList{ u"push button"_s, u"Restart"_s };
}

void TestAccessibilityTree::settingsQuestions()
{
    QFETCH(QString, ask);
    QFETCH(QStringList, expected);
    SessionManagerFixture fixture(t0);
    Services::PermissionService::instance().setScreenCapturer(fixture.platform.capturer.get());
    Storage::saveUserProfile(u"Ada Lovelace"_s, u"Acme Works"_s);
    AppStateManager::instance().setIsAuthenticated(true);
    UI::SettingsView view(fixture.engine());
    view.resize(460, 640);
    QVERIFY(shown(&view));
    // The restart notice is reached through the revoke question, so that question is opened first
    // and then its confirm button is clicked.
    if (ask == u"Settings_ConfirmRevokeButton"_s)
        view.findChild<QPushButton *>(u"Settings_RevokePermissionsButton"_s)->click();
    // The tree is read right after the click without readTreeOfModal, so the question is read as
    // the view shows it.
    view.findChild<QPushButton *>(ask)->click();
    QCoreApplication::processEvents();

    const std::optional<QList<Node>> tree = readTree();
    QVERIFY(tree);
    checkEveryControlNamed(*tree);
    for (qsizetype i = 0; i + 1 < expected.size(); i += 2)
        QVERIFY2(find(*tree, expected.at(i), expected.at(i + 1)),
                 qPrintable(expected.at(i) + u" "_s + expected.at(i + 1)));
}

void TestAccessibilityTree::screenshotsWithPictures()
{
    // The loader returns the same report for any date.
    UI::ScreenshotsView view([](const QDateTime &) { return screenshotReport(); });
    view.resize(460, 640);
    view.load();
    // Waits until the load has finished, so the segments and their pictures are in the view before
    // it is shown and read.
    QTRY_VERIFY(!view.isLoading());
    QVERIFY(shown(&view));

    const std::optional<QList<Node>> tree = readTree();
    QVERIFY(tree);
    checkEveryControlNamed(*tree);
}

void TestAccessibilityTree::dialogs_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QStringList>("expected");
    // Each row opens its own kind of dialog in trackerPages' manner; rows with an empty list only
    // check the common rules.
    QTest::newRow("daily target") << u"daily target"_s
                                  << QStringList{
                                         QString(),           u"Target hours"_s, QString(),
                                         u"Target minutes"_s, u"push button"_s,  u"Save"_s
                                     };
    QTest::newRow("idle decision") << u"idle decision"_s << QStringList();
    QTest::newRow("close question") << u"close question"_s << QStringList();
    QTest::newRow("message") << u"message"_s << QStringList{ u"push button"_s, u"OK"_s };
    QTest::newRow("screenshot viewer") << u"screenshot viewer"_s << QStringList();
    QTest::newRow("force update") << u"force update"_s << QStringList();
}

void TestAccessibilityTree::dialogs()
{
    QFETCH(QString, dialog);
    QFETCH(QStringList, expected);
    std::optional<QList<Node>> tree;
    if (dialog == u"daily target"_s) {
        SessionManagerFixture fixture(t0);
        fixture.engine().startTracking({ u"p1"_s, u"Design"_s });
        std::unique_ptr<QWidget> window(trackerWindow(fixture.engine()));
        QVERIFY(shown(window.get()));
        auto *card = window->findChild<UI::HoverFlip *>(u"TrackerProgressFlip"_s);
        QVERIFY(card);
        // The card's activated signal opens the target dialog, as a click on the card would.
        tree = readTreeOfModal([card] { Q_EMIT card->activated(); });
        fixture.engine().stopTracking();
    } else if (dialog == u"idle decision"_s) {
        UI::IdleDecisionDialog idle;
        tree = readTreeOfModal([&idle] { idle.exec(); });
    } else if (dialog == u"close question"_s) {
        UI::PopoverWindow window;
        window.move(40, 40);
        window.showAndActivate();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // If the window manager does not activate the window within 2 s, the window is made active
        // by hand so that the close event reaches it.
        if (!QTest::qWaitForWindowActive(&window, 2000))
            QApplication::setActiveWindow(&window);
        // The window manager's close, which the window answers with its question.
        tree = readTreeOfModal([&window] {
            // Synchronous delivery handles the close inside open(), so the window's question comes
            // up while readTreeOfModal is polling.
            QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
                    window.windowHandle());
        });
    } else if (dialog == u"message"_s) {
        tree = readTreeOfModal([] {
            UI::ShellDesktop::showMessage(Core::ApplicationTestHooks::MessageKind::Information,
                                          u"You're up to date."_s, nullptr);
        });
    } else if (dialog == u"screenshot viewer"_s) {
        UI::ScreenshotsView owner([](const QDateTime &) { return screenshotReport(); });
        QVERIFY(shown(&owner));
        // The viewer opens over the shown owner with two picture addresses and a segment title.
        tree = readTreeOfModal([&owner] {
            UI::ScreenshotsView::openViewer(
                    &owner, u"09:00 – 09:10"_s,
                    { u"http://127.0.0.1:9/a.jpg"_s, u"http://127.0.0.1:9/b.jpg"_s });
        });
    } else {
        // The force-update page is no modal; a config with a newer client version is installed,
        // the page is shown, and the tree is read directly.
        Models::RemoteConfig config = companyConfig();
        config.latestClientVersionLinux = u"9.9.9"_s;
        config.clientDownloadUrlLinux = u"https://downloads.example/clockwarden"_s;
        AppStateManager::instance().setRemoteConfig(config);
        UI::ForceUpdateView page;
        page.resize(460, 640);
        QVERIFY(shown(&page));
        tree = readTree();
    }
    QVERIFY(tree);
    checkEveryControlNamed(*tree);
    for (qsizetype i = 0; i + 1 < expected.size(); i += 2)
        QVERIFY2(find(*tree, expected.at(i), expected.at(i + 1)),
                 qPrintable(expected.at(i) + u" "_s + expected.at(i + 1)));
}

CLOCKWARDEN_TEST_MAIN(TestAccessibilityTree)
#include "tst_accessibilitytree.moc"
