// What a screen reader reads and hears as the user moves through the program: choices, pages,
// the sessions table and the screenshot viewer, read through the session's real accessibility bus
// by processes of their own (tests/support: the tree walker, the event listener, the table
// reader), as a screen reader reads them.
#include "Atspi.h"
#include "SessionManagerFixture.h"
#include "TestEnvironment.h"

#include "core/AppStateManager.h"
#include "storage/Preferences.h"
#include "ui/main/ApplicationTestHooks.h"
#include "ui/main/PopoverWindow.h"
#include "ui/main/ScreenshotsView.h"
#include "ui/main/SettingsView.h"
#include "ui/main/SummaryView.h"
#include "ui/theme/FocusRing.h"
#include "ui/theme/Theme.h"
#include "ui/widgets/IconTabWidget.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;
using Core::AppStateManager;
using TestSupport::AtspiEvent;
using TestSupport::AtspiNode;

namespace {

const QDateTime t0 = QDateTime::fromString(u"2025-03-03T08:00:00.000Z"_s, Qt::ISODateWithMs);

bool shown(QWidget *window)
{
    window->move(40, 40);
    window->show();
    window->activateWindow();
    // Generous: a window manager and a sanitized program on a busy machine.
    if (!QTest::qWaitForWindowExposed(window, 30000) || !QTest::qWaitForWindowActive(window, 30000))
        return false;
    QCoreApplication::sendPostedEvents();
    return true;
}

QString pid()
{
    return QString::number(QCoreApplication::applicationPid());
}

// The text a reader gets from the node of that role and name.
std::optional<QString> readText(const QString &role, const QString &name)
{
    const std::optional<QByteArray> out
            = TestSupport::runReader(QStringLiteral(CLOCKWARDEN_ATSPI_QUERY),
                                     { u"--pid"_s, pid(), role, name, u"text"_s, role, name });
    if (!out)
        return std::nullopt;
    return QString::fromUtf8(*out).trimmed();
}

std::optional<QJsonObject> readTable(const QString &name)
{
    const std::optional<QByteArray> out
            = TestSupport::runReader(QStringLiteral(CLOCKWARDEN_ATSPI_TABLE), { pid(), name });
    if (!out)
        return std::nullopt;
    return QJsonDocument::fromJson(*out).object();
}

const AtspiNode *find(const QList<AtspiNode> &tree, const QString &role, const QString &name)
{
    for (const AtspiNode &node : tree) {
        if (node.name == name && (role.isEmpty() || node.role == role))
            return &node;
    }
    return nullptr;
}

QString parentPlace(const QString &place)
{
    return place.left(place.lastIndexOf(u'/'));
}

// The showing children of the node at that place.
QList<const AtspiNode *> childrenOf(const QList<AtspiNode> &tree, const QString &place)
{
    QList<const AtspiNode *> children;
    for (const AtspiNode &node : tree) {
        if (node.place.startsWith(place + u'/') && parentPlace(node.place) == place)
            children.append(&node);
    }
    return children;
}

QString describe(const QList<AtspiEvent> &events)
{
    QStringList lines;
    for (const AtspiEvent &event : events)
        lines.append(event.line);
    return lines.join(u'\n');
}

QString describe(const QList<AtspiNode> &tree)
{
    QStringList lines;
    for (const AtspiNode &node : tree)
        lines.append(node.describe());
    return lines.join(u'\n');
}

Models::Session finishedAt(const QString &project, const QDateTime &start, int seconds)
{
    Models::Session session;
    session.id = QUuid::createUuid();
    session.deviceId = Storage::deviceId();
    session.projectName = project;
    session.intervals = { Models::Interval(QUuid::createUuid(), start.toUTC(),
                                           start.addSecs(seconds).toUTC()) };
    session.status = Models::SessionStatus::completed;
    session.reportedTotalSeconds = seconds;
    return session;
}

// Runs answer on the modal dialog once it is up; open returns when it is closed.
bool answerModal(const std::function<void()> &open, const std::function<void(QDialog *)> &answer)
{
    bool answered = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || !dialog->windowHandle()
            || !dialog->windowHandle()->isExposed())
            return;
        poll.stop();
        answered = true;
        answer(dialog);
        dialog->reject();
    });
    poll.start();
    open();
    return answered;
}

} // namespace

