/*
 * Holds tax-invoice buyers in memory per shop, finds them by id, tax id or text, and carries
 * changes to the device and the cloud. The public coroutines forward to free functions that share
 * one Impl by shared_ptr, so the state outlives the store while an operation runs. An edit awaits
 * hydrated(), alters the shop's ShopBuyers, notifies, and ends in writeAndPush(), which writes
 * locally before it pushes. A pull builds a new ShopBuyers from the merged rows and replaces the
 * old one. Plain reads do not wait for the load, so they may find nothing until hydrate()
 * completes.
 */
#include "app/services/tax/tax_buyer_store.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <algorithm>

#include "app/domain/store_id.h"
#include "app/services/books/synced_records.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::EngineContext;

namespace {

// Newest change first; equal times by id, so every walk agrees.
bool newer(const TaxBuyer& a, const TaxBuyer& b) {
    if (a.updatedAt != b.updatedAt) return b.updatedAt < a.updatedAt;
    // Two buyers with the same time and id compare as neither newer, which std::sort needs from
    // its comparison.
    return a.id < b.id;
}

// One shop's buyers with an index by tax id and, built on first use after
// a change, the newest-first list with its lower-cased search texts.
class ShopBuyers {
public:
    const QHash<QString, TaxBuyer>& rows() const { return rows_; }
    bool isEmpty() const { return rows_.isEmpty(); }

    // Replaces the whole buyer under its id. The old row is dropped first because its tax id may
    // differ: if t1 moves from tax id A to B, only drop() takes t1 out of A's list. A buyer
    // without a tax id is stored but not indexed, so it can never count as a duplicate.
    void put(const TaxBuyer& b) {
        drop(b.id);
        rows_.insert(b.id, b);
        texts_.insert(
            b.id, {b.name.toLower(), b.address.toLower(), b.branch.toLower(), b.note.toLower()});
        if (!b.taxId.isEmpty()) {
            QStringList& ids = byTax_[b.taxId];
            ids.append(b.id);
            if (ids.size() > 1) dupes_.insert(b.taxId);
        }
        // The list holds pointers into rows_ and texts_, which an insert can move, so it must go
        // with every change.
        ordered_.reset();
    }
    void drop(const QString& id) {
        const auto it = rows_.constFind(id);
        if (it == rows_.cend()) return;
        if (!it->taxId.isEmpty()) {
            auto ids = byTax_.find(it->taxId);
            ids->removeOne(id);
            // An empty id list is erased, so a tax id found in byTax_ has at least one buyer and
            // newestOfTax() then has something to return. dupes_ is left as it is; collapse()
            // checks the real count again.
            if (ids->isEmpty()) byTax_.erase(ids);
        }
        rows_.erase(it);
        texts_.remove(id);
        ordered_.reset();
    }

    // The pointer leads into rows_ and holds only until the next put() or drop(); copy what is
    // needed before changing the shop. Null means no buyer has that tax id.
    const TaxBuyer* newestOfTax(const QString& taxId) const {
        const auto ids = byTax_.constFind(taxId);
        if (ids == byTax_.cend()) return nullptr;
        const TaxBuyer* best = nullptr;
        for (const QString& id : *ids) {
            const TaxBuyer& b = *rows_.constFind(id);
            if (!best || newer(b, *best)) best = &b;
        }
        return best;
    }

    // Leaves the newest buyer of each tax id; answers whether any went.
    bool collapse() {
        // Ids are gathered first and dropped after the loop, since drop() edits the lists being
        // walked here and would invalidate keep. With t1 changed at 09:00 and t2 at 10:00 under
        // one tax id, keep is t2 and gone holds t1.
        QStringList gone;
        for (const QString& taxId : std::as_const(dupes_)) {
            const auto ids = byTax_.constFind(taxId);
            // dupes_ may name a tax id whose extra buyers were dropped since, so one with fewer
            // than two left is passed over.
            if (ids == byTax_.cend() || ids->size() < 2) continue;
            const TaxBuyer* keep = newestOfTax(taxId);
            for (const QString& id : *ids)
                if (id != keep->id) gone.append(id);
        }
        dupes_.clear();
        for (const QString& id : gone) drop(id);
        return !gone.isEmpty();
    }

