/*
 * Builds the Summary tab from two sources: session rows read from the store on the thread pool,
 * and the live state of the session engine. `loadData` starts one read at a time, and `onLoaded`
 * keeps its result together with the range it was read for. `render` turns that result and the
 * running session into a `Shape`. When the `Shape` differs from the last one, `rebuild` replaces
 * every widget under `m_content`. Otherwise `setLiveTexts` only rewrites the labels that `rebuild`
 * found by object name. `m_loading`, `m_reloadPending`, `m_loadedKey` and `m_sinceLoad` decide
 * when the store is read again, and `m_dayTimer` forces a read after local midnight.
 */
#include "ui/main/SummaryView.h"

#include "core/SessionManager.h"
#include "time/Clock.h"
#include "ui/main/PlainLabel.h"
#include "ui/main/RunOnPool.h"
#include "ui/main/SessionTable.h"
#include "ui/theme/Theme.h"
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/ExclusiveChoice.h"
#include "ui/widgets/NaturalScrollArea.h"
#include "ui/widgets/ScrollStop.h"
#include "ui/widgets/ShownRefresh.h"

#include <QButtonGroup>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace UI {

namespace {

using Row = Storage::SQLiteStore::SessionSummaryRow;
using LoadResult = std::tuple<QList<Row>, double>;

const QString kSmallText = QStringLiteral("font-size: 11px;");
// Pixel size of the faint icon in a stat card's bottom-right corner; the card's figure also keeps
// clear of it by this width.
constexpr int kWatermarkSize = 40;
// Lines a task name may take in the table before it ends with "…".
constexpr int kTaskLines = 2;
// While shown, how old the rows may grow before a second reads them again: the activity average
// follows the segments the clock writes each minute.
constexpr qint64 kShownReloadMs = 60000;

// The widget takes ownership of the effect, and a widget holds one graphics effect at a time, so
// this replaces any effect set before; the shadow falls straight down by `dy` pixels.
void addPanelShadow(QWidget *widget, int blur, int alpha, int dy)
{
    auto *shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setBlurRadius(blur);
    shadow->setColor(QColor(0, 0, 0, alpha));
    shadow->setOffset(0, dy);
    widget->setGraphicsEffect(shadow);
}

QLabel *smallLabel(const QString &text, const QString &style, QWidget *parent)
{
    auto *label = plainLabel(text, parent);
    label->setStyleSheet(style);
    return label;
}

// The colour is read from the theme at each call, so labels built after a palette switch take the
// new colour while existing ones keep theirs until a rebuild.
QString mutedSmall()
{
    return QStringLiteral("color: %1; font-size: 11px;").arg(Theme::mutedColor);
}

// A task name: wrapped on two lines in its column, then cut with "…" (the whole name as a tool
// tip), never cut in the middle of a word without a mark. A session without a task says so, in
// the words the task picker offers for it.
QLabel *taskLabel(const QString &name, QWidget *parent)
{
    auto *label = new ElidedLabel(name.isEmpty() ? QStringLiteral("No task") : name, parent);
    label->setMaximumLineCount(kTaskLines);
    label->setStyleSheet(mutedSmall());
    return label;
}

// Header and rows share the columns: two stretching ones that ignore their texts' widths (a long
// task name would push the next column) and a fixed duration column.
void addColumns(QHBoxLayout *layout, QLabel *start, QLabel *task, QWidget *duration)
{
    constexpr int kColumnSpacing = 8;
    constexpr int kDurationWidth = 64;
    layout->setSpacing(kColumnSpacing);
    for (QLabel *label : { start, task }) {
        // With Ignored, the text's width never widens the column, so the two stretch-1 columns
        // split the free width equally.
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // A fresh policy has no height-for-width flag; copying the label's own flag keeps a
        // wrapped two-line task name from being given only one line's height.
        policy.setHeightForWidth(label->hasHeightForWidth());
        label->setSizePolicy(policy);
        layout->addWidget(label, 1);
    }
    // The fixed width keeps the DURATION header and every row's duration, or the ongoing state
    // column, at the same x position.
    duration->setFixedWidth(kDurationWidth);
    layout->addWidget(duration);
}

QString startText(const QDateTime &start)
{
    // Rows are stored with a `QDateTime` that is shown in the machine's local time, e.g. "3 Mar
    // 09:05".
    return start.toLocalTime().toString(QStringLiteral("d MMM HH:mm"));
}

// Runs on a pool thread and touches only the store, never a widget. The average is weighted: a
// weighted sum of 4500 over a weight of 60 gives 75.0, and a weight of zero gives 0 rather than a
// division by zero. Rows whose duration is not above zero are dropped, so they count in neither
// the table nor the session count.
LoadResult loadRange(Storage::SQLiteStore *store, SummaryView::Scope scope)
{
    const auto [start, end] = summaryRange(scope);
    const QList<Row> rows = store->sessionSummaries(start, end);
    const auto [weightedSum, weight] = store->activityTotals(start, end);
    const double average = weight > 0 ? weightedSum / weight : 0.0;
    QList<Row> kept;
    std::copy_if(rows.cbegin(), rows.cend(), std::back_inserter(kept),
                 [](const Row &row) { return row.durationSeconds > 0; });
    return { kept, average };
}

} // namespace

