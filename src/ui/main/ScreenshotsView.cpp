/*
 * Shows one day's screenshot report: a bar to move between days, summary cards, then each hour's
 * activity and a card per segment whose thumbnail opens the viewer. load runs the injected fetch
 * for the selected date through runOnPool, and loadDone renders the result, dropping replies for a
 * date no longer selected. The last report or error is kept and reused on show for a short while,
 * unless an upload or a palette change forces a new load. Every render empties the content layout
 * first and defers widget deletion.
 */
#include "ui/main/ScreenshotsView.h"

#include "services/server/ScreenshotReportFetch.h"
#include "services/server/UploadService.h"
#include "storage/ApiTimezone.h"
#include "time/Clock.h"
#include "ui/main/PlainLabel.h"
#include "ui/main/RunOnPool.h"
#include "ui/main/SegmentThumbnail.h"
#include "ui/theme/Theme.h"
#include "ui/widgets/ActivityBar.h"
#include "ui/widgets/ScrollStop.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimeZone>
#include <QVBoxLayout>

#include <cstdlib>

namespace UI {

namespace {

// A report or error loaded for the same date no more than this many milliseconds ago is shown
// again on show instead of being fetched anew.
constexpr qint64 kReuseMs = 119999;
// The working-time card measures against this many seconds, the "8 hours" its tooltip names.
constexpr double kWorkDaySeconds = 28800.0;

QString segmentRange(const Models::ScreenshotReport::Segment &segment)
{
    // The multi-argument arg fills both places in one pass, so a "%2" inside the first value is
    // not replaced again.
    return QStringLiteral("%1 - %2").arg(segment.segmentNumberFrom, segment.segmentNumberTo);
}

// What a screen reader says for a segment's picture: "09:00–09:10, 2 screenshots".
QString thumbnailName(const Models::ScreenshotReport::Segment &segment, int count)
{
    // The wording is chosen by count: 0 and 1 have their own wording, and any other count reads
    // like "3 screenshots".
    const QString shots = count == 0   ? QStringLiteral("no screenshot")
                          : count == 1 ? QStringLiteral("1 screenshot")
                                       : QStringLiteral("%1 screenshots").arg(count);
    return QStringLiteral("%1\u2013%2, %3")
            .arg(segment.segmentNumberFrom, segment.segmentNumberTo, shots);
}

// What one picture of a segment shows, for a screen reader: when it was taken and, where one
// capture took several screens (they share the time), which screen.
QList<QString> pictureDescriptions(const QList<Models::ScreenshotReport::Screenshot> &shots)
{
    QList<QString> descriptions;
    // Only shots with an available URL get a description, in order, so this list lines up index by
    // index with the URLs makeSegmentCard collects for the viewer.
    for (qsizetype i = 0; i < shots.size(); ++i) {
        if (!shots.at(i).urlAvailable)
            continue;
        const QString &taken = shots.at(i).capturedAt;
        // A capturedAt that does not parse in this form is shown as it stands.
        const QDateTime when = QDateTime::fromString(taken, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QString text
                = QStringLiteral("Taken at %1")
                          .arg(when.isValid() ? when.toString(QStringLiteral("HH:mm:ss")) : taken);
        int screens = 0;
        int screen = 0;
        // Counts every shot taken at this time, available or not, and numbers this one by its
        // place among them: three shots at the same second, with i at the middle one, give "screen
        // 2 of 3".
        for (qsizetype j = 0; j < shots.size(); ++j) {
            if (shots.at(j).capturedAt == taken) {
                ++screens;
                if (j <= i)
                    screen = screens;
            }
        }
        if (screens > 1)
            text += QStringLiteral(", screen %1 of %2").arg(screen).arg(screens);
        descriptions.append(text);
    }
    return descriptions;
}

QString capitalised(QString text)
{
    // Only the first character is raised; the company-time note starts in lower case and is reused
    // this way as a sentence of its own.
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}

// Empties the layout; widgets go on the next turn of the event loop, not at once.
void clearLayoutLater(QLayout *layout)
{
    // Items are taken from the front until takeAt returns null, leaving the layout empty at once
    // even though its widgets live on briefly.
    while (QLayoutItem *item = layout->takeAt(0)) {
        // Deletion is deferred so that a widget whose signal led here, such as the Try Again
        // button clicked into load, is not destroyed while it is still emitting.
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        // Nested layouts, such as the summary cards' row, are emptied the same way; deleting their
        // item then deletes the layout itself.
        if (QLayout *inner = item->layout())
            clearLayoutLater(inner);
        delete item;
    }
}

// The day chevrons in the applied palette's colours. Disabled, a chevron is filled as every
// disabled button is: a grey arrow alone on the same white read as one waiting for a click.
void styleChevron(QPushButton *button)
{
    const Theme::Palette &palette = Theme::currentPalette();
    // The glyph is read back from the button's property, so it must be set before this call, as
    // the chevron builder does. A palette change calls this again with the new colours.
    button->setIcon(Theme::icon(button->property("glyph").toString(), Theme::textColor, 8));
    button->setStyleSheet(
            QStringLiteral(
                    "QPushButton#navChevron { padding: 6px 11px; background-color: %1; "
                    "border: 1px solid %2; border-radius: 9px; }QPushButton#navChevron:hover "
                    "{ background-color: %3; }QPushButton#navChevron:disabled { color: %4; "
                    "background-color: %3; }")
                    .arg(palette.surface, palette.border, palette.chrome, Theme::mutedColor));
}

QLabel *iconLabel(const QString &glyph, int size, QWidget *parent)
{
    auto *label = plainLabel(parent);
    // The grey is fixed rather than taken from the palette.
    label->setPixmap(Theme::icon(glyph, QStringLiteral("#b0b0b5"), size).pixmap(size, size));
    label->setAlignment(Qt::AlignCenter);
    // Beside a text that says the same.
    Theme::markDecorative(label);
    return label;
}

} // namespace

// Delegates with the service's own fetch; the other constructor accepts any fetch of the same
// signature.
ScreenshotsView::ScreenshotsView(QWidget *parent)
    : ScreenshotsView(&Services::fetchScreenshotReport, parent)
{
}

// m_selectedDate starts at today. m_imageManager is the view's child, and every thumbnail and the
// viewer load their images through it.
ScreenshotsView::ScreenshotsView(ReportFetch fetch, QWidget *parent)
    : QWidget(parent)
    , m_fetch(std::move(fetch))
    , m_selectedDate(Time::Clock::today())
    , m_imageManager(new QNetworkAccessManager(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(12);

    auto *bar = new QWidget(this);
    bar->setProperty("paneltable", true);
    bar->setAttribute(Qt::WA_StyledBackground);
    auto *shadow = new QGraphicsDropShadowEffect(bar);
    shadow->setBlurRadius(18);
    shadow->setColor(QColor(0, 0, 0, 20));
    shadow->setOffset(0, 3);
    bar->setGraphicsEffect(shadow);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setSpacing(6);
    barLayout->setContentsMargins(12, 8, 12, 8);

    m_todayButton = new QPushButton(QStringLiteral("Today"), bar);
    m_todayButton->setObjectName(QStringLiteral("Screenshots_TodayButton"));
    m_todayButton->setProperty("navtoday", true);
    m_todayButton->setCursor(Qt::PointingHandCursor);
    barLayout->addWidget(m_todayButton);

    m_dateLabel = plainLabel(bar);
    m_dateLabel->setObjectName(QStringLiteral("Screenshots_DateLabel"));
    m_dateLabel->setAlignment(Qt::AlignCenter);
    m_dateLabel->setStyleSheet(QStringLiteral("font-size: 12px;"));
    barLayout->addWidget(m_dateLabel, 1);

    // Each chevron is named navChevron so that the style sheet set in styleChevron matches it; its
    // glyph is stored as a property so it can be restyled later.
    const auto chevron = [&](const QString &glyph, const QString &accessibleName) {
        auto *button = new QPushButton(bar);
        button->setObjectName(QStringLiteral("navChevron"));
        button->setProperty("glyph", glyph);
        button->setAccessibleName(accessibleName);
        button->setCursor(Qt::PointingHandCursor);
        styleChevron(button);
        barLayout->addWidget(button);
        return button;
    };
    m_prevDayButton = chevron(QStringLiteral("chevron-left"), QStringLiteral("Previous day"));
    m_nextDayButton = chevron(QStringLiteral("chevron-right"), QStringLiteral("Next day"));
    layout->addWidget(bar);

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setWidgetResizable(true);
    // The content widget has no parent until setWidget hands it to the scroll area, which then
    // owns it.
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("Screenshots_Content"));
    m_contentLayout = new QVBoxLayout(m_content);
    m_scrollArea->setWidget(m_content);
    layout->addWidget(m_scrollArea, 1);
    // The pictures take the focus and scroll into view themselves; the area is a stop of its own
    // only on a day whose content it scrolls with nothing else to reach.
    ScrollStop::install(m_scrollArea, QStringLiteral("Screenshots of the day"));

    // Queued from the upload worker: the next show of today asks the service again.
    connect(&Services::UploadService::instance(), &Services::UploadService::screenshotUploaded,
            this, [this] {
                // Only today's report can gain a new screenshot. Marking it outdated, rather than
                // loading at once, leaves the fetch to the next show.
                if (isViewingToday())
                    m_outdated = true;
            });
    connect(m_todayButton, &QPushButton::clicked, this, &ScreenshotsView::onTodayClicked);
    connect(m_prevDayButton, &QPushButton::clicked, this, &ScreenshotsView::onPrevDayClicked);
    connect(m_nextDayButton, &QPushButton::clicked, this, &ScreenshotsView::onNextDayClicked);
    // Palette colours are baked into the chevrons' style sheet and the cards' badges, so the
    // chevrons are restyled and the content is reloaded to rebuild the cards.
    connect(Theme::Notifier::instance(), &Theme::Notifier::paletteChanged, this, [this] {
        styleChevron(m_prevDayButton);
        styleChevron(m_nextDayButton);
        load();
    });
}

ScreenshotsView::~ScreenshotsView() = default;

bool ScreenshotsView::isViewingToday() const
{
    // The clock is read on each call, so after midnight the former day no longer counts as today.
    return m_selectedDate == Time::Clock::today();
}

void ScreenshotsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A running request renders on its own when it finishes, so a second one is not started.
    if (m_loading)
        return;
    // The kept result is reused only when nothing has marked it outdated, a report or error is
    // held for the same date, and it was loaded no more than kReuseMs ago. For example, showing
    // the view again 90 s after loading the same date shows the kept result; otherwise the day is
    // fetched again.
    const bool fresh = !m_outdated && (m_cachedReport || !m_errorMessage.isEmpty())
                       && m_selectedDate == m_lastLoadedDate && m_lastLoadTimer.isValid()
                       && m_lastLoadTimer.elapsed() <= kReuseMs;
    if (!fresh)
        load();
}

void ScreenshotsView::load()
{
    // m_outdated is cleared before the reply arrives, so an upload signalled while today's fetch
    // runs sets it again and the next show refetches.
    m_loading = true;
    m_outdated = false;
    m_errorMessage.clear();
    m_dateLabel->setText(m_selectedDate.toString(QStringLiteral("d MMM yyyy")));
    // The next-day button is disabled on today, the same rule onNextDayClicked checks.
    m_nextDayButton->setEnabled(!isViewingToday());
    showLoading();
    const QDate date = m_selectedDate;
    // The job gets copies of m_fetch and the date rather than the view's members. The date travels
    // on to loadDone so that a late reply can be told apart.
    runOnPool(
            this, [fetch = m_fetch, date] { return fetch(date.startOfDay()); },
            [this, date](PoolResult<Models::ScreenshotReport> result) { loadDone(date, result); });
}

void ScreenshotsView::loadDone(const QDate &date,
                               const std::variant<Models::ScreenshotReport, QString> &result)
{
    // The request for the date now selected is already running.
    if (date != m_selectedDate)
        return;
    // When a reply is dropped above, m_loading stays set, since a request for the selected date is
    // still running.
    m_loading = false;
    m_lastLoadedDate = date;
    m_lastLoadTimer.restart();
    // An error clears the kept report but is itself kept, so showEvent reuses the error message
    // within the same window as a report.
    if (const auto *message = std::get_if<QString>(&result)) {
        m_cachedReport.reset();
        m_errorMessage = *message;
        showError(*message);
        return;
    }
    m_cachedReport = std::get<Models::ScreenshotReport>(result);
    renderReport(*m_cachedReport);
}

void ScreenshotsView::onTodayClicked()
{
    // Today always reloads, even when today is already selected.
    m_selectedDate = Time::Clock::today();
    load();
}

void ScreenshotsView::onPrevDayClicked()
{
    // Going back has no lower bound on the date.
    m_selectedDate = m_selectedDate.addDays(-1);
    load();
}

void ScreenshotsView::onNextDayClicked()
{
    // A day later than today is never selected; load also disables the button there.
    if (isViewingToday())
        return;
    m_selectedDate = m_selectedDate.addDays(1);
    load();
}

void ScreenshotsView::onTryAgainClicked()
{
    // Try Again reloads regardless of the reuse window.
    load();
}

void ScreenshotsView::clearContent()
{
    clearLayoutLater(m_contentLayout);
}

void ScreenshotsView::showLoading()
{
    clearContent();
    auto *label = plainLabel(QStringLiteral("Loading…"), m_content);
    label->setObjectName(QStringLiteral("Screenshots_LoadingLabel"));
    label->setAlignment(Qt::AlignCenter);
    label->setProperty("muted", true);
    m_contentLayout->addWidget(label);
}

void ScreenshotsView::showError(const QString &message)
{
    clearContent();
    // The stretches above and below centre the icon, message and button vertically.
    m_contentLayout->addStretch();
    m_contentLayout->addWidget(iconLabel(QStringLiteral("triangle-alert"), 26, m_content));
    auto *label = plainLabel(message, m_content);
    label->setObjectName(QStringLiteral("Screenshots_ErrorLabel"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setProperty("muted", true);
    m_contentLayout->addWidget(label);
    auto *retry = new QPushButton(QStringLiteral("Try Again"), m_content);
    retry->setObjectName(QStringLiteral("Screenshots_TryAgainButton"));
    connect(retry, &QPushButton::clicked, this, &ScreenshotsView::onTryAgainClicked);
    m_contentLayout->addWidget(retry, 0, Qt::AlignHCenter);
    m_contentLayout->addStretch();
}

void ScreenshotsView::showEmpty()
{
    // The layout is not cleared here: renderReport has already emptied it and added the summary
    // cards, so the empty note appears below them.
    m_contentLayout->addStretch();
    m_contentLayout->addWidget(iconLabel(QStringLiteral("photo"), 28, m_content));
    auto *label = plainLabel(QStringLiteral("No screenshots"), m_content);
    label->setObjectName(QStringLiteral("Screenshots_EmptyLabel"));
    label->setAlignment(Qt::AlignCenter);
    label->setProperty("muted", true);
    m_contentLayout->addWidget(label);
    m_contentLayout->addStretch();
}

void ScreenshotsView::renderReport(const Models::ScreenshotReport &report)
{
    clearContent();
    // This is worked out before any card is built, because the segment cards read m_companyTime
    // for their titles and descriptions.
    m_companyTime = companyTimeNote(m_selectedDate, Services::ApiTimezone::zone(),
                                    QTimeZone::systemTimeZone());
    renderSummaryCards(report);
    // A day with no hours still shows its summary cards above the empty note.
    if (report.hours.isEmpty()) {
        showEmpty();
        return;
    }
    if (!m_companyTime.isEmpty()) {
        // Summary shows the same work in local time: say whose clock these times are.
        auto *note = plainLabel(QStringLiteral("Times in %1").arg(m_companyTime), m_content);
        note->setObjectName(QStringLiteral("Screenshots_CompanyTime"));
        note->setProperty("muted", true);
        note->setStyleSheet(QStringLiteral("font-size: 11px;"));
        note->setWordWrap(true);
        // In line with the hours' times below it, which sit inside their blocks' margins.
        const int inset = style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
        note->setContentsMargins(inset, 0, inset, 0);
        m_contentLayout->addWidget(note);
    }
    for (const Models::ScreenshotReport::Hour &hour : report.hours)
        renderHourBlock(hour);
    // A short day keeps its natural height at the top instead of spreading over the view.
    m_contentLayout->addStretch();
}

void ScreenshotsView::renderSummaryCards(const Models::ScreenshotReport &report)
{
    const Models::ScreenshotReport::Stats &stats = report.summary;
    // For example, 14400 seconds gives a ratio of 0.5 and 50%; any total of 28800 or more is
    // capped at 100.
    const double ratio = stats.totalSeconds / kWorkDaySeconds;
    const double workPercent = ratio < 1 ? 100.0 * ratio : 100.0;
    auto *row = new QHBoxLayout;
    QWidget *working = makeStatCard(QStringLiteral("clock"), QStringLiteral("Working Time"),
                                    stats.totalSecondsFormatted, Theme::greenColor, workPercent);
    working->setObjectName(QStringLiteral("Screenshots_WorkingTimeCard"));
    working->setToolTip(QString::asprintf("%.0f%% out of 8 hours", workPercent));
    row->addWidget(working);
    // The activity rate is already a percentage, so it is passed straight to the bar.
    QWidget *activity = makeStatCard(QStringLiteral("chart"), QStringLiteral("Activity"),
                                     QStringLiteral("%1%").arg(stats.activityRate, 0, 'f', 2),
                                     Theme::brandColor, stats.activityRate);
    activity->setObjectName(QStringLiteral("Screenshots_ActivityCard"));
    row->addWidget(activity);
    m_contentLayout->addLayout(row);
    // The count is grouped by the Indonesian locale's rules. A percent of -1 leaves this card
    // without a bar.
    QWidget *mouse = makeStatCard(QStringLiteral("mouse"), QStringLiteral("Mouse Movements"),
                                  QLocale(QLocale::Indonesian).toString(stats.mouseMovements),
                                  Theme::purpleColor, -1);
    mouse->setObjectName(QStringLiteral("Screenshots_MouseCard"));
    m_contentLayout->addWidget(mouse);
}

QWidget *ScreenshotsView::makeStatCard(const QString &icon, const QString &title,
                                       const QString &value, const QString &colour, double percent)
{
    auto *card = new QWidget(m_content);
    card->setProperty("card", true);
    card->setAttribute(Qt::WA_StyledBackground);
    // A fixed vertical size keeps the cards from growing with the scroll area's height.
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(card);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);
    auto *badge = plainLabel(card);
    badge->setFixedSize(22, 22);
    badge->setAlignment(Qt::AlignCenter);
    badge->setAttribute(Qt::WA_StyledBackground);
    badge->setStyleSheet(QStringLiteral("background: %1; border-radius: 11px;")
                                 .arg(Theme::currentPalette().chrome));
    badge->setPixmap(Theme::icon(icon, colour, 12).pixmap(12, 12));
    Theme::markDecorative(badge);
    layout->addWidget(badge, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto *titleLabel = plainLabel(title, card);
    titleLabel->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(Theme::textColor));
    texts->addWidget(titleLabel);
    auto *valueLabel = plainLabel(value, card);
    valueLabel->setObjectName(QStringLiteral("Screenshots_StatValue"));
    valueLabel->setStyleSheet(QStringLiteral("color: %1; font-size: 16px; font-weight: 700;")
                                      .arg(Theme::readableTextColour(colour)));
    texts->addWidget(valueLabel);
    // Any negative percent means no bar.
    if (percent >= 0)
        texts->addWidget(new ActivityBar(percent, colour, 4, card));
    layout->addLayout(texts, 1);
    return card;
}

void ScreenshotsView::renderHourBlock(const Models::ScreenshotReport::Hour &hour)
{
    auto *block = new QWidget(m_content);
    block->setObjectName(QStringLiteral("Screenshots_HourBlock"));
    auto *layout = new QVBoxLayout(block);
    layout->setSpacing(6);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    // The header runs from the first segment's start to the last segment's end; an hour with no
    // segments gets an empty label.
    auto *range = plainLabel(
            hour.segments.isEmpty()
                    ? QString()
                    : QStringLiteral("%1 - %2").arg(hour.segments.constFirst().segmentNumberFrom,
                                                    hour.segments.constLast().segmentNumberTo),
            block);
    QFont rangeFont = range->font();
    rangeFont.setWeight(QFont::Medium);
    range->setFont(rangeFont);
    header->addWidget(range);
    auto *hourBar = new ActivityBar(hour.stats.activityRate, hourBarColour(hour.stats.activityRate),
                                    5, block);
    // The rate beside it says it in words.
    Theme::markDecorative(hourBar);
    header->addWidget(hourBar, 1);
    auto *rate = plainLabel(QString::asprintf("%.0f%%", hour.stats.activityRate), block);
    rate->setProperty("muted", true);
    rate->setStyleSheet(QStringLiteral("font-size: 11px;"));
    header->addWidget(rate);
    layout->addLayout(header);

    // Segments go three to a row. A row is started lazily and handed to the block when full, so 7
    // segments make rows of 3, 3 and 1.
    QHBoxLayout *row = nullptr;
    for (const Models::ScreenshotReport::Segment &segment : hour.segments) {
        if (!row) {
            row = new QHBoxLayout;
            row->setSpacing(10);
        }
        row->addWidget(makeSegmentCard(segment, block));
        if (row->count() == 3) {
            layout->addLayout(row);
            row = nullptr;
        }
    }
    // A short last row gets a stretch, so its cards stay at the left instead of spreading over the
    // width.
    if (row) {
        row->addStretch();
        layout->addLayout(row);
    }
    m_contentLayout->addWidget(block);
}

QWidget *ScreenshotsView::makeSegmentCard(const Models::ScreenshotReport::Segment &segment,
                                          QWidget *parent)
{
    auto *card = new QWidget(parent);
    card->setObjectName(QStringLiteral("Screenshots_SegmentCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setProperty("segmentcard", true);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    layout->setAlignment(Qt::AlignHCenter);

    const int count = int(segment.screenshots.size());
    auto *thumbnail = new SegmentThumbnail(count, count > 0, card);
    thumbnail->setObjectName(QStringLiteral("Screenshots_Thumbnail"));
    thumbnail->setAccessibleName(thumbnailName(segment, count));
    if (!m_companyTime.isEmpty())
        thumbnail->setAccessibleDescription(capitalised(m_companyTime));
    layout->addWidget(thumbnail, 0, Qt::AlignHCenter);
    // Only a segment with screenshots gets a click handler and a thumbnail load, so constFirst
    // below always has an element.
    if (count > 0) {
        QList<QString> urls;
        // Shots without an available URL are left out here, as pictureDescriptions leaves them
        // out, so urls and descriptions stay in step. If none are available, openViewer returns
        // without showing anything.
        for (const Models::ScreenshotReport::Screenshot &shot : segment.screenshots) {
            if (shot.urlAvailable)
                urls.append(shot.url);
        }
        const QString title
                = m_companyTime.isEmpty()
                          ? segmentRange(segment)
                          : QStringLiteral("%1 (%2)").arg(segmentRange(segment), m_companyTime);
        // The handler passes this as the parent because openViewer accepts only a ScreenshotsView
        // there and borrows its m_imageManager.
        thumbnail->onClicked
                = [this, title, urls, descriptions = pictureDescriptions(segment.screenshots)] {
                      openViewer(this, title, urls, descriptions);
                  };
        thumbnail->loadImage(segment.screenshots.constFirst().thumbnailUrl, m_imageManager);
    }

    auto *bar = new ActivityBar(segment.stats.activityRate,
                                segmentBarColour(segment.indicatorColor), 4, card);
    bar->setFixedWidth(100);
    layout->addWidget(bar, 0, Qt::AlignHCenter);
    auto *label = plainLabel(segmentRange(segment), card);
    label->setProperty("muted", true);
    label->setStyleSheet(QStringLiteral("font-size: 10px;"));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return card;
}

QString ScreenshotsView::hourBarColour(double activityRate)
{
    // Rates are percentages: 34 gives 0.34 and the first colour, 59.9 gives the second, and 60 or
    // more gives the third.
    const double r = activityRate / 100.0;
    if (r < 0.35)
        return Theme::brand700Color;
    if (r < 0.6)
        return QStringLiteral("#FF6B00");
    return QStringLiteral("#17B83F");
}

QString ScreenshotsView::companyTimeNote(const QDate &date, const QTimeZone &company,
                                         const QTimeZone &local)
{
    // Both zones' offsets are taken at the same instant, midday of the date on the company's
    // clock. Equal offsets mean no note; for example, a company at +7 hours and a local zone at +1
    // give "company time, UTC+7".
    const QDateTime midday = date.startOfDay(company).addSecs(12 * 3600);
    const int offset = company.offsetFromUtc(midday);
    if (offset == local.offsetFromUtc(midday))
        return {};
    return QStringLiteral("company time, %1").arg(utcOffsetText(offset));
}

QString ScreenshotsView::utcOffsetText(int offsetSeconds)
{
    // Examples: 0 gives "UTC"; 19800 is 330 minutes and gives "UTC+5:30"; -18000 gives "UTC−5",
    // with a true minus sign and no minutes part.
    if (offsetSeconds == 0)
        return QStringLiteral("UTC");
    const int minutes = std::abs(offsetSeconds) / 60;
    QString text = QStringLiteral("UTC%1%2")
                           .arg(offsetSeconds < 0 ? QChar(0x2212) : QLatin1Char('+'))
                           .arg(minutes / 60);
    if (minutes % 60 != 0)
        text += QStringLiteral(":%1").arg(minutes % 60, 2, 10, QLatin1Char('0'));
    return text;
}

QString ScreenshotsView::segmentBarColour(const QString &indicatorColor)
{
    // Only exact, case-sensitive matches count; any other indicator, empty included, gets the
    // brand colour.
    if (indicatorColor == QStringLiteral("green"))
        return QStringLiteral("#17B83F");
    if (indicatorColor == QStringLiteral("orange"))
        return QStringLiteral("#FF6B00");
    return Theme::brand700Color;
}

} // namespace UI
