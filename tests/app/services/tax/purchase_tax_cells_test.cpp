/*
 * Moves a simulated session from shop A to shop B and then to signed out, and checks which
 * purchase tax store and entries the provider cells hand out at each step. B's record is seeded on
 * the device and in the cloud before the first sign-in. The steps share one container and depend
 * on their order: A's push must still be held by the latency when the session changes to B.
 */
#include "app/services/tax/purchase_tax_cells.h"

#include <gtest/gtest.h>

#include "app/core/providers/app_cells.h"
#include "app/services/books/ledger_entries.h"
#include "app/services/sync/cloud/cloud_test_support.h"
#include "app/services/tax/purchase_tax_entries.h"
#include "platform/prefs/preference_store.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kShopA = QString::fromLatin1(kShop);
const QString kShopB = QStringLiteral("0899999999");

void signIn(ProviderContainer& cells, const QString& storeId) {
    StoreSession s;
    s.storeId = storeId;
    // Each call makes a new session object, so signing in to the same shop twice sets a different
    // pointer with an equal storeId.
    cells.set(sessionProvider, std::make_shared<const StoreSession>(s));
}

PurchaseTaxEntry invoice(const QString& id, const QString& storeId, const QString& supplier) {
    PurchaseTaxEntry e;
    e.id = id;
    e.storeId = storeId;
    e.invoiceDate = DateTime::local(2026, 11, 3, 10, 0, 0);
    e.supplierName = supplier;
    return e;
}

TEST(PurchaseTaxCells, SwitchingShopsDisposesTheOldStoreAndListsTheNewOnesEntries) {
    CloudEngine cloud;
    ProviderContainer& cells = cloud.ctx().providers();
    Json ofB = Json::object();
    ofB["b1"] = liveLedgerEntry(purchaseTaxRecordKind(), "b1", kShopB, "1",
                                invoice("b1", kShopB, "ร้านของ B").toJson());
    Json recordB = Json::object();
    recordB["entries"] = ofB;
    // With nothing pending, B has no change of its own to push after the switch.
    recordB["pending"] = Json::object();
    cloud.run(cloud.fixture->prefs->setString(QLatin1String(PurchaseTaxStore::kKeyPrefix) + kShopB,
                                              jsonDump(recordB)));
    Json docB = Json::object();
    docB["storeId"] = jsonText(kShopB);
    docB["entries"] = ofB;
    cloud.put(QStringLiteral("shopPurchaseTaxs/") + kShopB, docB);

    signIn(cells, kShopA);
    PurchaseTaxStore* a = &cells.read(purchaseTaxStoreProvider);
    EXPECT_EQ(a->storeId(), kShopA);
    for (int i = 0; i < 20 && !a->isReady(); ++i) cloud.advance(50);
    ASSERT_TRUE(a->isReady());  // hydration started with the store

    // A's push is under way when the session moves to B.
    cloud.db->injectLatency("shopPurchaseTaxs", CloudOp::Transaction, 1000);
    cloud.run(a->upsert(invoice("a1", kShopA, "ร้านของ A")));
    ASSERT_EQ(cells.read(purchaseTaxProvider).size(), 1);
    signIn(cells, kShopA);  // the same shop again keeps its store
    EXPECT_EQ(&cells.read(purchaseTaxStoreProvider), a);

    signIn(cells, kShopB);
    PurchaseTaxStore& b = cells.read(purchaseTaxStoreProvider);
    EXPECT_EQ(b.storeId(), kShopB);
    // 60 steps of 50 add up to 3000, well past the latency of 1000 on A's transaction. The pointer
    // a belongs to a disposed store by now and must not be used again.
    for (int i = 0; i < 60; ++i) cloud.advance(50);
    // A's push landed, but its disposed store wrote nothing after it.
    const QString docA = QStringLiteral("shopPurchaseTaxs/") + kShopA;
    ASSERT_TRUE(cloud.read(docA));
    const Json storedA = jsonParse(
        cloud.fixture->prefs->getString(QLatin1String(PurchaseTaxStore::kKeyPrefix) + kShopA)
            .value_or("{}"));
    // A live store would have taken a1 out of pending once the push was confirmed.
    EXPECT_TRUE(storedA["pending"].contains("a1"));
    const QList<PurchaseTaxEntry> listed = cells.read(purchaseTaxProvider);
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].supplierName, QStringLiteral("ร้านของ B"));

    // Without a session the provider still yields a store, one with an empty shop id and no
    // entries.
    cells.set(sessionProvider, SessionPtr());
    EXPECT_TRUE(cells.read(purchaseTaxStoreProvider).storeId().isEmpty());
    EXPECT_TRUE(cells.read(purchaseTaxProvider).isEmpty());
    for (int i = 0; i < 20; ++i) cloud.advance(50);
}

}  // namespace
