#include "app/services/sync/sale_history_rows.h"

#include <QByteArray>
#include <QHashFunctions>

#include "app/domain/store_id.h"
#include "platform/async/async.h"
#include "platform/json/json.h"

namespace korvanta {

using platform::Json;

namespace {

// The fence's own shop-id form (ten digits, 06..09), checked without a
// regular expression: it runs once per stored row.
bool isFenceShopId(const QString& id) {
    if (id.size() != 10 || id[0] != u'0' || id[1] < u'6' || id[1] > u'9') return false;
    for (QChar c : id)
        if (c < u'0' || c > u'9') return false;
    return true;
}

QString fenceShopOf(const Json& element) {
    if (!element.is_object()) return {};
    for (const char* name : {"storeId", "shopId"}) {
        const auto it = element.find(name);
        if (it == element.end() || it->is_null()) continue;
        if (!it->is_string()) return {};
        const QString id = platform::qstr(it->get<std::string>());
        return isFenceShopId(id) ? id : QString();
    }
    return {};
}

bool isSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

constexpr int kDecodeSlice = 32;
constexpr int kEncodeSlice = 128;

}  // namespace

size_t qHash(const SaleRowKey& key, size_t seed) noexcept {
    return qHashMulti(seed, key.id, key.scope);
}

QString saleScopeFor(const QString& storeId) {
    const QString shop = StoreId::normalized(storeId);
    if (!shop.isEmpty()) return QStringLiteral("store:") + shop;
    return QStringLiteral("unscoped:") + storeId;
}

SaleRowKey saleKeyFor(const QString& storeId, const QString& saleId) {
    return {saleId, saleScopeFor(storeId)};
}

SaleRowKey saleKeyOf(const Sale& sale) { return saleKeyFor(sale.storeId, sale.id); }

QString saleJournalKey(const SaleRowKey& key) {
    Json pair = Json::array();
    pair.push_back(platform::jsonText(key.scope));
    pair.push_back(platform::jsonText(key.id));
    const std::string text = platform::jsonDumpUtf8(pair);
    const QByteArray encoded =
        QByteArray(text.data(), qsizetype(text.size())).toBase64(QByteArray::Base64UrlEncoding);
    return QLatin1String(kSaleJournalPrefix) + QString::fromLatin1(encoded);
}

QString legacySaleJournalKey(const QString& saleId) {
    return QLatin1String(kLegacySaleJournalPrefix) + saleId;
}

bool isSaleJournalKey(const QString& key) {
    return key.startsWith(QLatin1String(kLegacySaleJournalPrefix)) ||
           key.startsWith(QLatin1String(kSaleJournalPrefix));
}

// ---- rows ----------------------------------------------------------------------

SaleRecord::SaleRecord(Sale sale)
    : sale_(std::move(sale)), key_(saleKeyOf(sale_)), shopId_(StoreId::normalized(sale_.storeId)) {}

SaleRecord::SaleRecord(Sale sale, QString encoded) : SaleRecord(std::move(sale)) {
    json_ = std::move(encoded);
}

const QString& SaleRecord::json() const {
    if (!json_) json_ = platform::jsonDump(sale_.toJson());
    return *json_;
}

const std::string& SaleRecord::uploadText() const {
    if (!upload_) {
        Json map = sale_.toJson();
        map.erase("cloudSynced");
        map.erase("stockApplied");
        map.erase("receiptPrinted");
        upload_ = platform::jsonDumpUtf8(map);
    }
    return *upload_;
}

SaleRef makeSaleRef(Sale sale) { return std::make_shared<const SaleRecord>(std::move(sale)); }

SaleRef withFlags(const SaleRef& row, bool cloudSynced, bool stockApplied, bool receiptPrinted) {
    const Sale& s = row->sale();
    if (s.cloudSynced == cloudSynced && s.stockApplied == stockApplied &&
        s.receiptPrinted == receiptPrinted)
        return row;
    Sale next = s;
    next.cloudSynced = cloudSynced;
    next.stockApplied = stockApplied;
    next.receiptPrinted = receiptPrinted;
    return makeSaleRef(std::move(next));
}

bool sameUpload(const SaleRef& a, const SaleRef& b) {
    if (!a || !b || !(a->key() == b->key())) return false;
    return a == b || a->uploadText() == b->uploadText();
}

// ---- snapshot text -------------------------------------------------------------

QCoro::Task<DecodedSnapshot> decodeSaleSnapshot(QString text,
                                                std::shared_ptr<const StoredSnapshot> known,
                                                platform::Timers* timers,
                                                std::function<bool()> stop) {
    DecodedSnapshot out;
    const QChar* d = text.constData();
    const qsizetype n = text.size();
    qsizetype i = 0;
    auto skipSpace = [&] {
        while (i < n && isSpace(d[i].unicode())) ++i;
    };
    auto fail = [&](const char* why) {
        out.complete = false;
        out.error = QString::fromLatin1(why);
    };
    skipSpace();
    if (i >= n || d[i] != u'[') {
        fail("sale history is not a JSON list");
        co_return out;
    }
    ++i;
    skipSpace();
    if (i < n && d[i] == u']') {
        ++i;
        skipSpace();
        if (i == n)
            out.complete = true;
        else
            fail("sale history is not a JSON list");
        co_return out;
    }
    qsizetype cursor = 0;  // walks `known` in step with the stored elements
    int count = 0;
    while (true) {
        skipSpace();
        const qsizetype start = i;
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
        if (i >= n || d[i] == u'}') {
            fail("sale history is not a JSON list");
            co_return out;
        }
        qsizetype end = i;
        while (end > start && isSpace(d[end - 1].unicode())) --end;
        const TextSpan span{text, start, end - start};
        bool done = false;
        if (known) {
            const auto& rows = known->rows;
            while (cursor < rows.slotCount() && !rows.slotValue(cursor)) ++cursor;
            if (cursor < rows.slotCount()) {
                const StoredElement* k = rows.slotValue(cursor);
                if (k->text.view() == span.view()) {
                    out.snapshot.rows.set(rows.slotKey(cursor), StoredElement{k->row, span});
                    ++cursor;
                    done = true;
                }
            }
        }
        if (!done) {
            const QByteArray utf8 = span.view().toUtf8();
            Json element = Json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
            if (element.is_discarded()) {
                fail("sale history is not a JSON list");
                co_return out;
            }
            SaleRef row;
            if (element.is_object()) {
                try {
                    row = makeSaleRef(Sale::fromJson(element));
                } catch (const std::exception&) {
                }
            }
            if (row) {
                out.snapshot.rows.set(row->key(), StoredElement{row, span});
                if (known)
                    if (const qsizetype at = known->rows.slotOf(row->key()); at >= 0)
                        cursor = at + 1;
            } else {
                out.snapshot.unreadable.append(UnreadableElement{span, fenceShopOf(element)});
            }
        }
        if (d[i] == u',') {
            ++i;
        } else {
            ++i;
            skipSpace();
            if (i != n) {
                fail("sale history is not a JSON list");
                co_return out;
            }
            out.complete = true;
            co_return out;
        }
        if (++count % kDecodeSlice == 0 && timers) {
            co_await platform::delay(*timers, 0);
            if (stop && stop()) {
                fail("sale history read abandoned");
                co_return out;
            }
        }
    }
}

QCoro::Task<QString> encodeSaleSnapshot(StoredSnapshot& snapshot, QSet<QString>& shops,
                                        platform::Timers* timers) {
    qsizetype total = 2;
    snapshot.rows.forEach(
        [&](const SaleRowKey&, const StoredElement& e) { total += e.text.len + 1; });
    for (const auto& u : snapshot.unreadable) total += u.text.len + 1;
    QString out;
    out.reserve(total);
    out.append(u'[');
    std::vector<qsizetype> positions;
    positions.reserve(size_t(snapshot.rows.size() + snapshot.unreadable.size()));
    int count = 0;
    QString lastShop;
    auto append = [&](const TextSpan& span) {
        if (count > 0) out.append(u',');
        positions.push_back(out.size());
        out.append(span.view());
        ++count;
    };
    for (qsizetype s = 0; s < snapshot.rows.slotCount(); ++s) {
        const StoredElement* e = std::as_const(snapshot.rows).slotValue(s);
        if (!e) continue;
        append(e->text);
        const QString& store = e->row->sale().storeId;
        if (store != lastShop && isFenceShopId(store)) {
            shops.insert(store);
            lastShop = store;
        }
        if (count % kEncodeSlice == 0 && timers) co_await platform::delay(*timers, 0);
    }
    for (const auto& u : snapshot.unreadable) {
        append(u.text);
        if (!u.shop.isEmpty()) shops.insert(u.shop);
        if (count % kEncodeSlice == 0 && timers) co_await platform::delay(*timers, 0);
    }
    out.append(u']');
    // Spans now point into the text that is about to be stored, so the
    // previous value can be freed.
    size_t p = 0;
    for (qsizetype s = 0; s < snapshot.rows.slotCount(); ++s) {
        StoredElement* e = snapshot.rows.slotValue(s);
        if (!e) continue;
        e->text = TextSpan{out, positions[p++], e->text.len};
    }
    for (auto& u : snapshot.unreadable) u.text = TextSpan{out, positions[p++], u.text.len};
    co_return out;
}

}  // namespace korvanta