SummaryView::SummaryView(QWidget *parent)
    : SummaryView(Core::SessionManager::instance(), Storage::SQLiteStore::instance(), parent)
{
}

SummaryView::SummaryView(Core::SessionManager &engine, Storage::SQLiteStore *store, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_store(store)
    , m_shownRefresh(new ShownRefresh(this, [this] {
        // Render what is already held at once, then read afresh; `loadData` folds this read into a
        // running one if a load is underway.
        render();
        loadData();
    }))
{
    // Single shot, restarted by every `loadData` for the next midnight; its timeout is handled
    // like a transition, which sees the new date in the session key and reloads.
    m_dayTimer = new QTimer(this);
    m_dayTimer->setSingleShot(true);
    // A coarse timer of a day may be an hour off.
    m_dayTimer->setTimerType(Qt::PreciseTimer);
    connect(m_dayTimer, &QTimer::timeout, this, &SummaryView::onSessionTransition);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(0);

    auto *track = new QWidget(this);
    track->setProperty("segtrack", true);
    track->setAttribute(Qt::WA_StyledBackground);
    addPanelShadow(track, 16, 22, 2);
    auto *trackLayout = new QHBoxLayout(track);
    trackLayout->setContentsMargins(3, 3, 3, 3);
    trackLayout->setSpacing(2);
    auto *group = new QButtonGroup(this);
    group->setExclusive(true);
    const auto segment = [&](const QString &text, const QString &name) {
        auto *button = new QPushButton(text, track);
        button->setObjectName(name);
        button->setProperty("segment", true);
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        markExclusiveChoice(button);
        group->addButton(button);
        trackLayout->addWidget(button);
        return button;
    };
    m_todayButton = segment(QStringLiteral("Today"), QStringLiteral("Summary_TodayButton"));
    m_weekButton = segment(QStringLiteral("This Week"), QStringLiteral("Summary_WeekButton"));
    // Matches the initial `m_scope` of Today.
    m_todayButton->setChecked(true);
    layout->addWidget(track, 0, Qt::AlignLeft);
    layout->addSpacing(12);

    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("Summary_Content"));
    auto *contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_content, 1);

    connect(m_todayButton, &QPushButton::clicked, this, [this] {
        // `m_scope` is set before loading, so a click during a running load takes effect in the
        // pending reload, which reads `m_scope` when it starts.
        m_scope = Scope::Today;
        loadData();
    });
    connect(m_weekButton, &QPushButton::clicked, this, [this] {
        m_scope = Scope::Week;
        loadData();
    });
    m_shownRefresh->followWhileShown(&m_engine, &Core::SessionManager::stateChanged,
                                     [this] { onSessionStateChanged(); });
    connect(&m_engine, &Core::SessionManager::transitioned, this,
            &SummaryView::onSessionTransition);
    connect(Theme::Notifier::instance(), &Theme::Notifier::paletteChanged, this, [this] {
        // The content is built with the palette's colours: build it afresh.
        m_shape.reset();
        m_shownRefresh->request();
    });
    // Until this first result arrives, `m_loaded` is false and `render` draws nothing.
    loadData();
}

