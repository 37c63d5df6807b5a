#pragma once
// The cart's lines as a list model, newest first (row r is line
// count - 1 - r of the cart).
//
// Rule for lists whose rows grow with the shop's data: they are model/view
// or keyed reuse of row widgets; a change touches only the rows it changes
// (rowsInserted, rowsRemoved, rowsMoved, dataChanged); nothing is rebuilt
// while hidden. Here a new line inserts one row, a step or a price updates
// one, a removal removes one; only a replaced cart (cleared, held,
// restored, sold) resets.

#include <QAbstractListModel>
#include <QList>

#include "app/domain/models/cart_line.h"

namespace korvanta {

class CartLinesModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { LineIdRole = Qt::UserRole + 1 };

    explicit CartLinesModel(QObject* parent = nullptr);

    // Takes the cart's lines (oldest first) and tells the views what
    // changed, line by line id: rows inserted, removed, moved (a re-scanned
    // line goes to the top) and changed. A cart with no line in common with
    // the held one resets the model.
    void setLines(const QList<CartLine>& lines);
    const QList<CartLine>& lines() const { return lines_; }
    const CartLine& lineAt(int row) const { return lines_[lines_.size() - 1 - row]; }
    // The row of a line id, or -1.
    int rowOf(const QString& lineId) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // What a line row shows differs between the two.
    static bool shownDiffers(const CartLine& a, const CartLine& b);

private:
    // Moves the line at cart index from to cart index to.
    void moveLine(qsizetype from, qsizetype to);

    QList<CartLine> lines_;
};

}  // namespace korvanta
