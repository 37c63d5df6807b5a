#pragma once
// The order of a shop's categories on the till: one id list per shop, saved
// on the device first (with a revision and a pending mark) and kept in step
// with the shop's "shopCategoryOrder" cloud document, so every till of the
// shop shows the categories in the same order. A synchronisation uploads a
// pending order first, then lays the cloud's order over the device's; the
// revision checks keep a save made during a network call pending.
//
// Callers that read a ShopCloudSyncResult include
// app/services/sync/shop_cloud_sync.h.

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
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

class ShopCategoryOrderStore {
public:
    static constexpr const char* kKeyPrefix = "korvanta_category_order_v1_";
    static constexpr const char* kCollection = "shopCategoryOrder";
    static constexpr const char* kSchema = "category_order_v1";
    static constexpr const char* kLabel = "categoryOrder";

    // The cloud's order, or none when it has no document or no order.
    using Download = std::function<QCoro::Task<std::optional<QStringList>>()>;
    using Upload = std::function<QCoro::Task<void>(QStringList ids)>;

    // The saved order; empty for an empty store id. A malformed record
    // throws FormatError.
    static QStringList loadOrderedIds(platform::EngineContext& ctx, const QString& storeId);
    // Saves the order on the device (new revision, pending) and then
    // synchronises; a failed save is raised, a failed synchronisation only
    // logged. Nothing for an empty store id.
    static QCoro::Task<void> saveOrderedIds(platform::EngineContext& ctx, QString storeId,
                                            QStringList ids);
    // One synchronisation with the shop's cloud document; the count is 0.
    static QCoro::Task<ShopCloudSyncResult> pullFromCloud(platform::EngineContext& ctx,
                                                          QString storeId);
    // The synchronisation itself, over the given cloud actions. Never fails:
    // any error becomes the result's message.
    static QCoro::Task<ShopCloudSyncResult> synchronize(platform::EngineContext& ctx,
                                                        QString storeId, Download download,
                                                        Upload upload);

    // The items in the order of the ids, numbered 10, 20, 30 ... by
    // withSortOrder(item, sortOrder); items the list does not name follow,
    // sorted by id code unit by code unit. Empty items or ids: the items
    // unchanged. Of items sharing an id only the last is kept.
    template <typename T, typename IdOf, typename WithSortOrder>
    static QList<T> applyOrder(const QList<T>& items, const QStringList& orderedIds, IdOf idOf,
                               WithSortOrder withSortOrder);

    static QString pendingMessage();  // "มีลำดับใหม่รอส่ง กรุณาซิงค์อีกครั้ง"

private:
    struct OrderState {
        QStringList order;
        QString revision;  // empty when never saved in this form
        bool pending = false;
    };
    enum class Jobs { sync, local };

    static QString _key(const QString& storeId);
    static QStringList _clean(const nlohmann::ordered_json& list);
    static OrderState _load(platform::EngineContext& ctx, const QString& storeId);
    static QCoro::Task<void> _write(platform::EngineContext& ctx, QString storeId,
                                    OrderState state);
    template <typename F>
    static auto _serial(platform::EngineContext& ctx, Jobs jobs, const QString& storeId, F job);
    static QCoro::Task<void> _upload(platform::EngineContext& ctx, QString storeId,
                                     QStringList ids);
    static QCoro::Task<std::optional<QStringList>> _download(platform::EngineContext& ctx,
                                                             QString storeId);
};

template <typename T, typename IdOf, typename WithSortOrder>
QList<T> ShopCategoryOrderStore::applyOrder(const QList<T>& items, const QStringList& orderedIds,
                                            IdOf idOf, WithSortOrder withSortOrder) {
    if (items.isEmpty() || orderedIds.isEmpty()) return items;
    QMap<QString, T> index;  // QString orders by UTF-16 code unit
    for (const T& item : items) index.insert(idOf(item), item);
    QList<T> out;
    out.reserve(index.size());
    const auto append = [&](const T& item) {
        out.append(withSortOrder(item, int(10 * (out.size() + 1))));
    };
    for (const QString& id : orderedIds) {
        auto it = index.find(id);
        if (it == index.end()) continue;
        append(*it);
        index.erase(it);
    }
    for (auto it = index.cbegin(); it != index.cend(); ++it) append(*it);
    return out;
}

}  // namespace korvanta
