#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

class QObject;
class QWindow;

namespace Platform {

// The desktop's own save dialog, through the xdg-desktop-portal FileChooser: shown by the desktop
// (GNOME's, KDE's) over the given window, whose handle it is given ("x11:", or "wayland:" from an
// xdg-foreign export), and answered asynchronously; nothing blocks meanwhile. GUI thread only.
class FileChooserPortal final
{
public:
    struct SaveQuestion
    {
        QString title;
        // The folder it opens in and the name it suggests there.
        QString folder;
        QString fileName;
        // Name and patterns of each filter, the first chosen at first: {"Log files", {"*.txt"}}.
        QList<std::pair<QString, QStringList>> filters;
    };

    enum class Outcome {
        Chosen,
        Cancelled,
        // No portal answered the call, or it chose no local file: the caller asks its own way.
        Unavailable,
    };
    using Answer = std::function<void(Outcome outcome, const QString &path)>;

    // Answers once, on the GUI thread, unless context is gone by then.
    static void saveFile(QWindow *parent, const SaveQuestion &question, QObject *context,
                         Answer answer);
};

} // namespace Platform
