/*
 * Holds the cash shifts of the device in memory, keeps them as one JSON text in the preferences
 * and exchanges each shop's part with a cloud document. The changing operations first wait for the
 * single load, then alter the list, notify listeners and queue a local write; a push of the shop's
 * rows follows only when that write succeeded. A pull goes the other way: the merged rows replace
 * the shop's rows in memory and are written locally without another push. The state sits in a
 * shared Impl, so a coroutine still running after the store is destroyed has valid data and can
 * see that its owner is gone.
 */
#include "app/services/shift/shift_store.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <functional>

#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/durable_text.h"
#include "app/domain/store_id.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "platform/async/workers.h"
#include "platform/errors/errors.h"
#include "platform/ids/ids.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::EngineContext;

namespace {

const QString kLabel = QStringLiteral("shifts");

// One document for each shop; callers pass an id that is already normalized and not empty.
ShopListDoc cloudDoc(const QString& storeId) {
    return ShopListDoc{QStringLiteral("shopShifts"), QStringLiteral("shifts"), kLabel,
                       QStringLiteral("shifts_v1"), storeId};
}

QString openShiftMessage() { return QStringLiteral("ไม่พบกะที่เปิดอยู่"); }
QString localSaveMessage() { return QStringLiteral("บันทึกข้อมูลในเครื่องไม่สำเร็จ"); }

// Stable, so shifts opened at the same instant keep the order they had in the list.
void newestFirst(QList<CashShift>& list) {
    std::stable_sort(list.begin(), list.end(), [](const CashShift& a, const CashShift& b) {
        return a.openedAt.isAfter(b.openedAt);
    });
}

// What the stored text held; `damaged` when it was not a JSON list.
struct Decoded {
    QList<CashShift> rows;
    bool damaged = false;
    QString errorType;
    int skipped = 0;
};

// Tells two kinds of bad input apart: text that is no JSON list is damaged as a whole and gives no
// rows, while a bad element costs only itself. A list of three whose second element is a number
// gives two rows and skipped = 1.
Decoded decodeStored(const QString& text, const DateTime& now) {
    Decoded out;
    Json list;
    try {
        list = platform::jsonParse(text);
        // Valid JSON of another shape, such as an object, takes the same path as text that does
        // not parse.
        if (!list.is_array()) throw platform::FormatError(QStringLiteral("shifts: not a list"));
    } catch (...) {
        out.damaged = true;
        out.errorType = platform::errorTypeName(std::current_exception());
        return out;
    }
    out.rows.reserve(qsizetype(list.size()));
    for (const Json& element : list) {
        if (!element.is_object()) {
            ++out.skipped;
            continue;
        }
        try {
            out.rows.append(CashShift::fromJson(element, now));
        } catch (const std::exception&) {
            ++out.skipped;
        }
    }
    return out;
}

// A shop's shifts, newest first; none for an empty id. Runs on any thread.
QList<CashShift> shopShifts(const QList<CashShift>& shifts, const QString& shop) {
    // `shop` must come in normalized, as only the id stored in each shift is normalized here
    // before the two are compared.
    QList<CashShift> list;
    if (shop.isEmpty()) return list;
    for (const CashShift& s : shifts)
        if (StoreId::normalized(s.storeId) == shop) list.append(s);
    newestFirst(list);
    return list;
}

// The stored text of every shift, newest first, with the shops it holds.
struct Encoded {
    QString text;
    // Normalized ids, handed to the guarded write along with the text so that it knows whose data
    // the text carries.
    QSet<QString> shops;
};

// Keeps the order it is given; the caller sorts first.
QString encodeAll(const QList<CashShift>& shifts) {
    Json list = Json::array();
    for (const CashShift& s : shifts) list.push_back(s.toJson());
    return platform::jsonDump(list);
}

}  // namespace

// Coroutines hold the Impl by shared_ptr; `owner` turns null when the store
// goes.
struct ShiftStore::Impl {
    EngineContext* ctx = nullptr;
    ShiftStore* owner = nullptr;

    // Insertion order; index maps an id to its place.
    QList<CashShift> shifts;
    // Must match `shifts` at all times: whatever removes or moves elements has to call reindex()
    // before the next find() or put().
    QHash<QString, qsizetype> index;
    std::optional<platform::SharedTask<void>> load;
    // Says that loading has ended, not that it succeeded.
    bool hydrated = false;
    // The stored text could not be read nor kept aside: never write over it.
    bool keepStoredText = false;
    // Set by pulls alone; until the first one it reads as a success with 0.
    ShopCloudSyncResult last = ShopCloudSyncResult::success(0);
    // Local writes one after another, each taking the list as it is when
    // its turn comes, so the last write holds the latest state.
    platform::SerialChain writes;

