/*
 * Fits a name into a given width. fitted runs elideToLines on the text in the label's font; when
 * that cuts the text and a minimum pixel size is set, it retries one pixel smaller each time.
 * Painting, shownText, shownFont, isElided and heightForWidth each call fitted afresh, so nothing
 * is cached between a resize and the next paint. Every width and height here adds or subtracts
 * chrome: the contents margins plus QLabel's margin on both sides.
 */
#include "ui/widgets/ElidedLabel.h"

#include "ui/widgets/TextFitting.h"

#include <QEvent>
#include <QFontInfo>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace UI {

namespace {

// About a million pixels high, so boundingRect measures the lines without any vertical limit.
constexpr int kUnbounded = 1 << 20;
const QString kEllipsis(QChar(0x2026));

} // namespace

ElidedLabel::ElidedLabel(QWidget *parent)
    : ElidedLabel(QString(), parent)
{
}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent)
    : QLabel(parent)
{
    // Names are shown as they are: markup in them never renders.
    setTextFormat(Qt::PlainText);
    setText(text);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

ElidedLabel::~ElidedLabel() = default;

void ElidedLabel::setMaximumLineCount(int lines)
{
    m_maxLines = std::max(lines, 1);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(m_maxLines > 1);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

void ElidedLabel::setMinimumPixelSize(int pixels)
{
    m_minimumPixelSize = pixels;
    update();
}

QString ElidedLabel::shownText() const
{
    return fitted(width()).text;
}

QFont ElidedLabel::shownFont() const
{
    return fitted(width()).font;
}

bool ElidedLabel::isElided() const
{
    return fitted(width()).cut;
}

ElidedLabel::Fit ElidedLabel::fitted(int width) const
{
    QFont shown = font();
    const int available = textWidth(width);
    LinedText lined = elideToLines(text(), shown, available, m_maxLines);
    // Starts one pixel below the font's size and stops as soon as a size fits. For example, 14 px
    // with a minimum of 11 tries 13, then 12, then 11.
    for (int pixels = QFontInfo(shown).pixelSize() - 1;
         lined.cut && m_minimumPixelSize > 0 && pixels >= m_minimumPixelSize; --pixels) {
        QFont smaller = shown;
        smaller.setPixelSize(pixels);
        LinedText tried = elideToLines(text(), smaller, available, m_maxLines);
        // The smallest size when even that cuts the text: it keeps the most of it.
        shown = smaller;
        lined = tried;
    }
    return { lined.text, lined.cut, shown };
}

int ElidedLabel::textWidth(int width) const
{
    return std::max(width - chrome().width(), 0);
}

QSize ElidedLabel::chrome() const
{
    const QMargins margins = contentsMargins();
    return { margins.left() + margins.right() + 2 * margin(),
             margins.top() + margins.bottom() + 2 * margin() };
}

QSize ElidedLabel::sizeHint() const
{
    // The whole name on one line, for layouts that have the room.
    const QFontMetrics metrics = fontMetrics();
    QString flat = text();
    flat.replace(u'\n', u' ');
    // The width of the trimmed text on one line, and the height of one line in the label's own
    // font, not the possibly smaller shown one.
    return QSize(metrics.horizontalAdvance(flat.trimmed()), metrics.height()) + chrome();
}

QSize ElidedLabel::minimumSizeHint() const
{
    // A first letter and "…": the label never pushes its layout wider than that.
    const QFontMetrics metrics = fontMetrics();
    // For an empty name, left(1) is empty, so only the ellipsis is measured.
    const int narrowest = metrics.horizontalAdvance(text().trimmed().left(1) + kEllipsis);
    const QSize hint = sizeHint();
    // The min keeps a name shorter than a letter plus "…" from asking for more than its own width.
    return { std::min(hint.width(), narrowest + chrome().width()), hint.height() };
}

bool ElidedLabel::hasHeightForWidth() const
{
    return m_maxLines > 1;
}

int ElidedLabel::heightForWidth(int width) const
{
    const Fit fit = fitted(width);
    const QFontMetrics metrics(fit.font);
    // No word-wrap flag is given, so the lines come only from the '\n' that elideToLines puts
    // between them.
    const QRect bounds = metrics.boundingRect(QRect(0, 0, textWidth(width), kUnbounded),
                                              Qt::AlignLeft | Qt::AlignTop, fit.text);
    // At least one line high, so an empty name keeps a line's height.
    return std::max(bounds.height(), metrics.height()) + chrome().height();
}

bool ElidedLabel::event(QEvent *event)
{
    // A tool tip set by the caller takes over. Otherwise answerToolTip gets whether the text is
    // cut, and the whole text.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty())
        return answerToolTip(this, static_cast<QHelpEvent *>(event), isElided(), text());
    return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawFrame(&painter);
    const Fit fit = fitted(width());
    painter.setFont(fit.font);
    // The same inset that chrome counts, so the drawn text has the width that fitted measured.
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    style()->drawItemText(&painter, area, int(align), palette(), isEnabled(), fit.text,
                          foregroundRole());
}

} // namespace UI
