/*
 * Checks the popover window against the shared application state: setState drives its page stack
 * (sign-in 0, main tabs 1, force update 2), and the tests read which page and tab are current,
 * when tabs beyond the first get built, and what a close from the window manager does. The close
 * question runs inside the synchronous close event, so its answer is queued first: onCloseQuestion
 * polls for the active modal widget and hands it to a handler, and closeFromWindowManager then
 * delivers the close. cleanup restores the tray hook and the signed-out state, so each test starts
 * from the same state.
 */
#include "TestEnvironment.h"

#include "core/AppStateManager.h"
#include "storage/Preferences.h"
#include "storage/SQLiteStore.h"
#include "ui/main/ApplicationTestHooks.h"
#include "ui/main/ForceUpdateView.h"
#include "ui/main/PopoverWindow.h"
#include "ui/main/SettingsView.h"
#include "ui/main/SummaryView.h"
#include "ui/signin/LoginView.h"
#include "ui/theme/Contrast.h"
#include "ui/theme/Palette.h"
#include "ui/theme/Theme.h"
#include "ui/widgets/IconTabWidget.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <qpa/qwindowsysteminterface.h>

using UI::PopoverWindow;
using namespace Qt::StringLiterals;

namespace {

// As pageFollowsState's rows show, 9.9.9 makes the force-update page due for a signed-in user, and
// 0.0.1 does not.
void setState(bool signedIn, bool forced)
{
    auto &state = Core::AppStateManager::instance();
    Models::RemoteConfig config;
    config.latestClientVersionLinux = forced ? u"9.9.9"_s : u"0.0.1"_s;
    state.setRemoteConfig(config);
    state.setIsAuthenticated(signedIn);
    // Lets any reaction waiting on the event loop run before the caller reads the window.
    QCoreApplication::processEvents();
}

// Runs handle on the close question once it is up.
void onCloseQuestion(const std::function<void(QWidget *)> &handle)
{
    // Polls every 10 ms and reschedules itself until a modal widget is active; if none ever comes,
    // it keeps polling, so it must be followed by something that opens the question.
    QTimer::singleShot(10, [handle] {
        if (QWidget *dialog = QApplication::activeModalWidget())
            handle(dialog);
        else
            onCloseQuestion(handle);
    });
}

// Answers the close question: clicks the named button, or presses Escape.
void answerCloseQuestion(const QString &button)
{
    onCloseQuestion([button](QWidget *dialog) {
        // An empty name means Escape; a name the dialog lacks closes the dialog anyway, so the
        // close still returns and the checks after it decide the row.
        if (button.isEmpty())
            QTest::keyClick(dialog, Qt::Key_Escape);
        else if (auto *target = dialog->findChild<QPushButton *>(button))
            target->click();
        else
            dialog->close();
    });
}

// Windows of tests running beside this one may hold the X focus: the application can make its
// window active on its own, which is all the close question needs.
void activate(QWidget &window)
{
    if (!QTest::qWaitForWindowActive(&window, 2000))
        QApplication::setActiveWindow(&window);
}

void closeFromWindowManager(QWidget &window)
{
    // With synchronous delivery, the call returns only after the close event, and any question it
    // opened, has been handled, so the outcome can be checked at once.
    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
            window.windowHandle());
}

} // namespace

class TestPopoverWindow : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void pageFollowsState_data();
    void pageFollowsState();
    void signInViewResetOnlyWhenReturning();
    void tabRequestSelectsAndClears();
    void tabsBuiltLaterShowCurrentData();
    void tabsFollowASignInAfterThePaint();
    void closeQuestion_data();
    void closeQuestion();
    void closeQuestionButtonsRead_data();
    void closeQuestionButtonsRead();
    void closeWithoutQuestion_data();
    void closeWithoutQuestion();
    void noTrayOffersNoTrayButton();
    // Last: once the loop has ended, this process runs no further nested loops.
    void closeQuestionQuitEndsTheLoop();
};

void TestPopoverWindow::cleanup()
{
    // Clearing the hook undoes whatever tray answer the test forced.
    Core::ApplicationTestHooks::setSystemTrayAvailable({});
    setState(false, false);
}

