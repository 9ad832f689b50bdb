/*
 * Checks that the theme's colours read against everything they may be drawn on, by comparing
 * contrast ratios with kNormalTextContrast, kLargeTextContrast or kNonTextContrast. Most tests run
 * once per palette from palettes(). They read colours from the generated style sheet, from the
 * theme's colour variables or from the derived colour sets for the banner, thumbnails and notices,
 * and take the worst ratio over every ground a colour can lie on. The sheet helpers assume one
 * rule per line: ruleOf finds a selector's declarations, declared pulls one property from them,
 * and coloursIn lists the hex colours in a value. The remaining tests pin the ratio's fixed
 * points, check how far translucentOn raises alpha, and check that readableTextColour leaves
 * colours that already read untouched.
 */
#include "FreshXdgRoot.h"
#include "TestEnvironment.h"

#include "storage/Preferences.h"
#include "ui/theme/Contrast.h"
#include "ui/theme/Theme.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTest>

using namespace UI::Theme;
using namespace Qt::StringLiterals;

namespace {

// The declarations of the sheet's rule for exactly this selector.
QString ruleOf(const QString &sheet, const QString &selector)
{
    // The match needs the selector followed by " {", so "QPushButton" does not pick up
    // "QPushButton:hover" or "QPushButton[primary=...]" lines. The first matching line wins, and
    // the returned text starts after the opening brace, with the closing brace included. When no
    // line matches, the result is an empty string, which callers treat as not declared.
    for (const QString &line : sheet.split(u'\n')) {
        if (line.startsWith(selector + u" {"_s))
            return line.mid(selector.size() + 2);
    }
    return {};
}

QString declared(const QString &rule, const QString &property)
{
    // The property must start the rule or follow ';', '{' or a space, so "color" does not match
    // inside "background-color", where the preceding character is '-'. The value runs to the next
    // ';' or '}', so a whole qlineargradient(...) is captured. Example: in " background-color:
    // #FFFFFF; color: #222222; }", asking for color gives "#222222".
    const QRegularExpression pattern(u"(?:^|[;{ ])"_s + QRegularExpression::escape(property)
                                     + u"\\s*:\\s*([^;}]+)"_s);
    const QRegularExpressionMatch match = pattern.match(rule);
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

// Every "#RRGGBB" colour a value names: one for a plain colour, each stop
// for a gradient, none for "transparent".
QList<QColor> coloursIn(const QString &value)
{
    QList<QColor> colours;
    // Only six-digit forms count; short #RGB forms, rgba() values and named colours give nothing
    // here.
    static const QRegularExpression hex(u"#[0-9A-Fa-f]{6}"_s);
    for (const QRegularExpressionMatch &match : hex.globalMatch(value))
        colours.append(QColor::fromString(match.captured()));
    return colours;
}

} // namespace

class TestContrast : public QObject
{
    Q_OBJECT

private slots:
    void ratiosFollowTheStandard();
    void textInTheSheetReads_data();
    void textInTheSheetReads();
    void textColourVariablesRead_data();
    void textColourVariablesRead();
    void derivedPartsRead_data();
    void derivedPartsRead();
    void translucentColoursRiseOnlyAsFarAsNeeded();
    void accentTextReads_data();
    void accentTextReads();
    void tabLabelsRead_data();
    void tabLabelsRead();
};

void TestContrast::ratiosFollowTheStandard()
{
    // The ratio spans from 1 for identical colours to 21 for black on white.
    QCOMPARE(contrastRatio(Qt::black, Qt::white), 21.0);
    QCOMPARE(contrastRatio(Qt::white, Qt::white), 1.0);
    // #767676 is the classic lightest grey that reads on white.
    QVERIFY(contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white) >= 4.5);
    QVERIFY(contrastRatio(QColor(0x77, 0x77, 0x77), Qt::white) < 4.5);
}

