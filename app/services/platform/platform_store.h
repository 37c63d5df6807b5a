#pragma once
// The device's shop registry and the central product catalog, one store per
// engine. Both are device-wide: no key or pull depends on the signed-in shop.
//
// Registry: the shops registered on this installation, their branches and
// the registry settings, under "korvanta_platform_shops_v1",
// "korvanta_platform_branches_v1" and "korvanta_platform_settings_v1" (the
// settings are read, never written here).
//
// Central catalog, in three layers: four built-in items, the seed shipped as
// the gzip-compressed JSON resource ":/assets/seed/central_catalog_tessaro.json.gz",
// and the items approved in the cloud collection "centralCatalogApproved"
// (cached under "korvanta_approved_central_v1"). The seed is loaded again at
// every start and is never copied into the preference store; the merged
// catalog is written under "korvanta_platform_catalog_v1" only while it holds
// at most 800 items. Approved items are laid over the catalog by id.
//
// Background failures (unreadable values, the seed, the approved pull, the
// list writes) never reach the callers of hydrate, ensureReady and
// refreshApprovedCatalog.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

#include "app/domain/models/session_records.h"
#include "platform/async/async.h"
#include "platform/state/change_notifier.h"
#include "platform/state/provider_container.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PlatformStore : public platform::ChangeNotifier {
public:
    static constexpr const char* kShopsKey = "korvanta_platform_shops_v1";
    static constexpr const char* kBranchesKey = "korvanta_platform_branches_v1";
    static constexpr const char* kSettingsKey = "korvanta_platform_settings_v1";
    static constexpr const char* kCatalogKey = "korvanta_platform_catalog_v1";
    static constexpr const char* kSeedVersionKey = "korvanta_central_seed_version_v1";
    static constexpr const char* kApprovedKey = "korvanta_approved_central_v1";
    static constexpr const char* kApprovedCollection = "centralCatalogApproved";
    static constexpr const char* kSeedResource = ":/assets/seed/central_catalog_tessaro.json.gz";

    static constexpr int kSeedVersion = 3;
    static constexpr int kApprovedPageSize = 500;
    static constexpr qint64 kApprovedPageTimeoutMs = 8000;
    static constexpr qint64 kApprovedSpacingMs = 5 * 60 * 1000;
    // A catalog larger than this is not written to the preference store.
    static constexpr int kStoredCatalogMax = 800;
    // Below either count the catalog is thin and the ready check reloads the seed.
    static constexpr int kThinCatalogItems = 1000;
    // Inflating the seed stops here; a larger asset is a failed load.
    static constexpr qsizetype kSeedInflateLimit = 64LL * 1024 * 1024;

    // The compressed seed asset's bytes; throws when it cannot be read.
    using SeedSource = std::function<QByteArray()>;
    // The bundled resource.
    static SeedSource resourceSeed();

    explicit PlatformStore(platform::EngineContext& ctx, SeedSource seed = resourceSeed());
    ~PlatformStore() override;

    // Loads the registry and the catalog once; every call answers the first run.
    QCoro::Task<void> hydrate();
    // Hydrates, reloads the seed while the catalog is thin, refreshes the
    // approved items and lays them over the catalog.
    QCoro::Task<void> ensureReady();
    // Pulls the approved items unless a pull runs (its run is answered) or
    // the last successful one ended less than five minutes ago.
    QCoro::Task<void> refreshApprovedCatalog();
    // Replaces the catalog by the seed; answers how many items it put
    // (0 on any failure, which is logged).
    QCoro::Task<int> loadTessaroSeedCatalog();

    // Every catalog item, by name (code units).
    QList<CentralProduct> centralProducts() const;
    // The approved items, then every catalog item, in map order: whoever
    // keeps the first item of a barcode keeps the approved one.
    QList<CentralProduct> centralProductsUnsorted() const;
    // Catalog items with a photo.
    int centralImageCount() const;
    int centralProductCount() const;

    // Newest first.
    QList<PlatformShop> shops() const;
    // By shop, its head office first, then by code.
    QList<PlatformBranch> branches() const;
    const PlatformSettings& settings() const;

    // Records a shop with its head office. The id is requestedShopId
    // (trimmed) when given, else the phone's digits when there are more
    // than 8, else "store_" and 8 random characters. An id already
    // registered fails with StateError "รหัสร้านนี้มีอยู่แล้ว: " + id before
    // anything is written.
    QCoro::Task<PlatformShop> registerShop(QString email, QString shopName, QString ownerName,
                                           QString phone, QString requestedShopId);
    QCoro::Task<void> upsertShop(PlatformShop shop);
    // A head office clears the flag of the shop's other head offices.
    QCoro::Task<void> upsertBranch(PlatformBranch branch);

    struct Impl;

private:
    std::shared_ptr<Impl> d_;
};

// The engine's store; its first read starts the hydrate without waiting.
inline const platform::StoreProvider<PlatformStore> platformStoreProvider{
    "platformStore", [](platform::Ref& ref) {
        auto store = std::make_unique<PlatformStore>(ref.engine());
        platform::detach(store->hydrate(), QStringLiteral("platform store hydrate"));
        return store;
    }};

}  // namespace korvanta
