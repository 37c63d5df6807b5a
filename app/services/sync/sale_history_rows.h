#pragma once
// Building blocks of the sale history: row keys, immutable stored rows with
// their cached encodings, an insertion-ordered row map, the keys of the
// stored rows and the reading of the old one-text history.
//
// Each sale is one row of the preference collection kSaleHistoryCollection,
// its text the compact JSON of Sale::toJson, keyed by the JSON pair
// [scope, sale id]. The old history (one preference text holding every sale)
// and its journal keys are only read, once, to move them into rows.

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/models/sale.h"

namespace korvanta {

inline constexpr const char* kSaleHistoryCollection = "korvanta_sale_rows_v1";
inline constexpr const char* kSaleHistoryKey = "korvanta_sale_queue_v1";
inline constexpr const char* kSaleJournalPrefix = "korvanta_sale_journal_v2_";
inline constexpr const char* kLegacySaleJournalPrefix = "korvanta_sale_journal_v1_";
// A damaged old history is kept under kSaleHistoryKey + this + the time.
inline constexpr const char* kDamagedHistoryInfix = "_damaged_";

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

// The collection key of a row: the compact JSON of [scope, id], so the rows
// of one shop share the prefix ["store:<shop>",.
QString saleRowKeyText(const SaleRowKey& key);
// Whether text is saleRowKeyText(key), mostly without writing it.
bool isSaleRowKeyTextOf(const QString& text, const SaleRowKey& key);
// The key a row text was stored under; none for other texts (such as the
// keys of unreadable rows).
std::optional<SaleRowKey> saleRowKeyFromText(const QString& text);
// The key of an element of the old history that is JSON but not a sale,
// kept as a row of its own: its shop (when it names one) and a digest of
// its text, so the same element is never stored twice.
QString unreadableRowKeyText(const QString& shop, const QString& text);
bool isUnreadableRowKeyText(const QString& text);
// The key prefixes every row of a shop starts with: its sales and its
// unreadable old elements.
QStringList saleRowKeyPrefixesOfShop(const QString& storeId);

// Journal keys of the old history: prefix + base64url (with padding) of
// ["scope","id"], and the older prefix + sale id.
QString saleJournalKey(const SaleRowKey& key);
QString legacySaleJournalKey(const QString& saleId);
bool isSaleJournalKey(const QString& key);

// The shop a row counts for with the deletion fence: its normalised shop id
// when that is one of the fence's ids, else empty. Of a text: its storeId
// (or shopId) when it is a JSON map.
QString fenceShopOfStoreId(const QString& storeId);
QString fenceShopOfText(const QString& text);

class SaleRecord;
using SaleRef = std::shared_ptr<const SaleRecord>;

// Where a record that let go of its stored text reads it again when it is
// first decoded: a hundred thousand rows' texts held until a lone worker
// has decoded them all cost more memory than the decoded history.
class SaleTextSource {
public:
    virtual ~SaleTextSource() = default;
    // The stored UTF-8 text of the row of key; throws when it cannot be
    // read (the row gone, the file unreadable). Blocks; any thread.
    virtual QByteArray textOf(const SaleRowKey& key) const = 0;
};

// The local times of createdAt texts of one hour, read once for the hour:
// looking up the device's zone for each of a hundred thousand rows costs
// more than the rest of their heads. For one run of scans on one thread.
class SaleDateCache {
public:
    // DateTime::tryParse(text).
    std::optional<platform::DateTime> parse(const QString& text);

private:
    QString hour_;  // "YYYY-MM-DDTHH" of the cached hour
    // Of its first microsecond, when the whole hour has one offset.
    std::optional<qint64> start_;
};

// One stored version of a sale. Immutable; identity ("the very same value")
// is the pointer. Encodings are computed once, on first use. A row read
// from storage keeps its text and decodes it when the whole sale is first
// asked for; the fields of head() are read up front. Safe to read from
// several threads at once: the report merges read rows on the workers while
// the till reads them on the event loop.
//
// In memory, per sale of a year's history (about 2 KB): one allocation of
// the record with its count (the Sale's members, numbers as numbers, the
// key and shop id sharing the head's texts); the lines in one SaleLines
// block (about 60 bytes a line, their product texts held once per
// process); the head's own texts (id, receipt number), the payments, and
// the texts that repeat from sale to sale shared through SaleTextPool. The
// stored text goes once the sale is decoded; the JSON encodings are made
// only for the rows that are written or uploaded.
class SaleRecord {
public:
    explicit SaleRecord(Sale sale);

