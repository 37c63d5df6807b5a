/*
 * Turns stored sale texts into shared, immutable row records, and builds and parses the keys those
 * rows are stored under. A scan reads just the head of a row and keeps its bytes; the first call
 * of sale() decodes the rest, and the full JSON and the upload text are made on demand and then
 * kept. Lazy state in a record changes only under a lock picked by the record's address, so that
 * rows can be read from several threads. Row keys are the compact JSON of a scope and an id, and
 * an old history held as one text is split into elements that get the same keys.
 */
#include "app/services/sync/sale_history_rows.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QHashFunctions>
#include <array>
#include <mutex>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/domain/store_id.h"
#include "platform/async/workers.h"
#include "platform/json/json.h"
#include "platform/log/log.h"

namespace korvanta {

using platform::Json;

namespace {

// The fence's own shop-id form (ten digits, 06..09), checked without a
// regular expression: it runs once per stored row.
bool isFenceShopId(const QString& id) {
    // The length is tested first, so the two indexed characters exist even for an empty id.
    // "0812345678" passes; "0512345678" fails on its second digit.
    if (id.size() != 10 || id[0] != u'0' || id[1] < u'6' || id[1] > u'9') return false;
    for (QChar c : id)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// "storeId", or "shopId" when storeId is missing or null.
QString fenceShopOf(const Json& element) {
    if (!element.is_object()) return {};
    for (const char* name : {"storeId", "shopId"}) {
        const auto it = element.find(name);
        if (it == element.end() || it->is_null()) continue;
        // A storeId that is present but not a text ends the search with no shop. It does not fall
        // back to shopId, which is read when storeId is missing or null.
        if (!it->is_string()) return {};
        return fenceShopOfStoreId(platform::qstr(it->get<std::string>()));
    }
    return {};
}

bool isSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

const QString kUnreadableScope = QStringLiteral("unreadable:");
// This is how pairText begins a pair whose scope starts with kUnreadableScope. The two constants
// must change together, or isUnreadableRowKeyText stops recognising the keys that
// unreadableRowKeyText makes.
const QString kUnreadableKeyStart = QStringLiteral("[\"unreadable:");

}  // namespace

size_t qHash(const SaleRowKey& key, size_t seed) noexcept {
    return qHashMulti(seed, key.id, key.scope);
}

// Store ids that normalize to the same shop share one scope. An id without a shop keeps its raw
// text under another prefix, so it cannot collide with a shop's scope.
QString saleScopeFor(const QString& storeId) {
    const QString shop = StoreId::normalized(storeId);
    if (!shop.isEmpty()) return QStringLiteral("store:") + shop;
    return QStringLiteral("unscoped:") + storeId;
}

SaleRowKey saleKeyFor(const QString& storeId, const QString& saleId) {
    return {saleId, saleScopeFor(storeId)};
}

SaleRowKey saleKeyOf(const Sale& sale) { return saleKeyFor(sale.storeId, sale.id); }

namespace {
std::string pairText(const QString& first, const QString& second) {
    Json pair = Json::array();
    pair.push_back(platform::jsonText(first));
    pair.push_back(platform::jsonText(second));
    return platform::jsonDumpUtf8(pair);
}
}  // namespace

QString saleRowKeyText(const SaleRowKey& key) {
    return QString::fromStdString(pairText(key.scope, key.id));
}

std::optional<SaleRowKey> saleRowKeyFromText(const QString& text) {
    if (!text.startsWith(QLatin1String("[\"store:")) &&
        !text.startsWith(QLatin1String("[\"unscoped:")))
        return std::nullopt;
    const auto pair = platform::jsonTryParse(text);
    if (!pair || !pair->is_array() || pair->size() != 2 || !(*pair)[0].is_string() ||
        !(*pair)[1].is_string())
        return std::nullopt;
    // The stored pair is scope first, id second, while SaleRowKey is built id first, so the
    // indexes cross over here.
    SaleRowKey key{platform::qstr((*pair)[1].get<std::string>()),
                   platform::qstr((*pair)[0].get<std::string>())};
    // Only the exact text saleRowKeyText would write is accepted, so one row cannot have two key
    // texts. ["store:S", "7"] with a space after the comma parses, but encodes back without the
    // space and is refused.
    if (saleRowKeyText(key) != text) return std::nullopt;
    return key;
}

// The key of an element that cannot be read as a sale comes from its text: the SHA-256 digest in
// hex stands in the id's place. The same text gives the same key again, while a change of a single
// space gives another one. Without a shop the scope is the bare "unreadable:".
QString unreadableRowKeyText(const QString& shop, const QString& text) {
    const QByteArray digest =
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex();
    const QString scope =
        kUnreadableScope + (shop.isEmpty() ? QString() : QStringLiteral("store:") + shop);
    return QString::fromStdString(pairText(scope, QString::fromLatin1(digest)));
}

bool isUnreadableRowKeyText(const QString& text) { return text.startsWith(kUnreadableKeyStart); }

QStringList saleRowKeyPrefixesOfShop(const QString& storeId) {
    const QString scope = saleScopeFor(storeId);
    QStringList out;
    for (const QString& s : {scope, kUnreadableScope + scope}) {
        // ["<scope>","<id>"] without the id and its closing.
        const QString pair = QString::fromStdString(pairText(s, QString()));
        // For scope store:S the pair is ["store:S",""] and cutting three characters leaves
        // ["store:S", with the scope's closing quote and the comma. Those two keep the prefix from
        // matching the rows of a longer scope such as store:S2.
        out.append(pair.left(pair.size() - 3));
    }
    return out;
}

QString saleJournalKey(const SaleRowKey& key) {
    const std::string text = pairText(key.scope, key.id);
    // Base64url leaves letters, digits, '-', '_' and '=' padding, so quotes, slashes and non-ASCII
    // characters of an id do not reach the preference key.
    const QByteArray encoded =
        QByteArray(text.data(), qsizetype(text.size())).toBase64(QByteArray::Base64UrlEncoding);
    return QLatin1String(kSaleJournalPrefix) + QString::fromLatin1(encoded);
}

// This form holds the sale id alone, so sales of two shops with the same id get one key here.
// saleJournalKey tells them apart by the scope.
QString legacySaleJournalKey(const QString& saleId) {
    return QLatin1String(kLegacySaleJournalPrefix) + saleId;
}

bool isSaleJournalKey(const QString& key) {
    return key.startsWith(QLatin1String(kLegacySaleJournalPrefix)) ||
           key.startsWith(QLatin1String(kSaleJournalPrefix));
}

// This is stricter than saleScopeFor: a store id can have a normalized shop, and so a "store:"
// scope, and still give an empty fence shop because it is not in the ten-digit form.
QString fenceShopOfStoreId(const QString& storeId) {
    QString shop = StoreId::normalized(storeId);
    return isFenceShopId(shop) ? shop : QString();
}

QString fenceShopOfText(const QString& text) {
    const auto element = platform::jsonTryParse(text);
    return element ? fenceShopOf(*element) : QString();
}

// ---- rows ----------------------------------------------------------------------

namespace {

// Locks shared by the records (a mutex each would cost 40 bytes a sale);
// held only while one record's fields are written or read.
std::mutex& recordLock(const void* record) {
    // The low four address bits are dropped because heap blocks are usually aligned to 16 bytes
    // and would otherwise crowd into few locks. Two records can share a mutex: addresses 0x1000
    // and 0x1400 give 256 and 320, both 0 modulo 64. So a thread must not take a second record's
    // lock while it holds one, or it may block on itself.
    static std::array<std::mutex, 64> locks;
    return locks[(reinterpret_cast<quintptr>(record) >> 4) % locks.size()];
}

}  // namespace

// A record made from a whole sale is decoded from the start and has no stored text. key_ and
// shopId_ are computed from sale_, so sale_ has to be declared before them in the class.
SaleRecord::SaleRecord(Sale sale)
    : sale_(std::move(sale)),
      decoded_(true),
      key_(saleKeyOf(sale_)),
      shopId_(StoreId::normalized(sale_.storeId)) {}

namespace {

// The shop's texts of the row read last on this thread: a history's rows
// nearly all name one shop and one seller, so each row takes these copies
// (which QString shares) instead of four texts of its own.
struct LastRowTexts {
    QString storeId;
    QString scope;
    QString shopId;
    QString soldBy;
};

LastRowTexts& lastRowTexts() {
    thread_local LastRowTexts last;
    return last;
}

Sale withSharedTexts(Sale head) {
    LastRowTexts& last = lastRowTexts();
    // The scope test covers the first row of a thread: an empty store id equals the still empty
    // last.storeId, but no scope has been computed yet. After that the scope always has at least
    // its prefix. Assigning the equal text makes the head share the remembered buffer and lets its
    // own go.
    if (head.storeId == last.storeId && !last.scope.isEmpty()) {
        head.storeId = last.storeId;
    } else {
        last.storeId = head.storeId;
        last.scope = saleScopeFor(head.storeId);
        last.shopId = StoreId::normalized(head.storeId);
    }
    if (head.soldBy == last.soldBy)
        head.soldBy = last.soldBy;
    else
        last.soldBy = head.soldBy;
    return head;
}

}  // namespace

// key_ and shopId_ take what withSharedTexts left in the thread's last-row texts, which describe
// this very row because sale_ is initialized first. Moving sale_ below them in the class would
// give the row the shop of the row before it.
SaleRecord::SaleRecord(Scanned, Sale head, std::shared_ptr<const void> owner, const char* data,
                       qsizetype size)
    : sale_(withSharedTexts(std::move(head))),
      textOwner_(std::move(owner)),
      textData_(data),
      textSize_(size),
      key_{sale_.id, lastRowTexts().scope},
      shopId_(lastRowTexts().shopId) {}

namespace {

// Moves every member but the head's (id, receiptNo, storeId, soldBy,
// createdAt, status and the three flags) from a decoded sale into the
// record's: other threads may be reading the head's members meanwhile.
void fillInPlace(Sale& to, Sale&& from) {
    // A new member of Sale must be moved here too (the round-trip test of
    // every member catches one that is not).
    static_assert(sizeof(Sale) == 448, "move the new member of Sale below");
    // The caller holds the record's lock and has found the record not decoded. Members moved here
    // may be read by others only once decoded_ is set.
    to.lines = std::move(from.lines);
    to.subtotal = from.subtotal;
    to.discount = from.discount;
    to.vatAmount = from.vatAmount;
    to.total = from.total;
    to.payments = std::move(from.payments);
    to.change = from.change;
    to.memberId = std::move(from.memberId);
    to.memberPhone = std::move(from.memberPhone);
    to.memberName = std::move(from.memberName);
    to.memberPointsEarned = from.memberPointsEarned;
    to.memberPointsBalance = from.memberPointsBalance;
    to.rareFields = std::move(from.rareFields);
    to.printPromptPayQr = from.printPromptPayQr;
    to.printTransferQr = from.printTransferQr;
    to.merchantReceiptQrs = std::move(from.merchantReceiptQrs);
    to.receiptImageQrChannelIds = std::move(from.receiptImageQrChannelIds);
    to.returnInfo = std::move(from.returnInfo);
    to.returnedQuantities = std::move(from.returnedQuantities);
    to.refundDocumentIds = std::move(from.refundDocumentIds);
}

}  // namespace

// Decodes on first use and returns the same object from then on. The flag is tested once without
// the lock, for the common decoded case, and again under it, as another thread may have finished
// in between. A text that fails to read or decode does not throw out of here: the record is marked
// unreadable and its head is returned, so callers must check for that.
const Sale& SaleRecord::sale() const {
    if (isDecoded()) return sale_;
    std::unique_lock lock(recordLock(this));
    if (isDecoded()) return sale_;
    QByteArray text = QByteArray::fromRawData(textData_, textSize_);
    std::optional<QString> unread;
    // The text is no longer in memory but can be fetched again by key. The local copy of the
    // pointer keeps the source alive while the lock is open, since another thread may finish and
    // reset textSource_ meanwhile.
    if (!textData_ && textSource_) {
        // Read without the lock, which other records share.
        const std::shared_ptr<const SaleTextSource> source = textSource_;
        lock.unlock();
        try {
            text = source->textOf(key_);
        } catch (const std::exception& e) {
            unread = platform::errorTypeName(e);
        }
        lock.lock();
        // Another thread may have decoded the row while the lock was open. Filling it again would
        // overwrite members that readers already hold references to.
        if (isDecoded()) return sale_;
    }
    try {
        if (!unread) fillInPlace(sale_, decodeSaleText(text));
    } catch (const std::exception& e) {
        unread = platform::errorTypeName(e);
    }
    if (unread) {
        // The shape was read up front; what is left of a damaged row is
        // its head, which no reader takes for a sale.
        unreadable_.store(true, std::memory_order_release);
        platform::debugLog(QStringLiteral("sale row not decoded, skipped: ") + *unread);
    }
    releaseText();
    // Set last and with release order, after the members and the unreadable mark, so that a thread
    // that sees the flag through an acquiring load also sees what was written before it.
    decoded_.store(true, std::memory_order_release);
    return sale_;
}

// Takes a sale decoded elsewhere, which must come from this same row because the head is left as
// it was. The owner of the old text is handed back so that a large buffer is freed by the caller,
// after the lock is released. If the record was decoded first by someone else, the sale is
// discarded and the result is empty.
std::shared_ptr<const void> SaleRecord::adoptDecoded(Sale sale) const {
    std::lock_guard lock(recordLock(this));
    if (isDecoded()) return {};
    fillInPlace(sale_, std::move(sale));
    std::shared_ptr<const void> owner = releaseText();
    decoded_.store(true, std::memory_order_release);
    return owner;
}

// The caller must hold the record's lock. Pointer, size and source are cleared together with the
// owner, so that no span is left pointing into bytes that may be freed.
std::shared_ptr<const void> SaleRecord::releaseText() const {
    textData_ = nullptr;
    textSize_ = 0;
    textSource_.reset();
    return std::exchange(textOwner_, nullptr);
}

// Trades the bytes in memory for a source that sale() asks when the row is first needed. Until
// then storedText and storedSpan are empty. The old owner is returned for the same reason as in
// adoptDecoded, and a decoded record ignores the source.
std::shared_ptr<const void> SaleRecord::readTextFrom(
    std::shared_ptr<const SaleTextSource> source) const {
    std::lock_guard lock(recordLock(this));
    if (isDecoded()) return {};
    std::shared_ptr<const void> owner = releaseText();
    textSource_ = std::move(source);
    return owner;
}

// Tells whether the record still stands undecoded on exactly these bytes; a decoded one answers
// false because its text is gone. The conversion to UTF-8 runs before the lock, which other
// records share, so the flag has to be tested again under it.
bool SaleRecord::readFrom(const QString& text) const {
    if (isDecoded()) return false;
    const QByteArray utf8 = text.toUtf8();
    std::lock_guard lock(recordLock(this));
    return !isDecoded() && QByteArrayView(textData_, textSize_) == utf8;
}

// A deep copy, so the result stays valid after another thread decodes the row and drops its text.
// It is empty when no text is held in memory.
QByteArray SaleRecord::storedText() const {
    std::lock_guard lock(recordLock(this));
    return QByteArray(textData_, textSize_);
}

// Copies nothing: the bytes are valid only as long as the owner returned beside them is held, so
// the two must be kept together.
SaleRecord::TextSpan SaleRecord::storedSpan() const {
    std::lock_guard lock(recordLock(this));
    return {QByteArray::fromRawData(textData_, textSize_), textOwner_};
}

// Made on first need, so that a row never encoded costs one pointer. The caller holds the record's
// lock, unless the record is new and not yet shared, as in withFlags.
SaleRecord::Encodings& SaleRecord::encodings() const {
    if (!encodings_) encodings_ = std::make_unique<Encodings>();
    return *encodings_;
}

const QString* SaleRecord::cachedJson() const {
    std::lock_guard lock(recordLock(this));
    // The pointer outlives the lock. It stays good for the life of the record because no method
    // here replaces a text once it is set.
    return encodings_ && encodings_->json ? &*encodings_->json : nullptr;
}

namespace {

// Where the three flags stand in a compact Sale::toJson text: one run of
// top-level members (no nested record has these names), so a text that
// differs only in the flags is this run replaced, and the upload text is
// the text without it.
std::optional<std::pair<qsizetype, qsizetype>> flagsRun(const QString& json) {
    static const QLatin1String names[] = {QLatin1String(",\"cloudSynced\":"),
                                          QLatin1String(",\"stockApplied\":"),
                                          QLatin1String(",\"receiptPrinted\":")};
    // For {"id":"7","cloudSynced":true,"stockApplied":false,"receiptPrinted":false} the run is 9
    // to 72. The leading comma belongs to it, so cutting it out leaves valid JSON. A text value
    // cannot contain the searched name, since its quotes would be escaped. When the flags are not
    // adjacent in this order the result is none and callers encode the sale anew.
    const qsizetype at = json.indexOf(names[0]);
    if (at < 0) return std::nullopt;
    qsizetype i = at;
    for (const QLatin1String& name : names) {
        if (!QStringView(json).mid(i).startsWith(name)) return std::nullopt;
        i += name.size();
        if (QStringView(json).mid(i).startsWith(QLatin1String("true")))
            i += 4;
        else if (QStringView(json).mid(i).startsWith(QLatin1String("false")))
            i += 5;
        else
            return std::nullopt;
    }
    return std::pair{at, i};
}

// The order and the spelling must match the names in flagsRun, or a text patched with this could
// not be patched again.
QString flagsText(bool cloudSynced, bool stockApplied, bool receiptPrinted) {
    auto flag = [](bool v) { return v ? QLatin1String("true") : QLatin1String("false"); };
    return QLatin1String(",\"cloudSynced\":") + flag(cloudSynced) +
           QLatin1String(",\"stockApplied\":") + flag(stockApplied) +
           QLatin1String(",\"receiptPrinted\":") + flag(receiptPrinted);
}

}  // namespace

const QString& SaleRecord::json() const {
    // Must come before the lock: sale() takes the same mutex, which is not recursive.
    const Sale& full = sale();
    std::lock_guard lock(recordLock(this));
    std::optional<QString>& json = encodings().json;
    if (!json) json = platform::jsonDump(full.toJson());
    return *json;
}

const std::string& SaleRecord::uploadText() const {
    std::unique_lock lock(recordLock(this));
    Encodings& enc = encodings();
    // A full JSON that is already there gives the upload text by cutting out the flags, which
    // spares a second encoding.
    if (!enc.upload && enc.json)
        if (const auto run = flagsRun(*enc.json)) {
            QString text = enc.json->left(run->first);
            text.append(QStringView(*enc.json).mid(run->second));
            enc.upload = text.toStdString();
        }
    if (!enc.upload) {
        // The lock is opened because sale() needs it, and the encoding is slow while other records
        // share the mutex. enc stays valid, as the Encodings object is not replaced. Another
        // thread may store its text meanwhile, and that one is kept, because references to it may
        // already have been returned.
        lock.unlock();
        Json map = sale().toJson();
        map.erase("cloudSynced");
        map.erase("stockApplied");
        map.erase("receiptPrinted");
        std::string text = platform::jsonDumpUtf8(map);
        lock.lock();
        if (!enc.upload) enc.upload = std::move(text);
    }
    return *enc.upload;
}

SaleRef makeSaleRef(Sale sale) { return std::make_shared<const SaleRecord>(std::move(sale)); }

Sale decodeSaleText(const QByteArray& utf8) {
    const Json map = platform::jsonParseUtf8(utf8);
    if (!map.is_object()) throw platform::FormatError(QStringLiteral("sale row is not a map"));
    return Sale::fromJson(map);
}

SaleRef parseSaleRow(const QString& text) { return makeSaleRef(decodeSaleText(text.toUtf8())); }

namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The first byte from i on that ends or escapes a JSON string or may not
// stand in one ('"', '\\' or a control byte); t.size() when there is none.
size_t nextSpecialInString(std::string_view t, size_t i) {
    const size_t n = t.size();
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    // A control byte is below 0x20 and so has its top three bits clear: 0x1f & 0xe0 is 0, while a
    // space gives 0x20 and a UTF-8 byte from 0x80 up keeps its high bit. This makes one test for
    // zero find the control bytes without a signed comparison.
    const __m128i high = _mm_set1_epi8(char(0xe0));
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i));
        const __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                         _mm_cmpeq_epi8(_mm_and_si128(v, high), _mm_setzero_si128()));
        // Bit k of the mask stands for byte i + k, so the lowest set bit is the first hit: mask
        // 0b1000 returns i + 3. The loop bound keeps each load inside the text; the last bytes,
        // fewer than 16, go through the plain loop below.
        if (const int mask = _mm_movemask_epi8(hit))
            return i + size_t(__builtin_ctz(unsigned(mask)));
    }