void TestPopoverWindow::pageFollowsState_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("forced");
    QTest::addColumn<int>("page");
    QTest::newRow("signed out") << false << false << 0;
    // Signing out wins over a forced update: the force-update page is only for a signed-in user.
    QTest::newRow("signed out, forced") << false << true << 0;
    QTest::newRow("signed in") << true << false << 1;
    QTest::newRow("signed in, forced") << true << true << 2;
}

void TestPopoverWindow::pageFollowsState()
{
    QFETCH(bool, signedIn);
    QFETCH(bool, forced);
    QFETCH(int, page);
    PopoverWindow window;
    setState(signedIn, forced);
    QCOMPARE(window.stack()->currentIndex(), page);

    // Built in that state, too.
    PopoverWindow fresh;
    QCOMPARE(fresh.stack()->currentIndex(), page);

    // The force-update page is built only to be shown, and shows the required version then.
    for (const PopoverWindow *shown : { &window, &fresh }) {
        const auto *forceUpdate = shown->findChild<UI::ForceUpdateView *>();
        QCOMPARE(forceUpdate != nullptr, page == 2);
        if (forceUpdate)
            QCOMPARE(forceUpdate->findChild<QLabel *>(u"ForceUpdate_VersionLabel"_s)->text(),
                     u"Latest version: 9.9.9"_s);
    }
}

void TestPopoverWindow::signInViewResetOnlyWhenReturning()
{
    PopoverWindow window;
    auto *password = window.loginView()->findChild<QLineEdit *>(u"Login_PasswordField"_s);
    QVERIFY(password);
    password->setText(u"typed secret"_s);
    // Staying on the sign-in page keeps what was typed.
    window.updateCurrentPage();
    QCOMPARE(password->text(), u"typed secret"_s);

    setState(true, false);
    // Picks a tab other than the first while signed in, to see whether it survives the sign-out
    // and the next sign-in.
    window.mainTabs()->setCurrentIndex(3);
    setState(false, false);
    QCOMPARE(window.stack()->currentIndex(), 0);
    // Returning to the sign-in page empties the password, unlike the refresh above, which stayed
    // on that page.
    QVERIFY(password->text().isEmpty());
    // The tab last selected stays for the next sign-in.
    setState(true, false);
    QCOMPARE(window.mainTabs()->currentIndex(), 3);
}

void TestPopoverWindow::tabRequestSelectsAndClears()
{
    auto &state = Core::AppStateManager::instance();
    // A request made before the window exists is taken when it is built, then cleared so it is not
    // applied again.
    state.setPendingMainTab(1);
    PopoverWindow window;
    QCOMPARE(window.mainTabs()->currentIndex(), 1);
    QVERIFY(!state.pendingMainTab());

    // Once the window exists, a new request is taken at once and does not show the window.
    QVERIFY(window.isHidden());
    state.setPendingMainTab(2);
    QCOMPARE(window.mainTabs()->currentIndex(), 2);
    QVERIFY(!state.pendingMainTab());
    QVERIFY(window.isHidden());
}

void TestPopoverWindow::tabsBuiltLaterShowCurrentData()
{
    // One minute past local midnight keeps the session within today whatever the hour of the run;
    // its 1800 s interval gives the 30m total checked below.
    const QDateTime start = QDate::currentDate().startOfDay().addSecs(60);
    Models::Session session;
    session.id = QUuid::createUuid();
    session.deviceId = Storage::deviceId();
    session.projectName = u"Design"_s;
    session.intervals
            = { Models::Interval(QUuid::createUuid(), start.toUTC(), start.addSecs(1800).toUTC()) };
    session.status = Models::SessionStatus::completed;
    session.reportedTotalSeconds = 1800;
    // Stored before the window is built, so the summary built later has to read it from the store.
    Storage::SQLiteStore::instance()->appendSessionHistory(session);
    setState(true, false);

    PopoverWindow window;
    // The first view is the Tracker tab: the others wait.
    QVERIFY(!window.findChild<UI::SummaryView *>());
    window.show();
    // Selecting tab 1 builds the summary view there and then.
    window.mainTabs()->setCurrentIndex(1);
    auto *summary = window.findChild<UI::SummaryView *>();
    QVERIFY(summary && summary->isVisible());
    const auto text = [summary](const QString &name) {
        const auto *label = summary->findChild<QLabel *>(name);
        return label ? label->text() : QString();
    };
    // Retried, since the figures may arrive after the view is first shown.
    QTRY_COMPARE(text(u"Summary_SessionsValue"_s), u"1"_s);
    QCOMPARE(text(u"Summary_TotalValue"_s), u"30m"_s);
    QCOMPARE(summary->findChildren<QWidget *>(u"Summary_Row"_s).size(), 1);
    // Once the window has painted, the tabs still unseen are built too.
    QTRY_VERIFY(window.findChild<UI::SettingsView *>());
}

