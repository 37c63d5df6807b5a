/*
 * Reduces typed text to its digits and cuts it to a length limit. attachTo runs formatEditUpdate
 * after each user edit of a line edit and writes back only a changed result.
 */
#include "app/core/ui/committed_digits_formatter.h"

#include <QLineEdit>

namespace korvanta {

TextEditValue CommittedDigitsFormatter::formatEditUpdate(const TextEditValue& oldValue,
                                                         const TextEditValue& newValue) const {
    (void)oldValue;
    if (newValue.composing()) return newValue;
    QString digits;
    digits.reserve(newValue.text.size());
    for (QChar c : newValue.text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits.append(c);
    // A negative limit means none. With a limit of 4, "12a345" becomes "1234".
    if (maxLength_ >= 0 && digits.size() > maxLength_) digits.truncate(maxLength_);
    return TextEditValue{digits, -1, 0};
}

void CommittedDigitsFormatter::attachTo(QLineEdit* edit) const {
    if (!edit) return;
    // The lambda holds a copy, so the connection does not depend on this formatter's lifetime.
    const CommittedDigitsFormatter self = *this;
    // QLineEdit reports committed text through textEdited; a running
    // composition is not part of text() until committed.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, self](const QString& text) {
        const TextEditValue next = self.formatEditUpdate({}, {text, -1, 0});
        if (next.text != text) {
            // Read before setText, which moves the cursor to the end. setText does not emit
            // textEdited, so this handler is not called again.
            const int cursor = qMin<int>(edit->cursorPosition(), int(next.text.size()));
            edit->setText(next.text);
            edit->setCursorPosition(cursor);
        }
    });
}

}  // namespace korvanta