class TestScreenReaderReading : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void comboBoxValue_data();
    void comboBoxValue();
    void exclusiveChoices_data();
    void exclusiveChoices();
    void pageSwitchSpeaksThePage_data();
    void pageSwitchSpeaksThePage();
    void sessionsAreATable();
    void viewerSpeaksItsPosition();
    void decorationStaysOutOfTheTree_data();
    void decorationStaysOutOfTheTree();

private:
    qsizetype begin();
    QList<AtspiEvent> end(qsizetype from);

    TestSupport::AccessibilityBus m_bus;
    std::unique_ptr<TestSupport::AtspiEventLog> m_log;
    std::vector<std::unique_ptr<QWidget>> m_marks;
};

void TestScreenReaderReading::initTestCase()
{
    if (const QString failure = m_bus.start(); !failure.isEmpty())
        QSKIP(qPrintable(failure));
    UI::Theme::apply(*qApp);
    m_log = std::make_unique<TestSupport::AtspiEventLog>();
    QVERIFY(m_log->start());
}

void TestScreenReaderReading::init()
{
    Core::ApplicationTestHooks::setSystemTrayAvailable([] { return true; });
    AppStateManager::instance().resetForSignOut();
    AppStateManager::instance().setHasRequiredPermissions(true);
}

void TestScreenReaderReading::cleanup()
{
    // Keys the bridge still holds for the bus's answer come home before the next test.
    if (m_log)
        QVERIFY(begin() >= 0);
    Core::ApplicationTestHooks::setSystemTrayAvailable({});
    AppStateManager::instance().resetForSignOut();
    Storage::clearUserProfile();
}

qsizetype TestScreenReaderReading::begin()
{
    return m_log->mark([this](const QString &word) {
        m_marks.push_back(std::make_unique<QWidget>());
        m_marks.back()->setAccessibleName(word);
    });
}

QList<AtspiEvent> TestScreenReaderReading::end(qsizetype from)
{
    const qsizetype to = begin();
    if (from < 0 || to < 0)
        return {};
    return m_log->between(from, to - 1);
}

void TestScreenReaderReading::comboBoxValue_data()
{
    QTest::addColumn<bool>("byKeyboard");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("chosen with the arrow key") << true << u"Mobile app"_s;
    QTest::newRow("set by the program") << false << u"No task"_s;
}

// The chosen task is the combo box's value when the focus reaches it, and a new choice is told
// as a replaced, selected text (what a reader speaks for a combo box's new value).
void TestScreenReaderReading::comboBoxValue()
{
    QFETCH(bool, byKeyboard);
    QFETCH(QString, chosen);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *label = new QLabel(u"Task (optional)"_s, &window);
    auto *before = new QPushButton(u"Start Tracking"_s, &window);
    auto *combo = new QComboBox(&window);
    combo->setAccessibleName(u"Task"_s);
    combo->addItems({ u"No task"_s, u"Website redesign"_s, u"Mobile app"_s });
    combo->setCurrentIndex(1);
    label->setBuddy(combo);
    layout->addWidget(before);
    layout->addWidget(label);
    layout->addWidget(combo);
    QVERIFY(shown(&window));
    before->setFocus(Qt::TabFocusReason);

    const qsizetype from = begin();
    QVERIFY(from >= 0);
    combo->setFocus(Qt::TabFocusReason);
    const qsizetype focused = m_log->waitFor(
            [](const AtspiEvent &event) {
                return event.type == u"object:state-changed:focused"_s && event.detail1 == 1
                       && event.role == u"combo box"_s;
            },
            from);
    QVERIFY2(focused >= 0, qPrintable(describe(m_log->between(from, m_log->count()))));
    QCOMPARE(m_log->events().at(focused).name, u"Task"_s);
    QCOMPARE(readText(u"combo box"_s, u"Task"_s), u"Website redesign"_s);

    const qsizetype change = begin();
    if (byKeyboard)
        QTest::keyClick(combo, Qt::Key_Down);
    else
        combo->setCurrentIndex(0);
    // Keys reach the program once the bus's keyboard listeners let them through.
    QTRY_COMPARE(combo->currentText(), chosen);
    const QList<AtspiEvent> events = end(change);
    const auto inserted = std::find_if(events.cbegin(), events.cend(), [&](const AtspiEvent &e) {
        return e.type == u"object:text-changed:insert"_s && e.role == u"combo box"_s;
    });
    QVERIFY2(inserted != events.cend(), qPrintable(describe(events)));
    QCOMPARE(inserted->data, chosen);
    QCOMPARE(inserted->detail1, 0);
    QCOMPARE(inserted->text, chosen);
    QCOMPARE(readText(u"combo box"_s, u"Task"_s), chosen);
}

