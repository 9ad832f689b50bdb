// What a screen reader hears while the program changes: the accessibility events Qt's bridge
// sends on the session's real accessibility bus, received by a listener in a process of its own
// (tests/support/atspi_events.py), as a screen reader receives them. Each test counts the events
// between two marks it raises itself.
#include "Atspi.h"
#include "TestEnvironment.h"

#include "ui/signin/LoginView.h"
#include "ui/signin/ResetPasswordView.h"
#include "ui/theme/AccessibleEvents.h"
#include "ui/theme/AccessibleTree.h"
#include "ui/theme/Theme.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>
#include <numeric>
#include <vector>

using namespace Qt::StringLiterals;
using TestSupport::AtspiEvent;

namespace {

// Lets the window draw and settle, clear of where other tests grab their windows.
bool shown(QWidget *window)
{
    window->move(40, 40);
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowExposed(window);
}

QString describe(const QList<AtspiEvent> &events)
{
    QStringList lines;
    for (const AtspiEvent &event : events)
        lines.append(event.line);
    return lines.join(u'\n');
}

} // namespace

class TestScreenReaderEvents : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void passwordFields_data();
    void passwordFields();
    void showPasswordToggle();
    void announcements();
    void signInErrorKeepsTheField();
    void questionGroup();
    void fieldsReadWhole();

private:
    // A mark before what a test does: the index of the first event after it, -1 when the mark
    // never arrived.
    qsizetype begin();
    // A mark after it: the events since `from`, the mark's own left out.
    QList<AtspiEvent> end(qsizetype from);

    TestSupport::AccessibilityBus m_bus;
    std::unique_ptr<TestSupport::AtspiEventLog> m_log;
    // Widgets of their own whose names mark moments in the event stream, one for each mark.
    std::vector<std::unique_ptr<QWidget>> m_marks;
};

void TestScreenReaderEvents::initTestCase()
{
    if (const QString failure = m_bus.start(); !failure.isEmpty())
        QSKIP(qPrintable(failure));
    UI::Theme::apply(*qApp);
    m_log = std::make_unique<TestSupport::AtspiEventLog>();
    QVERIFY(m_log->start());
}

qsizetype TestScreenReaderEvents::begin()
{
    return m_log->mark([this](const QString &word) {
        m_marks.push_back(std::make_unique<QWidget>());
        m_marks.back()->setAccessibleName(word);
    });
}

QList<AtspiEvent> TestScreenReaderEvents::end(qsizetype from)
{
    const qsizetype to = begin();
    if (from < 0 || to < 0)
        return {};
    return m_log->between(from, to - 1);
}

void TestScreenReaderEvents::passwordFields_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("shownFirst");
    QTest::newRow("sign-in password") << u"Login_PasswordField"_s << false;
    QTest::newRow("new password of a reset") << u"Reset_NewPasswordField"_s << false;
    QTest::newRow("its confirmation") << u"Reset_ConfirmPasswordField"_s << false;
    // The user asked to see it: then its text reads as it shows, which also shows that the
    // listener would catch a leak; it is still a password field, whose typing is not echoed.
    QTest::newRow("sign-in password shown") << u"Login_PasswordField"_s << true;
}