SummaryView::~SummaryView() = default;

void SummaryView::loadData()
{
    // While a read runs, any number of requests only set the flag; `onLoaded` then starts exactly
    // one more read. Three clicks during a load therefore cost one extra load.
    if (m_loading) {
        m_reloadPending = true;
        return;
    }
    m_loading = true;
    m_reloadPending = false;
    // The key is taken when the read starts, so a session change during the read leaves the key
    // different and triggers a further read afterwards.
    m_loadedKey = sessionKey();
    ++m_loadCount;
    m_sinceLoad.start();
    const QDateTime now = Time::Clock::nowUtc().toLocalTime();
    // Milliseconds to the next local midnight of the loaded day, plus one second so that `today()`
    // has already turned when it fires. At 23:59:30 this gives 30000 + 1000 = 31000 ms. A midnight
    // already passed clamps to 1 s, and the upper bound is one day plus one second.
    m_dayTimer->start(int(std::clamp<qint64>(
            now.msecsTo(m_loadedKey.day.addDays(1).startOfDay()) + 1000, 1000, 86400000 + 1000)));
    // The work lambda copies the store pointer and the scope, so it reads no member of the view
    // from the pool thread. The result lambda keeps the scope the read was made for.
    runOnPool(
            this, [store = m_store, scope = m_scope] { return loadRange(store, scope); },
            [this, scope = m_scope](PoolResult<LoadResult> result) {
                // Alternative 0 holds the loaded tuple; any other alternative is treated as an
                // empty range with a 0 % average, so the loading flags are still cleared.
                if (const auto *loaded = std::get_if<0>(&result))
                    onLoaded(scope, std::get<0>(*loaded), std::get<1>(*loaded));
                else
                    onLoaded(scope, {}, 0.0);
            });
}

void SummaryView::onSessionStateChanged()
{
    // Hidden: mark the view stale, so the next show renders and loads, and do no work now.
    if (!m_shownRefresh->isOnScreen()) {
        m_shownRefresh->invalidate();
        return;
    }
    render();
    // Shown: every tick renders, but the store is read again only when no read is running and
    // either the session key changed or the rows are at least a minute old.
    if (!m_loading && (sessionKey() != m_loadedKey || m_sinceLoad.elapsed() >= kShownReloadMs))
        loadData();
}

void SummaryView::onSessionTransition()
{
    // Shown or not, the store is read when its rows may have changed, so that a show finds them
    // current.
    if (sessionKey() != m_loadedKey)
        loadData();
}

SummaryView::SessionKey SummaryView::sessionKey() const
{
    // With no active session the id is a null `QUuid`, so ending a session changes the key just as
    // starting one does.
    const std::optional<Models::Session> session = m_engine.activeSession();
    return { m_engine.isTracking(), m_engine.isPaused(), session ? session->id : QUuid(),
             Time::Clock::today() };
}

void SummaryView::onLoaded(Scope scope, const Rows &rows, double averageActivity)
{
    m_loadedScope = scope;
    m_rows = rows;
    m_averageActivity = averageActivity;
    // `m_loading` must be cleared before the pending reload, or `loadData` would only set the flag
    // again and no read would ever start.
    m_loading = false;
    m_loaded = true;
    // A pending request means these rows may already be stale: the next read starts at once, and
    // this result is not drawn.
    if (m_reloadPending) {
        loadData();
        return;
    }
    if (m_shownRefresh->isOnScreen())
        render();
    else
        m_shownRefresh->invalidate();
}

