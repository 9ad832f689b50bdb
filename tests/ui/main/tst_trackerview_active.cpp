/*
 * Tests the tracker view's active page against a session engine whose clock a fixture drives. The
 * static formatting helpers are checked from data tables. The other tests build a live view over a
 * running session and inspect its labels, bar, pause button and target dialog after simulated
 * ticks. ActiveView looks up the child widgets once, by object name, after showing the view, so
 * each test creates the fixture and starts tracking before constructing it. Modal dialogs are
 * answered through answerDialog, whose polling timer runs inside the dialog's own event loop. init
 * and cleanup remove the stored target, so each test starts without one and sees the eight-hour
 * default.
 */
#include "EventCounter.h"
#include "SessionManagerFixture.h"
#include "TestEnvironment.h"

#include "core/AppStateManager.h"
#include "core/SessionManager.h"
#include "storage/Paths.h"
#include "storage/Preferences.h"
#include "ui/main/TrackerView.h"
#include "ui/theme/Theme.h"
#include "ui/widgets/HoverFlip.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <functional>
#include <limits>

using namespace Qt::StringLiterals;
using UI::TrackerView;

namespace {

// The paused clock: white faded as far as the palette's banner lets it (tst_contrast checks it).
QString pausedClockSheet()
{
    // The tests compare the timer's style sheet to this string exactly, so the alpha is printed
    // with two decimals: an alpha of 0.5 gives "rgba(255,255,255,0.50)".
    const QColor faded = UI::Theme::bannerColours(UI::Theme::currentPalette()).pausedClock;
    return u"color: rgba(255,255,255,%1);"_s.arg(faded.alphaF(), 0, 'f', 2);
}

// The fixed instant every fixture in this file starts its clock at; the trailing Z makes it UTC.
const QDateTime t0 = QDateTime::fromString(u"2025-03-01T09:00:00.000Z"_s, Qt::ISODateWithMs);
// The preference key that the view reads and the target dialog writes; init and cleanup remove it
// between tests.
const QString kTargetKey = u"dailyTargetSeconds"_s;

// Searches every descendant of the dialog and returns the first spin box whose accessible name
// matches, or nullptr if none does.
QSpinBox *spinBox(QWidget *dialog, const QString &accessibleName)
{
    for (QSpinBox *box : dialog->findChildren<QSpinBox *>()) {
        if (box->accessibleName() == accessibleName)
            return box;
    }
    return nullptr;
}

// Matches the button's text exactly, so a text carrying a mnemonic ampersand would not match a
// plain word.
QPushButton *button(QWidget *dialog, const QString &text)
{
    for (QPushButton *candidate : dialog->findChildren<QPushButton *>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// Runs answer on the modal dialog once it is open; trigger opens it and returns when it closed.
bool answerDialog(const std::function<void()> &trigger,
                  const std::function<void(QDialog *)> &answer)
{
    // Set only when a visible modal dialog was actually found, so a trigger that never opened one
    // makes the helper return false.
    bool answered = false;
    QTimer poll;
    // Checks every 10 ms; the ticks are delivered by the nested event loop that the dialog runs
    // while trigger is blocked.
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before answering, so answer runs once even if the dialog stays open for a while.
        poll.stop();
        answered = true;
        answer(dialog);
    });
    // Started before trigger, because trigger does not return until the dialog has closed, and
    // only this timer can close it from inside.
    poll.start();
    trigger();
    return answered;
}

// Delivers the layout requests and repaints posted so far, and nothing the window system sends
// meanwhile: a late expose or move on a busy machine cannot pass for the effect of a tick.
void deliverWhatWasPosted(QWidget &window)
{
    // A delivered layout request may post the next one up the tree.
    for (int depth = 0; depth < 8; ++depth)
        QCoreApplication::sendPostedEvents();
    // Sent synchronously to the top-level window so it paints its dirty region now, rather than
    // when the backing store would schedule it.
    QEvent paintNow(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(&window, &paintNow);
}

QVariant storedTarget()
{
    // A fresh reader of the file, not the program's cached store, once the file has followed it.
    Storage::Preferences::instance().sync();
    // Reads the INI file directly; a key that is absent gives an invalid QVariant, which
    // keysAnswerTheDialog maps to -1.
    QSettings file(Platform::Paths::configDir() + u"/preferences.ini"_s, QSettings::IniFormat);
    return file.value(kTargetKey);
}

// The view under test plus pointers to the children the tests inspect, taken after the view is
// shown at 460 by 640; any name the view lacks leaves its pointer null.
struct ActiveView
{
    explicit ActiveView(Core::SessionManager &engine)
        : view(engine)
    {
        view.resize(460, 640);
        view.show();
        timer = view.findChild<QLabel *>(u"Tracker_TimerLabel"_s);
        progressLine = view.findChild<QLabel *>(u"Tracker_ProgressLineLabel"_s);
        percentChip = view.findChild<QLabel *>(u"Tracker_PercentChip"_s);
        ratioChip = view.findChild<QLabel *>(u"Tracker_RatioChip"_s);
        target = view.findChild<QLabel *>(u"Tracker_TargetLabel"_s);
        activity = view.findChild<QLabel *>(u"Tracker_ActivityPercentLabel"_s);
        // The first progress bar found, looked up without an object name.
        bar = view.findChild<QProgressBar *>();
        pauseResume = view.findChild<QPushButton *>(u"Tracker_PauseResumeButton"_s);
        setTarget = view.findChild<QPushButton *>(u"Tracker_SetTargetButton"_s);
        flip = view.findChild<UI::HoverFlip *>(u"TrackerProgressFlip"_s);
    }

    // Each test declares the fixture before ActiveView, so the view is destroyed before the engine
    // it watches.
    TrackerView view;
    QLabel *timer = nullptr;
    QLabel *progressLine = nullptr;
    QLabel *percentChip = nullptr;
    QLabel *ratioChip = nullptr;
    QLabel *target = nullptr;
    QLabel *activity = nullptr;
    QProgressBar *bar = nullptr;
    QPushButton *pauseResume = nullptr;
    QPushButton *setTarget = nullptr;
    UI::HoverFlip *flip = nullptr;
};

} // namespace

class TestTrackerViewActive : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void formatHms_data();
    void formatHms();
    void formatHm_data();
    void formatHm();
    void targetLabelText_data();
    void targetLabelText();
    void progressPercent_data();
    void progressPercent();
    void targetSeconds_data();
    void targetSeconds();
    void showsTodaysTotalAndProgress();
    void pauseDimsTheClockAndOffersResume();
    void ticksChangeTextsNotStyles();
    void ticksLayNothingOut();
    void hiddenViewCatchesUpWhenShown();
    void storedTargetOpensTheDialog_data();
    void storedTargetOpensTheDialog();
    void saveWritesThePreference();
    void cancelChangesNothing();
    void keysAnswerTheDialog_data();
    void keysAnswerTheDialog();
    void keyboardOnTheCardOpensTheDialog();
    void nonNumericTargetCountsAsZero();
    void buttonsStayPutWhenTheLineWraps();
};