    void notify() const {
        if (owner) owner->notifyListeners();
    }
    // Replaces a shift with a known id in its place, otherwise appends it. With [A, B] in the
    // list, a changed B goes to place 1 and a new C to place 2. The index entry is made before the
    // append, while size() is still the new place and the id has not been moved away.
    void put(CashShift shift) {
        const auto it = index.constFind(shift.id);
        if (it != index.constEnd()) {
            shifts[*it] = std::move(shift);
            return;
        }
        index.insert(shift.id, shifts.size());
        shifts.append(std::move(shift));
    }
    void reindex() {
        index.clear();
        for (qsizetype i = 0; i < shifts.size(); ++i) index.insert(shifts[i].id, i);
    }
    // The pointer leads into `shifts` and is good only until the list next changes, so callers
    // copy what they need before a put() or an await.
    const CashShift* find(const QString& id) const {
        const auto it = index.constFind(id);
        return it == index.constEnd() ? nullptr : &shifts[*it];
    }
    QList<CashShift> sorted() const {
        QList<CashShift> list = shifts;
        newestFirst(list);
        return list;
    }
    QList<CashShift> ofShop(const QString& shop) const { return shopShifts(shifts, shop); }
    static ShopCloudSync::Rows rowsFrom(const QList<CashShift>& shifts) {
        ShopCloudSync::Rows rows;
        rows.reserve(size_t(shifts.size()));
        for (const CashShift& s : shifts) rows.push_back(s.toJson());
        return rows;
    }
    ShopCloudSync::Rows rowsOf(const QString& shop) const { return rowsFrom(ofShop(shop)); }
    // A close or a cash move the device refused is taken back, as the device
    // holds the shift, so that trying again neither fails nor doubles it.
    // Left alone when something changed the shift since.
    static std::function<void()> undoTo(const std::shared_ptr<Impl>& d, CashShift before,
                                        CashShift after) {
        // Works on whole copies from before and after the change. If a second cash move arrived
        // while the first was being written, the shift no longer equals `after` and stays as it
        // is, so the second move is not lost with the first.
        return
            [weak = std::weak_ptr<Impl>(d), before = std::move(before), after = std::move(after)] {
                const std::shared_ptr<Impl> live = weak.lock();
                if (!live) return;
                const CashShift* now = live->find(after.id);
                if (!now || !(*now == after)) return;
                live->put(before);
                live->notify();
            };
    }
    // Looks across all shops, so an open shift of one shop also counts for the others.
    std::optional<CashShift> firstOpen() const {
        for (const CashShift& s : shifts)
            if (!s.closedAt) return s;
        return std::nullopt;
    }

    // The first caller starts the load and those that come later await the same task, so the
    // stored text is read and put into the list once.
    static QCoro::Task<void> hydrate(std::shared_ptr<Impl> d) {
        if (!d->load) d->load.emplace(runLoad(d));
        co_await *d->load;
    }
    static QCoro::Task<void> runLoad(std::shared_ptr<Impl> d);
    // undo runs when the local write is refused, before the next write
    // takes the list.
    static QCoro::Task<void> persist(std::shared_ptr<Impl> d, std::optional<QString> pushShop,
                                     std::function<void()> undo = {});
    static QCoro::Task<void> writeLocal(std::shared_ptr<Impl> d);
    static QCoro::Task<void> writeLocalOrUndo(std::shared_ptr<Impl> d, std::function<void()> undo);
    static QCoro::Task<void> applyPulled(std::shared_ptr<Impl> d, QString shop,
                                         ShopCloudSync::Rows merged);
};

