#pragma once
// The shop's catalog and the central product catalog, both ways: photos the
// shop's products lack are taken from the device's image cache and from the
// central catalog, matched by barcode in several written forms; the shop's
// own product data and photos are queued as contributions; one barcode can
// be looked up to prefill a new product.
//
// Photos taken here change only the in-memory catalog index (and the
// device records below); they never reach the product patches or the cloud.
// The demo shop neither takes central photos nor contributes.
//
// Device records, per shop: the image cache (durable text
// "korvanta_product_images_v1_<store>", barcode -> photo) and the central
// image origin ("korvanta_central_image_origin_<store>", first barcode ->
// the central photo last given to that product), which tells a photo taken
// from the central catalog from one the owner chose.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "app/domain/models/product.h"
#include "app/domain/models/session_records.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

inline constexpr const char* kProductImageCachePrefix = "korvanta_product_images_v1_";
inline constexpr const char* kCentralImageOriginPrefix = "korvanta_central_image_origin_";
// The catalog bootstrap's spacing of automatic syncs.
inline constexpr qint64 kBootstrapImageSyncIntervalMs = 600 * 1000;

struct AutoImageSyncResult {
    int pulled = 0;
    int contributed = 0;
    bool skipped = false;
    bool operator==(const AutoImageSyncResult&) const = default;
};

struct CentralSyncResult {
    int contributed = 0;
    bool operator==(const CentralSyncResult&) const = default;
};

// Who asked: the engine whose cells are read, and whether the asking screen
// is still shown. An operation that finds the caller gone, or another shop
// signed in, after a wait ends with its empty answer.
class CentralSyncCaller {
public:
    explicit CentralSyncCaller(platform::EngineContext& ctx, std::function<bool()> shown = {})
        : ctx_(&ctx), shown_(std::move(shown)) {}
    // A screen: shown while the object lives.
    static CentralSyncCaller screen(platform::EngineContext& ctx, QObject* page) {
        QPointer<QObject> guard(page);
        return CentralSyncCaller(ctx, [guard] { return !guard.isNull(); });
    }
    platform::EngineContext& engine() const { return *ctx_; }
    bool isShown() const;

private:
    platform::EngineContext* ctx_;
    std::function<bool()> shown_;
};

// ---- barcode keys -------------------------------------------------------------

// The trimmed barcode; without leading zeros when that differs (a barcode of
// zeros only keeps its form); that form left-filled with zeros to 8, 12, 13
// and 14 characters where shorter. A blank barcode gives nothing.
QStringList centralBarcodeKeys(const QString& barcode);

// Barcode key -> central item; the first item to claim a key keeps it.
using CentralBarcodeIndex = QHash<QString, CentralProduct>;
// Each item's trimmed barcode, then its trimmed id, give keys; in the order
// given (approved items first).
CentralBarcodeIndex buildCentralBarcodeIndex(const QList<CentralProduct>& items);
// The item of the first key of the first barcode that the index holds.
std::optional<CentralProduct> findCentralItem(const CentralBarcodeIndex& index,
                                              const QStringList& barcodes);

// ---- device records ----------------------------------------------------------------

// Barcode -> photo. Never fails: anything unreadable is an empty cache.
QCoro::Task<QMap<QString, QString>> loadProductImageCache(platform::EngineContext& ctx,
                                                          QString storeId);
// A failure is logged ("product image cache save failed: ...") and dropped.
QCoro::Task<void> saveProductImageCache(platform::EngineContext& ctx, QString storeId,
                                        QMap<QString, QString> cache);
// Missing reads as empty; a stored value that is not a JSON object throws.
QMap<QString, QString> loadCentralImageOrigin(platform::EngineContext& ctx, const QString& storeId);
// Through the deletion-guarded write; throws when it was not written.
QCoro::Task<void> saveCentralImageOrigin(platform::EngineContext& ctx, QString storeId,
                                         QMap<QString, QString> origin);

// ---- operations ----------------------------------------------------------------------

// Products of the index without a photo that the cache has one for; answers
// how many got one.
QCoro::Task<int> applyCachedProductImages(CentralSyncCaller caller);
// Products without a photo, or whose central photo changed since it was
// taken, get the central item's photo; then the shop's photos go into the
// image cache. Answers how many got a central photo.
QCoro::Task<int> pullCentralImagesForMissing(CentralSyncCaller caller);
// One automatic sync per engine at a time: a call during a run waits for it
// and is skipped; so is one within minIntervalMs of the end of the last
// successful run. Failures are logged and passed on.
QCoro::Task<AutoImageSyncResult> autoSyncCentralImages(CentralSyncCaller caller,
                                                       qint64 minIntervalMs, bool contribute);
// Queues the shop's products the central catalog lacks or has another photo of.
QCoro::Task<CentralSyncResult> contributeShopCatalogToCentral(CentralSyncCaller caller);
// After the product editor or the quick-add sheet saved product.
QCoro::Task<void> contributeProductEditToCentral(CentralSyncCaller caller, Product product);
// None for a blank barcode.
std::optional<CentralProduct> lookupCentralProductByBarcode(const CentralSyncCaller& caller,
                                                            const QString& barcode);

}  // namespace korvanta
