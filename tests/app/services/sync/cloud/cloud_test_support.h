/*
 * Gives the cloud tests an engine wired to an in-process cloud, plus builders for sales and a way
 * to watch a running task. CloudEngine joins a fixture, a backend and a client: run() drives a
 * task to its end, while start() followed by advance() lets a test hold several tasks open.
 * Documents can also be put and read directly on the server side, so a test can prepare or check
 * cloud state without the client under test taking part. Two engines given the same backend act as
 * two tills of one shop.
 */
#pragma once
// An engine with an in-process cloud client, and small builders of sales.

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "app/core/cloud_bootstrap.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/domain/models/sale.h"
#include "platform/attestation/local_app_attestation.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/cloud/local_cloud_database.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "support/engine_fixture.h"
#include "support/test_cloud.h"

namespace korvanta::testing {

inline constexpr const char* kShop = kTestCloudShop;

// A task started now and looked at later, while the test moves time by hand.
template <typename T>
struct Pending {
    // Empty until the task succeeds. Read it only after `done` is true and `error` is null.
    std::optional<platform::detail::Stored<T>> value;
    std::exception_ptr error;
    bool done = false;
};

template <typename T>
std::shared_ptr<Pending<T>> start(QCoro::Task<T> task) {
    auto p = std::make_shared<Pending<T>>();
    // The lambda captures nothing: the task and the record are parameters, which a coroutine keeps
    // in its own frame. They stay valid after this temporary lambda is gone.
    [](QCoro::Task<T> t, std::shared_ptr<Pending<T>> out) -> QCoro::Task<void> {
        try {
            // Awaiting a void task gives nothing to store, so an empty placeholder marks the
            // success and `value` can be tested the same way for both kinds.
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                out->value.emplace();
            } else {
                out->value.emplace(co_await std::move(t));
            }
        } catch (...) {
            out->error = std::current_exception();
        }
        // Set last and on both paths, so a test that sees `done` finds the value or the error
        // already in place.
        out->done = true;
    }(std::move(task), p);
    return p;
}

inline QString errorOf(std::exception_ptr e) { return platform::errorText(e); }

// One engine with a cloud client on a backend that others may share.
class CloudEngine {
public:
    // Without arguments the engine gets a fixture and a backend of its own. Pass another engine's
    // backend to share its documents, and that engine's fixture as well to build this one's
    // fixture from it.
    explicit CloudEngine(std::shared_ptr<platform::LocalCloudBackend> sharedBackend = nullptr,
                         const EngineFixture* sameProcess = nullptr)
        : fixture(sameProcess ? std::make_unique<EngineFixture>(*sameProcess)
                              : std::make_unique<EngineFixture>()) {
        backend = sharedBackend ? sharedBackend
                                : std::make_shared<platform::LocalCloudBackend>(fixture->time);
        auto auth = std::make_shared<platform::LocalAuthBackend>(fixture->time, QByteArray("k"));
        client = makeTestCloudClient(*fixture, backend, auth);
        // The client must be in the context before a test runs cloud code, because that code looks
        // it up there.
        fixture->ctx->set<CloudClient>(client);
        // These casts give null if the client holds another type. Tests that inject errors or
        // count token fetches use the results without a check.
        db = std::dynamic_pointer_cast<platform::LocalCloudDatabase>(client->database);
        attestation = std::dynamic_pointer_cast<platform::LocalAppAttestation>(client->attestation);
    }

    platform::EngineContext& ctx() { return *fixture->ctx; }
    template <typename T>
    T run(QCoro::Task<T> task) {
        return fixture->run(std::move(task));
    }
    void advance(qint64 ms) {
        // What a real server still owes comes first, as an in-process one has it.
        if (testCloudIsPostgres()) fixture->settle();
        // Time moves first and settle() follows, so that work which has just become due runs
        // before the call returns.
        fixture->time.advance(ms);
        fixture->settle();
    }
    qint64 nowMs() const { return fixture->time.elapsedMs(); }

    // Server state, bypassing the client.
    void put(const QString& path, const platform::Json& data) {
        platform::CloudWrite w;
        w.kind = platform::CloudWrite::Kind::Set;
        w.path = path;
        w.data = platform::CloudMap::fromJson(data);
        serverCommit(backend, {w});
    }
    // A missing document gives nullopt, not an empty object, so a test can tell "not written" from
    // "written without fields".
    std::optional<platform::Json> read(const QString& path) const {
        const auto d = serverDocument(backend, path);
        if (!d.exists) return std::nullopt;
        return d.data.toJson();
    }
    void makeDeviceOnly(const QString& storeId) {
        run(ctx().get<LocalShopCloudScope>().installForNewAccount(storeId));
    }

    // Declared first and so destroyed last: the backend and the client were built with this
    // fixture and its time.
    std::unique_ptr<EngineFixture> fixture;
    std::shared_ptr<platform::LocalCloudBackend> backend;
    std::shared_ptr<CloudClient> client;
    std::shared_ptr<platform::LocalCloudDatabase> db;
    std::shared_ptr<platform::LocalAppAttestation> attestation;
};

// The line id is "l_" plus the product id, so tests can name a line as "l_p1". Two lines of one
// product in a sale would share their id.
inline CartLine line(const QString& productId, double qty, double price = 10) {
    CartLine l;
    l.lineId = QStringLiteral("l_") + productId;
    l.productId = productId;
    l.name = productId;
    l.unitPrice = price;
    l.qty = qty;
    return l;
}

inline Sale sale(const QString& id, QList<CartLine> lines = {},
                 const QString& storeId = QString::fromLatin1(kShop),
                 platform::DateTime createdAt = platform::DateTime::local(2026, 12, 14, 10, 0, 0)) {
    Sale s;
    s.id = id;
    s.receiptNo = QStringLiteral("R-") + id;
    s.storeId = storeId;
    s.soldBy = QStringLiteral("owner");
    s.createdAt = createdAt;
    s.lines = std::move(lines);
    double total = 0;
    // The totals follow from the lines: 2 pieces at the default price of 10 give 20, and a sale
    // without lines has a total of 0.
    for (const CartLine& l : s.lines) total += l.netAmount();
    s.subtotal = total;
    s.total = total;
    return s;
}

}  // namespace korvanta::testing