#endif
    for (; i < n; ++i) {
        const char c = t[i];
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return i;
    }
    return n;
}

// The members of a JSON map's text, each value as its span; false when the
// text is not one map. Nested values are only matched for their brackets
// and strings: they are read when the whole sale is decoded.
bool topLevelMembers(std::string_view t,
                     std::vector<std::pair<std::string_view, std::string_view>>& out) {
    size_t i = 0;
    const size_t n = t.size();
    auto skipSpace = [&] {
        while (i < n && isJsonSpace(t[i])) ++i;
    };
    // A string from its opening quote; i ends after the closing one. Most
    // of a row is inside strings: they are passed sixteen bytes at a time.
    auto skipString = [&]() -> bool {
        for (++i; i < n;) {
            i = nextSpecialInString(t, i);
            if (i >= n) return false;
            const char c = t[i];
            // The escaped character is jumped over with its backslash, so \" does not close the
            // string. When the text ends in a backslash, i passes n and the loop ends in false.
            // Whether the escape itself is valid is not checked here.
            if (c == '\\')
                i += 2;
            else if (c == '"')
                return ++i, true;
            else if (static_cast<unsigned char>(c) < 0x20)
                return false;
            else
                ++i;
        }
        return false;
    };
    auto skipValue = [&]() -> bool {
        if (i >= n) return false;
        if (t[i] == '"') return skipString();
        if (t[i] == '{' || t[i] == '[') {
            // A stack of the brackets still owed, in place of recursion, so deep nesting cannot
            // exhaust the call stack. For {"a":[1]} it grows to }] and empties at the last brace,
            // where the value ends; a closing bracket of the wrong kind fails.
            std::string closers;
            while (i < n) {
                const char c = t[i];
                if (c == '"') {
                    if (!skipString()) return false;
                    continue;
                }
                if (c == '{') closers.push_back('}');
                if (c == '[') closers.push_back(']');
                if (c == '}' || c == ']') {
                    if (closers.empty() || closers.back() != c) return false;
                    closers.pop_back();
                    if (closers.empty()) return ++i, true;
                }
                ++i;
            }
            return false;
        }
        // A number, true, false or null runs up to the next delimiter and is not validated: tru
        // passes as a span and is judged by whoever reads the member. An empty run, as in {"a":,},
        // fails, so a span handed out has at least one character.
        const size_t start = i;
        while (i < n && t[i] != ',' && t[i] != '}' && t[i] != ']' && !isJsonSpace(t[i])) ++i;
        return i > start;
    };
    skipSpace();
    if (i >= n || t[i] != '{') return false;
    ++i;
    skipSpace();
    if (i < n && t[i] == '}') {
        ++i;
        skipSpace();
        return i == n;
    }
    while (true) {
        skipSpace();
        if (i >= n || t[i] != '"') return false;
        const size_t keyStart = i + 1;
        if (!skipString()) return false;
        // i stands after the closing quote, so the key's length is i - 1 - keyStart. In {"id":1}
        // that is 5 - 1 - 2 = 2.
        const std::string_view key = t.substr(keyStart, i - 1 - keyStart);
        skipSpace();
        if (i >= n || t[i] != ':') return false;
        ++i;
        skipSpace();
        const size_t valueStart = i;
        if (!skipValue()) return false;
        out.emplace_back(key, t.substr(valueStart, i - valueStart));
        skipSpace();
        if (i >= n) return false;
        // After a comma the loop wants another key, so a trailing comma as in {"a":1,} makes the
        // text fail.
        if (t[i] == ',') {
            ++i;
            continue;
        }
        if (t[i] != '}') return false;
        ++i;
        skipSpace();
        return i == n;
    }
}