// Lets no error out: a failed load is logged and the store goes on with the rows it has. Only the
// decoding leaves this thread; the list itself is filled here.
QCoro::Task<void> ShiftStore::Impl::runLoad(std::shared_ptr<Impl> d) {
    try {
        const QString key = QLatin1String(kStorageKey);
        const QString text =
            installedService<platform::PreferenceStore>(*d->ctx).getString(key).value_or(QString());
        if (!text.isEmpty()) {
            const DateTime now = d->ctx->clock().now();
            Decoded decoded = co_await platform::onWorker<Decoded>(
                [text, now] { return decodeStored(text, now); });
            if (decoded.damaged) {
                platform::debugLog(QStringLiteral("shifts hydrate failed: ") + decoded.errorType);
                // Kept aside before any change writes over it.
                if (!co_await keepDamagedText(*d->ctx, key, text, kLabel)) d->keepStoredText = true;
            }
            if (decoded.skipped > 0)
                platform::debugLog(QStringLiteral("shifts hydrate skipped %1 unreadable rows")
                                       .arg(decoded.skipped));
            // If an id occurs twice in the stored text, the later row wins and takes the place of
            // the earlier one.
            for (CashShift& s : decoded.rows) d->put(std::move(s));
        }
    } catch (...) {
        platform::debugLog(QStringLiteral("shifts hydrate failed: ") +
                           platform::errorTypeName(std::current_exception()));
    }
    // Outside the try, so listeners waiting for the load are released after a failure too.
    d->hydrated = true;
    d->notify();
}

// A refused write fails the operation (memory keeps a new shift, so the next
// write that lands stores it; a close or cash move is taken back); the
// cashier must not see a closing report for a shift the device would reopen
// after a restart.
QCoro::Task<void> ShiftStore::Impl::writeLocal(std::shared_ptr<Impl> d) {
    if (d->keepStoredText) {
        platform::debugLog(QStringLiteral("shifts persist failed: unreadable stored text kept"));
        throw platform::StateError(localSaveMessage());
    }
    bool written = false;
    try {
        // The list is shared, not copied: sorting and encoding happen on a worker.
        const QList<CashShift> snapshot = d->shifts;
        const Encoded encoded = co_await platform::onWorker<Encoded>([snapshot] {
            QList<CashShift> sorted = snapshot;
            newestFirst(sorted);
            Encoded out;
            for (const CashShift& s : sorted) out.shops.insert(StoreId::normalized(s.storeId));
            out.text = encodeAll(sorted);
            return out;
        });
        auto& prefs = installedService<platform::PreferenceStore>(*d->ctx);
        // Writes the complete list of all shops under one key; there is no partial write of a
        // single shift.
        written = co_await deletionGuardedSetString(*d->ctx, prefs, QLatin1String(kStorageKey),
                                                    encoded.text, encoded.shops);
        if (!written) platform::debugLog(QStringLiteral("shifts persist failed: not written"));
    } catch (...) {
        platform::debugLog(QStringLiteral("shifts persist failed: ") +
                           platform::errorTypeName(std::current_exception()));
    }
    // A write that returned false and one that threw end in the same StateError, whose message can
    // be shown to the user.
    if (!written) throw platform::StateError(localSaveMessage());
}

QCoro::Task<void> ShiftStore::Impl::writeLocalOrUndo(std::shared_ptr<Impl> d,
                                                     std::function<void()> undo) {
    try {
        co_await writeLocal(d);
    } catch (...) {
        // Still inside the chained task, so the next write in line takes its snapshot after the
        // change was taken back. The error then goes on to the caller.
        if (undo) undo();
        throw;
    }
}

QCoro::Task<void> ShiftStore::Impl::persist(std::shared_ptr<Impl> d,
                                            std::optional<QString> pushShop,
                                            std::function<void()> undo) {
    // The write gets its own copies of `d` and `undo` as coroutine parameters, so it does not
    // depend on the lambda staying alive. If it throws, the push below is not reached.
    co_await d->writes.run([d, undo] { return writeLocalOrUndo(d, undo); });
    if (!pushShop) co_return;
    const QString shop = StoreId::normalized(*pushShop);
    // The store may have been destroyed during the write; then the cloud step is left out.
    if (shop.isEmpty() || !d->owner) co_return;
    // A year of one shop's shifts is a large document: it is built on a worker.
    const QList<CashShift> snapshot = d->shifts;
    ShopCloudSync::Rows rows = co_await platform::onWorker<ShopCloudSync::Rows>(
        [snapshot, shop] { return rowsFrom(shopShifts(snapshot, shop)); });
    co_await ShopCloudSync::pushListDoc(*d->ctx, cloudDoc(shop), std::move(rows));
}

