// A shop registered on this device joins a shop server on the throw-away
// cluster: a year of its sales arrives once, a restart and a second sync
// double nothing, a later return goes through the cloud transaction; a code
// of another shop is refused and keeps nothing.
#include "app/core/seams/shop_server_join.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <set>

#include "app/core/cloud_bootstrap.h"
#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/flows/shop_server_join.h"
#include "app/services/returns/return_quote.h"
#include "app/services/returns/sale_return_store.h"
#include "app/services/sync/memory_sale_queue.h"
#include "app/services/sync/sale_cloud_sync.h"
#include "app/services/sync/sale_queue_provider.h"
#include "pairing_test_support.h"
#include "platform/cloud/pg/pg_shop_server_address.h"
#include "platform/cloud/pg/pg_till_credentials.h"
#include "platform/ids/ids.h"
#include "platform/secure/secure_credential_store.h"
#include "support/engine_fixture.h"
#include "tests/platform/cloud_pg/pg_cluster.h"

using namespace korvanta;
using namespace korvanta::platform;
using korvanta::testing::EngineFixture;
using korvanta::testing::sharedCluster;

namespace shop_join {
namespace {

const StaffPermissionSet kReturnRights{StaffPermission::orders, StaffPermission::voidBill,
                                       StaffPermission::products};
constexpr int kSales = 1200;  // a hundred a month
constexpr double kStart = 5;

// The task's outcome over the real sockets, virtual time at a quarter of
// real time; throws what it threw.
template <typename T>
T drive(EngineFixture& f, QCoro::Task<T> task) {
    return korvanta::testing::awaitSockets(f, std::move(task), 120000, 4);
}

QString loopbackUri(const QString& login) {
    return QStringLiteral("postgres://%1@127.0.0.1:%2/postgres?sslmode=disable")
        .arg(login)
        .arg(sharedCluster().port());
}

// A code of an owner's till of shop, made on the server.
QString codeFor(const std::string& ownerLogin, const std::string& shop) {
    static std::set<std::string> added;
    if (added.insert(ownerLogin).second) sharedCluster().addTill(ownerLogin, shop, true);
    return QString::fromStdString(sharedCluster()
                                      .connect(ownerLogin)
                                      ->must("SELECT code FROM korvanta.make_pairing_code(false)")
                                      .at(0));
}

std::string receiptsOnServer(const QString& shop, const char* what) {
    return sharedCluster()
        .connect("postgres")
        ->must(std::string("SELECT ") + what + " FROM korvanta.documents WHERE parent = $1",
               {(QStringLiteral("shopSales/") + shop + QStringLiteral("/receipts")).toStdString()})
        .at(0);
}

class ShopServerJoin : public ::testing::Test {
protected:
    void SetUp() override {
        korvanta::testing::trustPairingLoginOnLoopback();
        ASSERT_TRUE(data.isValid());
        qputenv("KORVANTA_DATA_DIR", data.path().toUtf8());
        qunsetenv("KORVANTA_CLOUD");
    }
    void TearDown() override { qunsetenv("KORVANTA_DATA_DIR"); }