// The members head() reads, and the required ones it only checks.
constexpr std::string_view kHeadMembers[] = {
    "id",          "receiptNo",    "storeId",        "soldBy",   "createdAt", "status",
    "cloudSynced", "stockApplied", "receiptPrinted", "subtotal", "total",
};

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// A JSON number as the grammar has it.
bool isJsonNumber(std::string_view v) {
    size_t i = 0;
    const size_t n = v.size();
    auto digits = [&] {
        const size_t from = i;
        while (i < n && isAsciiDigit(v[i])) ++i;
        return i > from;
    };
    if (i < n && v[i] == '-') ++i;
    // A leading zero must stand alone: for 01 the scan stops at the 1 and the final test fails. A
    // bare minus, "1." and "1e" fail for lack of digits.
    if (i < n && v[i] == '0')
        ++i;
    else if (!digits())
        return false;
    if (i < n && v[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < n && (v[i] == 'e' || v[i] == 'E')) {
        ++i;
        if (i < n && (v[i] == '+' || v[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == n;
}

// A JSON text of printable ASCII without escapes: its characters.
bool plainJsonText(std::string_view v, std::string_view& inner) {
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') return false;
    inner = v.substr(1, v.size() - 2);
    // Bytes of 0x80 and up are refused whether char is signed (then negative, below 0x20) or
    // unsigned (above 0x7e). What passes can therefore be read as Latin-1 without decoding UTF-8.
    for (const char c : inner)
        if (c < 0x20 || c > 0x7e || c == '\\' || c == '"') return false;
    return true;
}

bool isPlainAscii(const QString& s) {
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u > 0x7e || u == u'\\' || u == u'"') return false;
    }
    return true;
}

// The head of the usual row (its texts plain ASCII, its members of the
// expected types) read without the JSON library, which costs a row several
// allocations a member; none for any other row, which the library reads.
std::optional<Sale> plainHead(
    const std::vector<std::pair<std::string_view, std::string_view>>& members,
    SaleDateCache* dates) {
    constexpr size_t kCount = std::size(kHeadMembers);
    std::array<std::optional<std::string_view>, kCount + 1> at;  // the last: lines
    for (const auto& [key, value] : members) {
        if (key == "lines") {
            at[kCount] = value;
            continue;
        }
        for (size_t m = 0; m < kCount; ++m)
            if (key == kHeadMembers[m]) {
                // A member that occurs twice keeps its last value; the slower reading in
                // scanSaleSpan does the same by assignment.
                at[m] = value;
                break;
            }
    }
    auto absent = [&](size_t m) { return !at[m] || *at[m] == "null"; };
    auto text = [&](size_t m, QString& out) {
        std::string_view inner;
        if (!at[m] || !plainJsonText(*at[m], inner)) return false;
        out = QString::fromLatin1(inner.data(), qsizetype(inner.size()));
        return true;
    };
    auto flag = [&](size_t m, bool& out) {
        if (absent(m)) return (out = false), true;
        if (*at[m] == "true") return (out = true), true;
        if (*at[m] == "false") return (out = false), true;
        return false;
    };
    // In the order of kHeadMembers.
    Sale s;
    // None does not mean that the row is damaged. It sends the row to the library reading in
    // scanSaleSpan, which accepts it or throws the proper error.
    if (!text(0, s.id)) return std::nullopt;
    if (absent(1))
        s.receiptNo = s.id;
    else if (!text(1, s.receiptNo))
        return std::nullopt;
    if (!text(2, s.storeId) || !text(3, s.soldBy)) return std::nullopt;
    QString created;
    if (!text(4, created)) return std::nullopt;
    const std::optional<platform::DateTime> date =
        dates ? dates->parse(created) : platform::DateTime::tryParse(created);
    if (!date) return std::nullopt;
    s.createdAt = *date;
    if (absent(5)) {
        s.status = SaleStatus::active;
    } else {
        QString status;
        if (!text(5, status)) return std::nullopt;
        s.status = SaleStatus::active;
        // A status name that is not in the table leaves the sale active.
        for (const auto& [value, name] : kSaleStatusNames)
            if (status == QLatin1String(name)) s.status = value;
    }
    if (!flag(6, s.cloudSynced) || !flag(7, s.stockApplied) || !flag(8, s.receiptPrinted))
        return std::nullopt;
    // The amounts are not put into the head. They are checked so that a row missing them is found
    // while scanning and not later, when sale() can do no more than mark it unreadable.
    if (!at[9] || !isJsonNumber(*at[9]) || !at[10] || !isJsonNumber(*at[10])) return std::nullopt;
    if (!at[kCount] || at[kCount]->front() != '[') return std::nullopt;
    return s;
}

}  // namespace

std::optional<platform::DateTime> SaleDateCache::parse(const QString& text) {
    using platform::DateTime;
    // "YYYY-MM-DDTHH:MM:SS.mmm", maybe three more digits, no zone: the form
    // toIso writes for local times.
    const qsizetype n = text.size();
    auto digit = [&](qsizetype i) { return text[i] >= u'0' && text[i] <= u'9'; };
    auto number = [&](qsizetype i, qsizetype count) {
        qint64 v = 0;
        for (qsizetype j = i; j < i + count; ++j) v = v * 10 + (text[j].unicode() - u'0');
        return v;
    };
    // The length is tested first and && stops there, so a shorter text is never indexed out of
    // range. The digit checks below rely on the same.
    bool plain = (n == 23 || n == 26) && text[4] == u'-' && text[7] == u'-' && text[10] == u'T' &&
                 text[13] == u':' && text[16] == u':' && text[19] == u'.';
    for (const qsizetype i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18, 20, 21, 22})
        plain = plain && digit(i);
    if (plain && n == 26) plain = digit(23) && digit(24) && digit(25);
    if (!plain || number(14, 2) > 59 || number(17, 2) > 59) return DateTime::tryParse(text);
    const QStringView hour = QStringView(text).left(13);
    if (hour != hour_) {
        // The hour is remembered even when start_ stays empty, so that the two parses are not
        // repeated for each row of an hour that does not qualify; its texts go to tryParse.
        hour_ = hour.toString();
        start_.reset();
        const auto first = DateTime::tryParse(hour_ + QLatin1String(":00:00.000"));
        const auto last = DateTime::tryParse(hour_ + QLatin1String(":59:59.999999"));
        // The same offset at both ends: none changes within the hour.
        if (first && last && !first->isUtc() && first->microsTo(*last) == 3599999999LL)
            start_ = first->micros();
    }
    if (!start_) return DateTime::tryParse(text);
    // For a time ending in 15:30.250 this is (15 * 60 + 30) * 1000000 + 250 * 1000 = 930250000
    // microseconds past the hour. With 26 characters the last three digits are added as single
    // microseconds.
    const qint64 us = (number(14, 2) * 60 + number(17, 2)) * 1000000 + number(20, 3) * 1000 +
                      (n == 26 ? number(23, 3) : 0);
    return DateTime::fromMicros(*start_ + us, false);
}

bool isSaleRowKeyTextOf(const QString& text, const SaleRowKey& key) {
    // The compact JSON of two plain texts is the texts between its quotes.
    if (!isPlainAscii(key.scope) || !isPlainAscii(key.id)) return saleRowKeyText(key) == text;
    const qsizetype scope = key.scope.size();
    // The seven characters are [" before the scope, "," between the two and "] at the end. Scope
    // store:S with id 42 gives 7 + 2 + 7 = 16, the length of ["store:S","42"]. The comparison
    // builds no string, unlike the general case above.
    if (text.size() != scope + key.id.size() + 7) return false;
    const QStringView t(text);
    return t.startsWith(u"[\"") && t.mid(2, scope) == key.scope &&
           t.mid(2 + scope, 3) == u"\",\"" && t.mid(5 + scope, key.id.size()) == key.id &&
           t.endsWith(u"\"]");
}

SaleRef scanSaleRow(const QString& text) { return scanSaleUtf8(text.toUtf8()); }

SaleRef scanSaleUtf8(QByteArray utf8) {
    auto owned = std::make_shared<const QByteArray>(std::move(utf8));
    // Both are read before owned is moved away in the call. The bytes themselves do not move,
    // since the byte array stays in the block that the shared pointer owns.
    const char* data = owned->constData();
    const qsizetype size = owned->size();
    return scanSaleSpan(std::move(owned), data, size);
}

// Reads a row in up to three ways, the cheapest first: plainHead, then the library for the head
// members alone, then a full decode when the text cannot be split. The first two return a record
// that points into data, so owner must keep those bytes alive and unchanged. The last returns a
// decoded record and lets the owner go. Errors are thrown to the caller.
SaleRef scanSaleSpan(std::shared_ptr<const void> owner, const char* data, qsizetype size,
                     SaleDateCache* dates) {
    const QByteArray utf8 = QByteArray::fromRawData(data, size);
    const std::string_view t(data, size_t(size));
    std::vector<std::pair<std::string_view, std::string_view>> members;
    members.reserve(48);
    // Not one map as read here, or a key written with an escape (which the
    // reading below would match as its raw bytes): the full reading decides,
    // and names the error as it always has.
    const auto escapedKey = [&] {
        for (const auto& member : members)
            if (member.first.find('\\') != std::string_view::npos) return true;
        return false;
    };
    if (!topLevelMembers(t, members) || escapedKey()) return makeSaleRef(decodeSaleText(utf8));
    if (std::optional<Sale> s = plainHead(members, dates))
        return std::make_shared<const SaleRecord>(SaleRecord::Scanned{}, std::move(*s),
                                                  std::move(owner), data, size);
    Json head = Json::object();
    std::optional<std::string_view> lines;
    for (const auto& [key, value] : members) {
        if (key == "lines") {
            lines = value;
            continue;
        }
        for (const std::string_view wanted : kHeadMembers)
            if (key == wanted) {
                // Only the head's members go through the parser, one value at a time. The others
                // stay raw text until sale() decodes the row.
                head[std::string(key)] =
                    platform::jsonParseUtf8(QByteArray(value.data(), qsizetype(value.size())));
                break;
            }
    }
    Sale s;
    s.id = platform::json::requireText(head, "id");
    s.receiptNo = platform::json::optText(head, "receiptNo").value_or(s.id);
    s.storeId = platform::json::requireText(head, "storeId");
    s.soldBy = platform::json::requireText(head, "soldBy");
    s.createdAt = platform::json::requireDate(head, "createdAt");
    if (!lines || *lines == "null")
        throw platform::FormatError(QStringLiteral("lines: required list missing"));
    // Only the opening bracket is looked at. Damage inside the list shows up when the row is
    // decoded, where it marks the record unreadable instead of throwing.
    if (lines->front() != '[') throw platform::FormatError(QStringLiteral("lines: expected list"));
    platform::json::requireNumber(head, "subtotal");
    platform::json::requireNumber(head, "total");
    s.status = platform::json::enumOr(head, "status", kSaleStatusNames, SaleStatus::active);
    s.cloudSynced = platform::json::flagOr(head, "cloudSynced", false);
    s.stockApplied = platform::json::flagOr(head, "stockApplied", false);
    s.receiptPrinted = platform::json::flagOr(head, "receiptPrinted", false);
    return std::make_shared<const SaleRecord>(SaleRecord::Scanned{}, std::move(s), std::move(owner),
                                              data, size);
}

// Records are shared and const, so a change of flags makes a new record; the same reference comes
// back when nothing changes. Encodings already made are carried over, which saves encoding the
// whole sale again for three flags.
SaleRef withFlags(const SaleRef& row, bool cloudSynced, bool stockApplied, bool receiptPrinted) {
    const Sale& h = row->head();
    if (h.cloudSynced == cloudSynced && h.stockApplied == stockApplied &&
        h.receiptPrinted == receiptPrinted)
        return row;
    Sale next = row->sale();
    next.cloudSynced = cloudSynced;
    next.stockApplied = stockApplied;
    next.receiptPrinted = receiptPrinted;
    auto copy = std::make_shared<SaleRecord>(std::move(next));
    std::optional<QString> json;
    {
        std::lock_guard lock(recordLock(row.get()));
        if (row->encodings_) {
            // The upload text has no flags in it, so it is valid for the copy as it stands. The
            // copy's own lock is not taken: nobody else can see it yet, and its mutex might be the
            // one held here.
            copy->encodings().upload = row->encodings_->upload;
            json = row->encodings_->json;
        }
    }
    // The patching runs on a local copy of the text, outside the lock. If the run is not found,
    // the copy has no JSON yet and json() makes it when asked.
    if (json)
        if (const auto run = flagsRun(*json)) {
            QString text = json->left(run->first);
            text.append(flagsText(cloudSynced, stockApplied, receiptPrinted));
            text.append(QStringView(*json).mid(run->second));
            copy->encodings().json = std::move(text);
        }
    return copy;
}

// True when sending b would repeat what a sends; a difference in the three flags does not count.
// Two nulls are not the same upload. The cheap tests come first, since uploadText may have to
// decode and encode both rows.
bool sameUpload(const SaleRef& a, const SaleRef& b) {
    if (!a || !b || !(a->key() == b->key())) return false;
    return a == b || a->uploadText() == b->uploadText();
}

namespace {
// A pool grown past this stops taking new texts (it still shares the ones
// it has): a field that turns out unique per sale must not grow it for good.
constexpr qsizetype kPoolLimit = 200000;
}  // namespace

// The caller holds mutex_. A known text is replaced by the pool's equal copy, so both use one
// buffer; a new one becomes the pool's copy while there is room.
void SaleTextPool::share(QString& text) {
    if (text.isEmpty()) return;
    const auto it = texts_.constFind(text);
    if (it != texts_.cend()) {
        text = *it;
    } else if (texts_.size() < kPoolLimit) {
        texts_.insert(text);
    }
}

void SaleTextPool::share(Sale& sale) {
    // Held once for the whole sale, since the texts below all go through the overload that takes
    // no lock.
    std::lock_guard lock(mutex_);
    share(sale.storeId);
    share(sale.soldBy);
    for (PaymentSplit& p : sale.payments) share(p.label);
    share(sale.memberId);
    share(sale.memberPhone);
    share(sale.memberName);
    // A decoded sale holds its block alone: this takes no copy.
    const auto text = [this](QString& t) { share(t); };
    SaleRareFields& rare = sale.rareFields;
    rare.edit<RareField::courierId>(text);
    rare.edit<RareField::courierName>(text);
    rare.edit<RareField::buyerName>(text);
    rare.edit<RareField::buyerTaxId>(text);
    rare.edit<RareField::buyerAddress>(text);
    rare.edit<RareField::buyerPhone>(text);
}

qsizetype SaleTextPool::size() const {
    std::lock_guard lock(mutex_);
    return texts_.size();
}

// "R-123456-0007" and "123456-0007" both give "123456". A number that is too short gives what is
// there, perhaps nothing, so callers cannot count on six characters.
QString receiptDayOf(const QString& receiptNo) {
    return receiptNo.startsWith(QLatin1String("R-")) ? receiptNo.mid(2, 6) : receiptNo.left(6);
}

// ---- the old one-text history ------------------------------------------------------

namespace {

// Positions count UTF-16 units of the QString, not bytes of its UTF-8 form.
struct Span {
    qsizetype pos;
    qsizetype len;
};

// The element spans of a JSON list, up to the first place where the text
// stops being one.
bool splitList(const QString& text, QList<Span>& spans) {
    // Finds where the elements lie without parsing them. Spans found before a failure are left in
    // the list for the caller: a text cut off inside its third element returns false with two
    // spans.
    const QChar* d = text.constData();
    const qsizetype n = text.size();
    qsizetype i = 0;
    auto skipSpace = [&] {
        while (i < n && isSpace(d[i].unicode())) ++i;
    };
    skipSpace();
    if (i >= n || d[i] != u'[') return false;
    ++i;
    skipSpace();
    if (i < n && d[i] == u']') {
        ++i;
        skipSpace();
        return i == n;
    }
    while (true) {
        skipSpace();
        const qsizetype start = i;
        // Both kinds of bracket share one count, so [} is not noticed here; parsing the element
        // finds it. A comma or closing bracket ends the element only at depth 0 and outside a
        // string.
        int depth = 0;
        bool inText = false;
        for (; i < n; ++i) {
            const char16_t c = d[i].unicode();
            if (inText) {
                if (c == u'\\')
                    ++i;
                else if (c == u'"')
                    inText = false;
                continue;
            }
            if (c == u'"')
                inText = true;
            else if (c == u'{' || c == u'[')
                ++depth;
            else if (c == u'}' || c == u']') {
                if (depth == 0) break;
                --depth;
            } else if (c == u',' && depth == 0)
                break;
        }
        // The text ended inside an element, or a brace closed that was never opened. The element
        // begun is not added.
        if (i >= n || d[i] == u'}') return false;
        qsizetype end = i;
        while (end > start && isSpace(d[end - 1].unicode())) --end;
        // Trailing space is cut off because the digest of an unreadable element is taken over
        // exactly this span. For [1, 2] the spans are 1 at position 1 and 2 at position 4.
        spans.append({start, end - start});
        if (d[i] == u',') {
            ++i;
            continue;
        }
        ++i;
        skipSpace();
        return i == n;
    }
}

}  // namespace

OldHistory readOldHistory(const QString& text) {
    QList<Span> spans;
    OldHistory out;
    // A broken list does not stop the reading: the elements in front of the break are still
    // returned, with complete false and the reason in damage.
    out.complete = splitList(text, spans);
    if (!out.complete) out.damage = QStringLiteral("not a JSON list");

    // Reading the elements is what takes the time: it runs on every worker.
    struct Read {
        QString rowKey;
        QString shop;
        QString error;  // the type of the error that made it unreadable
        bool json = false;
        bool readable = false;
    };
    // One slot per element, allocated before the workers start, so that chunks write to separate
    // slots without a lock. The loop further down then goes through them in text order, whatever
    // order the chunks ran in.
    std::vector<Read> read(size_t(spans.size()));
    platform::forEachChunk(spans.size(), [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) {
            const QStringView view = QStringView(text).mid(spans[i].pos, spans[i].len);
            Read& r = read[size_t(i)];
            Json element;
            try {
                element = platform::jsonParseUtf8(view.toUtf8());
            } catch (const std::exception& e) {
                // Not JSON: the text is damaged from here on.
                r.error = platform::errorTypeName(e);
                continue;
            }
            r.json = true;
            if (element.is_object()) {
                try {
                    const Sale sale = Sale::fromJson(element);
                    r.rowKey = saleRowKeyText(saleKeyOf(sale));
                    r.shop = fenceShopOfStoreId(sale.storeId);
                    r.readable = true;
                    continue;
                } catch (const std::exception& e) {
                    // JSON but not a sale: kept as it is, under its digest.
                    r.error = platform::errorTypeName(e);
                }
            } else {
                r.error = QStringLiteral("not a map");
            }
            // There is no Sale to ask, so the shop is looked up in the JSON itself. The digest is
            // taken from the element's original text, not from a new encoding, which could differ
            // in spacing or number form.
            r.shop = fenceShopOf(element);
            r.rowKey = unreadableRowKeyText(r.shop, view.toString());
        }
    });

    QHash<QString, qsizetype> at;
    for (qsizetype i = 0; i < spans.size(); ++i) {
        Read& r = read[size_t(i)];
        // The first element that is not JSON ends the history, and later ones are dropped even if
        // they parsed. Its error replaces the general message set above.
        if (!r.json) {
            out.complete = false;
            out.damage = r.error;
            break;
        }
        // The old value of the counter is compared, so only the first unreadable element supplies
        // the error. An unreadable text that occurs twice counts twice, although it ends up as one
        // element.
        if (!r.readable && out.unreadable++ == 0) out.unreadableError = r.error;
        OldHistoryElement e{spans[i].pos, spans[i].len, std::move(r.rowKey), std::move(r.shop),
                            r.readable};
        // A sale stored twice keeps its first place and its last text.
        if (const auto it = at.constFind(e.rowKey); it != at.cend()) {
            out.elements[*it] = std::move(e);
            continue;
        }
        // The size is taken before the append, which makes it the index the element is about to
        // get.
        at.insert(e.rowKey, out.elements.size());
        out.elements.append(std::move(e));
    }
    return out;
}

}  // namespace korvanta