void TestScreenReaderReading::exclusiveChoices_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("selected");
    QStringList palettes;
    for (const UI::Theme::Palette &palette : UI::Theme::palettes())
        palettes.append(u"Palette %1"_s.arg(palette.displayName));
    QTest::newRow("Summary's range")
            << u"summary"_s << QStringList{ u"Today"_s, u"This Week"_s } << u"Today"_s;
    QTest::newRow("palettes") << u"settings"_s << palettes
                              << u"Palette %1"_s.arg(UI::Theme::currentPalette().displayName);
}

// Each exclusive choice is a radio button, the chosen one checked, alone with its set in its
// parent: a reader says "radio button, selected, 1 of 7".
void TestScreenReaderReading::exclusiveChoices()
{
    QFETCH(QString, view);
    QFETCH(QStringList, names);
    QFETCH(QString, selected);
    SessionManagerFixture fixture(t0);
    std::unique_ptr<QWidget> shownView;
    if (view == u"summary"_s)
        shownView = std::make_unique<UI::SummaryView>(fixture.engine(), fixture.store.get());
    else
        shownView = std::make_unique<UI::SettingsView>(fixture.engine());
    shownView->resize(460, 900);
    QVERIFY(shown(shownView.get()));

    const std::optional<QList<AtspiNode>> tree = TestSupport::readAtspiTree();
    QVERIFY(tree);
    QString group;
    for (const QString &name : names) {
        const AtspiNode *choice = find(*tree, QString(), name);
        QVERIFY2(choice, qPrintable(name + u"\n"_s + describe(*tree)));
        QCOMPARE(choice->role, u"radio button"_s);
        QCOMPARE(choice->has(u"checked"_s), name == selected);
        QVERIFY(choice->has(u"focusable"_s));
        if (group.isEmpty())
            group = parentPlace(choice->place);
        QCOMPARE(parentPlace(choice->place), group);
    }
    // Nothing else beside them: the reader's count is the set's.
    QList<QString> siblings;
    for (const AtspiNode *child : childrenOf(*tree, group))
        siblings.append(child->name);
    QCOMPARE(siblings, names);
}

void TestScreenReaderReading::pageSwitchSpeaksThePage_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("shift");
    QTest::addColumn<QString>("page");
    QTest::newRow("Ctrl+Tab") << int(Qt::Key_Tab) << false << u"Summary"_s;
    QTest::newRow("Ctrl+Page Down") << int(Qt::Key_PageDown) << false << u"Summary"_s;
    QTest::newRow("Ctrl+Page Up, round the start") << int(Qt::Key_PageUp) << false << u"Settings"_s;
    QTest::newRow("Ctrl+Shift+Tab") << int(Qt::Key_Backtab) << true << u"Settings"_s;
}

