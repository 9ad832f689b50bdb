#pragma once

class QDialog;
class QWidget;

namespace UI {

// Makes a dialog belong to the window of owner; every dialog of the program is set up here, before
// it is shown:
// - its widget parent is in owner's window (a parent already given inside it is kept), so Qt makes
//   that window its transient parent, on X11 and (as the xdg parent) on Wayland, and centres it
//   over the window where the window manager lets a program place its windows;
// - a title bar with a close button only: no minimise or maximise for a question, which keeps
//   the size of its contents (DialogSize::Fixed) unless it shows something to enlarge;
// - on GNOME's Wayland session, where the compositor places windows and Qt 6.4's own title bar
//   always draws minimise and maximise, the modal dialog is announced as modal (Mutter centres it
//   over the window and dims the window, as for GTK's dialogs) and drawn without Qt's title bar,
//   edged by the style sheet (dynamic property "frameless").
// GUI thread only.
enum class DialogSize { Fixed, Resizable };

void attachToWindow(QDialog *dialog, QWidget *owner, DialogSize size = DialogSize::Fixed);

} // namespace UI
