/*
 * Gives staff roster tests one object that holds a whole engine: preferences, clock, an optional
 * cloud client and a lazily made store. Tests seed preferences or the backend first, then call
 * store(), which hydrates from what it finds, and afterwards compare the rows, the pending
 * document and the server document. Asynchronous work goes through run(), and drain() gives
 * detached work time to end. Two engines can share a backend, to act as two devices, or start from
 * the same fixture, to act within one process.
 */
#pragma once
// A test engine for the staff roster: the store over the engine's preference
// store, optionally with an in-process cloud client on a shared backend, and
// helpers to seed and read the stored form.

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "app/core/cloud_bootstrap.h"
#include "app/domain/build_settings.h"
#include "app/services/auth/shop_auth_store.h"
#include "app/services/staff/staff_store.h"
#include "platform/async/async.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/cloud/local_cloud_database.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"
#include "support/engine_fixture.h"
#include "support/test_cloud.h"

namespace korvanta::testing {

inline const QString kShopA = QStringLiteral("0812345678");
inline const QString kShopB = QStringLiteral("0898765432");

// Builds an active row with a fixed creation time, so that two runs seed the same date. The PIN
// goes through the same hashing as shop passwords, and code stays empty.
inline ShopStaff staffRow(const QString& id, const QString& storeId, const QString& name,
                          StaffRole role = StaffRole::cashier,
                          const QString& pin = QStringLiteral("1234")) {
    ShopStaff s;
    s.id = id;
    s.storeId = storeId;
    s.name = name;
    s.role = role;
    s.pinHash = ShopAuthStore::hashPassword(pin);
    s.code = QString();
    s.active = true;
    s.createdAt = platform::DateTime::local(2026, 1, 1, 9, 0, 0);
    return s;
}

class StaffEngine {
public:
    // withCloud: an in-process client on backend (a fresh one when null).
    explicit StaffEngine(bool withCloud = false,
                         std::shared_ptr<platform::LocalCloudBackend> sharedBackend = nullptr,
                         const EngineFixture* sameProcess = nullptr)
        : fixture(sameProcess ? std::make_unique<EngineFixture>(*sameProcess)
                              : std::make_unique<EngineFixture>()) {
        if (withCloud) {
            // Pass the backend of another engine to make both see the same server state. A fresh
            // backend runs on this fixture's clock, so delays on both sides follow one time.
            backend = sharedBackend ? sharedBackend
                                    : std::make_shared<platform::LocalCloudBackend>(fixture->time);
            auto auth =
                std::make_shared<platform::LocalAuthBackend>(fixture->time, QByteArray("k"));
            client = makeTestCloudClient(*fixture, backend, auth);
            // The client must be in the context before store() is first called, because the store
            // is built from ctx().
            fixture->ctx->set<CloudClient>(client);
            // The cast keeps a handle to the in-process type, on which tests can set faults and
            // latency. Without cloud, client, backend and db all stay null.
            db = std::dynamic_pointer_cast<platform::LocalCloudDatabase>(client->database);
        }
    }

    platform::EngineContext& ctx() { return *fixture->ctx; }
    platform::PreferenceStore& prefs() { return *fixture->prefs; }

    // The store, made (and hydrated) on first use.
    StaffStore& store() {
        // Seed before the first call: hydrate() runs once, here, and later calls return the same
        // store without reading again.
        if (!store_) {
            store_ = std::make_unique<StaffStore>(ctx());
            run(store_->hydrate());
        }
        return *store_;
    }

    template <typename T>
    T run(QCoro::Task<T> task) {
        return fixture->run(std::move(task));
    }
    // Lets detached work (pushes, rehashing) finish.
    void drain(qint64 ms = 2000) {
        // The wait and the timers go in as parameters, so the coroutine holds them in its own
        // frame and does not rely on captures of the temporary lambda.
        run([](platform::Timers& timers, qint64 wait) -> QCoro::Task<void> {
            co_await platform::delay(timers, wait);
        }(fixture->time, ms));
    }

    // Writes the whole list under the rows key, so a second call replaces the first set of rows.
    void seedRows(const QList<ShopStaff>& rows) {
        platform::Json list = platform::Json::array();
        for (const ShopStaff& r : rows) list.push_back(r.toJson());
        seedText(QLatin1String(StaffStore::kRowsKey), platform::jsonDump(list));
    }
    void seedText(const QString& key, const QString& text) {
        EXPECT_TRUE(run(prefs().setString(key, text)));
    }

    // What is stored now (this engine's view, re-read).
    QList<ShopStaff> storedRows() {
        // Reloads first, so that the answer comes from storage and not from values this engine
        // read earlier.
        run(prefs().reload());
        QList<ShopStaff> out;
        const auto text = prefs().getString(QLatin1String(StaffStore::kRowsKey));
        if (!text) return out;
        // The fixed year 2000 date handed to fromJson keeps the parsed rows independent of the
        // current time.
        for (const platform::Json& e : platform::jsonParse(*text))
            out.append(ShopStaff::fromJson(e, platform::DateTime::utcOf(2000)));
        return out;
    }
    platform::Json pending() {
        run(prefs().reload());
        const auto text = prefs().getString(QLatin1String(StaffStore::kPendingKey));
        return text ? platform::jsonParse(*text) : platform::Json();
    }
    // Staff ids dirty / deleted in the shop, from the stored pending document.
    QStringList pendingIds(const char* which, const QString& storeId) {
        // pending() gives a null value when nothing is stored, so the object check comes first.
        // Both contains() checks must precede the indexing of the const document.
        const platform::Json p = pending();
        if (!p.is_object() || !p.contains(which) || !p[which].contains(storeId.toStdString()))
            return {};
        return platform::jsonToTextList(p[which][storeId.toStdString()]);
    }

    // Server state, bypassing the client.
    void putCloud(const QString& path, const platform::Json& data) {
        // Commits straight to the backend, so neither the client nor its faults take part. It
        // needs an engine made with cloud or given a backend.
        platform::CloudWrite w;
        w.kind = platform::CloudWrite::Kind::Set;
        w.path = path;
        w.data = platform::CloudMap::fromJson(data);
        serverCommit(backend, {w});
    }
    std::optional<platform::Json> cloudDoc(const QString& storeId) const {
        const auto d = serverDocument(backend, QStringLiteral("shopStaff/") + storeId);
        if (!d.exists) return std::nullopt;
        return d.data.toJson();
    }

    // Members are destroyed in reverse order: store_ goes first and the fixture last, so the
    // context outlives the store built on it.
    std::unique_ptr<EngineFixture> fixture;
    std::shared_ptr<platform::LocalCloudBackend> backend;
    std::shared_ptr<CloudClient> client;
    std::shared_ptr<platform::LocalCloudDatabase> db;

private:
    std::unique_ptr<StaffStore> store_;
};

inline QStringList idsOf(const QList<ShopStaff>& rows) {
    QStringList out;
    for (const ShopStaff& r : rows) out.append(r.id);
    return out;
}

inline QString errorOf(std::exception_ptr e) { return platform::errorText(e); }

// The message of the StateError a task fails with; empty when it succeeds.
template <typename T>
QString failureOf(StaffEngine& engine, QCoro::Task<T> task) {
    // A platform error gives its own message, another standard exception its what() text. An error
    // with an empty message looks the same as success here.
    try {
        engine.run(std::move(task));
    } catch (const platform::Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

}  // namespace korvanta::testing