// Typing, selecting, deleting and clearing a password: no character of it reaches the bus in
// events, where the mask does, one character for each, nor, while the field hides it, in what
// its text reads. Shown or not, the field is a password field: a screen reader keeps the role it
// read first, and echoes every key of a field it takes for plain text.
void TestScreenReaderEvents::passwordFields()
{
    QFETCH(QString, field);
    QFETCH(bool, shownFirst);
    UI::LoginView view;
    view.resize(460, 640);
    if (field.startsWith(u"Reset_"_s)) {
        Core::LoginFlow::Step step;
        step.phase = Core::LoginPhase::ResetPassword;
        step.email = u"ada@example.com"_s;
        view.enterPhase(step);
        view.findChild<UI::ResetPasswordView *>()->setVerifiedEmail(u"ada@example.com"_s);
    }
    QVERIFY(shown(&view));
    auto *edit = view.findChild<QLineEdit *>(field);
    QVERIFY(edit);
    if (shownFirst) {
        auto *toggle = view.findChild<QToolButton *>(u"Login_ShowPasswordButton"_s);
        QVERIFY(toggle);
        toggle->click();
        QCOMPARE(edit->echoMode(), QLineEdit::Normal);
    }
    const QString secret = u"Zq7kWx"_s;

    // Qt's bridge hands each key to the accessibility bus's keyboard listeners first and delivers
    // it when they let it through, so every step waits for its key to land.
    const qsizetype from = begin();
    QVERIFY(from >= 0);
    QTest::keyClicks(edit, secret);
    QTRY_COMPARE(edit->text(), secret);
    // What a screen reader reads when it asks for the field's text as each character comes: the
    // listener reads it when it gets to the event, so a typed character may already be in it;
    // after the last one the field holds still until the mark has come through.
    const qsizetype typed = begin();
    QVERIFY(typed >= 0);
    QStringList read;
    for (const AtspiEvent &event : m_log->between(from, typed)) {
        if (event.type == u"object:text-changed:insert"_s && event.name == edit->accessibleName())
            read.append(event.text);
    }
    QCOMPARE(read.size(), secret.size());
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Home);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTRY_COMPARE(edit->text(), secret.mid(1));
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTRY_COMPARE(edit->text(), secret.mid(1, secret.size() - 2));
    // As the sign-in view's reset does.
    edit->clear();
    const QList<AtspiEvent> events = end(from);

    QString inserted;
    QStringList texts;
    int deletes = 0;
    for (const AtspiEvent &event : events) {
        // Other pages fill their fields meanwhile (the e-mail the reset page was opened with).
        if (event.name != edit->accessibleName())
            continue;
        if (event.type == u"object:text-changed:insert"_s)
            inserted += event.data;
        else if (event.type == u"object:text-changed:delete"_s)
            ++deletes;
        if (!event.text.isEmpty())
            texts.append(event.text);
    }
    // Each typed character came as an insertion, the deletions and the clearing as removals.
    QVERIFY2(inserted.size() == secret.size() && deletes >= 3,
             qPrintable(u"%1 inserted, %2 removals:\n"_s.arg(inserted.size()).arg(deletes)
                        + describe(events)));
    // The character the field draws for each one of a hidden password.
    const auto mask = QChar(char16_t(
            edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit)));
    QCOMPARE(inserted, QString(secret.size(), mask));
    for (const AtspiEvent &event : events) {
        if (event.type.startsWith(u"object:text-changed"_s)
            && event.name == edit->accessibleName()) {
            QCOMPARE(event.role, u"password text"_s);
            QCOMPARE(event.data, QString(event.data.size(), mask));
        }
        // Nowhere a piece of it while hidden.
        for (qsizetype at = 0; !shownFirst && at + 3 <= secret.size(); ++at)
            QVERIFY2(!event.line.contains(secret.mid(at, 3)), qPrintable(event.line));
    }
    if (shownFirst) {
        for (const QString &text : std::as_const(read))
            QVERIFY2(!text.isEmpty() && secret.startsWith(text), qPrintable(text));
        QCOMPARE(read.back(), secret);
        return;
    }
    for (const QString &text : texts)
        QCOMPARE(text, QString(text.size(), mask));
    for (const QString &text : std::as_const(read))
        QVERIFY2(!text.isEmpty() && text == QString(text.size(), mask), qPrintable(text));
    QCOMPARE(read.back(), QString(secret.size(), mask));
}

namespace {

// The notifications that became showing: what a screen reader speaks of them.
QStringList announced(const QList<AtspiEvent> &events)
{
    QStringList names;
    for (const AtspiEvent &event : events) {
        if (event.type == u"object:state-changed:showing"_s && event.detail1 == 1
            && event.role == u"notification"_s)
            names.append(event.name);
    }
    return names;
}

} // namespace

