// The Appearance, Version and Diagnostics cards: palette swatches, the on-demand update check,
// the log export, and the greeting list.
#include "ui/main/SettingsView.h"

#include "core/AppStateManager.h"
#include "core/AppVersion.h"
#include "models/RemoteConfig.h"
#include "services/server/RemoteConfigService.h"
#include "storage/Log.h"
#include "time/Clock.h"
#include "ui/main/PlainLabel.h"
#include "ui/main/RunOnPool.h"
#include "ui/main/SaveFileChooser.h"
#include "ui/main/UpdateCheckAnswer.h"
#include "ui/theme/AccessibleEvents.h"
#include "ui/theme/Theme.h"
#include "ui/widgets/ExclusiveChoice.h"
#include "ui/widgets/FocusKeeping.h"

#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>
#include <variant>

namespace UI {

namespace {

// Edge of the square swatch pixmap and of its button. The disc spans 2 to 34 inside it, so a
// selected swatch's 2-pixel ring, centred on the disc's edge, reaches 1 to 35 and still fits
// within 36.
constexpr int kSwatchSize = 36;
// The same size is used when the button is built and when its icon is remade after a palette
// change, so the icon does not change size on a switch.
constexpr int kRefreshIconSize = 15;
// The diagnostics texts' grey, lightened on dark palettes (and darkened where a light one needs
// it) until it reads at 4.5:1 on the card.
QString smallMutedStyle()
{
    // The colour is worked out on every call and never cached, so labels restyled after a palette
    // switch get the grey that reads on the new card.
    return QStringLiteral("color: %1; font-size: 11px;")
            .arg(Theme::readableTextColour(QStringLiteral("#6e6e73")));
}

// Reads Theme::mutedColor at call time. onPaletteChanged reapplies this string to the captions it
// finds by object name.
QString captionStyle()
{
    return QStringLiteral("font-size: 9px; color: %1;").arg(Theme::mutedColor);
}

// Draws one palette's swatch. It fills a disc in the palette's brand colour and then strokes an
// outline: a 2-pixel brand ring when selected, a 1-pixel border-colour ring otherwise. A selected
// swatch also gets a white check mark in the middle.
QPixmap swatchPixmap(const Theme::Palette &palette, bool selected)
{
    QPixmap pixmap(kSwatchSize, kSwatchSize);
    // The transparent fill lets the corners outside the disc show the card behind the button.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(2, 2, 32, 32);
    const QColor brand = QColor::fromString(palette.brand);
    painter.setPen(Qt::NoPen);
    painter.setBrush(brand);
    painter.drawEllipse(disc);
    // The brush is cleared before the second ellipse, so that pass only strokes an outline over
    // the filled disc.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(selected ? QPen(brand, 2) : QPen(QColor::fromString(Theme::borderColor), 1));
    painter.drawEllipse(disc);
    if (selected) {
        // A 16-pixel icon placed at 10,10 is centred in the 36-pixel square: 10 + 16 + 10 = 36.
        painter.drawPixmap(
                10, 10,
                Theme::icon(QStringLiteral("check-circle"), QStringLiteral("#ffffff"), 16)
                        .pixmap(16, 16));
    }
    return pixmap;
}

} // namespace

// Returns a reference to a function-local static list, built once on the first call and shared by
// every caller afterwards.
const QStringList &SettingsView::greetings()
{
    static const QStringList list{
        QStringLiteral("Hello"),
        QStringLiteral("Hi"),
        QStringLiteral("Hey"),
        QStringLiteral("Halo"),
        QStringLiteral("Hai"),
        QStringLiteral("Assalamualaikum"),
        QStringLiteral("Bonjour"),
        QStringLiteral("Salut"),
        QStringLiteral("Hola"),
        QStringLiteral("Buenos días"),
        QStringLiteral("Buenas"),
        QStringLiteral("Olá"),
        QStringLiteral("Oi"),
        QStringLiteral("Ciao"),
        QStringLiteral("Salve"),
        QStringLiteral("Hallo"),
        QStringLiteral("Guten Tag"),
        QStringLiteral("Servus"),
        QStringLiteral("Grüß Gott"),
        QStringLiteral("Hoi"),
        QStringLiteral("Dag"),
        QStringLiteral("Hej"),
        QStringLiteral("Tjena"),
        QStringLiteral("Hei"),
        QStringLiteral("Halló"),
        QStringLiteral("Moi"),
        QStringLiteral("Terve"),
        QStringLiteral("Privet"),
        QStringLiteral("Zdravstvuyte"),
        QStringLiteral("Cześć"),
        QStringLiteral("Dzień dobry"),
        QStringLiteral("Ahoj"),
        QStringLiteral("Dobrý den"),
        QStringLiteral("Szia"),
        QStringLiteral("Jó napot"),
        QStringLiteral("Bună"),
        QStringLiteral("Γεια"),
        QStringLiteral("Γεια σου"),
        QStringLiteral("Merhaba"),
        QStringLiteral("Selam"),
        QStringLiteral("Shalom"),
        QStringLiteral("Namaste"),
        QStringLiteral("Namaskar"),
        QStringLiteral("Sat Sri Akal"),
        QStringLiteral("Kem cho"),
        QStringLiteral("Vanakkam"),
        QStringLiteral("Namaskaram"),
        QStringLiteral("Ayubowan"),
        QStringLiteral("Nǐ hǎo"),
        QStringLiteral("Nín hǎo"),
        QStringLiteral("Hā lóu"),
        QStringLiteral("Hāi"),
        QStringLiteral("Konnichiwa"),
        QStringLiteral("Yaa"),
        QStringLiteral("Moshi moshi"),
        QStringLiteral("Annyeonghaseyo"),
        QStringLiteral("Annyeong"),
        QStringLiteral("Xin chào"),
        QStringLiteral("Chào bạn"),
        QStringLiteral("Sawasdee"),
        QStringLiteral("Kumusta"),
        QStringLiteral("Mabuhay"),
        QStringLiteral("Selamat pagi"),
        QStringLiteral("Apa khabar"),
        QStringLiteral("Salam"),
        QStringLiteral("Salam Alaikum"),
        QStringLiteral("Zdravo"),
        QStringLiteral("Bok"),
        QStringLiteral("Pozdrav"),
        QStringLiteral("Jambo"),
        QStringLiteral("Habari"),
        QStringLiteral("Sawubona"),
        QStringLiteral("Dumela"),
        QStringLiteral("Molo"),
        QStringLiteral("Shikamoo"),
        QStringLiteral("Kia ora"),
        QStringLiteral("Talofa"),
        QStringLiteral("Bula"),
        QStringLiteral("Aloha"),
        QStringLiteral("Håfa adai"),
        QStringLiteral("Yá'át'ééh"),
        QStringLiteral("Hej hej"),
        QStringLiteral("Ogenki desu ka"),
        QStringLiteral("Selamün aleyküm"),
        QStringLiteral("Salam sejahtera"),
        QStringLiteral("Sannu"),
        QStringLiteral("Mbote"),
        QStringLiteral("Ndewo"),
        QStringLiteral("Hola qué tal"),
        QStringLiteral("Hey there"),
        QStringLiteral("Yo"),
        QStringLiteral("Sup"),
    };
    return list;
}

// Builds the Appearance card: one checkable round button per entry of Theme::palettes(), each with
// its caption below. It then brings every check state and icon in line with the current palette.
void SettingsView::buildAppearanceSection(QWidget *content)
{
    QWidget *card = makeSectionCard(content, QStringLiteral("photo"), QStringLiteral("APPEARANCE"));
    // The static_cast relies on makeSectionCard having given the card a QVBoxLayout. Nothing
    // checks this.
    auto *layout = static_cast<QVBoxLayout *>(card->layout());

    auto *caption = plainLabel(QStringLiteral("Color Palette"), card);
    caption->setProperty("secondary", true);
    layout->addWidget(caption);

    // The swatches alone in a group of their own, so that a screen reader counts the set ("1 of
    // 7"); each swatch is named by its palette, and the caption under it is left out.
    auto *choices = new QWidget(card);
    // The object name is the selector of the style sheet below. It keeps the transparent
    // background on this container alone, since a bare QWidget rule would also reach the buttons
    // and labels inside.
    choices->setObjectName(QStringLiteral("Settings_PaletteChoices"));
    choices->setAccessibleName(QStringLiteral("Color Palette"));
    // The theme gives every plain widget the window's colour: the row sits on its card.
    choices->setStyleSheet(
            QStringLiteral("QWidget#Settings_PaletteChoices { background: transparent; }"));
    auto *row = new QHBoxLayout(choices);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    for (const Theme::Palette &palette : Theme::palettes()) {
        auto *column = new QVBoxLayout;
        column->setSpacing(3);
        auto *swatch = new QPushButton(choices);
        swatch->setObjectName(QStringLiteral("paletteSwatch"));
        swatch->setAccessibleName(QStringLiteral("Palette %1").arg(palette.displayName));
        swatch->setToolTip(palette.displayName);
        swatch->setCursor(Qt::PointingHandCursor);
        swatch->setFixedSize(kSwatchSize, kSwatchSize);
        swatch->setIconSize(QSize(kSwatchSize, kSwatchSize));
        // updatePaletteSwatches reads this stored id to map each button back to its palette.
        swatch->setProperty("paletteId", palette.id);
        // The chosen palette is the checked one, for a screen reader as for the eye. Not
        // auto-exclusive: that would make the row one Tab stop whose arrow keys switch palettes.
        swatch->setCheckable(true);
        markExclusiveChoice(swatch);
        // Round: the focus ring circles the disc.
        swatch->setProperty("focusRadius", kSwatchSize / 2);
        // The buttons are kept so that updatePaletteSwatches can reach them after a click or a
        // palette change.
        m_paletteSwatches.append(swatch);
        // The id is copied out so that the lambda captures a QString value and not the loop
        // variable, which ends with the iteration.
        const QString id = palette.id;
        connect(swatch, &QPushButton::clicked, this, [this, id] { onPaletteSwatchClicked(id); });
        column->addWidget(swatch, 0, Qt::AlignHCenter);
        auto *name = plainLabel(palette.displayName, choices);
        name->setObjectName(QStringLiteral("Settings_PaletteCaption"));
        Theme::markDecorative(name);
        name->setStyleSheet(captionStyle());
        column->addWidget(name, 0, Qt::AlignHCenter);
        row->addLayout(column);
    }
    // The trailing stretch keeps the swatch columns packed to the left instead of spread across
    // the card's width.
    row->addStretch();
    layout->addWidget(choices);

    restyleLinkButtons();
    // Without this pass, every swatch would start unchecked and without its disc icon until the
    // first click.
    updatePaletteSwatches();
}

void SettingsView::onPaletteSwatchClicked(const QString &paletteId)
{
    // The palette is applied to the whole application, not just this view.
    Theme::applyPalette(*qApp, paletteId);
    // Also when the chosen swatch was clicked again, which unchecked it.
    updatePaletteSwatches();
}

// Rebuilds every swatch from Theme::currentPalette(). The swatch whose stored id matches is
// checked and gets the ringed, check-marked pixmap; each other swatch is unchecked with a plain
// one. For example, clicking the chosen swatch again unchecks it, and this pass checks it once
// more.
void SettingsView::updatePaletteSwatches()
{
    const QString currentId = Theme::currentPalette().id;
    for (QPushButton *swatch : std::as_const(m_paletteSwatches)) {
        const QString id = swatch->property("paletteId").toString();
        // Each pass resets the button to transparent, borderless and unpadded, so only the pixmap
        // shows.
        swatch->setStyleSheet(QStringLiteral("QPushButton#paletteSwatch { background: transparent; "
                                             "border: none; padding: 0; }"));
        swatch->setChecked(id == currentId);
        swatch->setIcon(swatchPixmap(Theme::paletteById(id), id == currentId));
    }
}

// After a palette change, walks every QLabel below this view and reapplies the style that matches
// its mark. Labels with a "glyph" property are retinted, palette captions get captionStyle, and
// labels flagged "smallMuted" get smallMutedStyle; the first test that matches wins. The icon
// buttons are then redrawn in the new colours.
void SettingsView::onPaletteChanged()
{
    // findChildren searches recursively, so labels inside every card are reached.
    const QList<QLabel *> labels = findChildren<QLabel *>();
    for (QLabel *label : labels) {
        if (label->property("glyph").isValid())
            tintGlyph(label);
        else if (label->objectName() == QLatin1String("Settings_PaletteCaption"))
            label->setStyleSheet(captionStyle());
        else if (label->property("smallMuted").toBool())
            label->setStyleSheet(smallMutedStyle());
    }
    // Icons are made with a colour passed in, so they do not follow the palette and must be made
    // again here. Both m_checkUpdateButton and m_logoutButton are dereferenced unchecked, so they
    // must already be built when this runs.
    m_checkUpdateButton->setIcon(
            Theme::icon(QStringLiteral("refresh"), Theme::brandColor, kRefreshIconSize));
    m_logoutButton->setIcon(Theme::icon(QStringLiteral("logout"), Theme::text2Color, 15));
    restyleLinkButtons();
    updatePaletteSwatches();
}

// Builds the Version card: a version label, then a row holding the check button and a status label
// that shows each answer given through UpdateCheckAnswer.
void SettingsView::buildVersionSection(QWidget *content)
{
    QWidget *card = makeSectionCard(content, QStringLiteral("number"), QStringLiteral("VERSION"));
    auto *layout = static_cast<QVBoxLayout *>(card->layout());

    m_versionLabel = plainLabel(card);
    m_versionLabel->setObjectName(QStringLiteral("Settings_VersionLabel"));
    layout->addWidget(m_versionLabel);

    auto *row = new QHBoxLayout;
    m_checkUpdateButton = new QPushButton(QStringLiteral("Check update"), card);
    m_checkUpdateButton->setObjectName(QStringLiteral("Settings_CheckUpdateButton"));
    m_checkUpdateButton->setIcon(
            Theme::icon(QStringLiteral("refresh"), Theme::brandColor, kRefreshIconSize));
    connect(m_checkUpdateButton, &QPushButton::clicked, this, &SettingsView::onCheckUpdateClicked);
    row->addWidget(m_checkUpdateButton);
    m_updateStatusLabel = plainLabel(card);
    m_updateStatusLabel->setObjectName(QStringLiteral("Settings_UpdateStatusLabel"));
    m_updateStatusLabel->setProperty("muted", true);
    m_updateStatusLabel->setStyleSheet(QStringLiteral("font-size: 11px;"));
    Theme::markAnnouncement(m_updateStatusLabel);
    // The label itself is the receiver, so the connection ends when the label is destroyed. Every
    // answer sent through the shared UpdateCheckAnswer lands here, not only those this button
    // started.
    connect(UpdateCheckAnswer::instance(), &UpdateCheckAnswer::answered, m_updateStatusLabel,
            [label = m_updateStatusLabel](UpdateCheckAnswer::Result result) {
                label->setText(UpdateCheckAnswer::text(result));
            });
    row->addWidget(m_updateStatusLabel);
    row->addStretch();
    layout->addLayout(row);
}

// Recomputes the label and button from m_checkingUpdate and the sign-in state. While a check runs,
// the button is disabled and reads "Checking…". Afterwards it is enabled again only if the user is
// still signed in.
void SettingsView::refreshVersion()
{
    m_versionLabel->setText(
            QStringLiteral("Version %1 (%2)").arg(Core::appVersion(), Core::appBuildNumber()));
    setEnabledKeepingFocus(m_checkUpdateButton,
                           !m_checkingUpdate
                                   && Core::AppStateManager::instance().isAuthenticated());
    m_checkUpdateButton->setText(m_checkingUpdate ? QStringLiteral("Checking…")
                                                  : QStringLiteral("Check update"));
}

void SettingsView::onCheckUpdateClicked()
{
    // Guards against a second fetch while one is still running.
    if (m_checkingUpdate)
        return;
    m_checkingUpdate = true;
    // Clears the previous answer, so a stale result is not shown while the new check runs.
    m_updateStatusLabel->clear();
    refreshVersion();

    // fetchConfig runs on the pool. The second lambda gets a PoolResult; std::get_if yields the
    // RemoteConfig when it holds one and null otherwise.
    runOnPool(
            this, [] { return Services::RemoteConfigService::instance().fetchConfig(); },
            [this](const PoolResult<Models::RemoteConfig> &result) {
                // The flag is reset first, so the refreshVersion at the end can enable the button
                // again whatever the outcome.
                m_checkingUpdate = false;
                auto &state = Core::AppStateManager::instance();
                const auto *config = std::get_if<Models::RemoteConfig>(&result);
                // A configuration that arrives after a sign-out belongs to nobody: applying it
                // would hand a signed-out engine a company's settings.
                const bool applied = config && state.isAuthenticated();
                if (applied)
                    state.setRemoteConfig(*config);
                // Through the shared answer, which sets the label like the tray's answers do.
                UpdateCheckAnswer::instance()->announceCheck(applied, state.forceClientUpdate());
                refreshVersion();
            });
}

// Builds the Diagnostics card: a wrapped explanation, then a row with the export button and a
// status label that takes all the remaining width.
void SettingsView::buildDiagnosticsSection(QWidget *content)
{
    QWidget *card
            = makeSectionCard(content, QStringLiteral("sessions"), QStringLiteral("DIAGNOSTICS"));
    auto *layout = static_cast<QVBoxLayout *>(card->layout());

    auto *explanation = plainLabel(
            QStringLiteral("Export the app logs to share with support. Tokens are redacted."),
            card);
    explanation->setObjectName(QStringLiteral("Settings_DiagnosticsExplanation"));
    explanation->setWordWrap(true);
    // The "smallMuted" flag is the mark onPaletteChanged looks for when it restyles. The style
    // sheet set next covers the palette in use now.
    explanation->setProperty("smallMuted", true);
    explanation->setStyleSheet(smallMutedStyle());
    layout->addWidget(explanation);

    auto *row = new QHBoxLayout;
    m_exportLogsButton = new QPushButton(QStringLiteral("Export logs…"), card);
    m_exportLogsButton->setObjectName(QStringLiteral("Settings_ExportLogsButton"));
    connect(m_exportLogsButton, &QPushButton::clicked, this, &SettingsView::onExportLogsClicked);
    row->addWidget(m_exportLogsButton);
    m_exportStatusLabel = plainLabel(card);
    m_exportStatusLabel->setObjectName(QStringLiteral("Settings_ExportStatusLabel"));
    m_exportStatusLabel->setWordWrap(true);
    // Flagged like the explanation, so the result text also changes colour with the palette.
    m_exportStatusLabel->setProperty("smallMuted", true);
    m_exportStatusLabel->setStyleSheet(smallMutedStyle());
    Theme::markAnnouncement(m_exportStatusLabel);
    // The rest of the row, where a wrapped line has its room; a stretch beside it would squeeze
    // it to a column of single words.
    row->addWidget(m_exportStatusLabel, 1);
    layout->addLayout(row);
}

void SettingsView::onExportLogsClicked()
{
    // One question at a time: the desktop's dialog may leave this window usable meanwhile.
    if (m_choosingExportFile)
        return;
    m_choosingExportFile = true;
    // The yyyyMMdd-HHmmss pattern gives a 15-character stamp in local time. It sorts by time and
    // differs for exports made at least a second apart.
    const QString stamp
            = Time::Clock::nowUtc().toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    SaveFileChooser::Question question;
    question.caption = QStringLiteral("Export logs");
    question.folder = SaveFileChooser::documentsFolder();
    // The suggested name carries the stamp, so successive exports do not suggest the same file.
    question.fileName = QStringLiteral("tembrix-clockwarden-log-%1.txt").arg(stamp);
    question.nameFilters = { QStringLiteral("Log files (*.txt)"), QStringLiteral("All files (*)") };
    // The callback gets the chosen path, which is empty when the dialog is cancelled. The flag is
    // cleared before that test, so a cancel also lets the next click ask again.
    SaveFileChooser::ask(this, question, [this](const QString &path) {
        m_choosingExportFile = false;
        if (path.isEmpty())
            return;
        QString error;
        // exportTo reports success and fills error when it fails. The status label shows either
        // outcome, so the result is visible next to the button.
        if (Core::Log::exportTo(path, &error))
            m_exportStatusLabel->setText(QStringLiteral("Saved (secrets redacted)."));
        else
            m_exportStatusLabel->setText(QStringLiteral("Export failed: %1").arg(error));
    });
}

} // namespace UI