// Replaces the shop's shifts with the merged rows and leaves other shops alone. With A and C of
// this shop and B of another, the list shrinks to [B] with B at place 0, and the merged rows are
// put behind it. Nothing is awaited until the last row is in, so other code on this thread does
// not meet a half-replaced shop. `d` is null when the store's state went away during the pull.
QCoro::Task<void> ShiftStore::Impl::applyPulled(std::shared_ptr<Impl> d, QString shop,
                                                ShopCloudSync::Rows merged) {
    if (!d || !d->owner) co_return;
    QList<CashShift> kept;
    kept.reserve(d->shifts.size());
    for (CashShift& s : d->shifts)
        if (StoreId::normalized(s.storeId) != shop) kept.append(std::move(s));
    d->shifts = std::move(kept);
    // Removal shifted the places of the remaining rows; put() would overwrite wrong ones through
    // the old index.
    d->reindex();
    const DateTime now = d->ctx->clock().now();
    const Json storeId = platform::jsonText(shop);
    for (Json& row : merged) {
        if (!row.is_object()) continue;
        // Forces the pulled shop's id onto each row. A row with another id would not show up among
        // this shop's shifts, and the next pull would not replace it.
        row["storeId"] = storeId;
        try {
            CashShift s = CashShift::fromJson(row, now);
            // Rows without an id are dropped, since they would all share one index key and
            // overwrite each other.
            if (!s.id.isEmpty()) d->put(std::move(s));
        } catch (const std::exception&) {
        }
    }
    // No shop to push: these rows have just come out of the merge with the cloud document.
    co_await persist(d, std::nullopt);
    d->notify();
}

// ---- the store ---------------------------------------------------------------

ShiftStore::ShiftStore(EngineContext& ctx) : d_(std::make_shared<Impl>()) {
    d_->ctx = &ctx;
    d_->owner = this;
}

// Coroutines in flight keep the Impl alive; the null owner stops their notifications and later
// cloud pushes.
ShiftStore::~ShiftStore() { d_->owner = nullptr; }

QCoro::Task<void> ShiftStore::hydrate() { return Impl::hydrate(d_); }

bool ShiftStore::isHydrated() const { return d_->hydrated; }

QList<CashShift> ShiftStore::all() const { return d_->sorted(); }

QList<CashShift> ShiftStore::history() const {
    // A sorted copy, so removing the open shifts does not touch the store's own list or its index.
    QList<CashShift> closed = d_->sorted();
    closed.removeIf([](const CashShift& s) { return !s.closedAt; });
    return closed;
}

std::optional<CashShift> ShiftStore::active() const { return d_->firstOpen(); }

std::optional<CashShift> ShiftStore::byId(const QString& id) const {
    if (const CashShift* s = d_->find(id)) return *s;
    return std::nullopt;
}

QList<CashShift> ShiftStore::forStore(const QString& storeId) const {
    return d_->ofShop(StoreId::normalized(storeId));
}

ShopCloudSyncResult ShiftStore::lastCloudResult() const { return d_->last; }

QCoro::Task<CashShift> ShiftStore::openShift(DateTime openedAt, QString openedById,
                                             QString openedByName, QString storeId,
                                             double openingCash) {
    std::shared_ptr<Impl> d = d_;
    co_await Impl::hydrate(d);
    // Checked after the load, since an open shift may come from the stored text. No await lies
    // between this check and the put(), so two calls made at once cannot both open a shift.
    if (d->firstOpen()) throw platform::StateError(QStringLiteral("มีกะที่เปิดอยู่แล้ว"));
    CashShift shift;
    shift.id = platform::uuidV4();
    shift.storeId = StoreId::normalized(storeId);
    shift.openedById = openedById;
    shift.openedByName = openedByName;
    shift.openedAt = openedAt;
    shift.openingCash = openingCash;
    d->put(shift);
    d->notify();
    co_await Impl::persist(d, shift.storeId);
    co_return shift;
}

QCoro::Task<CashShift> ShiftStore::addCashMove(bool out, QString note, QString shiftId,
                                               QString staffId, QString staffName, double amount) {
    std::shared_ptr<Impl> d = d_;
    co_await Impl::hydrate(d);
    // Looked up only after the await: before the load the list is empty, and a pointer taken
    // earlier could be stale.
    const CashShift* current = d->find(shiftId);
    if (!current || current->closedAt) throw platform::StateError(openShiftMessage());
    // Written as a negation so that NaN is refused along with zero and negative amounts.
    if (!(amount > 0)) throw platform::StateError(QStringLiteral("จำนวนเงินต้องมากกว่า 0"));
    CashMove move;
    move.id = platform::uuidV4();
    move.at = d->ctx->clock().now();
    // Kept positive in both directions; `kind` alone tells whether the cash went in or out.
    move.amount = amount;
    move.kind = out ? CashMoveKind::cashOut : CashMoveKind::cashIn;
    move.note = note.trimmed();
    move.staffId = staffId;
    move.staffName = staffName;
    // A change carries the complete list of moves, so the existing ones are copied and the new one
    // is added at the end.
    QList<CashMove> moves = current->cashMoves;
    moves.append(move);
    CashShift::Changes changes;
    changes.cashMoves = std::move(moves);
    // Both copies are made before put(), which overwrites the very element `current` points to.
    const CashShift before = *current;
    const CashShift updated = current->copyWith(changes);
    d->put(updated);
    d->notify();
    co_await Impl::persist(d, updated.storeId, Impl::undoTo(d, before, updated));
    co_return updated;
}

