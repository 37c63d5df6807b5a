/*
 * Exercises the guards that keep a deleted shop's data from returning to the device. Guarded
 * writes compare the key and the JSON value with the fenced shop ids, and a purge first fences a
 * shop and then strips its rows and keys. A separate marker keeps device-only shops away from
 * cloud calls. Both kinds of mark live in the shared store and are also remembered per engine, so
 * a second fixture built on the first starts without that memory and has to read the marks back.
 */
#include <gtest/gtest.h>

#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "support/engine_fixture.h"

using namespace korvanta;
using korvanta::testing::EngineFixture;

namespace {
const QString kFenceA = QStringLiteral("0812345678");
const QString kFenceB = QStringLiteral("0898765432");

// Deletion errors are compared by code and state errors by message, so one helper serves both
// kinds. An empty result means that f threw nothing.
QString codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const AccountDeletionException& e) {
        return e.code();
    } catch (const platform::StateError& e) {
        return e.message();
    }
    return {};
}

struct Fence : ::testing::Test {
    EngineFixture e;
    AccountDeletionLocalFence& fence() { return e.ctx->get<AccountDeletionLocalFence>(); }
    // Names no shop ids, so the guard has to find them in the key or in the JSON itself.
    bool write(const QString& key, const QString& value) {
        return e.run(deletionGuardedSetString(*e.ctx, *e.prefs, key, value));
    }
};
}  // namespace

TEST_F(Fence, UnfencedWritesPassUnchanged) {
    EXPECT_TRUE(write(QStringLiteral("korvanta_device_shelf_size_v1"), QStringLiteral("x")));
    EXPECT_EQ(e.prefs->getString(QStringLiteral("korvanta_device_shelf_size_v1")),
              QStringLiteral("x"));
    // Structured families must stay readable even when nothing is fenced.
    EXPECT_EQ(
        codeOf([&] { write(QStringLiteral("korvanta_sale_queue_v1"), QStringLiteral("{bad")); }),
        QStringLiteral("local_cleanup_data_unreadable"));
    // The check runs before the store is touched, so a refused value leaves no key behind.
    EXPECT_FALSE(e.prefs->containsKey(QStringLiteral("korvanta_sale_queue_v1")));
}

TEST_F(Fence, InstalledFenceRefusesAndCleans) {
    const QString session = QStringLiteral(R"({"storeId":"%1"})").arg(kFenceA);
    ASSERT_TRUE(write(QStringLiteral("korvanta_shop_session_v1"), session));
    e.run(fence().install({kFenceA}));
    EXPECT_TRUE(fence().isKnownFenced(kFenceA));
    // The first write named the shop in storeId and this one uses shopId; the guard recognises
    // either field.
    EXPECT_EQ(codeOf([&] {
                  write(QStringLiteral("korvanta_shop_session_v1"),
                        QStringLiteral(R"({"shopId":"%1","x":1})").arg(kFenceA));
              }),
              QStringLiteral("store_deleted"));
    // Installing a fence does not remove data saved earlier, and the refused write leaves the old
    // session as it was.
    EXPECT_EQ(e.prefs->getString(QStringLiteral("korvanta_shop_session_v1")), session);
    EXPECT_EQ(codeOf([&] {
                  write(QStringLiteral("tavrino_promotions_v1_") + kFenceA, QStringLiteral("[]"));
              }),
              QStringLiteral("store_deleted"));
    EXPECT_EQ(codeOf([&] {
                  write(QStringLiteral("korvanta_receipt_seq_v1_") + kFenceA + "_20261214_01",
                        QStringLiteral("1"));
              }),
              QStringLiteral("store_deleted"));
    // The same fenced id passes here without the date and counter parts, so the guard goes by the
    // shape of the key and not merely by the id appearing in it.
    EXPECT_TRUE(write(QStringLiteral("korvanta_receipt_seq_v1_") + kFenceA, QStringLiteral("1")));
    const QString rows =
        QStringLiteral(R"([{"storeId":"%1"},{"storeId":"%2"}])").arg(kFenceA, kFenceB);
    // A list is filtered instead of refused: of the rows for kFenceA and kFenceB only the second
    // is stored. The call still returns true, so success does not mean that the text was saved
    // unchanged.
    EXPECT_TRUE(write(QStringLiteral("korvanta_members_v1"), rows));
    EXPECT_EQ(e.prefs->getString(QStringLiteral("korvanta_members_v1")),
              QStringLiteral(R"([{"storeId":"%1"}])").arg(kFenceB));
    // A caller that names its rows' shops is cleaned the same way.
    EXPECT_TRUE(
        e.run(deletionGuardedSetString(*e.ctx, *e.prefs, QStringLiteral("korvanta_sale_queue_v1"),
                                       rows, QSet<QString>{kFenceA, kFenceB})));
    EXPECT_EQ(e.prefs->getString(QStringLiteral("korvanta_sale_queue_v1")),
              QStringLiteral(R"([{"storeId":"%1"}])").arg(kFenceB));
    EXPECT_EQ(codeOf([&] { e.run(fence().assertLocalWritable(kFenceA)); }),
              QStringLiteral("store_deleted"));
    EXPECT_NO_THROW(e.run(fence().assertLocalWritable(kFenceB)));
}

