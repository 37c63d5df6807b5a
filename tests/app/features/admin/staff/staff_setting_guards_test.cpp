/*
 * Checks the guards that settings ask before a change: is the signed-in person the shop's owner,
 * and does that person hold a given right. The current person is the session in the provider
 * container, while a separate session passed by pointer tells who opened the screen. Tests vary
 * the two independently, then read the returned answer and the notice raised for a refusal.
 */
#include "app/features/admin/staff/staff_setting_guards.h"

#include "staff_page_test_support.h"

namespace korvanta {
namespace {

using testing::kOtherShop;
using testing::kShop;
using testing::member;

class StaffGuardTest : public testing::StaffPageTest {
protected:
    platform::ProviderContainer& cells() { return engine.ctx->providers(); }
    // Builds a value and leaves the container alone, unlike signIn(), so the opener can differ
    // from the person signed in.
    StoreSession sessionOf(const ShopStaff& who, const QString& storeId = kShop) {
        StoreSession s;
        s.storeId = storeId;
        s.staffId = who.id;
        s.staffName = who.name;
        return s;
    }
};

TEST_F(StaffGuardTest, TheCurrentShopOwnerIsTheOwnerStillSignedIn) {
    seed();
    struct Case {
        const char* what;
        ShopStaff signedIn;
        // nullopt reaches the guard as a null pointer, and then the signed-in person alone
        // decides.
        std::optional<StoreSession> actor;
        bool expected;
    };
    // The owner passes when the opener is absent or is the same person in the same shop. A manager
    // fails even when opener and session agree, so matching alone is not enough.
    const Case cases[] = {
        {"owner, no actor", owner, std::nullopt, true},
        {"owner, opened by the owner", owner, sessionOf(owner), true},
        {"owner, opened by a manager", owner, sessionOf(manager), false},
        {"owner, opened in another shop", owner, sessionOf(owner, kOtherShop), false},
        {"manager, no actor", manager, std::nullopt, false},
        {"manager, opened by the manager", manager, sessionOf(manager), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        signIn(c.signedIn);
        EXPECT_EQ(isCurrentShopOwner(cells(), c.actor ? &*c.actor : nullptr), c.expected);
    }
    signOut();
    EXPECT_FALSE(isCurrentShopOwner(cells()));
}

TEST_F(StaffGuardTest, OwnerSettingsRefuseOthersWithAFourSecondNotice) {
    seed();
    signIn(owner);
    const StoreSession opener = sessionOf(owner);
    EXPECT_TRUE(allowShopOwnerSetting(cells(), home, &opener));
    EXPECT_EQ(notice(), QString());

    signIn(manager);
    const StoreSession managerOpener = sessionOf(manager);
    EXPECT_FALSE(allowShopOwnerSetting(cells(), home, &managerOpener));
    EXPECT_EQ(notice(), QStringLiteral("เจ้าของร้านเท่านั้นที่ตั้งค่าข้อมูลร้านและบัญชีได้"));
    EXPECT_EQ(noticeMs(), 4000);
    // Moves virtual time by exactly the notice's duration; processEvents() then lets the host
    // finish taking it down.
    engine.time.advance(4000);
    QApplication::processEvents();
    EXPECT_EQ(notice(), QString());

    // A screen that is gone is refused silently.
    EXPECT_FALSE(allowShopOwnerSetting(cells(), nullptr, &managerOpener));
}

TEST_F(StaffGuardTest, StaffSettingsNameTheMissingRight) {
    seed();
    // The explicit set replaces the cashier defaults: this cashier may sell but lacks the service
    // fees that the seeded cashier has by default.
    const ShopStaff limited =
        put(member(QStringLiteral("st_lim"), QStringLiteral("จำกัด"), StaffRole::cashier, {}, true,
                   StaffPermissionSet{StaffPermission::sell}));
    signIn(limited);
    EXPECT_FALSE(allowStaffSetting(cells(), home, StaffPermission::serviceFees));
    EXPECT_EQ(notice(), QStringLiteral("ไม่มีสิทธิ์ตั้งค่าค่าบริการ"));
    EXPECT_EQ(noticeMs(), 4000);

    clearNotice();
    EXPECT_TRUE(allowStaffSetting(cells(), home, StaffPermission::sell));
    EXPECT_EQ(notice(), QString());
    // The cashier defaults include the service fees.
    signIn(cashier);
    EXPECT_TRUE(allowStaffSetting(cells(), home, StaffPermission::serviceFees));
    // Without a session even the right to sell is refused.
    signOut();
    EXPECT_FALSE(allowStaffSetting(cells(), home, StaffPermission::sell));
}

}  // namespace
}  // namespace korvanta
