#pragma once

#include <QObject>

class QApplication;

namespace UI {

// Enter and Return press the focused push or tool button, as Space does, the way GTK and KDE
// programs behave; Qt leaves those keys to a dialog's default button, and outside dialogs to
// nothing. The press goes to the button that has the focus, in any window, before a window-wide
// Enter shortcut or a dialog's default button could take the key. GUI thread only.
class ButtonKeys final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ButtonKeys)

public:
    // Once per application; later calls do nothing.
    static void install(QApplication &app);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ButtonKeys(QApplication &app);
};

} // namespace UI
