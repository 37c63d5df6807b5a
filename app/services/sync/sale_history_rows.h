#pragma once
// Building blocks of the sale history: row keys, immutable stored rows with
// their cached encodings, an insertion-ordered row map, the stored snapshot
// (elements kept as text spans of the stored value) and the journal keys.
//
// The history is one preference text of tens of megabytes, so rows carry
// their encoded text and the snapshot is split into element spans instead of
// being decoded as one JSON tree.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/models/sale.h"
#include "platform/time/time_source.h"

namespace korvanta {

inline constexpr const char* kSaleHistoryKey = "korvanta_sale_queue_v1";
inline constexpr const char* kSaleJournalPrefix = "korvanta_sale_journal_v2_";
inline constexpr const char* kLegacySaleJournalPrefix = "korvanta_sale_journal_v1_";

// (sale id, scope); scope is "store:" + normalised shop id, or "unscoped:" +
// the raw store id when it has no digits.
struct SaleRowKey {
    QString id;
    QString scope;
    bool operator==(const SaleRowKey&) const = default;
};
size_t qHash(const SaleRowKey& key, size_t seed = 0) noexcept;

QString saleScopeFor(const QString& storeId);
SaleRowKey saleKeyFor(const QString& storeId, const QString& saleId);
SaleRowKey saleKeyOf(const Sale& sale);
// Current journal key: prefix + base64url (with padding) of ["scope","id"].
QString saleJournalKey(const SaleRowKey& key);
QString legacySaleJournalKey(const QString& saleId);
bool isSaleJournalKey(const QString& key);

// One stored version of a sale. Immutable; identity ("the very same value")
// is the pointer. Encodings are computed once, on first use.
class SaleRecord {
public:
    explicit SaleRecord(Sale sale);
    // A row decoded from stored text that is known to be its exact encoding.
    SaleRecord(Sale sale, QString encoded);

    const Sale& sale() const { return sale_; }
    const SaleRowKey& key() const { return key_; }
    // StoreId::normalized of the sale's storeId (empty for unscoped rows).
    const QString& shopId() const { return shopId_; }
    // Compact JSON of Sale::toJson.
    const QString& json() const;
    // Compact JSON without the three local flags: equal for the same upload.
    const std::string& uploadText() const;

private:
    Sale sale_;
    SaleRowKey key_;
    QString shopId_;
    mutable std::optional<QString> json_;
    mutable std::optional<std::string> upload_;
};
using SaleRef = std::shared_ptr<const SaleRecord>;

SaleRef makeSaleRef(Sale sale);
// A copy with the three flags set; the same record when nothing changes.
SaleRef withFlags(const SaleRef& row, bool cloudSynced, bool stockApplied, bool receiptPrinted);
// Same key and either the same record or the same content apart from the flags.
bool sameUpload(const SaleRef& a, const SaleRef& b);

// Keys in insertion order with O(1) look-up; a replaced value keeps its place.
template <typename V>
class OrderedRows {
public:
    const V* find(const SaleRowKey& key) const {
        const auto it = index_.constFind(key);
        return it == index_.cend() ? nullptr : &*slots_[size_t(*it)].value;
    }
    bool contains(const SaleRowKey& key) const { return index_.contains(key); }
    void set(const SaleRowKey& key, V value) {
        const auto it = index_.constFind(key);
        if (it != index_.cend()) {
            slots_[size_t(*it)].value = std::move(value);
            return;
        }
        index_.insert(key, qsizetype(slots_.size()));
        slots_.push_back({key, std::move(value)});
    }
    bool erase(const SaleRowKey& key) {
        const auto it = index_.constFind(key);
        if (it == index_.cend()) return false;
        slots_[size_t(*it)].value.reset();
        index_.erase(it);
        if (++dead_ > 64 && dead_ * 2 > qsizetype(slots_.size())) compact();
        return true;
    }
    qsizetype size() const { return index_.size(); }
    bool isEmpty() const { return index_.isEmpty(); }
    void clear() {
        slots_.clear();
        index_.clear();
        dead_ = 0;
    }
    // f(key, value) for every live entry, in order.
    template <typename F>
    void forEach(F&& f) const {
        for (const auto& s : slots_)
            if (s.value) f(s.key, *s.value);
    }
    // Positional access over live and dead slots (cursor walks).
    qsizetype slotCount() const { return qsizetype(slots_.size()); }
    const SaleRowKey& slotKey(qsizetype i) const { return slots_[size_t(i)].key; }
    const V* slotValue(qsizetype i) const {
        const auto& v = slots_[size_t(i)].value;
        return v ? &*v : nullptr;
    }
    V* slotValue(qsizetype i) {
        auto& v = slots_[size_t(i)].value;
        return v ? &*v : nullptr;
    }
    qsizetype slotOf(const SaleRowKey& key) const { return index_.value(key, -1); }

private:
    void compact() {
        std::vector<Slot> live;
        live.reserve(size_t(index_.size()));
        for (auto& s : slots_)
            if (s.value) {
                index_[s.key] = qsizetype(live.size());
                live.push_back(std::move(s));
            }
        slots_ = std::move(live);
        dead_ = 0;
    }
    struct Slot {
        SaleRowKey key;
        std::optional<V> value;
    };
    std::vector<Slot> slots_;
    QHash<SaleRowKey, qsizetype> index_;
    qsizetype dead_ = 0;
};

// A piece of a shared text (the stored value, or a row's own encoding).
struct TextSpan {
    QString base;
    qsizetype pos = 0;
    qsizetype len = 0;
    static TextSpan whole(const QString& s) { return {s, 0, s.size()}; }
    QStringView view() const { return QStringView(base).mid(pos, len); }
};

struct StoredElement {
    SaleRef row;
    TextSpan text;
};

// An element that is JSON but not a readable sale: carried along verbatim.
struct UnreadableElement {
    TextSpan text;
    QString shop;  // its storeId/shopId when that is a shop id, for the fence
};

// The stored snapshot as read or written: readable rows by key in element
// order, then the unreadable elements.
struct StoredSnapshot {
    OrderedRows<StoredElement> rows;
    QList<UnreadableElement> unreadable;
};

struct DecodedSnapshot {
    StoredSnapshot snapshot;
    bool complete = false;  // false: the text is not a JSON list (rows read so far kept)
    QString error;
};

// Splits the stored text into elements and decodes them. Elements whose text
// equals an element of `known` reuse that row without decoding. Yields to
// the event loop every few elements; `stop` is checked after each yield.
QCoro::Task<DecodedSnapshot> decodeSaleSnapshot(QString text,
                                                std::shared_ptr<const StoredSnapshot> known,
                                                platform::Timers* timers,
                                                std::function<bool()> stop);

// "[" + elements joined by "," + "]", rows then unreadable elements, yielding
// every 128 elements. Element spans of `snapshot` are re-pointed into the
// returned text; `shops` collects the shop ids of the rows (for the fence).
QCoro::Task<QString> encodeSaleSnapshot(StoredSnapshot& snapshot, QSet<QString>& shops,
                                        platform::Timers* timers);

}  // namespace korvanta