    // The whole sale (decoded here when it was not yet). Of a row whose
    // whole text does not read, only the head: see unreadable().
    const Sale& sale() const;
    // Whether the whole text did not read (decoded here when it was not
    // yet): the row is damaged, no sale to show, count or upload.
    bool unreadable() const {
        sale();
        return unreadable_.load(std::memory_order_acquire);
    }
    // id, receiptNo, storeId, soldBy, createdAt, status and the three
    // flags, without decoding; the other fields may still be empty.
    const Sale& head() const { return sale_; }
    bool isDecoded() const { return decoded_.load(std::memory_order_acquire); }
    const SaleRowKey& key() const { return key_; }
    // StoreId::normalized of the sale's storeId (empty for unscoped rows).
    const QString& shopId() const { return shopId_; }
    // Compact JSON of Sale::toJson.
    const QString& json() const;
    // Compact JSON without the three local flags: equal for the same upload.
    const std::string& uploadText() const;
    // json() when it was computed already (or given with the record).
    const QString* cachedJson() const;
    // Whether the record, not decoded yet, was read from exactly this text.
    bool readFrom(const QString& text) const;
    // A copy of the text it still decodes from (empty once decoded).
    QByteArray storedText() const;
    // The same text without a copy: bytes over the record's own, valid while
    // owner is held (empty once decoded).
    struct TextSpan {
        QByteArray bytes;
        std::shared_ptr<const void> owner;
    };
    TextSpan storedSpan() const;
    // Takes the sale decoded elsewhere from the stored text; nothing when
    // decoded already. Answers what held the text, for the caller to free
    // off the event loop.
    std::shared_ptr<const void> adoptDecoded(Sale sale) const;
    // Lets go of the stored text (nothing once decoded): the decode reads
    // it again from source. Answers what held the text.
    std::shared_ptr<const void> readTextFrom(std::shared_ptr<const SaleTextSource> source) const;

private:
    friend SaleRef withFlags(const SaleRef& row, bool cloudSynced, bool stockApplied,
                             bool receiptPrinted);
    friend SaleRef scanSaleSpan(std::shared_ptr<const void> owner, const char* data, qsizetype size,
                                SaleDateCache* dates);
    // Public for make_shared (one allocation with its count), callable only
    // where Scanned can be named.
    struct Scanned {
        explicit Scanned() = default;
    };

public:
    SaleRecord(Scanned, Sale head, std::shared_ptr<const void> owner, const char* data,
               qsizetype size);

private:
    // Lets go of the stored text, under the record's lock; answers its owner.
    std::shared_ptr<const void> releaseText() const;

    // One Sale for the head and the whole: a record read from storage holds
    // the head's members at once and the decode fills in only the others,
    // in place, under the record's lock (a second decoded copy beside the
    // head would cost 830 bytes a sale). Readers of head() read only the
    // head's members, which are never written after construction; the rest
    // is read once decoded_ is set. The text and encodings below are written
    // once each, under the lock.
    mutable Sale sale_;
    mutable std::atomic<bool> decoded_{false};
    mutable std::atomic<bool> unreadable_{false};
    // The stored text: bytes of textOwner_ (a page's block of texts, or a
    // text of its own), let go once decoded.
    mutable std::shared_ptr<const void> textOwner_;
    mutable const char* textData_ = nullptr;
    mutable qsizetype textSize_ = 0;
    // Where the text is read again when it was let go of (see readTextFrom).
    mutable std::shared_ptr<const SaleTextSource> textSource_;
    SaleRowKey key_;
    QString shopId_;
    // Made when first asked for: most stored rows never are, and a year of
    // records keeps one pointer each instead of the two texts' places.
    struct Encodings {
        std::optional<QString> json;
        std::optional<std::string> upload;
    };
    Encodings& encodings() const;  // under the record's lock
    mutable std::unique_ptr<Encodings> encodings_;
};

SaleRef makeSaleRef(Sale sale);
// The sale of a stored text; throws FormatError (or the reader's error) when
// it is not a readable sale. Runs on any thread.
SaleRef parseSaleRow(const QString& text);
// The same check of a stored text, reading only the fields of head() and
// the shape of the rest; the record decodes the whole sale when asked.
// Runs on any thread.
SaleRef scanSaleRow(const QString& text);
// The same of the stored UTF-8 bytes, which the record keeps.
SaleRef scanSaleUtf8(QByteArray utf8);
// The same of size bytes at data, which owner keeps alive: the record holds
// owner until it is decoded. Reads createdAt through dates when given.
SaleRef scanSaleSpan(std::shared_ptr<const void> owner, const char* data, qsizetype size,
                     SaleDateCache* dates = nullptr);
// The whole sale of a stored UTF-8 text (parseSaleRow's reading). Runs on
// any thread.
Sale decodeSaleText(const QByteArray& utf8);
// Texts of a sale's head that repeat from sale to sale (staff and shop ids,
// payment labels, the details of a member or a tax-invoice buyer who comes
// back), kept once: a decoded sale takes the pool's copy, which QString
// shares (the lines keep theirs in SaleLines' own table). Ids that are unique
// per sale are left alone. Safe from several threads.
class SaleTextPool {
public:
    void share(Sale& sale);
    qsizetype size() const;

private:
    void share(QString& text);
    void share(std::optional<QString>& text) {
        if (text) share(*text);
    }
    mutable std::mutex mutex_;
    QSet<QString> texts_;
};

// A copy with the three flags set; the same record when nothing changes.
// The copy keeps the upload text, which the flags are no part of.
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
    void reserve(qsizetype n) {
        slots_.reserve(size_t(n));
        index_.reserve(n);
    }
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

// The day part of a receipt number as the counters read it (YYMMDD, after
// "R-" in the old form); any text gives some key.
QString receiptDayOf(const QString& receiptNo);
// Row keys by the receipt day of their number when they were set: a key
// may be listed under a day its row no longer has, so readers check.
using ReceiptDays = QHash<QString, QList<SaleRowKey>>;

// ---- the old one-text history ------------------------------------------------------

// One element of the old history text, as a span of it.
struct OldHistoryElement {
    qsizetype pos = 0;
    qsizetype len = 0;
    // A readable sale: its row key; otherwise the unreadable row key.
    QString rowKey;
    QString shop;  // fenceShopOfStoreId of its storeId (or shopId)
    bool readable = false;
};

struct OldHistory {
    QList<OldHistoryElement> elements;  // in text order, each key once
    // False: the text is not a JSON list; the elements before the damage
    // were read. damage names the kind of error that stopped the reading.
    bool complete = false;
    QString damage;
    int unreadable = 0;       // elements that are JSON but not a sale
    QString unreadableError;  // the error type of the first of them
};

// Splits the old history text into its elements and reads each one. Runs on
// any thread; the text is only read.
OldHistory readOldHistory(const QString& text);

}  // namespace korvanta
