#include "ui/widgets/FocusKeeping.h"

#include <QWidget>

namespace UI {

namespace {

// Set on a control whose focus waits with its parent.
constexpr char kFocusParked[] = "focusParkedOnParent";

} // namespace

void setEnabledKeepingFocus(QWidget *control, bool enabled)
{
    QWidget *parent = control->parentWidget();
    if (!enabled && control->isEnabled() && control->hasFocus() && parent) {
        // Before disabling: Qt would move the focus on first.
        parent->setFocus(Qt::OtherFocusReason);
        control->setProperty(kFocusParked, true);
    }
    control->setEnabled(enabled);
    if (enabled && control->property(kFocusParked).toBool()) {
        control->setProperty(kFocusParked, false);
        // The window's own focus widget: it stays while another application is active.
        if (control->window()->focusWidget() == parent)
            control->setFocus(Qt::OtherFocusReason);
    }
}

} // namespace UI