void SummaryView::render()
{
    // Nothing has been read yet, and the content has no labels for `setLiveTexts` to write into.
    if (!m_loaded)
        return;
    const std::optional<Models::Session> session = m_engine.activeSession();
    // The running session counts only while the engine tracks and still has an active session.
    // `ongoingStart` stays a null `QDateTime` when the session has no intervals.
    Shape shape{ m_loadedScope, m_rows, m_engine.isTracking() && session.has_value(), {}, {} };
    if (shape.ongoing) {
        shape.ongoingProject = session->projectName;
        if (!session->intervals.isEmpty())
            shape.ongoingStart = session->intervals.constFirst().startedAt;
    }
    // The common tick keeps every widget and updates texts only, since neither rows, range nor
    // running session changed.
    if (shape != m_shape)
        rebuild(shape);

    // Finished durations plus the running one: rows of 1800 s and 600 s with 300 s elapsed give a
    // count of 3 and "45m".
    double sum = 0.0;
    for (const Row &row : std::as_const(m_rows))
        sum += row.durationSeconds;
    if (shape.ongoing)
        setLiveTexts(int(m_rows.size()) + 1, sum + m_engine.elapsedSeconds());
    else
        setLiveTexts(int(m_rows.size()), sum);
}

void SummaryView::rebuild(const Shape &shape)
{
    // The old widgets are deleted at once rather than later, so the `findChild` calls below cannot
    // find labels of the previous content.
    clearLayout(m_content->layout());
    m_shape = shape;
    // The totals start at zero; `render` calls `setLiveTexts` right after a rebuild to fill in the
    // real figures.
    addTotals(0, 0.0, m_averageActivity);
    // A running session gets a table even when no finished row exists, so the table then holds
    // only the ongoing row.
    if (shape.ongoing)
        addTable(true);
    else if (shape.rows.isEmpty())
        addEmptyCard();
    else
        addTable(false);
    m_totalValue = m_content->findChild<QLabel *>(QStringLiteral("Summary_TotalValue"));
    m_sessionsValue = m_content->findChild<QLabel *>(QStringLiteral("Summary_SessionsValue"));
    m_activityValue = m_content->findChild<QLabel *>(QStringLiteral("Summary_ActivityValue"));
    // `findChild` returns null when no ongoing row was built, which is how `setLiveTexts` knows to
    // skip the elapsed text.
    m_ongoingElapsed = m_content->findChild<QLabel *>(QStringLiteral("Summary_OngoingElapsed"));
}

void SummaryView::setLiveTexts(int count, double seconds)
{
    m_totalValue->setText(formatDuration(seconds));
    m_sessionsValue->setText(QString::number(count));
    // Rounded to a whole percent: 74.6 reads "75%".
    m_activityValue->setText(QString::asprintf("%.0f%%", m_averageActivity));
    if (m_ongoingElapsed)
        m_ongoingElapsed->setText(formatDuration(m_engine.elapsedSeconds()));
}

void SummaryView::addTotals(int count, double seconds, double average)
{
    auto *totals = new QHBoxLayout;
    totals->setSpacing(8);
    totals->addWidget(makeStatCard(QStringLiteral("clock"), QStringLiteral("Total"),
                                   formatDuration(seconds), QStringLiteral("Summary_TotalValue")));
    totals->addWidget(makeStatCard(QStringLiteral("sessions"), QStringLiteral("Sessions"),
                                   QString::number(count),
                                   QStringLiteral("Summary_SessionsValue")));
    totals->addWidget(makeStatCard(QStringLiteral("chart"), QStringLiteral("Avg Activity"),
                                   QString::asprintf("%.0f%%", average),
                                   QStringLiteral("Summary_ActivityValue")));
    // The object names passed here are what `rebuild` later uses to find the three value labels.
    qobject_cast<QVBoxLayout *>(m_content->layout())->addLayout(totals);
}