void TestContrast::textInTheSheetReads_data()
{
    // selector; the text's background when the rule paints none: the window, cards and chrome.
    QTest::addColumn<QString>("palette");
    QTest::addColumn<QString>("selector");
    // Each selector must appear verbatim at the start of a sheet line, or the row fails on the
    // empty rule.
    const QString selectors[] = {
        u"QWidget"_s,
        u"QLineEdit:disabled"_s,
        u"QPushButton"_s,
        u"QPushButton[primary=\"true\"]"_s,
        u"QPushButton[destructive=\"true\"]"_s,
        u"QPushButton[destructive=\"true\"]:hover"_s,
        u"QPushButton[chip=\"true\"]"_s,
        u"QPushButton[chip=\"true\"]:hover"_s,
        u"QPushButton[ongradientchip=\"true\"]"_s,
        u"QPushButton[outline=\"true\"]"_s,
        u"QPushButton[flat=\"true\"]"_s,
        u"QPushButton[flat=\"true\"]:hover"_s,
        u"QPushButton[segment=\"true\"]"_s,
        u"QPushButton[segment=\"true\"]:checked"_s,
        u"QPushButton[navtoday=\"true\"]"_s,
        u"QLabel[muted=\"true\"]"_s,
        u"QLabel[secondary=\"true\"]"_s,
        u"QLabel[strong=\"true\"]"_s,
        u"QLabel[danger=\"true\"]"_s,
        u"QLabel[brand=\"true\"]"_s,
        u"QLabel[sectiontitle=\"true\"]"_s,
    };
    // The rows are every palette crossed with every selector, named by the palette id and the
    // selector.
    for (const Palette &palette : palettes()) {
        for (const QString &selector : selectors)
            QTest::addRow("%s %s", qPrintable(palette.id), qPrintable(selector))
                    << palette.id << selector;
    }
}

void TestContrast::textInTheSheetReads()
{
    QFETCH(QString, palette);
    QFETCH(QString, selector);
    FreshXdgRoot root;
    // Each row gets its own XDG root with the preference store reopened on it, so the palette
    // stored by applyPalette stays within this row's root.
    Storage::PreferencesTestHooks::reopen();
    applyPalette(*qApp, palette);
    const Palette &p = currentPalette();
    const QString sheet = styleSheet();

    const QString rule = ruleOf(sheet, selector);
    QVERIFY2(!rule.isEmpty(), qPrintable(selector));
    QString text = declared(rule, u"color"_s);
    // A state's rule keeps its widget's colour; a widget's rule inherits the base rule's.
    const QString plain = selector.section(u':', 0, 0);
    if (text.isEmpty() && plain != selector)
        text = declared(ruleOf(sheet, plain), u"color"_s);
    // Example: "QPushButton[flat=\"true\"]:hover" with no color of its own tries
    // "QPushButton[flat=\"true\"]", and if that has none either, falls through to the QWidget
    // rule's color.
    if (text.isEmpty())
        text = declared(ruleOf(sheet, u"QWidget"_s), u"color"_s);
    const QList<QColor> foreground = coloursIn(text);
    // The text must name exactly one colour; a gradient or a colour in another notation fails
    // here.
    QCOMPARE(foreground.size(), 1);

    // background-color is tried before the background shorthand; a gradient yields each of its
    // stops, and every stop is checked.
    QString fill = declared(rule, u"background-color"_s);
    if (fill.isEmpty())
        fill = declared(rule, u"background"_s);
    QList<QColor> backgrounds = coloursIn(fill);
    // A fill with no six-digit colour, as when none is declared or the fill is "transparent",
    // means the text lies on whatever is beneath, taken as the surface, background and chrome
    // colours.
    if (backgrounds.isEmpty()) {
        backgrounds = { QColor::fromString(p.surface), QColor::fromString(p.background),
                        QColor::fromString(p.chrome) };
    }
    // 21 is the highest ratio possible, so the minimum over the backgrounds starts there.
    double worst = 21;
    for (const QColor &background : backgrounds)
        worst = std::min(worst, contrastRatio(foreground.constFirst(), background));
    qInfo("%s %s: %.2f", qPrintable(palette), qPrintable(selector), worst);
    QVERIFY2(worst >= kNormalTextContrast,
             qPrintable(u"%1 on %2: %3"_s.arg(text, fill).arg(worst, 0, 'f', 2)));
}

void TestContrast::textColourVariablesRead_data()
{
    QTest::addColumn<QString>("palette");
    for (const Palette &palette : palettes())
        QTest::newRow(qPrintable(palette.id)) << palette.id;
}

void TestContrast::textColourVariablesRead()
{
    QFETCH(QString, palette);
    FreshXdgRoot root;
    Storage::PreferencesTestHooks::reopen();
    applyPalette(*qApp, palette);
    const Palette &p = currentPalette();
    const QList<QColor> grounds = { QColor::fromString(p.surface), QColor::fromString(p.background),
                                    QColor::fromString(p.chrome) };
    const std::pair<QString, QString> texts[] = {
        { brandTextColor, p.brand }, { mutedColor, p.muted }, { dangerColor, p.danger },
        { textColor, p.text },       { text2Color, p.text2 },
    };
    // Each pair holds a theme variable as applied and the palette's raw colour it is derived from.
    for (const auto &[variable, own] : texts) {
        const QColor colour = QColor::fromString(variable);
        for (const QColor &ground : grounds)
            QVERIFY2(contrastRatio(colour, ground) >= kNormalTextContrast,
                     qPrintable(variable + u" on "_s + ground.name()));
        // Same hue as the palette's own colour: only its lightness moved.
        const QColor original = QColor::fromString(own);
        // Hue is compared only when both colours have saturation above 40 on Qt's 0 to 255 scale,
        // since Qt reports a hue of -1 for achromatic colours and a near-grey's hue says little;
        // the allowed drift is 6 degrees.
        if (original.hsvSaturation() > 40 && colour.hsvSaturation() > 40)
            QVERIFY2(std::abs(colour.hsvHue() - original.hsvHue()) <= 6,
                     qPrintable(variable + u" vs "_s + own));
    }
}

