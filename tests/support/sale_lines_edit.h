#pragma once
// Builds altered sale lines for tests and benchmarks: a sale's lines are
// read-only by element, so a change goes through a copy that is put back.

#include <utility>

#include "app/domain/models/sale_lines.h"

namespace korvanta {

// Line i changed by edit(CartLine&), written back at once.
template <typename Edit>
void editLine(SaleLines& lines, qsizetype i, Edit&& edit) {
    CartLine line = lines.at(i);
    std::forward<Edit>(edit)(line);
    lines.replace(i, line);
}

// Every quantity turned negative, as on a credit note.
inline void negateQuantities(SaleLines& lines) {
    QList<CartLine> list = lines.toList();
    for (CartLine& l : list) l.qty = -l.qty;
    lines = list;
}

}  // namespace korvanta