    // Lower-cased name, address, branch and note, kept per buyer as it is
    // stored, so no keystroke lower-cases a whole shop.
    struct Texts {
        QString name, address, branch, note;
    };
    // Into rows_ and texts_; valid until the next change, which drops the list.
    struct Ref {
        const TaxBuyer* buyer;
        const Texts* texts;
    };
    const QList<Ref>& ordered() const {
        if (!ordered_) {
            QList<Ref> list;
            list.reserve(rows_.size());
            // put() and drop() change rows_ and texts_ together, so each row has its texts and the
            // lookup can be dereferenced unchecked.
            for (auto it = rows_.cbegin(); it != rows_.cend(); ++it)
                list.append({&*it, &*texts_.constFind(it.key())});
            std::sort(list.begin(), list.end(),
                      [](const Ref& a, const Ref& b) { return newer(*a.buyer, *b.buyer); });
            ordered_ = std::move(list);
        }
        return *ordered_;
    }

private:
    QHash<QString, TaxBuyer> rows_;
    QHash<QString, QStringList> byTax_;
    QSet<QString> dupes_;  // tax ids held by more than one buyer
    QHash<QString, Texts> texts_;
    mutable std::optional<QList<Ref>> ordered_;
};

}  // namespace

// The state shared by the store and its running coroutines. The keys of shops are normalized store
// ids, so a lookup has to normalize its id first.
struct TaxBuyerStore::Impl : books::SyncedRecordsCore<TaxBuyer> {
    using SyncedRecordsCore::SyncedRecordsCore;
    QHash<QString, ShopBuyers> shops;
    TaxBuyerCloudSyncResult lastResult;

    // Looks up without creating, unlike shops[id], which would add an empty shop. The pointer
    // should not be kept across a co_await, as another operation may change shops meanwhile.
    const ShopBuyers* shop(const QString& id) const {
        const auto it = shops.constFind(id);
        return it == shops.cend() ? nullptr : &*it;
    }
};

