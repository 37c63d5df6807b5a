/*
 * Drives the staff list page through its widgets: a test writes roster rows to the store, sets a
 * session, lets virtual time pass, then reads the shown rows, tile labels, dialogs and notices.
 * The session picks the shop whose rows appear, and it can change beneath an open page, which has
 * to follow. Checks on who may edit or delete are therefore tested at the moment of the tap or
 * press, not when the page opens. The fixture members such as owner and cashier hold usable rows
 * only after seed().
 */
#include "app/core/routing/route_table.h"
#include "staff_page_test_support.h"

namespace korvanta {
namespace {

using testing::kOtherShop;
using testing::kShop;
using testing::member;
using testing::StaffPageTest;

// Keeps the order of the rows, so comparing the result with a list checks the sorting as well as
// the membership.
QStringList idsOf(const QList<ShopStaff>& rows) {
    QStringList ids;
    for (const ShopStaff& r : rows) ids << r.id;
    return ids;
}

// Searches all descendants of w, so a test can look for a text without knowing how the tile nests
// its labels. w must not be null.
QStringList labelTexts(QWidget* w) {
    QStringList texts;
    for (QLabel* l : w->findChildren<QLabel*>()) texts << l->text();
    return texts;
}

// %1 takes the number of rows shown, not the size of the roster: a search that leaves one row
// expects kSummary.arg(1).
const QString kSummary = QStringLiteral("ทั้งหมด %1 คน · แคชเชียร์เข้าขายด้วย PIN");

class StaffListTest : public StaffPageTest {};

TEST_F(StaffListTest, ListsTheSignedInShopsRosterAndFollowsItsChanges) {
    seed();
    signIn(owner);
    AdminStaffPage* page = openList();
    ASSERT_FALSE(page->isLoading());
    // Owners, managers, cashiers, each by lower-cased name; no other shop.
    EXPECT_EQ(idsOf(page->shownRows()),
              (QStringList{owner.id, manager.id, sleeper.id, cashier.id}));
    // seed() writes five rows, but st_far belongs to kOtherShop, so four are counted.
    EXPECT_EQ(page->summaryText(), kSummary.arg(4));

    EXPECT_TRUE(labelTexts(tile(page, owner)).contains(QStringLiteral("เจ้าของร้าน · ใช้งาน")));
    // The single letter is the first one of the owner's name, สมชาย.
    EXPECT_TRUE(labelTexts(tile(page, owner)).contains(QStringLiteral("ส")));
    EXPECT_TRUE(
        labelTexts(tile(page, sleeper)).contains(QStringLiteral("แคชเชียร์ · รหัส C02 · ปิดใช้งาน")));
    EXPECT_NE(tile(page, sleeper)->findChild<QLabel*>(QStringLiteral("staff_row_off")), nullptr);
    EXPECT_NE(tile(page, cashier)->findChild<QLabel*>(QStringLiteral("staff_row_open")), nullptr);

    // A write from elsewhere shows without reopening.
    put(member(QStringLiteral("st_new"), QString(), StaffRole::cashier));
    // put() returns once the row is stored; the open page still needs time to pick up the change
    // and rebuild.
    runFor(50);
    EXPECT_EQ(page->summaryText(), kSummary.arg(5));
    // tile() looks at the id alone, so a throwaway member with the same id is enough to find the
    // new row.
    ASSERT_NE(tile(page, member(QStringLiteral("st_new"), {}, StaffRole::cashier)), nullptr);
    // The new row has an empty name, so there is no first letter to show and "?" is expected in
    // its place.
    EXPECT_TRUE(labelTexts(tile(page, member(QStringLiteral("st_new"), {}, StaffRole::cashier)))
                    .contains(QStringLiteral("?")));
}

TEST_F(StaffListTest, SearchMatchesNameCodeOrRoleLabel) {
    seed();
    signIn(owner);
    AdminStaffPage* page = openList();
    struct Case {
        const char* search;
        QStringList ids;
        const char* empty;
    };
    // The search แคช occurs in no name or code, yet both cashiers match through their role label
    // แคชเชียร์. Likewise "bEE" finds Bee and "c01" finds C01, so letter case is ignored.
    const Case cases[] = {
        {"แคช", {sleeper.id, cashier.id}, ""},
        {"c01", {cashier.id}, ""},
        {"  มานี ", {manager.id}, ""},
        {"ผู้จัดการ", {manager.id}, ""},
        {"bEE", {sleeper.id}, ""},
        {"  zzz ", {}, "ไม่พบพนักงานที่ตรงกับ「zzz」"},
        {"   ", {owner.id, manager.id, sleeper.id, cashier.id}, ""},
    };
    // One page serves all the cases, so each search has to replace the result of the one before;
    // the blank search at the end must bring back all four rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        page->searchField()->setText(QString::fromUtf8(c.search));
        runFor(20);
        EXPECT_EQ(idsOf(page->shownRows()), c.ids);
        EXPECT_EQ(page->summaryText(), kSummary.arg(c.ids.size()));
        // The text quotes the search without its outer spaces: "  zzz " is reported as zzz.
        EXPECT_EQ(page->emptyText(), QString::fromUtf8(c.empty));
    }
}

TEST_F(StaffListTest, EmptyListsSayWhy) {
    // While the roster loads the ring shows instead of any text.
    AdminStaffPage* page = new AdminStaffPage(*engine.ctx);
    // Pushed by hand, because openList() runs 300 ms and the loading state would be over before it
    // could be checked.
    nav->pushPage(page);
    EXPECT_TRUE(page->isLoading());
    EXPECT_EQ(page->emptyText(), QString());
    runFor(300);
    EXPECT_FALSE(page->isLoading());
    EXPECT_EQ(page->emptyText(), QStringLiteral("ไม่พบรหัสร้าน — ออกแล้วเข้าสู่ระบบใหม่"));

    // signIn() sets a session but writes no roster row, so kOtherShop has nobody to list, not even
    // st_x. The open page must move from the missing-shop text to this one.
    signIn(member(QStringLiteral("st_x"), QStringLiteral("x"), StaffRole::owner), kOtherShop);
    EXPECT_EQ(page->emptyText(), QStringLiteral("ยังไม่มีพนักงาน"));
    EXPECT_EQ(page->summaryText(), kSummary.arg(0));
}

TEST_F(StaffListTest, OpeningTheEditorChecksWhoAsks) {
    seed();
    struct Case {
        const char* what;
        ShopStaff actor;
        // nullopt presses the add button instead of tapping a tile.
        std::optional<ShopStaff> row;
        const char* refusal;  // empty: the editor opens
    };
    // Must come after seed(), because the entries copy owner, manager, cashier and sleeper as they
    // are at this point.
    const Case cases[] = {
        {"manager on the owner's row", manager, owner, "เฉพาะเจ้าของบัญชีนี้แก้ไขข้อมูลเจ้าของร้านได้"},
        {"cashier on a row", cashier, sleeper, "เฉพาะผู้จัดการ/เจ้าของร้านเท่านั้น"},
        {"cashier adding", cashier, std::nullopt, "เฉพาะผู้จัดการ/เจ้าของร้านเท่านั้น"},
        {"manager on a cashier", manager, cashier, ""},
        {"owner on the own row", owner, owner, ""},
        {"manager adding", manager, std::nullopt, ""},
    };
    signIn(owner);
    AdminStaffPage* page = openList();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The two cashier cases in a row expect the same refusal text, so a leftover notice could
        // make the second pass without a refusal of its own.
        clearNotice();
        signIn(c.actor);
        if (c.row)
            tap(tile(page, *c.row));
        else
            press(page, "staff_add");
        StaffEditorPage* opened = editor();
        // An empty string has the terminator as its first character, so this is false for the
        // cases where the editor should open.
        if (*c.refusal) {
            EXPECT_EQ(opened, nullptr);
            EXPECT_EQ(notice(), QString::fromUtf8(c.refusal));
            EXPECT_EQ(noticeMs(), 4000);
        } else {
            ASSERT_NE(opened, nullptr);
            EXPECT_EQ(opened->title(),
                      c.row ? QStringLiteral("แก้ไขพนักงาน") : QStringLiteral("เพิ่มพนักงาน"));
            // editor() looks at the top route, so an editor left open would be found again by the
            // next case.
            nav->pop();
            runFor(20);
        }
    }
    // Without a session nothing happens at all.
    signOut();
    clearNotice();
    // Called directly, so the check does not depend on a tile still being shown after the
    // sign-out.
    page->edit(cashier);
    runFor(20);
    EXPECT_EQ(editor(), nullptr);
    EXPECT_EQ(notice(), QString());
}

