#pragma once

#include <QString>

class QLineEdit;

// What assistive technology learns of a field that hides its text (a password): one mask
// character per character, the one the field draws, and nothing of the text itself, in the
// field's text, its value, its text-changed events and everything read at an offset. Any process
// on the accessibility bus can read those, and Qt's own bridge sends every typed character of a
// password field in its text-changed events. GUI thread only.
namespace UI::Theme {

// Whether the field keeps its text from assistive technology: every echo mode but Normal.
bool hidesText(const QLineEdit *field);

// A password field whose text the user may show (a Show password button). To assistive
// technology it stays a password field while its text shows: a screen reader reads a field's
// role once and keeps it, and Qt 6.4 tells it of no change of role, so a field that turned into
// plain text while shown would still be taken for one once hidden again, and every key typed
// into it would be spoken. Its text reads as it shows; its text-changed events carry the mask in
// either state, so typing into it speaks no character.
void markPasswordField(QLineEdit *field);

// Whether the field holds a password, shown or not: it hides its text, or it is marked.
bool holdsPassword(const QLineEdit *field);

// The field's text as assistive technology is told it: the text itself while it is shown, the
// mask while it is hidden, nothing for a field that echoes nothing.
QString accessibleText(const QLineEdit *field);

// Once per application (installAccessibleTree does it): every accessibility event of a field
// that holds a password carries the mask instead of the characters inserted, removed or
// replaced.
void installSecretTextGuard();

} // namespace UI::Theme