// A page switch moves the focus into a page that is a selected page tab named as its tab, so a
// reader speaks the page's name with the control; the bar's tab of it is selected too and none
// of the bar's tabs takes the focus.
void TestScreenReaderReading::pageSwitchSpeaksThePage()
{
    QFETCH(int, key);
    QFETCH(bool, shift);
    QFETCH(QString, page);
    Storage::saveUserProfile(u"Ada Lovelace"_s, u"Acme Works"_s);
    AppStateManager::instance().setIsAuthenticated(true);
    UI::PopoverWindow window;
    QVERIFY(shown(&window));
    window.mainTabs()->setCurrentIndex(0);
    QPushButton *start = nullptr;
    for (QPushButton *button : window.findChildren<QPushButton *>()) {
        if (button->text() == u"Start Tracking"_s && button->isVisible())
            start = button;
    }
    QVERIFY(start);
    start->setFocus(Qt::TabFocusReason);
    // Or the control the page itself gives the focus to (a notice's button).
    QWidget *tracker = window.mainTabs()->widget(0);
    QTRY_VERIFY(QApplication::focusWidget() && tracker->isAncestorOf(QApplication::focusWidget()));

    // The listener has read all the program said before the key.
    const qsizetype from = begin();
    QVERIFY2(from >= 0, "the listener never heard the mark raised before the key");
    Qt::KeyboardModifiers modifiers = Qt::ControlModifier;
    if (shift)
        modifiers |= Qt::ShiftModifier;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
    // The bridge holds each key until the accessibility bus answers for it, late on a busy
    // machine.
    QTRY_COMPARE_WITH_TIMEOUT(window.mainTabs()->tabText(window.mainTabs()->currentIndex()), page,
                              60000);
    const qsizetype focused = m_log->waitFor(
            [](const AtspiEvent &event) {
                return event.type == u"object:state-changed:focused"_s && event.detail1 == 1;
            },
            from, 60000);
    QVERIFY2(focused >= 0, qPrintable(u"no focus event after the page switch; heard:\n"_s
                                      + describe(m_log->between(from, m_log->count()))));

    const std::optional<QList<AtspiNode>> tree = TestSupport::readAtspiTree();
    QVERIFY(tree);
    const AtspiNode *focus = nullptr;
    for (const AtspiNode &node : *tree) {
        if (node.has(u"focused"_s))
            focus = &node;
    }
    QVERIFY2(focus, qPrintable(describe(*tree)));
    // The page shown, around the focus, and the bar's four tabs, none of which takes the focus.
    int barTabs = 0;
    int pages = 0;
    for (const AtspiNode &node : *tree) {
        if (node.role != u"page tab"_s)
            continue;
        QVERIFY2(node.has(u"selected"_s) == (node.name == page), qPrintable(node.describe()));
        if (focus->place.startsWith(node.place + u'/')) {
            ++pages;
            QCOMPARE(node.name, page);
        } else {
            ++barTabs;
            QVERIFY2(!node.has(u"focusable"_s), qPrintable(node.describe()));
        }
    }
    QCOMPARE(barTabs, 4);
    QVERIFY2(pages == 1, qPrintable(focus->describe() + u"\n"_s + describe(*tree)));
}