void TestTrackerViewActive::init()
{
    Core::AppStateManager::instance().resetForSignOut();
    Core::AppStateManager::instance().setHasRequiredPermissions(true);
    Storage::Preferences::instance().remove(kTargetKey);
}

void TestTrackerViewActive::cleanup()
{
    Storage::Preferences::instance().remove(kTargetKey);
}

void TestTrackerViewActive::formatHms_data()
{
    // Fractions are truncated (59.9 reads as 59 s), and hours are not capped at two digits: 360000
    // s is 100 h.
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << 0.0 << u"00:00:00"_s;
    QTest::newRow("59.9 truncates") << 59.9 << u"00:00:59"_s;
    QTest::newRow("3661") << 3661.0 << u"01:01:01"_s;
    QTest::newRow("hundred hours") << 360000.0 << u"100:00:00"_s;
}

void TestTrackerViewActive::formatHms()
{
    QFETCH(double, seconds);
    QFETCH(QString, expected);
    QCOMPARE(TrackerView::formatHms(seconds), expected);
}

void TestTrackerViewActive::formatHm_data()
{
    // Negative and NaN inputs both give "00:00", and seconds below a full minute are dropped:
    // 30600 s is 8 × 3600 plus 30 × 60.
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("negative") << -90.0 << u"00:00"_s;
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << u"00:00"_s;
    QTest::newRow("59 s") << 59.0 << u"00:00"_s;
    QTest::newRow("8 h 30 m") << 30600.0 << u"08:30"_s;
}

