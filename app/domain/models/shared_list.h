#pragma once
// A list of records held by shared pointer, read like a const QList<T>: the
// lists made from one another share their records (the reports' sales with
// the history's own decoded ones, the shelf's products with the catalog's),
// 16 bytes an entry instead of a record's copy. The records are never
// changed through it.

#include <QList>
#include <initializer_list>
#include <memory>
#include <utility>

#include "app/domain/models/shared_entry_iterator.h"

namespace korvanta {

template <typename T>
class SharedList {
public:
    using Record = std::shared_ptr<const T>;
    using const_iterator = SharedEntryIterator<T>;
    using iterator = const_iterator;
    using value_type = T;
    using size_type = qsizetype;
    using const_reference = const T&;

    SharedList() = default;
    explicit SharedList(QList<Record> entries) : items_(std::move(entries)) {}
    // Each value moved or copied once into an entry of its own: for small
    // lists (tests, a page's few records); big ones are built from pointers.
    SharedList(const QList<T>& values) {  // NOLINT: reads as the list it holds
        items_.reserve(values.size());
        for (const T& v : values) items_.append(std::make_shared<const T>(v));
    }
    SharedList(QList<T>&& values) {  // NOLINT
        items_.reserve(values.size());
        // Moved out only when the list is this one's alone.
        if (!values.isDetached()) {
            for (const T& v : std::as_const(values)) items_.append(std::make_shared<const T>(v));
            return;
        }
        for (T& v : values) items_.append(std::make_shared<const T>(std::move(v)));
        values.clear();
    }
    SharedList(std::initializer_list<T> values) {
        items_.reserve(qsizetype(values.size()));
        for (const T& v : values) items_.append(std::make_shared<const T>(v));
    }

    qsizetype size() const { return items_.size(); }
    bool isEmpty() const { return items_.isEmpty(); }
    const T& at(qsizetype i) const { return *items_.at(i); }
    const T& operator[](qsizetype i) const { return *items_.at(i); }
    const T& first() const { return *items_.first(); }
    const T& last() const { return *items_.last(); }
    const Record& ptrAt(qsizetype i) const { return items_.at(i); }
    const QList<Record>& entries() const { return items_; }

    const_iterator begin() const { return const_iterator(items_.cbegin()); }
    const_iterator end() const { return const_iterator(items_.cend()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    void reserve(qsizetype n) { items_.reserve(n); }
    void append(Record v) { items_.append(std::move(v)); }
    void append(const T& v) { items_.append(std::make_shared<const T>(v)); }
    void append(T&& v) { items_.append(std::make_shared<const T>(std::move(v))); }
    SharedList mid(qsizetype pos, qsizetype len = -1) const {
        return SharedList(items_.mid(pos, len));
    }
    // A copy of every record: for the few callers that need values.
    QList<T> toList() const {
        QList<T> out;
        out.reserve(items_.size());
        for (const Record& v : items_) out.append(*v);
        return out;
    }

    // Element-wise, by T's own equality (the same entry is equal unread).
    friend bool operator==(const SharedList& a, const SharedList& b) {
        if (a.size() != b.size()) return false;
        for (qsizetype i = 0; i < a.size(); ++i)
            if (a.items_.at(i) != b.items_.at(i) && !(a.at(i) == b.at(i))) return false;
        return true;
    }

private:
    QList<Record> items_;
};

}  // namespace korvanta