namespace {

using Impl = TaxBuyerStore::Impl;

TaxBuyer normalizedCopy(TaxBuyer b) {
    b.storeId = StoreId::normalized(b.storeId);
    return b;
}

// Gives copies, newest first, that stay valid after later changes. An empty shop id gives an empty
// list, even when buyers are held in memory under that key.
QList<TaxBuyer> shopList(const Impl& d, const QString& id) {
    QList<TaxBuyer> out;
    const ShopBuyers* shop = id.isEmpty() ? nullptr : d.shop(id);
    if (!shop) return out;
    out.reserve(shop->ordered().size());
    for (const ShopBuyers::Ref& r : shop->ordered()) out.append(*r.buyer);
    return out;
}

books::SyncedRecordsShape<TaxBuyer> recordsShape() {
    return {TaxBuyerStore::kKey,
            "tax buyer",
            ShopListDoc{QStringLiteral("shopTaxBuyers"),
                        QStringLiteral("buyers"),
                        QStringLiteral("taxBuyer"),
                        QStringLiteral("tax_buyers_v1"),
                        {}},
            &TaxBuyer::updatedAt,
            "updatedAt",
            true,
            "taxBuyers"};
}

ShopCloudSync::Rows rowsOf(const QList<TaxBuyer>& buyers) {
    ShopCloudSync::Rows rows;
    rows.reserve(size_t(buyers.size()));
    for (const TaxBuyer& b : buyers) rows.push_back(b.toJson());
    return rows;
}

ShopCloudSync::Rows shopRows(const Impl& d, const QString& id) { return rowsOf(shopList(d, id)); }

// The shop's rows as the write and the push take them, encoded on a worker
// (a shop holds thousands); the write's copy is freed on a worker too.
struct EncodedShop {
    std::shared_ptr<const Json> list;
    ShopCloudSync::Rows rows;
};

QCoro::Task<EncodedShop> encodeShop(const Impl& d, const QString& id) {
    const ShopBuyers* shop = d.shop(id);
    // QHash shares its data until one side changes, so this copy is a cheap snapshot: the worker
    // reads it while later edits detach their own. The references d and id are not touched after
    // the co_await.
    const QHash<QString, TaxBuyer> byId = shop ? shop->rows() : QHash<QString, TaxBuyer>();
    EncodedShop encoded = co_await platform::onWorker<EncodedShop>([byId] {
        QList<TaxBuyer> buyers = byId.values();
        std::sort(buyers.begin(), buyers.end(), newer);
        ShopCloudSync::Rows rows = rowsOf(buyers);
        // The rows are copied into the array so that the local write and the push each own their
        // data and can let go of it at different times.
        auto list = std::make_shared<Json>(Json::array());
        for (const Json& row : rows) list->push_back(row);
        return EncodedShop{std::move(list), std::move(rows)};
    });
    co_return encoded;
}

QCoro::Task<void> writeShop(std::shared_ptr<Impl> d, QString id, std::shared_ptr<const Json> list) {
    co_await Impl::saveShopRows(d, id, list);
    // encodeShop() made the object as a plain Json, so casting const away here is well defined. It
    // happens after the awaited save, which still needs the list.
    platform::freeOnWorker(std::const_pointer_cast<Json>(std::move(list)));
}

// Local write, then push. A failed write is logged, skips the push and
// fails the operation (memory keeps the change for the next write), as does
// a missing shop.
QCoro::Task<void> writeAndPush(std::shared_ptr<Impl> d, QString id) {
    if (id.isEmpty()) throw platform::StateError(ShopCloudSync::missingStoreMessage());
    EncodedShop encoded = co_await encodeShop(*d, id);
    // Turned true only once the write has completed. The failure is raised after the handler, so
    // the caller gets the message meant for users in place of the engine's error.
    bool written = false;
    try {
        co_await writeShop(d, id, std::move(encoded.list));
        written = true;
    } catch (const std::exception&) {
        // logged by the engine; the caller is told in Thai
    }
    if (!written) throw platform::StateError(books::localSaveMessage());
    co_await Impl::pushRows(d, id, std::move(encoded.rows));
}

QCoro::Task<void> load(std::shared_ptr<Impl> d) {
    try {
        const QList<TaxBuyer> stored = co_await Impl::readStored(d);
        for (const TaxBuyer& b : stored) {
            const TaxBuyer n = normalizedCopy(b);
            // Nothing is collapsed while loading: put() notes tax ids held twice in dupes_, and
            // the next buyer put into that shop through putCollapsed() leaves the newest of each.
            d->shops[n.storeId].put(n);
        }
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("tax buyer hydrate failed: ") +
                           platform::errorTypeName(e));
    }
    // Reached after a failed read as well, so listeners hear that loading is over and waiting
    // operations go on with what is in memory.
    d->notify();
}

QCoro::Task<void> hydrated(std::shared_ptr<Impl> d) {
    // The first caller starts the load and later ones wait for the same task. It stays valid when
    // done, so the stored buyers are read once per store and cannot overwrite later edits.
    if (!d->loaded.isValid()) d->loaded = platform::SharedTask<void>(load(d));
    co_await d->loaded;
}

// Puts the buyer in memory, leaving one per tax id; answers what its key
// holds afterwards, or the buyer itself when it gave way.
TaxBuyer putCollapsed(Impl& d, const TaxBuyer& given) {
    const TaxBuyer b = normalizedCopy(given);
    ShopBuyers& shop = d.shops[b.storeId];
    shop.put(b);
    shop.collapse();
    const auto it = shop.rows().constFind(b.id);
    // When the shop already has a newer buyer of the same tax id under another id, collapse()
    // removes b again. For example, given t2 changed at 09:00 against a stored t1 of 10:00, t1
    // stays and the caller gets t2 back as given.
    return it == shop.rows().cend() ? given : *it;
}

QCoro::Task<TaxBuyer> upsertBuyer(std::shared_ptr<Impl> d, TaxBuyer given) {
    co_await hydrated(d);
    const TaxBuyer stored = putCollapsed(*d, given);
    // Listeners are told before the write, so they show the change at once; a write that fails
    // afterwards does not take it out of memory.
    d->notify();
    co_await writeAndPush(d, StoreId::normalized(given.storeId));
    co_return stored;
}

