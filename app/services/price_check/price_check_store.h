#pragma once
// The shop's price-check document (`shopPriceChecks/<storeId>`): loading its
// link, switching it on or off and publishing the catalog snapshot. One per
// engine, with the short codes the price-check function gave.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

#include "app/domain/models/product.h"
#include "app/services/price_check/price_check_link.h"
#include "platform/async/async.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PriceCheckApi;

// Catalogs from this size have their snapshot built on a worker.
inline constexpr qsizetype kPriceCheckWorkerProducts = 1000;

// priceCheckCatalog, off the event loop for a large catalog. The list is an
// implicitly shared copy of the index's, read there and never changed.
QCoro::Task<PriceCheckSnapshot> priceCheckSnapshotOf(QString storeId, QList<Product> products);

class PriceCheckStore {
public:
    static constexpr const char* kCollection = "shopPriceChecks";
    static constexpr const char* kSchema = "price_check_v1";
    static constexpr qint64 kReadTimeoutMs = 20000;
    static constexpr qint64 kUpdateTimeoutMs = 20000;
    static constexpr qint64 kPublishTimeoutMs = 25000;
    static constexpr int kTokenBytes = 32;

    // api answers short codes; it outlives the store.
    PriceCheckStore(platform::EngineContext& ctx, PriceCheckApi& api);

    // None for the demo shop, a device-only shop and a shop without a
    // document; otherwise the stored link with its short code when known.
    QCoro::Task<std::optional<PriceCheckLink>> load(QString storeId);
    // Updates `enabled` and `updatedAt`; a missing document fails not-found.
    QCoro::Task<void> setEnabled(QString storeId, bool enabled);
    // Writes the snapshot, unless the stored digest and trimmed name are the
    // same. A stored token and switch are kept; a new document starts on.
    QCoro::Task<PriceCheckLink> publish(QList<Product> products, QString shopName, QString storeId);
    // The same with the snapshot already built (priceCheckSnapshotOf).
    QCoro::Task<PriceCheckLink> publishSnapshot(PriceCheckSnapshot snapshot, QString shopName,
                                                QString storeId);

    // 32 secure-random bytes, base64url without padding (43 characters).
    static QString newToken();
    static QString invalidStoreMessage();  // "รหัสร้านไม่ถูกต้อง"
    static QString noCloudMessage();  // "กรุณาเชื่อมต่อคลาวด์แล้วลองใหม่"

    const QHash<QString, QString>& shortCodeCache() const { return shortCodeCache_; }

private:
    QCoro::Task<PriceCheckLink> resolveShortCode(PriceCheckLink link);

    platform::EngineContext* ctx_;
    PriceCheckApi* api_;
    // "<storeId>:<token>" -> short code; only grows.
    QHash<QString, QString> shortCodeCache_;
    platform::AliveToken alive_;
};

}  // namespace korvanta
