#pragma once
// A list of sales held by shared pointer: the lists the reports read share
// the history's own decoded sales (and the cloud's), 16 bytes an entry
// instead of a Sale's copy. Reads like a const QList<Sale>; the sales it
// holds are never changed through it.

#include <QList>
#include <initializer_list>
#include <memory>

#include "app/domain/models/sale.h"
#include "app/domain/models/shared_entry_iterator.h"

namespace korvanta {

using SalePtr = std::shared_ptr<const Sale>;

class SaleList {
public:
    using const_iterator = SharedEntryIterator<Sale>;
    using iterator = const_iterator;
    using value_type = Sale;
    using size_type = qsizetype;
    using const_reference = const Sale&;

    SaleList() = default;
    // Each sale moved or copied once into an entry of its own: for small
    // lists (tests, a page's few bills); big ones are built from pointers.
    SaleList(const QList<Sale>& sales);  // NOLINT: reads as the list it holds
    SaleList(QList<Sale>&& sales);       // NOLINT
    SaleList(std::initializer_list<Sale> sales);
    explicit SaleList(QList<SalePtr> entries) : items_(std::move(entries)) {}

    qsizetype size() const { return items_.size(); }
    bool isEmpty() const { return items_.isEmpty(); }
    const Sale& at(qsizetype i) const { return *items_.at(i); }
    const Sale& operator[](qsizetype i) const { return *items_.at(i); }
    const Sale& first() const { return *items_.first(); }
    const Sale& last() const { return *items_.last(); }
    const SalePtr& ptrAt(qsizetype i) const { return items_.at(i); }
    const QList<SalePtr>& entries() const { return items_; }

    const_iterator begin() const { return const_iterator(items_.cbegin()); }
    const_iterator end() const { return const_iterator(items_.cend()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    void reserve(qsizetype n) { items_.reserve(n); }
    void append(SalePtr sale) { items_.append(std::move(sale)); }
    void append(const Sale& sale) { items_.append(std::make_shared<const Sale>(sale)); }
    void append(Sale&& sale) { items_.append(std::make_shared<const Sale>(std::move(sale))); }
    SaleList mid(qsizetype pos, qsizetype len = -1) const { return SaleList(items_.mid(pos, len)); }
    // A copy of every sale: for the few callers that need values.
    QList<Sale> toList() const;

    // Element-wise, by Sale's own equality.
    friend bool operator==(const SaleList& a, const SaleList& b);

private:
    QList<SalePtr> items_;
};

}  // namespace korvanta