void TestPopoverWindow::tabsFollowASignInAfterThePaint()
{
    setState(false, false);
    PopoverWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Signed out, the window paints without building the tabs.
    QVERIFY(!window.findChild<UI::SettingsView *>());
    setState(true, false);
    QTRY_VERIFY(window.findChild<UI::SettingsView *>());
    // Built behind the scenes: Settings is not the current tab, so it stays hidden.
    QVERIFY(!window.findChild<UI::SettingsView *>()->isVisible());
}

void TestPopoverWindow::closeQuestion_data()
{
    // Cancel and Escape leave the window as it was, Minimize minimizes it, and the tray choice
    // hides it without minimizing.
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("minimized");
    QTest::newRow("cancel") << u"CloseQuestion_CancelButton"_s << true << false;
    QTest::newRow("escape") << QString() << true << false;
    QTest::newRow("minimize") << u"CloseQuestion_MinimizeButton"_s << true << true;
    QTest::newRow("minimize to tray") << u"CloseQuestion_TrayButton"_s << false << false;
}

void TestPopoverWindow::closeQuestion()
{
    QFETCH(QString, button);
    QFETCH(bool, visible);
    QFETCH(bool, minimized);
    // The tray button is offered only when a tray is there, so every row forces one.
    Core::ApplicationTestHooks::setSystemTrayAvailable([] { return true; });

    PopoverWindow window;
    window.showAndActivate();
    activate(window);
    QVERIFY(window.isActiveWindow());
    // Queued first: the close below does not return until the queued answer closes the question.
    answerCloseQuestion(button);
    closeFromWindowManager(window);
    QCOMPARE(window.isVisible(), visible);
    // Retried, as the minimized state can arrive only after the window system reacts.
    QTRY_COMPARE(window.isMinimized(), minimized);
}