void TestTrackerViewActive::formatHm()
{
    QFETCH(double, seconds);
    QFETCH(QString, expected);
    QCOMPARE(TrackerView::formatHm(seconds), expected);
}

void TestTrackerViewActive::targetLabelText_data()
{
    // Whole hours use the "N work hours" wording, anything else "Xh Ym of work": 300 s reads as 0h
    // 5m, and zero counts as whole hours.
    QTest::addColumn<int>("target");
    QTest::addColumn<QString>("expected");
    QTest::newRow("eight hours") << 28800 << u"Target: 8 work hours"_s;
    QTest::newRow("8 h 30 m") << 30600 << u"Target: 8h 30m of work"_s;
    QTest::newRow("zero") << 0 << u"Target: 0 work hours"_s;
    QTest::newRow("5 minutes") << 300 << u"Target: 0h 5m of work"_s;
}

void TestTrackerViewActive::targetLabelText()
{
    QFETCH(int, target);
    QFETCH(QString, expected);
    QCOMPARE(TrackerView::targetLabelText(target), expected);
}

void TestTrackerViewActive::progressPercent_data()
{
    // The percentage is floored and clamped: 28799 / 28800 is 99.997 %, which gives 99. A zero
    // target counts as reached, and negative or NaN worked time gives 0.
    QTest::addColumn<int>("target");
    QTest::addColumn<double>("worked");
    QTest::addColumn<int>("expected");
    QTest::newRow("nothing worked") << 28800 << 0.0 << 0;
    QTest::newRow("one second short") << 28800 << 28799.0 << 99;
    QTest::newRow("reached") << 28800 << 28800.0 << 100;
    QTest::newRow("beyond") << 28800 << 40000.0 << 100;
    QTest::newRow("zero target") << 0 << 5.0 << 100;
    QTest::newRow("negative worked") << 28800 << -5.0 << 0;
    QTest::newRow("not a number") << 28800 << std::numeric_limits<double>::quiet_NaN() << 0;
}

void TestTrackerViewActive::progressPercent()
{
    QFETCH(int, target);
    QFETCH(double, worked);
    QFETCH(int, expected);
    QCOMPARE(TrackerView::progressPercent(target, worked), expected);
}

void TestTrackerViewActive::targetSeconds_data()
{
    // Zero hours and zero minutes yield the 28800 s default, not 0, and a day is not a cap: 24 ×
    // 3600 + 55 × 60 = 89700.
    QTest::addColumn<int>("hours");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<int>("expected");
    QTest::newRow("nothing gives eight hours") << 0 << 0 << 28800;
    QTest::newRow("beyond a day") << 24 << 55 << 89700;
    QTest::newRow("8 h 30 m") << 8 << 30 << 30600;
}

void TestTrackerViewActive::targetSeconds()
{
    QFETCH(int, hours);
    QFETCH(int, minutes);
    QFETCH(int, expected);
    QCOMPARE(TrackerView::targetSeconds(hours, minutes), expected);
}

void TestTrackerViewActive::showsTodaysTotalAndProgress()
{
    SessionManagerFixture fixture(t0);
    fixture.engine().startTrackingWithoutProject();
    ActiveView ui(fixture.engine());
    // Checked with no tick yet, on a session already running before the view was built.
    QCOMPARE(ui.timer->text(), u"00:00:00"_s);
    QCOMPARE(ui.progressLine->text(), u"Let's get started"_s);
    QCOMPARE(ui.percentChip->text(), u"0%"_s);
    QCOMPARE(ui.ratioChip->text(), u"00:00 / 08:00"_s);
    QCOMPARE(ui.target->text(), u"Target: 8 work hours"_s);
    QCOMPARE(ui.bar->value(), 0);
    // With no ticks yet, the activity label shows an en dash rather than a percentage.
    QCOMPARE(ui.activity->text(), u"\u2013"_s);
    QVERIFY(ui.view.findChild<QLabel *>(u"Tracker_TaskLabel"_s)->isHidden());
    QVERIFY(ui.timer->minimumWidth() > 0);

    // Each tick is one second, so 65 ticks read as 00:01:05; the ratio chip shows minutes only, so
    // it reads 00:01.
    for (int i = 0; i < 65; ++i)
        fixture.tick();
    QCOMPARE(ui.timer->text(), u"00:01:05"_s);
    QVERIFY2(ui.progressLine->text().startsWith(u"1 minute "_s),
             qPrintable(ui.progressLine->text()));
    QCOMPARE(ui.ratioChip->text(), u"00:01 / 08:00"_s);

    // The clock shows the day's total: a second session goes on from the first one's time.
    fixture.engine().stopTracking(u"Session ended"_s);
    // The second session starts from the day's 65 s; one tick makes it 66 s, which reads 00:01:06.
    fixture.engine().startTrackingWithoutProject();
    fixture.tick();
    QCOMPARE(ui.timer->text(), u"00:01:06"_s);
}

