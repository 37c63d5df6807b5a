#pragma once
// Carries the stock ledger's counts that sales, voids, bill edits and
// withdrawals move into the shop's stored product patches, so a restart
// shows what was sold. Moves queued while a device write runs share the
// next one; the cloud push after it is coalesced the same way (one in
// flight, one pending). A count stored here takes no stock-adjustment id
// and keeps the patch's time: shared stock stays the cloud transaction's,
// and a newer edit from another till still wins.
//
// The stock a sale owes has one record (row "s:<shop>|<sale>": the
// quantities per product the stored counts hold for it), written in the
// same transaction as the counts. The post-pay stage, a void, an edit and
// the wake recovery all settle through it, one at a time per shop: each
// moves the ledger by what the bill owes now (nothing once voided) less
// what the record holds, stores both, and marks the sale; so any order of
// them, and a kill between any two steps, ends with the bill as stored.
// Without a record a sale holds what it owes once marked, nothing before;
// a void or an edit writes the record before it changes the bill, and a
// record goes only once the sale queue has stored the bill it matches. An
// older record "1" holds the bill's lines as they stand. A withdrawal
// records its intent ("w:<token>") before its record is stored; the write
// of its counts drops the intent and records the move of the cloud's
// shared stock it still owes ("m:<id>"). Older "v:" / "e:" rows (a void or
// an edit under way) are still finished by the recovery. The counts are
// whole, so any write carries every move made before it.

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>

#include "app/domain/models/product.h"
#include "app/domain/models/sale.h"
#include "app/domain/models/shop_books.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/sync/stock_ledger.h"

namespace korvanta::platform {
class EngineContext;
class ProviderContainer;
}  // namespace korvanta::platform

namespace korvanta {

// A change of one product's count in the ledger, for the patch's moves.
struct StockDelta {
    QString productId;
    double delta = 0;
};

class StockPatchWriter {
public:
    explicit StockPatchWriter(platform::EngineContext& ctx);
    ~StockPatchWriter();
    StockPatchWriter(const StockPatchWriter&) = delete;
    StockPatchWriter& operator=(const StockPatchWriter&) = delete;

    // Stores the products' stock (each already the ledger's count) with the
    // move rows, in one device write shared with whatever else is queued;
    // completes once that write is durable and fails when it is refused.
    // The deltas that moved them become the patches' moves, under ids made
    // from source (what moved them), so every till adds them once. Nothing
    // for the demo shop or an empty store id.
    QCoro::Task<void> store(QString storeId, QList<Product> products, StockMoveRows moves = {},
                            QList<StockDelta> deltas = {}, QString source = {});
    // The rows go with the shop's next write.
    void dropLater(const QString& storeId, const QStringList& rows);
    // Sale rows whose sales are marked in memory: dropped once the sale
    // queue has stored its changes, never before.
    void settleSales(const QString& storeId, const QStringList& rows);

    // Products whose counts wait for a write or are being written.
    QSet<QString> busy(const QString& storeId) const;

    // The sale and withdrawal rows the shop holds.
    QCoro::Task<QSet<QString>> heldMoves(QString storeId);

    // Intents of this engine's withdrawals still running: the recovery
    // leaves them to their own commit.
    void claim(const QString& row) { live_.insert(row); }
    void release(const QString& row) { live_.remove(row); }
    bool claimed(const QString& row) const { return live_.contains(row); }

    static bool storesFor(const QString& storeId);
    static QString saleRow(const QString& saleId, const QString& storeId);
    static QString withdrawRow(const QString& token);
    // The sale id of a sale row of that shop, "" for any other row.
    static QString saleIdOfRow(const QString& row, const QString& storeId);

    // Device writes started and pushes started, for tests and benchmarks.
    int writes() const;
    int pushes() const;

    struct State;

private:
    friend QCoro::Task<ChangedProductIds> settleSaleStock(platform::EngineContext&, QString,
                                                          QString);
    friend QCoro::Task<ChangedProductIds> changeBillStock(platform::EngineContext&, Sale,
                                                          std::function<QCoro::Task<bool>()>);
    friend QCoro::Task<int> recoverSaleStock(platform::EngineContext&, QString);
    std::shared_ptr<State> d_;
    QSet<QString> live_;
};

// The catalog's products of these ids with the ledger's counts, put into
// the index as well unless intoIndex is false; ids the index does not
// know are left out.
QList<Product> carryLedgerCounts(platform::ProviderContainer& cells, const QStringList& ids,
                                 bool intoIndex = true);

// Quantities per product id: a bill's lines summed, "_" ids left out.
using SaleStockQuantities = QMap<QString, double>;
// What a bill owes the stock as it stands: its lines, nothing once voided.
SaleStockQuantities stockOwedBy(const Sale& bill);

// Settles the stored sale's stock (see above) and marks it stock-applied;
// answers the moved ids, whose counts are already in the catalog index.
// Fails when the counts cannot be stored; the ledger is then as before.
QCoro::Task<ChangedProductIds> settleSaleStock(platform::EngineContext& ctx, QString saleId,
                                               QString storeId);
// A void or an edit of a bill: records what its stock holds, runs change
// (the sale queue's write, answering whether the bill changed), waits for
// the queue to store it and settles. change's failures reach the caller.
QCoro::Task<ChangedProductIds> changeBillStock(platform::EngineContext& ctx, Sale bill,
                                               std::function<QCoro::Task<bool>()> change);
// After a restart: settles every sale of the shop with a record or
// without its stock mark. Answers how many moved stock.
QCoro::Task<int> recoverSaleStock(platform::EngineContext& ctx, QString storeId);

// Stores a withdrawal's intent before its record and answers the row that
// its counts' write drops ("" where nothing is stored).
QCoro::Task<QString> storeWithdrawIntent(platform::EngineContext& ctx, QString storeId,
                                         QList<StockWithdrawLine> lines, StockWithdrawReason reason,
                                         QString note, QString actor);

// Rows an older version left for a void or an edit under way ("v:" / "e:"
// + the sale: the bill as it was): a bill voided or edited meanwhile gets
// its stock moved now, once; one not changed only loses the row. Answers
// the bills moved.
QCoro::Task<int> recoverBillMoves(platform::EngineContext& ctx, QString storeId);

// A withdrawal whose intent was stored and whose record made it into the
// withdrawal store, but whose counts did not, gets them now, once; an
// intent without its record is dropped. Answers the withdrawals applied.
// Then the shared-stock moves still owed to the cloud are started again.
QCoro::Task<int> recoverStockWithdrawals(platform::EngineContext& ctx, QString storeId);

// The row ("m:<id>") that goes with a withdrawal's counts: its move of the
// cloud's shared stock is still owed. shareWithdrawStock makes the move
// (not waited for) and drops the row; the move is made once however often
// it is tried.
std::pair<QString, QString> withdrawShareRow(const StockWithdraw& record);
// A withdrawal's lines as the deltas of the ledger it made.
QList<StockDelta> withdrawDeltas(const QList<StockWithdrawLine>& lines);
void shareWithdrawStock(platform::EngineContext& ctx, StockWithdraw record);

}  // namespace korvanta
