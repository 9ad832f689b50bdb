/*
 * Command-line tool that renders the banners and the application icon into the resources folder
 * named by --out. It writes one JPEG banner per view key and palette, one pink "active" banner,
 * the 256-pixel icon as a PNG, and each smaller icon-theme size under hicolor folders. A failed
 * write is reported, the remaining writes still run, and any failure makes the exit code 1.
 */
#include "ArtPainter.h"

#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QImageWriter>
#include <QTextStream>

namespace {

// The writer picks the format from the path's suffix; quality -1 keeps that format's default.
bool save(const QImage &image, const QString &path, int quality)
{
    QImageWriter writer(path);
    writer.setQuality(quality);
    if (!writer.write(image)) {
        QTextStream(stderr) << "cannot write " << path << ": " << writer.errorString() << '\n';
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Only raster painting: no display needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
            QStringLiteral("Draws the banners and the application icon in its sizes."));
    parser.addHelpOption();
    parser.addOption({ QStringLiteral("out"), QStringLiteral("The resources folder to write into."),
                       QStringLiteral("dir") });
    parser.process(app);
    // showHelp ends the process with exit code 2, so nothing below runs without an output folder.
    if (!parser.isSet(QStringLiteral("out")))
        parser.showHelp(2);

    const QDir out(parser.value(QStringLiteral("out")));
    if (!out.mkpath(QStringLiteral("banners")) || !out.mkpath(QStringLiteral("icons")))
        return 1;

    const int jpegQuality = 85;
    bool ok = true;
    for (const QString &key : { QStringLiteral("login"), QStringLiteral("forgot"),
                                QStringLiteral("company"), QStringLiteral("tracker") }) {
        for (const UI::Theme::Palette &palette : UI::Theme::palettes()) {
            const QString name
                    = QStringLiteral("banners/%1-hero-banner-%2.jpg").arg(key, palette.id);
            // save comes before "&& ok" so that an earlier failure does not short-circuit away the
            // remaining writes.
            ok = save(ArtGen::paintBanner(key, palette), out.filePath(name), jpegQuality) && ok;
        }
    }
    ok = save(ArtGen::paintBanner(QStringLiteral("active"),
                                  UI::Theme::paletteById(QStringLiteral("pink"))),
              out.filePath(QStringLiteral("banners/tracker-active-hero-pink.jpg")), jpegQuality)
         && ok;
    ok = save(ArtGen::paintAppIcon(), out.filePath(QStringLiteral("icons/AppIcon.png")), -1) && ok;
    // The icon theme's smaller sizes, installed beside AppIcon.png as the 256-pixel one.
    for (const int side : ArtGen::menuIconSides()) {
        const QString folder = QStringLiteral("icons/hicolor/%1x%1/apps").arg(side);
        // If the size folder cannot be made, that size is skipped and the run is marked failed.
        ok = out.mkpath(folder)
             && save(ArtGen::paintAppIcon(side),
                     out.filePath(folder + QStringLiteral("/tembrix-clockwarden.png")), -1)
             && ok;
    }
    return ok ? 0 : 1;
}
