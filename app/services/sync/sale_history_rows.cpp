#include "app/services/sync/sale_history_rows.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QHashFunctions>

#include "app/domain/store_id.h"
#include "app/services/sync/sale_history_worker.h"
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

// "storeId", or "shopId" when storeId is missing or null.
QString fenceShopOf(const Json& element) {
    if (!element.is_object()) return {};
    for (const char* name : {"storeId", "shopId"}) {
        const auto it = element.find(name);
        if (it == element.end() || it->is_null()) continue;
        if (!it->is_string()) return {};
        return fenceShopOfStoreId(platform::qstr(it->get<std::string>()));
    }
    return {};
}

bool isSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

const QString kUnreadableScope = QStringLiteral("unreadable:");
const QString kUnreadableKeyStart = QStringLiteral("[\"unreadable:");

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
    SaleRowKey key{platform::qstr((*pair)[1].get<std::string>()),
                   platform::qstr((*pair)[0].get<std::string>())};
    if (saleRowKeyText(key) != text) return std::nullopt;
    return key;
}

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
        out.append(pair.left(pair.size() - 3));
    }
    return out;
}

QString saleJournalKey(const SaleRowKey& key) {
    const std::string text = pairText(key.scope, key.id);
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

QString fenceShopOfStoreId(const QString& storeId) {
    QString shop = StoreId::normalized(storeId);
    return isFenceShopId(shop) ? shop : QString();
}

QString fenceShopOfText(const QString& text) {
    const auto element = platform::jsonTryParse(text);
    return element ? fenceShopOf(*element) : QString();
}

// ---- rows ----------------------------------------------------------------------

SaleRecord::SaleRecord(Sale sale)
    : sale_(std::move(sale)), key_(saleKeyOf(sale_)), shopId_(StoreId::normalized(sale_.storeId)) {}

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

SaleRef parseSaleRow(const QString& text) {
    const Json map = platform::jsonParse(text);
    if (!map.is_object()) throw platform::FormatError(QStringLiteral("sale row is not a map"));
    return makeSaleRef(Sale::fromJson(map));
}

SaleRef withFlags(const SaleRef& row, bool cloudSynced, bool stockApplied, bool receiptPrinted) {
    const Sale& s = row->sale();
    if (s.cloudSynced == cloudSynced && s.stockApplied == stockApplied &&
        s.receiptPrinted == receiptPrinted)
        return row;
    Sale next = s;
    next.cloudSynced = cloudSynced;
    next.stockApplied = stockApplied;
    next.receiptPrinted = receiptPrinted;
    auto copy = std::make_shared<SaleRecord>(std::move(next));
    copy->upload_ = row->upload_;
    return copy;
}

bool sameUpload(const SaleRef& a, const SaleRef& b) {
    if (!a || !b || !(a->key() == b->key())) return false;
    return a == b || a->uploadText() == b->uploadText();
}

// ---- the old one-text history ------------------------------------------------------

namespace {

struct Span {
    qsizetype pos;
    qsizetype len;
};

// The element spans of a JSON list, up to the first place where the text
// stops being one.
bool splitList(const QString& text, QList<Span>& spans) {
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
        if (i >= n || d[i] == u'}') return false;
        qsizetype end = i;
        while (end > start && isSpace(d[end - 1].unicode())) --end;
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
    std::vector<Read> read(size_t(spans.size()));
    forEachChunk(spans.size(), [&](qsizetype from, qsizetype to) {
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
            r.shop = fenceShopOf(element);
            r.rowKey = unreadableRowKeyText(r.shop, view.toString());
        }
    });

    QHash<QString, qsizetype> at;
    for (qsizetype i = 0; i < spans.size(); ++i) {
        Read& r = read[size_t(i)];
        if (!r.json) {
            out.complete = false;
            out.damage = r.error;
            break;
        }
        if (!r.readable && out.unreadable++ == 0) out.unreadableError = r.error;
        OldHistoryElement e{spans[i].pos, spans[i].len, std::move(r.rowKey), std::move(r.shop),
                            r.readable};
        // A sale stored twice keeps its first place and its last text.
        if (const auto it = at.constFind(e.rowKey); it != at.cend()) {
            out.elements[*it] = std::move(e);
            continue;
        }
        at.insert(e.rowKey, out.elements.size());
        out.elements.append(std::move(e));
    }
    return out;
}

}  // namespace korvanta
