#include "ChannelDistance.h"
#include "FreshXdgRoot.h"
#include "TestEnvironment.h"

#include "storage/StoreTestHooks.h"
#include "ui/theme/ColorVariables.h"
#include "ui/theme/Contrast.h"
#include "ui/theme/Theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>

using namespace UI::Theme;
using namespace Qt::StringLiterals;
using TestSupport::channelDistance;

namespace {

QByteArray describe(const QColor &actual, const QColor &expected)
{
    return (actual.name() + u" instead of "_s + expected.name()).toLatin1();
}

QColor highlight()
{
    return QApplication::palette().color(QPalette::Highlight);
}

QPoint freshPlace()
{
    static int calls = 0;
    ++calls;
    return { 37 * calls, 23 * calls };
}

void addPaletteRows()
{
    QTest::addColumn<QString>("palette");
    QTest::addColumn<bool>("byKeyboard");
    for (const QString &palette : { u"pink"_s, u"teal"_s, u"black"_s }) {
        QTest::addRow("%s, pointer", qPrintable(palette)) << palette << false;
        QTest::addRow("%s, arrow keys", qPrintable(palette)) << palette << true;
    }
}

} // namespace

// The windows the theme's sheet draws that pop up over the window: menus (the tray's, where Qt
// draws it) and the drop-down list of a combo box.
class TestThemePopups : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void menuHighlightsItem_data();
    void menuHighlightsItem();
    void dropDownFillsItemAndHasOneEdge_data();
    void dropDownFillsItemAndHasOneEdge();

private:
    FreshXdgRoot m_root;
};

void TestThemePopups::initTestCase()
{
    Storage::PreferencesTestHooks::reopen();
    apply(*qApp);
}

void TestThemePopups::menuHighlightsItem_data()
{
    addPaletteRows();
}

void TestThemePopups::menuHighlightsItem()
{
    QFETCH(QString, palette);
    QFETCH(bool, byKeyboard);
    applyPalette(*qApp, palette);

    QMenu menu;
    for (const QString &text : { u"Open App"_s, u"Check for Updates\u2026"_s, u"Settings\u2026"_s })
        menu.addAction(text);
    menu.addSeparator();
    menu.addAction(u"Quit"_s);
    // Qt drops a pointer move to where the pointer already was: each row's menu opens in a
    // place of its own.
    menu.popup(QPoint(1400, 100) + freshPlace());
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    QAction *wanted = menu.actions().at(1);
    if (byKeyboard) {
        QTest::keyClick(&menu, Qt::Key_Down);
        QTest::keyClick(&menu, Qt::Key_Down);
    } else {
        // On a loaded machine a move can reach the menu before it takes moves: move again, a
        // pixel aside so that Qt does not drop it as no move, until the entry is highlighted.
        const QPoint centre = menu.actionGeometry(wanted).center();
        bool highlighted = false;
        for (int attempt = 0; attempt < 10 && !highlighted; ++attempt) {
            QTest::mouseMove(&menu, centre + QPoint(attempt % 2, 0));
            highlighted = QTest::qWaitFor([&] { return menu.activeAction() == wanted; }, 500);
        }
    }
    QTRY_COMPARE(menu.activeAction(), wanted);

    // The highlighted entry is filled with the selection colour, its text in the colour that
    // reads on it; the others lie on the menu's surface.
    const QImage shot = menu.grab().toImage();
    const QRect item = menu.actionGeometry(wanted);
    const QColor fill = shot.pixelColor(item.left() + 4, item.center().y());
    QVERIFY2(channelDistance(fill, highlight()) <= 2, describe(fill, highlight()));
    const QRect other = menu.actionGeometry(menu.actions().at(0));
    const QColor rest = shot.pixelColor(other.left() + 4, other.center().y());
    const QColor surface = QColor::fromString(currentPalette().surface);
    QVERIFY2(channelDistance(rest, surface) <= 2, describe(rest, surface));
    double text = 1;
    for (int x = item.left(); x < item.right(); ++x)
        text = std::max(text, contrastRatio(shot.pixelColor(x, item.center().y()), fill));
    QVERIFY2(text >= kNormalTextContrast, qPrintable(QString::number(text)));
}

void TestThemePopups::dropDownFillsItemAndHasOneEdge_data()
{
    addPaletteRows();
}

void TestThemePopups::dropDownFillsItemAndHasOneEdge()
{
    QFETCH(QString, palette);
    QFETCH(bool, byKeyboard);
    applyPalette(*qApp, palette);

    QWidget window;
    window.setGeometry(1500, 300, 320, 80);
    auto *combo = new QComboBox(&window);
    combo->addItems({ u"No task"_s, u"Quarterly report"_s, u"Design review"_s });
    combo->setCurrentIndex(1);
    (new QVBoxLayout(&window))->addWidget(combo);
    window.move(window.pos() + freshPlace());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    combo->showPopup();
    QAbstractItemView *list = combo->view();
    QWidget *popup = list->window();
    QVERIFY(QTest::qWaitForWindowExposed(popup));
    const QModelIndex wanted = list->model()->index(2, 0);
    if (byKeyboard)
        QTest::keyClick(list, Qt::Key_Down);
    else
        QTest::mouseMove(list->viewport(), list->visualRect(wanted).center());
    QTRY_COMPARE(list->currentIndex(), wanted);

    // The entry under the pointer or the arrow keys is filled, not just outlined.
    const QImage shot = popup->grab().toImage();
    const QRect item
            = list->visualRect(wanted).translated(list->viewport()->mapTo(popup, QPoint()));
    const QColor fill = shot.pixelColor(item.center().x(), item.center().y() - 3);
    QVERIFY2(channelDistance(fill, highlight()) <= 2, describe(fill, highlight()));
    // One edge in the palette's border colour, the list's surface right inside it: no second,
    // grey frame around the list.
    const QColor border = QColor::fromString(currentPalette().border);
    const QColor surface = QColor::fromString(currentPalette().surface);
    const int middle = shot.height() / 2;
    QVERIFY2(channelDistance(shot.pixelColor(0, middle), border) <= 2,
             describe(shot.pixelColor(0, middle), border));
    for (int inset = 1; inset <= 3; ++inset) {
        const QColor inside = shot.pixelColor(inset, middle);
        QVERIFY2(channelDistance(inside, surface) <= 2, describe(inside, surface));
        const QColor top = shot.pixelColor(shot.width() / 2, inset);
        QVERIFY2(channelDistance(top, surface) <= 2, describe(top, surface));
    }
    combo->hidePopup();
}

CLOCKWARDEN_TEST_MAIN(TestThemePopups)
#include "tst_themepopups.moc"