QWidget *SummaryView::makeStatCard(const QString &icon, const QString &title, const QString &value,
                                   const QString &name)
{
    auto *card = new QWidget(m_content);
    card->setProperty("card", true);
    card->setAttribute(Qt::WA_StyledBackground);
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The watermark and the text column share grid cell (0, 0), so they overlap, with the icon
    // pinned to the bottom-right corner.
    auto *grid = new QGridLayout(card);
    grid->setContentsMargins(0, 0, 0, 0);

    auto *watermark = plainLabel(card);
    watermark->setPixmap(Theme::icon(icon, Theme::brandColor, kWatermarkSize)
                                 .pixmap(kWatermarkSize, kWatermarkSize));
    auto *opacity = new QGraphicsOpacityEffect(watermark);
    opacity->setOpacity(0.12);
    watermark->setGraphicsEffect(opacity);
    // The card's title says what its icons show.
    Theme::markDecorative(watermark);
    grid->addWidget(watermark, 0, 0, Qt::AlignRight | Qt::AlignBottom);

    // The badge beside the title, the figure below them from the left edge: the figure gets the
    // card's width up to the watermark in the bottom-right corner, and never runs into it.
    constexpr int kPadding = 12;
    auto *column = new QVBoxLayout;
    column->setContentsMargins(kPadding, 10, kPadding, 10);
    column->setSpacing(4);
    auto *head = new QHBoxLayout;
    head->setSpacing(8);
    auto *badge = plainLabel(card);
    badge->setFixedSize(22, 22);
    badge->setAlignment(Qt::AlignCenter);
    badge->setAttribute(Qt::WA_StyledBackground);
    // A radius of half the 22-pixel size makes the badge a circle.
    badge->setStyleSheet(QStringLiteral("background: %1; border-radius: 11px;")
                                 .arg(Theme::currentPalette().chrome));
    badge->setPixmap(Theme::icon(icon, Theme::brandColor, 12).pixmap(12, 12));
    Theme::markDecorative(badge);
    head->addWidget(badge);
    auto *titleLabel = new ElidedLabel(title, card);
    titleLabel->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(Theme::textColor));
    head->addWidget(titleLabel, 1);
    column->addLayout(head);

    auto *valueLabel = new ElidedLabel(value, card);
    valueLabel->setObjectName(name);
    valueLabel->setStyleSheet(QStringLiteral("color: %1; font-size: 16px; font-weight: 700;")
                                      .arg(Theme::brandTextColor));
    // 40 + 4 - 12 = 32 px of right margin inside the column's 12 px padding: the figure stops 44
    // px from the card's edge, 4 px clear of the 40-pixel watermark.
    valueLabel->setContentsMargins(0, 0, kWatermarkSize + 4 - kPadding, 0);
    // A long total is drawn smaller rather than cut.
    valueLabel->setMinimumPixelSize(11);
    column->addWidget(valueLabel);
    grid->addLayout(column, 0, 0);
    return card;
}

