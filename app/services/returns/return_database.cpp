/*
 * Gives the return flow its cloud access: two kinds of read and one transaction, all on the
 * database of the engine's cloud client. Each call looks the database up first, so a client that
 * has not started fails it before any waiting, then waits for attestation and goes to the network.
 * Reads name the server as their source, because a refund must rest on the bill as it stands now.
 * For a transaction the client's own object is wrapped in an adapter, so the body sees nothing but
 * get and set.
 */
#include "app/services/returns/return_database.h"

#include <memory>

#include "app/core/cloud_bootstrap.h"
#include "platform/cloud/cloud_database.h"
#include "platform/json/json.h"

namespace korvanta {

using platform::CloudDatabase;
using platform::CloudGetSource;

namespace {

// The caller gets a share of the database, which keeps it alive across the caller's suspensions
// even if the client lets go of it.
std::shared_ptr<CloudDatabase> startedDatabase(platform::EngineContext& ctx) {
    CloudClient* client = cloudClient(ctx);
    if (!client || !client->database)
        throw platform::StateError(QStringLiteral("เชื่อมต่อคลาวด์ก่อนบันทึกการคืนเงิน"));
    return client->database;
}

class CloudReturnTransaction final : public ReturnTransaction {
public:
    // Holds plain references, so an adapter is good only while the runBody call that made it is
    // running.
    CloudReturnTransaction(CloudDatabase& db, platform::CloudTransaction& tx) : db_(db), tx_(tx) {}
    QCoro::Task<std::optional<Json>> get(QString path) override {
        const platform::CloudDocumentSnapshot snap = co_await tx_.get(db_.doc(path));
        co_return snap.json();
    }
    void set(const QString& path, const Json& data, bool merge) override {
        tx_.set(db_.doc(path), data, merge ? platform::kCloudMerge : platform::CloudSetOptions{});
    }

private:
    CloudDatabase& db_;
    platform::CloudTransaction& tx_;
};

// The parameters are shares held in the coroutine frame: database and body both outlive every
// suspension of the attempt.
QCoro::Task<ReturnCommit> runBody(std::shared_ptr<CloudDatabase> db,
                                  std::shared_ptr<const ReturnTransactionBody> body,
                                  platform::CloudTransaction& tx) {
    CloudReturnTransaction adapter(*db, tx);
    co_return co_await (*body)(adapter);
}

}  // namespace

QCoro::Task<std::vector<Json>> CloudReturnDatabase::findReceipt(QString storeId,
                                                                QString receiptNo) {
    platform::EngineContext& ctx = *ctx_;
    const std::shared_ptr<CloudDatabase> db = startedDatabase(ctx);
    // A limit of two is enough: the store accepts exactly one match, so a second already shows
    // that the number is ambiguous.
    const platform::CloudQuery query =
        db->collection(QStringLiteral("shopSales/") + storeId + QStringLiteral("/receipts"))
            .where(QStringLiteral("receiptNo"), platform::CloudFilterOp::Equal, receiptNo)
            .limit(2);
    co_await ensureAttestationReady(ctx);
    const platform::CloudQuerySnapshot snap = co_await query.get(CloudGetSource::Server);
    std::vector<Json> out;
    for (const platform::CloudDocumentSnapshot& doc : snap.docs)
        if (auto data = doc.json()) out.push_back(std::move(*data));
    co_return out;
}

QCoro::Task<std::optional<Json>> CloudReturnDatabase::get(QString path) {
    platform::EngineContext& ctx = *ctx_;
    const std::shared_ptr<CloudDatabase> db = startedDatabase(ctx);
    const platform::CloudDocumentRef ref = db->doc(path);
    co_await ensureAttestationReady(ctx);
    const platform::CloudDocumentSnapshot snap = co_await ref.get(CloudGetSource::Server);
    co_return snap.json();
}

QCoro::Task<ReturnCommit> CloudReturnDatabase::transaction(ReturnTransactionBody body) {
    platform::EngineContext& ctx = *ctx_;
    const std::shared_ptr<CloudDatabase> db = startedDatabase(ctx);
    // The body may run again on a retry, so the attempts share one constant copy instead of moving
    // it into the first.
    auto shared = std::make_shared<const ReturnTransactionBody>(std::move(body));
    co_await ensureAttestationReady(ctx);
    ReturnCommit result = co_await db->runTransaction(
        [db, shared](platform::CloudTransaction& tx) { return runBody(db, shared, tx); });
    co_return result;
}

}  // namespace korvanta
