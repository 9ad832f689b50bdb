#include "platform/CrashReports.h"
#include "platform/x11/X11WindowClass.h"
#include "ui/main/Application.h"
#include "ui/theme/Theme.h"

#include <QApplication>

#include <cstdio>

#include <malloc.h>
#include <sys/stat.h>

namespace {

// Qt's platform plugins that draw without a display server.
bool platformNeedsNoDisplay()
{
    const QString requested = qEnvironmentVariable("QT_QPA_PLATFORM");
    const QString first = requested.section(QLatin1Char(';'), 0, 0).section(QLatin1Char(':'), 0, 0);
    return first == QLatin1String("offscreen") || first == QLatin1String("minimal");
}

// Without a display the QApplication aborts before any box could show, so refuse in plain text.
// Nothing is written to disk for a program that never ran: no log, no crash folder.
bool refuseWithoutDisplay()
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || platformNeedsNoDisplay()) {
        return false;
    }
    std::fputs("No display server detected (DISPLAY/XDG_SESSION_TYPE unset). Tembrix Clockwarden "
               "requires an X11 graphical session to run.\n",
               stderr);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // Screenshots, the work record and the log are the user's alone: everything made from here
    // on is closed to other users, whatever the umask of the desktop session.
    ::umask(077);
    // A fixed threshold turns off glibc's sliding one, which after the first large free (a
    // decoded banner, 5 MiB) would serve the next such buffers from the heap and keep them there
    // once freed. At glibc's own starting value, big pixel buffers keep their own mappings and
    // go back to the system when freed.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    if (refuseWithoutDisplay())
        return 1;
    Platform::installCrashHandlers();
    Core::Application::startEarly();

    QApplication app(argc, argv);
    UI::Theme::apply(app);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setOrganizationName(QStringLiteral("Tembrix"));
    QApplication::setApplicationName(QStringLiteral("Clockwarden"));
    QApplication::setOrganizationDomain(QStringLiteral("tembrix.com"));
    // The desktop entry's name: Wayland's app id, and on X11 the windows' class, which docks match
    // against the entry's StartupWMClass (Qt would give them the application name).
    const auto desktopEntryName = QByteArrayLiteral("tembrix-clockwarden");
    QApplication::setDesktopFileName(QString::fromLatin1(desktopEntryName));
    Platform::X11::X11WindowClass::install(desktopEntryName);

    int status = 1;
    {
        Core::Application application;
        if (application.start())
            status = application.exec();
    }
    return status;
}
