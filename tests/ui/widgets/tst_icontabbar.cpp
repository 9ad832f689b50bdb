/*
 * Tests the icon tab bar by grabbing its painted image and sampling pixels: the current tab's icon
 * must take the theme's current-tab colour, the others the idle colour, and a palette switch must
 * show on the next paint. init builds a new two-tab widget with square SVG icons written into a
 * temporary directory, under the pink palette, and cleanup destroys it, so each test starts with
 * tab 0 current. initTestCase creates the fresh XDG root and reopens preferences before the theme
 * is applied once for the whole run.
 */
#include "FreshXdgRoot.h"
#include "TestEnvironment.h"

#include "storage/StoreTestHooks.h"
#include "ui/theme/Contrast.h"
#include "ui/theme/Theme.h"
#include "ui/widgets/IconTabBar.h"
#include "ui/widgets/IconTabWidget.h"

#include <QApplication>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using UI::IconTabBar;
using UI::IconTabWidget;

namespace {

// True when each RGB channel of a is within tolerance of the colour parsed from expected; alpha is
// ignored. With the default 2, a sampled red of 0x20 still matches an expected 0x22.
bool near(const QColor &a, const QString &expected, int tolerance = 2)
{
    const QColor b = QColor::fromString(expected);
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
           && qAbs(a.blue() - b.blue()) <= tolerance;
}

// The top line is drawn antialiased on the pixel edge, so it blends into the strip.
bool between(const QColor &c, const QString &one, const QString &other)
{
    const QColor a = QColor::fromString(one);
    const QColor b = QColor::fromString(other);
    // Admits a channel up to one unit outside the range the two colours span, e.g. 10 and 40 admit
    // 9 to 41. The final c != a rejects a pixel that is exactly the first colour, so the line must
    // really have blended in.
    const auto inside
            = [](int v, int x, int y) { return v >= qMin(x, y) - 1 && v <= qMax(x, y) + 1; };
    return inside(c.red(), a.red(), b.red()) && inside(c.green(), a.green(), b.green())
           && inside(c.blue(), a.blue(), b.blue()) && c != a;
}

QPoint iconCentre(IconTabBar *bar, int index)
{
    const QRect r = bar->tabRect(index);
    // Middle of the tab across and 7 + 11 = 18 pixels below its top, the spot sampled as the
    // icon's centre; a tab from x 0 to 149 yields x 74 by integer division.
    return QPoint((r.left() + r.right()) / 2, r.top() + 7 + 11);
}

} // namespace

class TestIconTabBar : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void sizesTabsEvenly();
    void paintsTheCurrentTabInTheBrandColour();
    void currentTabStandsOutInEveryPalette_data();
    void currentTabStandsOutInEveryPalette();
    void missingIconLeavesTheText();
    void newPathGivesANewRenderer();

private:
    // Writes a 24×24 SVG filled with black and returns its path. The tests expect the bar to paint
    // it in the tab colours instead. If the file cannot be opened, the path is still returned.
    QString square(const QString &name);

    // Lives for the whole run, from initTestCase until the test object is destroyed.
    std::unique_ptr<FreshXdgRoot> m_root;
    QTemporaryDir m_dir;
    std::unique_ptr<IconTabWidget> m_tabs;
    // Non-owning pointer into m_tabs. It dangles after cleanup until init sets it again.
    IconTabBar *m_bar = nullptr;
};

void TestIconTabBar::initTestCase()
{
    m_root = std::make_unique<FreshXdgRoot>();
    // Reopened after the XDG root is replaced, so preferences come from the fresh location before
    // the theme reads them.
    Storage::PreferencesTestHooks::reopen();
    UI::Theme::apply(*qApp);
}

QString TestIconTabBar::square(const QString &name)
{
    const QString path = m_dir.filePath(name + u".svg"_s);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" "
                   "viewBox=\"0 0 24 24\"><rect x=\"0\" y=\"0\" width=\"24\" height=\"24\" "
                   "fill=\"#000000\"/></svg>\n");
    }
    return path;
}

void TestIconTabBar::init()
{
    // The palette is application-wide and several tests switch it, so each test is reset to pink
    // here.
    UI::Theme::applyPalette(*qApp, u"pink"_s);
    m_tabs = std::make_unique<IconTabWidget>();
    m_tabs->resize(300, 200);
    m_tabs->addTab(new QWidget, u"Tracker"_s);
    m_tabs->addTab(new QWidget, u"Summary"_s);
    m_bar = m_tabs->iconTabBar();
    m_bar->setTabIconPath(0, square(u"first"_s));
    m_bar->setTabIconPath(1, square(u"second"_s));
    m_tabs->show();
    // Pixels mean nothing until the window is exposed, so init fails the test otherwise.
    QVERIFY(QTest::qWaitForWindowExposed(m_tabs.get()));
}

void TestIconTabBar::cleanup()
{
    // Destroys the widget and its bar, so a tab change in one test does not leak into the next.
    m_tabs.reset();
}

void TestIconTabBar::sizesTabsEvenly()
{
    IconTabBar empty;
    QCOMPARE(empty.tabSizeHint(0), QSize(70, 50));

    IconTabBar three;
    // 301 pixels over 3 tabs gives 100 each: the leftover pixel is dropped, not spread.
    three.resize(301, 50);
    for (int i = 0; i < 3; ++i)
        three.addTab(u"Tab"_s);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(three.tabSizeHint(i), QSize(100, 50));

    // The widget puts the bar at the bottom in document mode, and the bar is exactly the 50 pixels
    // of its size hint.
    QCOMPARE(m_tabs->tabPosition(), QTabWidget::South);
    QVERIFY(m_tabs->documentMode());
    QCOMPARE(m_tabs->tabBar(), m_bar);
    QCOMPARE(m_bar->height(), 50);
}

