#pragma once
// The cloud access of the return flow, as an interface the store is built
// with: server-only reads of receipts and documents, and one transaction
// whose body reads before it writes. CloudReturnDatabase runs it on the
// engine's cloud client.

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "app/domain/models/sale.h"
#include "platform/json/json_fwd.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

struct ReturnCommit {
    Sale original;    // the source sale after the return
    Sale creditNote;  // the credit-note sale
    // Product id -> the whole product patch now in the cloud.
    QMap<QString, Json> patches;
};

// One transaction: every get comes before the first set.
class ReturnTransaction {
public:
    virtual ~ReturnTransaction() = default;
    virtual QCoro::Task<std::optional<Json>> get(QString path) = 0;
    virtual void set(const QString& path, const Json& data, bool merge = true) = 0;
};

using ReturnTransactionBody = std::function<QCoro::Task<ReturnCommit>(ReturnTransaction&)>;

class ReturnDatabase {
public:
    virtual ~ReturnDatabase() = default;
    // The receipts of the shop with that receipt number, at most 2.
    virtual QCoro::Task<std::vector<Json>> findReceipt(QString storeId, QString receiptNo) = 0;
    virtual QCoro::Task<std::optional<Json>> get(QString path) = 0;
    // The body may run more than once; the answer is that of the attempt
    // that committed.
    virtual QCoro::Task<ReturnCommit> transaction(ReturnTransactionBody body) = 0;
};

// Every read from the server only; the transaction with the client's
// defaults. Without a started client every call fails
// "เชื่อมต่อคลาวด์ก่อนบันทึกการคืนเงิน".
class CloudReturnDatabase final : public ReturnDatabase {
public:
    explicit CloudReturnDatabase(platform::EngineContext& ctx) : ctx_(&ctx) {}
    QCoro::Task<std::vector<Json>> findReceipt(QString storeId, QString receiptNo) override;
    QCoro::Task<std::optional<Json>> get(QString path) override;
    QCoro::Task<ReturnCommit> transaction(ReturnTransactionBody body) override;

private:
    platform::EngineContext* ctx_;  // outlives the engine's cells
};

}  // namespace korvanta
