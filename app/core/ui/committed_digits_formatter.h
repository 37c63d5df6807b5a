#pragma once
// Digits-only input with a length limit that leaves text alone while an
// input method is still composing it.

#include <QString>
#include <optional>

class QLineEdit;

namespace korvanta {

// One state of an edited text: the text and its composing range (start,
// length; empty or none when nothing is being composed).
struct TextEditValue {
    QString text;
    int composingStart = -1;
    int composingLength = 0;
    bool composing() const { return composingStart >= 0 && composingLength > 0; }
};

class CommittedDigitsFormatter {
public:
    explicit CommittedDigitsFormatter(int maxLength) : maxLength_(maxLength) {}
    int maxLength() const { return maxLength_; }

    // The value to show after an edit from oldValue to newValue.
    TextEditValue formatEditUpdate(const TextEditValue& oldValue,
                                   const TextEditValue& newValue) const;

    // Applies the rule to a line edit: committed text keeps its digits, cut
    // to maxLength; text under composition is left alone.
    void attachTo(QLineEdit* edit) const;

private:
    int maxLength_;
};

}  // namespace korvanta
