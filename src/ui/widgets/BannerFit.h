#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

class QScrollArea;

namespace UI {

class HeroBanner;

// Lets the banner at the top of a scrolling page give up height before the page needs a scroll
// bar: the banner keeps its full height while the rest of the page fits under it, and shrinks, down
// to a band, by what the rest needs beyond that (a shown error, a second stage of a form). Only
// when even the band leaves too little room does the page scroll. Follows the viewport's size and
// every change in the page's layout. Owned by the banner; GUI thread only.
class BannerFit final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BannerFit)

public:
    // The banner lies in the scroll area's widget, whose other content stacks below it.
    BannerFit(QScrollArea *scroll, HeroBanner *banner, int fullHeight, int leastHeight);
    ~BannerFit() override;

    // The banner's height for a page whose other content takes othersHeight of viewportHeight.
    static int bannerHeight(int viewportHeight, int othersHeight, int fullHeight, int leastHeight);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fit();

    QPointer<QWidget> m_viewport;
    QPointer<QWidget> m_page;
    HeroBanner *m_banner;
    int m_fullHeight;
    int m_leastHeight;
};

} // namespace UI
