#pragma once
// A question with a no and a yes answer, for showFormDialog: it closes with
// false or true. Its parts are named key + "-dialog", "-dialog-text",
// "-dialog-no" and "-dialog-yes".

#include <QString>

class QDialog;

namespace korvanta {

QDialog* posQuestionDialog(const QString& key, const QString& title, const QString& text,
                           const QString& no, const QString& yes);

}  // namespace korvanta