void TestPopoverWindow::closeQuestionQuitEndsTheLoop()
{
    PopoverWindow window;
    window.showAndActivate();
    activate(window);
    QVERIFY(window.isActiveWindow());
    // Started from inside exec, so Quit has a running loop to end; the question's own loop closes
    // first.
    QTimer::singleShot(0, &window, [&] {
        answerCloseQuestion(u"CloseQuestion_QuitButton"_s);
        closeFromWindowManager(window);
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // Only a hang trips it: the question and its answer take their time on a busy machine.
    connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(60000);
    // 0 only if Quit ended the loop; the watchdog's 99 means a hang.
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!window.isVisible());
}

void TestPopoverWindow::closeQuestionButtonsRead_data()
{
    QTest::addColumn<QString>("palette");
    // One row per palette, named by its id.
    for (const UI::Theme::Palette &palette : UI::Theme::palettes())
        QTest::newRow(qPrintable(palette.id)) << palette.id;
}

// Each choice's text reads on its own fill, light brands included.
void TestPopoverWindow::closeQuestionButtonsRead()
{
    QFETCH(QString, palette);
    Core::ApplicationTestHooks::setSystemTrayAvailable([] { return true; });
    const QString before = UI::Theme::currentPalette().id;
    UI::Theme::applyPalette(*qApp, palette);
    PopoverWindow window;
    window.showAndActivate();
    activate(window);
    QVERIFY(window.isActiveWindow());
    QStringList failures;
    int checked = 0;
    onCloseQuestion([&](QWidget *dialog) {
        // Matches color or background with a six-digit hex value at the start of the sheet or
        // after '{', ';' or a space, so background-color and similar compound names are not read.
        static const QRegularExpression colour(
                u"(?:^|[{; ])(color|background):\\s*(#[0-9a-fA-F]{6})"_s);
        for (const QPushButton *button : dialog->findChildren<QPushButton *>()) {
            // Buttons without a sheet of their own are skipped and do not count towards checked.
            if (button->styleSheet().isEmpty())
                continue;
            QColor text, fill;
            for (const QRegularExpressionMatch &match : colour.globalMatch(button->styleSheet())) {
                QColor &target = match.captured(1) == u"color"_s ? text : fill;
                // Only the first value of each kind counts; later ones in the sheet do not replace
                // it.
                if (!target.isValid())
                    target = QColor::fromString(match.captured(2));
            }
            const double ratio = UI::Theme::contrastRatio(text, fill);
            qInfo("%s %s: %.2f", qPrintable(palette), qPrintable(button->text()), ratio);
            ++checked;
            // Failures are collected rather than reported at once, so every button's ratio is
            // logged before the row fails.
            if (ratio < UI::Theme::kNormalTextContrast)
                failures << u"%1 %2 on %3: %4"_s.arg(button->text(), text.name(), fill.name())
                                    .arg(ratio, 0, 'f', 2);
        }
        dialog->close();
    });
    closeFromWindowManager(window);
    // Restored before the checks, which return early on failure and would otherwise leave the
    // palette for later tests.
    UI::Theme::applyPalette(*qApp, before);
    // Three buttons with their own sheet are expected; without this count, a missing one would
    // pass unnoticed.
    QCOMPARE(checked, 3);
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u"; "_s)));
}

void TestPopoverWindow::closeWithoutQuestion_data()
{
    QTest::addColumn<bool>("tray");
    QTest::newRow("with a tray icon to bring it back") << true;
    // Hidden, it could be brought back only by starting the program again.
    QTest::newRow("without a tray") << false;
}

void TestPopoverWindow::closeWithoutQuestion()
{
    QFETCH(bool, tray);
    Core::ApplicationTestHooks::setSystemTrayAvailable([tray] { return tray; });
    PopoverWindow window;
    window.showAndActivate();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Not spontaneous: nothing asked; hidden to the tray, or minimised without one.
    QVERIFY(!window.close());
    QCOMPARE(window.isHidden(), tray);
    QTRY_COMPARE(window.isMinimized(), !tray);
    QVERIFY(!QApplication::activeModalWidget());

    // A minimised window stays minimised.
    window.showMinimized();
    QTRY_VERIFY(window.isMinimized());
    window.close();
    QVERIFY(window.isMinimized());
    QVERIFY(window.isVisible());
}

void TestPopoverWindow::noTrayOffersNoTrayButton()
{
    Core::ApplicationTestHooks::setSystemTrayAvailable([] { return false; });
    PopoverWindow window;
    window.showAndActivate();
    activate(window);
    QVERIFY(window.isActiveWindow());
    QString explanation;
    bool trayButton = true;
    QTRY_VERIFY(window.isActiveWindow());
    onCloseQuestion([&](QWidget *dialog) {
        // The pointer turns into false when the dialog has no tray button.
        trayButton = dialog->findChild<QPushButton *>(u"CloseQuestion_TrayButton"_s);
        explanation = dialog->findChild<QLabel *>(u"CloseQuestion_Explanation"_s)->text();
        dialog->findChild<QPushButton *>(u"CloseQuestion_CancelButton"_s)->click();
    });
    closeFromWindowManager(window);
    // Without a tray, the question offers no way to hide the window where nothing could bring it
    // back.
    QVERIFY(!trayButton);
    // Nothing is tracked here.
    QCOMPARE(explanation,
             u"Nothing is being tracked. Minimize the window to keep the app at hand."_s);
    QVERIFY(window.isVisible());
}

CLOCKWARDEN_TEST_MAIN(TestPopoverWindow)
#include "tst_popoverwindow.moc"
