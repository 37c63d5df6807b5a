#pragma once
// Shared parts of the sign-in dialogs and gates: the dialog frame, labelled
// fields, the error line and opening a dialog on the root navigator.

#include <QCoro/QCoroTask>
#include <QString>

#include "platform/router/route.h"

class QDialog;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class QWidget;

namespace korvanta::authkit {

struct FieldOptions {
    QString label;
    QString objectName;
    int maxLength = 0;  // 0: no limit
    bool digitsOnly = false;
    bool hidden = false;
    bool numericKeyboard = false;
    bool phoneKeyboard = false;
    bool noSuggestions = false;
};
// The earlier name, still used by other screens.
using FieldSpec = FieldOptions;

// A white dialog of at most maxWidth with a title; answers the layout of its
// (optionally scrollable) content.
QVBoxLayout* frameDialog(QDialog* dialog, const QString& title, int maxWidth, bool scrollable,
                         const QString& objectName);
// A caption above a line edit, added to layout.
QLineEdit* addField(QVBoxLayout* layout, QWidget* parent, const FieldOptions& field);
// A hidden error line in the error colour; bold when asked.
QLabel* addErrorLine(QVBoxLayout* layout, QWidget* parent, const QString& objectName,
                     bool bold = false, bool centred = false);
void showError(QLabel* label, const QString& text);
QLabel* addText(QVBoxLayout* layout, QWidget* parent, const QString& text, int size = 15,
                int weight = 400);

// Closes the dialog's route with value (a plain done() without a route).
void closeDialog(QDialog* dialog, platform::RouteResult value);

// Opens dialog on the root navigator of context and completes after the
// dialog has left the screen. StateError when context has no navigator.
QCoro::Task<platform::RouteResult> openDialog(QWidget* context, QDialog* dialog,
                                              bool barrierDismissible);

}  // namespace korvanta::authkit