void TestIconTabBar::paintsTheCurrentTabInTheBrandColour()
{
    QImage image = m_bar->grab().toImage();
    // Tab 0 is current after init, so its icon takes the current colour and tab 1's icon the idle
    // colour.
    QVERIFY(near(image.pixelColor(iconCentre(m_bar, 0)), UI::Theme::tabCurrentColor));
    QVERIFY(near(image.pixelColor(iconCentre(m_bar, 1)), UI::Theme::tabIdleColor));
    // (2, 25) lies left of the first icon at mid-height of the 50-pixel bar, a plain chrome pixel.
    QVERIFY(near(image.pixelColor(2, 25), UI::Theme::chromeColor));
    QVERIFY(between(image.pixelColor(150, 0), UI::Theme::chromeColor, UI::Theme::borderColor));

    m_tabs->setCurrentIndex(1);
    image = m_bar->grab().toImage();
    QVERIFY(near(image.pixelColor(iconCentre(m_bar, 0)), UI::Theme::tabIdleColor));
    QVERIFY(near(image.pixelColor(iconCentre(m_bar, 1)), UI::Theme::tabCurrentColor));

    // No signal needed: the next paint reads the new palette's colours.
    UI::Theme::applyPalette(*qApp, u"teal"_s);
    image = m_bar->grab().toImage();
    // Teal's accent, darkened in its hue until it reads on the bar.
    QCOMPARE(UI::Theme::tabCurrentColor, u"#20766B"_s);
    QVERIFY(near(image.pixelColor(iconCentre(m_bar, 1)), UI::Theme::tabCurrentColor));
    // Under teal, the idle icon and the chrome are checked against literal colours rather than the
    // Theme fields.
    QVERIFY(near(image.pixelColor(iconCentre(m_bar, 0)), u"#181A20"_s));
    QVERIFY(near(image.pixelColor(2, 25), u"#E3F3EF"_s));
}

void TestIconTabBar::currentTabStandsOutInEveryPalette_data()
{
    QTest::addColumn<QString>("palette");
    // One row per palette, named by its id, so a failure names the palette.
    for (const UI::Theme::Palette &palette : UI::Theme::palettes())
        QTest::newRow(qPrintable(palette.id)) << palette.id;
}

// Read off the painted bar: the current tab stands 2:1 apart from the others, and where its colour
// has no hue of its own to set it apart (a grey brand) it is the one farther from the chrome.
void TestIconTabBar::currentTabStandsOutInEveryPalette()
{
    QFETCH(QString, palette);
    UI::Theme::applyPalette(*qApp, palette);
    const QImage image = m_bar->grab().toImage();
    const QColor current = image.pixelColor(iconCentre(m_bar, 0));
    const QColor other = image.pixelColor(iconCentre(m_bar, 1));
    const QColor chrome = image.pixelColor(2, 25);
    // 1.95 rather than 2 leaves room for antialiasing in the sampled pixels.
    QVERIFY2(UI::Theme::contrastRatio(current, other) >= 1.95,
             qPrintable(current.name() + u" against "_s + other.name()));
    // A saturation below 40 out of 255 counts as having no hue of its own.
    if (current.hsvSaturation() < 40) {
        QVERIFY2(UI::Theme::contrastRatio(current, chrome)
                         > UI::Theme::contrastRatio(other, chrome),
                 qPrintable(current.name() + u" dimmer than "_s + other.name()));
    }
    // Applying a palette must also set the brand colour. The values are compared as QColor so the
    // letter case of the hex strings does not matter.
    QCOMPARE(QColor::fromString(UI::Theme::brandColor),
             QColor::fromString(UI::Theme::paletteById(palette).brand));
}

void TestIconTabBar::missingIconLeavesTheText()
{
    // A path to a file that does not exist still yields a renderer, an invalid one, and the same
    // pointer comes back on the next call.
    m_bar->setTabIconPath(0, m_dir.filePath(u"missing.svg"_s));
    QSvgRenderer *renderer = m_bar->tabRenderer(0);
    QVERIFY(renderer);
    QVERIFY(!renderer->isValid());
    QCOMPARE(m_bar->tabRenderer(0), renderer);

    const QImage image = m_bar->grab().toImage();
    QVERIFY(near(image.pixelColor(iconCentre(m_bar, 0)), UI::Theme::chromeColor));
    const QRect r = m_bar->tabRect(0);
    int brandPixels = 0;
    // Scans from 30 pixels below the tab's top to its bottom, counting pixels within 30 per
    // channel of the current colour. More than 5 shows the label was still drawn in that colour.
    for (int y = r.top() + 30; y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x)
            brandPixels += near(image.pixelColor(x, y), UI::Theme::tabCurrentColor, 30);
    }
    QVERIFY(brandPixels > 5);
    // An index past the two tabs yields no renderer.
    QCOMPARE(m_bar->tabRenderer(5), nullptr);
}

void TestIconTabBar::newPathGivesANewRenderer()
{
    m_bar->setTabIconPath(0, m_dir.filePath(u"missing.svg"_s));
    QVERIFY(!m_bar->tabRenderer(0)->isValid());
    // A new path replaces the invalid renderer with a valid one, and the icon paints again.
    m_bar->setTabIconPath(0, square(u"third"_s));
    QVERIFY(m_bar->tabRenderer(0)->isValid());
    QVERIFY(near(m_bar->grab().toImage().pixelColor(iconCentre(m_bar, 0)),
                 UI::Theme::tabCurrentColor));
}

// The moc include below is needed because the test class declares Q_OBJECT in this source file.
CLOCKWARDEN_TEST_MAIN(TestIconTabBar)
#include "tst_icontabbar.moc"
