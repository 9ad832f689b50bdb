/*
 * Checks two-line fitting and line-count eliding by properties, not fixed pixels.
 * fitTextToTwoLines keeps the text as it is if it fits, otherwise shrinks the font, and only at
 * the minimum size cuts the text to a prefix with an ellipsis; elideToLines cuts text to a given
 * number of lines, with the ellipsis on the last line. wrappedLineCount is the yardstick: each
 * result is checked against what it reports for the same text, font and width. All fonts are
 * DejaVu Sans at a point size.
 */
#include "TestEnvironment.h"

#include "ui/widgets/TextFitting.h"

#include <QApplication>
#include <QFontMetrics>
#include <QTest>

using namespace Qt::StringLiterals;
using UI::fitTextToTwoLines;
using UI::wrappedLineCount;

namespace {

// U+2026, the single-character ellipsis that cut texts end with.
const QChar ellipsis(0x2026);
// The smallest point size fitTextToTwoLines may shrink to in these tests.
constexpr double minimum = 10.0;

QFont baseFont(double points)
{
    QFont font(u"DejaVu Sans"_s);
    font.setPointSizeF(points);
    return font;
}

// Takes the font by value, so the caller's font is left unchanged; it is used to probe half a
// point above a fitted size.
QFont atSize(QFont font, double points)
{
    font.setPointSizeF(points);
    return font;
}

} // namespace

// Properties over texts and widths rather than fixed metrics, so the test holds for any font.
class TestTextFitting : public QObject
{
    Q_OBJECT

private slots:
    void fitsIntoTwoLines_data();
    void fitsIntoTwoLines();
    void cutAfterABlankLosesTheBlank();
    void emptyTextTakesOneLine();
    void pixelFontStartsAtTwelvePoints();
    void countsWrappedLines();
    void elidesToLines_data();
    void elidesToLines();
};

void TestTextFitting::fitsIntoTwoLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    // start is the point size fitting begins from. One row starts at the minimum already, so there
    // only cutting can help.
    QTest::addColumn<double>("start");
    const QString greeting = u"Good afternoon, Alexandra"_s;
    const QString progress = u"You have tracked 7 hours and 42 minutes today and the target is "
                             u"8 hours, so a short stretch is left before the day is done"_s;
    const QString word = u"Pneumonoultramicroscopicsilicovolcanoconiosis"_s.repeated(3);
    QTest::newRow("short greeting, wide") << greeting << 280 << 16.0;
    QTest::newRow("short greeting, narrow") << greeting << 185 << 16.0;
    QTest::newRow("greeting that must shrink") << greeting << 120 << 22.0;
    QTest::newRow("long progress, wide") << progress << 280 << 12.0;
    QTest::newRow("long progress, narrow") << progress << 185 << 12.0;
    QTest::newRow("unbroken word") << word << 185 << 12.0;
    QTest::newRow("unbroken word, at the minimum already") << word << 185 << 10.0;
    // 40 pixels leaves room for very little text, yet the cut prefix must still be non-empty.
    QTest::newRow("very narrow") << progress << 40 << 12.0;
}

void TestTextFitting::fitsIntoTwoLines()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(double, start);
    const QFont font = baseFont(start);
    const UI::FittedText fitted = fitTextToTwoLines(text, font, width, minimum);

    // Every result keeps the family, stays between the minimum and the start size, and reports the
    // line count that wrappedLineCount gives for the fitted text.
    QVERIFY(fitted.lineCount <= 2);
    QCOMPARE(fitted.lineCount, wrappedLineCount(fitted.text, fitted.font, width));
    QCOMPARE(fitted.font.family(), font.family());
    QVERIFY(fitted.font.pointSizeF() >= minimum && fitted.font.pointSizeF() <= start);

    // Text that already fits two lines at the start size comes back unchanged at that size.
    if (wrappedLineCount(text, font, width) <= 2) {
        QCOMPARE(fitted.text, text);
        QCOMPARE(fitted.font.pointSizeF(), start);
        return;
    }
    if (fitted.text == text) {
        // Shrunk only: half a point larger would need a third line.
        QVERIFY(fitted.font.pointSizeF() < start);
        // Half a point above the fitted size, the full text needs a third line; e.g. a fit at 14.5
        // from 22 means 15 overflowed.
        QVERIFY(wrappedLineCount(text, atSize(font, fitted.font.pointSizeF() + 0.5), width) > 2);
        return;
    }
    // Cut: only at the minimum size, as a right-trimmed prefix and an ellipsis.
    QCOMPARE(fitted.font.pointSizeF(), minimum);
    QVERIFY(wrappedLineCount(text, fitted.font, width) > 2);
    QVERIFY(fitted.text.endsWith(ellipsis));
    const QString prefix = fitted.text.chopped(1);
    QVERIFY(!prefix.isEmpty());
    QVERIFY(text.startsWith(prefix));
    // The prefix has no trailing blanks, and no leading ones either, since it starts the text.
    QCOMPARE(prefix, prefix.trimmed());
    // Maximal: the next character of the text (past any blanks trimmed off) no longer fits.
    qsizetype next = prefix.size();
    // Skips blanks past the prefix. E.g. prefix "aa bb" of "aa bb cc" gives next = 6, so "aa bb c"
    // plus the ellipsis must overflow.
    while (next < text.size() && text.at(next).isSpace())
        ++next;
    QVERIFY(wrappedLineCount(text.left(next + 1) + ellipsis, fitted.font, width) > 2);
}

