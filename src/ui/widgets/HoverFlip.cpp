/*
 * Shows one of two child widgets, front or back, each filling this widget, and turns to the back
 * while the pointer is over it and to the front when it leaves. During the turn both children are
 * hidden and paintEvent draws pictures of them, narrowed horizontally as the animation's progress
 * runs from 0 (front) to 1 (back). When the animation finishes, the real child for the chosen side
 * is shown again. Return, Enter and Space emit activated().
 */
#include "ui/widgets/HoverFlip.h"

#include <QKeyEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <QtMath>

#include <cmath>

namespace UI {

HoverFlip::HoverFlip(QWidget *parent)
    : QWidget(parent)
    , m_animation(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setProperty("focusRing", true);
    m_animation->setDuration(350);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_progress = value.toDouble();
        update();
    });
    // Once the turn ends, paintEvent draws nothing, so the shown child must take over here.
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        m_animating = false;
        showSide(m_flipped);
        update();
    });
}

HoverFlip::~HoverFlip() = default;

void HoverFlip::setWidgets(QWidget *front, QWidget *back)
{
    m_front = front;
    m_back = back;
    for (QWidget *side : { front, back }) {
        if (side)
            side->setParent(this);
    }
    layOutSides();
    showSide(false);
}

void HoverFlip::setFlipped(bool flipped)
{
    if (flipped != m_flipped) {
        m_flipped = flipped;
        layOutSides();
        // Taken after layOutSides so the pictures match the current size; the children are then
        // hidden so only the pictures show.
        m_frontSnapshot = renderSnapshot(m_front);
        m_backSnapshot = renderSnapshot(m_back);
        if (m_front)
            m_front->hide();
        if (m_back)
            m_back->hide();
        m_animating = true;
        // Starting from the current progress turns a card back from where it is.
        m_animation->stop();
        m_animation->setStartValue(m_progress);
        m_animation->setEndValue(flipped ? 1.0 : 0.0);
        m_animation->start();
        Q_EMIT flippedChanged(flipped);
    } else if (m_animation->state() != QAbstractAnimation::Running) {
        showSide(flipped);
    }
}

void HoverFlip::showSide(bool flipped)
{
    if (m_front)
        m_front->setVisible(!flipped);
    if (m_back)
        m_back->setVisible(flipped);
}

QPixmap HoverFlip::renderSnapshot(QWidget *widget) const
{
    if (!widget || widget->width() < 1 || widget->height() < 1)
        return {};
    const qreal ratio = devicePixelRatioF();
    // The picture is in device pixels: a 100 x 50 side at ratio 1.5 gives 150 x 75.
    QPixmap pixmap(int(std::lround(widget->width() * ratio)),
                   int(std::lround(widget->height() * ratio)));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    // Hidden widgets render too, so the side about to appear can be pictured.
    widget->render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
    return pixmap;
}

QSize HoverFlip::sizeHint() const
{
    QSize hint;
    // Width and height are taken separately: hints of 200 x 100 and 150 x 120 give 200 x 120.
    if (m_front && m_back)
        hint = m_front->sizeHint().expandedTo(m_back->sizeHint());
    else if (m_front)
        hint = m_front->sizeHint();
    else if (m_back)
        hint = m_back->sizeHint();
    if (!hint.isValid())
        return QWidget::sizeHint();
    return hint;
}

void HoverFlip::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        Q_EMIT activated();
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void HoverFlip::enterEvent(QEnterEvent *)
{
    setFlipped(true);
}

void HoverFlip::leaveEvent(QEvent *)
{
    setFlipped(false);
}

void HoverFlip::paintEvent(QPaintEvent *)
{
    if (!m_animating)
        return;
    // The width reaches zero at 0.5, so the switch of pictures is not seen.
    const QPixmap &pixmap = m_progress >= 0.5 ? m_backSnapshot : m_frontSnapshot;
    if (pixmap.isNull())
        return;
    // At progress 0.25 the factor is about 0.707: a 200-wide widget draws the picture 141 wide,
    // starting at x 29.3.
    const double squeeze = std::abs(std::cos(M_PI * m_progress));
    const double w = width();
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(QRectF((w - squeeze * w) / 2, 0, squeeze * w, height()), pixmap,
                       QRectF(pixmap.rect()));
}

void HoverFlip::resizeEvent(QResizeEvent *)
{
    layOutSides();
}

void HoverFlip::layOutSides()
{
    for (QWidget *side : { m_front, m_back }) {
        if (side)
            side->setGeometry(rect());
    }
}

} // namespace UI
