/*
 * SetUp opens the window and stores the three members; a test then signs one in, opens a page and
 * reads its widgets by object name. Signing in writes the session cell directly, with no PIN
 * asked, and can be repeated while a page is open to see it react. The run of time inside signIn
 * and open lets queued work finish before the test looks.
 */
#pragma once
// Widget tests of the points and receipt-coupon settings screens: a themed
// window holding a notice host around a navigator, a test engine on virtual
// time, the shop's owner, a manager and a cashier, and helpers to sign in and
// read the notice shown.

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <memory>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/pos_notice.h"
#include "app/services/auth/shop_auth_store.h"
#include "app/services/staff/staff_cells.h"
#include "app/services/staff/staff_store.h"
#include "support/screen_test.h"

namespace korvanta::testing {

// Staff rows, sessions and the tests' own store reads share this id; a row under another one would
// belong to a different shop.
inline const QString kLoyaltyShop = QStringLiteral("0812345678");

class LoyaltyPageTest : public NavigatorScreenTest {
public:
    void SetUp() override {
        NavigatorScreenTest::SetUp();
        host = openNavigatorWithNotices(1000, 900);
        owner = put(staff(QStringLiteral("st_owner"), QStringLiteral("สมชาย"), StaffRole::owner));
        manager = put(staff(QStringLiteral("st_mgr"), QStringLiteral("มานี"), StaffRole::admin));
        cashier =
            put(staff(QStringLiteral("st_cash"), QStringLiteral("กานดา"), StaffRole::cashier));
    }

    // Without rights the row carries no permission set of its own; a given set is stored with the
    // row, as in the tests that leave a member just the right to sell.
    static ShopStaff staff(const QString& id, const QString& name, StaffRole role,
                           std::optional<StaffPermissionSet> rights = std::nullopt) {
        ShopStaff s;
        s.id = id;
        s.storeId = kLoyaltyShop;
        s.name = name;
        s.role = role;
        s.pinHash = ShopAuthStore::hashPassword(QStringLiteral("1111"));
        s.permissions = rights;
        s.createdAt = platform::DateTime::local(2026, 1, 1, 9, 0, 0);
        return s;
    }
    // Putting a row again under the same id replaces the member's rights. The session holds no
    // permissions, so the fixture's older copy still serves to sign in.
    ShopStaff put(const ShopStaff& row) {
        return engine.run(engine.ctx->providers().read(staffStoreProvider).upsert(row));
    }

    void signIn(const ShopStaff& who) {
        StoreSession s;
        s.storeId = kLoyaltyShop;
        s.storeName = QStringLiteral("ร้านทดสอบ");
        s.staffId = who.id;
        s.staffName = who.name;
        s.isAdmin = who.isAdmin();
        s.staffRole = who.role;
        engine.ctx->providers().set(sessionProvider, std::make_shared<const StoreSession>(s));
        runFor(20);
    }

    // Pushes the page made by make and lets it settle.
    template <typename Page, typename Make>
    Page* open(Make make) {
        Page* page = make();
        nav->pushPage(page);
        runFor(100);
        return page;
    }

    QString notice() const { return host->current() ? host->current()->text : QString(); }
    // Gives -1 when no notice is up, which no expected duration matches.
    int noticeMs() const { return host->current() ? host->current()->durationMs : -1; }
    void clearNotice() {
        host->hideCurrentSnackBar();
        QApplication::processEvents();
    }
    static QString text(QWidget* page, const char* label) {
        auto* l = child<QLabel>(page, label);
        return l ? l->text() : QString();
    }
    // Asks about visibility relative to the page, so the result does not depend on the page itself
    // being on screen.
    static bool shown(QWidget* page, const char* name) {
        QWidget* w = child(page, name);
        return w && w->isVisibleTo(page);
    }

    PosNoticeHost* host = nullptr;
    ShopStaff owner, manager, cashier;
};

}  // namespace korvanta::testing
