#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace UI {

// Asks where to save a file without blocking: in the desktop's own dialog through the
// FileChooser portal where the session has one (GNOME's, KDE's), shown over owner's window;
// otherwise in Qt's file dialog (the platform theme's native one where the theme has one), owned
// by the window as every dialog is, sized so its columns show whole. GUI thread only.
class SaveFileChooser final
{
public:
    struct Question
    {
        QString caption;
        QString folder;
        QString fileName;
        // As QFileDialog takes them: "Log files (*.txt)".
        QStringList nameFilters;
    };

    // answer gets the chosen path, or an empty one when the user cancelled; once, and not at all
    // once owner is gone.
    static void ask(QWidget *owner, const Question &question,
                    std::function<void(const QString &path)> answer);

    // The folder a file the user keeps opens in: Documents when it exists, else the home folder.
    static QString documentsFolder();

private:
    static void askWithQtDialog(QWidget *owner, const Question &question,
                                const std::function<void(const QString &path)> &answer);
};

} // namespace UI
