/*
 * Drives the shop security block as a whole widget and checks what it shows for the signed-in
 * session. Each test seeds accounts and staff, then opens the block with openBlock and looks its
 * cards up by type or object name. The session provider is the input under test: the first two
 * tests change it around or under the block. The last one swaps the notification fakes for
 * versions that wait on a Completer, so the states between request and answer can be seen.
 */
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include "app/core/ui/pos_switch.h"
#include "app/features/admin/security/change_password_card.h"
#include "app/features/admin/security/shop_password_enrollment_card.h"
#include "app/features/admin/settings/settings_section_card.h"
#include "platform/async/async.h"
#include "security_test_support.h"

using namespace korvanta;
using namespace korvanta::testing;

namespace {

const QString kOwnerOnly = QStringLiteral("เจ้าของร้านเท่านั้นที่ตั้งค่าข้อมูลร้านและบัญชีได้");

class BlockTest : public SecurityTest {};

}  // namespace

TEST_F(BlockTest, ShowsWhatTheSignedInPersonMaySee) {
    seedShop();
    // Not written to the staff roster: signIn builds the session from this object alone, and the
    // case pairs it with the demo store id instead of kSecShop.
    ShopStaff demoOwner;
    demoOwner.id = QStringLiteral("demo_owner");
    demoOwner.role = StaffRole::owner;
    struct Case {
        const char* who;
        std::function<void()> signInAs;
        bool ownerOnly, demo, accountCards;
    } cases[] = {
        {"signed out", [] {}, true, false, false},
        {"cashier", [&] { signIn(cashier); }, true, false, false},
        {"owner", [&] { signIn(owner); }, false, false, true},
        {"demo owner", [&] { signIn(demoOwner, DemoShop::storeId()); }, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        // Drops the session of the previous case, which is what makes the empty signed-out step
        // really signed out.
        engine.ctx->providers().set(sessionProvider, SessionPtr());
        c.signInAs();
        ShopSecurityCards* b = openBlock();
        EXPECT_TRUE(shown(b, QStringLiteral("system_notifications_card")));
        EXPECT_EQ(shown(b, QStringLiteral("security_owner_only")), c.ownerOnly);
        EXPECT_EQ(shown(b, QStringLiteral("security_demo_notice")), c.demo);
        // Looks for the object itself, not its visibility: the account cards must not exist for a
        // session that may not use them.
        EXPECT_EQ(b->findChild<ChangePasswordCard*>() != nullptr, c.accountCards);
        EXPECT_EQ(b->findChild<ShopPasswordEnrollmentCard*>() != nullptr, c.accountCards);
        // The full title list is compared, in order, so an extra section card in the demo shop
        // fails here too.
        if (c.demo) {
            QStringList titles;
            for (auto* s : b->findChildren<SettingsSectionCard*>()) titles << s->title();
            EXPECT_EQ(titles, (QStringList{QStringLiteral("แจ้งเตือนของระบบ"),
                                           QStringLiteral("บัญชีร้านเดโม่ได้รับการป้องกัน")}));
        }
        if (c.ownerOnly)
            EXPECT_EQ(b->findChild<QLabel*>(QStringLiteral("security_owner_only"))->text(),
                      kOwnerOnly);
        shot(QStringLiteral("security_block_") + QString::fromLatin1(c.who).replace(' ', '_'));
        // Takes the page off the navigator so the next case starts without this block.
        nav->pop();
        runFor(50);
    }
}

TEST_F(BlockTest, AnotherStaffMemberGetsFreshAccountCards) {
    ShopAuthAccount cloud = account();
    cloud.cloudPasswordEnabled = true;
    seedShop(cloud);
    // Stored under the same shop and with the same role as the first owner, so the staff id and
    // name are what tell the two sessions apart.
    const ShopStaff second = member(QStringLiteral("st_owner2"), StaffRole::owner);
    signIn(owner);
    ShopSecurityCards* b = openBlock();
    const QString before =
        QStringLiteral("shop_password:") + kSecShop + QStringLiteral(":st_owner");
    auto* card = b->findChild<ChangePasswordCard*>(before);
    ASSERT_NE(card, nullptr);
    type(card, "change_password_current", QStringLiteral("typed secret"));
    child<QCheckBox>(card, "security_ordinary_login")->setChecked(true);
    // QPointer turns null when the widget is destroyed, which proves deletion and not mere hiding;
    // a plain pointer would dangle.
    QPointer<ChangePasswordCard> old(card);

    // The block stays open across this sign-in, and the 30 that signIn runs at its end is the time
    // it gets to replace the cards.
    signIn(second);
    EXPECT_TRUE(old.isNull());
    auto* fresh = b->findChild<ChangePasswordCard*>(QStringLiteral("shop_password:") + kSecShop +
                                                    QStringLiteral(":st_owner2"));
    ASSERT_NE(fresh, nullptr);
    // Neither the typed password nor the tick may pass from one person to the next.
    EXPECT_TRUE(child<QLineEdit>(fresh, "change_password_current")->text().isEmpty());
    EXPECT_FALSE(child<QCheckBox>(fresh, "security_ordinary_login")->isChecked());
    EXPECT_NE(
        b->findChild<ShopPasswordEnrollmentCard*>(QStringLiteral("shop_password_enrollment:") +
                                                  kSecShop + QStringLiteral(":st_owner2")),
        nullptr);
}

TEST_F(BlockTest, NotificationSwitchWaitsForTheStoredFlag) {
    seedShop();
    signIn(cashier);
    // Holds the read open, so the switch can be examined before the flag is known.
    platform::Completer<bool> stored;
    services().notificationsOptedIn = [&]() -> QCoro::Task<bool> {
        co_return co_await stored.future();
    };
    platform::Completer<void> saved;
    std::vector<bool> asked;
    // The request is recorded before the wait, so asked shows it while the save is still pending.
    services().setNotificationsOptedIn = [&](bool on) -> QCoro::Task<void> {
        asked.push_back(on);
        co_await saved.future();
    };
    ShopSecurityCards* b = openBlock();
    auto* toggle = child<PosSwitch>(b, "system_notifications_switch");
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_FALSE(toggle->isEnabled());

    // False is the useful answer: the switch stood at on, so only a value really taken from the
    // store can turn it off.
    stored.complete(false);
    runFor(30);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_TRUE(asked.empty());  // showing the stored flag stores nothing

    toggle->click();
    runFor(30);
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(toggle->isEnabled());  // not locked while storing
    EXPECT_EQ(asked, std::vector<bool>{true});
    // The switch flips at once, but the success notice has to wait until the save completes.
    EXPECT_TRUE(notice().isEmpty());
    saved.complete();
    runFor(30);
    EXPECT_EQ(notice(), QStringLiteral("เปิดแจ้งเตือนของระบบแล้ว"));
    EXPECT_EQ(noticeMs(), 4000);
}
