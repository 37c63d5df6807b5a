// A device write that is refused (disk full, I/O error, the deletion fence)
// fails the operation with a Thai state error; memory keeps the change, and
// the next write that lands stores it.

#include <gtest/gtest.h>

#include <functional>

#include "app/services/books/expense_store.h"
#include "app/services/notifications/notification_store.h"
#include "app/services/shift/shift_store.h"
#include "app/services/tax/tax_buyer_store.h"
#include "books_test_support.h"
#include "platform/errors/errors.h"
#include "platform/prefs/preference_store.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

// One engine per case, so no store starts with another case's rows.
struct Rig {
    CloudEngine cloud;
    const QString shop = QString::fromLatin1(kShop);

    platform::EngineContext& ctx() { return cloud.ctx(); }
    PreferenceStore& prefs() { return *cloud.fixture->prefs; }
    template <typename P>
    auto& read(const P& provider) {
        return ctx().providers().read(provider);
    }
    ShiftStore& shifts() { return read(shiftStoreProvider); }
    // Opens a shift while writes still work, so the shift is already stored when a test starts
    // refusing them. Waits for the task and returns the shift, whose id the later calls need.
    CashShift openShift() {
        return cloud.run(shifts().openShift(ctx().clock().now(), QStringLiteral("s1"),
                                            QStringLiteral("สมศรี"), shop, 100));
    }
};

// The stores differ in what memory holds after a refusal. The two shift operations are rolled
// back, while the expense, the tax buyer and the notification stay. All of them raise the same
// error and leave the stored text as it was.
TEST(RefusedLocalWrites, EachStoreFailsWithItsTextAndKeepsTheChangeInMemory) {
    struct Case {
        const char* name;
        // Only writes to this key are refused, so it has to be the one the operation saves under.
        const char* key;
        // Runs the operation once the key's writes are refused.
        std::function<void(Rig&, const CashShift&)> act;
        // Whether memory is as it should be after the refusal.
        std::function<bool(Rig&, const CashShift&)> held;
    };
    const Case cases[] = {
        {"close a shift", ShiftStore::kStorageKey,
         [](Rig& t, const CashShift& open) {
             t.cloud.run(t.shifts().closeShift({}, open.id, QStringLiteral("s1"),
                                               QStringLiteral("สมศรี"), {}, 100));
         },
         // A shift's change is undone instead, so that a retry can make it.
         [](Rig& t, const CashShift& open) {
             return !t.shifts().byId(open.id)->closedAt.has_value() && t.shifts().active();
         }},
        {"a cash move", ShiftStore::kStorageKey,
         [](Rig& t, const CashShift& open) {
             t.cloud.run(t.shifts().addCashMove(true, {}, open.id, {}, {}, 20));
         },
         [](Rig& t, const CashShift& open) {
             // Like the close, the move is taken out of memory again. If it stayed, a retry would
             // record the same 20 twice.
             return t.shifts().byId(open.id)->cashMoves.isEmpty();
         }},
        {"add an expense", ExpenseStore::kKey,
         [](Rig& t, const CashShift&) {
             t.cloud.run(t.read(expenseStoreProvider)
                             .add(t.shop, QStringLiteral("ค่าน้ำ"), 120, t.ctx().clock().now()));
         },
         [](Rig& t, const CashShift&) {
             // The expense is listed although the device doesn't have it. The rig is new for this
             // case, so the one row can only come from the refused add.
             return t.read(expenseStoreProvider).forStore(t.shop).size() == 1;
         }},
        {"save a tax buyer", TaxBuyerStore::kKey,
         [](Rig& t, const CashShift&) {
             t.cloud.run(t.read(taxBuyerStoreProvider)
                             .saveForStore({}, {}, QStringLiteral("บริษัท ก"), {}, t.shop,
                                           QStringLiteral("0105551234567")));
         },
         [](Rig& t, const CashShift&) {
             return t.read(taxBuyerStoreProvider).forStore(t.shop).size() == 1;
         }},
        {"add a notification", NotificationStore::kKey,
         [](Rig& t, const CashShift&) {
             t.cloud.run(
                 t.read(notificationStoreProvider)
                     .add(t.shop, ShopNotificationType::shiftToggle, QStringLiteral("ปิดกะ")));
         },
         [](Rig& t, const CashShift&) {
             return t.read(notificationStoreProvider).forStore(t.shop).size() == 1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig t;
        // Opened in every case, even where the shift is ignored, and always before the refusal
        // starts, because for the shift cases opening writes to the very key that is refused.
        const CashShift open = t.openShift();
        const QString key = QLatin1String(c.key);
        // Kept as an optional so that a key with no value yet compares as well as one with text.
        const std::optional<QString> before = t.prefs().getString(key);
        t.prefs().faults().refuseWrites(key);
        try {
            c.act(t, open);
            // ADD_FAILURE records the failure and goes on, so the checks on memory and on the
            // stored text still run. FAIL would leave the test here.
            ADD_FAILURE() << "reported as saved";
        } catch (const StateError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("บันทึกข้อมูลในเครื่องไม่สำเร็จ"));
        }
        EXPECT_TRUE(c.held(t, open));
        // A refused write must not clear or partly replace the earlier value.
        EXPECT_EQ(t.prefs().getString(key), before);
    }
}

// Shows why a shift's change is undone: the retry passes the same shift id, and it can only close
// a shift that memory still has as open.
TEST(RefusedLocalWrites, ARefusedCloseIsMadeByTheRetry) {
    Rig t;
    const CashShift first = t.openShift();
    t.prefs().faults().refuseWrites(QLatin1String(ShiftStore::kStorageKey));
    EXPECT_THROW(t.cloud.run(t.shifts().closeShift({}, first.id, QStringLiteral("s1"),
                                                   QStringLiteral("สมศรี"), {}, 100)),
                 StateError);
    EXPECT_TRUE(t.shifts().active());

    // Lifts the refusal; until then the retry would fail the same way.
    t.prefs().faults().clear();
    t.cloud.run(
        t.shifts().closeShift({}, first.id, QStringLiteral("s1"), QStringLiteral("สมศรี"), {}, 100));
    EXPECT_FALSE(t.shifts().active());
    // A missing key is read as the JSON number 0, so it fails at the array check below and not
    // inside the parser.
    const Json stored = jsonParse(
        t.prefs().getString(QLatin1String(ShiftStore::kStorageKey)).value_or(QStringLiteral("0")));
    ASSERT_TRUE(stored.is_array());
    // One row means that the retry closed the stored shift and didn't add a second one.
    ASSERT_EQ(stored.size(), 1u);
    // The key may be absent or null while a shift is open, so both are ruled out. Testing for
    // presence first keeps the lookup from running on a missing key.
    EXPECT_TRUE(stored[0].contains("closedAt") && !stored[0]["closedAt"].is_null());
}

}  // namespace
