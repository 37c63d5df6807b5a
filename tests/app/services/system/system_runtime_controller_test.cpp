/*
 * Drives the device health reports, the maintenance switch and the remote clear-image-cache
 * command through an in-process cloud, with a clock that moves only when a test advances it. A
 * test writes cloud documents straight into the backend, signs a shop in and runs a report, then
 * reads back the health document, the preferences and the thumbnail cache. Command and health
 * paths are both keyed by shop and device, so most tests fix the device id first. A report needs
 * the shop's sale history loaded, which is why the queue is hydrated before the runtime starts,
 * except where that wait is itself under test.
 */
#include "app/services/system/system_runtime_controller.h"

#include <gtest/gtest.h>

#include "app/core/cloud_bootstrap.h"
#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/core/ui/product_thumb_bytes.h"
#include "app/domain/build_settings.h"
#include "app/services/sync/sale_queue_provider.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/cloud/local_cloud_database.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"
#include "support/engine_fixture.h"

namespace korvanta {
namespace {

using platform::Json;
using testing::EngineFixture;

const QString kShop = QStringLiteral("0812345678");
const QString kOtherShop = QStringLiteral("0898765432");
const QString kDevice = QStringLiteral("dev-1");

// The synced and stockApplied flags, together with status, decide whether a sale counts towards
// pendingSales, pendingStock, both or neither.
Sale sale(const QString& id, const QString& storeId, bool synced, bool stockApplied,
          SaleStatus status = SaleStatus::active) {
    Sale s;
    s.id = id;
    s.receiptNo = QStringLiteral("R-") + id;
    s.storeId = storeId;
    s.soldBy = QStringLiteral("owner");
    s.createdAt = platform::DateTime::local(2026, 12, 14, 9, 0, 0);
    s.total = 10;
    s.subtotal = 10;
    s.cloudSynced = synced;
    s.stockApplied = stockApplied;
    s.status = status;
    return s;
}

class SystemRuntimeControllerTest : public ::testing::Test {
protected:
    EngineFixture fx;
    std::shared_ptr<platform::LocalCloudBackend> backend;
    std::shared_ptr<CloudClient> client;
    std::shared_ptr<platform::LocalCloudDatabase> db;

    // The test keeps the same backend and database objects that the client uses. Writes through
    // the backend are therefore visible to the controller, and faults injected into db hit the
    // controller's own calls.
    void installCloud() {
        backend = std::make_shared<platform::LocalCloudBackend>(fx.time);
        auto auth = std::make_shared<platform::LocalAuthBackend>(fx.time, QByteArray("k"));
        client = CloudClient::inProcess(*fx.ctx, backend, auth);
        fx.ctx->set<CloudClient>(client);
        db = std::dynamic_pointer_cast<platform::LocalCloudDatabase>(client->database);
    }
    void SetUp() override { installCloud(); }

    // Replaces the session in the provider, which is also how a test switches shops in the middle
    // of a report.
    void signIn(const QString& storeId) {
        StoreSession s;
        s.storeId = storeId;
        s.storeName = QStringLiteral("ร้านทดสอบ");
        s.staffId = QStringLiteral("st_1");
        fx.ctx->providers().set(sessionProvider, std::make_shared<const StoreSession>(s));
    }
    // Call this before reporting: without a hydrated sale history a report writes no health
    // document.
    MemorySaleQueue& loadedQueue() {
        auto& q = fx.ctx->providers().read(saleQueueProvider);
        fx.run(q.hydrate(kShop));
        return q;
    }
    // Must run before the first report, since a report that finds no stored id leaves one of its
    // own, and healthPath and commandPath would then point at the wrong documents.
    void presetDeviceId() {
        fx.run(fx.prefs->setString(SystemRuntimeController::kDeviceIdKey, kDevice));
    }

    // Commits behind the client's back, then settles so that listeners have seen the document by
    // the time this returns.
    void put(const QString& path, const Json& data) {
        platform::CloudWrite w;
        w.path = path;
        w.data = platform::CloudMap::fromJson(data);
        backend->commit({w});
        fx.settle();
    }
    std::optional<Json> doc(const QString& path) const {
        const auto d = backend->document(path);
        if (!d.exists) return std::nullopt;
        return d.data.toJson();
    }
    static QString healthPath(const QString& storeId, const QString& deviceId = kDevice) {
        return QStringLiteral("deviceHealth/") + storeId + QLatin1Char('_') + deviceId;
    }
    static QString commandPath(const QString& storeId) {
        return QStringLiteral("deviceCommands/") + storeId + QLatin1Char('_') + kDevice;
    }
    ProductThumbCache& thumbs() { return ProductThumbBytes::cacheOf(*fx.ctx); }

