/*
 * Builds the catalogue of gallery pages: each entry gives a page name, the colours it is pictured
 * in and the function that builds it, and some add a widget name, a colour to build in, a flag or
 * a callback. The list is assembled in a fixed order: the hand-written pages, the long-name pages,
 * the "switched-" variants, the popover pages, then the sign-in and interaction lists appended
 * last. pixmapLabel is a small helper that shows a pixmap at its device-independent size.
 */
#include "GalleryPage.h"

#include "InteractionPages.h"
#include "ShellPages.h"
#include "SignInPages.h"
#include "ThemePage.h"
#include "WidgetsPage.h"

#include <QLabel>

QList<GalleryPage> galleryPages()
{
    // Several builders appear more than once: the "focus-" entries reuse a page's builder and
    // differ only by the fourth field, a widget name such as "Tracker_PrimaryButton".
    QList<GalleryPage> pages = {
        { QStringLiteral("theme"), {}, &buildThemePage },
        { QStringLiteral("widgets"),
          { QStringLiteral("pink"), QStringLiteral("black"), QStringLiteral("teal") },
          &buildWidgetsPage },
        { QStringLiteral("tracker-start"),
          { QStringLiteral("pink"), QStringLiteral("black"), QStringLiteral("teal") },
          &buildTrackerStartPage },
        { QStringLiteral("tracker-active"),
          { QStringLiteral("pink"), QStringLiteral("black"), QStringLiteral("teal") },
          &buildTrackerActivePage },
        { QStringLiteral("tracker-permissions"),
          { QStringLiteral("pink") },
          &buildTrackerPermissionsPage },
        { QStringLiteral("force-update"), { QStringLiteral("pink") }, &buildForceUpdatePage },
        { QStringLiteral("summary"),
          { QStringLiteral("pink"), QStringLiteral("black") },
          &buildSummaryPage },
        { QStringLiteral("screenshots"),
          { QStringLiteral("pink"), QStringLiteral("black") },
          &buildScreenshotsPage },
        { QStringLiteral("summary-week"),
          { QStringLiteral("pink"), QStringLiteral("black"), QStringLiteral("teal") },
          &buildSummaryWeekPage },
        { QStringLiteral("focus-summary-week"),
          { QStringLiteral("pink"), QStringLiteral("black") },
          &buildSummaryWeekEndPage,
          QStringLiteral("Summary_RowsArea") },
        { QStringLiteral("screenshots-company-time"),
          { QStringLiteral("pink") },
          &buildScreenshotsCompanyTimePage },
        { QStringLiteral("focus-screenshot"),
          { QStringLiteral("pink"), QStringLiteral("black"), QStringLiteral("teal") },
          &buildScreenshotsCompanyTimePage,
          QStringLiteral("Screenshots_Thumbnail") },
        { QStringLiteral("settings"),
          { QStringLiteral("pink"), QStringLiteral("black"), QStringLiteral("teal") },
          &buildSettingsPage },
        { QStringLiteral("tracker-midnight"), {}, &buildTrackerMidnightPage },
        { QStringLiteral("tracker-paused"), {}, &buildTrackerPausedPage },
        { QStringLiteral("focus-start"),
          {},
          &buildTrackerStartPage,
          QStringLiteral("Tracker_PrimaryButton") },
        { QStringLiteral("focus-stop"),
          {},
          &buildTrackerActivePage,
          QStringLiteral("Tracker_StopButton") },
        { QStringLiteral("settings-lower"),
          { QStringLiteral("pink"), QStringLiteral("black") },
          &buildSettingsLowerPage },
    };
    // One list shared by all six long-name entries, so they are pictured in the same three
    // colours.
    const QStringList three
            = { QStringLiteral("pink"), QStringLiteral("black"), QStringLiteral("teal") };
    // "long-names-list" reuses the start builder; the empty fields and false keep their defaults
    // so that only the trailing openTaskList callback sets it apart.
    pages += {
        { QStringLiteral("long-names-settings"), three, &buildLongNamesSettingsPage },
        { QStringLiteral("long-names-start"), three, &buildLongNamesStartPage },
        { QStringLiteral("long-names-list"),
          three,
          &buildLongNamesStartPage,
          {},
          {},
          false,
          &openTaskList },
        { QStringLiteral("long-names-active"), three, &buildLongNamesActivePage },
        { QStringLiteral("long-names-midnight"), three, &buildLongNamesMidnightPage },
        { QStringLiteral("long-names-summary"), three, &buildLongNamesSummaryPage },
    };
    // Built in pink, pictured after the user switched: every colour has to follow.
    for (const auto &[name, build] :
         { std::pair{ QStringLiteral("tracker-active"), &buildTrackerActivePage },
           std::pair{ QStringLiteral("tracker-start"), &buildTrackerStartPage },
           std::pair{ QStringLiteral("tracker-permissions"), &buildTrackerPermissionsPage },
           std::pair{ QStringLiteral("summary"), &buildSummaryPage },
           std::pair{ QStringLiteral("screenshots"), &buildScreenshotsPage },
           std::pair{ QStringLiteral("settings"), &buildSettingsPage } }) {
        // Each name gets a prefix, e.g. "summary" becomes "switched-summary"; pink is the colour
        // the page is built in, black and teal are the colours it is pictured in after the switch,
        // and settleLoads is passed as the callback.
        pages.append({ QStringLiteral("switched-") + name,
                       { QStringLiteral("black"), QStringLiteral("teal") },
                       build,
                       {},
                       QStringLiteral("pink"),
                       false,
                       &settleLoads });
    }
    // Only when asked for by name: for a run at QT_SCALE_FACTOR=2 on a low screen.
    for (const auto &[name, build] :
         { std::pair{ QStringLiteral("popover-sign-in"), &buildPopoverSignInPage },
           std::pair{ QStringLiteral("popover-tracker"), &buildPopoverTrackerPage },
           std::pair{ QStringLiteral("popover-summary-week"), &buildPopoverSummaryWeekPage } }) {
        // No colours are listed, and ownGeometry is set by name after construction rather than
        // positionally.
        GalleryPage page{ name, {}, build };
        page.ownGeometry = true;
        // Compares function pointers, so only the summary-week popover gets showSummaryWeek as its
        // afterShown step.
        if (build == &buildPopoverSummaryWeekPage)
            page.afterShown = &showSummaryWeek;
        pages.append(page);
    }
    // Appended after every local entry, so these pages always come last in the returned order.
    pages += signInGalleryPages();
    pages += signInViewGalleryPages();
    pages += interactionGalleryPages();
    return pages;
}

QWidget *pixmapLabel(const QPixmap &pixmap, QWidget *parent)
{
    // With a parent the label belongs to it under Qt's parent ownership; with a null parent the
    // caller must delete it.
    auto *label = new QLabel(parent);
    label->setPixmap(pixmap);
    // Divides the pixel size by the device pixel ratio, so a 200x100 pixmap at ratio 2 gives a
    // 100x50 label; the size is fixed so that layouts neither stretch nor shrink the picture.
    label->setFixedSize(pixmap.deviceIndependentSize().toSize());
    return label;
}