void TestTrackerViewActive::pauseDimsTheClockAndOffersResume()
{
    SessionManagerFixture fixture(t0);
    fixture.engine().startTrackingWithoutProject();
    ActiveView ui(fixture.engine());
    QCOMPARE(ui.pauseResume->text(), u"Pause"_s);
    // The running clock is plain white; pausing swaps in the faded sheet, and resuming restores
    // plain white exactly.
    QCOMPARE(ui.timer->styleSheet(), u"color: #ffffff;"_s);

    QTest::mouseClick(ui.pauseResume, Qt::LeftButton);
    QVERIFY(fixture.engine().isPaused());
    QCOMPARE(ui.pauseResume->text(), u"Resume"_s);
    QCOMPARE(ui.timer->styleSheet(), pausedClockSheet());

    QTest::mouseClick(ui.pauseResume, Qt::LeftButton);
    QVERIFY(!fixture.engine().isPaused());
    QCOMPARE(ui.pauseResume->text(), u"Pause"_s);
    QCOMPARE(ui.timer->styleSheet(), u"color: #ffffff;"_s);
}

void TestTrackerViewActive::ticksChangeTextsNotStyles()
{
    SessionManagerFixture fixture(t0);
    fixture.engine().startTrackingWithoutProject();
    ActiveView ui(fixture.engine());
    // Waits for the window to be exposed, so styling done while the window is first shown is over
    // before the counters start.
    QVERIFY(QTest::qWaitForWindowExposed(&ui.view));
    const EventCounter restyled(QEvent::StyleChange,
                                { ui.timer, ui.activity, ui.progressLine, ui.pauseResume });
    const EventCounter refonted(QEvent::FontChange, { ui.progressLine });
    // A QIcon's cache key changes when the icon is replaced, so an equal key after the ticks shows
    // the pause icon was left alone.
    const qint64 pauseIcon = ui.pauseResume->icon().cacheKey();

    for (int i = 1; i <= 3; ++i) {
        fixture.tick();
        // Each tick must still update the text: i seconds, formatted as the view would format
        // them.
        QCOMPARE(ui.timer->text(), TrackerView::formatHms(i));
    }
    QCOMPARE(restyled.count(), 0);
    QCOMPARE(refonted.count(), 0);
    QCOMPARE(ui.pauseResume->icon().cacheKey(), pauseIcon);

    // A change of state is still shown at once.
    fixture.engine().pause();
    // The faded sheet and a new icon appear straight after the pause call, with no tick in
    // between.
    QCOMPARE(ui.timer->styleSheet(), pausedClockSheet());
    QVERIFY(ui.pauseResume->icon().cacheKey() != pauseIcon);
}

