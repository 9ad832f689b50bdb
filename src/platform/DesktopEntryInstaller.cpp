/*
 * When the program runs as an AppImage, named by $APPIMAGE, this installs a per-user menu entry
 * and icon under the XDG data directory. The entry is the packaged template with only its Exec and
 * TryExec placeholder lines filled in. Exec gets the escaped form from desktopEntryExecValue, and
 * TryExec gets the plain path. The entry is written atomically only when its bytes differ from the
 * file on disk, and the desktop and icon cache tools are then started without being awaited.
 * installDesktopEntry returns true only when it wrote the entry.
 */
#include "platform/DesktopEntryInstaller.h"

#include "platform/DesktopEntryTemplate.h"
#include "storage/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Platform {

namespace {

const auto appName = "tembrix-clockwarden"_L1;
const auto iconSubdir = "/icons/hicolor/256x256/apps/"_L1;

void log(Core::Log::Level level, const QString &message)
{
    Core::Log::write(Core::Log::Category::Config, level, message);
}

bool hasControlCharacter(const QString &text)
{
    // Counts C0 controls below 0x20 (tab, line feed and carriage return among them) and DEL.
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

QStringList iconSources()
{
    QStringList sources;
    // Sources are tried in order and the first file that exists is used, so the path under APPDIR
    // comes before the one beside the executable.
    const QString appDir = QString::fromLocal8Bit(qgetenv("APPDIR"));
    if (!appDir.isEmpty())
        sources.append(appDir + "/usr/share"_L1 + iconSubdir + appName + ".png"_L1);
    sources.append(QCoreApplication::applicationDirPath() + "/../share"_L1 + iconSubdir + appName
                   + ".png"_L1);
    return sources;
}

void copyIcon(const QString &iconPath)
{
    const QStringList sources = iconSources();
    const auto source = std::find_if(sources.cbegin(), sources.cend(),
                                     [](const QString &path) { return QFileInfo(path).isFile(); });
    if (source == sources.cend()) {
        log(Core::Log::Level::Info,
            u"Desktop-entry install: no source icon found; menu will use fallback"_s);
        return;
    }
    QDir().mkpath(QFileInfo(iconPath).path());
    // QFile::copy does not overwrite an existing file, so the old icon is removed first; a failed
    // copy is not logged.
    QFile::remove(iconPath);
    if (QFile::copy(*source, iconPath))
        log(Core::Log::Level::Info, u"Desktop-entry install: icon copied from %1"_s.arg(*source));
}

QByteArray entryContent(const QString &appImage)
{
    // The installed package's keys; only the two lines naming the program are this one's.
    QStringList lines = QString::fromUtf8(desktopEntryTemplate).split(u'\n');
    for (QString &line : lines) {
        // Only exact lines match: a placeholder line with other spacing is left as it is.
        if (line == "Exec=@EXEC@"_L1)
            line = "Exec="_L1 + desktopEntryExecValue(appImage);
        else if (line == "TryExec=@TRY_EXEC@"_L1)
            line = "TryExec="_L1 + appImage;
    }
    return lines.join(u'\n').toUtf8();
}

bool sameContent(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // A missing or unreadable file counts as different, so the entry is written.
    return file.open(QIODevice::ReadOnly) && file.readAll() == content;
}

} // namespace

// Example: "/a/My App" has a space and becomes "\"/a/My App\"". "/a/50%" has nothing reserved and
// becomes "/a/50%%". "/a/$x" becomes /a/\$x after the loop, then /a/\\$x after the doubling, and
// is finally quoted.
QString desktopEntryExecValue(const QString &programPath)
{
    // Reserved characters of an Exec argument; any of them asks for double quotes.
    static const QString reserved = u" \t\n\"'\\><~|&;$*?#()`"_s;
    const bool quote = std::any_of(programPath.cbegin(), programPath.cend(),
                                   [](QChar c) { return reserved.contains(c); });
    QString argument;
    for (const QChar c : programPath) {
        // A percent sign is doubled whether or not the path is quoted, because a single one would
        // be read as a field code.
        if (c == u'%')
            argument += "%%"_L1;
        else if (quote && (c == u'"' || c == u'`' || c == u'$' || c == u'\\'))
            argument += u'\\' + c;
        else
            argument += c;
    }
    if (!quote)
        return argument;
    // Exec is also a string value, whose own escaping turns each backslash into two; it applies
    // before the quoting rule is read.
    argument.replace(u'\\', "\\\\"_L1);
    return u'"' + argument + u'"';
}

bool installDesktopEntry()
{
    const QString appImage = QString::fromLocal8Bit(qgetenv("APPIMAGE"));
    // An empty $APPIMAGE means the program is not running as an AppImage, and nothing is touched.
    if (appImage.isEmpty())
        return false;
    // A line feed would end the Exec line and start a line of the path's choosing.
    if (hasControlCharacter(appImage)) {
        log(Core::Log::Level::Warn,
            u"Desktop-entry install: AppImage path holds a control character; skipping"_s);
        return false;
    }
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataDir.isEmpty()) {
        log(Core::Log::Level::Warn, u"Desktop-entry install: XDG data dir unresolved; skipping"_s);
        return false;
    }

    const QString entryPath = dataDir + "/applications/"_L1 + appName + ".desktop"_L1;
    // The icon is copied before the content check, so it is refreshed even when the entry itself
    // is unchanged.
    copyIcon(dataDir + iconSubdir + appName + ".png"_L1);

    const QByteArray content = entryContent(appImage);
    // An unchanged entry returns false without running the cache tools.
    if (sameContent(entryPath, content))
        return false;

    QDir().mkpath(QFileInfo(entryPath).path());
    QSaveFile file(entryPath);
    // QSaveFile writes to a temporary file and renames it on commit, so any failed step leaves the
    // previous entry in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()
        || !file.commit()) {
        log(Core::Log::Level::Warn, u"Desktop-entry install: cannot write %1"_s.arg(entryPath));
        return false;
    }
    // Mode 0755: owner read, write and execute; group and others read and execute.
    QFile::setPermissions(entryPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                             | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser
                                             | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                             | QFile::ExeOther);
    log(Core::Log::Level::Info,
        u"Desktop-entry install: wrote %1 (Exec=%2)"_s.arg(entryPath, appImage));

    // Both tools are detached and their results are ignored; a missing tool only leaves a cache
    // stale.
    QProcess::startDetached(u"update-desktop-database"_s, { dataDir + "/applications"_L1 });
    QProcess::startDetached(u"gtk-update-icon-cache"_s,
                            { u"-q"_s, u"-t"_s, dataDir + "/icons/hicolor"_L1 });
    return true;
}

} // namespace Platform
