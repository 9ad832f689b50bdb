#include "ui/widgets/BannerFit.h"

#include "ui/widgets/HeroBanner.h"

#include <QEvent>
#include <QScrollArea>

#include <algorithm>

namespace UI {

BannerFit::BannerFit(QScrollArea *scroll, HeroBanner *banner, int fullHeight, int leastHeight)
    : QObject(banner)
    , m_viewport(scroll->viewport())
    , m_page(scroll->widget())
    , m_banner(banner)
    , m_fullHeight(fullHeight)
    , m_leastHeight(leastHeight)
{
    banner->setFixedHeight(fullHeight);
    m_viewport->installEventFilter(this);
    if (m_page)
        m_page->installEventFilter(this);
}

BannerFit::~BannerFit() = default;

int BannerFit::bannerHeight(int viewportHeight, int othersHeight, int fullHeight, int leastHeight)
{
    return std::clamp(viewportHeight - othersHeight, leastHeight, fullHeight);
}

bool BannerFit::eventFilter(QObject *watched, QEvent *event)
{
    // Only the kept pointers are compared: the scroll area itself may be going away.
    const QEvent::Type type = event->type();
    const bool viewportResized = type == QEvent::Resize && watched == m_viewport;
    const bool pageChanged
            = (type == QEvent::LayoutRequest || type == QEvent::Show) && watched == m_page;
    if (viewportResized || pageChanged)
        fit();
    return QObject::eventFilter(watched, event);
}

void BannerFit::fit()
{
    if (!m_page || !m_viewport)
        return;
    // The page as wide as the viewport (its scroll area never scrolls sideways), as high as its
    // content prefers: the part of that which is not the banner has to fit under it.
    const int width = m_viewport->width();
    const int preferred = m_page->hasHeightForWidth() ? m_page->heightForWidth(width)
                                                      : m_page->sizeHint().height();
    const int others = preferred - m_banner->height();
    const int height = bannerHeight(m_viewport->height(), others, m_fullHeight, m_leastHeight);
    if (height != m_banner->height())
        m_banner->setFixedHeight(height);
}

} // namespace UI