// Stores the summary as the caller worked it out; no sales are read here. Setting closedAt is what
// closes the shift: from then on active() passes it over, and a second close or a further cash
// move is refused with the same error as an unknown id.
QCoro::Task<CashShift> ShiftStore::closeShift(QString note, QString shiftId, QString closedById,
                                              QString closedByName, ShiftSalesSummary summary,
                                              double countedCash) {
    std::shared_ptr<Impl> d = d_;
    co_await Impl::hydrate(d);
    const CashShift* current = d->find(shiftId);
    if (!current || current->closedAt) throw platform::StateError(openShiftMessage());
    CashShift::Changes changes;
    changes.closedAt = d->ctx->clock().now();
    changes.closedById = closedById;
    changes.closedByName = closedByName;
    changes.closingCashCounted = countedCash;
    changes.note = note;
    changes.salesTotal = summary.salesTotal;
    changes.salesCount = summary.salesCount;
    changes.cashSales = summary.cashSales;
    changes.promptPaySales = summary.promptPaySales;
    changes.otherSales = summary.otherSales;
    changes.voidedCount = summary.voidedCount;
    changes.voidedTotal = summary.voidedTotal;
    // The still open state, put back if the device refuses the write so that the close can be
    // tried again.
    const CashShift open = *current;
    const CashShift closed = current->copyWith(changes);
    d->put(closed);
    d->notify();
    // A refused write throws here, so the closed shift is not returned to the caller, although
    // listeners were already told of it.
    co_await Impl::persist(d, closed.storeId, Impl::undoTo(d, open, closed));
    co_return closed;
}

// The outcome is both returned and kept for lastCloudResult(). A blank shop id gives a failure at
// once, without loading or asking the cloud.
QCoro::Task<ShopCloudSyncResult> ShiftStore::pullFromCloud(QString storeId) {
    std::shared_ptr<Impl> d = d_;
    const QString shop = StoreId::normalized(storeId);
    if (shop.isEmpty()) {
        const ShopCloudSyncResult missing =
            ShopCloudSyncResult::failure(QStringLiteral("ไม่พบรหัสร้าน"));
        d->last = missing;
        d->notify();
        co_return missing;
    }
    co_await Impl::hydrate(d);
    // The callbacks do not own the state. The first one reads the shop's rows when it is called,
    // not when the pull starts, so changes made in between take part in the merge.
    std::weak_ptr<Impl> weak = d;
    const ShopCloudSyncResult result = co_await ShopCloudSync::pullListDoc(
        *d->ctx, cloudDoc(shop),
        [weak, shop] {
            const std::shared_ptr<Impl> live = weak.lock();
            return live ? live->rowsOf(shop) : ShopCloudSync::Rows{};
        },
        [weak, shop](ShopCloudSync::Rows merged) {
            return Impl::applyPulled(weak.lock(), shop, std::move(merged));
        },
        &ShiftStore::shiftActivityAt);
    d->last = result;
    d->notify();
    co_return result;
}

// The latest moment at which something happened to a shift, read from its raw JSON and handed to
// the pull as the time of a row. Opened 08:00 with a cash move at 12:30 gives 12:30; once closed
// at 20:00 it gives 20:00. Without a single readable time the result is empty.
std::optional<DateTime> ShiftStore::shiftActivityAt(const Json& row) {
    std::optional<DateTime> latest;
    const auto consider = [&latest](const Json* value) {
        if (!value || value->is_null()) return;
        // A time that does not parse is passed over, and the others still count.
        const std::optional<DateTime> at = DateTime::tryParse(platform::jsonTextForm(*value));
        if (at && (!latest || at->isAfter(*latest))) latest = at;
    };
    if (!row.is_object()) return latest;
    consider(platform::json::field(row, "openedAt"));
    consider(platform::json::field(row, "closedAt"));
    const Json* moves = platform::json::field(row, "cashMoves");
    if (moves && moves->is_array())
        for (const Json& move : *moves)
            if (move.is_object()) consider(platform::json::field(move, "at"));
    return latest;
}

}  // namespace korvanta
