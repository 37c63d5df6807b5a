/*
 * Works out what the till shows: the category list and the products on the chosen shelf, in
 * display order. Two cached walks over the catalog supply the home shelf and the categories that
 * products name; the two builders combine these with the session, search text, mode and saved
 * orders they watch. A non-blank search wins over the chosen shelf, and a saved order is applied
 * last, in general mode. Product lists travel as shared pointers to const lists, so a changed
 * order means a new list.
 */
#include "app/features/till/shelf_cells.h"

#include <QHash>
#include <algorithm>
#include <utility>

#include "app/core/providers/app_providers.h"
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

// Sorts in place. The sort is stable, so products with equal number and equal name keep the order
// in which they came in.
void sortShelf(QList<Product>& products) {
    if (products.size() >= 2)
        std::stable_sort(products.begin(), products.end(), shelfProductBefore);
}

// The home shelf, sorted, once per catalog revision: the walk over every
// product is not repeated for a search text or a shelf switch.
const platform::DerivedProvider<ShelfProducts> homeShelfProvider{
    "homeShelf", [](platform::Ref& ref) {
        // The value is unused. The index is changed in place, for example by setSortOrder during a
        // move, so the revision is what tells this cell to walk the products again.
        ref.watch(catalogRevisionProvider);
        const CatalogIndex& index = ref.watch(catalogIndexProvider);
        QList<Product> home;
        for (const Product& p : index.products())
            if (p.showOnCashier) home.append(p);
        sortShelf(home);
        return ShelfProducts(std::make_shared<const QList<Product>>(std::move(home)));
    }};

// Category ids that products carry, once per catalog revision.
const platform::DerivedProvider<NamedCategories> productCategoriesProvider{
    "productCategories", [](platform::Ref& ref) {
        ref.watch(catalogRevisionProvider);
        const CatalogIndex& index = ref.watch(catalogIndexProvider);
        QList<NamedCategory> out;
        QSet<QString> seen;
        for (const Product& p : index.products()) {
            // The first product with an id settles its name, even when that name is blank; the id
            // then stands in for it. Two products with id c1, named Tea and then Drinks, yield c1
            // as Tea.
            if (!p.categoryId || p.categoryId->isEmpty() || seen.contains(*p.categoryId)) continue;
            seen.insert(*p.categoryId);
            const QString name = p.categoryName ? p.categoryName->trimmed() : QString();
            out.append({*p.categoryId, name.isEmpty() ? *p.categoryId : name});
        }
        return NamedCategories(std::make_shared<const QList<NamedCategory>>(std::move(out)));
    }};

bool categoryBefore(const Category& a, const Category& b) {
    if (a.sortOrder != b.sortOrder) return a.sortOrder < b.sortOrder;
    return a.name < b.name;
}

}  // namespace

// Lower numbers come first and the name breaks a tie: B at 10 stands before A at 20, while at
// equal numbers A stands before B.
bool shelfProductBefore(const Product& a, const Product& b) {
    if (a.sortOrder != b.sortOrder) return a.sortOrder < b.sortOrder;
    // QString's operator< compares UTF-16 code units, without locale rules.
    return a.name < b.name;
}

std::shared_ptr<DeviceShelfSizeStore> makeShelfCardSizeStore(platform::Ref& ref) {
    const SessionPtr session = ref.watch(sessionProvider);
    // Stays unset without a session, which differs from a session whose store id is an empty
    // string.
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
    // Maps an id to its index in the list being built. The indexes hold because the list is only
    // appended to or overwritten in place until this map is no longer used.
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
        // With 999 a category known only from products follows recorded ones numbered 10 or 20 but
        // precedes one numbered 1000. Several of them fall back to name order.
        out.append(Category{n.id, storeId, n.name, 999});
    }

    if (!savedOrder.isEmpty()) {
        const VeskoLayoutAliases aliases = ref.watch(veskoLayoutAliasesProvider);
        // A saved order replaces the sort by number and name below. The callback renumbers a copy
        // of the category.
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
    const auto empty = [] { return std::make_shared<const QList<Product>>(); };
    // An empty list, not a null pointer, so the result can be dereferenced without a test.
    if (!ref.watch(catalogReadyProvider)) return empty();
    ref.watch(catalogRevisionProvider);
    const CatalogIndex& index = ref.watch(catalogIndexProvider);
    const QString query = ref.watch(shelfQueryProvider).trimmed();
    const QString key = ref.watch(shelfCategoryProvider);
    const ShelfMode mode = ref.watch(shelfModeProvider);

    if (!query.isEmpty()) {
        // The search applies its limit before the sort, so sorting arranges the hits but does not
        // choose them.
        QList<Product> found = index.search(query, CatalogIndex::kDefaultSearchLimit);
        sortShelf(found);
        return std::make_shared<const QList<Product>>(std::move(found));
    }

    ShelfProducts base;
    if (key == QLatin1String(kHomeShelfKey)) {
        base = ref.watch(homeShelfProvider);
    } else {
        QList<Product> list = index.byCategory(key);
        sortShelf(list);
        base = std::make_shared<const QList<Product>>(std::move(list));
    }
    // In the other modes the saved orders are not even watched here.
    if (mode != ShelfMode::general || base->isEmpty()) return base;

    const ShelfOrders saved = ref.watch(shelfOrderByKeyProvider);
    if (saved.isEmpty()) return base;
    const VeskoLayoutAliases aliases = ref.watch(veskoLayoutAliasesProvider);
    // A shelf without a saved order yields an empty list, and the sorted base is returned as it
    // is.
    const QStringList order = aliases.shelfOrders(saved).value(key);
    if (order.isEmpty()) return base;
    return std::make_shared<const QList<Product>>(
        ShopShelfOrderStore::applyOrder(*base, order, [](const Product& p) { return p.id; }));
}

}  // namespace korvanta