QCoro::Task<TaxBuyer> saveBuyer(std::shared_ptr<Impl> d, TaxBuyer b) {
    // The load must be complete before the lookup by tax id below, or a stored buyer would be
    // missed and a second id made for it.
    co_await hydrated(d);
    b.taxId = TaxBuyer::normalizeTaxId(b.taxId);
    if (b.taxId.isEmpty()) throw platform::StateError(QStringLiteral("ต้องระบุเลขประจำตัวผู้เสียภาษี"));
    b.name = b.name.trimmed();
    if (b.name.isEmpty()) throw platform::StateError(QStringLiteral("ต้องระบุชื่อผู้ซื้อ / บริษัท"));
    b.storeId = StoreId::normalized(b.storeId);
    const ShopBuyers* shop = d->shop(b.storeId);
    const TaxBuyer* known = shop ? shop->newestOfTax(b.taxId) : nullptr;
    // Taking over the known id makes put() replace that buyer instead of adding one. The
    // replacement is whole: a blank address, branch, phone or note given here overwrites the
    // earlier one.
    b.id = known ? known->id : books::newBookId("tb_", 8);
    b.address = b.address.trimmed();
    b.branch = b.branch.trimmed();
    b.phone = b.phone.trimmed();
    b.note = b.note.trimmed();
    b.updatedAt = d->ctx->clock().now();
    co_return co_await upsertBuyer(d, std::move(b));
}

std::optional<TaxBuyer> findById(const Impl& d, const QString& id,
                                 const std::optional<QString>& storeId) {
    std::optional<QString> shop;
    if (storeId) shop = StoreId::normalized(*storeId);
    return books::findInShops<TaxBuyer>(
        d.shops, id, shop, [](const ShopBuyers& s) -> const auto& { return s.rows(); });
}

QCoro::Task<void> removeBuyer(std::shared_ptr<Impl> d, QString id, QString storeId) {
    co_await hydrated(d);
    const std::optional<TaxBuyer> found = findById(*d, id, storeId);
    // An unknown id ends quietly, with no notification, write or push. found is a copy, so its ids
    // can still be read after the drop.
    if (!found) co_return;
    d->shops[found->storeId].drop(found->id);
    d->notify();
    co_await writeAndPush(d, found->storeId);
}

// One buyer of the sales: the first row's name and address, and the first
// address any row of that tax id gives.
struct SalesBuyer {
    QString taxId;
    QString name;
    QString address;
    QString firstAddress;
};

// Pure; on a worker, since a shop's history runs to 100,000 sales.
QList<SalesBuyer> buyersOfSales(const QList<SaleBuyerRow>& rows) {
    QList<SalesBuyer> out;
    // Maps a tax id to its position in out. An index stays right when out grows and moves its
    // elements, where a pointer would not.
    QHash<QString, qsizetype> at;
    for (const SaleBuyerRow& row : rows) {
        const QString taxId = TaxBuyer::normalizeTaxId(row.buyerTaxId.value_or(QString()));
        if (taxId.size() < 10) continue;
        const QString name = row.buyerName.value_or(QString()).trimmed();
        // A row without a name is passed over entirely, so its address is not used for that buyer
        // either.
        if (name.isEmpty()) continue;
        const QString address = row.buyerAddress.value_or(QString()).trimmed();
        const auto seen = at.constFind(taxId);
        if (seen == at.cend()) {
            at.insert(taxId, out.size());
            out.append({taxId, name, address, address});
        } else if (out[*seen].firstAddress.isEmpty()) {
            // Only the first non-empty address counts. Rows with addresses "", "X" and "Y" for one
            // tax id give address "" and firstAddress "X".
            out[*seen].firstAddress = address;
        }
    }
    return out;
}