    // The shop as the program opens it at the till.
    static void openShop(EngineFixture& e, const QString& shop) {
        StoreSession s;
        s.storeId = shop;
        s.staffName = QStringLiteral("owner");
        e.ctx->providers().set(sessionProvider, std::make_shared<const StoreSession>(s));
        e.ctx->providers().read(catalogIndexProvider).bindStore(shop);
        e.run(e.ctx->providers().read(saleQueueProvider).hydrate(shop));
    }
    static void addProduct(EngineFixture& e, const QString& shop, const QString& id) {
        Product p;
        p.id = id;
        p.storeId = shop;
        p.name = id;
        p.price = 10;
        p.stock = kStart;
        e.ctx->providers().read(catalogIndexProvider).upsert(p);
        e.ctx->providers().read(stockLedgerProvider).set(id, kStart);
        e.run(ShopProductPatchStore::upsertLocal(*e.ctx, shop, p, true, false));
    }
    // A return of one of the bill's line, restocked, as the return page builds it.
    static ReturnRequest returnOf(EngineFixture& e, const Sale& source, const QString& productId) {
        const QString lineId = QStringLiteral("l_") + productId;
        const ReturnQuote quote = quoteSaleReturn(source, {{lineId, 1.0}});
        ReturnRequest r;
        r.id = QStringLiteral("refund_") + platform::uuidV4();
        r.storeId = source.storeId;
        r.saleId = source.id;
        r.actor = QStringLiteral("owner");
        r.reason = QStringLiteral("ชำรุด");
        r.quantities = {{lineId, 1.0}};
        r.restockLineIds = {lineId};
        Product snapshot = *e.ctx->providers().read(catalogIndexProvider).byId(productId);
        snapshot.stock = e.ctx->providers().read(stockLedgerProvider).of(productId);
        r.stockProducts = {{productId, snapshot}};
        r.expectedCents = quote.refundCents;
        r.expectedVatCents = quote.vatCents;
        r.issuerName = QStringLiteral("ร้านทดสอบ");
        return r;
    }

