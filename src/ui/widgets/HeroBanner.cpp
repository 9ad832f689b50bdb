#include "ui/widgets/HeroBanner.h"

#include "ui/theme/Theme.h"
#include "ui/widgets/ShownRefresh.h"

#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace UI {

HeroBanner::HeroBanner(QWidget *parent)
    : QWidget(parent)
    , m_onScreen(new ShownRefresh(this, [] {}))
{
    // The banner paints its whole rectangle itself; the sheet's QWidget background must not.
    setAttribute(Qt::WA_StyledBackground, false);
    // The decoded picture and the layer drawn from it are each up to a few MiB on a dense screen:
    // off screen (another page, the popover hidden or unmapped) nothing draws them, and the next
    // paint reads the picture again from the resources.
    m_onScreen->setReleaseOffScreen([this] { releaseImage(); });
}

HeroBanner::~HeroBanner() = default;

void HeroBanner::setImageKey(const QString &key)
{
    m_imageKey = key;
    if (!m_paletteHooked) {
        m_paletteHooked = true;
        connect(Theme::Notifier::instance(), &Theme::Notifier::paletteChanged, this,
                &HeroBanner::reload);
    }
    reload();
}

void HeroBanner::reload()
{
    if (m_imageKey.isEmpty())
        return;
    const Theme::Palette &palette = Theme::currentPalette();
    m_backgroundColor = QColor::fromString(palette.chrome);
    setImagePath(m_imageKey == QLatin1StringView("active")
                         ? Theme::trackerActiveBannerPath(palette)
                         : Theme::heroBannerPath(palette, m_imageKey));
}

void HeroBanner::setImagePath(const QString &path)
{
    // Decoded at the first paint: start-up builds every page's banner, and most are never shown.
    m_imagePath = path;
    m_sourceSize = QSize();
    m_imageLoaded = false;
    releaseImage();
    update();
}

void HeroBanner::loadImage(const QSize &pixels)
{
    // Not QPixmap(path): that keeps a copy in QPixmapCache, which would outlive the release.
    QImageReader reader(m_imagePath);
    // Decoding the whole 1600 x 880 banner and then scaling it down took most of the GUI
    // thread's time at the Start click; JPEG decodes straight to a fraction of its size.
    if (pixels.width() < m_sourceSize.width() && pixels.height() < m_sourceSize.height())
        reader.setScaledSize(pixels);
    m_image = QPixmap::fromImage(reader.read());
    m_imageFor = pixels;
}

void HeroBanner::releaseImage()
{
    m_drawn = QPixmap();
    m_image = QPixmap();
    m_imageFor = QSize();
}

void HeroBanner::setScaleMode(int mode)
{
    m_scaleMode = mode;
    update();
}

void HeroBanner::setCornerRadius(double radius)
{
    m_cornerRadius = radius;
    update();
}

void HeroBanner::setFocusX(double focusX)
{
    m_focusX = focusX;
    update();
}

void HeroBanner::setVisibleFraction(double fraction)
{
    m_visibleFraction = fraction;
    update();
}

void HeroBanner::setFocusY(double focusY)
{
    m_focusY = focusY;
    update();
}

void HeroBanner::setBackgroundColor(const QColor &colour)
{
    m_backgroundColor = colour;
    update();
}

void HeroBanner::setFadeImage(bool fade)
{
    m_fadeImage = fade;
    update();
}

void HeroBanner::setGradientBackground(bool gradient)
{
    m_gradientBackground = gradient;
    update();
}

namespace {

// The fade hides the picture left of this fraction of the width and shows it fully from the next.
constexpr double FadeStart = 0.48;
constexpr double FadeEnd = 0.8;

} // namespace

