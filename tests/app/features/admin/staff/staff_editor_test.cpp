/*
 * Tests the staff editor from opening it on a row to what a save leaves in the store, the session
 * and the preferences. Each test signs in an actor, opens the editor through the staff list,
 * changes fields by object name and presses save. A save that goes through closes the editor; a
 * refused one keeps it open with a notice and leaves the stored row alone, and the tests check
 * both sides. Most start from seed(), which fills the shop with four members, among them the
 * owner, manager and cashier used as actors and rows. Owner PIN changes also pass through a cloud
 * step, scripted here by a fake.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>

#include "app/services/auth/session_persistence.h"
#include "app/services/auth/shop_auth_account.h"
#include "app/services/staff/owner_pin_cloud.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "staff_page_test_support.h"

namespace korvanta {
namespace {

using testing::kShop;
using testing::member;

// Shown after a new member is created; an edit of an existing one shows kSaved instead.
const QString kAdded =
    QStringLiteral("เพิ่มพนักงานแล้ว — ออกจากระบบแล้วล็อกอินด้วยเบอร์ร้าน แล้วเลือกชื่อพนักงาน + PIN");
const QString kSaved = QStringLiteral("บันทึกแล้ว");

class StaffEditorTest : public testing::StaffPageTest {
public:
    // Signs in as actor, opens the list and the editor of row (none: new).
    StaffEditorPage* openEditor(const ShopStaff& actor, const std::optional<ShopStaff>& row) {
        // Signing in comes first, because what the editor allows depends on the actor as well as
        // on the row.
        signIn(actor);
        list = openList();
        if (row)
            list->edit(*row);
        else
            list->edit();
        runFor(50);
        StaffEditorPage* page = editor();
        // An ASSERT returns without a value and so cannot be used in a function that returns one.
        // The check here only records the failure, and callers assert on the pointer again before
        // using it.
        EXPECT_NE(page, nullptr);
        return page;
    }
    static QLineEdit* line(StaffEditorPage* page, const char* name) {
        return child<QLineEdit>(page, QString::fromLatin1(name));
    }
    static QCheckBox* right(StaffEditorPage* page, StaffPermission p) {
        // Checkbox names are built from the same name table as the rights, so each right in the
        // table needs a checkbox named "staff_right_" plus its key.
        return child<QCheckBox>(page, QStringLiteral("staff_right_") +
                                          platform::json::enumName(p, kStaffPermissionNames));
    }
    // Reads the boxes as the user sees them, one for each entry of the table. page->permissions()
    // gives the page's own set, and some tests compare both to catch the two falling out of step.
    static StaffPermissionSet ticked(StaffEditorPage* page) {
        StaffPermissionSet set;
        for (const auto& [p, key] : kStaffPermissionNames)
            if (right(page, p)->isChecked()) set.insert(p);
        return set;
    }
    static void pickRole(StaffEditorPage* page, const QString& label) {
        auto* box = child<QComboBox>(page, QStringLiteral("staff_role"));
        const int index = box->findText(label);
        // A missing label fails the test but returns only from this helper; the calling test goes
        // on.
        ASSERT_GE(index, 0) << label.toStdString();
        box->setCurrentIndex(index);
        // Qt emits activated only when a user picks an entry, not for setCurrentIndex, so it is
        // sent by hand to make the change look like a user's choice.
        Q_EMIT box->activated(index);
    }
    // Presses save and lets the save run; answers whether the editor closed.
    bool saveAndSettle(StaffEditorPage* page) {
        // Clears the last notice first, so that a text found afterwards must come from this save.
        clearNotice();
        press(page, "staff_save");
        runFor(200);
        // The editor counts as closed once the current one is no longer this page. After true, the
        // page pointer must not be used again.
        return editor() != page;
    }

    AdminStaffPage* list = nullptr;
};

TEST_F(StaffEditorTest, TheFormFollowsTheRowAndTheActor) {
    seed();
    // The owner's own row: role fixed, every right ticked and greyed, no switch.
    StaffEditorPage* page = openEditor(owner, owner);
    ASSERT_NE(page, nullptr);
    auto* role = child<QComboBox>(page, QStringLiteral("staff_role"));
    EXPECT_EQ(role->currentText(), QStringLiteral("เจ้าของร้าน"));
    EXPECT_FALSE(role->isEnabled());
    EXPECT_EQ(ticked(page), allStaffPermissions());
    // Greyed as well as ticked: the owner's rights cannot be taken away here.
    EXPECT_FALSE(right(page, StaffPermission::sell)->isEnabled());
    // There is no active switch at all on the owner's own row, so owners cannot switch themselves
    // off.
    EXPECT_EQ(page->findChild<QCheckBox*>(QStringLiteral("staff_active")), nullptr);
    EXPECT_TRUE(child<QLabel>(page, QStringLiteral("staff_owner_rights"))->isVisibleTo(page));
    EXPECT_TRUE(page->canRename());
    // The PIN field starts empty even for a member who has one; leaving it empty later means
    // keeping the PIN.
    EXPECT_EQ(line(page, "staff_pin")->text(), QString());
    // Each editor is popped before the next opens, so that editor() finds the new one.
    nav->pop();
    runFor(20);

    // A manager on a cashier: the name is read-only with its note.
    page = openEditor(manager, cashier);
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->canRename());
    EXPECT_TRUE(line(page, "staff_name")->isReadOnly());
    EXPECT_TRUE(child<QLabel>(page, QStringLiteral("staff_name_note"))->isVisibleTo(page));
    EXPECT_NE(page->findChild<QCheckBox*>(QStringLiteral("staff_active")), nullptr);
    EXPECT_EQ(ticked(page), defaultStaffPermissions(StaffRole::cashier));
    nav->pop();
    runFor(20);

    // A new member: no owner entry; a role change starts from its defaults.
    page = openEditor(owner, std::nullopt);
    ASSERT_NE(page, nullptr);
    role = child<QComboBox>(page, QStringLiteral("staff_role"));
    // Just manager and cashier: a second owner cannot be made here.
    EXPECT_EQ(role->count(), 2);
    EXPECT_EQ(role->findText(QStringLiteral("เจ้าของร้าน")), -1);
    EXPECT_FALSE(line(page, "staff_name")->isReadOnly());
    EXPECT_FALSE(child<QLabel>(page, QStringLiteral("staff_name_note"))->isVisibleTo(page));
    EXPECT_EQ(ticked(page), defaultStaffPermissions(StaffRole::cashier));
    pickRole(page, QStringLiteral("ผู้จัดการ"));
    // The manager role starts with every right ticked, so the set is as large as the number of
    // rights.
    EXPECT_EQ(ticked(page).size(), std::size_t(kStaffPermissionCount));
    right(page, StaffPermission::reports)->click();
    EXPECT_FALSE(page->permissions().count(StaffPermission::reports));
    // Changing the role discards the single box cleared above and starts again from the new role's
    // defaults, both in the boxes and in the page's set.
    pickRole(page, QStringLiteral("แคชเชียร์"));
    EXPECT_EQ(ticked(page), defaultStaffPermissions(StaffRole::cashier));
    EXPECT_EQ(page->permissions(), defaultStaffPermissions(StaffRole::cashier));
}

TEST_F(StaffEditorTest, ANewMemberNeedsANameAndAPinThenIsCreated) {
    seed();
    StaffEditorPage* page = openEditor(owner, std::nullopt);
    ASSERT_NE(page, nullptr);
    struct Case {
        const char* name;
        const char* pin;
        const char* refusal;
    };
    // A name of spaces only counts as no name, and a PIN of three digits and an empty one get the
    // same refusal. Unlike for an existing member, an empty PIN is an error here.
    const Case cases[] = {
        {"   ", "1234", "กรุณาระบุชื่อพนักงาน"},
        {"นิด", "123", "PIN ต้องมี 4–6 หลัก"},
        {"นิด", "", "PIN ต้องมี 4–6 หลัก"},
    };
    // The same page serves all the cases, since a refused save leaves it open.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        line(page, "staff_name")->setText(QString::fromUtf8(c.name));
        line(page, "staff_pin")->setText(QString::fromUtf8(c.pin));
        EXPECT_FALSE(saveAndSettle(page));
        EXPECT_EQ(notice(), QString::fromUtf8(c.refusal));
        EXPECT_FALSE(page->isSaving());
    }
    // Still the four seeded members: none of the refused saves created a row.
    EXPECT_EQ(store().forStore(kShop).size(), 4);

    // The field keeps digits only, six at most.
    QLineEdit* pin = line(page, "staff_pin");
    pin->clear();
    pin->setFocus();
    // Sent as key presses so the text passes through the field's input handling like real typing.
    // From "24a68135" the letter is dropped, which leaves 2468135, and the seventh digit no longer
    // fits: 246813.
    for (const QChar ch : QStringLiteral("24a68135")) {
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(pin, &key);
    }
    EXPECT_EQ(line(page, "staff_pin")->text(), QStringLiteral("246813"));

    // A search that should match nobody, so the test can see that creating a member clears it.
    list->searchField()->setText(QStringLiteral("zzz"));
    // The spaces around name and code are there to be trimmed; the lookup below finds the row only
    // under the trimmed name.
    line(page, "staff_name")->setText(QStringLiteral("  นิด  "));
    line(page, "staff_code")->setText(QStringLiteral(" N9 "));
    pickRole(page, QStringLiteral("ผู้จัดการ"));
    line(page, "staff_pin")->setText(QStringLiteral("2468"));
    EXPECT_TRUE(saveAndSettle(page));
    EXPECT_EQ(notice(), kAdded);

    std::optional<ShopStaff> added;
    // The store gives the new row its id, so the row is looked up by name.
    for (const ShopStaff& s : store().forStore(kShop))
        if (s.name == QStringLiteral("นิด")) added = s;
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(added->code, QStringLiteral("N9"));
    EXPECT_EQ(added->role, StaffRole::admin);
    EXPECT_EQ(added->permissions, allStaffPermissions());
    EXPECT_TRUE(added->active);
    // The PIN is proved by verifying it against the stored row, using the new id.
    EXPECT_TRUE(
        engine.run(store().verifyPin(QStringLiteral("2468"), added->id, kShop)).has_value());
    // The list is back without its search, showing the new member.
    EXPECT_EQ(list->searchField()->text(), QString());
    // The four seeded members and the new one.
    EXPECT_EQ(list->shownRows().size(), 5);
}

TEST_F(StaffEditorTest, AManagerKeepsNamesAndGrantsOnlyRightsTheyHold) {
    seed();
    StaffEditorPage* page = openEditor(manager, cashier);
    ASSERT_NE(page, nullptr);

    // Ticks a right this manager does not hold. The box can be clicked, so it is the save that
    // refuses it.
    right(page, StaffPermission::reports)->click();
    EXPECT_FALSE(saveAndSettle(page));
    EXPECT_EQ(notice(), QStringLiteral("มอบสิทธิ์ได้เฉพาะสิทธิ์ที่คุณมีอยู่"));
    // Compares the whole row, so nothing of a refused edit may have been written.
    EXPECT_EQ(store().byId(cashier.id, kShop), cashier);
    // A second click clears the box again, which leaves the form valid for the next step.
    right(page, StaffPermission::reports)->click();

    // The field is read-only; a name put there anyway is refused.
    line(page, "staff_name")->setText(QStringLiteral("ชื่อใหม่"));
    // The name rule is checked on saving too and does not rest on the field being read-only.
    EXPECT_FALSE(saveAndSettle(page));
    EXPECT_EQ(notice(), QStringLiteral("เจ้าของร้านเท่านั้นที่เปลี่ยนชื่อพนักงานได้"));
    line(page, "staff_name")->setText(cashier.name);

    // A right the manager does hold, so granting it goes through.
    right(page, StaffPermission::products)->click();
    line(page, "staff_code")->setText(QStringLiteral("C10"));
    child<QCheckBox>(page, QStringLiteral("staff_active"))->setChecked(false);
    EXPECT_TRUE(saveAndSettle(page));
    EXPECT_EQ(notice(), kSaved);
    const std::optional<ShopStaff> stored = store().byId(cashier.id, kShop);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->name, cashier.name);
    EXPECT_EQ(stored->code, QStringLiteral("C10"));
    EXPECT_FALSE(stored->active);
    // The expected set is the cashier defaults plus the one right granted; the right refused
    // earlier must not turn up in it.
    StaffPermissionSet expected = defaultStaffPermissions(StaffRole::cashier);
    expected.insert(StaffPermission::products);
    EXPECT_EQ(stored->permissions, expected);
    // The PIN field was left empty, so the hash must be exactly the old one.
    EXPECT_EQ(stored->pinHash, cashier.pinHash);
}

TEST_F(StaffEditorTest, AnExistingMembersPinChangesOnlyWhenGiven) {
    seed();
    StaffEditorPage* page = openEditor(owner, cashier);
    ASSERT_NE(page, nullptr);
    line(page, "staff_pin")->setText(QStringLiteral("12"));
    EXPECT_FALSE(saveAndSettle(page));
    // The wording differs from a new member's: here the PIN is optional, but one that is given
    // must have the full length.
    EXPECT_EQ(notice(), QStringLiteral("PIN ใหม่ต้องมี 4–6 หลัก"));

    line(page, "staff_pin")->clear();
    line(page, "staff_name")->setText(QStringLiteral("กานดา ดี"));
    EXPECT_TRUE(saveAndSettle(page));
    EXPECT_EQ(notice(), kSaved);
    EXPECT_EQ(store().byId(cashier.id, kShop)->name, QStringLiteral("กานดา ดี"));
    // The old PIN still works after a save with the field empty.
    EXPECT_TRUE(
        engine.run(store().verifyPin(QStringLiteral("1111"), cashier.id, kShop)).has_value());

    // The row is read from the store again because the rename changed it; a stale copy would be
    // refused as changed meanwhile.
    list->edit(*store().byId(cashier.id, kShop));
    runFor(50);
    page = editor();
    ASSERT_NE(page, nullptr);
    line(page, "staff_pin")->setText(QStringLiteral("5678"));
    EXPECT_TRUE(saveAndSettle(page));
    EXPECT_TRUE(
        engine.run(store().verifyPin(QStringLiteral("5678"), cashier.id, kShop)).has_value());
    // The new PIN replaces the old one, so both sides are checked.
    EXPECT_FALSE(
        engine.run(store().verifyPin(QStringLiteral("1111"), cashier.id, kShop)).has_value());
}

// Each case alters the session or the stored row after the editor has opened and before save is
// pressed. The save must notice, refuse with the matching text and write nothing.
TEST_F(StaffEditorTest, SavingStopsWhenSessionOrRowChangedMeanwhile) {
    struct Case {
        const char* what;
        // Takes the fixture as an argument, so the captureless lambdas in the table can sign in,
        // sign out or change rows.
        std::function<void(StaffEditorTest&)> change;
        const char* refusal;
    };
    const Case cases[] = {
        {"signed out", [](StaffEditorTest& t) { t.signOut(); },
         "หมดเวลาเข้าสู่ระบบ — เข้าใหม่แล้วลองอีกครั้ง"},
        {"another member signed in", [](StaffEditorTest& t) { t.signIn(t.owner); },
         "ผู้ใช้หรือร้านเปลี่ยนแล้ว กรุณาเปิดหน้าพนักงานใหม่"},
        {"another shop signed in",
         [](StaffEditorTest& t) { t.signIn(t.manager, testing::kOtherShop); },
         "ผู้ใช้หรือร้านเปลี่ยนแล้ว กรุณาเปิดหน้าพนักงานใหม่"},
        {"the actor lost the right",
         [](StaffEditorTest& t) {
             // Works on a copy: the fixture's manager stays as it was and can be seeded again for
             // the next case.
             ShopStaff m = t.manager;
             m.permissions = testing::allBut(StaffPermission::staff);
             t.put(m);
         },
         "ไม่มีสิทธิ์จัดการพนักงาน"},
        {"the row changed",
         [](StaffEditorTest& t) {
             // Another code on the stored row stands for an edit made elsewhere. Saving over it
             // would lose that edit.
             ShopStaff c = t.cashier;
             c.code = QStringLiteral("C77");
             t.put(c);
         },
         "ข้อมูลพนักงานเปลี่ยนแล้ว กรุณาเปิดรายการใหม่"},
        {"the row was deleted",
         [](StaffEditorTest& t) { t.engine.run(t.store().deleteStaff(t.cashier.id, kShop)); },
         "ข้อมูลพนักงานเปลี่ยนแล้ว กรุณาเปิดรายการใหม่"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Back to the seeded roster, signed in as the manager.
        nav->popUntil([](const platform::Route& r) { return r.isFirst(); });
        runFor(20);
        seed();
        StaffEditorPage* page = openEditor(manager, cashier);
        ASSERT_NE(page, nullptr);
        // A valid edit, so that the save would go through if nothing had changed meanwhile.
        line(page, "staff_code")->setText(QStringLiteral("C55"));
        c.change(*this);
        // Taken after the change and before the save. The equality below therefore shows that the
        // save itself wrote nothing, whatever the case did to the rows.
        const QList<ShopStaff> afterChange = store().all();
        EXPECT_FALSE(saveAndSettle(page));
        EXPECT_EQ(notice(), QString::fromUtf8(c.refusal));
        EXPECT_EQ(store().all(), afterChange);
        EXPECT_FALSE(page->isSaving());
    }
}

TEST_F(StaffEditorTest, TheOwnerRenamingThemselvesRenamesTheSession) {
    seed();
    StaffEditorPage* page = openEditor(owner, owner);
    ASSERT_NE(page, nullptr);
    // The spaces around the name are trimmed in the row, in the session and in the stored session
    // alike.
    line(page, "staff_name")->setText(QStringLiteral(" สมชาย ใจดี "));
    EXPECT_TRUE(saveAndSettle(page));
    EXPECT_EQ(store().byId(owner.id, kShop)->name, QStringLiteral("สมชาย ใจดี"));
    EXPECT_EQ(store().byId(owner.id, kShop)->role, StaffRole::owner);
    ASSERT_TRUE(session());
    // The signed-in session carries its own copy of the name, which has to follow the row.
    EXPECT_EQ(session()->staffName, QStringLiteral("สมชาย ใจดี"));
    const std::optional<QString> saved =
        engine.prefs->getString(QLatin1String(SessionPersistence::kShopKey));
    ASSERT_TRUE(saved.has_value());
    // Reads the session as saved in preferences, so the new name would also be there after a
    // restart. A missing staffName would read as an empty string and fail the comparison.
    EXPECT_EQ(platform::jsonParse(*saved).value("staffName", std::string()),
              std::string("สมชาย ใจดี"));
}

// The owner account, enrolled in the cloud shop password or not, stored
// before anything reads it.
void storeOwnerAccount(testing::EngineFixture& engine, bool cloudPassword) {
    ShopAuthAccount account;
    account.storeId = kShop;
    account.phone = kShop;
    account.passwordHash = ShopAuthStore::hashPassword(QStringLiteral("password1"));
    account.shopName = QStringLiteral("ร้านทดสอบ");
    account.ownerName = QStringLiteral("สมชาย");
    account.cloudPasswordEnabled = cloudPassword;
    account.createdAt = platform::DateTime::utcOf(2026, 1, 1);
    // Written straight to preferences as a JSON array with this one account. Callers do this
    // before seed() and before opening an editor.
    engine.run(
        engine.prefs->setString(QLatin1String(ShopAuthStore::kStorageKey),
                                platform::jsonDump(platform::Json::array({account.toJson()}))));
}

// The engine's owner PIN cloud, answering as told and recording its calls.
class ScriptedOwnerPinCloud : public OwnerPinCloud {
public:
    // Held through a shared pointer by the test and by each cloud object the factory makes, so the
    // test can change the answer and read the calls without holding the object itself.
    struct Script {
        bool answer = true;
        QStringList newPins;
    };
    explicit ScriptedOwnerPinCloud(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    // Only the PIN is used. It is taken by value, as a reference could dangle once a coroutine has
    // been suspended.
    QCoro::Task<bool> updateBeforeStaffSave(platform::EngineContext&, StoreSession,
                                            QPointer<QWidget>, QString newPin, ShopStaff) override {
        script_->newPins.append(newPin);
        co_return script_->answer;
    }

private:
    std::shared_ptr<Script> script_;
};

TEST_F(StaffEditorTest, AnOwnerPinIsStoredOnlyAfterTheCloudStepAllowsIt) {
    auto script = std::make_shared<ScriptedOwnerPinCloud::Script>();
    // Registered before the editor opens. The factory makes a new cloud object each time it is
    // called, and all of them share the one script.
    engine.ctx->set<OwnerPinCloudFactory>(
        std::make_shared<OwnerPinCloudFactory>(OwnerPinCloudFactory{
            [script] { return std::make_unique<ScriptedOwnerPinCloud>(script); }}));
    // The account is enrolled in the cloud password here; the next test covers one that is not.
    storeOwnerAccount(engine, true);
    seed();
    StaffEditorPage* page = openEditor(owner, owner);
    ASSERT_NE(page, nullptr);

    script->answer = false;
    line(page, "staff_pin")->setText(QStringLiteral("8642"));
    EXPECT_FALSE(saveAndSettle(page));
    // Exactly one call, carrying the PIN as typed.
    EXPECT_EQ(script->newPins, QStringList{QStringLiteral("8642")});
    EXPECT_FALSE(page->isSaving());
    // After a refusal the button works again, so the owner can retry without reopening the editor.
    EXPECT_TRUE(child<QWidget>(page, QStringLiteral("staff_save"))->isEnabled());
    // A "no" from the cloud step must leave the local PIN alone: the old one verifies and the new
    // one does not.
    EXPECT_TRUE(engine.run(store().verifyPin(QStringLiteral("1111"), owner.id, kShop)).has_value());
    EXPECT_FALSE(
        engine.run(store().verifyPin(QStringLiteral("8642"), owner.id, kShop)).has_value());

    script->answer = true;
    // Saves again on the same page without retyping, which works only because the refused save
    // kept the PIN in its field.
    EXPECT_TRUE(saveAndSettle(page));
    EXPECT_TRUE(engine.run(store().verifyPin(QStringLiteral("8642"), owner.id, kShop)).has_value());
}

// Neither a cloud factory nor an enrolled account is set up here. The save is refused and the old
// PIN goes on working.
TEST_F(StaffEditorTest, WithoutAnOwnerPinCloudTheOwnerPinStays) {
    storeOwnerAccount(engine, false);
    seed();
    StaffEditorPage* page = openEditor(owner, owner);
    ASSERT_NE(page, nullptr);
    line(page, "staff_pin")->setText(QStringLiteral("8642"));
    EXPECT_FALSE(saveAndSettle(page));
    EXPECT_TRUE(engine.run(store().verifyPin(QStringLiteral("1111"), owner.id, kShop)).has_value());
}

TEST_F(StaffEditorTest, AStoredListThatDoesNotParseShowsTheLocalSaveTextAndLogsItsType) {
    seed();
    StaffEditorPage* page = openEditor(owner, cashier);
    ASSERT_NE(page, nullptr);
    // JSON that breaks off in the middle of the pinHash string, so parsing it has to fail.
    const QString cut = QStringLiteral(R"([{"id":"st_cash","name":"กานดา","pinHash":"sec)");
    // Written to preferences directly once the editor is open, so the page loads normally and only
    // the save meets the broken text.
    ASSERT_TRUE(engine.run(engine.prefs->setString(QLatin1String(StaffStore::kRowsKey), cut)));
    // Starts capturing just before the save, so the count of one below covers only what the save
    // logs.
    platform::LogCapture log;
    line(page, "staff_code")->setText(QStringLiteral("C09"));
    EXPECT_FALSE(saveAndSettle(page));
    EXPECT_EQ(notice(), QStringLiteral("บันทึกข้อมูลในเครื่องไม่สำเร็จ"));
    EXPECT_FALSE(page->isSaving());
    EXPECT_EQ(log.count(QStringLiteral("staff save failed (korvanta::platform::FormatError)")), 1);
    // The log names the type of the error and not the text that failed to parse, which could hold
    // PIN hashes.
    EXPECT_FALSE(log.contains(QStringLiteral("pinHash")));
    // The unreadable list stays exactly as it was; writing a new list over it would lose whatever
    // could still be recovered.
    EXPECT_EQ(engine.prefs->getString(QLatin1String(StaffStore::kRowsKey)), cut);
}

TEST_F(StaffEditorTest, AStoreRefusalKeepsTheEditorOpenWithItsMessage) {
    const QString demo = DemoShop::storeId();
    // No seed() here: the demo shop's rows come from the store itself, so the cashier is looked up
    // by id instead of taken from the fixture.
    signIn(
        member(QStringLiteral("st_demo_owner"), QStringLiteral("เจ้าของร้านเดโม่"), StaffRole::owner),
        demo);
    list = openList();
    const std::optional<ShopStaff> demoCashier =
        store().byId(QStringLiteral("st_demo_cashier"), demo);
    ASSERT_TRUE(demoCashier.has_value());
    list->edit(*demoCashier);
    runFor(50);
    StaffEditorPage* page = editor();
    ASSERT_NE(page, nullptr);
    line(page, "staff_code")->setText(QStringLiteral("9"));
    EXPECT_FALSE(saveAndSettle(page));
    // This refusal comes from the store and not from the form's own checks, and its message
    // reaches the user as it is.
    EXPECT_EQ(notice(), QStringLiteral("บัญชีพนักงานร้านเดโม่ใช้ PIN 9364 คงที่ ไม่สามารถแก้ไขได้"));
    EXPECT_FALSE(page->isSaving());
    EXPECT_TRUE(child<QWidget>(page, QStringLiteral("staff_save"))->isEnabled());
    // The stored row equals the one read before the edit.
    EXPECT_EQ(store().byId(demoCashier->id, demo), demoCashier);
}

}  // namespace
}  // namespace korvanta
