// The Tracker view's notice and the three pages other than the active one.
#include "ui/main/TrackerView.h"

#include "ui/main/PlainLabel.h"
#include "ui/theme/Theme.h"
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/ElidingComboBox.h"
#include "ui/widgets/HeroBanner.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace UI {

namespace {

// Returns an empty container tagged with the "card" property for style rules to select on. The
// styled-background attribute is needed because a bare QWidget does not paint a style sheet
// background without it. The caller adds the layout, and the parent owns the widget.
QWidget *makeCard(QWidget *parent)
{
    auto *card = new QWidget(parent);
    card->setProperty("card", true);
    card->setAttribute(Qt::WA_StyledBackground);
    return card;
}

// A glyph beside words that say the same: decoration, which a screen reader skips.
QLabel *iconLabel(const QString &glyph, const QString &colour, int size, QWidget *parent)
{
    // The pixmap is drawn once, in the given colour and at the given size on both axes, so it does
    // not follow later palette changes unless something redraws it.
    auto *label = plainLabel(parent);
    label->setPixmap(Theme::icon(glyph, colour, size).pixmap(size, size));
    Theme::markDecorative(label);
    return label;
}

// 15 px bold is not large text: the warning orange darkens on light palettes to read.
QString permissionsTitleSheet()
{
    // Built fresh on each call, so both the page builder and applyTextColours get the colour for
    // whichever palette is current at that moment.
    return QStringLiteral("color: %1; font-size: 15px; font-weight: 700;")
            .arg(Theme::readableTextColour(Theme::orangeColor));
}

// The only difference from a plain QPushButton is the hand cursor. Most clickable buttons on these
// pages go through it.
QPushButton *pointingButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// Builds the hidden notice strip: a bold title, a detail label of at most two lines, and Start new
// session and Later buttons. This must run before applyTextColours, which restyles the strip and
// its detail label without checking them for null.
void TrackerView::buildCrossedMidnightNotice()
{
    m_crossedMidnightNotice = new QWidget(this);
    m_crossedMidnightNotice->setObjectName(QStringLiteral("Tracker_CrossedMidnightNotice"));
    m_crossedMidnightNotice->setAttribute(Qt::WA_StyledBackground);
    // Starts hidden, so nothing shows until other code decides the session has crossed midnight.
    m_crossedMidnightNotice->hide();
    auto *layout = new QVBoxLayout(m_crossedMidnightNotice);
    layout->setContentsMargins(14, 12, 14, 14);

    auto *title = plainLabel(QStringLiteral("Session crossed midnight"), m_crossedMidnightNotice);
    // Copies the view's own font and only makes it bold, so the title keeps whatever size the view
    // uses.
    QFont titleFont = font();
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    layout->addWidget(title);

    auto *detail = new ElidedLabel(m_crossedMidnightNotice);
    detail->setMaximumLineCount(2);
    // Kept as a member so the detail text can be filled in later and applyTextColours can recolour
    // it.
    m_noticeDetailLabel = detail;
    m_noticeDetailLabel->setObjectName(QStringLiteral("Tracker_NoticeDetailLabel"));
    layout->addWidget(m_noticeDetailLabel);

    // Created without a parent; addLayout below makes it a child of the notice's layout.
    auto *row = new QHBoxLayout;
    auto *startNew = new QPushButton(QStringLiteral("Start new session"), m_crossedMidnightNotice);
    startNew->setObjectName(QStringLiteral("Tracker_StartNewSessionButton"));
    // Routed through setBrandIcon so the button also carries the glyph name and size as
    // properties, not just the icon.
    setBrandIcon(startNew, QStringLiteral("play"), 15);
    auto *later = new QPushButton(QStringLiteral("Later"), m_crossedMidnightNotice);
    later->setObjectName(QStringLiteral("Tracker_LaterButton"));
    row->addWidget(startNew);
    row->addWidget(later);
    layout->addLayout(row);
    // Both buttons only forward their clicks to view slots; this builder holds no session logic.
    connect(startNew, &QPushButton::clicked, this, &TrackerView::onStartNewSessionClicked);
    connect(later, &QPushButton::clicked, this, &TrackerView::onLaterClicked);
}

// Reapplies every palette-dependent colour that these pages set by style sheet. It can be called
// again after each palette change.
void TrackerView::applyTextColours()
{
    // The permissions title only exists once buildPermissionsPage has run, hence the check; the
    // notice below has no such guard.
    if (m_permissionsTitle)
        m_permissionsTitle->setStyleSheet(permissionsTitleSheet());

    // Both the strip and muted-text colours come from one palette lookup, so the two always match.
    // For example, a strip of (240,160,0,40) becomes "rgba(240,160,0,40)" in the rule.
    const Theme::NoticeColours colours = Theme::noticeColours(Theme::currentPalette());
    // By name, so the strip is the notice alone and not each label and button inside it.
    m_crossedMidnightNotice->setStyleSheet(
            QStringLiteral("QWidget#Tracker_CrossedMidnightNotice { background-color: "
                           "rgba(%1,%2,%3,%4); border-radius: 10px; }")
                    .arg(colours.strip.red())
                    .arg(colours.strip.green())
                    .arg(colours.strip.blue())
                    .arg(colours.strip.alpha()));
    // The muted text of the window, darkened or lightened where the amber under it needs it.
    m_noticeDetailLabel->setStyleSheet(
            QStringLiteral("color: %1;").arg(colours.mutedText.name(QColor::HexRgb)));
}

// Builds a top-aligned card that explains the missing permissions and shows one row per permission
// with a status slot. It also holds a hidden problem line, Open Settings and Check Again buttons,
// and a hidden Stop button. The returned page is parented to m_pageStack, but the caller still
// adds it to the stack.
QWidget *TrackerView::buildPermissionsPage()
{
    auto *page = new QWidget(m_pageStack);
    page->setObjectName(QStringLiteral("Tracker_PermissionsPage"));
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(14, 14, 14, 14);
    // The card sits in a page layout that ends with a stretch, so extra height collects below the
    // card instead of stretching it.
    QWidget *card = makeCard(page);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(12);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(iconLabel(QStringLiteral("shield-alert"), Theme::orangeColor, 18, card));
    m_permissionsTitle = plainLabel(QStringLiteral("Permissions Required"), card);
    m_permissionsTitle->setStyleSheet(permissionsTitleSheet());
    // Stretch factor 1 gives the title all the spare width, so the 18 px icon keeps its natural
    // size.
    titleRow->addWidget(m_permissionsTitle, 1);
    layout->addLayout(titleRow);

    auto *description = plainLabel(QStringLiteral("Tembrix Clockwarden needs Screen Recording and "
                                                  "Input Monitoring to track your activity."),
                                   card);
    description->setWordWrap(true);
    description->setProperty("secondary", true);
    layout->addWidget(description);

    // Captures card and layout by reference and appends each row to the end of layout. Call order
    // therefore fixes the on-screen order. It returns the row's empty status label for the caller
    // to fill.
    const auto addPermissionRow = [&](const QString &glyph, const QString &name) {
        auto *row = new QWidget(card);
        row->setProperty("softrow", true);
        row->setAttribute(Qt::WA_StyledBackground);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(12, 9, 12, 9);
        rowLayout->setSpacing(10);
        QLabel *icon = iconLabel(glyph, Theme::text2Color, 15, row);
        // Drawn in the secondary text colour, which a palette change replaces.
        icon->setProperty("rowGlyph", glyph);
        rowLayout->addWidget(icon);
        rowLayout->addWidget(plainLabel(name, row), 1);
        auto *status = plainLabel(row);
        // A fixed 16×16 slot keeps the row from shifting whichever status image or text is put
        // there later.
        status->setFixedSize(16, 16);
        rowLayout->addWidget(status);
        layout->addWidget(row);
        return status;
    };
    // Added before the problem label and before the Input Monitoring row, so the problem text
    // lands directly under the Screen Recording row.
    m_screenRecordingStatus
            = addPermissionRow(QStringLiteral("photo"), QStringLiteral("Screen Recording"));
    m_screenRecordingStatus->setObjectName(QStringLiteral("Tracker_ScreenRecordingStatus"));
    // Why screen recording does not work, under its row, while the capturer knows.
    m_screenRecordingProblem = plainLabel(card);
    m_screenRecordingProblem->setObjectName(QStringLiteral("Tracker_ScreenRecordingProblem"));
    m_screenRecordingProblem->setWordWrap(true);
    m_screenRecordingProblem->setProperty("secondary", true);
    // Hidden until there is a reason to show it, so an empty label takes no vertical space.
    m_screenRecordingProblem->hide();
    layout->addWidget(m_screenRecordingProblem);
    m_inputMonitoringStatus
            = addPermissionRow(QStringLiteral("mouse"), QStringLiteral("Input Monitoring"));
    m_inputMonitoringStatus->setObjectName(QStringLiteral("Tracker_InputMonitoringStatus"));

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto *openSettings = pointingButton(QStringLiteral("Open Settings"), card);
    openSettings->setObjectName(QStringLiteral("Tracker_OpenSettingsButton"));
    openSettings->setProperty("primary", true);
    auto *checkAgain = pointingButton(QStringLiteral("Check Again"), card);
    checkAgain->setObjectName(QStringLiteral("Tracker_CheckAgainButton"));
    setBrandIcon(checkAgain, QStringLiteral("refresh"), 15);
    // Equal stretch factors give the two buttons equal widths across the card.
    buttons->addWidget(openSettings, 1);
    buttons->addWidget(checkAgain, 1);
    layout->addLayout(buttons);
    connect(openSettings, &QPushButton::clicked, this, &TrackerView::onOpenSettingsClicked);
    connect(checkAgain, &QPushButton::clicked, this, &TrackerView::onCheckAgainClicked);

    // A permission taken away mid-session leaves the session open: Stop stays in reach.
    m_permissionsStopButton = pointingButton(QStringLiteral("Stop Tracking"), card);
    m_permissionsStopButton->setObjectName(QStringLiteral("Tracker_PermissionsStopButton"));
    m_permissionsStopButton->setProperty("outline", true);
    setBrandIcon(m_permissionsStopButton, QStringLiteral("stop"), 15);
    Theme::setButtonHeight(m_permissionsStopButton, 44);
    // Hidden at build time. It only matters when a session is still open, and other code decides
    // that.
    m_permissionsStopButton->hide();
    layout->addWidget(m_permissionsStopButton);
    connect(m_permissionsStopButton, &QPushButton::clicked, this, &TrackerView::onStopClicked);

    pageLayout->addWidget(card);
    pageLayout->addStretch();
    return page;
}

// Builds the card offered when an unfinished session exists. It shows a warning disc, a title,
// project and start-time labels that other code fills in, and a Resume button.
QWidget *TrackerView::buildInterruptedPage()
{
    auto *page = new QWidget(m_pageStack);
    page->setObjectName(QStringLiteral("Tracker_InterruptedPage"));
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(14, 14, 14, 14);
    QWidget *card = makeCard(page);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(4);

    // The 26 px icon is centred in a fixed 56×56 label whose styled background, selected through
    // "warndisc", forms the disc around it.
    auto *disc = iconLabel(QStringLiteral("triangle-alert"), Theme::orangeColor, 26, card);
    disc->setFixedSize(56, 56);
    disc->setAlignment(Qt::AlignCenter);
    disc->setAttribute(Qt::WA_StyledBackground);
    disc->setProperty("warndisc", true);
    layout->addWidget(disc, 0, Qt::AlignHCenter);
    layout->addSpacing(12);

    auto *title = plainLabel(QStringLiteral("Unfinished Session Found"), card);
    title->setProperty("strong", true);
    title->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 700;"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    // Project names can be long, so the label allows up to three lines.
    auto *project = new ElidedLabel(card);
    project->setMaximumLineCount(3);
    m_projectLabel = project;
    m_projectLabel->setObjectName(QStringLiteral("InterruptedSession_ProjectLabel"));
    m_projectLabel->setAlignment(Qt::AlignCenter);
    m_projectLabel->setProperty("secondary", true);
    layout->addWidget(m_projectLabel);

    // Left empty here; other code writes the start time into it.
    m_startedLabel = plainLabel(card);
    m_startedLabel->setObjectName(QStringLiteral("InterruptedSession_StartedLabel"));
    m_startedLabel->setAlignment(Qt::AlignCenter);
    m_startedLabel->setProperty("muted", true);
    m_startedLabel->setStyleSheet(QStringLiteral("font-size: 11px;"));
    layout->addWidget(m_startedLabel);
    layout->addSpacing(14);

    auto *resume = pointingButton(QStringLiteral("Resume"), card);
    resume->setObjectName(QStringLiteral("InterruptedSession_ResumeButton"));
    resume->setProperty("primary", true);
    // The icon is set directly in white rather than through setBrandIcon, so this button carries
    // no brandGlyph properties.
    resume->setIcon(Theme::icon(QStringLiteral("play"), QStringLiteral("#ffffff"), 15));
    Theme::setButtonHeight(resume, 44);
    // A fixed 220 px width keeps Resume the same size whatever the card width.
    resume->setFixedWidth(220);
    layout->addWidget(resume, 0, Qt::AlignHCenter);
    connect(resume, &QPushButton::clicked, this, &TrackerView::onResumeClicked);

    pageLayout->addWidget(card);
    pageLayout->addStretch();
    return page;
}

// Builds the start page: a scroll area holding a 180 px banner with greeting, subtitle and Start
// button, then a task picker card, a tips card and a hidden status line. Everything lives inside
// one content widget.
QWidget *TrackerView::buildIdlePage()
{
    auto *page = new QWidget(m_pageStack);
    page->setObjectName(QStringLiteral("Tracker_StartPage"));
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    // A window at its least height has less room than the banner and cards need: they scroll
    // rather than being pressed onto each other. Not a Tab stop: Tab scrolls to each control.
    auto *scroll = new QScrollArea(page);
    scroll->setObjectName(QStringLiteral("Tracker_StartScrollArea"));
    // Resizable content follows the viewport's width. With the horizontal bar always off, the
    // labels wrap instead of widening the page.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    pageLayout->addWidget(scroll);
    // Parented to the viewport first, then handed to the scroll area, which takes ownership
    // through setWidget.
    auto *content = new QWidget(scroll->viewport());
    auto *layout = new QVBoxLayout(content);
    layout->setSpacing(12);
    layout->setContentsMargins(14, 14, 14, 14);
    scroll->setWidget(content);

    auto *banner = new HeroBanner(content);
    banner->setImageKey(QStringLiteral("tracker"));
    banner->setScaleMode(0);
    banner->setCornerRadius(18);
    banner->setFixedHeight(180);
    auto *bannerLayout = new QVBoxLayout(banner);
    bannerLayout->setContentsMargins(18, 14, 120, 14);
    bannerLayout->setSpacing(8);
    // This leading stretch absorbs the banner's spare height, which pushes the greeting, subtitle
    // and button to the bottom.
    bannerLayout->addStretch();

    m_greetingLabel = plainLabel(banner);
    m_greetingLabel->setObjectName(QStringLiteral("Tracker_GreetingLabel"));
    QFont greetingFont = m_greetingLabel->font();
    // Six points above the label's inherited size. The resulting font is also kept in
    // m_greetingFont for later use.
    greetingFont.setPointSizeF(greetingFont.pointSizeF() + 6);
    greetingFont.setWeight(QFont::Bold);
    m_greetingLabel->setFont(greetingFont);
    m_greetingFont = greetingFont;
    m_greetingLabel->setProperty("strong", true);
    m_greetingLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_greetingLabel->setWordWrap(true);
    // The 185 px cap forces long greetings to wrap, and the 120 px right margin keeps the text
    // clear of the banner's right side.
    m_greetingLabel->setMaximumWidth(185);
    // Events on the greeting label also reach this view's eventFilter.
    m_greetingLabel->installEventFilter(this);
    bannerLayout->addWidget(m_greetingLabel);

    auto *subtitle
            = plainLabel(QStringLiteral("Start tracking your time\nand stay productive."), banner);
    subtitle->setProperty("secondary", true);
    subtitle->setWordWrap(true);
    bannerLayout->addWidget(subtitle);

    m_startButton = pointingButton(QStringLiteral("Start Tracking"), banner);
    m_startButton->setObjectName(QStringLiteral("Tracker_PrimaryButton"));
    m_startButton->setProperty("primary", true);
    m_startButton->setIcon(Theme::icon(QStringLiteral("play"), QStringLiteral("#ffffff"), 15));
    Theme::setButtonHeight(m_startButton, 38);
    // 140 px unless the label needs more: a wider system font must not cut "Start Tracking".
    m_startButton->ensurePolished();
    // ensurePolished applies the style first, so sizeHint reflects the styled font and padding.
    // For example, a hint of 120 gives a 140 px cap, while a hint of 160 gives 160.
    m_startButton->setMaximumWidth(qMax(140, m_startButton->sizeHint().width()));
    // Held at the banner's foot: a greeting that wraps to a second line grows upwards and moves
    // neither the subtitle nor the button.
    bannerLayout->addWidget(m_startButton);
    connect(m_startButton, &QPushButton::clicked, this, &TrackerView::onStartClicked);
    layout->addWidget(banner);

    QWidget *taskCard = makeCard(content);
    auto *taskLayout = new QHBoxLayout(taskCard);
    taskLayout->setContentsMargins(14, 14, 14, 14);
    taskLayout->setSpacing(12);
    // Aligned to the top so the disc stays beside the title when the column grows taller.
    taskLayout->addWidget(makeIconDisc(QStringLiteral("clipboard"), taskCard), 0, Qt::AlignTop);
    auto *taskColumn = new QVBoxLayout;
    taskColumn->setSpacing(6);
    auto *taskTitle = plainLabel(QStringLiteral("Task (optional)"), taskCard);
    taskTitle->setProperty("strong", true);
    taskColumn->addWidget(taskTitle);
    m_taskPicker = new ElidingComboBox(taskCard);
    m_taskPicker->setObjectName(QStringLiteral("Tracker_TaskPicker"));
    // Named as the title above it reads, so what is heard matches what is seen; the title is its
    // label for assistive tools too.
    m_taskPicker->setAccessibleName(QStringLiteral("Task (optional)"));
    taskTitle->setBuddy(m_taskPicker);
    m_taskPicker->setCursor(Qt::PointingHandCursor);
    taskColumn->addWidget(m_taskPicker);
    taskLayout->addLayout(taskColumn, 1);
    // currentIndexChanged also fires when the index changes in code, such as when the first item
    // is added to an empty picker. onTaskSelected runs in those cases too.
    connect(m_taskPicker, &QComboBox::currentIndexChanged, this, &TrackerView::onTaskSelected);
    layout->addWidget(taskCard);

    QWidget *tipsCard = makeCard(content);
    auto *tipsLayout = new QHBoxLayout(tipsCard);
    tipsLayout->setContentsMargins(14, 14, 14, 14);
    tipsLayout->setSpacing(12);
    tipsLayout->addWidget(makeIconDisc(QStringLiteral("lightbulb"), tipsCard), 0, Qt::AlignTop);
    auto *tipsColumn = new QVBoxLayout;
    tipsColumn->setSpacing(3);
    auto *tipsTitle = plainLabel(QStringLiteral("Tips"), tipsCard);
    tipsTitle->setProperty("strong", true);
    tipsColumn->addWidget(tipsTitle);
    auto *tip = plainLabel(QStringLiteral("Pick a task to make time analysis and reports easier."),
                           tipsCard);
    tip->setProperty("secondary", true);
    tip->setWordWrap(true);
    tipsColumn->addWidget(tip);
    tipsLayout->addLayout(tipsColumn, 1);
    layout->addWidget(tipsCard);

    m_statusLabel = plainLabel(content);
    m_statusLabel->setObjectName(QStringLiteral("Tracker_StatusLabel"));
    m_statusLabel->setProperty("muted", true);
    m_statusLabel->setWordWrap(true);
    // Hidden so it takes no room until other code has a status to show.
    m_statusLabel->hide();
    layout->addWidget(m_statusLabel);
    // The final stretch keeps the cards packed at the top when the viewport is taller than the
    // content.
    layout->addStretch();
    return page;
}

// Stores the glyph name and pixel size as dynamic properties next to the icon it draws in the
// brand colour. Code that reads them back can redraw the icon the same way.
void TrackerView::setBrandIcon(QAbstractButton *button, const QString &glyph, int size)
{
    button->setProperty("brandGlyph", glyph);
    button->setProperty("brandGlyphSize", size);
    button->setIcon(Theme::icon(glyph, Theme::brandColor, size));
}

// Returns a 44×44 decorative label with an 18 px brand-coloured glyph centred in it. The glyph
// name is kept in the "glyph" property, and the styled background is selected by "icondisc".
QLabel *TrackerView::makeIconDisc(const QString &glyph, QWidget *parent)
{
    auto *disc = plainLabel(parent);
    disc->setFixedSize(44, 44);
    disc->setAlignment(Qt::AlignCenter);
    disc->setAttribute(Qt::WA_StyledBackground);
    disc->setProperty("icondisc", true);
    disc->setProperty("glyph", glyph);
    disc->setPixmap(Theme::icon(glyph, Theme::brandColor, 18).pixmap(18, 18));
    Theme::markDecorative(disc);
    return disc;
}

} // namespace UI
