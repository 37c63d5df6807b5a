#pragma once
// The engine of the synced record collections: the rows of every shop on the
// device in one stored list, loaded once and written whole (or, with shop
// writes, one shop's rows replaced in it); one cloud list document per shop,
// pushed whole after a change, merged by row id with the store's own rule on
// a pull, and pushed back when the cloud lacks a device row (which is also
// how a failed push is retried). The size guard and the retries of one call
// are ShopCloudSync's. A store keeps its record type (id, storeId,
// createdAt, toJson, fromJson(map, now)), its shape and its own checks.
// Included by the stores' sources only.

#include <QHash>
#include <QPointer>
#include <algorithm>
#include <memory>

#include "app/domain/store_id.h"
#include "app/services/books/book_storage.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/change_notifier.h"
#include "platform/state/engine_context.h"

namespace korvanta::books {

template <typename T>
struct SyncedRecordsShape {
    const char* key;
    const char* logLabel;          // "<logLabel> persist failed: ..."
    ShopListDoc doc;               // storeId filled per call
    platform::DateTime T::*order;  // newest first
    // The merge rule of a pull: the row whose time in this field is later
    // wins (equal times keep the device row); null: the cloud row wins.
    const char* cloudTimeField;
    bool adoptPulledRows;  // pulled rows take the shop's id instead of being filtered
    // Non-null: a write re-reads the stored list and replaces only the
    // changed shop's rows, behind the write chain of this name that every
    // engine of the process on the same file shares, so none drops another's
    // shops; rows without an id are not loaded.
    const char* shopWriteChain = nullptr;
    int shopLimit = 0;  // above 0: only a shop's newest rows up to this count are kept
};

// What every synced collection shares, whatever holds its rows in memory:
// the shape, the stored list read once, a shop's rows written and pushed, a
// shop pulled and merged by the shape's rule. A store with an index of its
// own (the tax buyers) builds on this; the others take SyncedRecords.
template <typename T>
class SyncedRecordsCore {
public:
    SyncedRecordsCore(platform::EngineContext& ctx, SyncedRecordsShape<T> shape,
                      platform::ChangeNotifier* owner)
        : ctx(&ctx), shape(std::move(shape)), owner(owner) {
        if (this->shape.shopWriteChain)
            chain = bookWriteChain(ctx, QLatin1String(this->shape.shopWriteChain));
    }

    platform::EngineContext* ctx;
    const SyncedRecordsShape<T> shape;
    QPointer<platform::ChangeNotifier> owner;
    platform::SharedTask<void> loaded;
    // The stored list could not be read nor set aside: writing would lose it.
    bool frozen = false;
    // Shop writes only: their chain and the unreadable text already set aside.
    std::shared_ptr<platform::SerialChain> chain;
    std::shared_ptr<std::optional<QString>> setAside = std::make_shared<std::optional<QString>>();

    void notify() const {
        if (owner) owner->notifyListeners();
    }

    ShopListDoc docFor(const QString& id) const {
        ShopListDoc doc = shape.doc;
        doc.storeId = id;
        return doc;
    }

    QString label(const char* what) const {
        return QLatin1String(shape.logLabel) + QLatin1String(what);
    }

    // The stored rows, read on a worker; an unreadable list is set aside
    // (when it cannot be, whole-list writes are refused). With shop writes
    // rows without an id are dropped and a shop keeps the last stored row of
    // each id.
    static QCoro::Task<QList<T>> readStored(std::shared_ptr<SyncedRecordsCore> d) {
        const QString key = QLatin1String(d->shape.key);
        const QString text = storedText(*d->ctx, key);
        const platform::DateTime now = d->ctx->clock().now();
        DecodedList<T> decoded = co_await decodeListOnWorker<T>(
            text, [now](const Json& map) { return T::fromJson(map, now); });
        if (decoded.unreadable) {
            const bool kept = co_await setAsideUnreadable(*d->ctx, key, text, d->label(" hydrate"));
            if (d->chain && kept) *d->setAside = text;
            d->frozen = !kept && !d->chain;
        }
        if (!d->chain) co_return std::move(decoded.rows);
        QHash<QString, qsizetype> last;
        for (qsizetype i = 0; i < decoded.rows.size(); ++i) {
            const T& r = decoded.rows[i];
            last.insert(StoreId::normalized(r.storeId) + u'\n' + r.id, i);
        }
        QList<T> kept;
        for (qsizetype i = 0; i < decoded.rows.size(); ++i) {
            const T& r = decoded.rows[i];
            if (!r.id.isEmpty() && last.value(StoreId::normalized(r.storeId) + u'\n' + r.id) == i)
                kept.append(r);
        }
        co_return kept;
    }

