/*
 * Answers each accessibility query and edit by working on the QLineEdit it wraps. Every text it
 * hands out comes from accessibleText, so a hidden field yields its mask. Value, ranges, counts,
 * boundaries and character rectangles all measure that one string, so their offsets agree with
 * each other. Edits and caret or selection moves act on the field's real text and caret. state()
 * adds the password flag from holdsPassword, so a marked field keeps that role while its text
 * shows.
 */
#include "ui/theme/LineEditAccessible.h"

#include "ui/theme/SecretText.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QValidator>

#include <QtWidgets/private/qlineedit_p.h>

namespace UI::Theme {

LineEditAccessible::LineEditAccessible(QLineEdit *field)
    : QAccessibleWidget(field, QAccessible::EditableText)
{
    // Registers these field signals as controlling signals, so the objects connected to them are
    // reported as controlled by the field.
    addControllingSignal(QStringLiteral("textChanged(const QString&)"));
    addControllingSignal(QStringLiteral("returnPressed()"));
}

QLineEdit *LineEditAccessible::field() const
{
    return static_cast<QLineEdit *>(widget());
}

QString LineEditAccessible::text(QAccessible::Text type) const
{
    // The value is the mask for a hidden field and the text for a shown one: "secret" in Password
    // mode gives "******". An empty result (an empty field, or NoEcho) falls through to the
    // widget's own value text.
    if (type == QAccessible::Value) {
        const QString value = accessibleText(field());
        if (!value.isEmpty())
            return value;
    }
    return QAccessibleWidget::text(type);
}

void LineEditAccessible::setText(QAccessible::Text type, const QString &text)
{
    if (type != QAccessible::Value) {
        QAccessibleWidget::setText(type, text);
        return;
    }
    QString accepted = text;
    // The validator may adjust the text it is given, and that adjusted text is what gets set. A
    // text it judges Intermediate or Invalid changes nothing. position is only a placeholder caret
    // for validate().
    if (const QValidator *validator = field()->validator()) {
        int position = 0;
        if (validator->validate(accepted, position) != QValidator::Acceptable)
            return;
    }
    field()->setText(accepted);
}

QAccessible::State LineEditAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    // Read-only and editable are set as alternatives, never both.
    if (field()->isReadOnly())
        state.readOnly = true;
    else
        state.editable = true;
    // The password role (Qt's bridge gives it an editable text with this state) whether the
    // password shows or not: see markPasswordField.
    if (holdsPassword(field()))
        state.passwordEdit = true;
    state.selectableText = true;
    return state;
}

void *LineEditAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

// Only one selection exists, index 0. Any other index, or a field with nothing selected, reports
// the empty range 0..0.
void LineEditAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || !field()->hasSelectedText())
        return;
    *startOffset = field()->selectionStart();
    *endOffset = field()->selectionEnd();
}

int LineEditAccessible::selectionCount() const
{
    return field()->hasSelectedText() ? 1 : 0;
}

void LineEditAccessible::addSelection(int startOffset, int endOffset)
{
    // Replaces the one selection rather than adding a second.
    setSelection(0, startOffset, endOffset);
}

void LineEditAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        field()->deselect();
}

void LineEditAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    // Turns the end offset into a length: offsets 2..5 become setSelection(2, 3).
    if (selectionIndex == 0)
        field()->setSelection(startOffset, endOffset - startOffset);
}

int LineEditAccessible::cursorPosition() const
{
    return field()->cursorPosition();
}

void LineEditAccessible::setCursorPosition(int position)
{
    field()->setCursorPosition(position);
}

QString LineEditAccessible::text(int startOffset, int endOffset) const
{
    if (startOffset > endOffset)
        return {};
    // Offsets index the mask for a hidden field; it has one character per real character, so
    // positions match the caret's.
    return accessibleText(field()).mid(startOffset, endOffset - startOffset);
}

// The boundaries are found by Qt's own rules in the text text() hands out (the mask of a hidden
// field); -2 stands for the caret.
QString LineEditAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                             int *startOffset, int *endOffset) const
{
    // The base implementations find boundaries through text() and characterCount(), so a hidden
    // field's words are runs of mask characters.
    if (offset == -2)
        offset = cursorPosition();
    return QAccessibleTextInterface::textBeforeOffset(offset, boundaryType, startOffset, endOffset);
}

QString LineEditAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int *startOffset, int *endOffset) const
{
    if (offset == -2)
        offset = cursorPosition();
    return QAccessibleTextInterface::textAfterOffset(offset, boundaryType, startOffset, endOffset);
}

QString LineEditAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                         int *startOffset, int *endOffset) const
{
    if (offset == -2)
        offset = cursorPosition();
    return QAccessibleTextInterface::textAtOffset(offset, boundaryType, startOffset, endOffset);
}

int LineEditAccessible::characterCount() const
{
    // Counts mask characters for a hidden field, and 0 under NoEcho.
    return int(accessibleText(field()).size());
}

QRect LineEditAccessible::characterRect(int offset) const
{
    const QString character = text(offset, offset + 1);
    // An offset outside the text gives an empty character, hence an empty rectangle.
    if (character.isEmpty())
        return {};
    // Where the field's own layout puts the caret before the character.
    const auto *d = static_cast<const QLineEditPrivate *>(QObjectPrivate::get(field()));
    // Width comes from the font's advance of the character handed out (the mask character when
    // hidden); height is one font line, starting at the top text margin.
    const int x = int(d->control->cursorToX(offset));
    const QFontMetrics metrics(field()->font());
    QRect rect(x, field()->textMargins().top(), metrics.horizontalAdvance(character),
               metrics.height());
    // Rectangles are reported in screen coordinates.
    rect.moveTo(field()->mapToGlobal(rect.topLeft()));
    return rect;
}

int LineEditAccessible::offsetAtPoint(const QPoint &point) const
{
    // The reverse of characterRect: a screen point becomes field coordinates, then a caret offset.
    return field()->cursorPositionAt(field()->mapFromGlobal(point));
}

void LineEditAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // The field scrolls to keep its caret in view. Moving it to the end first and the start last
    // brings the end and then the start into view, and leaves the caret at the start.
    field()->setCursorPosition(endIndex);
    field()->setCursorPosition(startIndex);
}

QString LineEditAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    // One run without attributes over the whole text. Qt answers an empty run at the offset, and
    // a screen reader that joins the runs to find the text's language ends the last one before
    // the last character, which it then never reads ("ada@example.co").
    const int count = characterCount();
    // Offsets 0..count are valid, count being the end of the text. A text of 14 characters answers
    // offset 14 with the run 0..14; offset 15 gets -1, -1.
    if (offset < 0 || offset > count) {
        *startOffset = *endOffset = -1;
        return {};
    }
    *startOffset = 0;
    *endOffset = count;
    return {};
}

void LineEditAccessible::deleteText(int startOffset, int endOffset)
{
    // Edits apply to the real text. setText replaces it whole, which moves the caret to the end
    // and emits textChanged.
    field()->setText(field()->text().remove(startOffset, endOffset - startOffset));
}

void LineEditAccessible::insertText(int offset, const QString &text)
{
    // Inserting "X" at offset 1 of "abc" gives "aXbc".
    field()->setText(field()->text().insert(offset, text));
}

void LineEditAccessible::replaceText(int startOffset, int endOffset, const QString &text)
{
    // endOffset - startOffset is the length replaced: replacing 1..3 of "abcd" with "Z" gives
    // "aZd".
    field()->setText(field()->text().replace(startOffset, endOffset - startOffset, text));
}

} // namespace UI::Theme