    QTemporaryDir data;
    EngineFixture f;
};

TEST_F(ShopServerJoin, ADeviceShopWithAYearOfSalesJoinsAndEverySaleArrivesOnce) {
    const QString shop = QStringLiteral("0833333333");
    MemorySaleQueue& queue = f.ctx->providers().read(saleQueueProvider);
    f.run(f.ctx->get<LocalShopCloudScope>().installForNewAccount(shop));
    openShop(f, shop);
    addProduct(f, shop, QStringLiteral("p1"));
    const DateTime now = f.time.nowUtc();
    for (int i = 0; i < kSales; ++i) {
        Sale s;
        s.id = QStringLiteral("y%1").arg(i);
        s.receiptNo = QStringLiteral("R-%1").arg(i);
        s.storeId = shop;
        s.soldBy = QStringLiteral("owner");
        s.createdAt = now.addSecs(-qint64(365) * 86400 + qint64(i) * (365 * 86400 / kSales));
        CartLine l;
        l.lineId = QStringLiteral("l_p1");
        l.productId = QStringLiteral("p1");
        l.name = QStringLiteral("น้ำดื่ม");
        l.unitPrice = 10;
        l.qty = 2;
        s.lines = {l};
        s.subtotal = s.total = 20;
        s.stockApplied = true;
        // As an older program's device return left its source bill.
        s.cloudSynced = i == 2;
        f.run(queue.enqueue(s));
    }
    // A return made while the shop is kept on the device.
    const ReturnRequest onDevice =
        returnOf(f, *queue.get(QStringLiteral("y0"), shop), QStringLiteral("p1"));
    SaleReturnStore& returns = f.ctx->providers().read(saleReturnStoreProvider);
    const ReturnCommit deviceNote = f.run(returns.commit(onDevice, kReturnRights));
    const int year = Clock::toShopTime(now).year();
    ASSERT_EQ(deviceNote.creditNote.receiptNo, QStringLiteral("CN%1-000001").arg(year));
    EXPECT_FALSE(queue.get(QStringLiteral("y0"), shop)->cloudSynced);

    installShopServerHandOver(*f.ctx);
    EXPECT_EQ(drive(f, joinShopServer(*f.ctx, loopbackUri(QStringLiteral("anyone")),
                                      codeFor("till_join_owner", shop.toStdString()),
                                      QStringLiteral("หน้าร้าน"))),
              shop);
    EXPECT_FALSE(drive(f, f.ctx->get<LocalShopCloudScope>().isDeviceOnly(shop)));
    // Every sale and the device's note, each once; nothing left to upload.
    EXPECT_EQ(receiptsOnServer(shop, "count(*)"), std::to_string(kSales + 1));
    EXPECT_EQ(receiptsOnServer(shop, "count(DISTINCT body->>'id')"), std::to_string(kSales + 1));
    EXPECT_EQ(receiptsOnServer(shop, "count(*) FILTER (WHERE body->>'id' = id)"),
              std::to_string(kSales + 1));
    EXPECT_EQ(queue.pendingCount(), 0);
    drive(f, queue.flushPersist());

    // A restart: a new engine on the kept data and login, and a second sync.
    EngineFixture again(f, "restart");
    ASSERT_TRUE(drive(again, initializeCloud(*again.ctx)));
    openShop(again, shop);
    MemorySaleQueue& restarted = again.ctx->providers().read(saleQueueProvider);
    EXPECT_TRUE(drive(again, restarted.pending()).isEmpty());
    drive(again, syncPendingSales(*again.ctx, restarted));
    drive(again, restarted.pullFromCloud(shop));
    EXPECT_EQ(receiptsOnServer(shop, "count(*)"), std::to_string(kSales + 1));
    EXPECT_EQ(restarted.forStore(shop).size(), kSales + 1);

    // A line return now goes through the cloud: numbered after the device's
    // note, its stock back once, also when the same request is sent again.
    again.ctx->providers()
        .read(catalogIndexProvider)
        .upsert(*f.ctx->providers().read(catalogIndexProvider).byId(QStringLiteral("p1")));
    again.ctx->providers().read(stockLedgerProvider).set(QStringLiteral("p1"), kStart + 1);
    const ReturnRequest inCloud =
        returnOf(again, *restarted.get(QStringLiteral("y1"), shop), QStringLiteral("p1"));
    SaleReturnStore& cloudReturns = again.ctx->providers().read(saleReturnStoreProvider);
    EXPECT_FALSE(drive(again, cloudReturns.keptOnDevice(shop)));
    const ReturnCommit cloudNote = drive(again, cloudReturns.commit(inCloud, kReturnRights));
    EXPECT_EQ(cloudNote.creditNote.receiptNo, QStringLiteral("CN%1-000002").arg(year));
    drive(again, cloudReturns.commit(inCloud, kReturnRights));
    const auto admin = sharedCluster().connect("postgres");
    EXPECT_EQ(admin
                  ->must("SELECT (body #>> '{patches,p1,stock}')::float8 FROM korvanta.documents "
                         "WHERE path = $1",
                         {(QStringLiteral("shopProductPatches/") + shop).toStdString()})
                  .at(0),
              "7");
    EXPECT_EQ(again.ctx->providers().read(stockLedgerProvider).of(QStringLiteral("p1")),
              kStart + 2);
    EXPECT_EQ(receiptsOnServer(shop, "count(*)"), std::to_string(kSales + 2));
    EXPECT_EQ(
        admin
            ->must("SELECT body->>'returnedQuantities' FROM korvanta.documents WHERE path = $1",
                   {SaleReturnStore::receiptPath(shop, QStringLiteral("y1")).toStdString()})
            .at(0),
        "{\"l_p1\": 1.0}");
}

TEST_F(ShopServerJoin, ACodeOfAnotherShopIsRefusedAndKeepsNothing) {
    const QString shop = QStringLiteral("0844444444");
    f.run(f.ctx->get<LocalShopCloudScope>().installForNewAccount(shop));
    installShopServerHandOver(*f.ctx);
    try {
        drive(f,
              joinShopServer(*f.ctx, loopbackUri(QStringLiteral("anyone")),
                             codeFor("till_join_other", "0855555555"), QStringLiteral("หน้าร้าน")));
        ADD_FAILURE() << "joined another shop";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), shopServerOtherShopMessage());
    }
    EXPECT_FALSE(PgShopServerAddress::load(data.path()).has_value());
    PgTillCredentials credentials(f.secrets.get(), data.path());
    EXPECT_FALSE(drive(f, credentials.load()).has_value());
    EXPECT_TRUE(cloudClient(*f.ctx)->auth->currentUid().isEmpty());
    EXPECT_TRUE(drive(f, f.ctx->get<LocalShopCloudScope>().isDeviceOnly(shop)));
}

}  // namespace
}  // namespace shop_join