void SummaryView::addTable(bool ongoing)
{
    auto *contentLayout = qobject_cast<QVBoxLayout *>(m_content->layout());
    auto *panel = new QWidget(m_content);
    panel->setObjectName(QStringLiteral("Summary_Table"));
    panel->setProperty("paneltable", true);
    panel->setAttribute(Qt::WA_StyledBackground);
    addPanelShadow(panel, 18, 20, 3);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    contentLayout->addWidget(panel);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(8, 0, 8, 0);
    // Filled in START, TASK, DURATION order, so `titles[0..2]` match the row cells passed to
    // `addColumns` and to `SessionTable`.
    QLabel *titles[3];
    int column = 0;
    for (const QString &title :
         { QStringLiteral("START"), QStringLiteral("TASK"), QStringLiteral("DURATION") }) {
        titles[column] = smallLabel(title, kSmallText, panel);
        titles[column++]->setProperty("muted", true);
    }
    addColumns(header, titles[0], titles[1], titles[2]);
    layout->addLayout(header);
    const QString tableName = m_shape->scope == Scope::Week ? QStringLiteral("Sessions this week")
                                                            : QStringLiteral("Sessions today");
    panel->setAccessibleName(tableName);
    auto *table = new SessionTable(panel, { titles[0], titles[1], titles[2] });

    auto *rule = new QFrame(panel);
    rule->setFrameShape(QFrame::HLine);
    rule->setFixedHeight(1);
    rule->setStyleSheet(
            QStringLiteral("background: %1; border: none;").arg(Theme::currentPalette().border));
    layout->addWidget(rule);

    // The rows scroll under the header and the totals, each row at its natural height, when the
    // range holds more than the view has room for.
    auto *area = new NaturalScrollArea(panel);
    area->setObjectName(QStringLiteral("Summary_RowsArea"));
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("Summary_Rows"));
    auto *rowsLayout = new QVBoxLayout(list);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(8);

    Rows sorted = m_rows;
    // Newest start first; rows with equal starts have no set order among themselves.
    std::sort(sorted.begin(), sorted.end(),
              [](const Row &a, const Row &b) { return a.startedAt > b.startedAt; });
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        const Row &row = sorted.at(i);
        auto *line = new QWidget(list);
        line->setObjectName(QStringLiteral("Summary_Row"));
        // Odd indexes get the striped look: rows 0, 1, 2 are plain, zebra, plain.
        line->setProperty(i % 2 == 1 ? "zebra" : "plain", true);
        line->setAttribute(Qt::WA_StyledBackground);
        auto *lineLayout = new QHBoxLayout(line);
        lineLayout->setContentsMargins(8, 8, 8, 8);
        // Made in column order: the cells are the row's children in that order.
        QLabel *startLabel = smallLabel(startText(row.startedAt), kSmallText, line);
        QLabel *task = taskLabel(row.projectName, line);
        QLabel *duration = smallLabel(formatDuration(row.durationSeconds), kSmallText, line);
        addColumns(lineLayout, startLabel, task, duration);
        table->addRow({ startLabel, task, duration });
        rowsLayout->addWidget(line);
    }

    const std::optional<Models::Session> session = m_engine.activeSession();
    // The ongoing row continues the stripes: after three finished rows it sits at index 3, an odd
    // index, so it is zebra.
    if (ongoing && session)
        rowsLayout->addWidget(makeOngoingRow(*session, sorted.size() % 2 == 1, list, table));
    // Room the list is given beyond its rows stays below them.
    rowsLayout->addStretch();

    area->setWidget(list);
    layout->addWidget(area);
    ScrollStop::install(area, tableName);
    // The scroll bar narrows the rows: the header's columns move with them, in the same pass
    // of the layout (not on a later turn of the event loop), so the two never part.
    connect(area->verticalScrollBar(), &QScrollBar::rangeChanged, area,
            [header, area](int, int maximum) {
                // The bar's width counts only when the rows overflow; a 12-pixel bar makes the
                // header's right margin 20 instead of 8.
                const int bar = maximum > 0 ? area->verticalScrollBar()->sizeHint().width() : 0;
                header->setContentsMargins(8, 0, 8 + bar, 0);
                header->setGeometry(header->geometry());
            });
    // Keeps the panel at its natural height at the top instead of stretching it over the free
    // space.
    contentLayout->addStretch();
}