TEST_F(Fence, MarkersAreSharedThroughTheStoreAndCheckedStrictly) {
    e.run(fence().install({kFenceA}));
    EngineFixture second(e);
    auto& other = second.ctx->get<AccountDeletionLocalFence>();
    // isKnownFenced answers from this engine's memory. It turns true only after fencedStores has
    // read the marker that the first engine stored.
    EXPECT_FALSE(other.isKnownFenced(kFenceA));
    EXPECT_EQ(second.run(other.fencedStores()), QSet<QString>{kFenceA});
    EXPECT_TRUE(other.isKnownFenced(kFenceA));
    // A marker whose text is not the expected one counts neither as a fence nor as absent: the
    // check below fails as unreadable instead of letting the shop be written.
    second.run(second.kv->write(QLatin1String(AccountDeletionLocalFence::kMarkerPrefix) + kFenceB,
                                QStringLiteral("permanent_v1")));
    EXPECT_EQ(
        codeOf([&] {
            second.run(second.ctx->get<AccountDeletionLocalFence>().assertLocalWritable(kFenceB));
        }),
        QStringLiteral("local_fence_unreadable"));
    // One malformed id is enough to have the call refused, even though the other id in the list is
    // valid.
    EXPECT_EQ(codeOf([&] {
                  e.run(fence().install({kFenceA, QStringLiteral("12345")}));
              }),
              QStringLiteral("invalid_local_cleanup_scope"));
}

TEST_F(Fence, DeviceOnlyGate) {
    auto& scope = e.ctx->get<LocalShopCloudScope>();
    EXPECT_FALSE(e.run(scope.isDeviceOnly(QStringLiteral("0212345678"))));
    e.run(scope.installForNewAccount(kFenceA));
    EXPECT_TRUE(scope.isKnownDeviceOnly(kFenceA));
    // The country-code form names the same shop, known or read back.
    const QString countryForm = QStringLiteral("+66 ") + kFenceA.mid(1);
    // The country form replaces the leading 0, so 0812345678 is asked for as "+66 812345678".
    EXPECT_TRUE(scope.isKnownDeviceOnly(countryForm));
    // The new engine has nothing in memory, so this answer has to come from the stored marker and
    // shows that the lookup there normalises the id too.
    EngineFixture reader(e);
    EXPECT_TRUE(reader.run(reader.ctx->get<LocalShopCloudScope>().isDeviceOnly(countryForm)));
    EXPECT_EQ(codeOf([&] { e.run(scope.requireCloud(kFenceA)); }),
              QStringLiteral("ร้านนี้ยังใช้บนเครื่องนี้ กรุณายืนยันเจ้าของร้านก่อนใช้บริการคลาวด์"));
    // No fence is installed in this test; the cloud check also consults the device-only marker and
    // passes on its message.
    EXPECT_EQ(codeOf([&] { e.run(fence().assertCloudWritable(kFenceA)); }),
              QStringLiteral("ร้านนี้ยังใช้บนเครื่องนี้ กรุณายืนยันเจ้าของร้านก่อนใช้บริการคลาวด์"));
    // An unknown marker text blocks the cloud with a reading error, since it could mean either
    // answer.
    e.run(e.kv->write(QLatin1String(LocalShopCloudScope::kMarkerPrefix) + kFenceB,
                      QStringLiteral("other")));
    EXPECT_EQ(codeOf([&] { e.run(scope.requireCloud(kFenceB)); }),
              QStringLiteral("อ่านขอบเขตข้อมูลร้านไม่ได้ กรุณาลองใหม่"));
    EXPECT_EQ(codeOf([&] { e.run(scope.installForNewAccount(DemoShop::storeId())); }),
              QStringLiteral("รหัสร้านไม่ถูกต้อง"));
    // False from isKnownDeviceOnly means only that this engine has not read the marker yet;
    // isDeviceOnly is the call that settles it.
    EngineFixture second(e);
    EXPECT_FALSE(second.ctx->get<LocalShopCloudScope>().isKnownDeviceOnly(kFenceA));
}

