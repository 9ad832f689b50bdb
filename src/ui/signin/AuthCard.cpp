/*
 * Builds the shared skeleton of the sign-in pages: a page scroll area holding a panel card whose
 * vertical layout takes a hero banner and then a body that starts with the title. buildAuthCard
 * calls the helpers in the order they need. The card goes into the scroll area before its banner
 * is added, because addHeroBanner walks up the card's parents to find the scroll area that shrinks
 * the banner. The title helpers read the theme's colours once, so callers re-run them from
 * followPalette.
 */
#include "ui/signin/AuthCard.h"

#include "ui/signin/PanelCard.h"
#include "ui/signin/SignInStyle.h"
#include "ui/theme/Theme.h"
#include "ui/widgets/BannerFit.h"
#include "ui/widgets/HeroBanner.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace UI {

namespace {

// The banner's full height and the least it is cut down to before the page scrolls, handed to
// BannerFit in that order.
constexpr int kBannerHeight = 195;
constexpr int kLeastBannerHeight = 72;

} // namespace

QScrollArea *makePageScrollArea(QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Keeps Tab inside the page's own controls.
    scroll->setFocusPolicy(Qt::NoFocus);
    return scroll;
}

QWidget *makePanelCard(QWidget *parent)
{
    auto *card = new PanelCard(parent);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return card;
}

HeroBanner *addHeroBanner(QWidget *card, const QString &key, double visibleFraction, double focusX,
                          double focusY)
{
    auto *banner = new HeroBanner(card);
    Theme::markDecorative(banner);
    banner->setImageKey(key);
    banner->setScaleMode(1);
    banner->setVisibleFraction(visibleFraction);
    banner->setFocusX(focusX);
    banner->setFocusY(focusY);
    banner->setCornerRadius(18);
    banner->setFixedHeight(kBannerHeight);
    card->layout()->addWidget(banner);
    // The pages fit the window without scrolling in their usual states: the banner gives up
    // height first.
    for (QWidget *up = card->parentWidget(); up; up = up->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(up)) {
            new BannerFit(scroll, banner, kBannerHeight, kLeastBannerHeight);
            break;
        }
    }
    return banner;
}

void setCardTitleFont(QLabel *label)
{
    QFont font = label->font();
    font.setWeight(QFont::Bold);
    // Relative to the label's current font, so a second call adds another 8 points.
    font.setPointSize(font.pointSize() + 8);
    label->setFont(font);
}

AuthCard buildAuthCard(QWidget *page, const QString &heroKey)
{
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(16, 16, 16, 16);
    QScrollArea *scroll = makePageScrollArea(page);
    pageLayout->addWidget(scroll);

    // Made without a parent; setWidget hands it to the scroll area, and that must happen before
    // addHeroBanner for the banner to find it.
    QWidget *card = makePanelCard();
    scroll->setWidget(card);
    addHeroBanner(card, heroKey, 0.58, 0.72, 0.2);

    auto *body = new QWidget(card);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(20, 20, 20, 20);
    bodyLayout->setSpacing(12);
    card->layout()->addWidget(body);

    auto *title = new QLabel(body);
    setCardTitleFont(title);
    title->setWordWrap(true);
    bodyLayout->addWidget(title);

    // Only the layout is returned; callers reach the body widget through its parentWidget().
    return { bodyLayout, title };
}

QPushButton *addBackToLoginButton(QVBoxLayout *layout, QWidget *parent)
{
    auto *row = new QHBoxLayout;
    auto *button = new QPushButton(u"Back to Login"_s, parent);
    button->setProperty("flat", true);
    button->setCursor(Qt::PointingHandCursor);
    // The arrow is drawn in the brand colour, so it is redrawn through followPalette rather than
    // set once.
    followPalette(button, [button] {
        button->setIcon(Theme::icon(u"arrow-left"_s, Theme::brandColor, 13));
    });
    // The stretches on both sides centre the button in its row.
    row->addStretch();
    row->addWidget(button);
    row->addStretch();
    layout->addLayout(row);
    return button;
}

void setTwoToneTitle(QLabel *label, const QString &first, const QString &second)
{
    label->setTextFormat(Qt::RichText);
    // Both parts are escaped, so text with < or & shows as written. The second colour is the brand
    // colour passed through readableTextColour at the large-text contrast level.
    label->setText(u"<span style='color:%1'>%2</span><span style='color:%3'>%4</span>"_s.arg(
            Theme::textColor, first.toHtmlEscaped(),
            Theme::readableTextColour(Theme::brandColor, Theme::kLargeTextContrast),
            second.toHtmlEscaped()));
}

} // namespace UI
