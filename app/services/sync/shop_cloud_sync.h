#pragma once
// Per-shop cloud documents: one document per shop (id = the normalised store
// id) in a collection named after the record family, either a list of rows
// merged row by row or one map merged by the caller. Every call checks, in
// order: the normalised id, the demo shop and device-only shops, an empty id
// or a missing client, app attestation, the payload's scope and size, and
// then runs under cloudRetry. Also the one table that turns any cloud or
// sync failure into the Thai text screens show, and the bounded batch
// writer of many separate documents.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/services/sync/cloud_retry.h"
#include "platform/json/json.h"
#include "platform/state/engine_context.h"
#include "platform/time/date_time.h"

namespace korvanta {

using platform::Json;

// Outcome of a pull; stores return it instead of throwing.
struct ShopCloudSyncResult {
    bool ok = false;
    QString message;  // Thai text for the user; empty on success
    int count = 0;

    static ShopCloudSyncResult success(int count) { return {true, {}, count}; }
    static ShopCloudSyncResult failure(QString message) { return {false, std::move(message), 0}; }
    bool operator==(const ShopCloudSyncResult&) const = default;
};

// A list document: {storeId, updatedAt, <listKey>: rows, schema}.
struct ShopListDoc {
    QString collection;
    QString listKey;
    QString label;
    QString schema;
    QString storeId;
};

// A map document: the caller's map plus storeId, schema and updatedAt.
struct ShopMapDoc {
    QString collection;
    QString label;
    QString schema;  // used by pushes
    QString storeId;
};

class ShopCloudSync {
public:
    using Rows = std::vector<Json>;
    using ApplyRows = std::function<QCoro::Task<void>(Rows merged)>;
    using LocalRows = std::function<Rows()>;
    using UpdatedAtOf = std::function<std::optional<platform::DateTime>(const Json& row)>;
    using ApplyMap = std::function<QCoro::Task<void>(Json cloudMap)>;
    using LocalMap = std::function<Json()>;
    using SeedUp = std::function<QCoro::Task<void>()>;

    // Pull results of the fixed situations.
    static QString deviceOnlyMessage();  // "ร้านนี้ใช้บนเครื่องนี้ ..."
    static QString demoMessage();  // "โหมดเดโม่ · ..."
    static QString missingStoreMessage();
    static QString noClientMessage();
    static QString badCloudListMessage();
    // The state error of a push without a store id or client.
    static QString cloudNotReadyMessage();  // "คลาวด์ยังไม่พร้อม"

    // Writes the whole list document. Failures are logged and swallowed
    // unless throwOnFailure; device-only and demo shops do nothing.
    static QCoro::Task<void> pushListDoc(platform::EngineContext& ctx, ShopListDoc doc, Rows rows,
                                         bool throwOnFailure = false);
    // Reads the list document, merges it with localRows (by id; with
    // updatedAtOf the newer change wins, equal times keep the local row),
    // hands the merged rows to apply and pushes them back when the cloud
    // lacks a local id. Never fails.
    static QCoro::Task<ShopCloudSyncResult> pullListDoc(platform::EngineContext& ctx,
                                                        ShopListDoc doc, LocalRows localRows,
                                                        ApplyRows apply,
                                                        UpdatedAtOf updatedAtOf = {});
    static QCoro::Task<void> pushMapDoc(platform::EngineContext& ctx, ShopMapDoc doc, Json map,
                                        bool merge = false, bool throwOnFailure = false);
    // The map build makes from the cloud's map (an empty object when there
    // is none), written in one transaction with the read: a write another
    // till made meanwhile runs build again, so its changes are never
    // overwritten unseen. Checks and failures as pushMapDoc.
    using MergeMap = std::function<Json(const Json& cloudMap)>;
    static QCoro::Task<void> pushMapDocMerged(platform::EngineContext& ctx, ShopMapDoc doc,
                                              MergeMap build, bool throwOnFailure = false);
    // Reads the map document and hands it to apply; seeds the cloud with the
    // device's map when the cloud has none. Never fails.
    static QCoro::Task<ShopCloudSyncResult> pullMapDoc(platform::EngineContext& ctx, ShopMapDoc doc,
                                                       LocalMap localPayload, ApplyMap apply,
                                                       SeedUp seedUp);

    // The Thai text shown for any cloud or sync failure.
    static QString cloudErrorMessage(std::exception_ptr error);
    static QString cloudErrorMessage(const std::exception& error);
};

// ---- bounded batch writes ---------------------------------------------------

struct BoundedBatchLimits {
    int chunkSize = 400;
    qint64 budgetMs = 25000;
    int maxSingleWrites = 20;
};

namespace detail {
struct BatchSyncCallbacks {
    std::function<bool(std::exception_ptr)> canFallBack;
    std::function<QCoro::Task<void>(int begin, int end)> writeBatch;
    std::function<QCoro::Task<void>(int index)> writeOne;
    std::function<QString(int index)> idOf;
};
QCoro::Task<QStringList> boundedBatchSyncIndexed(platform::EngineContext& ctx, int count,
                                                 BatchSyncCallbacks callbacks,
                                                 BoundedBatchLimits limits);
}  // namespace detail

// Writes items in chunks of 400 within a 25 s budget; a chunk that fails with
// an error canFallBack accepts is tried item by item (at most 20 single
// writes per run). Answers the ids written, in order. Never fails.
template <typename Item>
QCoro::Task<QStringList> boundedBatchSync(platform::EngineContext& ctx, QList<Item> items,
                                          std::function<bool(std::exception_ptr)> canFallBack,
                                          std::function<QCoro::Task<void>(QList<Item>)> writeBatch,
                                          std::function<QCoro::Task<void>(Item)> writeOne,
                                          std::function<QString(const Item&)> idOf,
                                          BoundedBatchLimits limits = {}) {
    auto shared = std::make_shared<const QList<Item>>(std::move(items));
    detail::BatchSyncCallbacks callbacks;
    callbacks.canFallBack = std::move(canFallBack);
    callbacks.writeBatch = [shared, writeBatch = std::move(writeBatch)](int begin, int end) {
        return writeBatch(shared->mid(begin, end - begin));
    };
    callbacks.writeOne = [shared, writeOne = std::move(writeOne)](int index) {
        return writeOne(shared->at(index));
    };
    callbacks.idOf = [shared, idOf = std::move(idOf)](int index) {
        return idOf(shared->at(index));
    };
    const int count = int(shared->size());
    QStringList written =
        co_await detail::boundedBatchSyncIndexed(ctx, count, std::move(callbacks), limits);
    co_return written;
}

}  // namespace korvanta
