/*
 * Draws a pill-shaped meter. A track in the theme's border colour spans the whole width, and over
 * it lies a fill in the given colour. The fill's width follows a percentage clamped to 0–100, and
 * the rounded value also names the bar for assistive technology.
 */
#include "ui/widgets/ActivityBar.h"

#include "ui/theme/ColorVariables.h"

#include <QPainter>

#include <algorithm>

namespace UI {

ActivityBar::ActivityBar(double percent, const QString &colour, int barHeight, QWidget *parent)
    : QWidget(parent)
    , m_percent(std::clamp(percent, 0.0, 100.0))
    , m_colour(colour)
    , m_barHeight(barHeight)
{
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Activity %1%").arg(qRound(m_percent)));
}

ActivityBar::~ActivityBar() = default;

void ActivityBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double w = width();
    const double h = height();
    const double radius = h / 2;
    painter.setBrush(QColor::fromString(Theme::borderColor));
    painter.drawRoundedRect(QRectF(0, 0, w, h), radius, radius);

    // For example, a bar 200 wide and 8 tall at 1% gets a fill of 2, drawn 8 wide. At 0% the fill
    // is 0, so nothing is drawn over the track.
    const double fill = w * m_percent / 100.0;
    if (fill <= 0.5)
        return;
    // Never narrower than tall, so a small value still shows as a full dot.
    painter.setBrush(QColor::fromString(m_colour));
    painter.drawRoundedRect(QRectF(0, 0, std::max(h, fill), h), radius, radius);
}

} // namespace UI