void TestContrast::derivedPartsRead_data()
{
    QTest::addColumn<QString>("palette");
    QTest::addColumn<QString>("part");
    const QString parts[] = {
        u"running clock"_s,       u"paused clock"_s,         u"progress track edge"_s,
        u"progress track veil"_s, u"progress on the veil"_s, u"no-screenshot text"_s,
        u"notice detail text"_s,
    };
    for (const Palette &palette : palettes()) {
        for (const QString &part : parts) {
            // A dark palette's pictures are dark: its track shows by the edge alone.
            if (palette.isDark && part == u"progress track veil"_s)
                continue;
            QTest::addRow("%s %s", qPrintable(palette.id), qPrintable(part)) << palette.id << part;
        }
    }
}

// Parts drawn over the Tracker banner (its fill as white text needs it, and its picture in the
// palette's tints), on screenshot placeholders and on the amber notice strip, each on everything
// it may lie on.
void TestContrast::derivedPartsRead()
{
    QFETCH(QString, palette);
    QFETCH(QString, part);
    // The palette is looked up without being applied, and every colour below is derived from p.
    const Palette &p = paletteById(palette);
    const BannerColours banner = bannerColours(p);
    const ThumbnailColours thumbnail = thumbnailColours(p);
    QList<QColor> fill;
    // The banner's fill is the text gradient, and its stops are checked one by one.
    for (const QString &stop : textGradientStops(p))
        fill.append(QColor::fromString(stop));
    const QList<QColor> picture
            = { QColor::fromString(p.background), QColor::fromString(p.chrome) };
    QList<QColor> veiled;
    // trackFill composited over each fill stop gives the grounds that the progress drawn on the
    // veil lies on.
    for (const QColor &stop : fill)
        veiled.append(composited(banner.trackFill, stop));

    QColor top;
    QList<QColor> grounds;
    // Graphical parts need only the non-text ratio; the text parts raise it below.
    double minimum = kNonTextContrast;
    if (part == u"running clock"_s) {
        top = Qt::white;
        grounds = fill;
        minimum = kNormalTextContrast;
    } else if (part == u"paused clock"_s) {
        // Still fainter than the running clock, but large text that reads.
        QVERIFY(banner.pausedClock.alphaF() < 1);
        top = banner.pausedClock;
        grounds = fill;
        minimum = kLargeTextContrast;
    } else if (part == u"progress track edge"_s) {
        top = banner.trackEdge;
        // On a dark palette the edge must also show against the picture's colours, since the veil
        // row is skipped there.
        grounds = p.isDark ? fill + picture : fill;
    } else if (part == u"progress track veil"_s) {
        top = banner.trackFill;
        grounds = picture;
    } else if (part == u"progress on the veil"_s) {
        top = Qt::white;
        grounds = veiled;
    } else if (part == u"no-screenshot text"_s) {
        top = thumbnail.emptyText;
        grounds = { thumbnail.empty };
        minimum = kNormalTextContrast;
    } else {
        const NoticeColours notice = noticeColours(p);
        top = notice.mutedText;
        // The notice strip is composited onto the window background, and the muted text is judged
        // against that result.
        grounds = { composited(notice.strip, QColor::fromString(p.background)) };
        minimum = kNormalTextContrast;
    }
    double worst = 21;
    for (const QColor &ground : grounds)
        worst = std::min(worst, contrastRatio(composited(top, ground), ground));
    qInfo("%s %s: %.2f", qPrintable(palette), qPrintable(part), worst);
    QVERIFY2(worst >= minimum, qPrintable(u"%1: %2"_s.arg(part).arg(worst, 0, 'f', 2)));
}

