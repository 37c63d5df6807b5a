#pragma once
// A text field for free text: no autocorrection, no suggestions, no smart
// punctuation; selection and handwriting input stay on.

#include <QLineEdit>

namespace korvanta {

class DictationTextField : public QLineEdit {
    Q_OBJECT
public:
    // hints: the caller's keyboard type and capitalisation.
    explicit DictationTextField(Qt::InputMethodHints hints = Qt::ImhNone,
                                QWidget* parent = nullptr);
    static Qt::InputMethodHints hintsFor(Qt::InputMethodHints callerHints);
};

}  // namespace korvanta
