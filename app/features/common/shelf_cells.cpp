#include "app/features/common/shelf_cells.h"

#include <QHash>
#include <algorithm>
#include <utility>
#include <vector>

#include "app/core/providers/app_cells.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/shop_category_order_store.h"
#include "app/services/catalog/shop_shelf_order_store.h"
#include "app/services/catalog/vesko_layout_aliases.h"

namespace korvanta {

namespace {

// A category that products name, as the first product in catalog order names it.
struct NamedCategory {
    QString id;
    QString name;
    bool operator==(const NamedCategory&) const = default;
};
using NamedCategories = std::shared_ptr<const QList<NamedCategory>>;

// Shelves are sorted and ordered as records: the products a rebuild takes
// are copied once, into one block the records share.
using Record = ShelfList::Record;
using ShelfView = QList<Record>;

ShelfView recordsOf(std::shared_ptr<const QList<Product>> block) {
    ShelfView view;
    view.reserve(block->size());
    for (const Product& p : *block) view.append(Record(block, &p));
    return view;
}

template <typename Keep>
ShelfView recordsOf(const QList<Product>& products, Keep keep) {
    auto block = std::make_shared<QList<Product>>();
    block->reserve(products.size());
    for (const Product& p : products)
        if (keep(p)) block->append(p);
    return recordsOf(std::shared_ptr<const QList<Product>>(std::move(block)));
}

ShelfView sorted(ShelfView view) {
    if (view.size() >= 2)
        std::stable_sort(view.begin(), view.end(), [](const Record& a, const Record& b) {
            return shelfProductBefore(*a, *b);
        });
    return view;
}

ShelfProducts listOf(ShelfView view) { return std::make_shared<const ShelfList>(std::move(view)); }

bool sameText(const QString& a, const QString& b) {
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}
bool sameText(const std::optional<QString>& a, const std::optional<QString>& b) {
    return a.has_value() == b.has_value() && (!a || sameText(*a, *b));
}
template <typename T>
bool sameList(const QList<T>& a, const QList<T>& b) {
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

// Every field alike: a record still shows and adds what the index holds.
// Texts the index kept as they were share their data, so the usual case
// costs a pointer comparison a text.
bool sameRecord(const Product& a, const Product& b) {
    return sameText(a.id, b.id) && sameText(a.storeId, b.storeId) && sameText(a.name, b.name) &&
           a.price == b.price && a.cost == b.cost && sameList(a.barcodes, b.barcodes) &&
           sameText(a.categoryId, b.categoryId) && sameText(a.categoryName, b.categoryName) &&
           sameText(a.unit, b.unit) && a.stock == b.stock && sameText(a.imageUrl, b.imageUrl) &&
           sameText(a.source, b.source) && a.hasVat == b.hasVat &&
           a.hasTaxInvoice == b.hasTaxInvoice && a.vatExempt == b.vatExempt &&
           a.enableWholesale == b.enableWholesale && a.enablePromo == b.enablePromo &&
           a.promoPrice == b.promoPrice && a.earnPoints == b.earnPoints &&
           a.trackStock == b.trackStock && a.lowStockAlert == b.lowStockAlert &&
           a.customQty == b.customQty && a.openPrice == b.openPrice &&
           a.showOnCashier == b.showOnCashier && a.consignment == b.consignment &&
           a.online == b.online && a.featured == b.featured && a.noPromo == b.noPromo &&
           a.byWeight == b.byWeight && sameList(a.wholesaleTiers, b.wholesaleTiers) &&
           sameText(a.packOfId, b.packOfId) && sameText(a.breakPackId, b.breakPackId) &&
           a.packQty == b.packQty && a.sortOrder == b.sortOrder && a.expiresAt == b.expiresAt &&
           a.updatedAt == b.updatedAt;
}

// A whole-catalog shelf (home or all) in sort order, as last made, with the
// record of every product of the index by its place there. A revision that
// changed a few products gives a list sharing every other record: a change
// that moves nothing (a sale's stock, a price) renews the record in its
// place, a renamed, renumbered or new product (or one joining or leaving
// the shelf) leaves its place and is put in its new one. Anything larger,
// or products removed from the index, sorts the shelf anew.
struct WholeShelfCache {
    static constexpr std::size_t kMaxMoves = 64;
    const CatalogIndex* index = nullptr;
    quint64 version = 0;
    std::vector<Record> bySlot;  // null for a product not on the shelf
    std::vector<int> placeOf;    // by slot, -1 for none
    std::vector<int> slotAt;     // by place
    ShelfView shelf;
};

using Keep = bool (*)(const Product&);

// The shelf's order: sort number, name, then the index's order.
bool shelfPlaceBefore(const Product& a, int slotA, const Product& b, int slotB) {
    if (shelfProductBefore(a, b)) return true;
    if (shelfProductBefore(b, a)) return false;
    return slotA < slotB;
}

// The cache brought up to the index by its few changes; false when the
// shelf has to be sorted anew.
bool followChanges(WholeShelfCache& cache, const QList<Product>& products, Keep keep) {
    const std::size_t was = cache.bySlot.size();
    const std::size_t n = std::size_t(products.size());
    if (n < was) return false;
    std::vector<std::size_t> renewed;
    std::vector<std::size_t> moved;
    for (std::size_t i = 0; i < n; ++i) {
        const Product& now = products[qsizetype(i)];
        const Record* held = i < was ? &cache.bySlot[i] : nullptr;
        if (!held || !*held) {
            if (keep(now)) moved.push_back(i);
        } else if (!sameRecord(now, **held)) {
            if (!sameText(now.id, (*held)->id)) return false;
            if (keep(now) && now.sortOrder == (*held)->sortOrder &&
                sameText(now.name, (*held)->name))
                renewed.push_back(i);
            else
                moved.push_back(i);
        }
        if (moved.size() > WholeShelfCache::kMaxMoves) return false;
    }
    for (const std::size_t i : renewed) {
        Record fresh = std::make_shared<const Product>(products[qsizetype(i)]);
        cache.shelf[cache.placeOf[i]] = fresh;
        cache.bySlot[i] = std::move(fresh);
    }
    if (moved.empty() && n == was) return true;
    cache.bySlot.resize(n);
    // The moving products leave their places, last place first.
    std::vector<int> places;
    for (const std::size_t i : moved)
        if (i < was && cache.bySlot[i]) places.push_back(cache.placeOf[i]);
    std::sort(places.begin(), places.end(), std::greater<>());
    for (const int place : places) {
        cache.shelf.removeAt(place);
        cache.slotAt.erase(cache.slotAt.begin() + place);
    }
    for (const std::size_t i : moved) {
        const Product& now = products[qsizetype(i)];
        if (!keep(now)) {
            cache.bySlot[i] = nullptr;
            continue;
        }
        Record fresh = std::make_shared<const Product>(now);
        qsizetype lo = 0;
        qsizetype hi = cache.shelf.size();
        while (lo < hi) {
            const qsizetype mid = (lo + hi) / 2;
            if (shelfPlaceBefore(*cache.shelf[mid], cache.slotAt[std::size_t(mid)], now, int(i)))
                lo = mid + 1;
            else
                hi = mid;
        }
        cache.shelf.insert(lo, fresh);
        cache.slotAt.insert(cache.slotAt.begin() + lo, int(i));
        cache.bySlot[i] = std::move(fresh);
    }
    cache.placeOf.assign(n, -1);
    for (std::size_t place = 0; place < cache.slotAt.size(); ++place)
        cache.placeOf[std::size_t(cache.slotAt[place])] = int(place);
    return true;
}

ShelfView wholeShelf(WholeShelfCache& cache, const CatalogIndex& index, Keep keep) {
    const QList<Product>& products = index.products();
    if (cache.index == &index && cache.version == index.version()) return cache.shelf;
    if (cache.index == &index && followChanges(cache, products, keep)) {
        cache.version = index.version();
        return cache.shelf;
    }
    const std::size_t n = std::size_t(products.size());
    auto block = std::make_shared<QList<Product>>();
    std::vector<int> slotOf;
    block->reserve(products.size());
    for (std::size_t i = 0; i < n; ++i)
        if (keep(products[qsizetype(i)])) {
            block->append(products[qsizetype(i)]);
            slotOf.push_back(int(i));
        }
    ShelfView records = recordsOf(std::shared_ptr<const QList<Product>>(std::move(block)));
    std::vector<int> order(std::size_t(records.size()));
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = int(k);
    std::stable_sort(order.begin(), order.end(), [&records](int a, int b) {
        return shelfProductBefore(*records[a], *records[b]);
    });
    cache.index = &index;
    cache.version = index.version();
    cache.bySlot.assign(n, nullptr);
    cache.placeOf.assign(n, -1);
    cache.slotAt.clear();
    cache.slotAt.reserve(order.size());
    cache.shelf.clear();
    cache.shelf.reserve(records.size());
    for (const int k : order) {
        const std::size_t slot = std::size_t(slotOf[std::size_t(k)]);
        cache.bySlot[slot] = records[k];
        cache.placeOf[slot] = int(cache.shelf.size());
        cache.slotAt.push_back(int(slot));
        cache.shelf.append(records[k]);
    }
    return cache.shelf;
}

struct WholeShelfCaches {
    WholeShelfCache home;
    WholeShelfCache all;
};
const platform::Provider<WholeShelfCaches> wholeShelfCachesProvider{
    "wholeShelfCaches", [](platform::Ref&) { return std::make_unique<WholeShelfCaches>(); }};

bool onHomeShelf(const Product& p) { return p.showOnCashier; }
bool onAllShelf(const Product&) { return true; }

// The home shelf, sorted, once per catalog revision: the walk over every
// product is not repeated for a search text or a shelf switch.
const platform::DerivedProvider<ShelfProducts> homeShelfProvider{
    "homeShelf", [](platform::Ref& ref) {
        ref.watch(catalogRevisionProvider);
        const CatalogIndex& index = ref.watch(catalogIndexProvider);
        const ShelfMoveHandoff& moved = ref.watch(shelfMoveHandoffProvider);
        if (moved.result && moved.result->home && moved.result->indexVersion == index.version())
            return moved.result->home();
        return listOf(wholeShelf(ref.read(wholeShelfCachesProvider).home, index, onHomeShelf));
    }};

// The last product categories and the index they were read from: sort
// numbers take no part, so a shelf's renumbering keeps them.
struct ProductCategoriesCache {
    const CatalogIndex* index = nullptr;
    quint64 version = 0;
    NamedCategories categories;
};
const platform::Provider<ProductCategoriesCache> productCategoriesCacheProvider{
    "productCategoriesCache",
    [](platform::Ref&) { return std::make_unique<ProductCategoriesCache>(); }};

// Category ids that products carry, once per change of the index.
const platform::DerivedProvider<NamedCategories> productCategoriesProvider{
    "productCategories", [](platform::Ref& ref) {
        ref.watch(catalogRevisionProvider);
        const CatalogIndex& index = ref.watch(catalogIndexProvider);
        ProductCategoriesCache& cache = ref.watch(productCategoriesCacheProvider);
        if (cache.categories && cache.index == &index &&
            cache.version == index.versionBesidesSortOrders())
            return cache.categories;
        QList<NamedCategory> out;
        QSet<QString> seen;
        for (const Product& p : index.products()) {
            if (!p.categoryId || p.categoryId->isEmpty() || seen.contains(*p.categoryId)) continue;
            seen.insert(*p.categoryId);
            const QString name = p.categoryName ? p.categoryName->trimmed() : QString();
            out.append({*p.categoryId, name.isEmpty() ? *p.categoryId : name});
        }
        cache.index = &index;
        cache.version = index.versionBesidesSortOrders();
        cache.categories = std::make_shared<const QList<NamedCategory>>(std::move(out));
        return cache.categories;
    }};

bool categoryBefore(const Category& a, const Category& b) {
    if (a.sortOrder != b.sortOrder) return a.sortOrder < b.sortOrder;
    return a.name < b.name;
}

}  // namespace

bool shelfProductBefore(const Product& a, const Product& b) {
    if (a.sortOrder != b.sortOrder) return a.sortOrder < b.sortOrder;
    // QString's operator< compares UTF-16 code units, without locale rules.
    return a.name < b.name;
}

std::shared_ptr<DeviceShelfSizeStore> makeShelfCardSizeStore(platform::Ref& ref) {
    const SessionPtr session = ref.watch(sessionProvider);
    std::optional<QString> storeId;
    if (session) storeId = session->storeId;
    return std::make_shared<DeviceShelfSizeStore>(ref.engine(), storeId);
}

QList<Category> buildSystemCategories(platform::Ref& ref) {
    ref.watch(catalogReadyProvider);
    const QList<Category> recorded = ref.watch(categoriesProvider);
    const QStringList savedOrder = ref.watch(categoryOrderIdsProvider);
    const NamedCategories named = ref.watch(productCategoriesProvider);
    const SessionPtr session = ref.watch(sessionProvider);
    const QString storeId = session ? session->storeId : QString();

    QList<Category> out;
    QHash<QString, qsizetype> placeOf;
    for (const Category& c : recorded) {
        if (const auto it = placeOf.constFind(c.id); it != placeOf.cend()) {
            out[*it] = c;  // a later record of an id replaces it in its place
            continue;
        }
        placeOf.insert(c.id, out.size());
        out.append(c);
    }
    for (const NamedCategory& n : *named) {
        if (placeOf.contains(n.id)) continue;
        placeOf.insert(n.id, out.size());
        out.append(Category{n.id, storeId, n.name, 999});
    }

    if (!savedOrder.isEmpty()) {
        const VeskoLayoutAliases aliases = ref.watch(veskoLayoutAliasesProvider);
        return ShopCategoryOrderStore::applyOrder(
            out, aliases.categoryOrder(savedOrder), [](const Category& c) { return c.id; },
            [](Category c, int sortOrder) {
                c.sortOrder = sortOrder;
                return c;
            });
    }
    std::stable_sort(out.begin(), out.end(), categoryBefore);
    return out;
}

ShelfProducts buildShelfProducts(platform::Ref& ref) {
    if (!ref.watch(catalogReadyProvider)) return std::make_shared<const ShelfList>();
    const QString query = ref.watch(shelfQueryProvider).trimmed();
    if (query.isEmpty()) return ref.watch(shelfBrowseProductsProvider);
    ref.watch(catalogRevisionProvider);
    const CatalogIndex& index = ref.watch(catalogIndexProvider);
    return listOf(sorted(recordsOf(std::make_shared<const QList<Product>>(
        index.search(query, CatalogIndex::kDefaultSearchLimit)))));
}

ShelfProducts buildShelfBrowseProducts(platform::Ref& ref) {
    const auto empty = [] { return std::make_shared<const ShelfList>(); };
    if (!ref.watch(catalogReadyProvider)) return empty();
    ref.watch(catalogRevisionProvider);
    const CatalogIndex& index = ref.watch(catalogIndexProvider);
    const QString key = ref.watch(shelfCategoryProvider);
    const ShelfMode mode = ref.watch(shelfModeProvider);

    // A move's own result, while nothing it was made from has changed since.
    // It watches what the full path below may watch.
    const ShelfMoveHandoff& moved = ref.watch(shelfMoveHandoffProvider);
    if (moved.result && mode == ShelfMode::general && moved.result->shelfKey == key &&
        moved.result->indexVersion == index.version()) {
        if (key == QLatin1String(kHomeShelfKey)) ref.watch(homeShelfProvider);
        const ShelfOrders saved = ref.watch(shelfOrderByKeyProvider);
        const VeskoLayoutAliases aliases = ref.watch(veskoLayoutAliasesProvider);
        if (aliases == VeskoLayoutAliases() && saved.value(key) == moved.result->order)
            return moved.result->shelf;
    }

    // The shelf in sort order; home comes sorted from its cache.
    ShelfProducts home;
    ShelfView view;
    if (key == QLatin1String(kHomeShelfKey)) {
        home = ref.watch(homeShelfProvider);
        view = home->entries();
    } else if (key == QLatin1String(kAllShelfKey)) {
        // byCategory("all") is every product in catalog order.
        view = wholeShelf(ref.read(wholeShelfCachesProvider).all, index, onAllShelf);
    } else {
        view = sorted(recordsOf(std::make_shared<const QList<Product>>(index.byCategory(key))));
    }
    const auto unordered = [&] { return home ? home : listOf(view); };
    if (mode != ShelfMode::general || view.isEmpty()) return unordered();

    const ShelfOrders saved = ref.watch(shelfOrderByKeyProvider);
    if (saved.isEmpty()) return unordered();
    const VeskoLayoutAliases aliases = ref.watch(veskoLayoutAliasesProvider);
    // Without aliases the mapping answers every id itself: skip walking
    // every saved shelf for it.
    const QStringList order =
        aliases == VeskoLayoutAliases() ? saved.value(key) : aliases.shelfOrders(saved).value(key);
    if (order.isEmpty()) return unordered();
    return listOf(
        ShopShelfOrderStore::applyOrder(view, order, [](const Record& p) { return p->id; }));
}

}  // namespace korvanta
