/*
 * Holds one list of rows for all shops in memory and carries each change from there to the
 * preference store and the shop's cloud document. Work starts with hydrate, which loads the list
 * once; additions and pulls wait for it, change the rows, notify the owner and then write the
 * whole list, and an addition also pushes its shop. Encoding runs on workers from copies of the
 * rows. The operations are static and take the book by shared pointer, so the book outlives its
 * store while one is running.
 */
#pragma once
// The whole-list books (expenses, stock withdrawals, after-sales cases): the
// rows of every shop on the device in one list, loaded once, written whole
// and merged with the shop's cloud list document on a pull. Included by
// those books' sources only.

#include <QPointer>
#include <algorithm>
#include <memory>

#include "app/domain/store_id.h"
#include "app/services/books/book_storage.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/change_notifier.h"
#include "platform/state/engine_context.h"

namespace korvanta::books {

// What sets one book apart from another. T needs id, storeId, createdAt, toJson() and a fromJson()
// that takes the current time.
template <typename T>
struct ListBookShape {
    const char* key;
    const char* logLabel;          // "<logLabel> persist failed: ..."
    ShopListDoc doc;               // storeId filled per call
    platform::DateTime T::*order;  // newest first
    const char* cloudTimeField;    // null: the cloud row always wins
    bool adoptPulledRows;          // pulled rows take the shop's id instead of being filtered
};

template <typename T>
class ListBook {
public:
    ListBook(platform::EngineContext& ctx, ListBookShape<T> shape, platform::ChangeNotifier* owner)
        : ctx(&ctx), shape(std::move(shape)), owner(owner) {}

    // Not owned: the engine must outlive every operation still running on the book.
    platform::EngineContext* ctx;
    const ListBookShape<T> shape;
    // Becomes null when the store is destroyed, so an operation that ends later skips the notice
    // instead of calling a dead object.
    QPointer<platform::ChangeNotifier> owner;
    QList<T> rows;
    platform::SharedTask<void> loaded;
    // The stored list could not be read nor set aside: writing would lose it.
    bool frozen = false;

    // The first caller starts the load and later ones wait for the same task, so the rows are
    // never loaded a second time over changes made since.
    static QCoro::Task<void> hydrate(std::shared_ptr<ListBook> d) {
        if (!d->loaded.isValid()) d->loaded = platform::SharedTask<void>(load(d));
        co_await d->loaded;
    }

    QList<T> forStore(const QString& storeId) const {
        const QString id = StoreId::normalized(storeId);
        QList<T> out;
        // An empty id gets no rows, even if some row's own shop id is empty.
        if (id.isEmpty()) return out;
        for (const T& r : rows)
            if (StoreId::normalized(r.storeId) == id) out.append(r);
        return out;
    }

    // The swapped comparison puts the latest time first. The sort is stable, so among rows of
    // equal time a newly prepended one stays ahead.
    void sort() {
        const auto field = shape.order;
        std::stable_sort(rows.begin(), rows.end(),
                         [field](const T& a, const T& b) { return b.*field < a.*field; });
    }

    void notify() const {
        if (owner) owner->notifyListeners();
    }

    ShopCloudSync::Rows shopRows(const QString& id) const {
        ShopCloudSync::Rows out;
        for (const T& r : forStore(id)) out.push_back(r.toJson());
        return out;
    }

    ShopListDoc docFor(const QString& id) const {
        ShopListDoc doc = shape.doc;
        doc.storeId = id;
        return doc;
    }

    QString label(const char* what) const {
        return QLatin1String(shape.logLabel) + QLatin1String(what);
    }

