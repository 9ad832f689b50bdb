#pragma once

#include <QFont>
#include <QString>

class QHelpEvent;
class QWidget;

namespace UI {

struct FittedText
{
    QString text;
    QFont font;
    int lineCount = 1;
};

// Lines the text takes when wrapped at width px, breaking inside a word only when it does not fit
// alone; the empty text takes 1.
int wrappedLineCount(const QString &text, const QFont &font, int width);

// Fits the text into at most two lines of width px: first shrinks the font in half-point steps down
// to minimumPointSize (a font without a point size starts at 12 pt), then cuts the text and ends it
// with "…". Lays the text out once per step: meant for short lines, a few times a minute.
FittedText fitTextToTwoLines(const QString &text, const QFont &font, int width,
                             double minimumPointSize);

struct LinedText
{
    // The lines joined with '\n'.
    QString text;
    // Part of the text did not fit and the last line ends with "…".
    bool cut = false;
};

// The text in at most maxLines lines of width px, for names that must keep to their room: broken
// between words (inside a word only when it does not fit alone), the last line cut and ended with
// "…" when more text follows. Line breaks in the text count as blanks.
LinedText elideToLines(const QString &text, const QFont &font, int width, int maxLines);

// The tool-tip request of a widget that may show a text cut: the whole text as the tip while it is
// cut, no tip otherwise. Always answers (returns true).
bool answerToolTip(QWidget *widget, const QHelpEvent *help, bool cut, const QString &whole);

} // namespace UI