TEST_F(StaffListTest, LongPressDeletesANonOwnerOnlyAfterConfirming) {
    seed();
    signIn(manager);
    AdminStaffPage* page = openList();

    longPress(tile(page, owner));
    EXPECT_EQ(dialogOnTop(), nullptr);

    longPress(tile(page, cashier));
    QDialog* dialog = dialogOnTop();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(child<QLabel>(dialog, QStringLiteral("staff_delete_text"))->text(),
              QStringLiteral("ลบ «กานดา» ออกจากร้าน"));
    press(dialog, "staff_delete_cancel");
    EXPECT_TRUE(store().byId(cashier.id, kShop).has_value());

    // The row changed while the dialog was open: nothing is deleted.
    longPress(tile(page, cashier));
    dialog = dialogOnTop();
    ASSERT_NE(dialog, nullptr);
    ShopStaff renamed = cashier;
    renamed.code = QStringLiteral("C09");
    put(renamed);
    press(dialog, "staff_delete_confirm");
    // Comparing the whole row shows both that it survived and that its new code C09 was kept.
    EXPECT_EQ(store().byId(cashier.id, kShop), renamed);

    // This dialog is opened from the changed row, so what it was opened for and what is stored
    // agree and the deletion goes through.
    longPress(tile(page, renamed));
    dialog = dialogOnTop();
    ASSERT_NE(dialog, nullptr);
    press(dialog, "staff_delete_confirm");
    runFor(100);
    EXPECT_FALSE(store().byId(cashier.id, kShop).has_value());
    EXPECT_FALSE(idsOf(page->shownRows()).contains(cashier.id));
}

