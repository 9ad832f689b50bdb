/*
 * Measures and shortens text for fixed-width labels with QTextLayout, wrapping between words and
 * inside a word only when it must. wrappedLineCount is the measure the others build on:
 * fitTextToTwoLines first shrinks the font, then chops characters; elideToLines wraps all but the
 * last allowed line and elides the rest with QFontMetrics.
 */
#include "ui/widgets/TextFitting.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QStringList>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>

namespace UI {

int wrappedLineCount(const QString &text, const QFont &font, int width)
{
    if (text.isEmpty())
        return 1;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    int lines = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Each line gets the full width; the loop ends once the layout has placed all the text.
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return std::max(lines, 1);
}

FittedText fitTextToTwoLines(const QString &text, const QFont &font, int width,
                             double minimumPointSize)
{
    QFont f = font;
    double size = f.pointSizeF() > 0 ? f.pointSizeF() : 12.0;
    f.setPointSizeF(size);
    // E.g. from 12 pt with a 9 pt minimum: 11.5, 11, and so on until two lines suffice; max keeps
    // the last step from going below 9.
    while (wrappedLineCount(text, f, width) > 2 && size > minimumPointSize) {
        size = std::max(size - 0.5, minimumPointSize);
        f.setPointSizeF(size);
    }

    const QString ellipsis(QChar(0x2026));
    QString s = text;
    if (wrappedLineCount(s, f, width) > 2) {
        // Drops one character at a time, measuring with the ellipsis attached; trimming then
        // removes a blank left before it.
        while (!s.isEmpty() && wrappedLineCount(s + ellipsis, f, width) > 2)
            s.chop(1);
        s = s.trimmed();
        if (!s.isEmpty())
            s += ellipsis;
    }
    return { s, f, wrappedLineCount(s, f, width) };
}

LinedText elideToLines(const QString &text, const QFont &font, int width, int maxLines)
{
    QString flat = text;
    flat.replace(u'\n', u' ');
    const QFontMetrics metrics(font);
    width = std::max(width, 0);
    // The part from where the last allowed line starts is elided as one line.
    qsizetype lastStart = 0;
    // With one line or fewer nothing is wrapped; the whole text is elided into a single line.
    bool reachedLast = maxLines <= 1;
    QStringList lines;
    if (!reachedLast) {
        QTextLayout layout(flat, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            // At the last allowed line its start is kept and everything from there is elided
            // instead of wrapped.
            if (lines.size() == maxLines - 1) {
                lastStart = line.textStart();
                reachedLast = true;
                break;
            }
            lines.append(flat.mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
        // The text ended before the last allowed line, so nothing was cut.
        if (!reachedLast)
            return { lines.join(u'\n'), false };
    }
    const QString rest = flat.mid(lastStart).trimmed();
    const QString last = metrics.elidedText(rest, Qt::ElideRight, width);
    lines.append(last);
    return { lines.join(u'\n'), last != rest };
}

bool answerToolTip(QWidget *widget, const QHelpEvent *help, bool cut, const QString &whole)
{
    if (cut)
        QToolTip::showText(help->globalPos(), whole, widget);
    else
        QToolTip::hideText();
    return true;
}

} // namespace UI
