#pragma once
// Sales in the cloud: every sale is its own receipt document
// (shopSales/<store id>/receipts/<sale id>), always written as a merge so
// the return flow's and the shared-stock step's fields survive an upload.
// SaleCloudSync uploads (after each sale's shared-stock step), downloads the
// newest receipts for the history and every receipt of a period for the
// reports. runManualSync runs the labelled steps of a manual sync side by
// side and turns their failures into one Thai line.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

#include "app/domain/models/sale.h"
#include "platform/json/json_fwd.h"
#include "platform/state/engine_context.h"
#include "platform/time/date_time.h"

namespace korvanta {

class SaleQueue;

// A sale left out of an upload because its shared-stock step failed.
struct SaleCloudPushBlock {
    QString saleId;
    QString receiptNo;
    QString message;  // Thai text for the user
    bool operator==(const SaleCloudPushBlock&) const = default;
};

struct SaleCloudPushResult {
    QStringList writtenIds;  // receipts written, in order
    QList<SaleCloudPushBlock> blocked;
};

class SaleCloudSync {
public:
    static constexpr int kPullLimit = 120;
    static constexpr int kReportPageSize = 500;
    static constexpr int kPushBatchAttempts = 2;
    // Sales of one shop whose shared stock moves in one transaction.
    static constexpr int kStockStepChunk = 50;
    static constexpr qint64 kPushBatchTimeoutMs = 8000;
    static constexpr qint64 kPushOneTimeoutMs = 5000;
    static constexpr int kPullAttempts = 2;
    static constexpr qint64 kPullTimeoutMs = 10000;
    static constexpr qint64 kReportReadTimeoutMs = 15000;

    // True when the sale's receipt was written.
    static QCoro::Task<bool> push(platform::EngineContext& ctx, Sale sale);
    // Skips demo and device-only shops; runs the shared-stock step of each
    // run of up to 50 sales of one shop in one transaction that also writes
    // their receipts, or when that fails of each sale one after the other,
    // leaving out (with its message) a sale whose step fails, then writes
    // the rest in bounded batches. A fenced shop fails
    // the whole call. Write failures only leave ids out of the answer.
    static QCoro::Task<SaleCloudPushResult> pushManyIds(platform::EngineContext& ctx,
                                                        QList<Sale> sales);
    // The shop's newest 120 receipts, newest first.
    static QCoro::Task<QList<Sale>> pull(platform::EngineContext& ctx, QString storeId);
    // Every receipt of the shop whose createdAt lies within a window one day
    // wider on each side than [start, endExclusive).
    static QCoro::Task<QList<Sale>> pullAllForReports(
        platform::EngineContext& ctx, QString storeId,
        std::optional<platform::DateTime> start = std::nullopt,
        std::optional<platform::DateTime> endExclusive = std::nullopt);

    // The receipt body of a sale: its JSON without returnedQuantities and
    // refundDocumentIds, with the normalised store id, cloudSynced true and
    // updatedAt (device-local).
    static Json receiptPayload(const Sale& sale, const QString& storeId,
                               const platform::DateTime& builtAt);
    // The Thai text of a blocked upload: one "บิล <no>: <message>" per sale.
    static QString blockedMessage(const QList<SaleCloudPushBlock>& blocked);
};

// Uploads the queue's pending sales and marks the written ones uploaded.
// Fails with a StateError naming the bills whose upload is blocked.
QCoro::Task<void> syncPendingSales(platform::EngineContext& ctx, SaleQueue& queue);

// ---- manual sync ----------------------------------------------------------------

inline constexpr const char* kManualSyncProductsLabel = "สินค้า";
inline constexpr qint64 kManualSyncProductsTimeoutMs = 120000;
inline constexpr qint64 kManualSyncStepTimeoutMs = 35000;

struct ManualSyncStep {
    QString label;
    std::function<QCoro::Task<void>()> run;
};

struct ManualSyncReport {
    // Step label -> Thai message, in the order the failures happened.
    QList<std::pair<QString, QString>> failures;

    bool complete(int pendingBills) const;
    QString failureMessage(int pendingBills) const;
};

// Starts every step at once (the products step limited to 120 s, the others
// to 35 s; the limit ends the wait, not the step). Never fails.
QCoro::Task<ManualSyncReport> runManualSync(platform::EngineContext& ctx,
                                            QList<ManualSyncStep> steps);

}  // namespace korvanta
