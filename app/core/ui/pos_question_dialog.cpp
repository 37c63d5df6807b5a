/*
 * Builds a modal question from a heading, a wrapped body text and a right-aligned pair of buttons.
 * Each button passes its answer to closeFormDialog, and the dialog is returned without being
 * shown.
 */
#include "app/core/ui/pos_question_dialog.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_theme.h"

namespace korvanta {

QDialog* posQuestionDialog(const QString& key, const QString& title, const QString& text,
                           const QString& no, const QString& yes) {
    // Created without a parent, so the caller has to take it over; the labels, buttons and layouts
    // below belong to the dialog and go with it.
    auto* dialog = new QDialog;
    const QString name = key + QStringLiteral("-dialog");
    dialog->setObjectName(name);
    dialog->setModal(true);
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(320);
    dialog->setMaximumWidth(480);
    // The name is used as a style sheet id, which keeps the white background off the child
    // widgets; key must therefore be valid inside such a selector.
    dialog->setStyleSheet(QStringLiteral("QDialog#%1 { background: #FFFFFF; }").arg(name));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);
    auto* heading = new QLabel(title, dialog);
    heading->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::ink), 20, 800).applyTo(heading);
    layout->addWidget(heading);
    auto* body = new QLabel(text, dialog);
    body->setObjectName(name + QStringLiteral("-text"));
    body->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::ink), 15).applyTo(body);
    layout->addWidget(body);
    // Holds the dialog pointer by value, because both button handlers run after this function has
    // returned.
    const auto closeWith = [dialog](bool answer) { closeFormDialog(dialog, answer); };
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* back = new PosButton(PosButtonKind::text, no, dialog);
    back->setObjectName(name + QStringLiteral("-no"));
    back->setOnPressed([closeWith] { closeWith(false); });
    auto* go = new PosButton(PosButtonKind::filled, yes, dialog);
    go->setObjectName(name + QStringLiteral("-yes"));
    go->setOnPressed([closeWith] { closeWith(true); });
    row->addWidget(back);
    row->addWidget(go);
    layout->addLayout(row);
    return dialog;
}

}  // namespace korvanta
