#pragma once

#include <QStringList>

#include <functional>

class QPixmap;
class QWidget;

// One page of the gallery: a widget tree built for the applied palette, the palettes it is shown
// in (empty: all of them), and the object name of a widget to give keyboard focus as Tab would
// (empty: none). A page with builtIn is built and shown under that palette first, and the picture
// is taken after the user switched to the page's palette: it shows what a live switch leaves.
struct GalleryPage
{
    QString name;
    QStringList palettes;
    std::function<QWidget *()> build;
    QString keyboardFocus = {};
    QString builtIn = {};
    // The window takes its own size and place (the popover window) instead of the gallery's
    // 460x640 beside the test windows, and the picture is of the whole screen it is on. Such a
    // page is pictured only when named with --pages.
    bool ownGeometry = false;
    // Runs once the window is up, before the picture: opens a popup, points at an item, waits for
    // loads (false when it could not). The picture then takes in every window the page opened.
    std::function<bool(QWidget *window)> afterShown = {};
};

QList<GalleryPage> galleryPages();

// A label showing a pixmap, for icons and images in the pages.
QWidget *pixmapLabel(const QPixmap &pixmap, QWidget *parent);
