#pragma once

class QAction;

namespace UI {

// Leaves what only lays the window out, or only decorates it, out of what a screen reader says:
// the stacks that hold pages (Qt calls each a layered pane, which a reader names at every return
// to the window), rules and plain frames (read as unnamed frames), and icons inside fields. The
// program's main window is a frame, as every application window is. GUI thread only.
namespace QuietAccessible {

// Once per application; later calls do nothing.
void install();

// An icon a field shows (an envelope in an e-mail field) that does nothing when clicked: not a
// button to assistive technology, and left out of what it reads. Marks the buttons the action
// has when called.
void markDecorativeAction(QAction *action);

} // namespace QuietAccessible

} // namespace UI
