/*
 * Tests the shop server admin page on three levels: the pairing text it builds, the model behind
 * its list of tills, and the page itself opened by signed-in staff. The rule tests are plain TESTs
 * that call functions and the model directly. The page tests share a fixture that points the data
 * directory variable at a temporary folder, so a till counts as joined once an address has been
 * saved there. That saving has to come before openAs, which signs in, publishes the shop, opens
 * the page and waits until it has loaded.
 */
#include "app/features/admin/shop_server/shop_server_page.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTemporaryDir>

#include "../settings/settings_page_test_support.h"
#include "app/core/shop_server_session.h"
#include "app/features/admin/hub/admin_hub_menu.h"
#include "app/features/admin/shop_server/shop_server_tills_model.h"
#include "platform/cloud/pg/pg_shop_server_address.h"

namespace korvanta {
namespace {

// Builds the text and parses it again, so the writer and the reader of the format cannot drift
// apart. The code starts with a zero and has to stay a string: read as a number, 01234567 would
// lose that digit.
TEST(ShopServerPageRules, ThePairingQrReadsBackAsTheInviteItWasMadeOf) {
    const QByteArray fp =
        QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    const QString text = ShopServerPage::inviteText(QStringLiteral("192.168.1.10"), 5433,
                                                    QStringLiteral("01234567"), fp);
    const std::optional<platform::PgPairingInvite> invite = platform::PgPairingInvite::parse(text);
    // Stops here when parsing fails, since the lines below dereference the optional; the text is
    // printed to show what was refused.
    ASSERT_TRUE(invite.has_value()) << text.toStdString();
    EXPECT_EQ(invite->host, QStringLiteral("192.168.1.10"));
    EXPECT_EQ(invite->port, 5433);
    EXPECT_EQ(invite->code, QStringLiteral("01234567"));
    EXPECT_EQ(invite->fingerprint, fp);
    // The join screen takes it as it is.
    EXPECT_EQ(ShopServer::readJoin(text, QString()).fingerprint, fp);
}

TEST(ShopServerPageRules, TheTillsListSaysWhoIsOwnerSeenOrRevokedAndOnlyOthersCanBeRevoked) {
    platform::PgTillEntry owner{QStringLiteral("t1"), QStringLiteral("เครื่องเจ้าของ"), true,
                                platform::DateTime::fromMillis(1'800'000'000'000, true), false};
    platform::PgTillEntry staff{QStringLiteral("t2"), QStringLiteral("หน้าร้าน 2"), false,
                                std::nullopt, false};
    platform::PgTillEntry gone{QStringLiteral("t3"), QStringLiteral("หลังร้าน"), false, std::nullopt,
                               true};
    ShopServerTillsModel model;
    // The second argument is the id of the till in use. It matches row 0, which is why that row
    // alone starts with the "this till" wording.
    model.setTills({owner, staff, gone}, QStringLiteral("t1"));
    ASSERT_EQ(model.rowCount(), 3);
    const auto detail = [&](int row) {
        return model.index(row).data(ShopServerTillsModel::DetailRole).toString();
    };
    const auto revocable = [&](int row) {
        return model.index(row).data(ShopServerTillsModel::RevocableRole).toBool();
    };
    // Only the start is compared, because a formatted time follows it.
    EXPECT_TRUE(detail(0).startsWith(QStringLiteral("เครื่องนี้ · เครื่องเจ้าของร้าน · ออนไลน์ล่าสุด ")));
    EXPECT_EQ(detail(1), QStringLiteral("เครื่องพนักงาน · ยังไม่เคยออนไลน์"));
    EXPECT_EQ(detail(2), QStringLiteral("เครื่องพนักงาน · เพิกถอนแล้ว"));
    EXPECT_FALSE(revocable(0));  // this till itself
    EXPECT_TRUE(revocable(1));
    // A till that is already revoked cannot be revoked again, so of the three rows only the second
    // can be.
    EXPECT_FALSE(revocable(2));
}

TEST(ShopServerPageRules, TheHubShowsTheShopServerTileOnlyOnAJoinedTill) {
    const StaffPermissionSet all = allStaffPermissions();
    const auto has = [](const std::vector<AdminHubEntry>& entries) {
        return std::any_of(entries.begin(), entries.end(), [](const AdminHubEntry& e) {
            // Comparing against an optional lets entries without a route simply not match.
            return e.route == std::optional<QString>(QStringLiteral("/admin/settings/shop-server"));
        });
    };
    EXPECT_FALSE(has(adminHubEntries(all, true, 0, false)));
    EXPECT_TRUE(has(adminHubEntries(all, true, 0, true)));
    // Joined, but holding only the sell right: being joined is not enough to get the tile.
    EXPECT_FALSE(has(adminHubEntries(StaffPermissionSet{StaffPermission::sell}, false, 0, true)));
}

class ShopServerPageTest : public testing::SettingsPageTest {
public:
    void SetUp() override {
        // The base is set up first, and the variable is set before a test opens a page, so the
        // page reads the temporary folder.
        SettingsPageTest::SetUp();
        ASSERT_TRUE(data.isValid());
        qputenv("KORVANTA_DATA_DIR", data.path().toUtf8());
    }
    void TearDown() override {
        SettingsPageTest::TearDown();
        // The environment belongs to the whole process; left set, it would point later tests at a
        // folder that is deleted with this fixture.
        qunsetenv("KORVANTA_DATA_DIR");
    }
    ShopServerPage* openAs(const ShopStaff& who) {
        signIn(who);
        publish(shop());
        ShopServerPage* page =
            open<ShopServerPage>([this] { return new ShopServerPage(*engine.ctx); });
        runUntil([page] { return !page->loading(); });
        return page;
    }
    QLabel* label(QWidget* page, const char* name) {
        return page->findChild<QLabel*>(QString::fromLatin1(name));
    }
    QTemporaryDir data;
};

TEST_F(ShopServerPageTest, ATillNotJoinedSaysSoAndOffersNothingToManage) {
    ShopServerPage* page = openAs(owner);
    EXPECT_EQ(label(page, "shop_server_host")->text(),
              QStringLiteral("เครื่องนี้ไม่ได้เชื่อมต่อเซิร์ฟเวอร์ร้าน ทำงานแบบไม่ใช้คลาวด์"));
    // isVisibleTo asks whether the widget would show if the page did, so the result does not
    // depend on the window being on screen.
    EXPECT_FALSE(child<QWidget>(page, "shop_server_leave")->isVisibleTo(page));
    EXPECT_FALSE(child<QWidget>(page, "shop_server_make_code")->isVisibleTo(page));
}

TEST_F(ShopServerPageTest, AJoinedTillShowsItsServerAndOnlyTheOwnerMayLeave) {
    platform::PgShopServerAddress::save(
        data.path(), QStringLiteral("postgres://till_x@192.168.1.10:5433/korvanta"));
    QFile name(data.filePath(QLatin1String(ShopServer::kTillNameFile)));
    ASSERT_TRUE(name.open(QIODevice::WriteOnly));
    name.write(QStringLiteral("หน้าร้าน 2").toUtf8());
    // Closing flushes the name to disk before the page reads it.
    name.close();

    ShopServerPage* page = openAs(owner);
    EXPECT_EQ(label(page, "shop_server_host")->text(),
              QStringLiteral("เซิร์ฟเวอร์: 192.168.1.10:5433"));
    EXPECT_EQ(label(page, "shop_server_till_name")->text(), QStringLiteral("ชื่อเครื่อง: หน้าร้าน 2"));
    // No cloud is up: the server is not reached, and nothing is managed.
    EXPECT_EQ(label(page, "shop_server_state")->text(), QStringLiteral("ยังติดต่อเซิร์ฟเวอร์ร้านไม่ได้"));
    EXPECT_TRUE(child<QWidget>(page, "shop_server_leave")->isVisibleTo(page));
    EXPECT_FALSE(child<QWidget>(page, "shop_server_make_code")->isVisibleTo(page));
    // The owner gets this text too while the server is not reached, although leaving is offered.
    EXPECT_EQ(label(page, "shop_server_refused")->text(), ShopServer::notOwnerMessage());

    // A revoked till says so.
    engine.ctx->providers().set(shopServerRevokedProvider, true);
    // The page is already open here, so this also checks that it follows the provider without
    // being opened again.
    runUntil([page] { return !page->loading(); });
    runFor(50);
    EXPECT_EQ(label(page, "shop_server_state")->text(),
              QStringLiteral("เครื่องนี้ถูกเพิกถอนแล้ว ทำงานแบบไม่ใช้คลาวด์"));
}

TEST_F(ShopServerPageTest, ASellerSeesTheServerButMayNotLeaveIt) {
    platform::PgShopServerAddress::save(
        data.path(), QStringLiteral("postgres://till_x@192.168.1.10:5433/korvanta"));
    ShopServerPage* page = openAs(seller);
    EXPECT_EQ(label(page, "shop_server_host")->text(),
              QStringLiteral("เซิร์ฟเวอร์: 192.168.1.10:5433"));
    // Same saved address as the owner's test, so the hidden button comes from who is signed in.
    EXPECT_FALSE(child<QWidget>(page, "shop_server_leave")->isVisibleTo(page));
    EXPECT_EQ(label(page, "shop_server_refused")->text(), ShopServer::notOwnerMessage());
}

}  // namespace
}  // namespace korvanta
