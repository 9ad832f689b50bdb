#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QWindow;

namespace Platform::Wayland {

// What the compositor learns about the program's windows beyond what Qt's Wayland plugin (6.4)
// tells it, through two protocols bound on Qt's own connection:
// - GNOME's gtk_shell1: a modal dialog is announced as modal. Mutter then places it centred over
//   its parent and dims the parent, as it does GTK's dialogs; an xdg parent alone leaves it placed
//   like any new window.
// - xdg-foreign (zxdg_exporter_v2, or v1 as on GNOME 43): a toplevel is exported under a handle,
//   the form a portal needs ("wayland:<handle>") to show its dialog over that window.
// Everything is a no-op off Wayland or when the compositor lacks the protocol. The globals are
// bound on first use with one round trip on a queue of its own. GUI thread only.
class WaylandWindowHints final
{
public:
    // True on a Wayland session whose compositor takes the modal hint (GNOME's Mutter).
    static bool modalHintAvailable();

    // Announces the window as a modal dialog. Call once its toplevel exists and before its first
    // frame (on its first expose), so that the compositor places it as one.
    static void markModal(QWindow *window);

    // The window's exported handle, delivered once on the GUI thread (through Qt's dispatch of
    // the compositor's answer), or empty at once when the window cannot be exported. Nothing is
    // delivered once context is gone.
    static void exportToplevel(QWindow *window, QObject *context,
                               std::function<void(const QString &handle)> done);

    // The connection's globals, for tests: whether binding found each.
    static bool exporterAvailable();
};

} // namespace Platform::Wayland
