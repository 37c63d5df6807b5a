#pragma once
// The partner shop's seeded products and categories carry ids made from a
// string hash, and saved layouts (shelf orders, category orders, product
// patches) reach this device naming them under either of two hash variants:
// nativeHash, which this client's seed uses, and webHash. The aliases map
// both variants to the id the catalog holds now, so those layouts still
// apply. For every other shop they are empty and each lookup answers its
// argument.

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <optional>

#include "app/domain/models/product.h"
#include "platform/state/provider_container.h"

namespace korvanta {

// True when the trimmed store id is the partner shop's; the name is not used.
bool isVeskoSession(const std::optional<QString>& storeId,
                    const std::optional<QString>& storeName = std::nullopt);

// "p_vesko_<store>_<hex>": the nativeHash of "b:" + the trimmed barcode, or of
// "n:" + the trimmed, lower-cased name when the barcode is blank.
QString stableVeskoProductId(const QString& barcode, const QString& name, const QString& storeId);
// "c_vesko_<store>_<hex>" of the trimmed, lower-cased name.
QString stableVeskoCategoryId(const QString& name, const QString& storeId);

class VeskoLayoutAliases {
public:
    // Over UTF-16 code units: the lowest 30 bits of a 32-bit hash.
    static quint32 nativeHash(QStringView text);
    // The same hash kept within 29 bits at every step.
    static quint32 webHash(QStringView text);

    // Empty: every lookup answers its argument.
    VeskoLayoutAliases() = default;
    static VeskoLayoutAliases build(const QList<Category>& categories,
                                    const QList<Product>& products, const QString& storeId);

    QString productId(const QString& id) const;
    QString categoryId(const QString& id) const;
    // A held seeded id's nativeHash variant; any other id itself.
    QString canonicalProductId(const QString& id) const;
    QString canonicalCategoryId(const QString& id) const;

    // Mapped through categoryId, first occurrence kept.
    QStringList categoryOrder(const QStringList& ids) const;
    // Shelf key → product ids, both mapped to held ids. When several keys
    // land on one held category, the order saved under the canonical key wins
    // over one saved under the held id, which wins over one under an alias.
    QMap<QString, QStringList> shelfOrders(const QMap<QString, QStringList>& orders) const;

    bool operator==(const VeskoLayoutAliases&) const = default;

private:
    struct Aliases {
        QHash<QString, QString> byVariant;  // variant id → held id
        QHash<QString, QString> canonical;  // held id → nativeHash variant
        QSet<QString> conflicts;            // variants two held ids claim
        void add(const QString& variant, const QString& heldId);
        void hold(const QString& heldId, const QString& prefix, const QString& key);
        bool operator==(const Aliases&) const = default;
    };
    QStringList mapProducts(const QStringList& ids) const;

    Aliases products_;
    Aliases categories_;
};

using VeskoSessionPolicy = std::function<bool(const std::optional<QString>& storeId,
                                              const std::optional<QString>& storeName)>;

// Tells the partner shop's session; isVeskoSession unless overridden.
inline const platform::Provider<VeskoSessionPolicy> veskoSessionPolicyProvider{
    "veskoSessionPolicy", [](platform::Ref&) { return VeskoSessionPolicy(isVeskoSession); }};

VeskoLayoutAliases buildVeskoLayoutAliases(platform::Ref& ref);

// Rebuilt on every catalog change (revision, ready flag, session, index,
// categories); empty, without walking the catalog, for any other shop.
inline const platform::DerivedProvider<VeskoLayoutAliases> veskoLayoutAliasesProvider{
    "veskoLayoutAliases", buildVeskoLayoutAliases};

}  // namespace korvanta