// The show-password button is checked while the password shows (Qt 6.4's bridge knows no toggle
// button; a screen reader speaks a check box's change); a sign-out
// (the view's reset) and leaving the page hide the password again and release the button, and
// the button says so.
void TestScreenReaderEvents::showPasswordToggle()
{
    UI::LoginView view;
    view.resize(460, 640);
    QVERIFY(shown(&view));
    auto *edit = view.findChild<QLineEdit *>(u"Login_PasswordField"_s);
    auto *toggle = view.findChild<QToolButton *>(u"Login_ShowPasswordButton"_s);
    QVERIFY(edit && toggle);

    const qsizetype from = begin();
    QVERIFY(from >= 0);
    toggle->click();
    QCOMPARE(edit->echoMode(), QLineEdit::Normal);
    const QList<AtspiEvent> pressed = end(from);
    const auto checked = [](const QList<AtspiEvent> &events, int value) {
        return std::count_if(events.begin(), events.end(), [value](const AtspiEvent &event) {
            return event.type == u"object:state-changed:checked"_s && event.detail1 == value
                   && event.role == u"check box"_s && event.name == u"Show password"_s;
        });
    };
    QVERIFY2(checked(pressed, 1) == 1, qPrintable(describe(pressed)));

    for (const bool signOut : { true, false }) {
        if (!signOut)
            toggle->click();
        QCOMPARE(edit->echoMode(), QLineEdit::Normal);
        const qsizetype before = begin();
        if (signOut) {
            view.reset();
        } else {
            view.hide();
            view.show();
        }
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        QVERIFY(!toggle->isChecked());
        const QList<AtspiEvent> released = end(before);
        QVERIFY2(checked(released, 0) == 1, qPrintable(describe(released)));
    }
}

// A message label is a notification: said as it shows, again when shown after being hidden or
// when its text changes while it shows, never when only its page comes back into view.
void TestScreenReaderEvents::announcements()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *page = new QWidget(&window);
    auto *pageLayout = new QVBoxLayout(page);
    auto *message = new QLabel(u"Saved."_s, page);
    message->hide();
    pageLayout->addWidget(message);
    layout->addWidget(page);
    UI::Theme::markAnnouncement(message);
    QVERIFY(shown(&window));

    struct Step
    {
        const char *what;
        std::function<void()> act;
        QStringList said;
    };
    const QList<Step> steps{
        { "shown", [&] { message->show(); }, { u"Saved."_s } },
        { "text changed while shown",
          [&] { message->setText(u"Saved again."_s); },
          { u"Saved again."_s } },
        { "the same text set again", [&] { message->setText(u"Saved again."_s); }, {} },
        { "its page hidden and shown",
          [&] {
              page->hide();
              page->show();
          },
          {} },
        { "hidden and shown again",
          [&] {
              message->hide();
              message->show();
          },
          { u"Saved again."_s } },
        { "changed while hidden, then shown",
          [&] {
              message->hide();
              message->setText(u"Failed."_s);
              message->show();
          },
          { u"Failed."_s } },
    };
    for (const Step &step : steps) {
        const qsizetype from = begin();
        QVERIFY(from >= 0);
        step.act();
        const QList<AtspiEvent> events = end(from);
        QVERIFY2(announced(events) == step.said,
                 qPrintable(u"%1:\n"_s.arg(QLatin1String(step.what)) + describe(events)));
    }
}

// A refused sign-in is said as it appears, once, and the focus waits in the field to correct.
void TestScreenReaderEvents::signInErrorKeepsTheField()
{
    UI::LoginView view;
    view.resize(460, 640);
    QVERIFY(shown(&view));
    auto *email = view.findChild<QLineEdit *>(u"Login_EmailField"_s);
    auto *password = view.findChild<QLineEdit *>(u"Login_PasswordField"_s);
    QVERIFY(email && password);
    email->clear();
    password->setFocus();
    QTest::keyClicks(password, u"abcd"_s);
    QTRY_COMPARE(password->text(), u"abcd"_s);

    const qsizetype from = begin();
    QVERIFY(from >= 0);
    QTest::keyClick(password, Qt::Key_Return);
    QTRY_VERIFY(email->hasFocus());
    const QList<AtspiEvent> events = end(from);
    QVERIFY2(announced(events) == QStringList{ u"Email cannot be empty."_s },
             qPrintable(describe(events)));
    QVERIFY2(std::any_of(events.begin(), events.end(),
                         [](const AtspiEvent &event) {
                             return event.type == u"object:state-changed:focused"_s
                                    && event.detail1 == 1 && event.name == u"Email"_s;
                         }),
             qPrintable(describe(events)));
}

