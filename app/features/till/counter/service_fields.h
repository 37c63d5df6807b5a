#pragma once
// The pieces both service pages build their forms from.

#include <QString>
#include <functional>

class QLabel;
class QLineEdit;
class QVBoxLayout;
class QWidget;

namespace korvanta {

class PosButton;

// The field under its label, with the helper text under it when given.
QWidget* dec(const QString& label, QLineEdit* field, const QString& helper = {});

// "เลือกจากสมุดผู้ติดต่อ", outlined, with a contacts icon.
PosButton* pickContactButton(std::function<void()> action);

// A field of the forms, named for tests and tools.
QLineEdit* serviceField(const char* objectName);

// The scrolling white column a service page lays its form in.
QVBoxLayout* serviceFormColumn(QWidget* page);

// A wrapping slate line of help.
QLabel* serviceHint(const QString& text);

// A phone field takes up to 10 digits; an amount field up to 9 digits with
// commas and one point with up to 2 after it (what it reads is still
// checked by readServiceAmount).
void makePhoneField(QLineEdit* field);
void makeAmountField(QLineEdit* field);

// A notice on the messenger above context, when there is one.
void serviceNotice(QWidget* context, const QString& text, int durationMs = 4000);

// A tap on field selects its whole text while it reads as the amount 0, so
// typing replaces the 0.
void selectAllWhenZero(QLineEdit* field);

}  // namespace korvanta
