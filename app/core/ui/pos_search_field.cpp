/*
 * Creates a line edit set up for searching and returns it, with the given parent as its owner.
 */
#include "app/core/ui/pos_search_field.h"

#include <QLineEdit>

#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_theme.h"

namespace korvanta {

QLineEdit* posSearchField(const QString& objectName, const QString& hint, QWidget* parent,
                          bool clearButton) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    edit->setPlaceholderText(hint);
    // The placeholder vanishes once text is typed, so the hint is also kept as the accessible
    // name.
    edit->setAccessibleName(hint);
    edit->setMinimumHeight(PosTheme::kControlHeight);
    edit->addAction(materialIconImage(MaterialIcon::search, PosTheme::color(PosColors::slate), 20),
                    QLineEdit::LeadingPosition);
    edit->setClearButtonEnabled(clearButton);
    return edit;
}

}  // namespace korvanta
