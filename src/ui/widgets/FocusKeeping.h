#pragma once

class QWidget;

namespace UI {

// Enables or disables a control. Qt hands a focused control's keyboard focus to the next control
// in the window when it is disabled, where a Space meant for it then lands (after "Check update"
// on "Export logs…"). Disabled through here, a focused control leaves the focus with its parent
// meanwhile, and takes it back when enabled again unless the focus has moved on since. GUI thread
// only.
void setEnabledKeepingFocus(QWidget *control, bool enabled);

} // namespace UI