void TestTrackerViewActive::ticksLayNothingOut()
{
    SessionManagerFixture fixture(t0);
    fixture.engine().startTrackingWithoutProject();
    ActiveView ui(fixture.engine());
    QVERIFY(QTest::qWaitForWindowExposed(&ui.view));
    // The first tick falls outside the counted range, which is why the counted loop starts at
    // second 2.
    fixture.tick();
    // What showing the window set going has run its course before the counting starts.
    QCoreApplication::processEvents();
    deliverWhatWasPosted(ui.view);
    // Within a minute only the clock changes, and its width changes with its digits: a label that
    // may change size asks its banner, and every widget above, for a layout, and in the window
    // everything repaints.
    const EventCounter laidOut(QEvent::LayoutRequest, { ui.timer->parentWidget() });
    // The pause button stands for the widgets outside the clock: a window-wide repaint would reach
    // it.
    const EventCounter repainted(QEvent::Paint, { ui.pauseResume });
    // Seconds 2 to 20 all lie within the first minute, so only the clock text is expected to
    // change.
    for (int second = 2; second <= 20; ++second) {
        fixture.tick();
        deliverWhatWasPosted(ui.view);
    }
    QCOMPARE(ui.timer->text(), TrackerView::formatHms(20));
    QCOMPARE(laidOut.count(), 0);
    QCOMPARE(repainted.count(), 0);
}

void TestTrackerViewActive::hiddenViewCatchesUpWhenShown()
{
    SessionManagerFixture fixture(t0);
    fixture.engine().startTrackingWithoutProject();
    ActiveView ui(fixture.engine());
    // Hidden after construction, so every tick and the pause below happen while the view is not
    // visible.
    ui.view.hide();
    const EventCounter restyled(QEvent::StyleChange, { ui.timer });
    for (int i = 0; i < 65; ++i)
        fixture.tick();
    fixture.engine().pause();
    // Nobody sees it: nothing was refreshed.
    QCOMPARE(ui.timer->text(), u"00:00:00"_s);
    QCOMPARE(restyled.count(), 0);

    ui.view.show();
    // Showing the view must bring every part up to date at once: 65 s, the paused sheet, Resume
    // and the minute ratio.
    QCOMPARE(ui.timer->text(), u"00:01:05"_s);
    QCOMPARE(ui.timer->styleSheet(), pausedClockSheet());
    QCOMPARE(ui.pauseResume->text(), u"Resume"_s);
    QCOMPARE(ui.ratioChip->text(), u"00:01 / 08:00"_s);
}

void TestTrackerViewActive::storedTargetOpensTheDialog_data()
{
    // The dialog splits the stored seconds into whole hours and minutes: 3599 s is 0 h 59 m 59 s
    // and shows 59 minutes, with the seconds dropped.
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("hours");
    QTest::addColumn<int>("minutes");
    QTest::newRow("8 h 30 m") << 30600 << 8 << 30;
    QTest::newRow("3599 s") << 3599 << 0 << 59;
}

void TestTrackerViewActive::storedTargetOpensTheDialog()
{
    QFETCH(int, stored);
    QFETCH(int, hours);
    QFETCH(int, minutes);
    Storage::Preferences::instance().setValue(kTargetKey, stored);
    SessionManagerFixture fixture(t0);
    fixture.engine().startTrackingWithoutProject();
    ActiveView ui(fixture.engine());
    // Set to -1 so that a dialog never answered cannot pass for one showing zero.
    int shownHours = -1;
    int shownMinutes = -1;
    const bool answered
            = answerDialog([&] { ui.setTarget->click(); },
                           [&](QDialog *dialog) {
                               QCOMPARE(dialog->windowTitle(), u"Daily Work Target"_s);
                               shownHours = spinBox(dialog, u"Target hours"_s)->value();
                               shownMinutes = spinBox(dialog, u"Target minutes"_s)->value();
                               // The minute box steps by 5.
                               QCOMPARE(spinBox(dialog, u"Target minutes"_s)->singleStep(), 5);
                               // Rejected, so nothing is saved and the trigger returns.
                               dialog->reject();
                           });
    QVERIFY(answered);
    QCOMPARE(shownHours, hours);
    QCOMPARE(shownMinutes, minutes);
}

