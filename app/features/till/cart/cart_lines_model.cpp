#include "app/features/till/cart/cart_lines_model.h"

#include <QHash>
#include <QSet>

namespace korvanta {

namespace {

// Positions (into seq) of one longest strictly increasing run of seq.
QList<qsizetype> longestRising(const QList<qsizetype>& seq) {
    QList<qsizetype> tails;  // index into seq of the smallest tail per length
    QList<qsizetype> before(seq.size(), -1);
    for (qsizetype i = 0; i < seq.size(); ++i) {
        qsizetype lo = 0;
        qsizetype hi = tails.size();
        while (lo < hi) {
            const qsizetype mid = (lo + hi) / 2;
            if (seq[tails[mid]] < seq[i])
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo > 0) before[i] = tails[lo - 1];
        if (lo == tails.size())
            tails.append(i);
        else
            tails[lo] = i;
    }
    QList<qsizetype> run(tails.size());
    for (qsizetype k = tails.size() - 1, i = tails.isEmpty() ? -1 : tails.last(); k >= 0; --k) {
        run[k] = i;
        i = before[i];
    }
    return run;
}

}  // namespace

CartLinesModel::CartLinesModel(QObject* parent) : QAbstractListModel(parent) {}

bool CartLinesModel::shownDiffers(const CartLine& a, const CartLine& b) {
    return a.name != b.name || a.unitPrice != b.unitPrice || a.qty != b.qty ||
           a.discount != b.discount || a.imageUrl != b.imageUrl || a.productId != b.productId;
}

void CartLinesModel::moveLine(qsizetype from, qsizetype to) {
    if (from == to) return;
    const int n = int(lines_.size());
    const int source = n - 1 - int(from);
    const int target = n - 1 - int(to);
    // beginMoveRows takes the row the line goes before, counted before the move.
    beginMoveRows({}, source, source, {}, target > source ? target + 1 : target);
    lines_.move(from, to);
    endMoveRows();
}

void CartLinesModel::setLines(const QList<CartLine>& next) {
    if (lines_.isEmpty() && next.isEmpty()) return;
    QHash<QString, qsizetype> at;
    at.reserve(next.size());
    for (qsizetype j = 0; j < next.size(); ++j) at.insert(next[j].lineId, j);
    QSet<QString> old;
    old.reserve(lines_.size());
    for (const CartLine& line : lines_) old.insert(line.lineId);
    // A cart sharing no line with the held one is another cart.
    bool shared = false;
    for (const CartLine& line : next)
        if (old.contains(line.lineId)) {
            shared = true;
            break;
        }
    if (!shared) {
        beginResetModel();
        lines_ = next;
        endResetModel();
        return;
    }
    // Removals, newest first so the cart indices still to visit stay put.
    for (qsizetype i = lines_.size() - 1; i >= 0; --i) {
        if (at.contains(lines_[i].lineId)) continue;
        const int row = int(lines_.size() - 1 - i);
        beginRemoveRows({}, row, row);
        lines_.removeAt(i);
        endRemoveRows();
    }
    // The kept lines outside one longest run in the new order move: first
    // to the newest end (where a re-scanned line goes anyway), then each to
    // its place as the walk below comes to it.
    QList<qsizetype> order;
    order.reserve(lines_.size());
    for (const CartLine& line : lines_) order.append(at.value(line.lineId));
    QSet<QString> staying;
    for (const qsizetype i : longestRising(order)) staying.insert(lines_[i].lineId);
    for (qsizetype i = lines_.size() - 1, moved = 0; i >= 0; --i) {
        if (staying.contains(lines_[i].lineId)) continue;
        moveLine(i, lines_.size() - 1 - moved);
        ++moved;
    }
    // Insertions and the moving lines' places, oldest first: lines_[0..j)
    // already equals next[0..j).
    for (qsizetype j = 0; j < next.size(); ++j) {
        const QString& id = next[j].lineId;
        if (!old.contains(id)) {
            const int row = int(lines_.size() - j);
            beginInsertRows({}, row, row);
            lines_.insert(j, next[j]);
            endInsertRows();
            continue;
        }
        if (lines_[j].lineId == id) continue;
        qsizetype k = j + 1;
        while (k < lines_.size() && lines_[k].lineId != id) ++k;
        moveLine(k, j);
    }
    QList<int> changed;
    for (qsizetype j = 0; j < next.size(); ++j)
        if (shownDiffers(lines_[j], next[j])) changed.append(int(next.size() - 1 - j));
    // The held list shares the cart's, with every field current.
    lines_ = next;
    for (const int row : changed) Q_EMIT dataChanged(index(row), index(row));
}

int CartLinesModel::rowOf(const QString& lineId) const {
    for (qsizetype i = 0; i < lines_.size(); ++i)
        if (lines_[i].lineId == lineId) return int(lines_.size() - 1 - i);
    return -1;
}

int CartLinesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(lines_.size());
}

QVariant CartLinesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= lines_.size()) return {};
    const CartLine& line = lineAt(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return line.name;
        case LineIdRole:
            return line.lineId;
        default:
            return {};
    }
}

}  // namespace korvanta