TEST_F(StaffListTest, AStoreRefusalOfADeletionIsShown) {
    const QString demo = DemoShop::storeId();
    signIn(
        member(QStringLiteral("st_demo_owner"), QStringLiteral("เจ้าของร้านเดโม่"), StaffRole::owner),
        demo);
    AdminStaffPage* page = openList();
    // Nothing is seeded here: the demo shop's cashier is expected in the store without a write by
    // this test, and the assert guards the dereferences that follow.
    const std::optional<ShopStaff> demoCashier =
        store().byId(QStringLiteral("st_demo_cashier"), demo);
    ASSERT_TRUE(demoCashier.has_value());
    longPress(tile(page, *demoCashier));
    QDialog* dialog = dialogOnTop();
    ASSERT_NE(dialog, nullptr);
    press(dialog, "staff_delete_confirm");
    EXPECT_EQ(notice(), QStringLiteral("ไม่สามารถลบบัญชีพนักงานร้านเดโม่ได้"));
    EXPECT_TRUE(store().byId(demoCashier->id, demo).has_value());
}

TEST_F(StaffListTest, RegisteredForTheStaffRoute) {
    registerAdminStaffPages(*engine.ctx);
    const RoutePageBuilder* builder =
        engine.ctx->get<RoutePageRegistry>().page(QStringLiteral("/admin/staff"));
    ASSERT_NE(builder, nullptr);
    // No navigator takes this page, so the test owns it.
    std::unique_ptr<QWidget> page((*builder)(*engine.ctx, platform::RouterState{}));
    EXPECT_NE(qobject_cast<AdminStaffPage*>(page.get()), nullptr);
    // The page goes before the clock runs, so anything it started while being built gets its 300
    // ms with the widget already gone.
    page.reset();
    runFor(300);
}

}  // namespace
}  // namespace korvanta