    // With shop writes: the stored list re-read and only that shop's rows
    // replaced by list. Fails (logged) when refused.
    static QCoro::Task<void> saveShopRows(std::shared_ptr<SyncedRecordsCore> d, QString shop,
                                          std::shared_ptr<const Json> list) {
        const platform::DateTime now = d->ctx->clock().now();
        MergedBook book{QLatin1String(d->shape.key), d->chain,
                        [now](const Json& m) { return T::fromJson(m, now).toJson(); }, d->setAside};
        try {
            co_await writeShopMerged(*d->ctx, std::move(book), StoreId::normalized(shop),
                                     std::move(list));
        } catch (const std::exception& e) {
            platform::debugLog(d->label(" persist failed: ") + platform::errorTypeName(e));
            throw;
        }
    }

    // The shop's cloud list replaced by rows; failures are logged.
    static QCoro::Task<void> pushRows(std::shared_ptr<SyncedRecordsCore> d, QString shop,
                                      ShopCloudSync::Rows rows) {
        co_await ShopCloudSync::pushListDoc(*d->ctx, d->docFor(StoreId::normalized(shop)),
                                            std::move(rows));
    }

    // The shop's cloud list merged with localRows by id under the shape's
    // rule, handed to apply, and pushed back when the cloud lacks a row.
    static QCoro::Task<ShopCloudSyncResult> pullRows(std::shared_ptr<SyncedRecordsCore> d,
                                                     QString shop,
                                                     ShopCloudSync::LocalRows localRows,
                                                     ShopCloudSync::ApplyRows apply) {
        ShopCloudSync::UpdatedAtOf timeOf;
        if (const char* field = d->shape.cloudTimeField)
            timeOf = [field](const Json& row) { return rowTime(row, field); };
        const ShopCloudSyncResult result = co_await ShopCloudSync::pullListDoc(
            *d->ctx, d->docFor(StoreId::normalized(shop)), std::move(localRows), std::move(apply),
            std::move(timeOf));
        co_return result;
    }
};

// The rows of every shop in one list, newest first by the shape's order.
template <typename T>
class SyncedRecords : public SyncedRecordsCore<T> {
public:
    using SyncedRecordsCore<T>::SyncedRecordsCore;
    using SyncedRecordsCore<T>::shape;

    QList<T> rows;

    static QCoro::Task<void> hydrate(std::shared_ptr<SyncedRecords> d) {
        if (!d->loaded.isValid()) d->loaded = platform::SharedTask<void>(load(d));
        co_await d->loaded;
    }

    QList<T> forStore(const QString& storeId) const {
        const QString id = StoreId::normalized(storeId);
        QList<T> out;
        if (id.isEmpty()) return out;
        for (const T& r : rows)
            if (StoreId::normalized(r.storeId) == id) out.append(r);
        return out;
    }

    void sort() {
        const auto field = shape.order;
        std::stable_sort(rows.begin(), rows.end(),
                         [field](const T& a, const T& b) { return b.*field < a.*field; });
    }

    // In memory: the row replaces the one of its id in its shop, else joins;
    // then the order and the shop limit.
    void put(T row) {
        const QString shop = StoreId::normalized(row.storeId);
        const auto it = std::find_if(rows.begin(), rows.end(), [&](const T& r) {
            return r.id == row.id && StoreId::normalized(r.storeId) == shop;
        });
        if (it == rows.end())
            rows.append(std::move(row));
        else
            *it = std::move(row);
        sort();
        limitShop(shop);
    }

    // The newest rows of the shop up to shopLimit stay (rows are sorted).
    void limitShop(const QString& shop) {
        if (shape.shopLimit <= 0) return;
        int kept = 0;
        rows.removeIf([&](const T& r) {
            return StoreId::normalized(r.storeId) == shop && ++kept > shape.shopLimit;
        });
    }

    // The change of one shop on the device: the whole list, or with
    // shopWriteChain only that shop's rows. Fails (logged) when refused.
    static QCoro::Task<void> save(std::shared_ptr<SyncedRecords> d, QString shop) {
        if (!d->chain) {
            co_await write(d);
            co_return;
        }
        if (StoreId::normalized(shop).isEmpty()) co_return;
        auto list = std::make_shared<Json>(Json::array());
        for (const T& r : d->forStore(shop)) list->push_back(r.toJson());
        co_await SyncedRecords::saveShopRows(d, shop, std::move(list));
    }

    ShopCloudSync::Rows shopRows(const QString& id) const {
        ShopCloudSync::Rows out;
        for (const T& r : forStore(id)) out.push_back(r.toJson());
        return out;
    }

