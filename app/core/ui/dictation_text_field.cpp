/*
 * Line edit that adds Qt::ImhNoPredictiveText to whatever input hints the caller passes, keeping
 * the caller's own flags, such as a keyboard type, intact.
 */
#include "app/core/ui/dictation_text_field.h"

namespace korvanta {

Qt::InputMethodHints DictationTextField::hintsFor(Qt::InputMethodHints callerHints) {
    return callerHints | Qt::ImhNoPredictiveText;
}

DictationTextField::DictationTextField(Qt::InputMethodHints hints, QWidget* parent)
    : QLineEdit(parent) {
    setObjectName(QStringLiteral("dictation_text_field"));
    setInputMethodHints(hintsFor(hints));
    setAttribute(Qt::WA_InputMethodEnabled);
}

}  // namespace korvanta
