/*
 * Checks ElidingComboBox under the program's theme. When a long current item is cut, it must end
 * with an ellipsis and show the whole name as a tool tip. The popup list must stay within the
 * window's right edge and on the screen, and each of its rows is shortened on its own. Picker
 * builds a shown 300 px window with the box inset 80 px from the left. initTestCase keeps the
 * preferences and theme set up for the whole run through m_root. cleanup hides any tip so the next
 * case starts without one.
 */
#include "FreshXdgRoot.h"
#include "TestEnvironment.h"
#include "storage/StoreTestHooks.h"
#include "ui/theme/Theme.h"
#include "ui/widgets/ElidingComboBox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QToolTip>

#include <memory>

using namespace Qt::StringLiterals;
using UI::ElidingComboBox;

namespace {

const QChar ellipsis(0x2026);
const QString longTask
        = u"Quarterly compliance review of supplier contracts for the northern region"_s;

// A window 300 px wide with the picker 80 px in from its left, as in the task card.
struct Picker
{
    Picker()
    {
        auto *layout = new QHBoxLayout(&window);
        // Margins of 80 on the left and 20 on the right leave the box 300 - 80 - 20 = 200 px.
        layout->setContentsMargins(80, 10, 20, 10);
        combo = new ElidingComboBox(&window);
        combo->addItems({ u"No task"_s, u"Design review"_s, longTask });
        layout->addWidget(combo);
        window.resize(300, 60);
        window.show();
    }

    QWidget window;
    ElidingComboBox *combo = nullptr;
};

// at is in the widget's own coordinates, so a single row of the popup's viewport can be pointed
// at.
void askForToolTip(QWidget *widget, const QPoint &at)
{
    QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &help);
}

} // namespace

class TestElidingComboBox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void longNameEndsWithAnEllipsis();
    void listStaysInsideTheWindow();

private:
    std::unique_ptr<FreshXdgRoot> m_root;
};

// In the program's style, which draws the list's rows as menu entries.
void TestElidingComboBox::initTestCase()
{
    m_root = std::make_unique<FreshXdgRoot>();
    Storage::PreferencesTestHooks::reopen();
    UI::Theme::apply(*qApp);
}

void TestElidingComboBox::cleanup()
{
    QToolTip::hideText();
}

void TestElidingComboBox::longNameEndsWithAnEllipsis()
{
    Picker picker;
    QVERIFY(QTest::qWaitForWindowExposed(&picker.window));
    // Its names do not widen the window.
    QVERIFY(picker.window.minimumSizeHint().width() <= 300);
    QCOMPARE(picker.window.width(), 300);

    // Row 1 fits, so it shows no ellipsis and no tip. Row 2 is longTask and must be cut.
    picker.combo->setCurrentIndex(1);
    QVERIFY(!picker.combo->isElided());
    QCOMPARE(picker.combo->shownText(), u"Design review"_s);
    askForToolTip(picker.combo, QPoint(5, 5));
    QTRY_VERIFY(!QToolTip::isVisible());

    picker.combo->setCurrentIndex(2);
    QCOMPARE(picker.combo->currentText(), longTask);
    QVERIFY(picker.combo->isElided());
    QVERIFY(picker.combo->shownText().endsWith(ellipsis));
    // chopped(1) drops the ellipsis. What is left must be the start of the full name, so the cut
    // removes only the end.
    QVERIFY(longTask.startsWith(picker.combo->shownText().chopped(1)));
    askForToolTip(picker.combo, QPoint(5, 5));
    QTRY_COMPARE(QToolTip::text(), longTask);
}

void TestElidingComboBox::listStaysInsideTheWindow()
{
    Picker picker;
    QVERIFY(QTest::qWaitForWindowExposed(&picker.window));
    // The list lives in its own top-level window, reached through the view, and that window needs
    // its own exposure wait.
    picker.combo->showPopup();
    QWidget *list = picker.combo->view()->window();
    QVERIFY(QTest::qWaitForWindowExposed(list));

    // From the picker's left edge at most to the window's right one, and on the screen.
    const QRect window = picker.window.geometry();
    const QRect shown = list->geometry();
    // Both rectangles are the geometry of top-level windows, so their right edges are compared in
    // screen coordinates.
    QVERIFY2(shown.right() <= window.right(),
             qPrintable(u"%1 > %2"_s.arg(shown.right()).arg(window.right())));
    QVERIFY(picker.combo->screen()->availableGeometry().contains(shown));
    // The list may be wider than the box, but never narrower, while still stopping at the window's
    // right edge.
    QVERIFY(shown.width() >= picker.combo->width());

    // The long row does not fit: it ends with "…", its text keeps clear of the row's right edge,
    // and it shows its whole name when pointed at.
    QAbstractItemView *view = picker.combo->view();
    const QRect row = view->visualRect(view->model()->index(2, 0));
    const QString shownRow = picker.combo->shownRowText(2);
    QVERIFY(shownRow.endsWith(ellipsis));
    QVERIFY(longTask.startsWith(shownRow.chopped(1)));
    QCOMPARE(picker.combo->shownRowText(1), u"Design review"_s);
    // The last 16 pixel columns of the grabbed row must all match the pixel at the middle of its
    // right edge. No glyph or ellipsis may be drawn within 16 px of the row's end.
    const QImage painted = view->viewport()->grab(row).toImage();
    const QRgb background = painted.pixel(painted.width() - 1, painted.height() / 2);
    for (int x = painted.width() - 16; x < painted.width(); ++x) {
        for (int y = 0; y < painted.height(); ++y)
            QCOMPARE(painted.pixel(x, y), background);
    }
    askForToolTip(view->viewport(), row.center());
    QTRY_COMPARE(QToolTip::text(), longTask);
    // The tip is hidden, and the hide waited for, so the short-row check below cannot see the long
    // row's tip.
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    const QRect shortRow = view->visualRect(view->model()->index(1, 0));
    askForToolTip(view->viewport(), shortRow.center());
    // The short row is not cut, so either no tip shows or the tip is not that row's name.
    QVERIFY(!QToolTip::isVisible() || QToolTip::text() != u"Design review"_s);
    picker.combo->hidePopup();
}

CLOCKWARDEN_TEST_MAIN(TestElidingComboBox)
#include "tst_elidingcombobox.moc"
