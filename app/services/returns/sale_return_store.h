#pragma once
// A return of goods from an uploaded sale becomes a credit note in one cloud
// transaction: the next credit-note number of the shop year, the credit-note
// sale, the source's returned quantities and refund documents, and restocked
// goods put into shared stock. The money has changed hands at the counter
// before the commit, so the request is first written to a per-shop journal
// on the device and removed only once the cloud confirmed it; a retry of the
// same request finds its own credit note instead of issuing another.

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "app/domain/models/product.h"
#include "app/domain/models/sale.h"
#include "app/domain/models/staff.h"
#include "app/services/returns/return_database.h"
#include "platform/json/json_fwd.h"
#include "platform/state/provider_container.h"

namespace korvanta {

// Immutable once built; its JSON form is the journal entry.
struct ReturnRequest {
    QString id;  // "refund_" + a UUID; also the credit note's id
    QString storeId;
    QString saleId;
    QString actor;
    QString reason;
    QString caseId;
    QString paymentReference;
    QMap<QString, double> quantities;  // line id -> quantity to return
    QStringList restockLineIds;
    // The device's snapshot of every restocked product and of its pack unit,
    // stock = the device's ledger quantity.
    QMap<QString, Product> stockProducts;
    qint64 expectedCents = 0;
    qint64 expectedVatCents = 0;
    PaymentMethod method = PaymentMethod::cash;
    bool taxDocument = false;
    QString issuerName;
    QString issuerAddress;
    QString issuerTaxId;
    QString issuerBranch;
    QString buyerName;
    QString buyerAddress;
    QString buyerTaxId;

    // Keys in a fixed order, maps and the restock list sorted.
    Json toJson() const;
    // FormatError when a required key is missing or the method is unknown.
    static ReturnRequest fromJson(const Json& map);
    // Lower-case hex SHA-256 of the compact JSON text.
    QString fingerprint() const;
};

class SaleReturnStore {
public:
    static constexpr const char* kJournalPrefix = "korvanta_pending_return_v1_";
    static constexpr int kMaxRefundDocuments = 100;

    SaleReturnStore(platform::EngineContext& ctx, std::shared_ptr<ReturnDatabase> db);

    // The durable steps of a commit, in the order a cloud return takes them
    // (a device return stores its stock before it counts as committed).
    enum class Step { journalWritten, committed, stockStored, noteStored };
    // Called after each step; a throw from it stops the commit there, as a
    // kill would.
    using Checkpoint = std::function<void(Step)>;
    void setCheckpoint(Checkpoint checkpoint);

    // Whether the shop's returns stay on the device (device-only or demo).
    QCoro::Task<bool> keptOnDevice(QString storeId);
    // The journal's return, when it went through before a kill, finished on
    // the device; its credit note. None when nothing was left to finish.
    QCoro::Task<std::optional<Sale>> finishCommitted(QString storeId);

    // The one uploaded, active sale of the shop with that receipt number.
    QCoro::Task<Sale> findOriginal(QString storeId, QString receiptNo);
    // The journal's request. A text that does not read back as a request is
    // kept aside under its own key and answers none.
    QCoro::Task<std::optional<ReturnRequest>> pending(QString storeId);
    // Refused once the credit note exists; removes the journal entry only
    // when it is this request's.
    QCoro::Task<void> abandonPending(ReturnRequest request);
    QCoro::Task<ReturnCommit> commit(ReturnRequest request, StaffPermissionSet permissions);
    // The transaction body of commit.
    QCoro::Task<ReturnCommit> commitInTransaction(ReturnTransaction& tx, ReturnRequest request);

    static QString receiptPath(const QString& storeId, const QString& id);
    static QString journalKey(const QString& storeId);
    // The checks of commit that need no cloud; StateError on refusal.
    static void validate(const ReturnRequest& request, const StaffPermissionSet& permissions);

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

// The engine's store, on the engine's cloud client.
extern const platform::Provider<SaleReturnStore> saleReturnStoreProvider;

}  // namespace korvanta
