// Enter and Space on a focused button, typed on the X server as a user types them.
#include "FreshXdgRoot.h"
#include "TestEnvironment.h"
#include "XTools.h"

#include "storage/StoreTestHooks.h"
#include "ui/theme/Theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Types the key into whatever window has the X input focus.
bool typeKey(const QString &key)
{
    // The --clearmodifiers option stops a modifier still held on the shared display from turning
    // the key into a shortcut. Callers wrap the call in QVERIFY, so a tool that cannot run fails
    // the test.
    return TestSupport::runTool(u"xdotool"_s, { u"key"_s, u"--clearmodifiers"_s, key });
}

// Real key events go to the focus widget of the active window. The window is therefore made active
// before focus is set. Either wait can time out and return false, which fails the test rather than
// letting keys go to some other window.
bool focusedWindowShown(QWidget *window, QWidget *focus)
{
    window->move(60, 60);
    window->show();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        return false;
    // Focus is given as if reached with Tab, the way a user arrives at the button.
    focus->setFocus(Qt::TabFocusReason);
    return QTest::qWaitFor([focus] { return focus->hasFocus(); });
}

} // namespace

class TestButtonKeys : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keysPressTheFocusedButton_data();
    void keysPressTheFocusedButton();
    void enterPressesTheFocusedButtonOfADialog_data();
    void enterPressesTheFocusedButtonOfADialog();
    void enterLeavesCheckBoxesAlone();
};

// FreshXdgRoot lives only until this function returns. The preferences are reopened, and the theme
// is applied, while it exists.
void TestButtonKeys::initTestCase()
{
    FreshXdgRoot root;
    Storage::PreferencesTestHooks::reopen();
    // The program's own setup: the keys are the theme's, as the focus ring is.
    UI::Theme::apply(*qApp);
}

// In the toolButton column, true builds a QToolButton and false a QPushButton. Keypad Enter is
// tried only on the push button.
void TestButtonKeys::keysPressTheFocusedButton_data()
{
    QTest::addColumn<bool>("toolButton");
    QTest::addColumn<QString>("key");
    QTest::newRow("push button, Return") << false << u"Return"_s;
    QTest::newRow("push button, keypad Enter") << false << u"KP_Enter"_s;
    QTest::newRow("push button, Space") << false << u"space"_s;
    QTest::newRow("tool button, Return") << true << u"Return"_s;
    QTest::newRow("tool button, Space") << true << u"space"_s;
}

void TestButtonKeys::keysPressTheFocusedButton()
{
    QFETCH(bool, toolButton);
    QFETCH(QString, key);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *before = new QPushButton(u"Previous day"_s, &window);
    QAbstractButton *button = nullptr;
    if (toolButton)
        button = new QToolButton(&window);
    else
        button = new QPushButton(u"Login"_s, &window);
    // The policy is set on both kinds of button, so each accepts the focus that focusedWindowShown
    // gives it.
    button->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(before);
    layout->addWidget(button);
    // Both spies exist before the window is shown, so no click can be missed. The second spy
    // catches a key that lands on the wrong button.
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    QSignalSpy otherClicked(before, &QAbstractButton::clicked);
    QVERIFY(focusedWindowShown(&window, button));

    QVERIFY(typeKey(key));
    // The check retries until the event loop has handled the key typed on the X server.
    QTRY_COMPARE(clicked.count(), 1);
    // A second key is a second press, and the other button is never pressed.
    QVERIFY(typeKey(key));
    QTRY_COMPARE(clicked.count(), 2);
    QCOMPARE(otherClicked.count(), 0);
}

// In both rows Minimize is the dialog's default button. The test expects Return to press the
// focused Cancel, never Minimize, whether or not Cancel may take the default role.
void TestButtonKeys::enterPressesTheFocusedButtonOfADialog_data()
{
    QTest::addColumn<bool>("autoDefault");
    QTest::newRow("focused button takes the default role") << true;
    QTest::newRow("focused button never the default") << false;
}

void TestButtonKeys::enterPressesTheFocusedButtonOfADialog()
{
    QFETCH(bool, autoDefault);
    QDialog dialog;
    auto *layout = new QVBoxLayout(&dialog);
    auto *cancel = new QPushButton(u"Cancel"_s, &dialog);
    auto *minimize = new QPushButton(u"Minimize"_s, &dialog);
    cancel->setAutoDefault(autoDefault);
    minimize->setDefault(true);
    layout->addWidget(cancel);
    layout->addWidget(minimize);
    QSignalSpy cancelled(cancel, &QAbstractButton::clicked);
    QSignalSpy minimized(minimize, &QAbstractButton::clicked);
    QVERIFY(focusedWindowShown(&dialog, cancel));

    QVERIFY(typeKey(u"Return"_s));
    QTRY_COMPARE(cancelled.count(), 1);
    QCOMPARE(minimized.count(), 0);
}

// Return on a focused check box must not toggle it. Here the box is the focus widget and a Login
// button follows it.
void TestButtonKeys::enterLeavesCheckBoxesAlone()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *box = new QCheckBox(u"Remember me"_s, &window);
    auto *after = new QPushButton(u"Login"_s, &window);
    layout->addWidget(box);
    layout->addWidget(after);
    QVERIFY(focusedWindowShown(&window, box));

    QVERIFY(typeKey(u"Return"_s));
    // Space, typed after it, is handled once Enter was: the box changes only by Space.
    QVERIFY(typeKey(u"space"_s));
    // Had Return toggled the box, this one Space would leave it unchecked, and this check would
    // time out.
    QTRY_VERIFY(box->isChecked());
    QVERIFY(typeKey(u"space"_s));
    // A second Space unchecks the box, so Space toggles it on every press.
    QTRY_VERIFY(!box->isChecked());
}

CLOCKWARDEN_TEST_MAIN(TestButtonKeys)
#include "tst_buttonkeys.moc"