    // Started before any session, so no report runs by itself.
    std::unique_ptr<SystemRuntimeController> runtime() {
        auto r = std::make_unique<SystemRuntimeController>(*fx.ctx);
        r->start();
        fx.settle();
        return r;
    }
};

TEST_F(SystemRuntimeControllerTest, MaintenanceIsOnOnlyForTheBooleanTrue) {
    auto r = runtime();
    ASSERT_TRUE(r->isStarted());
    EXPECT_FALSE(r->maintenance());  // no document yet

    struct Case {
        const char* json;
        bool on;
        const char* message;
    };
    // Only a JSON true switches maintenance on; the text "true" and the number 1 do not. The
    // message is read separately, so it is kept while the switch is off, and a message that is not
    // text becomes empty.
    const Case cases[] = {
        {R"({"maintenance":true,"message":"ปิดปรับปรุงคืนนี้"})", true, "ปิดปรับปรุงคืนนี้"},
        {R"({"maintenance":"true","message":"x"})", false, "x"},
        {R"({"maintenance":1})", false, ""},
        {R"({"maintenance":true})", true, ""},
        {R"({"maintenance":true,"message":5})", true, ""},
        {R"({"message":"only"})", false, "only"},
    };
    // One runtime goes through all the cases, so each document also has to replace what the
    // previous one left. The third case, for example, must clear the "x" set by the second.
    for (const Case& c : cases) {
        put(QString::fromLatin1(SystemRuntimeController::kSwitchPath), Json::parse(c.json));
        EXPECT_EQ(r->maintenance(), c.on) << c.json;
        EXPECT_EQ(r->message(), QString::fromUtf8(c.message)) << c.json;
    }
}

TEST_F(SystemRuntimeControllerTest, HealthDocumentReplacesTheOldOneWithPendingCounts) {
    auto& queue = loadedQueue();
    fx.run(queue.enqueue(sale(QStringLiteral("a"), kShop, false, false)));
    fx.run(queue.enqueue(sale(QStringLiteral("b"), kShop, false, false)));
    fx.run(queue.enqueue(sale(QStringLiteral("c"), kShop, false, false, SaleStatus::voided)));
    fx.run(queue.enqueue(sale(QStringLiteral("d"), kShop, true, true)));
    fx.run(queue.enqueue(sale(QStringLiteral("e"), kOtherShop, false, false)));
    // The four sales of kShop give 3 pending sales (a, b and c) and 2 pending stock movements (a
    // and b): the voided c still has to be uploaded but moves no stock, and d is done on both
    // counts. Sale e belongs to the other shop and is left out.
    ASSERT_EQ(queue.forStore(kShop).size(), 4);

    auto r = runtime();
    signIn(kShop);
    fx.run(r->report());

    const QString deviceId =
        fx.prefs->getString(SystemRuntimeController::kDeviceIdKey).value_or(QString());
    // No id was preset here, so the report itself had to create and store one.
    ASSERT_EQ(deviceId.size(), 36);
    const auto health = doc(healthPath(kShop, deviceId));
    ASSERT_TRUE(health);
    EXPECT_EQ((*health)["storeId"], kShop.toStdString());
    EXPECT_EQ((*health)["deviceId"], deviceId.toStdString());
    EXPECT_EQ((*health)["platform"], settings::kPlatformName);
    EXPECT_EQ((*health)["version"], "v1.1.3");
    EXPECT_EQ((*health)["pendingSales"], 3);
    EXPECT_EQ((*health)["pendingStock"], 2);
    EXPECT_EQ((*health)["lastImageCacheCommand"], "");
    // Looks at the stored cloud value rather than its JSON form, because the check is about the
    // field's cloud type.
    const auto stored = backend->document(healthPath(kShop, deviceId));
    const auto* stamp = stored.data.find(QStringLiteral("reportedAt"));
    ASSERT_NE(stamp, nullptr);
    EXPECT_TRUE(stamp->isTimestamp());

    // The next report keeps the device id and replaces the whole document.
    put(healthPath(kShop, deviceId), Json{{"stale", 1}});
    fx.run(r->report());
    EXPECT_EQ(fx.prefs->getString(SystemRuntimeController::kDeviceIdKey), deviceId);
    const auto again = doc(healthPath(kShop, deviceId));
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->contains("stale"));
    EXPECT_EQ((*again)["pendingSales"], 3);
}

TEST_F(SystemRuntimeControllerTest, ClearImageCacheRunsOncePerNonceAcrossRestarts) {
    loadedQueue();
    presetDeviceId();
    auto r = runtime();
    signIn(kShop);
    // The carried-out nonce is remembered per shop and device, so the key holds both.
    const QString commandKey =
        QString::fromLatin1(SystemRuntimeController::kImageCacheCommandPrefix) + kShop +
        QStringLiteral("_") + kDevice;

    struct Step {
        Json command;
        bool clears;
        const char* lastCommand;
    };
    // A repeated nonce is ignored, as are a nonce that is not text and an unknown operation. The
    // ignored commands must leave the remembered nonce alone: after 7 and n3 it is still n2.
    const Step steps[] = {
        {Json{{"operation", "clear_image_cache"}, {"nonce", "n1"}}, true, "n1"},
        {Json{{"operation", "clear_image_cache"}, {"nonce", "n1"}}, false, "n1"},
        {Json{{"operation", "clear_image_cache"}, {"nonce", "n2"}}, true, "n2"},
        {Json{{"operation", "clear_image_cache"}, {"nonce", 7}}, false, "n2"},
        {Json{{"operation", "reboot"}, {"nonce", "n3"}}, false, "n2"},
    };
    for (const Step& s : steps) {
        // Refills the cache under the same key, so the count is 1 before each report, whether or
        // not the previous step cleared it.
        thumbs().insert(QStringLiteral("data:image/png;base64,AA=="), QByteArray("x"));
        put(commandPath(kShop), s.command);
        fx.run(r->report());
        EXPECT_EQ(thumbs().count(), s.clears ? 0 : 1) << s.command.dump();
        EXPECT_EQ(fx.prefs->getString(commandKey), QString::fromLatin1(s.lastCommand))
            << s.command.dump();
        // The command runs before the health document is written, so the same report already names
        // the new nonce.
        EXPECT_EQ((*doc(healthPath(kShop)))["lastImageCacheCommand"], s.lastCommand)
            << s.command.dump();
    }

    // A new runtime (a restart) remembers the nonce it carried out.
    r.reset();
    // Puts back n2, the last nonce carried out, since the previous step left the reboot command in
    // the document. The first runtime is already gone, so only the stored preference can stop a
    // second clearing.
    put(commandPath(kShop), Json{{"operation", "clear_image_cache"}, {"nonce", "n2"}});
    thumbs().insert(QStringLiteral("data:image/png;base64,AA=="), QByteArray("x"));
    auto restarted = std::make_unique<SystemRuntimeController>(*fx.ctx);
    restarted->start();
    fx.run(restarted->report());
    EXPECT_EQ(thumbs().count(), 1);
}

TEST_F(SystemRuntimeControllerTest, DemoAndDeviceOnlyShopsNeitherReportNorRunCommands) {
    loadedQueue();
    presetDeviceId();
    const QString deviceOnly = QStringLiteral("0861112222");
    fx.run(fx.ctx->get<LocalShopCloudScope>().installForNewAccount(deviceOnly));
    // A trial shop id, the fixed demo shop id and a shop installed as device-only.
    const QString shops[] = {DemoShop::newTrialStoreId(fx.time.nowUtc()), DemoShop::storeId(),
                             deviceOnly};
    auto r = runtime();
    // The cache is never cleared in this loop, and inserting under the same key keeps the count at
    // 1 for each shop.
    for (const QString& shop : shops) {
        put(commandPath(shop), Json{{"operation", "clear_image_cache"}, {"nonce", "n1"}});
        thumbs().insert(QStringLiteral("data:image/png;base64,AA=="), QByteArray("x"));
        signIn(shop);
        fx.run(r->report());
        EXPECT_FALSE(doc(healthPath(shop))) << shop.toStdString();
        EXPECT_EQ(thumbs().count(), 1) << shop.toStdString();
    }
}

TEST_F(SystemRuntimeControllerTest, WaitsForTheSaleHistoryThenReportsEveryTwoMinutes) {
    presetDeviceId();
    // Signing in before start() is what makes the runtime report at once.
    signIn(kShop);
    SystemRuntimeController r(*fx.ctx);
    const qint64 t0 = fx.time.elapsedMs();
    r.start();  // reports at once, but the sale history only starts loading now
    auto& queue = fx.ctx->providers().read(saleQueueProvider);
    EXPECT_FALSE(queue.isHydrated());
    fx.settle();
    ASSERT_TRUE(queue.isHydrated());
    // The first report found no loaded history and wrote nothing, rather than claiming zero
    // pending sales.
    EXPECT_FALSE(doc(healthPath(kShop)));

    fx.time.advance(SystemRuntimeController::kReportIntervalMs);
    fx.settle();
    ASSERT_TRUE(doc(healthPath(kShop)));
    EXPECT_EQ((*doc(healthPath(kShop)))["pendingSales"], 0);

    fx.run(queue.enqueue(sale(QStringLiteral("a"), kShop, false, false)));
    // Stops one millisecond short of the second interval, counted from t0 so that time already
    // spent does not shift the mark. With an interval of 120000 and the clock at t0 + 120000, this
    // advances 119999, and the next step of 1 reaches the tick.
    fx.time.advance(t0 + 2 * SystemRuntimeController::kReportIntervalMs - fx.time.elapsedMs() - 1);
    fx.settle();
    EXPECT_EQ((*doc(healthPath(kShop)))["pendingSales"], 0);
    fx.time.advance(1);
    fx.settle();
    EXPECT_EQ((*doc(healthPath(kShop)))["pendingSales"], 1);
}

TEST_F(SystemRuntimeControllerTest, CommandIsSkippedWhenTheSessionMovesButHealthIsStillWritten) {
    loadedQueue();
    presetDeviceId();
    auto r = runtime();
    signIn(kShop);
    put(commandPath(kShop), Json{{"operation", "clear_image_cache"}, {"nonce", "n1"}});
    thumbs().insert(QStringLiteral("data:image/png;base64,AA=="), QByteArray("x"));
    // Holds the report at its command read for 1000 ms, which leaves room to change the session
    // under it.
    db->injectLatency(QStringLiteral("deviceCommands"), platform::CloudOp::Get, 1000);

    bool done = false;
    // Detached because fx.run would wait for the report to finish, and the test has to act while
    // it is suspended.
    platform::detach(platform::runOwned([&]() -> QCoro::Task<void> {
                         co_await r->report();
                         done = true;
                     }),
                     QStringLiteral("report"));
    fx.settle();
    ASSERT_FALSE(done);
    signIn(kOtherShop);
    fx.time.advance(1000);
    // Bounded, so a report that never ends fails the assertion below instead of looping forever.
    for (int i = 0; i < 20 && !done; ++i) fx.settle();
    ASSERT_TRUE(done);

    // The command was for a shop no longer signed in, so the cache stays. The health document
    // still goes to the shop the report began with, and the new shop gets none.
    EXPECT_EQ(thumbs().count(), 1);
    const auto health = doc(healthPath(kShop));
    ASSERT_TRUE(health);
    EXPECT_EQ((*health)["storeId"], kShop.toStdString());
    EXPECT_EQ((*health)["lastImageCacheCommand"], "");
    EXPECT_FALSE(doc(healthPath(kOtherShop)));
}

TEST_F(SystemRuntimeControllerTest, SlowCommandReadEndsTheReportAndTheNextOneWorks) {
    loadedQueue();
    presetDeviceId();
    auto r = runtime();
    signIn(kShop);
    // The read stays unanswered until this fault is removed, so only the controller's own time
    // limit can end the report.
    const quint64 hang = db->injectHang(QStringLiteral("deviceCommands"), platform::CloudOp::Get);

    bool done = false;
    platform::detach(platform::runOwned([&]() -> QCoro::Task<void> {
                         co_await r->report();
                         done = true;
                     }),
                     QStringLiteral("report"));
    fx.settle();
    ASSERT_TRUE(r->isReporting());
    fx.run(r->report());  // overlapping: skipped at once
    EXPECT_FALSE(done);

    fx.time.advance(SystemRuntimeController::kCommandReadTimeoutMs);
    fx.settle();
    EXPECT_TRUE(done);
    EXPECT_FALSE(r->isReporting());
    // A command read that times out ends the whole report, so no health document is written
    // either.
    EXPECT_FALSE(doc(healthPath(kShop)));

    db->removeFault(hang);
    fx.run(r->report());
    EXPECT_TRUE(doc(healthPath(kShop)));
}

// Uses no fixture class, because that one installs a cloud client in SetUp and this test needs
// start() to run without one.
TEST(SystemRuntimeControllerStartTest, WaitsForACloudClientAndStartsAtTheNextSignIn) {
    EngineFixture fx;
    SystemRuntimeController r(*fx.ctx);
    r.start();
    EXPECT_FALSE(r.isStarted());

    auto backend = std::make_shared<platform::LocalCloudBackend>(fx.time);
    auto auth = std::make_shared<platform::LocalAuthBackend>(fx.time, QByteArray("k"));
    fx.ctx->set<CloudClient>(CloudClient::inProcess(*fx.ctx, backend, auth));
    StoreSession s;
    s.storeId = kShop;
    fx.ctx->providers().set(sessionProvider, std::make_shared<const StoreSession>(s));
    // Checked without settling first: the session change alone must start the runtime.
    EXPECT_TRUE(r.isStarted());
    // Lets the work begun by the late start run before r and fx are destroyed.
    fx.settle();
}

}  // namespace
}  // namespace korvanta
