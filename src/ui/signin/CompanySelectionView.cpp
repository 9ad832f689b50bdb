/*
 * Shows the page for choosing among the companies a sign-in gives access to. It is built as a
 * scroll area, a card with a hero banner, a title, a greeting, a list of row buttons, an error
 * label and a footer. setCompanies has LoginFlow order the companies around the last saved
 * endpoint, replaces every row, and puts the Recent pill on the preselected one. Each row is a
 * CompanyRowButton whose size comes from its inner layout, so long names wrap and make the row
 * taller. Clicking a row saves its endpoint before calling onCompanySelected, which feeds the
 * ordering the next time the page is filled. Colours live in style sheets and rich text, so they
 * are rebuilt through followPalette.
 */
#include "ui/signin/CompanySelectionView.h"

#include "ui/signin/AuthCard.h"
#include "ui/signin/LoginFlow.h"
#include "ui/signin/SignInStyle.h"
#include "ui/theme/Theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace UI {

namespace {

// Used both in the row's style sheet and as its focusRadius property.
constexpr int kRowRadius = 16;

// A push button whose size follows the layout it carries, so long names wrap onto more lines.
class CompanyRowButton final : public QPushButton
{
public:
    using QPushButton::QPushButton;

    // QPushButton's own hint measures only its text and icon. A row keeps its content in a layout,
    // so the layout decides, and the result is never below the minimum size.
    QSize sizeHint() const override
    {
        if (layout() == nullptr)
            return QPushButton::sizeHint();
        return layout()->sizeHint().expandedTo(minimumSize());
    }

    QSize minimumSizeHint() const override
    {
        if (layout() == nullptr)
            return QPushButton::minimumSizeHint();
        return layout()->minimumSize();
    }

    // A name that wraps onto more lines at this width asks for more height, with 52 px as the
    // floor.
    int heightForWidth(int width) const override
    {
        if (layout() == nullptr)
            return QWidget::heightForWidth(width);
        return std::max(layout()->totalHeightForWidth(width), 52);
    }

