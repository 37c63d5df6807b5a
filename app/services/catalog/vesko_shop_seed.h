#pragma once
// The partner shop's catalog: a product CSV file kept gzipped and Base64
// encoded in its cloud seed document (shopCatalogSeed/<partner id>), with
// the last document that passed every check kept on the device. At every
// sign-in of that shop the bootstrap hands over to applyVeskoShopSeed.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "app/core/seams/catalog_bootstrap.h"
#include "app/services/catalog/central_image_sync.h"
#include "app/services/csv/product_csv.h"
#include "platform/async/async.h"
#include "platform/json/json.h"
#include "platform/state/provider_container.h"

namespace korvanta {

inline constexpr const char* kVeskoSeedCollection = "shopCatalogSeed";
inline constexpr const char* kVeskoSeedSchema = "catalog_seed_v1";
inline constexpr const char* kVeskoSnapshotKey = "korvanta_vesko_catalog_snapshot_v1";
inline constexpr qsizetype kVeskoSeedMaxBase64 = 716800;
inline constexpr qsizetype kVeskoSeedMaxBytes = 8388608;
inline constexpr qsizetype kVeskoSeedMaxRows = 12000;
inline constexpr qint64 kVeskoSeedReadTimeoutMs = 5000;
// The product loop yields to the event loop before every this many rows at
// most, sooner once a loop slice is used up.
inline constexpr qsizetype kVeskoSeedYieldRows = 400;

// A seed document read from somewhere else than the cloud client; none
// when there is no document.
using VeskoSeedCloudRead = std::function<QCoro::Task<std::optional<platform::Json>>()>;
// (readCloud, store id) -> rows; an empty readCloud reads the cloud client.
using VeskoCatalogRowsLoader =
    std::function<QCoro::Task<QList<ProductCsvRow>>(VeskoSeedCloudRead readCloud, QString storeId)>;

// The document's rows. FormatError, in the order checked:
// "แคตตาล็อกไม่ตรงร้าน" (store or schema), "ขนาดแคตตาล็อกไม่ถูกต้อง" (the
// Base64 text), "ตรวจสอบไฟล์สินค้าไม่ผ่าน" (codecs, size, digest, UTF-8),
// "ข้อมูลสินค้าไม่ครบหรือไม่ถูกต้อง" (row count, bad rows).
QList<ProductCsvRow> decodeVeskoCatalogSnapshot(const platform::Json& document);

// The cloud document (within 5 s), kept on the device once it passed every
// check; else the device copy (only for the exact partner id). FormatError
// "แคตตาล็อกไม่ตรงร้าน" for another shop; StateError
// "ยังไม่มีข้อมูลสินค้าในเครื่อง กรุณาเชื่อมต่ออินเทอร์เน็ตแล้วลองอีกครั้ง" when
// neither gives rows.
QCoro::Task<QList<ProductCsvRow>> loadVeskoProductRows(platform::EngineContext& ctx,
                                                       VeskoSeedCloudRead readCloud = {},
                                                       std::optional<QString> storeId = {});

inline const platform::Provider<VeskoCatalogRowsLoader> veskoCatalogRowsLoaderProvider{
    "veskoCatalogRowsLoader", [](platform::Ref& ref) {
        platform::EngineContext* ctx = &ref.engine();
        return VeskoCatalogRowsLoader([ctx](VeskoSeedCloudRead readCloud, QString storeId) {
            return loadVeskoProductRows(*ctx, std::move(readCloud), std::move(storeId));
        });
    }};

// Fills the index, the ledger and the categories from the rows, applies
// the orders and the stored patches, then sets the catalog ready; goes on
// in the background with cached photos, the central catalog, the image sync
// and the members. Never fails: before ready a failure sets the bootstrap
// error.
QCoro::Task<void> applyVeskoShopSeed(CentralSyncCaller caller, StoreSession session,
                                     CatalogBootstrapRun run, platform::SharedTask<void> preload);

}  // namespace korvanta