QCoro::Task<int> importBuyers(std::shared_ptr<Impl> d, QList<SaleBuyerRow> rows, QString storeId) {
    co_await hydrated(d);
    const QList<SalesBuyer> buyers = co_await platform::onWorker<QList<SalesBuyer>>(
        [rows = std::move(rows)] { return buyersOfSales(rows); });
    const QString id = StoreId::normalized(storeId);
    int added = 0;
    bool changed = false;
    // Read once, so the buyers touched by one import carry the same change time.
    const platform::DateTime now = d->ctx->clock().now();
    platform::LoopSlice slice;
    for (const SalesBuyer& s : buyers) {
        if (slice.due()) {
            // A zero delay lets other events run between slices of a long import, so the window
            // stays responsive.
            co_await platform::delay(d->ctx->timers(), 0);
            slice.restart();
        }
        // Looked up again for each buyer, since other operations may have changed the shop during
        // the pause and the last putCollapsed() may have moved its rows.
        const ShopBuyers* shop = d->shop(id);
        const TaxBuyer* known = shop ? shop->newestOfTax(s.taxId) : nullptr;
        TaxBuyer b;
        if (!known) {
            b.id = books::newBookId("tb_", 8);
            b.storeId = id;
            b.name = s.name;
            b.taxId = s.taxId;
            // A later sale of the same buyer fills an address the first lacked.
            b.address = s.address.isEmpty() ? s.firstAddress : s.address;
            ++added;
        } else if (known->address.trimmed().isEmpty() && !s.firstAddress.isEmpty()) {
            // A known buyer keeps its id, name and other fields; only the address is filled. This
            // sets changed but not added, so an import can write the shop and still answer 0.
            b = *known;
            b.address = s.firstAddress;
        } else {
            continue;
        }
        b.updatedAt = now;
        putCollapsed(*d, b);
        changed = true;
    }
    // One notification and one write cover the whole import; when nothing changed, the device and
    // the cloud are left alone.
    if (changed) {
        d->notify();
        co_await writeAndPush(d, id);
    }
    co_return added;
}

QCoro::Task<void> applyPulled(std::shared_ptr<Impl> d, QString id, ShopCloudSync::Rows merged) {
    // Filled apart from the live data, so readers see either the old shop or the complete merged
    // one, never a half-read state.
    ShopBuyers shop;
    const platform::DateTime now = d->ctx->clock().now();
    for (Json row : merged) {
        try {
            // Puts the row under the pulled shop whatever store id it carried, so it cannot end up
            // in another shop's list.
            row["storeId"] = platform::jsonText(id);
            const TaxBuyer b = normalizedCopy(TaxBuyer::fromJson(row, now));
            // Rows without an id or a tax id are left out, as are rows that fromJson() rejects by
            // throwing; the remaining rows still go in.
            if (!b.id.isEmpty() && !b.taxId.isEmpty()) shop.put(b);
        } catch (const std::exception&) {
        }
    }
    shop.collapse();
    d->shops.insert(id, std::move(shop));
    EncodedShop encoded = co_await encodeShop(*d, id);
    co_await writeShop(d, id, std::move(encoded.list));
    d->notify();
}

QCoro::Task<TaxBuyerCloudSyncResult> pull(std::shared_ptr<Impl> d, QString storeId) {
    const QString id = StoreId::normalized(storeId);
    // Answered before loading or contacting the cloud. The failure is also kept as the last
    // result, so a page reading lastCloudResult() shows it.
    if (id.isEmpty()) {
        const TaxBuyerCloudSyncResult noShop{false, ShopCloudSync::missingStoreMessage(), 0};
        d->lastResult = noShop;
        d->notify();
        co_return noShop;
    }
    co_await hydrated(d);
    // The callbacks hold d and id by value because they run inside pullRows(), and the local rows
    // are encoded when it asks for them, not before.
    const ShopCloudSyncResult result = co_await Impl::pullRows(
        d, id, [d, id] { return shopRows(*d, id); },
        [d, id](ShopCloudSync::Rows merged) { return applyPulled(d, id, std::move(merged)); });
    TaxBuyerCloudSyncResult last = TaxBuyerCloudSyncResult::from(result);
    const ShopBuyers* shop = d->shop(id);
    // The hint is for a pull that succeeded, counted nothing and brought no message of its own,
    // and only while this device has no buyers for the shop either.
    if (last.ok && last.count == 0 && last.message.isEmpty() && (!shop || shop->isEmpty()))
        last.message = QStringLiteral("คลาวด์ยังไม่มีผู้ขอใบกำกับ — เพิ่มที่เครื่องใดเครื่องหนึ่งก่อน");
    d->lastResult = last;
    d->notify();
    co_return last;
}

}  // namespace

