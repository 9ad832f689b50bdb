/*
 * Checks that ElidedLabel keeps its full plain text while showing a copy that fits its width and
 * its line limit. Each case builds a real window, waits for it to be exposed, then reads
 * shownText, isElided, shownFont and the tool tip. A cut copy must end in the ellipsis and keep
 * every line inside the contents width. The label must never widen its window, and it shows the
 * whole text as a tip only when that text is cut. A label with a minimum pixel size must shrink
 * its font before cutting any text.
 */
#include "TestEnvironment.h"

#include "ui/widgets/ElidedLabel.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using UI::ElidedLabel;

namespace {

const QChar ellipsis(0x2026);
const QString longTask
        = u"Quarterly compliance review of supplier contracts for the northern region"_s;

// A real window of the given width holding the label beside a fixed 40 px icon, as names sit in
// the cards.
struct Row
{
    // The label gets stretch 1, so it takes whatever width the 40 px icon, the spacing and the
    // margins leave.
    Row(const QString &text, int lines, int width)
    {
        auto *layout = new QHBoxLayout(&window);
        auto *icon = new QWidget(&window);
        icon->setFixedSize(40, 20);
        layout->addWidget(icon);
        label = new ElidedLabel(text, &window);
        label->setMaximumLineCount(lines);
        layout->addWidget(label, 1);
        window.resize(width, 10);
        window.show();
    }

    QWidget window;
    ElidedLabel *label = nullptr;
};

// The ToolTip help event is sent straight to the widget, with no pointer movement and no hover
// delay. The label's own handling decides whether a tip appears.
void askForToolTip(QWidget *widget)
{
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), widget->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(widget, &help);
}

} // namespace

class TestElidedLabel : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void keepsToTheWidthItIsGiven_data();
    void keepsToTheWidthItIsGiven();
    void wrappedLinesGetTheirHeight();
    void figuresShrinkBeforeTheyAreCut();
};

// Hides any tip a case left open, so the next case's check that no tip is visible starts clean.
void TestElidedLabel::cleanup()
{
    QToolTip::hideText();
}

void TestElidedLabel::keepsToTheWidthItIsGiven_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("cut");
    // The cut column says whether the name must be shortened in a 260 px window. With eight lines,
    // the long name fits whole once wrapped. The markup row must show its tags as literal
    // characters.
    QTest::newRow("short name") << u"Design review"_s << 1 << false;
    QTest::newRow("long task, one line") << longTask << 1 << true;
    QTest::newRow("long task, two lines") << longTask << 2 << true;
    QTest::newRow("long task, room for all") << longTask << 8 << false;
    QTest::newRow("markup stays text") << u"<b>Design</b>"_s << 1 << false;
}

void TestElidedLabel::keepsToTheWidthItIsGiven()
{
    QFETCH(QString, name);
    QFETCH(int, lines);
    QFETCH(bool, cut);
    Row row(name, lines, 260);
    QVERIFY(QTest::qWaitForWindowExposed(&row.window));

    // The window is not pushed wider than it was made, however long the name.
    QVERIFY(row.window.minimumSizeHint().width() <= 260);
    QCOMPARE(row.window.width(), 260);
    // Wrapped lines are separated by '\n' in shownText. The count is held to the line limit, and
    // each line is measured against the width on its own.
    const QStringList shown = row.label->shownText().split(u'\n');
    const QFontMetrics metrics(row.label->font());
    QVERIFY(shown.size() <= lines);
    for (const QString &line : shown)
        QVERIFY2(metrics.horizontalAdvance(line) <= row.label->contentsRect().width(),
                 qPrintable(line));
    // For names that are not cut, isElided is false and no line ends in the ellipsis.
    QCOMPARE(row.label->isElided(), cut);
    QCOMPARE(shown.last().endsWith(ellipsis), cut);
    // The whole name stays the label's text, and shows as a tool tip only where it is cut.
    QCOMPARE(row.label->text(), name);
    QCOMPARE(row.label->textFormat(), Qt::PlainText);
    askForToolTip(row.label);
    if (cut)
        QTRY_COMPARE(QToolTip::text(), name);
    else
        QTRY_VERIFY(!QToolTip::isVisible());
}

void TestElidedLabel::wrappedLinesGetTheirHeight()
{
    // In a column, a two-line name takes two lines' height and pushes what follows down.
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *label = new ElidedLabel(longTask, &window);
    label->setMaximumLineCount(2);
    column->addWidget(label);
    auto *below = new QWidget(&window);
    below->setFixedHeight(10);
    column->addWidget(below);
    column->addStretch();
    window.resize(200, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Exactly one '\n' means the long name needs more than one line at 200 px but is capped at
    // two.
    QCOMPARE(label->shownText().count(u'\n'), 1);
    const QFontMetrics metrics(label->font());
    QVERIFY(label->height() >= 2 * metrics.height());
    // bottom() is the label's last pixel row, so the widget below starts one row after it or
    // lower.
    QVERIFY(below->y() >= label->geometry().bottom());
}

void TestElidedLabel::figuresShrinkBeforeTheyAreCut()
{
    // "168h 59m" in a space too narrow for its 16 px: drawn smaller, every digit kept.
    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    auto *figure = new ElidedLabel(u"168h 59m"_s, &window);
    figure->setStyleSheet(u"font-size: 16px; font-weight: 700;"_s);
    figure->setMinimumPixelSize(9);
    layout->addWidget(figure);
    figure->ensurePolished();
    // ensurePolished applies the style sheet first, so needed is the width at 16 px bold. The
    // window is then fixed to three quarters of that plus the margins. For example, a needed width
    // of 80 gives the label about 60 px.
    const int needed = QFontMetrics(figure->font()).horizontalAdvance(figure->text());
    window.setFixedWidth(needed * 3 / 4 + layout->contentsMargins().left()
                         + layout->contentsMargins().right());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QVERIFY(figure->width() < needed);
    QCOMPARE(figure->shownText(), figure->text());
    QVERIFY(!figure->isElided());
    // The reduced size shows only in shownFont. It must fall below the styled 16 px but stay at or
    // above the floor of 9.
    QVERIFY(figure->shownFont().pixelSize() < 16);
    QVERIFY(figure->shownFont().pixelSize() >= 9);
}

CLOCKWARDEN_TEST_MAIN(TestElidedLabel)
#include "tst_elidedlabel.moc"
