#pragma once
// Widgets and the confirmation dialog shared by the privacy page and its deletion panels.

#include <QCoro/QCoroTask>
#include <QString>

class QLabel;
class QProgressBar;
class QWidget;

namespace korvanta::privacykit {

QLabel* heading(const QString& text, QWidget* parent);
// Wrapped body text in the ink colour.
QLabel* text(const QString& text, QWidget* parent, int weight = 400);
// A hidden wrapped line in the alert colour.
QLabel* errorText(QWidget* parent, const QString& objectName);
// Hidden until shown; runs without an end.
QProgressBar* progressBar(QWidget* parent, const QString& objectName);
// Shows text when it is not empty, else hides the label.
void showText(QLabel* label, const QString& text);

// A scrollable alert with "กลับ" (no) and "ยืนยัน" (yes); closing it any
// other way answers no. Object names "deletion_confirm_dialog",
// "deletion_confirm_no", "deletion_confirm_yes".
QCoro::Task<bool> confirmStep(QWidget* context, QString title, QString body);

}  // namespace korvanta::privacykit