TaxBuyerStore::TaxBuyerStore(EngineContext& ctx)
    : d_(std::make_shared<Impl>(ctx, recordsShape(), this)) {}

TaxBuyerStore::~TaxBuyerStore() = default;

QCoro::Task<void> TaxBuyerStore::hydrate() { return hydrated(d_); }

QList<TaxBuyer> TaxBuyerStore::all() const {
    QList<TaxBuyer> out;
    for (auto it = d_->shops.cbegin(); it != d_->shops.cend(); ++it)
        out.append(shopList(*d_, it.key()));
    // Each shop's list is already sorted, but joined lists are not, so the whole is ordered again
    // across shops.
    std::stable_sort(out.begin(), out.end(), newer);
    return out;
}

QList<TaxBuyer> TaxBuyerStore::forStore(const QString& storeId) const {
    return shopList(*d_, StoreId::normalized(storeId));
}

std::optional<TaxBuyer> TaxBuyerStore::byId(const QString& id,
                                            const std::optional<QString>& storeId) const {
    return findById(*d_, id, storeId);
}

std::optional<TaxBuyer> TaxBuyerStore::byTaxId(const QString& storeId, const QString& taxId) const {
    const QString digits = TaxBuyer::normalizeTaxId(taxId);
    const ShopBuyers* shop = digits.isEmpty() ? nullptr : d_->shop(StoreId::normalized(storeId));
    const TaxBuyer* found = shop ? shop->newestOfTax(digits) : nullptr;
    if (!found) return std::nullopt;
    return *found;
}

QList<TaxBuyer> TaxBuyerStore::search(const QString& storeId, const QString& query) const {
    QList<TaxBuyer> out;
    const QString id = StoreId::normalized(storeId);
    const ShopBuyers* shop = id.isEmpty() ? nullptr : d_->shop(id);
    if (!shop) return out;
    const QString text = query.trimmed().toLower();
    // The tax id is tested only when the query has digits: contains() is true for an empty string,
    // so a query of letters would otherwise match every buyer. A blank query does return the whole
    // shop, through the test of text.
    const QString digits = TaxBuyer::normalizeTaxId(query);
    for (const ShopBuyers::Ref& r : shop->ordered()) {
        const TaxBuyer& b = *r.buyer;
        const ShopBuyers::Texts& t = *r.texts;
        if (text.isEmpty() || t.name.contains(text) || t.address.contains(text) ||
            t.branch.contains(text) || t.note.contains(text) || b.phone.contains(text) ||
            (!digits.isEmpty() && b.taxId.contains(digits)))
            out.append(b);
    }
    return out;
}

// Six required texts of one type in a row: arguments in the wrong order still compile, so check
// calls against address, branch, name, phone, storeId, taxId.
QCoro::Task<TaxBuyer> TaxBuyerStore::saveForStore(QString address, QString branch, QString name,
                                                  QString phone, QString storeId, QString taxId,
                                                  QString note) {
    TaxBuyer b;
    b.address = std::move(address);
    b.branch = std::move(branch);
    b.name = std::move(name);
    b.phone = std::move(phone);
    b.storeId = std::move(storeId);
    b.taxId = std::move(taxId);
    b.note = std::move(note);
    return saveBuyer(d_, std::move(b));
}

QCoro::Task<TaxBuyer> TaxBuyerStore::upsert(TaxBuyer buyer) {
    return upsertBuyer(d_, std::move(buyer));
}

QCoro::Task<void> TaxBuyerStore::remove(QString id, QString storeId) {
    return removeBuyer(d_, std::move(id), std::move(storeId));
}

QCoro::Task<int> TaxBuyerStore::importFromSales(QList<SaleBuyerRow> rows, QString storeId) {
    return importBuyers(d_, std::move(rows), std::move(storeId));
}

QCoro::Task<TaxBuyerCloudSyncResult> TaxBuyerStore::pullFromCloud(QString storeId) {
    return pull(d_, std::move(storeId));
}

const TaxBuyerCloudSyncResult& TaxBuyerStore::lastCloudResult() const { return d_->lastResult; }

}  // namespace korvanta
