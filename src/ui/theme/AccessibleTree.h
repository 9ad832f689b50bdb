#pragma once

class QObject;
class QString;
class QWidget;

// What a screen reader is told about the widgets, where Qt's own accessibility tree says too
// little or too much. GUI thread only.
namespace UI::Theme {

// Once per application, before the first window: installs the accessibility factory behind the
// rules below and the guard of hidden text (SecretText.h). Later calls do nothing.
void installAccessibleTree();

// Whether the object is a widget whose destructor has begun. The program's accessibility
// factories describe none, as Qt's own factory describes none: a focused widget's destructor
// tells assistive technology that its focus has gone, which asks for an interface of the widget,
// and by then only its QWidget part is left, which a factory of plain widgets would describe.
bool isBeingDestroyed(const QObject *object);

// A widget that only decorates (a glyph beside a title, a coloured status dot): left out of its
// parent's accessible children where the parent is a plain container (a QWidget or a class of
// this program derived from it), and elsewhere (inside a button, a dialog of Qt's) told to a
// reader as not to be seen; either way a screen reader neither reads it nor stops on it.
void markDecorative(QWidget *widget);

// A question asked in the page (a sign-out to confirm) with its answers: a group named by the
// question, so that a screen reader says it as the focus enters the group. Works for plain
// QWidget containers.
void markQuestion(QWidget *group, const QString &question);

// Messages that appear away from the focus: markAnnouncement (AccessibleEvents.h).

// Combo boxes: on Linux Qt names a combo box by its current item and ignores the accessible name
// set on it; here a combo box with an accessible name is named by it (the item stays its value and
// the selected entry of its list), as every other control is. Without an editor, its value is also
// its text, and a new choice changes that text, so that a screen reader reads and speaks it.

// Scroll bars: named by their direction, their position their value; the steps Qt's bridge
// offers as actions are named and described.

// Line edits: described as Qt does, but a field that hides its text (a password) hands out only
// its mask, to queries and in its events; a password field the user can show stays one, its
// events masked, while it shows (LineEditAccessible.h, SecretText.h).

} // namespace UI::Theme