// The day's sessions are a table: its column headers, each cell with its row, column and header,
// the arrow keys moving the focus cell by cell.
void TestScreenReaderReading::sessionsAreATable()
{
    const QDateTime noon = QDate::currentDate().startOfDay().addSecs(12 * 3600);
    SessionManagerFixture fixture(noon);
    const QDateTime first = QDate::currentDate().startOfDay().addSecs(9 * 3600);
    fixture.store->appendSessionHistory(finishedAt(u"Website redesign"_s, first, 1800));
    fixture.store->appendSessionHistory(finishedAt(u"Mobile app"_s, first.addSecs(3600), 3660));
    UI::SummaryView view(fixture.engine(), fixture.store.get());
    view.resize(460, 640);
    QVERIFY(shown(&view));
    QTRY_VERIFY(view.findChild<QWidget *>(u"Summary_Table"_s));

    const std::optional<QJsonObject> table = readTable(u"Sessions today"_s);
    QVERIFY(table);
    QCOMPARE(table->value(u"rows"_s).toInt(), 2);
    QCOMPARE(table->value(u"columns"_s).toInt(), 3);
    const QJsonArray headers = table->value(u"headers"_s).toArray();
    QCOMPARE(headers, (QJsonArray{ u"START"_s, u"TASK"_s, u"DURATION"_s }));
    const QJsonArray cells = table->value(u"cells"_s).toArray();
    const QStringList expected[2] = {
        { first.addSecs(3600).toString(u"d MMM HH:mm"_s), u"Mobile app"_s, u"1h 1m"_s },
        { first.toString(u"d MMM HH:mm"_s), u"Website redesign"_s, u"30m"_s },
    };
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 3; ++column) {
            const QJsonObject cell = cells.at(row).toArray().at(column).toObject();
            QCOMPARE(cell.value(u"role"_s).toString(), u"table cell"_s);
            QCOMPARE(cell.value(u"name"_s).toString(), expected[row].at(column));
            QCOMPARE(cell.value(u"row"_s).toInt(), row);
            QCOMPARE(cell.value(u"column"_s).toInt(), column);
            QCOMPARE(cell.value(u"header"_s).toString(), headers.at(column).toString());
            QVERIFY(cell.value(u"parentIsTable"_s).toBool());
        }
    }

    // Tab reaches the table once; the arrows move cell by cell, each focus a table cell.
    const auto focusedCell = [this](qsizetype from) -> std::optional<AtspiEvent> {
        const qsizetype at = m_log->waitFor(
                [](const AtspiEvent &event) {
                    return event.type == u"object:state-changed:focused"_s && event.detail1 == 1
                           && event.role == u"table cell"_s;
                },
                from);
        if (at < 0)
            return std::nullopt;
        return m_log->events().at(at);
    };
    auto *today = view.findChild<QPushButton *>(u"Summary_TodayButton"_s);
    today->setFocus(Qt::TabFocusReason);
    qsizetype from = begin();
    QTest::keyClick(today, Qt::Key_Tab);
    std::optional<AtspiEvent> cell = focusedCell(from);
    QVERIFY(cell);
    QCOMPARE(cell->name, expected[0].at(0));
    from = begin();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    cell = focusedCell(from);
    QVERIFY(cell);
    QCOMPARE(cell->name, expected[1].at(0));
    from = begin();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    cell = focusedCell(from);
    QVERIFY(cell);
    QCOMPARE(cell->name, expected[1].at(1));
    // Tab leaves the table, and Shift+Tab comes back to the cell last used.
    QWidget *used = QApplication::focusWidget();
    QTest::keyClick(used, Qt::Key_Tab);
    QTRY_VERIFY(QApplication::focusWidget() != used);
    from = begin();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    cell = focusedCell(from);
    QVERIFY(cell);
    QCOMPARE(cell->name, expected[1].at(1));
}

