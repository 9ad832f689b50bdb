#pragma once

#include "platform/IPlatformIntegration.h"

#include <functional>
#include <future>
#include <memory>

class QString;
class QWidget;

// The few desktop questions the shell asks directly, each replaceable through
// Core::ApplicationTestHooks.
namespace UI::ShellDesktop {

enum class MessageKind { Information, Critical };

// The answers that stand in for the desktop's, which tests set through Core::ApplicationTestHooks;
// an empty entry asks the desktop. GUI thread only, like everything that reads them.
struct Overrides
{
    std::function<bool()> trayAvailable;
    std::function<bool()> modalHint;
    std::function<void(MessageKind kind, const QString &text)> messageBox;
    std::function<std::unique_ptr<Platform::IPlatformIntegration>()> platformFactory;
};

Overrides &overrides();

// Whether the session's StatusNotifierWatcher has a host registered: the tray that Qt's D-Bus tray
// icon shows in. Asked on a thread of its own, so that start-up goes on meanwhile; false without a
// watcher, or without its answer within a second.
std::future<bool> askStatusNotifierHost();
// Whether the desktop shows tray icons now: yes when a StatusNotifierItem host was found;
// otherwise whether an X11 desktop has the older XEMBED tray. Qt's own question is never asked:
// Qt 6.4 keeps its first answer about the D-Bus tray for the whole run, and a tray icon made
// while that answer was no never reaches a host that comes later.
bool desktopTrayAvailable(bool statusNotifierHost);
// Whether the program's tray icon is in a tray now, as the application last said.
bool systemTrayAvailable();
void setTrayIconShown(bool shown);
// What the box says when the desktop shows no tray: the remedy that fits the desktop.
QString noTrayHint();
// Whether the compositor takes a dialog's modal hint (GNOME's Wayland session).
bool modalHintAvailable();
// A message box, title "Tembrix Clockwarden", one OK button, over owner's window (without parent
// when there is none); returns once it is closed.
void showMessage(MessageKind kind, const QString &text, QWidget *owner = nullptr);
// The same box over owner's window, opened once that window is on screen (at once when it is) and
// not waited for: it holds up neither the caller nor the window's first appearance.
void announce(QWidget *owner, MessageKind kind, const QString &text);
// Runs action once window is first exposed, or at once when it already is; never after the window
// is gone.
void whenOnScreen(QWidget *window, std::function<void()> action);
std::unique_ptr<Platform::IPlatformIntegration> createPlatformIntegration();

} // namespace UI::ShellDesktop