#include "app/core/shop_scope/account_deletion_purge.h"

TEST_F(Fence, PurgeRemovesOneShopAndIsRepeatable) {
    auto& p = *e.prefs;
    const QString members =
        QStringLiteral(R"([{"storeId":"%1"},{"storeId":"%2"}])").arg(kFenceA, kFenceB);
    // The setup writes straight to the preferences, past the guard, so that the purge alone
    // accounts for the changes checked below.
    e.run(p.setString(QStringLiteral("korvanta_members_v1"), members));
    e.run(p.setString(QStringLiteral("korvanta_promotions_v1_") + kFenceA, QStringLiteral("[]")));
    e.run(p.setString(QStringLiteral("korvanta_promotions_v1_") + kFenceB, QStringLiteral("[]")));
    e.run(
        p.setString(QStringLiteral("tavrino_product_patches_v1_") + kFenceA, QStringLiteral("{}")));
    e.run(p.setString(QStringLiteral("korvanta_account_deletion_receipt_v2"),
                      QStringLiteral(R"({"storeId":"%1"})").arg(kFenceA)));
    e.run(p.setInt(QStringLiteral("korvanta_device_shelf_size_v1"), 2));
    QStringList seen;
    AccountDeletionPurgeCallbacks cb;
    // The captures live in the lambda object and not in the coroutine, so cb has to outlive each
    // purge; the ids are taken by value for the same reason.
    cb.beforePurge = [&seen](QSet<QString> ids) -> QCoro::Task<void> {
        seen << QStringLiteral("before");
        co_return;
    };
    // The second round finds the shop already fenced and its data gone, and must still finish
    // without an error. The callback runs in both rounds, hence two entries in seen.
    for (int round = 0; round < 2; ++round)
        e.run(purgeDeletedShops(*e.ctx, QStringLiteral("uid"), {kFenceA}, cb));
    EXPECT_EQ(seen.size(), 2);
    EXPECT_EQ(p.getString(QStringLiteral("korvanta_members_v1")),
              QStringLiteral(R"([{"storeId":"%1"}])").arg(kFenceB));
    EXPECT_FALSE(p.containsKey(QStringLiteral("korvanta_promotions_v1_") + kFenceA));
    EXPECT_FALSE(p.containsKey(QStringLiteral("tavrino_product_patches_v1_") + kFenceA));
    EXPECT_TRUE(p.containsKey(QStringLiteral("korvanta_promotions_v1_") + kFenceB));
    // The deletion receipt names the purged shop and is kept all the same, as are the other shop's
    // keys and settings that belong to no shop.
    EXPECT_TRUE(p.containsKey(QStringLiteral("korvanta_account_deletion_receipt_v2")));
    EXPECT_EQ(p.getInt(QStringLiteral("korvanta_device_shelf_size_v1")), 2);
    EXPECT_EQ(codeOf([&] { e.run(purgeDeletedShops(*e.ctx, QString(), {kFenceA})); }),
              QStringLiteral("invalid_local_cleanup_scope"));
    EXPECT_EQ(codeOf([&] {
                  e.run(purgeDeletedShops(*e.ctx, QStringLiteral("s"),
                                          {kFenceB, QStringLiteral("12345")}));
              }),
              QStringLiteral("invalid_local_cleanup_scope"));
    // All ids are checked before any is fenced: the malformed 12345 stopped the call, and the
    // valid kFenceB beside it was left untouched.
    EXPECT_FALSE(fence().isKnownFenced(kFenceB));
}

TEST_F(Fence, PurgeOfUnreadableDataStillFences) {
    e.run(e.prefs->setString(QStringLiteral("korvanta_members_v1"), QStringLiteral("{bad")));
    EXPECT_EQ(codeOf([&] { e.run(purgeDeletedShops(*e.ctx, QStringLiteral("s"), {kFenceA})); }),
              QStringLiteral("local_cleanup_data_unreadable"));
    // The fence went in before the data was parsed. Although the purge failed on the broken member
    // list, new writes for the shop are already refused.
    EXPECT_EQ(codeOf([&] {
                  write(QStringLiteral("korvanta_shop_session_v1"),
                        QStringLiteral(R"({"storeId":"%1"})").arg(kFenceA));
              }),
              QStringLiteral("store_deleted"));
}