    // The whole list of every shop; refused (and logged) while frozen.
    static QCoro::Task<void> write(std::shared_ptr<ListBook> d) {
        const QString key = QLatin1String(d->shape.key);
        if (d->frozen) {
            // A frozen book tries again on each write to set the stored text aside. Once that
            // succeeds the freeze ends and this write goes on; until then the write fails and the
            // change stays in memory only.
            const QString text = storedText(*d->ctx, key);
            const bool kept = co_await setAsideUnreadable(*d->ctx, key, text, d->label(" persist"));
            if (!kept) {
                platform::debugLog(d->label(" persist failed: unreadable stored list not kept"));
                throw platform::StateError(localSaveMessage());
            }
            d->frozen = false;
        }
        // The worker gets its own copy, because the event loop may change d->rows while the list
        // is being encoded.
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

    // Sends the shop's full list as memory holds it now, not just the changed row. A shop id that
    // normalizes to empty is ignored without an error.
    static QCoro::Task<void> push(std::shared_ptr<ListBook> d, QString storeId) {
        const QString id = StoreId::normalized(storeId);
        if (id.isEmpty()) co_return;
        const QList<T> shop = d->forStore(id);
        ShopCloudSync::Rows rows = co_await platform::onWorker<ShopCloudSync::Rows>([shop] {
            ShopCloudSync::Rows out;
            for (const T& r : shop) out.push_back(r.toJson());
            return out;
        });
        co_await ShopCloudSync::pushListDoc(*d->ctx, d->docFor(id), std::move(rows));
    }

    // A new row at the head (re-sorted when asked), the list cut to limit,
    // then written and pushed.
    static QCoro::Task<T> addAtHead(std::shared_ptr<ListBook> d, T row, int limit, bool resort) {
        // Must come first: load assigns the rows as a whole, so a row added before it ended would
        // be lost.
        co_await hydrate(d);
        // Replaces whatever createdAt the caller set with the engine's clock.
        row.createdAt = d->ctx->clock().now();
        d->rows.prepend(row);
        if (resort) d->sort();
        // The limit counts the rows of all shops together and cuts from the end. With a limit of
        // 2000 and 2000 rows held, an addition drops the last row after sorting, which may belong
        // to another shop.
        if (d->rows.size() > limit) d->rows.resize(limit);
        d->notify();
        // Written before it is pushed: when the write fails, its exception leaves here, nothing is
        // pushed and the row stays in memory.
        co_await write(d);
        co_await push(d, row.storeId);
        co_return row;
    }

    static QCoro::Task<ShopCloudSyncResult> pull(std::shared_ptr<ListBook> d, QString storeId) {
        co_await hydrate(d);
        const QString id = StoreId::normalized(storeId);
        // Stays empty when the shape names no time field, which is how the cloud row comes to win
        // every time.
        ShopCloudSync::UpdatedAtOf timeOf;
        if (const char* field = d->shape.cloudTimeField)
            timeOf = [field](const Json& row) { return rowTime(row, field); };
        // The shop's rows are passed as a function, so they are read from memory when the sync
        // asks for them and not when the pull starts. Both lambdas hold the book alive.
        const ShopCloudSyncResult result = co_await ShopCloudSync::pullListDoc(
            *d->ctx, d->docFor(id), [d, id] { return d->shopRows(id); },
            [d, id](ShopCloudSync::Rows merged) { return applyPulled(d, id, std::move(merged)); },
            std::move(timeOf));
        co_return result;
    }

private:
    static QCoro::Task<void> load(std::shared_ptr<ListBook> d) {
        const QString key = QLatin1String(d->shape.key);
        const QString text = storedText(*d->ctx, key);
        const platform::DateTime now = d->ctx->clock().now();
        DecodedList<T> decoded = co_await decodeListOnWorker<T>(
            text, [now](const Json& map) { return T::fromJson(map, now); });
        // An unreadable list leaves the book empty but usable if its text was set aside. Otherwise
        // the book is frozen, so that the empty list is not written over the text.
        if (decoded.unreadable)
            d->frozen = !(co_await setAsideUnreadable(*d->ctx, key, text, d->label(" hydrate")));
        d->rows = std::move(decoded.rows);
        d->sort();
        d->notify();
    }

    // Takes merged as the shop's complete list, since all its rows are removed first. Nothing
    // waits between the removal and the notice, so no other code on the event loop sees the shop
    // half filled.
    static QCoro::Task<void> applyPulled(std::shared_ptr<ListBook> d, QString id,
                                         ShopCloudSync::Rows merged) {
        d->rows.removeIf([&id](const T& r) { return StoreId::normalized(r.storeId) == id; });
        const platform::DateTime now = d->ctx->clock().now();
        for (const Json& row : merged) {
            try {
                T r = T::fromJson(row, now);
                // Rows without an id are left out, as are rows that fromJson cannot read; neither
                // stops the rest from being applied.
                if (r.id.isEmpty()) continue;
                // Adopting overwrites the row's own shop id with the pulled one. Without it, a row
                // naming another shop is dropped, so a pull cannot add to that shop's rows.
                if (d->shape.adoptPulledRows)
                    r.storeId = id;
                else if (StoreId::normalized(r.storeId) != id)
                    continue;
                d->rows.append(std::move(r));
            } catch (const std::exception&) {
            }
        }
        d->sort();
        d->notify();
        co_await write(d);
    }
};

}  // namespace korvanta::books
