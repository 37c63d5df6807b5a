// The till's manual sync over the engine's real stores and the in-process
// cloud: waiting bills go up and are marked, the other steps run against
// the cloud, and a device-only shop sends nothing.

#include <gtest/gtest.h>

#include <QWidget>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/pos_notice.h"
#include "app/features/till/status/till_manual_sync.h"
#include "app/features/till/status/till_sync_cells.h"
#include "app/services/sync/cloud/cloud_test_support.h"
#include "app/services/sync/memory_sale_queue.h"
#include "app/services/sync/sale_queue_provider.h"
#include "app/services/tax/purchase_tax_cells.h"

namespace korvanta {
namespace {

using testing::CloudEngine;
using testing::kShop;

// Runs the till's manual sync with its default hooks against an in-process cloud. SetUp signs an
// owner into the test shop and shows a page for the hooks to work on; the tests then fill the
// engine's own stores and start the sync. Results are read back from three sides: the cloud's
// documents, the pending counts of the stores, and the phase cell. Hooks that would put something
// on screen are replaced where a test needs to record their text. A store must be hydrated before
// entries are added to it, as the tests do.
class TillSyncCloudTest : public ::testing::Test {
protected:
    void SetUp() override {
        StoreSession s;
        s.storeId = QString::fromLatin1(kShop);
        s.storeName = QStringLiteral("ร้าน");
        s.staffId = QStringLiteral("owner");
        s.staffRole = StaffRole::owner;
        cloud.ctx().providers().set(sessionProvider, std::make_shared<const StoreSession>(s));
        page.show();
    }
    void TearDown() override {
        // Moves time on by 5 seconds in steps of 100 ms, so that delayed work begun in one step
        // can come due in a later one before the engine goes away.
        for (int i = 0; i < 50; ++i) cloud.advance(100);
    }
    MemorySaleQueue& queue() { return cloud.ctx().providers().read(saleQueueProvider); }

    CloudEngine cloud;
    QWidget page;
};

TEST_F(TillSyncCloudTest, WaitingBillsGoUpAndAreMarked) {
    cloud.run(queue().hydrate(QString::fromLatin1(kShop)));
    for (const char* id : {"s1", "s2", "s3"}) cloud.run(queue().enqueue(testing::sale(id)));
    ASSERT_EQ(queue().pendingCount(), 3);

    // Takes the real hooks and swaps only the two that show a dialog or a notice, so the upload
    // itself follows the normal path.
    TillSyncHooks hooks = defaultTillSyncHooks(cloud.ctx(), &page);
    QStringList details;
    hooks.showDetail = [&details](QString detail) -> QCoro::Task<void> {
        details.append(detail);
        co_return;
    };
    QStringList notices;
    hooks.showNotice = [&notices](const PosSnackBar& bar) { notices.append(bar.text); };
    cloud.run(runTillManualSync(cloud.ctx(), std::move(hooks)));

    // Every real step passes; the stores not built yet have nothing to send.
    EXPECT_TRUE(details.isEmpty()) << details.value(0).toStdString();
    ASSERT_FALSE(notices.isEmpty());
    // The last notice is the result; its 3 is the number of bills sent in this run.
    EXPECT_EQ(notices.last(), QStringLiteral("ซิงค์ข้อมูลร้านสำเร็จ · ส่ง 3 บิล"));
    EXPECT_EQ(cloud.ctx().providers().read(tillSyncUiProvider).phase, TillSyncPhase::ok);
    for (const char* id : {"s1", "s2", "s3"})
        EXPECT_TRUE(cloud
                        .read(QStringLiteral("shopSales/%1/receipts/%2")
                                  .arg(QString::fromLatin1(kShop), QString::fromLatin1(id)))
                        .has_value())
            << id;
    EXPECT_EQ(queue().pendingCount(), 0);
}

TEST_F(TillSyncCloudTest, APurchaseTaxChangeTheCloudRefusesFailsItsStep) {
    PurchaseTaxStore& taxes = cloud.ctx().providers().read(purchaseTaxStoreProvider);
    cloud.run(taxes.hydrate());
    // Set before the entry is saved, so no transaction on this collection can get through, neither
    // from the save nor from the sync.
    cloud.db->denyPermission(QStringLiteral("shopPurchaseTaxs"), platform::CloudOp::Transaction);
    PurchaseTaxEntry entry;
    entry.id = QStringLiteral("t1");
    entry.storeId = QString::fromLatin1(kShop);
    entry.invoiceDate = platform::DateTime::local(2026, 12, 1, 9, 0, 0);
    cloud.run(taxes.upsert(entry));

    TillSyncHooks hooks = defaultTillSyncHooks(cloud.ctx(), &page);
    QStringList details;
    hooks.showDetail = [&details](QString detail) -> QCoro::Task<void> {
        details.append(detail);
        co_return;
    };
    cloud.run(runTillManualSync(cloud.ctx(), std::move(hooks)));
    // A failed step opens the detail once, and the text names the purchase tax step, so the
    // refusal is not swallowed on the way up.
    ASSERT_EQ(details.size(), 1);
    EXPECT_TRUE(details[0].contains(QStringLiteral("ภาษีซื้อ"))) << details[0].toStdString();
    EXPECT_EQ(cloud.ctx().providers().read(tillSyncUiProvider).phase, TillSyncPhase::error);
    // The refused entry stays pending, so the change is kept on the device for a later run.
    EXPECT_EQ(taxes.pendingCount(), 1);
}

TEST_F(TillSyncCloudTest, ADeviceOnlyShopSendsNothingAndKeepsThePhase) {
    cloud.makeDeviceOnly(QString::fromLatin1(kShop));
    cloud.run(queue().hydrate(QString::fromLatin1(kShop)));
    // A bill really is waiting, so the empty cloud path below shows that it was held back and not
    // that there was nothing to send.
    cloud.run(queue().enqueue(testing::sale("s1")));
    cloud.run(runTillManualSync(cloud.ctx(), defaultTillSyncHooks(cloud.ctx(), &page)));
    EXPECT_FALSE(
        cloud.read(QStringLiteral("shopSales/%1/receipts/s1").arg(QString::fromLatin1(kShop)))
            .has_value());
    // Neither ok nor error: a run that sends nothing leaves the phase where it stood.
    EXPECT_EQ(cloud.ctx().providers().read(tillSyncUiProvider).phase, TillSyncPhase::idle);
}

}  // namespace
}  // namespace korvanta
