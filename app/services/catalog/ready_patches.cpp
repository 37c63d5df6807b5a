#include "app/services/catalog/ready_patches.h"

#include <QByteArray>
#include <QHash>
#include <exception>
#include <mutex>
#include <type_traits>
#include <unordered_map>

#include "app/domain/store_id.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/catalog/stock_moves.h"
#include "platform/async/workers.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/prefs/backing_jobs.h"
#include "platform/prefs/collection_rows.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::Json;

namespace {

// Every field of Product under the key its JSON map gives it.
// clang-format off
#define KORVANTA_PRODUCT_FIELDS(X) \
    X(id) X(storeId) X(name) X(price) X(cost) X(barcodes) X(categoryId) X(categoryName) \
    X(unit) X(stock) X(imageUrl) X(source) X(hasVat) X(hasTaxInvoice) X(vatExempt) \
    X(enableWholesale) X(enablePromo) X(promoPrice) X(earnPoints) X(trackStock) \
    X(lowStockAlert) X(customQty) X(openPrice) X(showOnCashier) X(consignment) \
    X(online) X(featured) X(noPromo) X(byWeight) X(wholesaleTiers) X(packOfId) \
    X(breakPackId) X(packQty) X(sortOrder) X(expiresAt) X(updatedAt)
// clang-format on

enum Field : int {
#define KORVANTA_FIELD_ENUM(name) field_##name,
    KORVANTA_PRODUCT_FIELDS(KORVANTA_FIELD_ENUM)
#undef KORVANTA_FIELD_ENUM
        fieldCount
};
static_assert(fieldCount <= 64);

static_assert(std::is_nothrow_move_constructible_v<ReadyPatch>);

constexpr ProductFields bit(Field f) { return ProductFields(1) << f; }
constexpr ProductFields kAllFields =
    fieldCount == 64 ? ~ProductFields(0) : (ProductFields(1) << fieldCount) - 1;

const std::unordered_map<std::string, Field>& fieldOfKey() {
    static const std::unordered_map<std::string, Field> keys = {
#define KORVANTA_FIELD_KEY(name) {#name, field_##name},
        KORVANTA_PRODUCT_FIELDS(KORVANTA_FIELD_KEY)
#undef KORVANTA_FIELD_KEY
    };
    return keys;
}

// Copies from's fields named in fields into to.
void takeFields(Product& to, const Product& from, ProductFields fields) {
#define KORVANTA_FIELD_TAKE(name) \
    if (fields & bit(field_##name)) to.name = from.name;
    KORVANTA_PRODUCT_FIELDS(KORVANTA_FIELD_TAKE)
#undef KORVANTA_FIELD_TAKE
}

#undef KORVANTA_PRODUCT_FIELDS

bool flagIs(const Json& patch, const char* key, bool value) {
    const auto it = patch.find(key);
    return it != patch.end() && it->is_boolean() && it->get<bool>() == value;
}

bool hasValue(const Json& patch, const char* key) {
    const auto it = patch.find(key);
    return it != patch.end() && !it->is_null();
}

// The fields merge takes from the patch: those it names, but never the id
// or the shop, the stock only when shared, the VAT flags only when set up.
ProductFields mergedFields(const Json& patch) {
    ProductFields fields = 0;
    const auto& keys = fieldOfKey();
    for (auto it = patch.begin(); it != patch.end(); ++it)
        if (const auto f = keys.find(it.key()); f != keys.end()) fields |= bit(f->second);
    fields &= ~(bit(field_id) | bit(field_storeId) | bit(field_stock) | bit(field_hasVat) |
                bit(field_vatExempt));
    if (flagIs(patch, "stockManaged", true) && hasValue(patch, "stock")) fields |= bit(field_stock);
    if (flagIs(patch, "vatConfigured", true)) {
        if (hasValue(patch, "hasVat")) fields |= bit(field_hasVat);
        if (hasValue(patch, "vatExempt")) fields |= bit(field_vatExempt);
    }
    return fields;
}

QString incompleteMessage() { return QStringLiteral("ข้อมูลสินค้าในเครื่องไม่ครบ"); }

// Rows per page of the read: each page's texts are a block of their own,
// let go once its patches are made ready.
constexpr int kPageRows = 1000;
// A collection this short is made ready on the loop.
constexpr qsizetype kLoopRows = 100;
// Texts most products repeat (their shop, category, unit) are held once;
// the pool stops growing here.
constexpr qsizetype kPoolLimit = 4096;

struct Reader {
    VeskoLayoutAliases aliases;
    std::string storeId;
    ReadyPatchPages out;
    QHash<QString, QString> pool;

    void share(QString& text) {
        const auto it = pool.constFind(text);
        if (it != pool.cend())
            text = *it;
        else if (pool.size() < kPoolLimit)
            pool.insert(text, text);
    }
    void share(std::optional<QString>& text) {
        if (text) share(*text);
    }
    void shareTexts(ReadyPatch& patch) {
        if (!patch.product) return;
        Product& p = *patch.product;
        share(p.storeId);
        share(p.categoryId);
        share(p.categoryName);
        share(p.unit);
        share(p.source);
        if (p.id == patch.target) patch.target = p.id;
    }

    ReadyPatch rowReady(const platform::PreferenceRowPage& page,
                        const platform::PreferenceRawRow& row) const {
        if (row.key.isEmpty()) throw platform::FormatError(incompleteMessage());
        const QByteArrayView text = page.utf8Of(row);
        Json patch;
        try {
            patch = platform::jsonParseUtf8(QByteArray::fromRawData(text.data(), text.size()));
        } catch (...) {
            throw platform::FormatError(incompleteMessage());
        }
        if (!patch.is_object()) throw platform::FormatError(incompleteMessage());
        return readyPatch(row.key, std::move(patch), aliases, storeId);
    }

    // On every free worker at once; the texts are shared afterwards, on
    // the calling thread alone.
    void takePage(const platform::PreferenceRowPage& page) {
        const qsizetype n = page.rows.size();
        std::vector<ReadyPatch> made(static_cast<size_t>(n));
        std::mutex failed;
        std::exception_ptr failure;
        platform::forEachChunk(n, [&](qsizetype from, qsizetype to) {
            try {
                for (qsizetype i = from; i < to; ++i)
                    made[size_t(i)] = rowReady(page, page.rows[i]);
            } catch (...) {
                std::lock_guard lock(failed);
                if (!failure) failure = std::current_exception();
            }
        });
        if (failure) std::rethrow_exception(failure);
        for (ReadyPatch& patch : made) shareTexts(patch);
        if (!made.empty()) out.push_back(std::move(made));
    }
};

}  // namespace

ReadyPatch readyPatch(const QString& rowId, Json patch, const VeskoLayoutAliases& aliases,
                      const std::string& storeId) {
    if (const auto cat = patch.find("categoryId"); cat != patch.end() && cat->is_string()) {
        const QString held = aliases.categoryId(platform::qstr(cat->get<std::string>()));
        if (held.toStdString() != cat->get<std::string>()) *cat = held.toStdString();
    }
    ReadyPatch ready;
    ready.target = aliases.productId(rowId);
    ready.deleted = flagIs(patch, "deleted", true);
    if (ready.deleted) return ready;
    ready.restored = flagIs(patch, "deleted", false);
    ready.shared = flagIs(patch, "stockManaged", true);
    ready.moves = hasStockMoves(patch);
    if (const auto count = patch.find("stock"); count != patch.end() && count->is_number())
        ready.count = count->get<double>();
    ready.fields = mergedFields(patch);
    // A patch of another shop is taken as the bound shop's, as a new
    // product; merge keeps the held product's shop anyway.
    const auto own = patch.find("storeId");
    if (own == patch.end() || !own->is_string() || own->get<std::string>() != storeId)
        patch["storeId"] = storeId;
    try {
        ready.product = Product::fromJson(patch);
    } catch (...) {
        // Rare: the loop takes the JSON path, which reports the failure.
        ready.json = std::make_shared<const Json>(std::move(patch));
    }
    return ready;
}

Product mergeReady(const Product& held, ReadyPatch& patch) {
    if (!patch.product) return ShopProductPatchStore::merge(held, *patch.json);
    Product merged = std::move(*patch.product);
    patch.product.reset();
    takeFields(merged, held, kAllFields & ~patch.fields);
    return merged;
}

std::optional<Product> productOfReady(ReadyPatch& patch) {
    if (!patch.product) {
        if (!patch.json) return std::nullopt;
        return ShopProductPatchStore::productFromPatch(*patch.json);
    }
    std::optional<Product> made = std::move(patch.product);
    patch.product.reset();
    if (made->id.trimmed().isEmpty()) return std::nullopt;
    return made;
}

QCoro::Task<ReadyPatchPages> readReadyPatches(platform::EngineContext& ctx, QString storeId,
                                              VeskoLayoutAliases aliases) {
    const QString id = StoreId::normalized(storeId);
    if (id.isEmpty()) co_return {};
    const QString key = ShopProductPatchStore::keyFor(id);
    co_await ctx.get<ProductPatchEngine>().local.migrateOnce(key);
    platform::PreferenceStore* prefs = ctx.find<platform::PreferenceStore>();
    if (!prefs) throw platform::StateError(QStringLiteral("engine service not installed"));

    // One read of the writer thread, as UTF-8 in blocks of its own, and one
    // job of the workers that lets each page go once it is made ready: the
    // loop resumes twice, as for a whole read.
    using Pages = std::vector<platform::PreferenceRowPage>;
    platform::Completer<Pages> done;
    prefs->backing()->submit(
        [key](platform::SqliteConnection& c) {
            Pages pages;
            std::optional<qint64> after = 0;
            while (after) {
                pages.push_back(platform::rows::readPage(c, key, *after, kPageRows));
                after = pages.back().next;
            }
            return pages;
        },
        platform::completeWith(done));
    auto pages = std::make_shared<Pages>(co_await done);
    qsizetype rows = 0;
    for (const auto& page : *pages) rows += page.rows.size();

    auto reader = std::make_shared<Reader>();
    reader->aliases = std::move(aliases);
    reader->storeId = storeId.toStdString();
    std::function<bool()> take = [reader, pages]() {
        for (platform::PreferenceRowPage& page : *pages) {
            reader->takePage(page);
            page = platform::PreferenceRowPage();
        }
        return true;
    };
    if (rows <= kLoopRows)
        take();
    else
        co_await platform::onWorker<bool>(std::move(take));
    ReadyPatchPages out = std::move(reader->out);
    // The pool's texts are the products' own now; the rest is small.
    platform::freeOnWorker(std::move(reader));
    platform::freeOnWorker(std::move(pages));
    co_return out;
}

}  // namespace korvanta
