#pragma once

class QLabel;
class QWidget;

// What a screen reader is told as the program changes, where Qt 6.4's events say it too late, too
// early or not at all. GUI thread only.
namespace UI::Theme {

// A message that appears or changes away from the focus (an error, a result, the tracking
// state): a notification to assistive technology, which screen readers speak as it shows. It is
// spoken when it shows with a text not spoken yet, when it shows again after being hidden, and
// when its text changes while it shows; a page that merely comes back into view does not repeat
// it. Qt 6.4 has no announcement of its own.
void markAnnouncement(QLabel *label);
bool isAnnouncement(const QWidget *widget);

// Drops the interface Qt may have made for the widget before a rule of ours applied to it (a
// label's text set as it was built makes one), so that the next question gets the rule's.
void forgetInterface(QWidget *widget);

// Once per application (installAccessibleTree does it): the events behind the rules above; a
// line edit's caret and selection events held back until its focus event has gone, and its text
// events while it is hidden, so that a screen reader, which takes a field that says it is focused
// as the focus, still presents the field when the focus comes.
void installEventRules();

} // namespace UI::Theme