// Opened from the keyboard, the viewer rings its focused step button; the arrow keys step, each
// step tells the new position on the focused button and the picture what it shows.
void TestScreenReaderReading::viewerSpeaksItsPosition()
{
    UI::ScreenshotsView view([](const QDateTime &) { return Models::ScreenshotReport(); });
    view.resize(460, 640);
    QVERIFY(shown(&view));
    // The viewer is opened from the keyboard: the window's focus moved by Tab.
    QTest::keyClick(&view, Qt::Key_Tab);
    QTRY_VERIFY(view.window()->testAttribute(Qt::WA_KeyboardFocusChange));
    const QList<QString> urls{ u"file:///nowhere/first.png"_s, u"file:///nowhere/second.png"_s };
    const QList<QString> descriptions{ u"Taken at 09:14:30, screen 1 of 2"_s,
                                       u"Taken at 09:14:30, screen 2 of 2"_s };
    bool checked = false;
    QVERIFY(answerModal(
            [&] { UI::ScreenshotsView::openViewer(&view, u"09:10 - 09:20"_s, urls, descriptions); },
            [&](QDialog *dialog) {
                QVERIFY(QTest::qWaitForWindowActive(dialog));
                QTRY_VERIFY(QApplication::focusWidget()
                            && dialog->isAncestorOf(QApplication::focusWidget()));
                QWidget *focus = QApplication::focusWidget();
                QCOMPARE(focus->accessibleName(), u"Next image"_s);
                QTRY_COMPARE(UI::Theme::FocusRing::target(), focus);
                QCOMPARE(focus->accessibleDescription(), u"1 / 2"_s);

                const qsizetype from = begin();
                QTest::keyClick(focus, Qt::Key_Right);
                auto *counter = dialog->findChild<QLabel *>(u"ScreenshotViewer_Counter"_s);
                QTRY_COMPARE(counter->text(), u"2 / 2"_s);
                const QList<AtspiEvent> events = end(from);
                const auto told = std::find_if(events.cbegin(), events.cend(), [](const auto &e) {
                    return e.type == u"object:state-changed:focused"_s && e.detail1 == 1
                           && e.role == u"push button"_s;
                });
                QVERIFY2(told != events.cend(), qPrintable(describe(events)));
                QCOMPARE(told->name, u"Previous image"_s);
                QCOMPARE(told->description, u"2 / 2"_s);
                QTRY_COMPARE(UI::Theme::FocusRing::target(), QApplication::focusWidget());

                const std::optional<QList<AtspiNode>> tree = TestSupport::readAtspiTree();
                QVERIFY(tree);
                bool picture = false;
                for (const AtspiNode &node : *tree)
                    picture = picture || node.description == descriptions.at(1);
                QVERIFY2(picture, qPrintable(describe(*tree)));

                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
                QTRY_COMPARE(counter->text(), u"1 / 2"_s);
                // The bridge holds each key until the bus let it through: a round trip over the
                // bus sees the last one home before the viewer closes.
                QVERIFY(begin() >= 0);
                checked = true;
            }));
    QVERIFY(checked);
}

void TestScreenReaderReading::decorationStaysOutOfTheTree_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<int>("tab");
    QTest::newRow("sign-in") << false << 0;
    QTest::newRow("Tracker") << true << 0;
    QTest::newRow("Summary") << true << 1;
    QTest::newRow("Screenshots") << true << 2;
    QTest::newRow("Settings") << true << 3;
}

// What a reader passes through and flat review reads: the window is a frame, and no stack, rule,
// empty label or field icon is read out.
void TestScreenReaderReading::decorationStaysOutOfTheTree()
{
    QFETCH(bool, signedIn);
    QFETCH(int, tab);
    if (signedIn) {
        Storage::saveUserProfile(u"Ada Lovelace"_s, u"Acme Works"_s);
        AppStateManager::instance().setIsAuthenticated(true);
    }
    UI::PopoverWindow window;
    QVERIFY(shown(&window));
    if (signedIn)
        window.mainTabs()->setCurrentIndex(tab);
    QCoreApplication::processEvents();

    const std::optional<QList<AtspiNode>> tree = TestSupport::readAtspiTree();
    QVERIFY(tree);
    QStringList problems;
    for (const AtspiNode &node : *tree) {
        if (node.place.isEmpty())
            continue;
        const bool window = !node.place.contains(u'/');
        if (window && node.role != u"frame"_s)
            problems.append(u"the window is no frame: "_s + node.describe());
        if (!window && node.role == u"frame"_s)
            problems.append(u"a frame inside: "_s + node.describe());
        if (node.role == u"layered pane"_s)
            problems.append(u"a layered pane: "_s + node.describe());
        // (Status lines that are empty until an answer comes are the announcements' own.)
        if ((node.role == u"icon"_s || node.role == u"image"_s) && node.name.trimmed().isEmpty())
            problems.append(u"unnamed: "_s + node.describe());
        if (node.role == u"push button"_s && node.name == u"Email"_s)
            problems.append(u"the field's icon as a button: "_s + node.describe());
    }
    if (!problems.isEmpty()) {
        for (const AtspiNode &node : *tree)
            qInfo("%s", qPrintable(node.describe()));
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
}

CLOCKWARDEN_TEST_MAIN(TestScreenReaderReading)
#include "tst_screenreaderreading.moc"