// An inline question is a group named by the question, and the focus goes inside it; a field
// the focus enters says so before its caret moves (a screen reader takes the first event of a
// field as its arrival and would not present it otherwise).
void TestScreenReaderEvents::questionGroup()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *field = new QLineEdit(u"typed"_s, &window);
    field->setAccessibleName(u"Note"_s);
    layout->addWidget(field);
    auto *ask = new QPushButton(u"Logout"_s, &window);
    layout->addWidget(ask);
    auto *question = new QWidget(&window);
    auto *questionLayout = new QVBoxLayout(question);
    questionLayout->addWidget(new QLabel(u"Logout from here?"_s, question));
    auto *cancel = new QPushButton(u"Cancel"_s, question);
    questionLayout->addWidget(cancel);
    question->hide();
    layout->addWidget(question);
    UI::Theme::markQuestion(question, u"Logout from here?"_s);
    QVERIFY(shown(&window));
    ask->setFocus();

    qsizetype from = begin();
    QVERIFY(from >= 0);
    question->show();
    cancel->setFocus(Qt::OtherFocusReason);
    QList<AtspiEvent> events = end(from);
    QVERIFY2(std::any_of(events.begin(), events.end(),
                         [](const AtspiEvent &event) {
                             return event.type == u"object:state-changed:focused"_s
                                    && event.detail1 == 1 && event.name == u"Cancel"_s;
                         }),
             qPrintable(describe(events)));
    const std::optional<QList<TestSupport::AtspiNode>> tree = TestSupport::readAtspiTree();
    QVERIFY(tree);
    QVERIFY2(
            std::any_of(tree->begin(), tree->end(),
                        [](const TestSupport::AtspiNode &node) {
                            return node.name == u"Logout from here?"_s && node.role == u"panel"_s;
                        }),
            qPrintable(std::accumulate(tree->begin(), tree->end(), QString(),
                                       [](const QString &text, const TestSupport::AtspiNode &node) {
                                           return text + node.describe() + u'\n';
                                       })));

    from = begin();
    QVERIFY(from >= 0);
    field->setFocus(Qt::TabFocusReason);
    events = end(from);
    QStringList order;
    for (const AtspiEvent &event : events) {
        if (event.name == u"Note"_s || event.type == u"object:text-caret-moved"_s)
            order.append(event.type);
    }
    QVERIFY2(!order.isEmpty() && order.front() == u"object:state-changed:focused"_s,
             qPrintable(describe(events)));
}

// A screen reader finds a field's language by joining its attribute runs from the start, and
// reads what they cover: the whole text, to its last character.
void TestScreenReaderEvents::fieldsReadWhole()
{
    UI::LoginView view;
    view.resize(460, 640);
    QVERIFY(shown(&view));
    auto *email = view.findChild<QLineEdit *>(u"Login_EmailField"_s);
    QVERIFY(email);
    email->setText(u"ada@example.com"_s);
    const std::optional<QByteArray> answer
            = TestSupport::askAtspi({ u"text"_s, u"Email"_s, u"runs"_s });
    QVERIFY(answer);
    const QJsonObject read = QJsonDocument::fromJson(*answer).object();
    QCOMPARE(read.value(u"text"_s).toString(), u"ada@example.com"_s);
    const QJsonArray runs = read.value(u"runs"_s).toArray();
    QVERIFY2(!runs.isEmpty(), answer->constData());
    // Joined as the reader joins runs of one language: from the first's start to the last's end.
    QCOMPARE(runs.first().toArray().at(0).toInt(), 0);
    QCOMPARE(runs.last().toArray().at(1).toInt(), int(email->text().size()));
}

CLOCKWARDEN_TEST_MAIN(TestScreenReaderEvents)
#include "tst_screenreaderevents.moc"
