/*
 * Moves per-shop documents between the device and the cloud. Pushes and pulls normalise the store
 * id, pass a gate that settles device-only, demo, store-less and client-less cases, and then work
 * through cloudRetry. A pull reads the server's copy, hands the outcome to a callback, and may
 * push or seed what the cloud lacks. Failures are held in an exception_ptr, then logged and either
 * rethrown or turned into Thai text. A separate batch writer saves many items in chunks under one
 * time budget and falls back to single writes when the caller's check allows it.
 */
#include "app/services/sync/shop_cloud_sync.h"

#include <QHash>
#include <QSet>
#include <cstdlib>
#include <typeinfo>

#include "app/core/cloud_bootstrap.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/domain/store_id.h"
#include "app/services/sync/shop_cloud_checks.h"
#include "app/services/sync/shop_payload_scope.h"
#include "platform/async/workers.h"
#include "platform/cloud/cloud_database.h"
#include "platform/json/json.h"
#include "platform/log/log.h"

namespace korvanta {

using platform::CloudDocumentSnapshot;
using platform::CloudError;
using platform::CloudErrorCode;
using platform::EngineContext;
using platform::errorText;

namespace {

// From this many rows a list document is scoped and measured on a worker.
constexpr std::size_t kScopeOnWorkerRows = 200;

// Two attempts of 8 s come to 16 s of waiting, not counting what cloudRetry adds between them.
constexpr int kPullAttempts = 2;
constexpr qint64 kPullTimeoutMs = 8000;

QString documentPath(const QString& collection, const QString& storeId) {
    return collection + QLatin1Char('/') + storeId;
}

// The key rows are merged by. A missing or null id gives an empty string, and an id that is not a
// string is compared by its JSON text form.
QString rowId(const Json& row) {
    auto it = row.find("id");
    if (it == row.end() || it->is_null()) return {};
    return it->is_string() ? platform::qstr(it->get<std::string>()) : platform::jsonTextForm(*it);
}

// Logs in both cases, so a swallowed failure still leaves a trace. The exception_ptr must not be
// null, because rethrowing a null one is undefined.
void reportPushFailure(const QString& label, std::exception_ptr failure, bool throwOnFailure) {
    platform::debugLog(label + QStringLiteral(" push failed: ") + cloudLogError(failure));
    if (throwOnFailure) std::rethrow_exception(failure);
}

// Leaves the attempt count and timeout at the CloudRetryOptions defaults, where pullOptions sets
// its own.
CloudRetryOptions pushOptions(EngineContext& ctx, const QString& label, const QString& id) {
    CloudRetryOptions o;
    o.label = label + QStringLiteral(".push");
    o.storeId = id;
    o.refreshAccess = cloudAccessRefresh(ctx);
    return o;
}

// Reads one shop document from the server, shared between the attempts.
QCoro::Task<CloudDocumentSnapshot> readShopDocument(EngineContext& ctx,
                                                    std::shared_ptr<platform::CloudDatabase> db,
                                                    QString path, CloudRetryOptions options) {
    // Asks for the server's copy, so a cached document is not mistaken for the cloud's present
    // state.
    PendingCloudRead<CloudDocumentSnapshot> read(
        [db, path]() { return db->doc(path).get(platform::CloudGetSource::Server); });
    CloudDocumentSnapshot snap =
        co_await cloudRetry<CloudDocumentSnapshot>(ctx, read.task(), std::move(options));
    co_return snap;
}

// Writes one shop document after the deletion fence allows it.
QCoro::Task<void> writeShopDocument(EngineContext* ctx, std::shared_ptr<platform::CloudDatabase> db,
                                    QString id, QString path, Json data, bool merge) {
    // The fence is asked inside the attempt, right before the write, so a retry asks it again and
    // a deletion begun between two attempts is noticed.
    co_await ctx->get<AccountDeletionLocalFence>().assertCloudWritable(id);
    platform::CloudSetOptions options;
    options.merge = merge;
    co_await db->doc(path).set(data, options);
}

// One attempt of pushMapDocMerged: read, build, write, in the transaction.
QCoro::Task<void> mergeShopDocument(platform::CloudTransaction& tx, EngineContext* ctx,
                                    std::shared_ptr<platform::CloudDatabase> db, QString id,
                                    QString path, QString schema, ShopCloudSync::MergeMap build) {
    // The read goes through tx, not through db directly, so that the transaction can notice
    // another writer changing the document before the commit. On such a conflict this whole
    // function runs again with the fresh map, so build must bear being called several times.
    const CloudDocumentSnapshot snap = co_await tx.get(db->doc(path));
    const Json cloud = snap.exists ? snap.data.toJson() : Json::object();
    const ShopPayloadScope scope(id, &StoreId::normalized);
    Json body = scope.document(build(cloud), schema, ctx->clock().now().toIso());
    ensureCloudPayloadFits(body);
    // Asked after the read and the build, as close to the write as possible, and again on each run
    // of the transaction.
    co_await ctx->get<AccountDeletionLocalFence>().assertCloudWritable(id);
    tx.set(db->doc(path), body);
}

// The comparison is case-sensitive: lower must already be lower-cased and the words must be
// written in lower case. They are decoded as UTF-8 because some of them are Thai.
bool containsAny(const QString& lower, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (lower.contains(QString::fromUtf8(w))) return true;
    return false;
}

}  // namespace

QString ShopCloudSync::deviceOnlyMessage() {
    return QStringLiteral("ร้านนี้ใช้บนเครื่องนี้ ข้อมูลยังไม่เชื่อมคลาวด์หรือเครื่องอื่น");
}
QString ShopCloudSync::demoMessage() {
    return QStringLiteral("โหมดเดโม่ · บันทึกข้อมูลในเครื่องนี้ ไม่ส่งข้อมูลทดลองขึ้นคลาวด์");
}
QString ShopCloudSync::missingStoreMessage() { return QStringLiteral("ไม่พบรหัสร้าน"); }
QString ShopCloudSync::noClientMessage() { return QStringLiteral("คลาวด์ยังไม่พร้อมบนเครื่องนี้"); }
QString ShopCloudSync::badCloudListMessage() { return QStringLiteral("รูปแบบข้อมูลบนคลาวด์ไม่ถูกต้อง"); }
QString ShopCloudSync::cloudNotReadyMessage() { return QStringLiteral("คลาวด์ยังไม่พร้อม"); }

// ---- the checks of every call ---------------------------------------------------

QCoro::Task<ShopCloudChecks::Gate> ShopCloudChecks::gate(EngineContext& ctx, QString id) {
    // The order decides the answer when several cases apply. A device-only shop is settled before
    // the client is looked up, so it gets its own message and not an error about a missing client.
    const bool deviceOnly = co_await ctx.get<LocalShopCloudScope>().isDeviceOnly(id);
    if (deviceOnly) co_return Gate::deviceOnly;
    if (DemoShop::isDemo(id)) co_return Gate::demo;
    if (id.isEmpty()) co_return Gate::noStore;
    if (!cloudClient(ctx)) co_return Gate::noClient;
    co_return Gate::open;
}

// Device-only and demo are good outcomes with a message and a count of 0, so ok together with a
// text means that nothing was synced on purpose. A missing store id or client is a failure.
std::optional<ShopCloudSyncResult> ShopCloudChecks::gateAnswer(Gate gate) {
    switch (gate) {
        case Gate::open:
            return std::nullopt;
        case Gate::deviceOnly:
            return ShopCloudSyncResult{true, ShopCloudSync::deviceOnlyMessage(), 0};
        case Gate::demo:
            return ShopCloudSyncResult{true, ShopCloudSync::demoMessage(), 0};
        case Gate::noStore:
            return ShopCloudSyncResult::failure(ShopCloudSync::missingStoreMessage());
        case Gate::noClient:
            return ShopCloudSyncResult::failure(ShopCloudSync::noClientMessage());
    }
    // Reached only by a value outside the enumerators, as the switch returns for each named one.
    return std::nullopt;
}

QCoro::Task<CloudClient*> ShopCloudChecks::pushGate(EngineContext& ctx, QString id,
                                                    bool throwOnFailure) {
    const Gate g = co_await gate(ctx, id);
    // A null client tells the caller to stop quietly. Without throwOnFailure a missing store id or
    // client ends the same way, so the push returns without a log line.
    if (g == Gate::deviceOnly || g == Gate::demo) co_return nullptr;
    if (g != Gate::open && throwOnFailure)
        throw platform::StateError(ShopCloudSync::cloudNotReadyMessage());
    co_return g == Gate::open ? cloudClient(ctx) : nullptr;
}

CloudRetryOptions ShopCloudChecks::pullOptions(EngineContext& ctx, const QString& label,
                                               const QString& id) {
    CloudRetryOptions o;
    o.label = label + QStringLiteral(".pull");
    o.maxAttempts = kPullAttempts;
    o.timeoutMs = kPullTimeoutMs;
    o.storeId = id;
    o.refreshAccess = cloudAccessRefresh(ctx);
    return o;
}

QCoro::Task<std::optional<Json>> ShopCloudChecks::readDocument(EngineContext& ctx, QString path,
                                                               CloudRetryOptions options) {
    // The client is used without a null check, so call this only after gate has answered open.
    const CloudDocumentSnapshot snap =
        co_await readShopDocument(ctx, cloudClient(ctx)->database, path, std::move(options));
    // An absent document and one without fields both give none, which lets pullListDoc treat
    // either as a cloud that has no list yet.
    co_return snap.exists && !snap.data.isEmpty() ? snap.json() : std::nullopt;
}

// ---- list documents ---------------------------------------------------------

QCoro::Task<void> ShopCloudSync::pushListDoc(EngineContext& ctx, ShopListDoc doc, Rows rows,
                                             bool throwOnFailure) {
    const QString id = StoreId::normalized(doc.storeId);
    std::exception_ptr failure;
    try {
        CloudClient* client = co_await ShopCloudChecks::pushGate(ctx, id, throwOnFailure);
        if (!client) co_return;
        // A year of rows is megabytes of text to measure: that is done on a
        // worker.
        const std::string key = doc.listKey.toStdString();
        // 199 rows are handled right here and 200 go to a worker, which keeps short lists free of
        // the thread change.
        const bool large = rows.size() >= kScopeOnWorkerRows;
        // Captures its own id, key and rows and nothing of ctx, because it may run on another
        // thread.
        std::function<Json()> scoped = [id, key, rows = std::move(rows)]() {
            const ShopPayloadScope scope(id, &StoreId::normalized);
            Json measured = Json::object();
            Json& list = measured[key] = Json::array();
            for (Json& row : scope.rows(rows)) list.push_back(std::move(row));
            // Measured before attestation and the retries, so a list that is too large fails at
            // once and is not sent again and again.
            ensureCloudPayloadFits(measured);
            // list is a reference into measured; the move hands the rows out without copying them,
            // and measured is dropped right after.
            return std::move(list);
        };
        Json list = large ? co_await platform::onWorker<Json>(std::move(scoped)) : scoped();
        co_await ensureAttestationReady(ctx);

        auto db = client->database;
        const QString path = documentPath(doc.collection, id);
        EngineContext* c = &ctx;
        const std::string listKey = doc.listKey.toStdString();
        const QString schema = doc.schema;
        // The attempts share one constant copy of the rows. Each attempt copies from it into a new
        // body, so a retry starts from the same rows.
        auto shared = std::make_shared<const Json>(std::move(list));
        std::function<QCoro::Task<void>()> attempt = [c, db, id, path, listKey, schema, shared]() {
            Json body = Json::object();
            body["storeId"] = platform::jsonText(id);
            // Taken inside the attempt, so a retried write carries the time of the retry.
            // pushMapDoc stamps its body once for all attempts.
            body["updatedAt"] = platform::jsonText(c->clock().now().toIso());
            body[listKey] = *shared;
            body["schema"] = platform::jsonText(schema);
            // Without merge the write replaces the document, so rows missing from this list
            // disappear from the cloud. Callers must pass the full list.
            return writeShopDocument(c, db, id, path, std::move(body), false);
        };
        co_await cloudRetry<void>(ctx, attempt, pushOptions(ctx, doc.label, id));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) reportPushFailure(doc.label, failure, throwOnFailure);
}

QCoro::Task<ShopCloudSyncResult> ShopCloudSync::pullListDoc(EngineContext& ctx, ShopListDoc doc,
                                                            LocalRows localRows, ApplyRows apply,
                                                            UpdatedAtOf updatedAtOf) {
    const QString id = StoreId::normalized(doc.storeId);
    std::exception_ptr failure;
    try {
        // A shop the gate stops gets its fixed answer before localRows or apply is called.
        const std::optional<ShopCloudSyncResult> fixed =
            ShopCloudChecks::gateAnswer(co_await ShopCloudChecks::gate(ctx, id));
        if (fixed) {
            const ShopCloudSyncResult answer = *fixed;
            co_return answer;
        }
        // A missing attestation does not end the pull. It is logged and the read is tried, so the
        // server's answer decides.
        const bool ready = co_await ensureAttestationReady(ctx);
        if (!ready)
            platform::debugLog(QStringLiteral("%1 pull: app check not ready (%2), reading anyway")
                                   .arg(doc.label, AttestationStatus::current(ctx).message));
        const std::optional<Json> cloud = co_await ShopCloudChecks::readDocument(
            ctx, documentPath(doc.collection, id),
            ShopCloudChecks::pullOptions(ctx, doc.label, id));

        const ShopPayloadScope scope(id, &StoreId::normalized);
        // localRows is called after the cloud read has ended, so rows saved on the device while
        // waiting still take part in the merge.
        const Rows local = scope.rows(localRows ? localRows() : Rows{});
        if (!cloud) {
            // The first sync of a shop seeds the cloud from the device. The push throws on
            // failure, so a failed seed makes the pull fail too; apply is not called because the
            // device already has these rows.
            if (!local.empty()) co_await pushListDoc(ctx, doc, local, true);
            co_return ShopCloudSyncResult::success(0);
        }
        // The document must pass the scope check before its list is used, since the merge writes
        // cloud rows to the device.
        scope.validate(*cloud);
        const auto listIt = cloud->find(doc.listKey.toStdString());
        if (listIt == cloud->end() || !listIt->is_array())
            co_return ShopCloudSyncResult::failure(badCloudListMessage());

        // order keeps the sequence and merged holds the winning row for each id. Local A, B and
        // cloud B, C give the order A, B, C: local rows keep their places and new cloud rows
        // follow. A repeated local id keeps its first place but takes the later row.
        QStringList order;
        QHash<QString, Json> merged;
        for (const Json& row : local) {
            const QString rid = rowId(row);
            if (!merged.contains(rid)) order.append(rid);
            merged.insert(rid, row);
        }
        const Rows cloudRows = scope.rows(std::vector<Json>(listIt->begin(), listIt->end()));
        QSet<QString> inCloud;
        for (const Json& row : cloudRows) {
            const QString rid = rowId(row);
            inCloud.insert(rid);
            auto existing = merged.find(rid);
            if (existing == merged.end()) {
                order.append(rid);
                merged.insert(rid, row);
            } else if (!updatedAtOf) {
                *existing = row;
            } else {
                // A cloud row without a time never replaces the local one, and a local row without
                // a time loses to a cloud row that has one. Local 10:00 against cloud 10:05 takes
                // the cloud row; at 10:00 on both sides the local row stays.
                const auto cloudAt = updatedAtOf(row);
                const auto localAt = updatedAtOf(*existing);
                if (cloudAt && (!localAt || *localAt < *cloudAt)) *existing = row;
            }
        }
        Rows result;
        result.reserve(size_t(order.size()));
        for (const QString& rid : order) result.push_back(merged.value(rid));
        // The device gets the merged rows before they are pushed back, so a failing push leaves
        // them applied although the pull then reports a failure.
        if (apply) co_await apply(result);

        // Only an id the cloud lacks causes a push back; a newer local row alone does not. With
        // local A, B and cloud B, C it is A that sets the flag, and the push then sends A, B and
        // C, because the write replaces the whole list.
        bool missingInCloud = false;
        for (const Json& row : local)
            if (!inCloud.contains(rowId(row))) missingInCloud = true;
        if (missingInCloud) {
            Rows back;
            // Rows whose own storeId is missing or names another shop are left out of the push, so
            // they do not enter this shop's document.
            for (const Json& row : result)
                if (StoreId::normalized(platform::json::textOr(row, "storeId")) == id)
                    back.push_back(row);
            co_await pushListDoc(ctx, doc, std::move(back), true);
        }
        // Counts the distinct ids found in the cloud, not the merged rows: local A, B with cloud
        // B, C gives 2.
        co_return ShopCloudSyncResult::success(int(inCloud.size()));
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached only from the catch, so failure is set here and may be rethrown by
    // cloudErrorMessage.
    platform::debugLog(doc.label + QStringLiteral(" pull failed: ") + cloudLogError(failure));
    co_return ShopCloudSyncResult::failure(cloudErrorMessage(failure));
}

// ---- map documents ----------------------------------------------------------

QCoro::Task<void> ShopCloudSync::pushMapDoc(EngineContext& ctx, ShopMapDoc doc, Json map,
                                            bool merge, bool throwOnFailure) {
    const QString id = StoreId::normalized(doc.storeId);
    std::exception_ptr failure;
    try {
        CloudClient* client = co_await ShopCloudChecks::pushGate(ctx, id, throwOnFailure);
        if (!client) co_return;
        const ShopPayloadScope scope(id, &StoreId::normalized);
        // Scoped, stamped and measured once before the retries, so the attempts send an identical
        // body. With merge the fields not named in it stay in the cloud document.
        Json body = scope.document(map, doc.schema, ctx.clock().now().toIso());
        ensureCloudPayloadFits(body);
        co_await ensureAttestationReady(ctx);

        auto db = client->database;
        const QString path = documentPath(doc.collection, id);
        EngineContext* c = &ctx;
        auto shared = std::make_shared<const Json>(std::move(body));
        std::function<QCoro::Task<void>()> attempt = [c, db, id, path, shared, merge]() {
            return writeShopDocument(c, db, id, path, *shared, merge);
        };
        co_await cloudRetry<void>(ctx, attempt, pushOptions(ctx, doc.label, id));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) reportPushFailure(doc.label, failure, throwOnFailure);
}

QCoro::Task<void> ShopCloudSync::pushMapDocMerged(EngineContext& ctx, ShopMapDoc doc,
                                                  MergeMap build, bool throwOnFailure) {
    const QString id = StoreId::normalized(doc.storeId);
    std::exception_ptr failure;
    try {
        CloudClient* client = co_await ShopCloudChecks::pushGate(ctx, id, throwOnFailure);
        if (!client) co_return;
        // No size check here as in pushMapDoc: the body is known only after the cloud's map is
        // read, so mergeShopDocument measures it inside the transaction.
        co_await ensureAttestationReady(ctx);
        auto db = client->database;
        const QString path = documentPath(doc.collection, id);
        EngineContext* c = &ctx;
        const QString schema = doc.schema;
        // Two layers repeat the work: runTransaction on a write conflict, and cloudRetry on a
        // failed attempt. Both may call build again, so everything is captured by value.
        std::function<QCoro::Task<void>()> attempt = [c, db, id, path, schema, build]() {
            return db->runTransaction(
                [c, db, id, path, schema, build](platform::CloudTransaction& tx) {
                    return mergeShopDocument(tx, c, db, id, path, schema, build);
                });
        };
        co_await cloudRetry<void>(ctx, attempt, pushOptions(ctx, doc.label, id));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) reportPushFailure(doc.label, failure, throwOnFailure);
}

QCoro::Task<ShopCloudSyncResult> ShopCloudSync::pullMapDoc(EngineContext& ctx, ShopMapDoc doc,
                                                           LocalMap localPayload, ApplyMap apply,
                                                           SeedUp seedUp) {
    const QString id = StoreId::normalized(doc.storeId);
    std::exception_ptr failure;
    try {
        const std::optional<ShopCloudSyncResult> fixed =
            ShopCloudChecks::gateAnswer(co_await ShopCloudChecks::gate(ctx, id));
        if (fixed) {
            const ShopCloudSyncResult answer = *fixed;
            co_return answer;
        }
        co_await ensureAttestationReady(ctx);
        auto db = cloudClient(ctx)->database;
        // The Thai name of the step, for products or for the shop. cloudErrorMessage puts a step's
        // name before the reason, so the user sees which read failed.
        const QString step = doc.collection == QLatin1String("shopProductPatches")
                                 ? QStringLiteral("อ่านข้อมูลสินค้า")
                                 : QStringLiteral("อ่านข้อมูลร้าน");
        const CloudDocumentSnapshot snap = co_await cloudSyncStep(
            step, readShopDocument(ctx, db, documentPath(doc.collection, id),
                                   ShopCloudChecks::pullOptions(ctx, doc.label, id)));

        const ShopPayloadScope scope(id, &StoreId::normalized);
        const Json local = localPayload ? localPayload() : Json::object();
        // The device's map is checked even when the cloud has a copy, so a map that fails the
        // scope check stops the pull before apply.
        scope.validate(local);
        if (snap.exists && !snap.data.isEmpty()) {
            const Json copy = snap.json().value_or(Json::object());
            scope.validate(copy);
            // The cloud's copy is handed over whole, without a merge here; combining it with local
            // changes is up to apply.
            if (apply) co_await apply(copy);
            co_return ShopCloudSyncResult::success(1);
        }
        const bool hasLocal = local.is_object() && !local.empty();
        // seedUp runs only when the cloud has nothing and the device has a map with fields. Its
        // failure becomes the pull's failure, and the count is 0 whether or not a seed was sent.
        if (hasLocal && seedUp) co_await seedUp();
        co_return ShopCloudSyncResult::success(0);
    } catch (...) {
        failure = std::current_exception();
    }
    platform::debugLog(doc.label + QStringLiteral(" pull failed: ") + cloudLogError(failure));
    co_return ShopCloudSyncResult::failure(cloudErrorMessage(failure));
}

// ---- error texts --------------------------------------------------------------

QString ShopCloudSync::cloudErrorMessage(std::exception_ptr error) {
    // Rethrowing is the way to get at the type inside an exception_ptr. The pointer must not be
    // null.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return cloudErrorMessage(e);
    } catch (...) {
        return QStringLiteral("ซิงค์คลาวด์ไม่สำเร็จ (unknown): ") +
               safeCloudDiagnostic(errorText(error));
    }
}

QString ShopCloudSync::cloudErrorMessage(const std::exception& e) {
    // A step wraps another error, so its name is written first and the inner error is translated
    // by the same table. The tests below run from exact types and codes to loose words in the
    // text, and the first match wins, so moving one changes the message shown.
    if (auto* step = dynamic_cast<const CloudSyncStepException*>(&e))
        return step->step + QStringLiteral(": ") + cloudErrorMessage(step->error);
    if (auto* timeout = dynamic_cast<const platform::TimeoutError*>(&e)) {
        QString text = QStringLiteral("หมดเวลารอคลาวด์");
        // A limit of 8000 ms shows 8 seconds. Below one second the number is left out, as it would
        // read 0.
        if (timeout->limitMs() >= 1000)
            text += QStringLiteral(" (%1 วินาที)").arg(timeout->limitMs() / 1000);
        return text + QStringLiteral(" · ลองซิงค์ใหม่ได้");
    }
    const auto* cloud = dynamic_cast<const CloudError*>(&e);
    if (cloud && cloud->is(CloudErrorCode::DeadlineExceeded))
        return QStringLiteral("หมดเวลารอคลาวด์ (deadline-exceeded) · ลองซิงค์ใหม่ได้");
    if (cloud && cloud->is(CloudErrorCode::Unavailable))
        return QStringLiteral("ติดต่อคลาวด์ไม่ได้ชั่วคราว (unavailable) · ตรวจการเชื่อมต่อแล้วลองใหม่");
    if (cloud && cloud->is(CloudErrorCode::ResourceExhausted))
        return QStringLiteral("คลาวด์จำกัดการใช้งาน (resource-exhausted) · ตรวจโควตาแล้วลองใหม่");
    const QString text = errorText(e);
    const QString lower = text.toLower();
    // Stands before the invalid-argument test, so a rejection whose text speaks of size gets the
    // more useful size message. "exceeds" counts only together with the number.
    if (containsAny(lower, {"maximum size", "too large", "ใหญ่เกินขนาดซิงค์"}) ||
        (lower.contains(QLatin1String("exceeds")) && lower.contains(QLatin1String("1048576"))))
        return QStringLiteral("ข้อมูลสินค้าหรือรูปใหญ่เกินขนาดที่คลาวด์รับได้ · ข้อมูลในเครื่องยังอยู่");
    if (containsAny(lower, {"พื้นที่เก็บข้อมูลเว็บเต็ม", "quotaexceeded"}))
        return QStringLiteral("พื้นที่เก็บข้อมูลเว็บเต็ม · ยังบันทึกในเครื่องไม่ได้");
    if (lower.contains(QStringLiteral("ยอดสมาชิกไม่พอ")))
        return QStringLiteral("ยอดสมาชิกชนกัน — ตรวจรายการแต้ม/เงินเชื่อ");
    if (auto* format = dynamic_cast<const platform::FormatError*>(&e))
        return QStringLiteral("รูปแบบข้อมูลไม่ถูกต้อง: ") + safeCloudDiagnostic(format->message());
    if (cloud && cloud->is(CloudErrorCode::InvalidArgument))
        return QStringLiteral("คลาวด์ไม่รับข้อมูลที่ส่ง · ตรวจรูปสินค้าและขนาดข้อมูล (invalid-argument)");
    // Matched by text and not by code, so errors that are not a CloudError but carry these words
    // are covered too.
    if (containsAny(lower, {"permission-denied", "permission_denied"}))
        return QStringLiteral("คลาวด์ปฏิเสธการเข้าถึงข้อมูล · ตรวจสิทธิ์ร้านและการยืนยันแอป");
    if (containsAny(lower, {"unavailable", "network", "socket", "timeout", "timed out", "offline"}))
        return QStringLiteral("ติดต่อคลาวด์ไม่ได้ชั่วคราว · ตรวจการเชื่อมต่อแล้วลองใหม่");
    // A StateError carries text meant for the user, such as cloudNotReadyMessage, so it is shown
    // without a type name. An empty one falls back to the general message.
    if (auto* state = dynamic_cast<const platform::StateError*>(&e)) {
        const QString shown = safeCloudDiagnostic(state->message()).trimmed();
        return shown.isEmpty() ? QStringLiteral("ซิงค์คลาวด์ไม่สำเร็จ") : shown;
    }
    return QStringLiteral("ซิงค์คลาวด์ไม่สำเร็จ (") + platform::errorTypeName(e) +
           QStringLiteral("): ") + safeCloudDiagnostic(text);
}

// ---- bounded batches ------------------------------------------------------------

namespace detail {

namespace {

platform::TimeoutError budgetError(qint64 limitMs) {
    return platform::TimeoutError(limitMs, QStringLiteral("sync budget"));
}

// Waits for task at most the remaining budget; the write goes on past it.
QCoro::Task<void> withinBudget(platform::Timers& timers, QCoro::Task<void> task,
                               qint64 remainingMs) {
    platform::SharedTask<void> inner(std::move(task));
    // A task that is already done needs no timer; awaiting it here passes on its result or its
    // failure.
    if (inner.isDone()) {
        co_await inner;
        co_return;
    }
    platform::Completer<void> result;
    // When the time runs out only the waiting ends, with a TimeoutError. The task is not
    // cancelled, so its write may still reach the cloud.
    const platform::TimerId timer = timers.singleShot(remainingMs, [result, remainingMs]() mutable {
        result.completeError(budgetError(remainingMs));
    });
    platform::Timers* t = &timers;
    // The callback holds a copy of inner, which keeps the task alive after this function has
    // returned. The timer is cancelled only if it has not already completed the result.
    inner.onDone([result, inner, timer, t] {
        if (!result.isCompleted()) t->cancel(timer);
        platform::forward(result, inner);
    });
    co_await result;
}

// Without a canFallBack, or when it throws, the answer is no, and the batch run ends with what it
// has written so far.
bool allowsFallBack(const BatchSyncCallbacks& callbacks, std::exception_ptr error) {
    try {
        return callbacks.canFallBack && callbacks.canFallBack(error);
    } catch (...) {
        platform::debugLog(QStringLiteral("cloud batch fall-back check failed (%1)")
                               .arg(platform::errorTypeName(std::current_exception())));
        return false;
    }
}

}  // namespace

QCoro::Task<QStringList> boundedBatchSyncIndexed(EngineContext& ctx, int count,
                                                 BatchSyncCallbacks callbacks,
                                                 BoundedBatchLimits limits) {
    const qint64 startedMs = ctx.clock().elapsedMs();
    platform::Timers& timers = ctx.timers();
    // One budget covers the entire run, single writes included. With 25000 ms and 9000 ms gone,
    // 16000 ms are left; the value turns negative once the budget is overrun.
    const auto remaining = [&ctx, startedMs, limits] {
        return limits.budgetMs - (ctx.clock().elapsedMs() - startedMs);
    };
    QStringList written;
    int singles = 0;
    // At least 1, because a chunk of 0 would never move begin forward. With 900 items and chunks
    // of 400 the ranges are 0 to 400, 400 to 800 and 800 to 900, the end excluded.
    const int chunk = std::max(1, limits.chunkSize);
    for (int begin = 0; begin < count; begin += chunk) {
        if (remaining() <= 0) break;
        const int end = std::min(count, begin + chunk);
        // The failure is carried out of the catch because C++ allows no co_await inside a handler,
        // and the single writes below need it.
        std::exception_ptr failure;
        try {
            const qint64 left = remaining();
            if (left <= 0) throw budgetError(0);
            // runOwned keeps the callback alive for a write that outlasts the run.
            co_await withinBudget(timers,
                                  platform::runOwned([fn = callbacks.writeBatch, begin, end] {
                                      return fn(begin, end);
                                  }),
                                  left);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            // Ids are added only after the whole chunk succeeded. A chunk that timed out adds none
            // here, even if its write lands later.
            for (int i = begin; i < end; ++i) written.append(callbacks.idOf(i));
            continue;
        }
        // A refused error ends the run, not just this chunk, so later chunks are not tried.
        if (!allowsFallBack(callbacks, failure)) break;
        bool stop = false;
        for (int i = begin; i < end && !stop; ++i) {
            // The limit counts over all chunks. With 20 allowed, a failed chunk of 400 gets 20
            // single tries and then the run stops, while a failed chunk of 15 can finish and
            // leaves 5 for later chunks.
            if (singles >= limits.maxSingleWrites || remaining() <= 0) {
                stop = true;
                break;
            }
            // Counted before the write, so a failed try uses up the allowance as well.
            ++singles;
            std::exception_ptr single;
            try {
                const qint64 left = remaining();
                if (left <= 0) throw budgetError(0);
                co_await withinBudget(
                    timers, platform::runOwned([fn = callbacks.writeOne, i] { return fn(i); }),
                    left);
            } catch (...) {
                single = std::current_exception();
            }
            // An accepted failure skips just this item: its id stays out of written and the next
            // item is tried. A refused one stops the run.
            if (!single)
                written.append(callbacks.idOf(i));
            else if (!allowsFallBack(callbacks, single))
                stop = true;
        }
        if (stop) break;
    }
    co_return written;
}

}  // namespace detail

}  // namespace korvanta
