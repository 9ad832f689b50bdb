/*
 * Draws one segment's picture and turns presses into its action. loadImage fetches the image once
 * through the caller's network manager and keeps the decoded pixmap; paintEvent crops it to fill
 * the rounded widget, or fills a waiting or empty colour while there is none, then adds the hover
 * overlay and the count badge. Mouse and key presses both go through activate, which runs a copy
 * of onClicked. The first thumbnail constructed installs the accessibility factory for the whole
 * process.
 */
#include "ui/main/SegmentThumbnail.h"

#include "networking/ReplyGuard.h"
#include "ui/main/SegmentThumbnailAccessible.h"
#include "ui/theme/Theme.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>

namespace UI {

namespace {

constexpr int kRadius = 8;

QFont sizedFont(QFont font, int points, QFont::Weight weight)
{
    font.setPointSize(points);
    font.setWeight(weight);
    return font;
}

} // namespace

SegmentThumbnail::SegmentThumbnail(int screenshotCount, bool hasScreenshots, QWidget *parent)
    : QWidget(parent)
    , m_screenshotCount(screenshotCount)
    , m_hasScreenshots(hasScreenshots)
{
    // A function-local static is initialised once, so the factory is installed a single time
    // however many thumbnails are built.
    static const bool accessible
            = (QAccessible::installFactory(&SegmentThumbnailAccessible::create), true);
    Q_UNUSED(accessible)
    setFixedSize(100, 56);
    setCursor(hasScreenshots ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setAttribute(Qt::WA_Hover);
    if (hasScreenshots) {
        // Only a thumbnail with screenshots takes keyboard focus; the focus radius uses kRadius,
        // the same corner as the clip path in paintEvent.
        setFocusPolicy(Qt::StrongFocus);
        setProperty("focusRing", true);
        setProperty("focusRadius", kRadius);
    }
}

SegmentThumbnail::~SegmentThumbnail() = default;

void SegmentThumbnail::loadImage(const QString &url, QNetworkAccessManager *manager)
{
    if (url.isEmpty() || !manager)
        return;
    // Only a web address is fetched, within its origin and 32 MiB: a file address would show a
    // local file, and a failed fetch leaves the placeholder.
    QNetworkReply *reply = Networking::ReplyGuard::get(*manager, QUrl(url));
    if (!reply)
        return;
    // A reply that outlives the thumbnail is still released.
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    // With this as the context object, the connection is dropped when the thumbnail is destroyed,
    // so the lambda never touches a dead widget; deleteLater only defers deletion, so readAll
    // below still reads a live reply.
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        if (!Networking::ReplyGuard::succeeded(reply))
            return;
        QPixmap image;
        // A body that does not decode as an image leaves m_image null, and the placeholder colour
        // stays.
        if (image.loadFromData(reply->readAll())) {
            m_image = image;
            update();
        }
    });
}

void SegmentThumbnail::activate()
{
    if (!m_hasScreenshots || !onClicked)
        return;
    // The action runs a modal viewer, during which a reload may replace this thumbnail: a copy
    // outlives it.
    const std::function<void()> action = onClicked;
    action();
}

void SegmentThumbnail::mousePressEvent(QMouseEvent *event)
{
    // Other buttons, and presses with nothing to run, go to the base class so the parent can
    // handle them.
    if (m_hasScreenshots && event->button() == Qt::LeftButton && onClicked) {
        activate();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SegmentThumbnail::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    const bool press = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
    if (m_hasScreenshots && press && event->modifiers() == Qt::NoModifier) {
        // Auto-repeats of a held key are still swallowed: holding Return opens the viewer once and
        // never reaches the scroll area.
        if (!event->isAutoRepeat())
            activate();
        return;
    }
    // Arrows and page keys go on to the scroll area around the thumbnail.
    QWidget::keyPressEvent(event);
}

void SegmentThumbnail::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    if (m_hasScreenshots) {
        m_hovered = true;
        update();
    }
}

void SegmentThumbnail::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    // Cleared whatever m_hasScreenshots is, so the flag cannot stay set.
    if (m_hovered) {
        m_hovered = false;
        update();
    }
}

void SegmentThumbnail::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect r(0, 0, width(), height());
    QPainterPath clip;
    clip.addRoundedRect(r, kRadius, kRadius);
    painter.setClipPath(clip);

    const Theme::ThumbnailColours colours = Theme::thumbnailColours(Theme::currentPalette());
    if (m_image.isNull()) {
        painter.fillRect(r, m_hasScreenshots ? colours.waiting : colours.empty);
    } else {
        // Expanding scales until both sides cover the widget: an 800x600 image takes factor
        // max(100/800, 56/600) = 0.125, giving 100x75.
        const QPixmap scaled
                = m_image.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        // For that 100x75 image the offset is (0, 9), so the middle 56 rows are drawn.
        const QPoint offset((scaled.width() - width()) / 2, (scaled.height() - height()) / 2);
        painter.drawPixmap(r, scaled, QRect(offset, size()));
    }

    if (!m_hasScreenshots) {
        painter.setPen(colours.emptyText);
        painter.setFont(sizedFont(font(), 9, QFont::Normal));
        painter.drawText(r, Qt::AlignCenter, QStringLiteral("No screenshot"));
        return;
    }
    if (m_hovered) {
        painter.fillRect(r, QColor(0, 0, 0, 120));
        painter.setPen(QColor("#ffffff"));
        painter.setFont(sizedFont(font(), 7, QFont::Normal));
        painter.drawText(r, Qt::AlignCenter | Qt::TextWordWrap,
                         QStringLiteral("Lihat\nScreenshot"));
    }
    painter.setClipping(false);
    // QRect::right() is width - 1, hence the +1: on 100x56 the badge spans x 82–95 and y 38–51, 4
    // px inside the corner.
    const QRect badge(r.right() - 4 - 14 + 1, r.bottom() - 4 - 14 + 1, 14, 14);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 150));
    painter.drawEllipse(badge);
    painter.setPen(QColor("#ffffff"));
    painter.setFont(sizedFont(font(), 7, QFont::DemiBold));
    painter.drawText(badge, Qt::AlignCenter, QString::number(m_screenshotCount));
}

} // namespace UI
