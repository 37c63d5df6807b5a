#pragma once
// A shop's stock count while it is being taken, shared by every device of
// the shop: each device saves its lines on the device, pushes the whole
// draft as the shop's "shopStockCountDraft" cloud document and merges the
// cloud's draft into its own line by line, the later line of a product
// winning. A removed line stays behind as a removal mark with its time, so a
// device that still holds the older line takes the removal instead of
// bringing the line back (an applied count would otherwise come back and
// could be applied over later sales). Keeps nothing in memory and takes no
// locks: the merge rules keep two devices' writes safe.
//
// Callers that read a ShopCloudSyncResult include
// app/services/sync/shop_cloud_sync.h.

#include <QCoro/QCoroTask>
#include <QMap>
#include <QSet>
#include <QString>

#include "app/domain/models/stock_count_draft_line.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

struct ShopCloudSyncResult;

// Product id to its line.
using StockCountDraft = QMap<QString, StockCountDraftLine>;

class ShopStockCountDraftStore {
public:
    static constexpr const char* kKeyPrefix = "korvanta_stock_count_draft_v1_";
    static constexpr const char* kCollection = "shopStockCountDraft";
    static constexpr const char* kSchema = "stock_count_draft_v1";
    static constexpr const char* kLabel = "stockCountDraft";

    // The shop's draft without removal marks; empty for an empty store id
    // and when nothing usable is stored (an unreadable draft is logged).
    static StockCountDraft load(platform::EngineContext& ctx, const QString& storeId);
    // Products whose line was removed, here or on another device.
    static QSet<QString> removedProductIds(platform::EngineContext& ctx, const QString& storeId);
    // Adds or replaces the product's line, or marks it removed when the
    // line carries nothing; saves and pushes.
    static QCoro::Task<void> upsertLine(platform::EngineContext& ctx, QString storeId,
                                        StockCountDraftLine line);
    // Replaces the whole draft (a stored line it lacks is marked removed);
    // saves and pushes.
    static QCoro::Task<void> saveAll(platform::EngineContext& ctx, QString storeId,
                                     StockCountDraft draft);
    // Marks every line removed, on the device and in the cloud.
    static QCoro::Task<void> clear(platform::EngineContext& ctx, QString storeId);
    // Writes the device's draft as the cloud document; failures are logged.
    static QCoro::Task<void> pushToCloud(platform::EngineContext& ctx, QString storeId);
    // Merges the cloud's draft into the device's and pushes back what the
    // cloud lacks or has older.
    static QCoro::Task<ShopCloudSyncResult> pullFromCloud(platform::EngineContext& ctx,
                                                          QString storeId);
    // The later line or removal mark of a product wins; the cloud's wins a
    // tie.
    static StockCountDraft merge(const StockCountDraft& device, const StockCountDraft& cloud);

private:
    static QString _key(const QString& storeId);
    // The stored lines with their removal marks.
    static StockCountDraft _loadAll(platform::EngineContext& ctx, const QString& storeId);
    // Saves the lines and removal marks (nothing left removes the key),
    // then pushes when asked. Never fails: a failure is logged, the
    // push skipped and false answered.
    static QCoro::Task<bool> _saveLocal(platform::EngineContext& ctx, QString storeId,
                                        StockCountDraft draft, bool push = true);
};

}  // namespace korvanta
