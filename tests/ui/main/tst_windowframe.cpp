/*
 * Checks how the popover window is sized to its screen, with a preferred size of 460 x 640
 * throughout. fittedSize is fed the room that WindowFrame::room leaves in an available area once a
 * frame's margins are taken off. A real PopoverWindow is then shown, signed out and signed in, to
 * see its whole frame inside the screen's available geometry. cleanup resets the shared
 * application state so the signed-in flag that one row sets does not carry into the next.
 */
#include "TestEnvironment.h"

#include "core/AppStateManager.h"
#include "ui/main/PopoverWindow.h"
#include "ui/main/WindowFrame.h"
#include "ui/widgets/IconTabWidget.h"

#include <QApplication>
#include <QScreen>
#include <QTabBar>
#include <QTest>

using namespace Qt::StringLiterals;
using UI::WindowFrame;

// Also run with QT_SCALE_FACTOR=2 on a screen 1000 px high (CMakeLists.txt): the window's
// 460 x 640 are then 1280 px, more than the screen has.
class TestWindowFrame : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void fittedSize_data();
    void fittedSize();
    void popoverFitsItsScreen_data();
    void popoverFitsItsScreen();
};

void TestWindowFrame::cleanup()
{
    Core::AppStateManager::instance().resetForSignOut();
}

void TestWindowFrame::fittedSize_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QSize>("fitted");

    const QMargins none;
    const QMargins titled(1, 24, 1, 1);
    // With no margins and 2560 x 800 available, the room exceeds 460 x 640 on both axes, so the
    // preferred size comes back unchanged.
    QTest::newRow("room to spare") << QRect(0, 0, 2560, 800) << none << QSize(460, 640);
    QTest::newRow("room to spare, framed") << QRect(0, 30, 1920, 1050) << titled << QSize(460, 640);
    // Only the height is cut here: 500 available is less than 640, while 800 is wide enough for
    // 460, giving 460 x 500.
    QTest::newRow("scale 2 on a 1000 px screen")
            << QRect(0, 0, 800, 500) << none << QSize(460, 500);
    // 485 high less 24 + 1 of frame leaves 460, so the height is clamped to 460 while the width
    // still fits.
    QTest::newRow("scale 2, a panel and a title bar")
            << QRect(0, 15, 800, 485) << titled << QSize(460, 460);
    // 400 less 1 + 1 wide and 300 less 24 + 1 high leave 398 x 275, so both axes are clamped.
    QTest::newRow("narrow and low") << QRect(0, 0, 400, 300) << titled << QSize(398, 275);
}

void TestWindowFrame::fittedSize()
{
    QFETCH(QRect, available);
    QFETCH(QMargins, frame);
    QFETCH(QSize, fitted);
    QCOMPARE(WindowFrame::fittedSize(QSize(460, 640), WindowFrame::room(available, frame)), fitted);
}

void TestWindowFrame::popoverFitsItsScreen_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::newRow("sign-in page") << false;
    QTest::newRow("main page") << true;
}

void TestWindowFrame::popoverFitsItsScreen()
{
    QFETCH(bool, signedIn);
    // Set before the window is built, so it opens on the page for that state; cleanup undoes it.
    Core::AppStateManager::instance().setIsAuthenticated(signedIn);
    UI::PopoverWindow window;
    window.showAndActivate();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The whole window, frame and all, inside the screen's available area, as large as the
    // preferred size allows.
    const QRect available = window.screen()->availableGeometry();
    const QSize room = WindowFrame::room(available, window.windowHandle()->frameMargins());
    // QTRY because the window may settle its size after it is exposed; the size must be the
    // preferred size clipped to the room, never larger.
    QTRY_COMPARE(window.size(), QSize(460, 640).boundedTo(room));
    QVERIFY2(available.contains(window.frameGeometry()),
             qPrintable(u"%1,%2 %3x%4"_s.arg(window.frameGeometry().x())
                                .arg(window.frameGeometry().y())
                                .arg(window.frameGeometry().width())
                                .arg(window.frameGeometry().height())));
    // A minimum size larger than the room would stop the window from taking the size checked
    // above.
    QVERIFY(window.minimumWidth() <= room.width() && window.minimumHeight() <= room.height());
    // Only the signed-in page has the tab bar that is checked below.
    if (!signedIn)
        return;
    // The tab bar along the bottom is on screen.
    const QTabBar *tabs = window.mainTabs()->tabBar();
    QTRY_VERIFY(tabs->isVisible());
    // The bar's rectangle is mapped into window coordinates, so containment shows that shrinking
    // the height has not pushed the bottom tabs out of view.
    const QRect bar(tabs->mapTo(&window, QPoint()), tabs->size());
    QVERIFY(window.rect().contains(bar));
}

CLOCKWARDEN_TEST_MAIN(TestWindowFrame)
#include "tst_windowframe.moc"