void TestTrackerViewActive::saveWritesThePreference()
{
    SessionManagerFixture fixture(t0);
    fixture.engine().startTrackingWithoutProject();
    ActiveView ui(fixture.engine());
    QVERIFY(answerDialog([&] { ui.setTarget->click(); },
                         [](QDialog *dialog) {
                             // 8 h 30 m is stored as 30600 s, and both the target label and the
                             // ratio chip follow at once.
                             spinBox(dialog, u"Target hours"_s)->setValue(8);
                             spinBox(dialog, u"Target minutes"_s)->setValue(30);
                             QTest::mouseClick(button(dialog, u"Save"_s), Qt::LeftButton);
                         }));
    QCOMPARE(storedTarget().toInt(), 30600);
    QCOMPARE(ui.target->text(), u"Target: 8h 30m of work"_s);
    QCOMPARE(ui.ratioChip->text(), u"00:00 / 08:30"_s);

    // Nothing at all saves the default, never zero.
    QVERIFY(answerDialog([&] { ui.setTarget->click(); },
                         [](QDialog *dialog) {
                             spinBox(dialog, u"Target hours"_s)->setValue(0);
                             spinBox(dialog, u"Target minutes"_s)->setValue(0);
                             QTest::mouseClick(button(dialog, u"Save"_s), Qt::LeftButton);
                         }));
    // Hours and minutes both set to zero store 28800, the same default targetSeconds gives.
    QCOMPARE(storedTarget().toInt(), 28800);
}

void TestTrackerViewActive::cancelChangesNothing()
{
    // Stored before the view is built, so the dialog opens on 8 h 30 m and the hours change to 2
    // must be discarded.
    Storage::Preferences::instance().setValue(kTargetKey, 30600);
    SessionManagerFixture fixture(t0);
    fixture.engine().startTrackingWithoutProject();
    ActiveView ui(fixture.engine());
    QVERIFY(answerDialog([&] { ui.setTarget->click(); },
                         [](QDialog *dialog) {
                             spinBox(dialog, u"Target hours"_s)->setValue(2);
                             QTest::mouseClick(button(dialog, u"Cancel"_s), Qt::LeftButton);
                         }));
    QCOMPARE(storedTarget().toInt(), 30600);
    QCOMPARE(ui.target->text(), u"Target: 8h 30m of work"_s);
}

void TestTrackerViewActive::keysAnswerTheDialog_data()
{
    QTest::addColumn<int>("key");
    // The stored seconds, or -1 for none stored.
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("label");
    // Typing 7 and 30 gives 7 × 3600 + 30 × 60 = 27000 s; Escape stores nothing and leaves the
    // default label.
    QTest::newRow("Return saves") << int(Qt::Key_Return) << 27000 << u"Target: 7h 30m of work"_s;
    QTest::newRow("keypad Enter saves")
            << int(Qt::Key_Enter) << 27000 << u"Target: 7h 30m of work"_s;
    QTest::newRow("Escape cancels") << int(Qt::Key_Escape) << -1 << u"Target: 8 work hours"_s;
}

void TestTrackerViewActive::keysAnswerTheDialog()
{
    QFETCH(int, key);
    QFETCH(int, stored);
    QFETCH(QString, label);
    SessionManagerFixture fixture(t0);
    fixture.engine().startTrackingWithoutProject();
    ActiveView ui(fixture.engine());
    // The card must hold focus for the Return key below to reach it.
    ui.flip->setFocus();
    // As a user would: Return on the card, the hours typed over, Tab, the minutes, then the key.
    QVERIFY(answerDialog([&] { QTest::keyClick(ui.flip, Qt::Key_Return); },
                         [key](QDialog *dialog) {
                             dialog->activateWindow();
                             // Key clicks go to the focus widget of the active window; if the
                             // window system does not activate the dialog within 2 s, it is made
                             // active by hand.
                             if (!QTest::qWaitForWindowActive(dialog, 2000))
                                 QApplication::setActiveWindow(dialog);
                             QSpinBox *hours = spinBox(dialog, u"Target hours"_s);
                             // The hours box must hold focus as soon as the dialog opens, and Tab
                             // must move focus to the minute box.
                             QCOMPARE(QApplication::focusWidget(), hours);
                             QTest::keyClicks(hours, u"7"_s);
                             QTest::keyClick(hours, Qt::Key_Tab);
                             QSpinBox *minutes = spinBox(dialog, u"Target minutes"_s);
                             QCOMPARE(QApplication::focusWidget(), minutes);
                             QTest::keyClicks(minutes, u"30"_s);
                             QCOMPARE(hours->value(), 7);
                             QTest::keyClick(minutes, Qt::Key(key));
                         }));
    // An invalid stored value, meaning nothing was saved, is compared as -1.
    QCOMPARE(storedTarget().isValid() ? storedTarget().toInt() : -1, stored);
    QCOMPARE(ui.target->text(), label);
}

