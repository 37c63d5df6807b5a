#pragma once
// The order of products on each shelf of a shop's till: per shelf key (a
// category's canonical id or a special tab's key) a list of product ids.
// Saved on the device first, each shelf with its own revision and pending
// mark, and kept in step with the shop's "shopShelfOrder" cloud document.
// Works as the category order store does, except that the cloud wins per
// shelf and an upload is a merge write of only the shelves it sends, so the
// cloud's other shelves stay as they are.
//
// Callers that read a ShopCloudSyncResult include
// app/services/sync/shop_cloud_sync.h.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

struct ShopCloudSyncResult;

class ShopShelfOrderStore {
public:
    static constexpr const char* kKeyPrefix = "korvanta_shelf_order_v1_";
    static constexpr const char* kLocalFormat = "shelf_order_local_v2";
    static constexpr const char* kCollection = "shopShelfOrder";
    static constexpr const char* kSchema = "shelf_order_v1";
    static constexpr const char* kLabel = "shelfOrder";

    // Shelf key to the product ids of that shelf.
    using ShelfOrders = QMap<QString, QStringList>;
    using Download = std::function<QCoro::Task<std::optional<ShelfOrders>>()>;
    using Upload = std::function<QCoro::Task<void>(ShelfOrders shelves)>;

    // The saved orders; empty for an empty store id. A malformed record
    // throws FormatError.
    static ShelfOrders loadAll(platform::EngineContext& ctx, const QString& storeId);
    // Saves one shelf's order (new revision, shelf pending), then
    // synchronises; a failed save is raised, a failed synchronisation only
    // logged. Nothing for an empty store id or a blank shelf key.
    static QCoro::Task<void> saveOrderedIds(platform::EngineContext& ctx, QString storeId,
                                            QString shelfKey, QStringList ids);
    // One synchronisation with the shop's cloud document; the count is 0.
    static QCoro::Task<ShopCloudSyncResult> pullFromCloud(platform::EngineContext& ctx,
                                                          QString storeId);
    // The synchronisation itself, over the given cloud actions. Never fails.
    static QCoro::Task<ShopCloudSyncResult> synchronize(platform::EngineContext& ctx,
                                                        QString storeId, Download download,
                                                        Upload upload);

    // The items in the order of the ids, then the rest in the order they
    // came; sort orders are left alone. Empty items or ids: the items
    // unchanged. Of items sharing an id the last is kept, at the first one's
    // place.
    template <typename T, typename IdOf>
    static QList<T> applyOrder(const QList<T>& items, const QStringList& orderedIds, IdOf idOf);

    static QString pendingMessage();  // "มีลำดับใหม่รอส่ง กรุณาซิงค์อีกครั้ง"
    static QString formatMessage();  // "ลำดับสินค้าไม่ถูกต้อง"

private:
    struct ShelfState {
        ShelfOrders orders;
        QMap<QString, QString> revisions;  // shelf key to its last save's revision
        QSet<QString> pending;             // shelves saved and not yet uploaded
    };
    enum class Jobs { sync, local };

    static QString _key(const QString& storeId);
    // A shelf map: an object of non-blank keys to id lists; anything else
    // throws FormatError(formatMessage()).
    static ShelfOrders _clean(const nlohmann::ordered_json& value);
    static ShelfState _load(platform::EngineContext& ctx, const QString& storeId);
    static QCoro::Task<void> _write(platform::EngineContext& ctx, QString storeId,
                                    ShelfState state);
    template <typename F>
    static auto _serial(platform::EngineContext& ctx, Jobs jobs, const QString& storeId, F job);
    static QCoro::Task<void> _upload(platform::EngineContext& ctx, QString storeId,
                                     ShelfOrders shelves);
    static QCoro::Task<std::optional<ShelfOrders>> _download(platform::EngineContext& ctx,
                                                             QString storeId);
};

template <typename T, typename IdOf>
QList<T> ShopShelfOrderStore::applyOrder(const QList<T>& items, const QStringList& orderedIds,
                                         IdOf idOf) {
    if (items.isEmpty() || orderedIds.isEmpty()) return items;
    QList<T> unique;
    QHash<QString, qsizetype> slotOf;
    for (const T& item : items) {
        const QString id = idOf(item);
        if (const auto it = slotOf.constFind(id); it != slotOf.cend()) {
            unique[*it] = item;
            continue;
        }
        slotOf.insert(id, unique.size());
        unique.append(item);
    }
    QList<bool> placed(unique.size(), false);
    QList<T> out;
    out.reserve(unique.size());
    for (const QString& id : orderedIds) {
        const auto it = slotOf.constFind(id);
        if (it == slotOf.cend() || placed[*it]) continue;
        placed[*it] = true;
        out.append(unique[*it]);
    }
    for (qsizetype i = 0; i < unique.size(); ++i)
        if (!placed[i]) out.append(unique[i]);
    return out;
}

}  // namespace korvanta
