#pragma once
// Carries the stock ledger's counts that sales, voids, bill edits and
// withdrawals move into the shop's stored product patches, so a restart
// shows what was sold. Moves queued while a device write runs share the
// next one; the cloud push after it is coalesced the same way (one in
// flight, one pending). A count stored here takes no stock-adjustment id
// and keeps the patch's time: shared stock stays the cloud transaction's,
// and a newer edit from another till still wins.
//
// A sale's move is recorded (row "s:<shop>|<sale>") in the same
// transaction as its counts, before the sale's stockApplied mark: after a
// kill in between, the wake recovery finds the record and only marks the
// sale. The record is dropped only once the sale queue has stored the mark
// (the queue stores its changes some time after they are made). A
// withdrawal records its intent ("w:<token>") before its record is stored;
// the write of its counts drops the intent and records the move of the
// cloud's shared stock it still owes ("m:<id>"). Each change moves the
// ledger only once what it follows is stored, and its counts go in the
// same write as its record's change: the counts are whole, so any write
// carries every move made before it.

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>

#include "app/domain/models/product.h"
#include "app/domain/models/sale.h"
#include "app/domain/models/shop_books.h"
#include "app/services/catalog/shop_product_patch_store.h"

namespace korvanta::platform {
class EngineContext;
class ProviderContainer;
}  // namespace korvanta::platform

namespace korvanta {

class StockPatchWriter {
public:
    explicit StockPatchWriter(platform::EngineContext& ctx);
    ~StockPatchWriter();
    StockPatchWriter(const StockPatchWriter&) = delete;
    StockPatchWriter& operator=(const StockPatchWriter&) = delete;

    // Stores the products' stock (each already the ledger's count) with the
    // move rows, in one device write shared with whatever else is queued;
    // completes once that write is durable and fails when it is refused.
    // Nothing for the demo shop or an empty store id.
    QCoro::Task<void> store(QString storeId, QList<Product> products, StockMoveRows moves = {});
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
    std::shared_ptr<State> d_;
    QSet<QString> live_;
};

// The catalog's products of these ids with the ledger's counts, put into
// the index as well unless intoIndex is false; ids the index does not
// know are left out.
QList<Product> carryLedgerCounts(platform::ProviderContainer& cells, const QStringList& ids,
                                 bool intoIndex = true);

// A sale's moved counts, stored with the record of the move; the record
// is dropped once the sale's stock mark is stored (saleStockMarked).
QCoro::Task<void> storeSaleStock(platform::EngineContext& ctx, Sale sale, QStringList productIds);
void saleStockMarked(platform::EngineContext& ctx, const Sale& sale);

// Stores a withdrawal's intent before its record and answers the row that
// its counts' write drops ("" where nothing is stored).
QCoro::Task<QString> storeWithdrawIntent(platform::EngineContext& ctx, QString storeId,
                                         QList<StockWithdrawLine> lines, StockWithdrawReason reason,
                                         QString note, QString actor);

// A void or bill edit records the bill as it was ("v:" / "e:" + the sale)
// before the sale queue stores the change; the write of the counts the
// change moved drops it. Answers the row ("" where nothing is stored).
QCoro::Task<QString> storeBillIntent(platform::EngineContext& ctx, bool isVoid, Sale before);
// Waits until the sale queue has stored the void or edit the intent is for
// (nothing without an intent). The ledger moves after it, so that neither
// this change's counts nor another write carrying them can be stored
// before the bill they follow.
QCoro::Task<void> billChangeStored(platform::EngineContext& ctx, QString intent);
// Intents left by a kill: a bill that was voided or edited meanwhile gets
// its stock moved now, once; one that was not changed only loses the
// intent. Answers the bills moved.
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
void shareWithdrawStock(platform::EngineContext& ctx, StockWithdraw record);

}  // namespace korvanta
