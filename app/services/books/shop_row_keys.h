#pragma once
// The memory of a synced collection keyed by shop and row id (one id may
// exist in two shops): the rows in the order they first came, and the
// ordered sets of keys still owed to the cloud (changed here, deleted
// here). Plain values; no storage, no cloud.

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <utility>

namespace korvanta::books {

// (normalised store id, row id).
using ShopRowKey = std::pair<QString, QString>;

// An insertion-ordered set of row keys.
class ShopKeySet {
public:
    bool contains(const ShopRowKey& k) const { return set_.contains(k); }
    void insert(const ShopRowKey& k) {
        if (set_.contains(k)) return;
        set_.insert(k);
        order_.append(k);
    }
    void remove(const ShopRowKey& k) {
        if (set_.remove(k)) order_.removeOne(k);
    }
    const QList<ShopRowKey>& keys() const { return order_; }
    QList<ShopRowKey> keysOf(const QString& store) const {
        QList<ShopRowKey> out;
        for (const auto& k : order_)
            if (k.first == store) out.append(k);
        return out;
    }
    void removeStore(const QString& store) {
        for (const auto& k : keysOf(store)) remove(k);
    }

private:
    QSet<ShopRowKey> set_;
    QList<ShopRowKey> order_;
};

// Rows by key in insertion order; putting an existing key replaces in place.
template <typename T>
class ShopRowMap {
public:
    const T* find(const ShopRowKey& k) const {
        auto it = rows_.constFind(k);
        return it == rows_.constEnd() ? nullptr : &*it;
    }
    bool contains(const ShopRowKey& k) const { return rows_.contains(k); }
    void put(const ShopRowKey& k, T row) {
        if (!rows_.contains(k)) order_.append(k);
        rows_.insert(k, std::move(row));
    }
    bool remove(const ShopRowKey& k) {
        if (!rows_.remove(k)) return false;
        order_.removeOne(k);
        return true;
    }
    const QList<ShopRowKey>& keys() const { return order_; }
    QList<T> values() const {
        QList<T> out;
        out.reserve(order_.size());
        for (const auto& k : order_) out.append(rows_.value(k));
        return out;
    }
    int size() const { return int(order_.size()); }

private:
    QHash<ShopRowKey, T> rows_;
    QList<ShopRowKey> order_;
};

}  // namespace korvanta::books