    // True only when the layout itself has height-for-width; the word-wrapped name label inside it
    // makes this so.
    bool hasHeightForWidth() const override
    {
        return layout() != nullptr ? layout()->hasHeightForWidth() : false;
    }

protected:
    // Outside a dialog a push button answers Space only; a row is picked with Enter as well.
    void keyPressEvent(QKeyEvent *event) override
    {
        // Only Enter or Return with no modifier clicks the row; any other key, or Enter with a
        // modifier, goes to QPushButton's own handling.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            && event->modifiers() == Qt::NoModifier) {
            click();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

// size serves as both the icon size and the pixmap edge. The pixmap is redrawn in the brand colour
// at each palette change.
QLabel *iconLabel(const QString &symbol, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    Theme::markDecorative(label);
    followPalette(label, [label, symbol, size] {
        label->setPixmap(Theme::icon(symbol, Theme::brandColor, size).pixmap(size, size));
    });
    return label;
}

} // namespace

CompanySelectionView::CompanySelectionView(QWidget *parent)
    : QWidget(parent)
{
    auto *pageLayout = new QVBoxLayout(this);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    // Unlike buildAuthCard, the page has no margins. The 16 px margins sit on the content inside
    // the scroll area, so they scroll with it.
    QScrollArea *scroll = makePageScrollArea(this);
    pageLayout->addWidget(scroll);

    auto *content = new QWidget;
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(16, 16, 16, 16);
    contentLayout->setSpacing(0);
    // The content is in the scroll area before addHeroBanner, which needs a scroll-area ancestor
    // to let the banner shrink.
    scroll->setWidget(content);

    QWidget *card = makePanelCard(content);
    contentLayout->addWidget(card);
    addHeroBanner(card, u"company"_s, 0.58, 0.72, 0.2);

    auto *body = new QWidget(card);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(20, 20, 20, 20);
    bodyLayout->setSpacing(12);
    card->layout()->addWidget(body);

    m_titleLabel = new QLabel(u"Select Company"_s, body);
    setCardTitleFont(m_titleLabel);
    bodyLayout->addWidget(m_titleLabel);

    m_subtitleLabel = new QLabel(body);
    m_subtitleLabel->setTextFormat(Qt::PlainText);
    m_subtitleLabel->setWordWrap(true);
    m_subtitleLabel->setProperty("secondary", true);
    bodyLayout->addWidget(m_subtitleLabel);

    // Holds only the company rows; setCompanies empties and refills its layout each time.
    m_listWidget = new QWidget(body);
    m_listWidget->setObjectName(u"CompanySelection_List"_s);
    m_listLayout = new QVBoxLayout(m_listWidget);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(12);
    bodyLayout->addWidget(m_listWidget);

    m_errorLabel = makeErrorLabel(u"CompanySelection_ErrorLabel"_s, body);
    bodyLayout->addWidget(m_errorLabel);

    auto *footer = new QHBoxLayout;
    footer->setSpacing(8);
    QLabel *infoIcon = iconLabel(u"info-circle"_s, 14, body);
    infoIcon->setContentsMargins(0, 1, 0, 0);
    footer->addWidget(infoIcon, 0, Qt::AlignTop);
    auto *footerText = new QLabel(body);
    footerText->setTextFormat(Qt::RichText);
    footerText->setWordWrap(true);
    footerText->setStyleSheet(u"font-size: 12px;"_s);
    footer->addWidget(footerText, 1, Qt::AlignTop);
    bodyLayout->addLayout(footer);
    bodyLayout->addStretch();

    // The title colour and the footer's two-colour rich text are written as fixed strings, so they
    // are rebuilt at every palette change.
    followPalette(this, [this, footerText] {
        m_titleLabel->setStyleSheet(colourStyleSheet(Theme::textColor));
        footerText->setText(u"<span style='color:%1;'>Your company isn't listed? </span><span "
                            u"style='color:%2;'>Contact the administrator</span><span "
                            u"style='color:%1;'> of your company.</span>"_s.arg(
                                    Theme::textColor, Theme::brandTextColor));
    });
}

void CompanySelectionView::setCompanies(const QList<Models::LoginCompany> &companies,
                                        const QString &userName)
{
    // The subtitle is plain text, so a user name containing markup shows as written.
    m_subtitleLabel->setText(
            u"Hi %1, you have access to multiple companies. Select one to continue."_s.arg(
                    userName));
    // Hides an error left over from an earlier choice.
    m_errorLabel->hide();

    // The saved endpoint goes into the ordering; the result gives both the row order and which
    // endpoint, if any, is preselected.
    const Core::LoginFlow::OrderedCompanies ordered = Core::LoginFlow::orderCompanies(
            companies, Core::LoginFlow::lastSelectedCompanyEndpoint());
    m_companies = ordered.companies;

    // Rows leave the layout here, and their layout items are deleted at once, but the row widgets
    // are destroyed by deleteLater only after control returns to the event loop.
    while (QLayoutItem *item = m_listLayout->takeAt(0)) {
        if (QWidget *row = item->widget())
            row->deleteLater();
        delete item;
    }

    QWidget *first = nullptr;
    for (const Models::LoginCompany &company : std::as_const(m_companies)) {
        // With no preselected endpoint no row gets the pill. A row gets it only when its endpoint
        // equals the preselected one.
        const bool recent = ordered.preselectedEndpoint.has_value()
                            && *ordered.preselectedEndpoint == company.endpoint;
        QWidget *row = makeRow(company, recent);
        m_listLayout->addWidget(row);
        if (!first)
            first = row;
    }
    // The choice is the page's one question: the first company (the last chosen one) takes the
    // focus, so Enter or Space picks it and the arrow and Tab keys move on from there.
    if (first)
        first->setFocus(Qt::OtherFocusReason);
}

void CompanySelectionView::showError(const QString &text)
{
    setWrappingText(m_errorLabel, text);
    m_errorLabel->setVisible(!text.isEmpty());
}

QWidget *CompanySelectionView::makeRow(const Models::LoginCompany &company, bool recent)
{
    // Parented to the list widget; setCompanies adds it to the list layout.
    auto *row = new CompanyRowButton(m_listWidget);
    row->setObjectName(u"companyRow"_s);
    row->setCursor(Qt::PointingHandCursor);
    row->setAccessibleName(company.name);
    row->setProperty("focusRadius", kRowRadius);

    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(12);
    // A Minimum vertical policy with height-for-width lets the layout give the row at least the
    // height its wrapped name needs.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    row->setSizePolicy(policy);

    layout->addWidget(iconLabel(u"building"_s, 15, row));

    auto *name = new QLabel(company.name, row);
    name->setTextFormat(Qt::PlainText);
    name->setWordWrap(true);
    name->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Clicks on the name pass through to the row button beneath it.
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(name, 1);

    // Stays null when there is no pill; the palette callback checks it before styling.
    QLabel *recentLabel = nullptr;
    if (recent) {
        auto *pill = new QWidget(row);
        pill->setAttribute(Qt::WA_StyledBackground, true);
        pill->setProperty("recentpill", true);
        auto *pillLayout = new QHBoxLayout(pill);
        pillLayout->setContentsMargins(7, 3, 7, 3);
        pillLayout->setSpacing(3);
        pillLayout->addWidget(iconLabel(u"clock"_s, 9, pill));
        recentLabel = new QLabel(u"Recent"_s, pill);
        pillLayout->addWidget(recentLabel);
        layout->addWidget(pill);
    }
    layout->addWidget(iconLabel(u"chevron-right"_s, 11, row));

    followPalette(row, [row, name, recentLabel] {
        const Theme::Palette &palette = Theme::currentPalette();
        // The selector names companyRow, so the child labels do not take the button rules. arg
        // fills %1 to %6 in order, so min-height takes 50 and border-radius takes kRowRadius, even
        // though %6 comes first in the text.
        row->setStyleSheet(u"QPushButton#companyRow { text-align: left; background: %1; border: "
                           u"1px solid %2; border-radius: %6px; padding: 0; min-height: %5px; "
                           u"}QPushButton#companyRow:hover { background: %3; border: 1px solid "
                           u"%4; }"_s.arg(palette.surface, palette.border, palette.chrome,
                                          palette.brand400, QString::number(50),
                                          QString::number(kRowRadius)));
        name->setStyleSheet(
                u"color: %1; font-size: 13px; font-weight: 500;"_s.arg(Theme::textColor));
        if (recentLabel != nullptr)
            recentLabel->setStyleSheet(
                    u"color: %1; font-size: 10px; font-weight: 600;"_s.arg(Theme::brandTextColor));
    });

    // The company is captured by value, so the click hands over this row's own entry even after
    // m_companies is replaced.
    connect(row, &QPushButton::clicked, this, [this, company] { onRowClicked(company); });
    return row;
}

void CompanySelectionView::onRowClicked(const Models::LoginCompany &company)
{
    m_errorLabel->hide();
    // Saved before the callback, so a later setCompanies passes this endpoint to orderCompanies as
    // the last selected one.
    Core::LoginFlow::saveLastSelectedCompanyEndpoint(company.endpoint);
    if (onCompanySelected)
        onCompanySelected(company);
}

} // namespace UI
