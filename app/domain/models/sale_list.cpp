/*
 * Wraps each sale of a plain list in its own shared pointer, by copy or by move, and copies the
 * sales back out for toList.
 */
#include "app/domain/models/sale_list.h"

namespace korvanta {

SaleList::SaleList(const QList<Sale>& sales) {
    items_.reserve(sales.size());
    for (const Sale& s : sales) items_.append(std::make_shared<const Sale>(s));
}

SaleList::SaleList(QList<Sale>&& sales) {
    items_.reserve(sales.size());
    // Moved out only when the list is this one's alone.
    if (!sales.isDetached()) {
        // as_const keeps the loop from detaching, which would copy the whole shared list before
        // each sale is copied again.
        for (const Sale& s : std::as_const(sales)) items_.append(std::make_shared<const Sale>(s));
        return;
    }
    for (Sale& s : sales) items_.append(std::make_shared<const Sale>(std::move(s)));
    sales.clear();
}

SaleList::SaleList(std::initializer_list<Sale> sales) {
    items_.reserve(qsizetype(sales.size()));
    for (const Sale& s : sales) items_.append(std::make_shared<const Sale>(s));
}

QList<Sale> SaleList::toList() const {
    QList<Sale> out;
    out.reserve(items_.size());
    for (const SalePtr& s : items_) out.append(*s);
    return out;
}

bool operator==(const SaleList& a, const SaleList& b) {
    if (a.size() != b.size()) return false;
    // Pointers are compared first, so sales shared by both lists skip the field comparison.
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a.items_.at(i) != b.items_.at(i) && !(a.at(i) == b.at(i))) return false;
    return true;
}

}  // namespace korvanta
