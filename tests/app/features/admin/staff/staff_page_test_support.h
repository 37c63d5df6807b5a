/*
 * Gives a test three levers on a page: rows written through the store provider, a session value
 * set in the provider container, and Qt events sent straight to a widget. The helpers let virtual
 * time pass after most actions, so the page has had a chance to react when they return. seed() has
 * to run before the roster members are used, and openList() needs the navigator that SetUp()
 * opens. signIn() does not look the person up in the store, so a session can name someone without
 * a row.
 */
#pragma once
// Widget tests of the staff page, its editor and the setting guards: a
// themed window holding a notice host around a navigator, a test engine on
// virtual time, a seeded roster of one shop and helpers to sign in, tap and
// read the notice shown.

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <memory>
#include <optional>

#include "app/core/shop_scope/demo_shop.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_record_tile.h"
#include "app/features/admin/staff/admin_staff_page.h"
#include "app/services/auth/shop_auth_store.h"
#include "app/services/staff/staff_cells.h"
#include "app/services/staff/staff_store.h"
#include "support/screen_test.h"

namespace korvanta::testing {

inline const QString kShop = QStringLiteral("0812345678");
inline const QString kOtherShop = QStringLiteral("0898765432");

// Leaving rights at nullopt stores no set for the person, and the defaults of the role then apply;
// that differs from passing a set that lacks a right.
inline ShopStaff member(const QString& id, const QString& name, StaffRole role,
                        const QString& code = {}, bool active = true,
                        std::optional<StaffPermissionSet> rights = std::nullopt,
                        const QString& storeId = kShop) {
    ShopStaff s;
    s.id = id;
    s.storeId = storeId;
    s.name = name;
    s.role = role;
    s.pinHash = ShopAuthStore::hashPassword(QStringLiteral("1111"));
    s.permissions = rights;
    s.code = code;
    s.active = active;
    s.createdAt = platform::DateTime::local(2026, 1, 1, 9, 0, 0);
    return s;
}

// Starts from the full set and takes one away, so a permission added to the full set later is
// granted here too.
inline StaffPermissionSet allBut(StaffPermission missing) {
    StaffPermissionSet set = allStaffPermissions();
    set.erase(missing);
    return set;
}

class StaffPageTest : public NavigatorScreenTest {
public:
    // The notice host wraps the navigator, so the page's notices land here.
    void SetUp() override {
        NavigatorScreenTest::SetUp();
        host = openNavigatorWithNotices(1100, 800);
    }

    StaffStore& store() { return engine.ctx->providers().read(staffStoreProvider); }

    // The owner, a manager without the reports right, an active cashier and
    // an inactive one; and a member of another shop.
    void seed() {
        // The members keep the row that upsert() returned, so later comparisons with store
        // contents use the stored form.
        owner = put(member(QStringLiteral("st_owner"), QStringLiteral("สมชาย"), StaffRole::owner));
        manager = put(member(QStringLiteral("st_mgr"), QStringLiteral("มานี"), StaffRole::admin, {},
                             true, allBut(StaffPermission::reports)));
        cashier = put(member(QStringLiteral("st_cash"), QStringLiteral("กานดา"), StaffRole::cashier,
                             QStringLiteral("C01")));
        // The Latin name sorts before the Thai กานดา, which is why the list test expects sleeper
        // ahead of cashier.
        sleeper = put(member(QStringLiteral("st_off"), QStringLiteral("Bee"), StaffRole::cashier,
                             QStringLiteral("C02"), false));
        put(member(QStringLiteral("st_far"), QStringLiteral("ร้านอื่น"), StaffRole::cashier, {}, true,
                   std::nullopt, kOtherShop));
    }
    // Runs the upsert to its end before returning. It leaves no time for an open page to follow,
    // so a test calls runFor() before reading the page.
    ShopStaff put(const ShopStaff& row) { return engine.run(store().upsert(row)); }

    // The shop comes from the argument and not from who.storeId, so a person can be signed in to a
    // shop other than that of their row.
    void signIn(const ShopStaff& who, const QString& storeId = kShop) {
        StoreSession s;
        s.storeId = storeId;
        s.storeName = QStringLiteral("ร้านทดสอบ");
        s.staffId = who.id;
        s.staffName = who.name;
        s.isAdmin = who.isAdmin();
        s.staffRole = who.role;
        engine.ctx->providers().set(sessionProvider, std::make_shared<const StoreSession>(s));
        runFor(20);
    }
    void signOut() {
        engine.ctx->providers().set(sessionProvider, SessionPtr());
        runFor(20);
    }
    SessionPtr session() { return engine.ctx->providers().read(sessionProvider); }

    // The 300 ms let the roster finish loading, so callers can read the rows at once.
    AdminStaffPage* openList() {
        auto* page = new AdminStaffPage(*engine.ctx);
        nav->pushPage(page);
        runFor(300);
        return page;
    }

    // Null means that the navigator is empty or that another page is on top; an editor lying under
    // another page is not found.
    StaffEditorPage* editor() {
        platform::Route* top = nav->currentRoute();
        return top ? qobject_cast<StaffEditorPage*>(top->widget()) : nullptr;
    }

    QString notice() const { return host->current() ? host->current()->text : QString(); }
    // -1 stands for no notice, so a missing notice cannot pass a check for 4000.
    int noticeMs() const { return host->current() ? host->current()->durationMs : -1; }
    void clearNotice() {
        host->hideCurrentSnackBar();
        QApplication::processEvents();
    }

    // Matches the id in the object name, so a copy with another name or code still finds its tile.
    // Null when the row is not shown.
    static PosRecordTile* tile(QWidget* page, const ShopStaff& row) {
        return page->findChild<PosRecordTile*>(QStringLiteral("staff_row_") + row.id);
    }
    // A failed ASSERT_NE leaves this helper but not the calling test, which goes on with its next
    // statement.
    void tap(QWidget* w) {
        ASSERT_NE(w, nullptr);
        const QPointF at(w->width() / 2.0, w->height() / 2.0);
        // A click needs both events; on release the left button is no longer held, so the held
        // buttons are NoButton.
        for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
            QApplication::sendEvent(w, &e);
        }
        runFor(50);
    }
    // Reaches the long-press action through a context-menu event, so no button has to be held down
    // for a time.
    void longPress(QWidget* w) {
        ASSERT_NE(w, nullptr);
        QContextMenuEvent e(QContextMenuEvent::Mouse, w->rect().center(),
                            w->mapToGlobal(w->rect().center()));
        QApplication::sendEvent(w, &e);
        runFor(50);
    }
    // Time passes only when click() reports success.
    void press(QWidget* parent, const char* name) {
        if (click(parent, name)) runFor(100);
    }

    PosNoticeHost* host = nullptr;
    ShopStaff owner, manager, cashier, sleeper;
};

}  // namespace korvanta::testing
