#include "GalleryPage.h"

#include "ui/theme/Theme.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QWidget>

#include <memory>

namespace {

bool savePage(const GalleryPage &page, const QDir &out)
{
    const QString palette = UI::Theme::currentPalette().id;
    if (!page.builtIn.isEmpty())
        UI::Theme::applyPalette(*qApp, page.builtIn);
    std::unique_ptr<QWidget> window(page.build());
    if (!page.ownGeometry) {
        window->setWindowTitle(page.name);
        // The grab reads the server's copy: keep clear of where test windows open.
        window->setGeometry(1980, 80, 460, 640);
        window->setFixedSize(460, 640);
    }
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) {
        QTextStream(stderr) << page.name << ": the window was never exposed\n";
        return false;
    }
    if (!page.builtIn.isEmpty()) {
        // As the user switches in Settings: the page stays on screen meanwhile.
        UI::Theme::applyPalette(*qApp, palette);
        QCoreApplication::sendPostedEvents();
    }
    if (!page.keyboardFocus.isEmpty()) {
        auto *target = window->findChild<QWidget *>(page.keyboardFocus);
        window->activateWindow();
        // Test windows opened beside the gallery may hold the X focus: then the application
        // makes the window active on its own, which is all the painted focus needs.
        if (!QTest::qWaitForWindowActive(window.get(), 2000))
            QApplication::setActiveWindow(window.get());
        // What a Tab key press marks on its window: focus that came from the keyboard.
        window->setAttribute(Qt::WA_KeyboardFocusChange);
        if (target) {
            // The window may have handed it the focus on activation, before the keyboard: as a
            // user would, Tab onto it.
            target->clearFocus();
            target->setFocus(Qt::TabFocusReason);
        }
        if (!target || !target->hasFocus()) {
            QTextStream(stderr) << page.name << ": cannot focus " << page.keyboardFocus << '\n';
            return false;
        }
    }
    QRect area = window->geometry();
    if (page.afterShown) {
        if (!page.afterShown(window.get())) {
            QTextStream(stderr) << page.name << ": the page could not be prepared\n";
            return false;
        }
        QCoreApplication::sendPostedEvents();
        // Popups are windows of their own: the picture is the screen under all of them.
        for (QWidget *popup : QApplication::topLevelWidgets()) {
            if (popup == window.get() || !popup->isVisible())
                continue;
            if (!QTest::qWaitForWindowExposed(popup)) {
                QTextStream(stderr) << page.name << ": a popup was never exposed\n";
                return false;
            }
            popup->repaint();
            area |= popup->frameGeometry();
        }
    }
    // What the window does on its next turns of the event loop: widgets added to a shown layout
    // appear, and layouts that depend on others (a list's height on its width) settle.
    for (int turn = 0; turn < 4; ++turn)
        QCoreApplication::sendPostedEvents();
    // Paint now; the grab below reaches the server after the painted frame on the same
    // connection, so it sees that frame.
    window->repaint();
    QScreen *screen = window->screen();
    QPixmap shot;
    if (page.ownGeometry) {
        shot = screen->grabWindow(0);
    } else if (area == window->geometry()) {
        shot = screen->grabWindow(window->winId());
    } else {
        area.translate(-screen->geometry().topLeft());
        shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    }
    const QString path = out.filePath(page.name + QStringLiteral(".png"));
    if (shot.isNull() || !shot.save(path)) {
        QTextStream(stderr) << "cannot write " << path << '\n';
        return false;
    }
    QTextStream(stdout) << path << '\n';
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // The palette choice is saved on every application: keep it away from the user's settings.
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path() + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(settings.path() + QStringLiteral("/data")));
    qputenv("XDG_STATE_HOME", QFile::encodeName(settings.path() + QStringLiteral("/state")));
    // A home of a few files, for the pages that show a file dialog.
    const QDir home(settings.path() + QStringLiteral("/home"));
    home.mkpath(QStringLiteral("Documents/Reports"));
    for (const char *name : { "Documents/meeting-notes.txt", "Documents/timesheet-march.csv" }) {
        QFile file(home.filePath(QString::fromLatin1(name)));
        if (file.open(QIODevice::WriteOnly))
            file.write("sample\n");
    }
    qputenv("HOME", QFile::encodeName(home.path()));

    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Saves each gallery page as a PNG."));
    parser.addHelpOption();
    parser.addOption({ QStringLiteral("out"), QStringLiteral("Folder for the pictures."),
                       QStringLiteral("dir") });
    parser.addOption({ QStringLiteral("palettes"),
                       QStringLiteral("Comma-separated palette ids (default: all)."),
                       QStringLiteral("ids") });
    parser.addOption({ QStringLiteral("pages"),
                       QStringLiteral("Comma-separated page names, each shown in every palette "
                                      "(default: every page in its own palettes)."),
                       QStringLiteral("names") });
    parser.process(app);
    if (!parser.isSet(QStringLiteral("out")))
        parser.showHelp(2);

    UI::Theme::apply(app);
    QStringList wanted
            = parser.value(QStringLiteral("palettes")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    const QStringList pages
            = parser.value(QStringLiteral("pages")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    bool ok = true;
    for (const UI::Theme::Palette &palette : UI::Theme::palettes()) {
        if (!wanted.isEmpty() && !wanted.contains(palette.id))
            continue;
        UI::Theme::applyPalette(app, palette.id);
        const QDir out(QDir(parser.value(QStringLiteral("out"))).filePath(palette.id));
        if (!out.mkpath(QStringLiteral("."))) {
            ok = false;
            continue;
        }
        for (const GalleryPage &page : galleryPages()) {
            // A window that sizes itself is pictured only when asked for by name.
            const bool shown = pages.isEmpty() ? !page.ownGeometry
                                                         && (page.palettes.isEmpty()
                                                             || page.palettes.contains(palette.id))
                                               : pages.contains(page.name);
            if (shown)
                ok = savePage(page, out) && ok;
        }
    }
    return ok ? 0 : 1;
}