QRectF HeroBanner::imageTarget() const
{
    const double w = width();
    const double h = height();
    const bool focal = m_scaleMode == 1 && m_visibleFraction > 0;
    // Fit the height, or zoom to the visible fraction of the width.
    double drawnWidth
            = focal ? w / m_visibleFraction : m_sourceSize.width() * h / m_sourceSize.height();
    double drawnHeight = drawnWidth * m_sourceSize.height() / m_sourceSize.width();
    // Cover: a banner taller or wider than the picture drawn so would show its edges.
    const double grow = std::max({ 1.0, w / drawnWidth, h / drawnHeight });
    drawnWidth *= grow;
    drawnHeight *= grow;
    // A wider picture keeps its right edge, where the subject is; the focal point stays centred
    // as far as covering allows. Under the fade the left part never shows, so it may stay bare.
    const double x = focal ? w * 0.5 - m_focusX * drawnWidth : w - drawnWidth;
    const double y = focal ? -(drawnHeight - h) * m_focusY : 0.0;
    const double leftmost = m_fadeImage && focal ? w * FadeStart : 0.0;
    return QRectF(std::clamp(x, w - drawnWidth, std::max(leftmost, w - drawnWidth)),
                  std::clamp(y, h - drawnHeight, 0.0), drawnWidth, drawnHeight);
}

void HeroBanner::drawImage(QPainter &painter, const QRectF &target) const
{
    // The picture as drawn, at the screen's pixel density so it stays sharp, is kept until the
    // size, the target or the picture changes: placing a banner smoothly and fading it take
    // milliseconds, which the repaint of a line of text over it, every second while a session
    // runs, must not pay again.
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = size() * ratio;
    if (m_drawn.isNull() || m_drawn.size() != pixels || m_drawnTarget != target
        || m_drawnFrom != m_image.cacheKey()) {
        QPixmap layer(pixels);
        layer.setDevicePixelRatio(ratio);
        layer.fill(Qt::transparent);
        {
            QPainter layerPainter(&layer);
            layerPainter.setRenderHints(painter.renderHints());
            layerPainter.drawPixmap(target, m_image, QRectF(m_image.rect()));
            if (m_scaleMode == 1 && m_visibleFraction > 0 && m_fadeImage) {
                layerPainter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
                QLinearGradient ramp(0, 0, width(), 0);
                ramp.setColorAt(0.0, QColor(0, 0, 0, 0));
                ramp.setColorAt(FadeStart, QColor(0, 0, 0, 0));
                ramp.setColorAt(FadeEnd, QColor(0, 0, 0, 255));
                layerPainter.fillRect(rect(), ramp);
            }
        }
        m_drawn = layer;
        m_drawnTarget = target;
        m_drawnFrom = m_image.cacheKey();
    }
    painter.drawPixmap(0, 0, m_drawn);
}

void HeroBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF r(0, 0, width(), height());

    if (m_gradientBackground) {
        // The stops as primary buttons and hero cards fill them: the banner carries white text.
        const QStringList stops = Theme::textGradientStops(Theme::currentPalette());
        QLinearGradient gradient(0, 0, width(), 0);
        gradient.setColorAt(0.0, QColor::fromString(stops.at(0)));
        gradient.setColorAt(0.55, QColor::fromString(stops.at(1)));
        gradient.setColorAt(1.0, QColor::fromString(stops.at(2)));
        painter.fillRect(r, gradient);
    } else if (m_backgroundColor.isValid()) {
        painter.fillRect(r, m_backgroundColor);
    }

    if (!m_imageLoaded) {
        // Only the header: what is decoded depends on the size the picture is drawn at.
        m_sourceSize = QImageReader(m_imagePath).size();
        m_imageLoaded = true;
    }
    if (width() >= 1 && height() >= 1 && !m_sourceSize.isEmpty()) {
        const QRectF target = imageTarget();
        const QSize pixels = (target.size() * devicePixelRatioF()).toSize().expandedTo(QSize(1, 1));
        if (m_imageFor != pixels)
            loadImage(pixels);
        if (!m_image.isNull())
            drawImage(painter, target);
    }

    if (m_cornerRadius > 0) {
        // Paint the corners over in the colour of what the banner sits on.
        QPainterPath outside;
        outside.addRect(r);
        QPainterPath rounded;
        rounded.addRoundedRect(r, m_cornerRadius, m_cornerRadius);
        const QColor behind = parentWidget()
                                      ? palette().color(QPalette::Window)
                                      : QColor::fromString(Theme::currentPalette().background);
        painter.fillPath(outside.subtracted(rounded), behind);
    }
}

} // namespace UI
