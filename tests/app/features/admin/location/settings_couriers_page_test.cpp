/*
 * Drives the courier list and its editor through their widgets and checks the outcome in the
 * courier store as well as on the page. A test seeds the store, opens the list as the owner, acts
 * on a row or the editor, runs virtual time so the save can finish, and then reads the stored list
 * back. Seeding has to come before openList, or be followed by reload(), for the page to show it.
 * Rows and editors are looked up again after each change rather than kept.
 */
#include "app/features/admin/location/settings_couriers_page.h"

#include <QAction>
#include <QDialog>
#include <QLineEdit>

#include "app/core/ui/pos_chip.h"
#include "app/services/delivery/delivery_courier_store.h"
#include "location_test_support.h"

namespace korvanta {
namespace {

using testing::kLocationShop;

class CouriersPageTest : public testing::LocationPageTest {
public:
    SettingsCouriersPage* openList() {
        signIn(owner);
        return open<SettingsCouriersPage>([this] { return new SettingsCouriersPage(*engine.ctx); });
    }
    // Reads from the store and not from the page, so a test can tell a saved change from one that
    // is only displayed.
    QList<DeliveryCourier> stored() {
        return engine.run(DeliveryCourierStore::load(*engine.ctx, kLocationShop));
    }
    void seed(const QList<DeliveryCourier>& list) {
        engine.run(DeliveryCourierStore::save(*engine.ctx, kLocationShop, list));
    }
    // The defaults, 30 percent, match the value a new editor opens with.
    static DeliveryCourier courier(const char* id, const QString& name, double value = 30,
                                   CourierCommissionKind kind = CourierCommissionKind::percent) {
        DeliveryCourier c;
        c.id = QString::fromLatin1(id);
        c.storeId = kLocationShop;
        c.name = name;
        c.commissionKind = kind;
        c.commissionValue = value;
        return c;
    }
    // The editor on top, after the list asked for it.
    CourierEditorPage* editor() {
        runFor(50);
        return nav->findChild<CourierEditorPage*>();
    }
    // Finds the action inside the courier's own row, since the same action names recur in each
    // row. The result is null when the row is gone.
    QAction* action(SettingsCouriersPage* page, const DeliveryCourier& c, const char* name) {
        QWidget* row = child(page, QStringLiteral("courier_row_") + c.id);
        return row ? row->findChild<QAction*>(QLatin1String(name)) : nullptr;
    }
};

TEST_F(CouriersPageTest, TheEditorsRulesAndWhatItAnswers) {
    struct Case {
        const char* name;
        std::optional<DeliveryCourier> existing;
        std::optional<CourierCommissionKind> switchTo;
        const char* typed;  // null: leave the value as it opened
        const char* refusal;
        CourierCommissionKind kind;
        double value;
    };
    // The limit of 100 applies to percentages only: 100 passes, 100.5 is refused, and a fixed 150
    // is accepted. An empty value is stored as 0 and not refused. Switching the kind leaves the
    // number alone, so 30 percent becomes 30 baht. A stored 12.34 opens as 12.3, and saving it
    // untouched writes 12.3 back.
    const Case cases[] = {
        {"empty value", std::nullopt, std::nullopt, "", nullptr, CourierCommissionKind::percent, 0},
        {"percent 100", std::nullopt, std::nullopt, "100", nullptr, CourierCommissionKind::percent,
         100},
        {"percent 100.5", std::nullopt, std::nullopt, "100.5", "เปอร์เซ็นต์ต้องไม่เกิน 100",
         CourierCommissionKind::percent, 0},
        {"fixed 150", std::nullopt, CourierCommissionKind::fixed, "150", nullptr,
         CourierCommissionKind::fixed, 150},
        {"switched keeps the number", std::nullopt, CourierCommissionKind::fixed, nullptr, nullptr,
         CourierCommissionKind::fixed, 30},
        {"one decimal kept", courier("c1", QStringLiteral("ต้น"), 12.34), std::nullopt, nullptr,
         nullptr, CourierCommissionKind::percent, 12.3},
    };
    SettingsCouriersPage* page = openList();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty store, so the size check below can expect exactly one
        // courier. It also means the existing courier c1 is not in the list when its editor saves,
        // and is added under its own id.
        seed({});
        page->reload();
        page->edit(c.existing);
        CourierEditorPage* form = editor();
        ASSERT_TRUE(form);
        if (c.existing) {
            EXPECT_EQ(child<QLineEdit>(form, "courier_value")->text(), QStringLiteral("12.3"));
        } else {
            EXPECT_EQ(child<QLineEdit>(form, "courier_value")->text(), QStringLiteral("30"));
            type(form, "courier_name", QStringLiteral("  สมศักดิ์ "));
            auto* phone = child<QLineEdit>(form, "courier_phone");
            // insert() goes through the field's input checks, which setText() would bypass. The
            // letter is inserted separately so that refusing it cannot take the valid number with
            // it. The outer spaces are accepted here and gone from the stored phone.
            phone->insert(QStringLiteral(" 081-234 5678 "));
            phone->insert(QStringLiteral("x"));
        }
        if (c.switchTo) {
            press(form, "courier_kind_fixed");
            EXPECT_EQ(text(form, "courier_value_label"), QStringLiteral("บาทต่อเที่ยว (เช่น 20)"));
            EXPECT_EQ(text(form, "courier_value_suffix"), QStringLiteral("บาท"));
        }
        if (c.typed) type(form, "courier_value", QString::fromUtf8(c.typed));
        // Removes the previous case's notice, so a refusal text found below belongs to this save.
        clearNotice();
        press(form, "courier_save");
        runFor(100);
        if (c.refusal) {
            EXPECT_EQ(notice(), QString::fromUtf8(c.refusal));
            EXPECT_TRUE(stored().isEmpty());
            // A refused save leaves the editor open, so it is closed here before the next case
            // opens another.
            nav->pop();
            runFor(50);
            continue;
        }
        const QList<DeliveryCourier> now = stored();
        ASSERT_EQ(now.size(), 1);
        EXPECT_EQ(now[0].commissionKind, c.kind);
        EXPECT_DOUBLE_EQ(now[0].commissionValue, c.value);
        EXPECT_TRUE(now[0].active);
        if (c.existing) {
            EXPECT_EQ(now[0].id, QStringLiteral("c1"));
        } else {
            EXPECT_EQ(now[0].name, QStringLiteral("สมศักดิ์"));
            // The phone field took only digits, "+", "-" and spaces.
            EXPECT_EQ(now[0].phone, QStringLiteral("081-234 5678"));
        }
        // The list page has to pick up the editor's result by itself; no reload() is called after
        // the save.
        EXPECT_EQ(page->couriers(), now);
    }
}

TEST_F(CouriersPageTest, TheNameIsNeededAndLeavingTheEditorStoresNothing) {
    SettingsCouriersPage* page = openList();
    EXPECT_TRUE(shown(page, "couriers_empty"));
    press(page, "couriers_add");
    CourierEditorPage* form = editor();
    ASSERT_TRUE(form);
    // Spaces alone count as no name, because the name is trimmed.
    type(form, "courier_name", QStringLiteral("   "));
    press(form, "courier_save");
    EXPECT_EQ(notice(), QStringLiteral("ใส่ชื่อคนส่ง"));
    nav->pop();
    runFor(100);
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_TRUE(shown(page, "couriers_empty"));

    // Signed out, the page opens nothing.
    cells().set(sessionProvider, SessionPtr());
    press(page, "couriers_add");
    EXPECT_FALSE(editor());
}

TEST_F(CouriersPageTest, RowsInNameOrderWithInactiveOnesStruckThrough) {
    // Seeded out of order and in mixed case: a plain character comparison would put "Zed" before
    // "bob", since capitals sort first. The expected order therefore shows that case is ignored.
    seed({courier("b", QStringLiteral("bob")), courier("a", QStringLiteral("Anna")),
          courier("z", QStringLiteral("Zed"), 40, CourierCommissionKind::fixed)});
    SettingsCouriersPage* page = openList();
    ASSERT_FALSE(page->loading());
    QStringList names;
    for (const DeliveryCourier& c : page->couriers()) names << c.name;
    EXPECT_EQ(names, (QStringList{"Anna", "bob", "Zed"}));
    QWidget* zed = child(page, "courier_row_z");
    ASSERT_TRUE(zed);
    EXPECT_EQ(text(zed, "courier_details"), QStringLiteral("คอมมิชชั่น 40 บาท/เที่ยว"));

    action(page, page->couriers()[1], "courier_toggle")->trigger();
    runFor(100);
    // Switching bob off must not move him: he stays second instead of dropping below the active
    // couriers.
    names.clear();
    for (const DeliveryCourier& c : page->couriers()) names << c.name;
    EXPECT_EQ(names, (QStringList{"Anna", "bob", "Zed"}));
    QWidget* bob = child(page, "courier_row_b");
    ASSERT_TRUE(bob);
    EXPECT_TRUE(child<QLabel>(bob, "courier_name")->font().strikeOut());
    EXPECT_EQ(text(bob, "courier_details"), QStringLiteral("คอมมิชชั่น 30% · ปิดใช้งาน"));
    // The seed had bob first, so finding him at index 1 also shows that the stored list comes back
    // in name order.
    EXPECT_FALSE(stored()[1].active);
    EXPECT_EQ(action(page, page->couriers()[1], "courier_toggle")->text(),
              QStringLiteral("เปิดใช้งาน"));
}

TEST_F(CouriersPageTest, DeletingAsksFirst) {
    const DeliveryCourier anna = courier("a", QStringLiteral("Anna"));
    seed({anna});
    SettingsCouriersPage* page = openList();
    // Two ways of leaving without confirming: the cancel button, and closing the dialog's route,
    // as a tap outside it would. "barrier" is only a marker for the second and not a widget name.
    // Both must keep the courier stored.
    for (const char* leave : {"courier_delete_cancel", "barrier"}) {
        SCOPED_TRACE(leave);
        action(page, anna, "courier_delete")->trigger();
        QDialog* dialog = waitDialog(100);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(text(dialog, "courier_delete_text"), QStringLiteral("ลบ「Anna」ออกจากรายชื่อ"));
        if (QLatin1String(leave) == QLatin1String("barrier"))
            dialogRoute(nav)->close();
        else
            press(dialog, leave);
        runFor(100);
        EXPECT_EQ(stored().size(), 1);
    }
    action(page, anna, "courier_delete")->trigger();
    QDialog* dialog = waitDialog(100);
    ASSERT_TRUE(dialog);
    press(dialog, "courier_delete_confirm");
    // The deletion has to reach the store and the page's own list, so both are checked after this
    // wait.
    runFor(200);
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_TRUE(page->couriers().isEmpty());
}

TEST_F(CouriersPageTest, Picture) {
    seed({courier("b", QStringLiteral("บุญมี")),
          courier("a", QStringLiteral("อนันต์"), 25, CourierCommissionKind::fixed)});
    // Nothing is asserted about the look; the test only needs the page to open and leaves the
    // picture for viewing.
    openList();
    writePicture(window.get(), QStringLiteral("couriers_1280x800.png"));
}

}  // namespace
}  // namespace korvanta