    // The whole list of every shop; refused (and logged) while frozen.
    static QCoro::Task<void> write(std::shared_ptr<SyncedRecords> d) {
        const QString key = QLatin1String(d->shape.key);
        if (d->frozen) {
            const QString text = storedText(*d->ctx, key);
            const bool kept = co_await setAsideUnreadable(*d->ctx, key, text, d->label(" persist"));
            if (!kept) {
                platform::debugLog(d->label(" persist failed: unreadable stored list not kept"));
                throw platform::StateError(localSaveMessage());
            }
            d->frozen = false;
        }
        const QList<T> rows = d->rows;
        EncodedList encoded = co_await platform::onWorker<EncodedList>([rows] {
            Json list = Json::array();
            QSet<QString> shops;
            for (const T& r : rows) {
                list.push_back(r.toJson());
                shops.insert(StoreId::normalized(r.storeId));
            }
            return EncodedList{platform::jsonDump(list), std::move(shops)};
        });
        co_await writeWholeList(*d->ctx, key, std::move(encoded), d->label(""));
    }

    static QCoro::Task<void> push(std::shared_ptr<SyncedRecords> d, QString storeId) {
        const QString id = StoreId::normalized(storeId);
        if (id.isEmpty()) co_return;
        const QList<T> shop = d->forStore(id);
        ShopCloudSync::Rows rows = co_await platform::onWorker<ShopCloudSync::Rows>([shop] {
            ShopCloudSync::Rows out;
            for (const T& r : shop) out.push_back(r.toJson());
            return out;
        });
        co_await SyncedRecords::pushRows(d, id, std::move(rows));
    }

    // A new row at the head (re-sorted when asked), the list cut to limit,
    // then written and pushed.
    static QCoro::Task<T> addAtHead(std::shared_ptr<SyncedRecords> d, T row, int limit,
                                    bool resort) {
        co_await hydrate(d);
        row.createdAt = d->ctx->clock().now();
        d->rows.prepend(row);
        if (resort) d->sort();
        if (d->rows.size() > limit) d->rows.resize(limit);
        d->notify();
        co_await save(d, row.storeId);
        co_await push(d, row.storeId);
        co_return row;
    }

    // The row of that id replaced (its shop id normalised), then written
    // and pushed; an unknown id changes nothing.
    static QCoro::Task<void> replace(std::shared_ptr<SyncedRecords> d, T row) {
        co_await hydrate(d);
        const auto it = std::find_if(d->rows.begin(), d->rows.end(),
                                     [&](const T& r) { return r.id == row.id; });
        if (it == d->rows.end()) co_return;
        row.storeId = StoreId::normalized(row.storeId);
        const QString shop = row.storeId;
        *it = std::move(row);
        d->sort();
        d->notify();
        co_await save(d, shop);
        co_await push(d, shop);
    }

    // The row of that id dropped and its shop pushed; the list is written
    // (and listeners told) even for an unknown id.
    static QCoro::Task<void> remove(std::shared_ptr<SyncedRecords> d, QString id) {
        co_await hydrate(d);
        const auto it =
            std::find_if(d->rows.begin(), d->rows.end(), [&](const T& r) { return r.id == id; });
        QString removedFrom;
        if (it != d->rows.end()) {
            removedFrom = it->storeId;
            d->rows.erase(it);
        }
        d->notify();
        co_await save(d, removedFrom);
        if (!removedFrom.isEmpty()) co_await push(d, removedFrom);
    }

    static QCoro::Task<ShopCloudSyncResult> pull(std::shared_ptr<SyncedRecords> d,
                                                 QString storeId) {
        co_await hydrate(d);
        const QString id = StoreId::normalized(storeId);
        const ShopCloudSyncResult result = co_await SyncedRecords::pullRows(
            d, id, [d, id] { return d->shopRows(id); },
            [d, id](ShopCloudSync::Rows merged) { return applyPulled(d, id, std::move(merged)); });
        co_return result;
    }

private:
    static QCoro::Task<void> load(std::shared_ptr<SyncedRecords> d) {
        d->rows = co_await SyncedRecords::readStored(d);
        d->sort();
        d->notify();
    }

    static QCoro::Task<void> applyPulled(std::shared_ptr<SyncedRecords> d, QString id,
                                         ShopCloudSync::Rows merged) {
        d->rows.removeIf([&id](const T& r) { return StoreId::normalized(r.storeId) == id; });
        const platform::DateTime now = d->ctx->clock().now();
        for (const Json& row : merged) {
            try {
                T r = T::fromJson(row, now);
                if (r.id.isEmpty()) continue;
                if (d->shape.adoptPulledRows)
                    r.storeId = id;
                else if (StoreId::normalized(r.storeId) != id)
                    continue;
                d->rows.append(std::move(r));
            } catch (const std::exception&) {
            }
        }
        d->sort();
        d->limitShop(id);
        d->notify();
        co_await save(d, id);
    }
};

}  // namespace korvanta::books