QWidget *SummaryView::makeOngoingRow(const Models::Session &session, bool zebra, QWidget *parent,
                                     SessionTable *table)
{
    auto *line = new QWidget(parent);
    line->setObjectName(QStringLiteral("Summary_OngoingRow"));
    line->setProperty(zebra ? "zebra" : "plain", true);
    line->setAttribute(Qt::WA_StyledBackground);
    auto *lineLayout = new QHBoxLayout(line);
    lineLayout->setContentsMargins(8, 7, 8, 7);
    // A session without intervals shows the current time as its start.
    const QDateTime start = session.intervals.isEmpty() ? Time::Clock::nowUtc()
                                                        : session.intervals.constFirst().startedAt;
    QLabel *startLabel = smallLabel(startText(start), kSmallText, line);
    QLabel *task = taskLabel(session.projectName, line);
    // This third column gets the same fixed 64-pixel width as a duration cell from `addColumns`.
    auto *stateColumn = new QWidget(line);
    stateColumn->setProperty("plain", true);
    auto *state = new QVBoxLayout(stateColumn);
    state->setContentsMargins(0, 0, 0, 0);
    auto *ongoingLabel = smallLabel(QStringLiteral("Ongoing"),
                                    QStringLiteral("color: %1; font-size: 10px;")
                                            .arg(Theme::readableTextColour(Theme::greenColor)),
                                    line);
    ongoingLabel->setAlignment(Qt::AlignRight);
    state->addWidget(ongoingLabel);
    auto *elapsed = smallLabel(formatDuration(m_engine.elapsedSeconds()), mutedSmall(), line);
    // The object name lets `rebuild` find this label, so `setLiveTexts` updates it every second
    // without a rebuild.
    elapsed->setObjectName(QStringLiteral("Summary_OngoingElapsed"));
    elapsed->setAlignment(Qt::AlignRight);
    state->addWidget(elapsed);
    addColumns(lineLayout, startLabel, task, stateColumn);
    table->addRow({ startLabel, task, stateColumn });
    return line;
}

void SummaryView::addEmptyCard()
{
    auto *contentLayout = qobject_cast<QVBoxLayout *>(m_content->layout());
    auto *card = new QWidget(m_content);
    card->setObjectName(QStringLiteral("Summary_EmptyCard"));
    card->setProperty("paneltable", true);
    card->setAttribute(Qt::WA_StyledBackground);
    addPanelShadow(card, 18, 20, 3);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 40, 12, 40);
    // The message follows the range the rows were read for, taken from the `Shape`, not from the
    // button currently selected.
    auto *label = plainLabel(m_shape->scope == Scope::Week ? QStringLiteral("No sessions this week")
                                                           : QStringLiteral("No sessions today"),
                             card);
    label->setObjectName(QStringLiteral("Summary_EmptyLabel"));
    label->setProperty("muted", true);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    contentLayout->addWidget(card);
    contentLayout->addStretch();
}

std::pair<QDateTime, QDateTime> summaryRange(SummaryView::Scope scope, const QDate &today)
{
    if (scope == SummaryView::Scope::Week) {
        // `dayOfWeek` runs from 1 for Monday to 7 for Sunday: a Sunday steps back six days, while
        // a Monday stays put.
        const QDate monday = today.addDays(-(today.dayOfWeek() - 1));
        // The end is the next Monday's start and is exclusive, so a session starting exactly then
        // falls outside the range.
        return { monday.startOfDay(), monday.addDays(7).startOfDay() };
    }
    return { today.startOfDay(), today.addDays(1).startOfDay() };
}

std::pair<QDateTime, QDateTime> summaryRange(SummaryView::Scope scope)
{
    return summaryRange(scope, Time::Clock::today());
}

QString formatDuration(double seconds)
{
    // A NaN or infinite input reads as 0. The cast truncates toward zero: 3725.9 s gives s = 3725,
    // minutes = 125 / 60 = 2, and "1h 2m".
    const qint64 s = std::isfinite(seconds) ? qint64(seconds) : 0;
    const qint64 minutes = (s % 3600) / 60;
    if (s < 3600)
        return QStringLiteral("%1m").arg(minutes);
    return QStringLiteral("%1h %2m").arg(s / 3600).arg(minutes);
}

void clearLayout(QLayout *layout)
{
    if (!layout)
        return;
    // Always takes the first item until none is left. Spacers and stretches have neither a widget
    // nor a layout and are only deleted.
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        // A sub-layout is its own item: it is emptied here and then freed by the `delete` below.
        if (QLayout *inner = item->layout())
            clearLayout(inner);
        delete item;
    }
}

} // namespace UI