void TestTextFitting::cutAfterABlankLosesTheBlank()
{
    // Search the widths for cuts that fall on a blank; each must end in a letter before "…".
    const QString text = u"aa bb cc dd ee ff gg hh ii jj kk ll mm nn oo pp qq rr ss tt uu vv"_s;
    const QFont font = baseFont(10);
    int blanks = 0;
    // Sweeps each width from 30 to 200 so that some cut lands just before a blank; without one,
    // the check on trailing blanks would prove nothing.
    for (int width = 30; width <= 200; ++width) {
        const UI::FittedText fitted = fitTextToTwoLines(text, font, width, minimum);
        if (fitted.text == text)
            continue;
        const QString prefix = fitted.text.chopped(1);
        QVERIFY(!prefix.endsWith(u' '));
        // A cut counts when the character after it is a blank; that blank must have been trimmed
        // from the prefix.
        if (prefix.size() < text.size() && text.at(prefix.size()) == u' ')
            ++blanks;
    }
    QVERIFY(blanks > 0);
}

void TestTextFitting::emptyTextTakesOneLine()
{
    // Empty text keeps the font and counts as one line, not zero; wrappedLineCount agrees, even at
    // width 1.
    const UI::FittedText fitted = fitTextToTwoLines(QString(), baseFont(14), 185, minimum);
    QCOMPARE(fitted.text, QString());
    QCOMPARE(fitted.lineCount, 1);
    QCOMPARE(fitted.font, baseFont(14));
    QCOMPARE(wrappedLineCount(QString(), baseFont(14), 1), 1);
}

void TestTextFitting::pixelFontStartsAtTwelvePoints()
{
    QFont pixels(u"DejaVu Sans"_s);
    // A pixel-sized font reports a point size of -1, so it has no point size to shrink from.
    // Fitting starts at 12 points, where "Hi" fits unchanged.
    pixels.setPixelSize(30);
    const UI::FittedText fitted = fitTextToTwoLines(u"Hi"_s, pixels, 185, minimum);
    QCOMPARE(fitted.font.pointSizeF(), 12.0);
    QCOMPARE(fitted.text, u"Hi"_s);
    QCOMPARE(fitted.lineCount, 1);
}

void TestTextFitting::countsWrappedLines()
{
    const QFont font = baseFont(10);
    const QString words = u"one two three four five six seven eight nine ten"_s;
    // 2000 pixels holds the whole line; 60 pixels forces more than two lines.
    const int wide = wrappedLineCount(words, font, 2000);
    const int narrow = wrappedLineCount(words, font, 60);
    QCOMPARE(wide, 1);
    QVERIFY(narrow > 2);
    // Narrower never takes fewer lines.
    QVERIFY(wrappedLineCount(words, font, 30) >= narrow);
}

void TestTextFitting::elidesToLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("lines");
    const QString task
            = u"Quarterly compliance review of supplier contracts for the northern region"_s;
    const QString company = u"Internationale Handelsgesellschaft für Präzisionsmaschinenbau und "
                            u"Anlagentechnik mbH"_s;
    const QString host
            = u"internationale-handelsgesellschaft-praezisionsmaschinenbau.example.com"_s;
    QTest::newRow("short name, one line") << u"Design review"_s << 200 << 1;
    QTest::newRow("long task, one line") << task << 200 << 1;
    QTest::newRow("long task, two lines") << task << 150 << 2;
    QTest::newRow("long task, room for all") << task << 150 << 6;
    QTest::newRow("company, three lines") << company << 280 << 3;
    QTest::newRow("company, two narrow lines") << company << 120 << 2;
    QTest::newRow("unbroken host, two lines") << host << 160 << 2;
    // Embedded newlines; the checks flatten them to blanks before comparing.
    QTest::newRow("line breaks in the name") << u"Design\nreview\nfor the north"_s << 60 << 2;
    // Empty text with two lines allowed, where nothing can be cut.
    QTest::newRow("empty") << QString() << 100 << 2;
}

void TestTextFitting::elidesToLines()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(int, lines);
    const QFont font = baseFont(10);
    const QFontMetrics metrics(font);
    const UI::LinedText result = UI::elideToLines(text, font, width, lines);

    // Lines in the result are separated by newlines. Each must fit the width on its own, ellipsis
    // included.
    const QStringList shown = result.text.split(u'\n');
    QVERIFY(shown.size() <= lines);
    for (const QString &line : shown)
        QVERIFY2(metrics.horizontalAdvance(line) <= width, qPrintable(line));
    // Cut exactly when the whole text does not fit the lines; then only the last line ends in "…".
    QString flat = text;
    flat.replace(u'\n', u' ');
    // A cut is reported exactly when the flattened text needs more lines than allowed.
    QCOMPARE(result.cut, wrappedLineCount(flat, font, width) > lines);
    QString joined = shown.join(u' ');
    if (result.cut) {
        QVERIFY(joined.endsWith(ellipsis));
        joined.chop(1);
    }
    // mid(0, size - 1) is every line but the last.
    QVERIFY(!shown.mid(0, shown.size() - 1).join(QString()).contains(ellipsis));
    // What shows is the text itself from its start, blanks at the breaks aside.
    const QString squeezed = QString(joined).remove(u' ');
    QVERIFY2(QString(flat).remove(u' ').startsWith(squeezed), qPrintable(result.text));
    if (!result.cut)
        QCOMPARE(squeezed, QString(flat).remove(u' '));
}

CLOCKWARDEN_TEST_MAIN(TestTextFitting)
#include "tst_textfitting.moc"
