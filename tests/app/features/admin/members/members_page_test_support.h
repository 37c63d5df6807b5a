/*
 * Sets up a shop with two staff rows and gives tests short calls to fill it, open the members page
 * and read results back from both the store and the painted rows. SetUp has to run first, since it
 * fills the host, the dialogs and the staff rows. Staff, session and members share one shop id,
 * which is what lets stored() find what seed() wrote. signIn, seed and openPage each run the
 * engine on a little, so the page has caught up before the next read.
 */
#pragma once
// Widget tests of the members screen: a notice host around a navigator, a
// test engine on virtual time, the shop's owner and a cashier, members
// stored through the engine's member store, and fake file dialogs.

#include <QApplication>
#include <QLabel>
#include <memory>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/file_dialogs.h"
#include "app/features/admin/members/admin_members_page.h"
#include "app/features/admin/members/member_list_model.h"
#include "app/services/auth/shop_auth_store.h"
#include "app/services/members/member_cells.h"
#include "app/services/staff/staff_cells.h"
#include "app/services/staff/staff_store.h"
#include "support/fake_file_dialogs.h"
#include "support/row_list_test.h"
#include "support/screen_test.h"

namespace korvanta::testing {

inline const QString kMembersShop = QStringLiteral("0812345678");

class MembersPageTest : public NavigatorScreenTest {
public:
    void SetUp() override {
        NavigatorScreenTest::SetUp();
        host = openNavigatorWithNotices(1000, 900);
        dialogs = std::make_shared<FakeFileDialogs>();
        // Installed before a page is built; the fixture and the engine's context then hold the
        // same fake.
        installFileDialogs(*engine.ctx, dialogs);
        owner = put(staff(QStringLiteral("st_owner"), StaffRole::owner));
        cashier = put(staff(QStringLiteral("st_cash"), StaffRole::cashier));
    }

    // The id doubles as the name and every row gets the same PIN, so tests tell staff apart by id,
    // role and rights. Leaving rights out stores no permission set at all, which is not the same
    // as an empty one.
    static ShopStaff staff(const QString& id, StaffRole role,
                           std::optional<StaffPermissionSet> rights = std::nullopt) {
        ShopStaff s;
        s.id = id;
        s.storeId = kMembersShop;
        s.name = id;
        s.role = role;
        s.pinHash = ShopAuthStore::hashPassword(QStringLiteral("1111"));
        s.permissions = rights;
        s.createdAt = platform::DateTime::local(2026, 1, 1, 9, 0, 0);
        return s;
    }
    ShopStaff put(const ShopStaff& row) {
        return engine.run(cells().read(staffStoreProvider).upsert(row));
    }

    // Puts the session straight into its provider, with no PIN entry. A second call replaces the
    // whole session, which is how a test switches staff.
    void signIn(const ShopStaff& who) {
        StoreSession s;
        s.storeId = kMembersShop;
        s.storeName = QStringLiteral("ร้านทดสอบ");
        s.staffId = who.id;
        s.staffName = who.name;
        s.isAdmin = who.isAdmin();
        s.staffRole = who.role;
        cells().set(sessionProvider, std::make_shared<const StoreSession>(s));
        runFor(20);
    }

    static Member member(const QString& id, const QString& phone, std::optional<QString> name,
                         int points = 0) {
        Member m;
        m.id = id;
        m.storeId = kMembersShop;
        m.phone = phone;
        m.name = std::move(name);
        m.points = points;
        return m;
    }
    // Stores members through the engine's store; the page's list follows.
    void seed(const QList<Member>& members) {
        MemberStore& store = this->store();
        // Loading has to end before the first upsert, so the new rows land in a store that is
        // already filled.
        engine.run(store.hydrate());
        for (const Member& m : members) engine.run(store.upsertMember(m));
        runFor(20);
    }
    MemberStore& store() { return cells().read(memberStoreProvider); }
    std::optional<Member> stored(const QString& id) {
        for (const Member& m : store().forStore(kMembersShop))
            if (m.id == id) return m;
        return std::nullopt;
    }
    QList<Member> listed() { return cells().read(membersProvider); }

    AdminMembersPage* openPage() {
        auto* page = new AdminMembersPage(*engine.ctx);
        nav->pushPage(page);
        runFor(50);
        return page;
    }

    // A painted row's text as a screen reader reads it: the name (or
    // phone) and the detail line; empty when the member is not listed.
    static QString rowText(AdminMembersPage* page, const QString& id, QAccessible::Text which) {
        QAccessibleInterface* cell = accessibleRow(page->listView(), page->listModel()->rowOf(id));
        return cell ? cell->text(which) : QString();
    }
    // A tap on a member's row, or on its card-print button.
    void tapRow(AdminMembersPage* page, const QString& id, bool print = false) {
        MemberListView* view = page->listView();
        const int row = page->listModel()->rowOf(id);
        // A failed ASSERT leaves only this function, so the calling test still runs on after a
        // missing row.
        ASSERT_GE(row, 0) << id.toStdString();
        // Scrolling comes first because the rects below are read for the row's place after the
        // scroll.
        view->scrollTo(page->listModel()->index(row));
        const QPoint at =
            print ? view->printRect(row).center() : view->tileRect(row).topLeft() + QPoint(60, 12);
        tapAt(view, at);
    }

    platform::ProviderContainer& cells() { return engine.ctx->providers(); }
    QString notice() const { return host->current() ? host->current()->text : QString(); }
    static QString text(QWidget* parent, const char* label) {
        auto* l = child<QLabel>(parent, label);
        return l ? l->text() : QString();
    }

    PosNoticeHost* host = nullptr;
    std::shared_ptr<FakeFileDialogs> dialogs;
    ShopStaff owner, cashier;
};

}  // namespace korvanta::testing