void TestTrackerViewActive::keyboardOnTheCardOpensTheDialog()
{
    SessionManagerFixture fixture(t0);
    fixture.engine().startTrackingWithoutProject();
    ActiveView ui(fixture.engine());
    // StrongFocus lets the card take focus from both Tab and a click, so Space can reach it.
    QCOMPARE(ui.flip->focusPolicy(), Qt::StrongFocus);
    ui.flip->setFocus();
    QCOMPARE(ui.view.focusWidget(), ui.flip);
    QVERIFY(answerDialog([&] { QTest::keyClick(ui.flip, Qt::Key_Space); },
                         [](QDialog *dialog) { dialog->reject(); }));
    // The pointer is not over the card: it shows its front again.
    QVERIFY(!ui.flip->isFlipped());
}

void TestTrackerViewActive::nonNumericTargetCountsAsZero()
{
    // The stored value is used unchanged: text reads as 0, a one-second target.
    Storage::Preferences::instance().setValue(kTargetKey, u"lots"_s);
    SessionManagerFixture fixture(t0);
    fixture.engine().startTrackingWithoutProject();
    ActiveView ui(fixture.engine());
    // With the text read as a zero target, any time worked counts as reached: 100 %, and the chip
    // shows 00:00 on both sides.
    fixture.tick();
    QCOMPARE(ui.target->text(), u"Target: 0 work hours"_s);
    QCOMPARE(ui.percentChip->text(), u"100%"_s);
    QCOMPARE(ui.ratioChip->text(), u"00:00 / 00:00"_s);
}

void TestTrackerViewActive::buttonsStayPutWhenTheLineWraps()
{
    SessionManagerFixture fixture(t0);
    fixture.engine().startTrackingWithoutProject();
    ActiveView ui(fixture.engine());
    QVERIFY(QTest::qWaitForWindowExposed(&ui.view));
    // The second button whose place must not move.
    auto *stop = ui.view.findChild<QPushButton *>(u"Tracker_StopButton"_s);
    // Delivers only the pending layout requests, up to four levels up the tree, and returns the
    // top-left corners of the pause and stop buttons in view coordinates.
    const auto place = [&] {
        // The layouts as they stand after the last change, before anything is painted.
        for (int depth = 0; depth < 4; ++depth)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return std::pair{ ui.pauseResume->mapTo(&ui.view, QPoint()),
                          stop->mapTo(&ui.view, QPoint()) };
    };
    // "Let's get started" takes one line.
    QVERIFY(!ui.progressLine->text().contains(u'\n'));
    const auto before = place();

    // 59 minutes in, the progress line is one of the thirty, picked at random every ten minutes:
    // the greeting timer is made to fire until a line takes two lines and another one.
    fixture.tick(3540);
    QTimer *greetings = nullptr;
    // The greeting timer is the child timer whose interval is 600000 ms, ten minutes; if several
    // match, the last one found is kept.
    for (QTimer *timer : ui.view.findChildren<QTimer *>()) {
        if (timer->interval() == 600000)
            greetings = timer;
    }
    QVERIFY(greetings);
    bool sawTwo = false;
    bool sawOne = false;
    // At most 300 forced picks, stopping as soon as both a one-line and a two-line text have been
    // seen.
    for (int picks = 0; picks < 300 && !(sawTwo && sawOne); ++picks) {
        QSignalSpy fired(greetings, &QTimer::timeout);
        // An interval of 0 fires on the next pass of the event loop; the timer is stopped again so
        // it does not keep firing.
        greetings->start(0);
        QVERIFY(fired.wait());
        greetings->stop();
        // The clock stays at 59 minutes: an hour later the lines are shorter, and few wrap.
        fixture.tick(0);
        const bool two = ui.progressLine->text().contains(u'\n');
        (two ? sawTwo : sawOne) = true;
        // The buttons must keep the place they had under the one-line greeting, whichever text was
        // picked.
        QCOMPARE(place(), before);
    }
    QVERIFY(sawTwo && sawOne);
}

CLOCKWARDEN_TEST_MAIN(TestTrackerViewActive)
#include "tst_trackerview_active.moc"