void TestContrast::translucentColoursRiseOnlyAsFarAsNeeded()
{
    const QColor white(Qt::white);
    // White at 0.35 over white shows nothing at any opacity: it ends opaque.
    QCOMPARE(translucentOn(white, 0.35, { white }, 3.0).alphaF(), 1.0F);
    // Over black it reads already.
    QCOMPARE(translucentOn(white, 0.65, { Qt::black }, 3.0).alphaF(), 0.65F);
    // Over a mid grey it rises in steps until it reads, and no further.
    const QColor grey(0x80, 0x80, 0x80);
    const QColor risen = translucentOn(white, 0.3, { grey }, 2.0);
    QVERIFY(contrastRatio(composited(risen, grey), grey) >= 2.0);
    // Taking 0.05 off the alpha must no longer read, so translucentOn stops within one such step
    // of the lowest alpha that meets the target.
    QColor lower = risen;
    lower.setAlphaF(risen.alphaF() - 0.05F);
    QVERIFY(contrastRatio(composited(lower, grey), grey) < 2.0);
    // Zero alpha composites to the ground unchanged.
    QCOMPARE(composited(QColor(255, 255, 255, 0), grey), grey);
}

void TestContrast::accentTextReads_data()
{
    // Accent and state colours views write as text: large titles and figures, and normal text.
    QTest::addColumn<QString>("palette");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<double>("minimum");
    for (const Palette &palette : palettes()) {
        // Adds one row for the current palette, named by the palette id and the label.
        const auto row = [&](const char *name, const QString &colour, double minimum) {
            QTest::addRow("%s %s", qPrintable(palette.id), name) << palette.id << colour << minimum;
        };
        // Brand is checked twice: at the large-text minimum for titles and at the normal minimum
        // for body text.
        row("brand title", palette.brand, kLargeTextContrast);
        row("brand text", palette.brand, kNormalTextContrast);
        row("green figure", greenColor, kNormalTextContrast);
        row("orange figure", orangeColor, kNormalTextContrast);
        row("purple figure", purpleColor, kNormalTextContrast);
    }
}

void TestContrast::accentTextReads()
{
    QFETCH(QString, palette);
    QFETCH(QString, colour);
    QFETCH(double, minimum);
    FreshXdgRoot root;
    Storage::PreferencesTestHooks::reopen();
    applyPalette(*qApp, palette);
    const Palette &p = currentPalette();
    const QColor original = QColor::fromString(colour);
    // readableTextColour gets the raw colour and the minimum, and returns a colour string that is
    // parsed here for comparison.
    const QColor text = QColor::fromString(readableTextColour(colour, minimum));
    double worst = 21;
    double before = 21;
    // worst tracks the adjusted colour and before tracks the original, each over the three grounds
    // text may lie on.
    for (const QString &ground : { p.surface, p.background, p.chrome }) {
        worst = std::min(worst, contrastRatio(text, QColor::fromString(ground)));
        before = std::min(before, contrastRatio(original, QColor::fromString(ground)));
    }
    qInfo("%s %s: %.2f -> %.2f", qPrintable(palette), qPrintable(colour), before, worst);
    QVERIFY2(worst >= minimum, qPrintable(QString::number(worst)));
    // A colour that reads already stays as it is.
    if (before >= minimum)
        QCOMPARE(text, original);
}

void TestContrast::tabLabelsRead_data()
{
    QTest::addColumn<QString>("palette");
    for (const Palette &palette : palettes())
        QTest::newRow(qPrintable(palette.id)) << palette.id;
}

// The tab bar paints its labels on the chrome colour: the current tab in the accent, the others in
// the text colour (dark palettes: muted).
void TestContrast::tabLabelsRead()
{
    QFETCH(QString, palette);
    FreshXdgRoot root;
    Storage::PreferencesTestHooks::reopen();
    applyPalette(*qApp, palette);
    const Palette &p = currentPalette();
    const QColor bar = QColor::fromString(p.chrome);
    // Both tab colours are read after the palette is applied.
    const QColor current = QColor::fromString(tabCurrentColor);
    const QColor idle = QColor::fromString(tabIdleColor);
    qInfo("%s current %s: %.2f, idle %s: %.2f, apart %.2f", qPrintable(palette),
          qPrintable(tabCurrentColor), contrastRatio(current, bar), qPrintable(tabIdleColor),
          contrastRatio(idle, bar), contrastRatio(current, idle));
    QVERIFY(contrastRatio(current, bar) >= kNormalTextContrast);
    QVERIFY(contrastRatio(idle, bar) >= kNormalTextContrast);
    // The current tab still stands out from the others by more than its hue.
    QVERIFY(contrastRatio(current, idle) >= 2.0);
    // Derived within the accent's hue: only its lightness moved.
    const QColor brand = QColor::fromString(p.brand);
    if (brand.hsvSaturation() > 40 && current.hsvSaturation() > 40)
        QVERIFY2(std::abs(current.hsvHue() - brand.hsvHue()) <= 6,
                 qPrintable(tabCurrentColor + u" vs "_s + p.brand));
}

CLOCKWARDEN_TEST_MAIN(TestContrast)
#include "tst_contrast.moc"
