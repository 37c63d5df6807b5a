#pragma once
// The device side of a synced collection kept one stored row per record:
// each record is a row of the row collection named after its key, keyed by
// the JSON pair [normalised shop id, record id], its text the record's JSON,
// so that a change writes only its own rows. The older form, one JSON array
// text per key, is moved into rows once. A shop whose account is being
// deleted is left out of every write. Included by the stores' sources only.

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/services/books/shop_row_keys.h"
#include "platform/async/workers.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_collection.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"

namespace korvanta::books {

// Rows below this count are made or parsed on the event loop: a worker's
// round trip costs more.
constexpr qsizetype kLoopRows = 1000;

// The stored key of a record's row.
QString recordRowKey(const ShopRowKey& key);

// The text form of a row's field, empty when absent or null.
QString rowFieldText(const platform::Json& row, const char* field);

// One row to write. R is the record type (with toJson()).
template <typename R>
struct RecordRowWrite {
    QString collection;
    QString key;
    std::optional<ShopRowKey> rowKey;  // when set, key's text is made by the write, off the loop
    QString shop;
    std::optional<QString> text;  // none: removed, unless record is set
    std::optional<R> record;      // its text is made by the write, off the event loop
};

template <typename R>
platform::PreferenceBatch recordRowBatch(const QList<RecordRowWrite<R>>& rows,
                                         const QSet<QString>& fenced) {
    platform::PreferenceBatch batch;
    for (const RecordRowWrite<R>& r : rows) {
        if (fenced.contains(r.shop)) continue;
        if (r.text)
            batch.upsertRow(r.collection, r.key, *r.text);
        else
            batch.removeRow(r.collection, r.key);
    }
    return batch;
}

template <typename R>
QCoro::Task<bool> commitRecordRows(platform::PreferenceStore* prefs,
                                   std::shared_ptr<const QList<RecordRowWrite<R>>> rows,
                                   QSet<QString> fenced) {
    std::function<platform::PreferenceBatch()> build = [rows, fenced] {
        return recordRowBatch(*rows, fenced);
    };
    platform::PreferenceBatch batch =
        rows->size() < kLoopRows
            ? build()
            : co_await platform::onWorker<platform::PreferenceBatch>(std::move(build));
    if (batch.isEmpty()) co_return true;
    co_return co_await prefs->commit(std::move(batch));
}

// The rows with every record's and key's text made.
template <typename R>
QList<RecordRowWrite<R>> renderRecordRows(const QList<RecordRowWrite<R>>& rows) {
    QList<RecordRowWrite<R>> out;
    out.reserve(rows.size());
    for (const RecordRowWrite<R>& r : rows) {
        const QString key = r.rowKey ? recordRowKey(*r.rowKey) : r.key;
        RecordRowWrite<R> copy{r.collection, key, std::nullopt, r.shop, r.text, std::nullopt};
        if (r.record) copy.text = platform::jsonDump(r.record->toJson());
        out.append(std::move(copy));
    }
    return out;
}

// Writes the rows of shops in one commit, those of a fenced shop left out;
// a large write's texts are made on a worker. Fails with failMessage.
template <typename R>
QCoro::Task<void> writeRecordRows(platform::EngineContext* ctx, QSet<QString> shops,
                                  std::shared_ptr<const QList<RecordRowWrite<R>>> given,
                                  QString failMessage) {
    using Rows = QList<RecordRowWrite<R>>;
    if (given->isEmpty()) co_return;
    platform::PreferenceStore& prefs = installedService<platform::PreferenceStore>(*ctx);
    std::function<Rows()> render = [given] { return renderRecordRows(*given); };
    auto rows = std::make_shared<const Rows>(
        given->size() < kLoopRows ? render()
                                  : co_await platform::onWorker<Rows>(std::move(render)));
    platform::PreferenceStore* p = &prefs;
    auto write = [p, rows](QSet<QString> fenced) {
        return commitRecordRows<R>(p, rows, std::move(fenced));
    };
    QCoro::Task<bool> writing =
        ctx->get<AccountDeletionLocalFence>().guardedRows(std::move(shops), std::move(write));
    const bool ok = co_await std::move(writing);
    // The rows' texts go to a worker whichever of the write's frames lets go
    // of them last.
    if (rows->size() >= kLoopRows)
        platform::freeOnWorker(
            std::make_shared<Rows>(std::move(*std::const_pointer_cast<Rows>(rows))));
    if (!ok) throw platform::StateError(failMessage);
}

// Moves the older one-text form of key into its rows, in one transaction
// with the removal of the text. False when the text is not a JSON array:
// it is kept, and loading stops there. Fails with failMessage.
QCoro::Task<bool> migrateRecordText(platform::EngineContext* ctx, QString key, QString failMessage);

// Parses stored rows: a few on the event loop, many on a worker.
template <typename T>
QCoro::Task<T> parseRecordRows(qsizetype rows, std::function<T()> parse) {
    if (rows < kLoopRows) co_return parse();
    co_return co_await platform::onWorker<T>(std::move(parse));
}

// The rows changed in memory, written one write at a time in the store's
// write chain. A write takes the rows changed when it is asked for; once
// many are changed (a pull's thousands would hold the event loop), or while
// an earlier write still waits for its turn to take its own, it takes them
// in slices when its turn comes, so that rows reach the disk in the order
// they were taken. A failed write gives its rows back for the next one.
//
// W, the store's writes, gives: Snapshot; qsizetype dirtyRows() const;
//   int& waitingTakes(): the writes that take their rows in their turn;
//   Snapshot empty(), Snapshot take(): the rows taken now;
//   Task<void> takeInSlices(Snapshot*); Task<void> write(shared_ptr<const Snapshot>);
//   void giveBack(const Snapshot&); qsizetype rowsOf(const Snapshot&) const;
//   Task<void> queue(step): step run in the store's write chain.
template <typename W>
QCoro::Task<void> takeRowsInTurnAndWrite(std::shared_ptr<W> w,
                                         std::shared_ptr<typename W::Snapshot> snap,
                                         std::shared_ptr<bool> pending) {
    co_await w->takeInSlices(snap.get());
    if (std::exchange(*pending, false)) --w->waitingTakes();
    co_await w->write(snap);
}

// what names the store in the log line of a failure.
template <typename W>
QCoro::Task<void> writeChangedRows(std::shared_ptr<W> w, QString what) {
    using Snapshot = typename W::Snapshot;
    const bool inTurn = w->waitingTakes() > 0 || w->dirtyRows() >= kLoopRows;
    auto snap = std::make_shared<Snapshot>(w->empty());
    // pending: set while the write still counts in waitingTakes.
    auto pending = std::make_shared<bool>(inTurn);
    if (inTurn)
        ++w->waitingTakes();
    else
        *snap = w->take();
    std::exception_ptr failure;
    try {
        if (inTurn)
            co_await w->queue(
                [w, snap, pending]() { return takeRowsInTurnAndWrite(w, snap, pending); });
        else
            co_await w->queue(
                [w, snap]() { return w->write(std::shared_ptr<const Snapshot>(snap)); });
    } catch (...) {
        failure = std::current_exception();
    }
    // The write failed before its rows were taken.
    if (std::exchange(*pending, false)) --w->waitingTakes();
    if (failure) w->giveBack(*snap);
    // A pull's snapshot holds every record it changed: freed on a worker.
    // Its rows go to a worker whichever frame lets go of the snapshot last.
    if (w->rowsOf(*snap) >= kLoopRows)
        platform::freeOnWorker(std::make_shared<Snapshot>(std::move(*snap)));
    if (!failure) co_return;
    platform::debugLog(what + QStringLiteral(" local write failed: ") +
                       platform::errorTypeName(failure));
    std::rethrow_exception(failure);
}

}  // namespace korvanta::books
