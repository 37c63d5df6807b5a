/*
 * Turns seeded ids found in saved layouts into the ids the catalog holds. build recomputes the key
 * of each seeded product and category, hashes it both ways and files the held id under both
 * results; the lookups read those tables and fall back to their argument. Products and categories
 * keep separate tables. The shop seed makes its ids with the same functions, so changing a prefix,
 * a key rule or nativeHash would give seeded items new ids that saved layouts do not name.
 */
#include "app/services/catalog/vesko_layout_aliases.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/core/providers/app_cells.h"
#include "app/domain/build_settings.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"

namespace korvanta {

namespace {

QString hex(quint32 hash) { return QString::number(hash, 16); }

QString productPrefix(const QString& storeId) {
    return QStringLiteral("p_vesko_") + storeId + u'_';
}

QString categoryPrefix(const QString& storeId) {
    return QStringLiteral("c_vesko_") + storeId + u'_';
}

// The b: and n: marks keep a barcode and an equal name apart: barcode 123 hashes b:123, while a
// product without a barcode named 123 hashes n:123.
QString productKey(const QString& barcode, const QString& name) {
    const QString trimmed = barcode.trimmed();
    if (!trimmed.isEmpty()) return QStringLiteral("b:") + trimmed;
    return QStringLiteral("n:") + name.trimmed().toLower();
}

// Duplicates are judged after mapping, so two variants of one id collapse into the place of the
// first.
QStringList mappedOnce(const QStringList& ids, const std::function<QString(const QString&)>& map) {
    QStringList out;
    QSet<QString> seen;
    for (const QString& id : ids) {
        QString mapped = map(id);
        if (seen.contains(mapped)) continue;
        seen.insert(mapped);
        out.append(std::move(mapped));
    }
    return out;
}

}  // namespace

bool isVeskoSession(const std::optional<QString>& storeId, const std::optional<QString>&) {
    return storeId && storeId->trimmed() == QLatin1String(settings::kPartnerStoreId);
}

QString stableVeskoProductId(const QString& barcode, const QString& name, const QString& storeId) {
    return productPrefix(storeId) + hex(VeskoLayoutAliases::nativeHash(productKey(barcode, name)));
}

QString stableVeskoCategoryId(const QString& name, const QString& storeId) {
    return categoryPrefix(storeId) + hex(VeskoLayoutAliases::nativeHash(name.trimmed().toLower()));
}

// Sums wrap modulo 2^32 and the mask comes only at the end, so the top two bits still take part in
// the right shifts. The single code unit 1 goes 1, 1025, 1041 in the loop, then 9369, 9373 and
// 307143837.
quint32 VeskoLayoutAliases::nativeHash(QStringView text) {
    quint32 h = 0;
    for (QChar c : text) {
        h += c.unicode();
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    return h & 0x3FFFFFFFu;
}

// Cutting the operand before each left shift keeps the shifted part below 2^29, so no sum
// overflows 32 bits. High bits dropped early are missing from later right shifts, so the result
// can differ from nativeHash in its low bits too. Short texts may still agree: the code unit 1
// gives 307143837 here as well.
quint32 VeskoLayoutAliases::webHash(QStringView text) {
    const auto low = [](quint32 x, int bits) { return x & ((quint32(1) << bits) - 1); };
    quint32 h = 0;
    for (QChar c : text) {
        h = low(h + c.unicode(), 29);
        h = low(h + (low(h, 19) << 10), 29);
        h ^= h >> 6;
    }
    h = low(h + (low(h, 26) << 3), 29);
    h ^= h >> 11;
    h = low(h + (low(h, 14) << 15), 29);
    return h;
}

// A variant claimed by two different held ids is ambiguous: it leaves the table and stays in
// conflicts, so a third claim cannot bring it back and lookups answer it unchanged. Repeating the
// same claim changes nothing, which hold relies on when both hashes agree.
void VeskoLayoutAliases::Aliases::add(const QString& variant, const QString& heldId) {
    if (conflicts.contains(variant)) return;
    const auto it = byVariant.constFind(variant);
    if (it != byVariant.cend() && *it != heldId) {
        byVariant.erase(it);
        conflicts.insert(variant);
        return;
    }
    byVariant.insert(variant, heldId);
}

// A held id that is neither variant of its key was renamed (or its barcode
// changed) and gets no aliases.
void VeskoLayoutAliases::Aliases::hold(const QString& heldId, const QString& prefix,
                                       const QString& key) {
    const QString native = prefix + hex(nativeHash(key));
    const QString web = prefix + hex(webHash(key));
    if (heldId != native && heldId != web) return;
    add(native, heldId);
    add(web, heldId);
    canonical.insert(heldId, native);
}

VeskoLayoutAliases VeskoLayoutAliases::build(const QList<Category>& categories,
                                             const QList<Product>& products,
                                             const QString& storeId) {
    VeskoLayoutAliases aliases;
    const QString productsPrefix = productPrefix(storeId);
    for (const Product& product : products) {
        if (!product.id.startsWith(productsPrefix)) continue;
        const QString barcode = product.barcodes.isEmpty() ? QString() : product.barcodes.first();
        aliases.products_.hold(product.id, productsPrefix, productKey(barcode, product.name));
    }
    const QString categoriesPrefix = categoryPrefix(storeId);
    for (const Category& category : categories) {
        if (!category.id.startsWith(categoriesPrefix)) continue;
        aliases.categories_.hold(category.id, categoriesPrefix, category.name.trimmed().toLower());
    }
    return aliases;
}

QString VeskoLayoutAliases::productId(const QString& id) const {
    return products_.byVariant.value(id, id);
}

QString VeskoLayoutAliases::categoryId(const QString& id) const {
    return categories_.byVariant.value(id, id);
}

QString VeskoLayoutAliases::canonicalProductId(const QString& id) const {
    return products_.canonical.value(id, id);
}

QString VeskoLayoutAliases::canonicalCategoryId(const QString& id) const {
    return categories_.canonical.value(id, id);
}

QStringList VeskoLayoutAliases::categoryOrder(const QStringList& ids) const {
    return mappedOnce(ids, [this](const QString& id) { return categoryId(id); });
}

QStringList VeskoLayoutAliases::mapProducts(const QStringList& ids) const {
    return mappedOnce(ids, [this](const QString& id) { return productId(id); });
}

QMap<QString, QStringList> VeskoLayoutAliases::shelfOrders(
    const QMap<QString, QStringList>& orders) const {
    // Written in ascending priority, so the later (stronger) key wins.
    std::vector<std::pair<int, QMap<QString, QStringList>::const_iterator>> ranked;
    ranked.reserve(std::size_t(orders.size()));
    for (auto it = orders.cbegin(); it != orders.cend(); ++it) {
        const QString held = categoryId(it.key());
        // If the catalog holds the webHash id, the nativeHash key ranks 2 and the held key 1. If
        // it holds the nativeHash id, that key ranks 2 and the webHash key 0. A key without
        // aliases is its own canonical id and ranks 2.
        const int priority = it.key() == canonicalCategoryId(held) ? 2 : it.key() == held ? 1 : 0;
        ranked.emplace_back(priority, it);
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QMap<QString, QStringList> out;
    for (const auto& [priority, it] : ranked) out.insert(categoryId(it.key()), mapProducts(*it));
    return out;
}

VeskoLayoutAliases buildVeskoLayoutAliases(platform::Ref& ref) {
    // The values of these two are not used; they are watched so that a change to either rebuilds
    // the aliases.
    ref.watch(catalogRevisionProvider);
    ref.watch(catalogReadyProvider);
    const QList<Category> categories = ref.watch(categoriesProvider);
    const CatalogIndex& index = ref.watch(catalogIndexProvider);
    const VeskoSessionPolicy& isPartner = ref.watch(veskoSessionPolicyProvider);
    const SessionPtr session = ref.watch(sessionProvider);
    std::optional<QString> storeId;
    std::optional<QString> storeName;
    if (session) {
        storeId = session->storeId;
        storeName = session->storeName;
    }
    // An empty policy function counts as another shop, since calling it would throw.
    if (!isPartner || !isPartner(storeId, storeName)) return {};
    // The store id goes in untrimmed, as the seed also puts it into its ids; trimming on one side
    // only would make the prefixes differ.
    return VeskoLayoutAliases::build(categories, index.products(), storeId.value_or(QString()));
}

}  // namespace korvanta
