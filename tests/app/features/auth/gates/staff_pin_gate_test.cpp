/*
 * Runs the staff PIN gate against a staff list that comes from the demo shop, the device's
 * preferences or an in-process cloud, then picks a person and a PIN on its sheet and reads who was
 * let in. The gate and the tests use the same provider container, so store() shows what the gate
 * loaded or created. Staff rows and cloud delays have to be in place before the step that reads
 * them, be it open() or the retry button. A correct PIN or a cancel closes the sheet and completes
 * the outcome.
 */
#include "app/features/auth/staff_pin_gate.h"

#include <QLabel>

#include "app/core/shop_scope/demo_shop.h"
#include "app/domain/build_settings.h"
#include "app/services/staff/staff_cells.h"
#include "app/services/staff/staff_store.h"
#include "gate_test_support.h"
#include "platform/json/json.h"

namespace korvanta {
namespace {

using testing::GateTest;

const QString kShop = QStringLiteral("0812345678");

ShopStaff member(const QString& id, const QString& name, StaffRole role,
                 const QString& pin = "1234", bool active = true) {
    ShopStaff s;
    s.id = id;
    s.storeId = kShop;
    s.name = name;
    s.role = role;
    s.pinHash = ShopAuthStore::hashPassword(pin);
    s.active = active;
    s.createdAt = platform::DateTime::utcOf(2026, 1, 1, 2, 0);
    return s;
}

class StaffPinGateTest : public GateTest {
protected:
    // Stores the rows on the device under the key StaffStore uses, and waits for the write to
    // finish. Call it before open(), which loads the list.
    void seed(const QList<ShopStaff>& rows) {
        platform::Json list = platform::Json::array();
        for (const ShopStaff& r : rows) list.push_back(r.toJson());
        EXPECT_TRUE(engine.run(engine.prefs->setString(QLatin1String(StaffStore::kRowsKey),
                                                       platform::jsonDump(list))));
    }
    // Writes straight to the backend, as another device would, and needs withCloud() first. The
    // write carries the whole roster, so adding a cashier means passing the owner again.
    void putRoster(const QList<ShopStaff>& rows) {
        platform::Json staff = platform::Json::array();
        for (const ShopStaff& r : rows) staff.push_back(r.toJson());
        putCloud(QStringLiteral("shopStaff/") + kShop, {{"storeId", kShop.toStdString()},
                                                        {"schema", StaffStore::kCloudSchema},
                                                        {"staff", staff}});
    }
    StaffStore& store() { return engine.ctx->providers().read(staffStoreProvider); }
    StaffPinSheet* open(const QString& storeId,
                        const QString& ownerName = QStringLiteral("เจ้าของร้าน")) {
        outcome = start(showStaffPinGate(home, ownerName, engine.ctx->providers(), storeId));
        return waitDialog<StaffPinSheet>();
    }
    // Staff ids of the visible tiles in child order. The prefix staff_pin_tile_ has 15 characters,
    // so staff_pin_tile_c1 gives c1.
    QStringList tiles(QWidget* sheet) {
        QStringList names;
        for (QWidget* w : sheet->findChildren<QWidget*>())
            if (w->objectName().startsWith("staff_pin_tile_") && w->isVisibleTo(sheet))
                names << w->objectName().mid(15);
        return names;
    }
    // Selects through the sheet's method instead of a click; the cast is unchecked, so the widget
    // has to be the StaffPinSheet itself.
    void tap(QWidget* sheet, const QString& staffId) {
        static_cast<StaffPinSheet*>(sheet)->select(staffId);
    }

    std::shared_ptr<testing::Outcome<std::optional<ShopStaff>>> outcome;
};

TEST_F(StaffPinGateTest, DemoShopListsItsThreeStaffAndChecksThePin) {
    auto* sheet = open(DemoShop::storeId());
    ASSERT_NE(sheet, nullptr);
    runFor(20);
    const QStringList ids = tiles(sheet);
    ASSERT_EQ(ids.size(), 3) << ids.join(',').toStdString();
    EXPECT_EQ(ids.first(), QStringLiteral("st_demo_owner"));
    // Role words under the names.
    QStringList words;
    for (QLabel* l : sheet->findChildren<QLabel*>()) words << l->text();
    for (const char* w : {"เจ้าของร้าน", "ผู้จัดการ", "แคชเชียร์"})
        EXPECT_TRUE(words.contains(QString(w))) << w;

    struct Step {
        const char* select;  // none: keep the selection
        const char* pin;
        const char* error;
    };
    // The steps build on each other: the third keeps the cashier chosen in the second, so 1111 is
    // refused as a wrong PIN and not for lack of a selection. 936 is one digit short of the
    // minimum.
    const Step steps[] = {
        {nullptr, "9364", "เลือกพนักงานก่อน"},
        {"st_demo_cashier", "936", "ใส่ PIN 4–6 หลัก"},
        {nullptr, "1111", "PIN ไม่ถูกต้อง"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.error);
        if (s.select) tap(sheet, s.select);
        type(sheet, "staff_pin_field", s.pin);
        press(sheet, "staff_pin_submit");
        // The PIN check may finish later, so the error is read only when checking() is false
        // again.
        runUntil([&] { return !sheet->checking(); });
        EXPECT_EQ(sheet->errorText(), QString(s.error));
        EXPECT_EQ(child<QLineEdit>(sheet, "staff_pin_field")->text(), QString(s.pin))
            << "the field keeps its text";
    }
    // Selecting clears the error.
    tap(sheet, "st_demo_cashier");
    EXPECT_EQ(sheet->errorText(), QString());
    // The right PIN for the demo cashier, sent with Return instead of the button.
    type(sheet, "staff_pin_field", QString::fromLatin1(settings::kDemoCode));
    enter(sheet, "staff_pin_field");
    const std::optional<ShopStaff> chosen = finish(outcome);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->id, QStringLiteral("st_demo_cashier"));
}

TEST_F(StaffPinGateTest, AShopWithoutStaffGetsItsOwnerWithTheDefaultPinBeforeTheSheetOpens) {
    withCloud();  // no roster in the cloud yet
    auto* sheet = open(QStringLiteral("66812345678"), QStringLiteral("คุณเอ"));
    ASSERT_NE(sheet, nullptr);
    // The sheet was asked for 66812345678, but the new owner is stored under the 0812345678 form.
    const QList<ShopStaff> active = store().activeForStore(kShop);
    ASSERT_EQ(active.size(), 1);
    EXPECT_EQ(active[0].role, StaffRole::owner);
    EXPECT_EQ(active[0].name, QStringLiteral("คุณเอ"));
    EXPECT_TRUE(store().lastCloudResult().ok);
    EXPECT_EQ(tiles(sheet), QStringList{active[0].id});
    EXPECT_TRUE(child<QWidget>(sheet, "staff_pin_submit")->isEnabled());
    tap(sheet, active[0].id);
    // A PIN typed with spaces around it is trimmed.
    child<QLineEdit>(sheet, "staff_pin_field")
        ->setText(QStringLiteral(" %1 ").arg(settings::kDefaultOwnerPin));
    press(sheet, "staff_pin_submit");
    const std::optional<ShopStaff> chosen = finish(outcome);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->id, active[0].id);
}

