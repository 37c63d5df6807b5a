#pragma once
// A shop's product patches: product id to patch (a product's JSON map plus
// bookkeeping keys), in insertion order with O(1) look-up. A catalog of tens
// of thousands of products makes the JSON object's linear look-up too slow.

#include <QHash>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

#include "platform/json/json.h"

namespace korvanta {

class ProductPatchMap {
public:
    using Entry = std::pair<QString, platform::Json>;

    const platform::Json* find(const QString& id) const {
        const auto it = index_.constFind(id);
        return it == index_.cend() ? nullptr : &entries_[size_t(*it)].second;
    }
    bool contains(const QString& id) const { return index_.contains(id); }
    // Replaces in place or appends.
    void set(const QString& id, platform::Json patch) {
        const auto it = index_.constFind(id);
        if (it != index_.cend()) {
            entries_[size_t(*it)].second = std::move(patch);
            return;
        }
        index_.insert(id, qsizetype(entries_.size()));
        entries_.emplace_back(id, std::move(patch));
    }
    qsizetype size() const { return qsizetype(entries_.size()); }
    bool isEmpty() const { return entries_.empty(); }
    void reserve(qsizetype n) {
        entries_.reserve(size_t(n));
        index_.reserve(n);
    }
    const std::vector<Entry>& entries() const { return entries_; }
    // Hands the entries over, leaving the map empty.
    std::vector<Entry> release() {
        index_.clear();
        return std::exchange(entries_, {});
    }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    // A JSON object of the entries, in order. The ids are unique already:
    // appending skips the object's key look-up, which is linear per key.
    platform::Json toJson() const {
        platform::Json out = platform::Json::object();
        auto& object = out.get_ref<platform::Json::object_t&>();
        object.reserve(entries_.size());
        for (const auto& [id, patch] : entries_)
            object.platform::Json::object_t::Container::emplace_back(id.toStdString(), patch);
        return out;
    }
    // The object entries of a JSON object, keys as they stand; other values
    // are left out.
    static ProductPatchMap objectsOf(const platform::Json& object) {
        ProductPatchMap out;
        if (!object.is_object()) return out;
        out.reserve(qsizetype(object.size()));
        for (auto it = object.begin(); it != object.end(); ++it)
            if (it.value().is_object()) out.set(platform::qstr(it.key()), it.value());
        return out;
    }

    bool operator==(const ProductPatchMap& o) const { return entries_ == o.entries_; }

private:
    std::vector<Entry> entries_;
    QHash<QString, qsizetype> index_;
};

}  // namespace korvanta