TEST_F(StaffPinGateTest, NoActiveStaffAndAFailedPullDisablesEntryButNotPullingAgain) {
    // The only owner is inactive, so no owner is made, and there is no cloud.
    seed({member("o1", "Old owner", StaffRole::owner, "1234", false)});
    auto* sheet = open(kShop);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(tiles(sheet).isEmpty());
    EXPECT_FALSE(store().lastCloudResult().ok);
    auto* empty = child<QLabel>(sheet, "staff_pin_empty");
    EXPECT_TRUE(empty->isVisibleTo(sheet));
    EXPECT_EQ(empty->text(),
              QStringLiteral("ยังโหลดรายชื่อพนักงานจากคลาวด์ไม่ได้บนเครื่องนี้\nกด “ดึงรายชื่ออีกครั้ง” "
                             "หรืออัปเดตแอปแล้วล็อกอินใหม่"));
    EXPECT_FALSE(child<QWidget>(sheet, "staff_pin_submit")->isEnabled());
    EXPECT_FALSE(child<QWidget>(sheet, "staff_pin_field")->isVisibleTo(sheet));
    // With nobody to pick, entry is off, but retry stays usable because a later pull may bring
    // staff.
    EXPECT_TRUE(child<QWidget>(sheet, "staff_pin_retry")->isEnabled());
    press(sheet, "staff_pin_cancel");
    EXPECT_EQ(finish(outcome), std::nullopt);
}

TEST_F(StaffPinGateTest, PullingAgainShowsProgressAndTheListFollowsTheStore) {
    withCloud();
    putRoster({member("o1", "Owner", StaffRole::owner)});
    auto* sheet = open(kShop, QStringLiteral("Owner"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(tiles(sheet), QStringList{"o1"});

    // Another till adds a cashier; the pull here is slow.
    putRoster(
        {member("o1", "Owner", StaffRole::owner), member("c1", "Cam", StaffRole::cashier, "5555")});
    // Set after the first pull, so only the retry is slow and its progress state can be observed;
    // the delay affects reads of this one document.
    db->injectLatency(QStringLiteral("shopStaff/") + kShop, platform::CloudOp::Get, 500);
    press(sheet, "staff_pin_retry");
    EXPECT_TRUE(sheet->pulling());
    auto* retry = child<QAbstractButton>(sheet, "staff_pin_retry");
    EXPECT_FALSE(retry->isEnabled());
    EXPECT_EQ(retry->text(), QStringLiteral("กำลังดึง…"));
    EXPECT_TRUE(child<QWidget>(sheet, "staff_pin_pulling")->isVisibleTo(sheet));
    // Called directly because the disabled button would not pass a press on.
    sheet->retryCloud();  // a second pull does not start while one runs
    // Bounded, so a pull that hangs fails the next check instead of blocking the test.
    for (int i = 0; i < 500 && sheet->pulling(); ++i) step();
    EXPECT_FALSE(sheet->pulling());
    EXPECT_EQ(retry->text(), QStringLiteral("ดึงรายชื่ออีกครั้ง"));
    EXPECT_EQ(tiles(sheet), (QStringList{"o1", "c1"}));

    tap(sheet, "c1");
    type(sheet, "staff_pin_field", "5555");
    press(sheet, "staff_pin_submit");
    const std::optional<ShopStaff> chosen = finish(outcome);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->name, QStringLiteral("Cam"));
}

TEST_F(StaffPinGateTest, TheSheetOfAGoneScreenNeverOpens) {
    auto* screen = new QWidget(home);
    // The task starts at once and is waiting when the screen is deleted, so the gate has to notice
    // the loss before it opens a sheet on it.
    auto out = start(
        showStaffPinGate(screen, QStringLiteral("เจ้าของร้าน"), engine.ctx->providers(), kShop));
    delete screen;
    EXPECT_EQ(finish(out), std::nullopt);
    // Only the home route is left, so no sheet was pushed.
    EXPECT_EQ(nav->routes().size(), 1);
}

}  // namespace
}  // namespace korvanta
