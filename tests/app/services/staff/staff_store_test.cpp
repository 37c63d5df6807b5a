/*
 * Tests the staff store from lookups and edits to PIN checks, owner upkeep and local persistence.
 * Tests that need existing data seed the stored rows, and sometimes the pending marks, before the
 * store is first used. They then compare three views that have to agree: the rows the store
 * answers with, the rows in local storage, and the pending ids of edited and deleted members kept
 * per shop. Where timing or storage faults matter, tasks are started and finished separately or
 * the storage is told to refuse writes.
 */
#include <QRegularExpression>
#include <functional>

#include "app/core/shop_scope/demo_shop.h"
#include "platform/async/workers.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "staff_test_support.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

// GoogleTest builds a new fixture for each test, so engine state does not carry over. Table tests
// that need a clean store per case make their own engine inside the loop.
class StaffStoreTest : public ::testing::Test {
protected:
    StaffEngine engine;
    StaffStore& store() { return engine.store(); }
};

TEST_F(StaffStoreTest, CreateStoresANewMemberHashedTrimmedAndNeverAsOwner) {
    // The input is untidy on purpose: padded code, name and PIN, a role that create() does not
    // grant, and the shop's number in its 66 form. The shop comes back as kShopA, so 66812345678
    // turns into 0812345678.
    const ShopStaff made = engine.run(
        store().create({QStringLiteral("  C7 "), QStringLiteral("  Noi "),
                        StaffPermissionSet{StaffPermission::sell}, QStringLiteral(" 4321 "),
                        StaffRole::owner, QStringLiteral("66812345678")}));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^st_[0-9a-f]{12}$")).match(made.id).hasMatch())
        << made.id.toStdString();
    // A request for an owner is lowered to admin rather than refused.
    EXPECT_EQ(made.role, StaffRole::admin);
    EXPECT_EQ(made.storeId, kShopA);
    EXPECT_EQ(made.name, QStringLiteral("Noi"));
    EXPECT_EQ(made.code, QStringLiteral("C7"));
    EXPECT_TRUE(ShopAuthStore::verifySecret(QStringLiteral("4321"), made.pinHash));
    EXPECT_FALSE(ShopAuthStore::hashNeedsUpgrade(made.pinHash));
    EXPECT_TRUE(made.active);

    // The returned member, the row in memory and the stored row must be equal, and the id must be
    // marked dirty for its shop.
    EXPECT_EQ(store().byId(made.id, kShopA), made);
    EXPECT_EQ(engine.storedRows(), QList<ShopStaff>{made});
    EXPECT_EQ(engine.pendingIds("dirtyByStore", kShopA), QStringList{made.id});
    EXPECT_TRUE(store().hasKnownRoster(kShopA));
}

TEST_F(StaffStoreTest, LookupsScopeRowsByNormalisedShopAndOrderThem) {
    // Stored with a formatted id: read back under its normalised form.
    engine.seedRows({staffRow("c2", "+66 81-234-5678", "bee"),
                     staffRow("o1", kShopA, "Zed", StaffRole::owner), staffRow("c1", kShopA, "Ann"),
                     staffRow("a1", kShopA, "mod", StaffRole::admin),
                     staffRow("c1", kShopB, "Other shop"), []() {
                         ShopStaff off = staffRow("c3", kShopA, "Cee");
                         off.active = false;
                         return off;
                     }()});
    // The owner Zed and the admin mod come first in spite of their names. The others follow as
    // Ann, bee, Cee, which plain character order would have made Ann, Cee, bee. The inactive c3 is
    // still listed here and drops out only in activeForStore().
    EXPECT_EQ(idsOf(store().forStore(kShopA)), (QStringList{"o1", "a1", "c1", "c2", "c3"}));
    EXPECT_EQ(idsOf(store().forStore(QStringLiteral("66812345678"))),
              idsOf(store().forStore(kShopA)));
    EXPECT_EQ(idsOf(store().activeForStore(kShopA)), (QStringList{"o1", "a1", "c1", "c2"}));
    EXPECT_EQ(store().byId(QStringLiteral("c2"))->storeId, kShopA);
    // A shop id that is empty or holds no digits matches no rows, instead of matching every shop.
    EXPECT_TRUE(store().forStore(QString()).isEmpty());
    EXPECT_TRUE(store().forStore(QStringLiteral("no digits")).isEmpty());

    // The same id in two shops: only a lookup with the shop finds it.
    EXPECT_FALSE(store().byId(QStringLiteral("c1")).has_value());
    EXPECT_EQ(store().byId(QStringLiteral("c1"), kShopB)->name, QStringLiteral("Other shop"));
    EXPECT_EQ(store().byId(QStringLiteral("a1"))->name, QStringLiteral("mod"));
    // containsId() asks only whether the id occurs in some shop, so it is true even for c1, where
    // byId() without a shop finds no single answer.
    EXPECT_TRUE(store().containsId(QStringLiteral("c1")));
    EXPECT_FALSE(store().containsId(QStringLiteral("zz")));
    EXPECT_FALSE(store().hasKnownRoster(QStringLiteral("0811111111")));
    EXPECT_FALSE(store().hasKnownRoster(QString()));
    // The demo shop's roster is known although nothing was seeded for it.
    EXPECT_TRUE(store().hasKnownRoster(DemoShop::storeId()));
}

TEST_F(StaffStoreTest, VerifyPinAcceptsOnlyTheActiveRowOfThatShop) {
    ShopStaff off = staffRow("off", kShopA, "Off");
    off.active = false;
    engine.seedRows({staffRow("c1", kShopA, "Ann"), off, staffRow("b1", kShopB, "Bee")});
    // The first two cases show that the PIN is trimmed and that the shop may be given in either
    // form. The rest fail one condition each: the PIN, the active flag, the shop or the id. A
    // refusal is an empty result, not an exception.
    const struct {
        const char* pin;
        const char* id;
        QString shop;
        bool ok;
    } cases[] = {
        {" 1234 ", "c1", kShopA, true}, {"1234", "c1", QStringLiteral("66812345678"), true},
        {"9999", "c1", kShopA, false},  {"1234", "off", kShopA, false},
        {"1234", "b1", kShopA, false},  {"1234", "missing", kShopA, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine
                      .run(store().verifyPin(QString::fromLatin1(c.pin), QString::fromLatin1(c.id),
                                             c.shop))
                      .has_value(),
                  c.ok)
            << c.pin << " " << c.id;
}

// The check runs on a worker; an edit landing meanwhile decides the answer.
TEST_F(StaffStoreTest, AnEditDuringThePinCheckIsHonoured) {
    struct Case {
        const char* what;
        std::function<void(ShopStaff&)> edit;
        // Name expected in the answer; no value means the check must be refused.
        std::optional<QString> answeredName;
    };
    // Declared outside the table because the lambda for the new PIN keeps a reference to it.
    const QString sha = ShopAuthStore::sha256Hash(QStringLiteral("9999"));
    const Case cases[] = {
        {"renamed", [](ShopStaff& r) { r.name = QStringLiteral("Anna"); }, QStringLiteral("Anna")},
        {"new pin", [&sha](ShopStaff& r) { r.pinHash = sha; }, std::nullopt},
        {"switched off", [](ShopStaff& r) { r.active = false; }, std::nullopt},
    };
    for (const Case& c : cases) {
        StaffEngine fresh;
        const ShopStaff row = staffRow("c1", kShopA, "Ann");
        fresh.seedRows({row});
        // Hydrated first, so that neither task below has to wait for loading and the edit falls
        // inside the PIN check.
        fresh.run(fresh.store().hydrate());
        // A QCoro task starts running when it is called, so the check is already under way with
        // the old row when the edit begins. Awaiting it here would let it finish before the edit
        // and test nothing.
        QCoro::Task<std::optional<ShopStaff>> check =
            fresh.store().verifyPin(QStringLiteral("1234"), QStringLiteral("c1"), kShopA);
        ShopStaff edited = row;
        c.edit(edited);
        QCoro::Task<ShopStaff> write = fresh.store().upsert(edited);
        const std::optional<ShopStaff> answer = fresh.run(std::move(check));
        // Finished before the engine goes out of scope, since the write works on that engine's
        // store.
        fresh.run(std::move(write));
        // The PIN 1234 matches the hash the row had at the start in all three cases. A rename must
        // show up as Anna in the answer, while a changed PIN or a switched-off row must turn the
        // match into a refusal.
        EXPECT_EQ(answer ? std::optional<QString>(answer->name) : std::nullopt, c.answeredName)
            << c.what;
    }
}

TEST_F(StaffStoreTest, AVerifiedOlderHashIsStoredAgainInTheCurrentForm) {
    ShopStaff old = staffRow("c1", kShopA, "Ann");
    // Two older hash forms are covered, this one on c1 and the SHA-256 form on c3. The row c2 is
    // never verified and so must not be touched.
    old.pinHash = ShopAuthStore::legacyHash(QStringLiteral("2580"));
    ShopStaff sha = staffRow("c3", kShopA, "Cee");
    sha.pinHash = ShopAuthStore::sha256Hash(QStringLiteral("2580"));
    engine.seedRows({old, staffRow("c2", kShopA, "Bee"), sha});
    ASSERT_TRUE(
        engine.run(store().verifyPin(QStringLiteral("2580"), QStringLiteral("c3"), kShopA)));
    platform::waitForWorkers();  // the new hash is made on a worker
    // The order matters: the worker has to produce the hash first, then the drain lets the store
    // take it in.
    engine.drain();
    EXPECT_FALSE(
        ShopAuthStore::hashNeedsUpgrade(store().byId(QStringLiteral("c3"), kShopA)->pinHash));

    // A wrong PIN must leave the older hash in place; replacing it would lock the member out or
    // let the wrong PIN in.
    EXPECT_FALSE(
        engine.run(store().verifyPin(QStringLiteral("0000"), QStringLiteral("c1"), kShopA)));
    engine.drain();
    EXPECT_EQ(store().byId(QStringLiteral("c1"), kShopA)->pinHash, old.pinHash);

    const auto verified =
        engine.run(store().verifyPin(QStringLiteral(" 2580 "), QStringLiteral("c1"), kShopA));
    ASSERT_TRUE(verified);
    platform::waitForWorkers();
    engine.drain();
    const QString current = store().byId(QStringLiteral("c1"), kShopA)->pinHash;
    EXPECT_FALSE(ShopAuthStore::hashNeedsUpgrade(current));
    // The PIN was entered with spaces around it. The new hash must be made from the trimmed 2580,
    // or this check would fail.
    EXPECT_TRUE(ShopAuthStore::verifySecret(QStringLiteral("2580"), current));
    // Index 0 is c1, the first row seeded; the upgrade has to reach storage and not just memory.
    EXPECT_EQ(engine.storedRows()[0].pinHash, current);
    // Sorted because c3 was upgraded before c1. The absence of c2 shows that only verified rows
    // are marked as edited.
    QStringList pending = engine.pendingIds("dirtyByStore", kShopA);
    pending.sort();
    EXPECT_EQ(pending, (QStringList{"c1", "c3"}));
    EXPECT_TRUE(
        engine.run(store().verifyPin(QStringLiteral("2580"), QStringLiteral("c1"), kShopA)));
    platform::waitForWorkers();
    engine.drain();
    EXPECT_EQ(store().byId(QStringLiteral("c1"), kShopA)->pinHash, current);  // once is enough
}

TEST_F(StaffStoreTest, RefusalsKeepTheirThaiMessages) {
    const QString demo = DemoShop::storeId();
    const QString demoEdit = QStringLiteral("บัญชีพนักงานร้านเดโม่ใช้ PIN 9364 คงที่ ไม่สามารถแก้ไขได้");
    // Even a new id is refused for the demo shop, so its roster cannot grow any more than it can
    // be edited.
    EXPECT_EQ(failureOf(engine, store().upsert(staffRow("x", demo, "X"))), demoEdit);
    EXPECT_EQ(failureOf(engine, store().updatePin(QStringLiteral("st_demo_cashier"),
                                                  QStringLiteral("1111"), demo)),
              demoEdit);
    EXPECT_EQ(
        failureOf(
            engine,
            store().create(
                {{}, QStringLiteral("X"), {}, QStringLiteral("1111"), StaffRole::cashier, demo})),
        demoEdit);
    EXPECT_EQ(failureOf(engine, store().deleteStaff(QStringLiteral("st_demo_cashier"), demo)),
              QStringLiteral("ไม่สามารถลบบัญชีพนักงานร้านเดโม่ได้"));
    // The shop id abc has no digits and leaves no shop to write to; the message asks the user to
    // sign out and in again.
    EXPECT_EQ(failureOf(engine, store().upsert(staffRow("x", QStringLiteral("abc"), "X"))),
              QStringLiteral("ไม่พบรหัสร้าน — ออกแล้วเข้าสู่ระบบใหม่"));
    // The refusals must leave no trace: the demo shop still has its three members and nothing has
    // reached storage.
    EXPECT_EQ(store().forStore(demo).size(), 3);
    EXPECT_TRUE(engine.storedRows().isEmpty());
}

TEST_F(StaffStoreTest, TheLastActiveOwnerCannotBeDeleted) {
    ShopStaff retired = staffRow("o2", kShopA, "Retired", StaffRole::owner);
    // With o2 switched off, o1 is the only active owner even though the shop has two owner rows.
    retired.active = false;
    engine.seedRows(
        {staffRow("o1", kShopA, "Boss", StaffRole::owner), retired, staffRow("c1", kShopA, "Ann")});
    // Taken before the refused delete, which must not move the revision, since nothing changed.
    const int revision = store().revision();

    EXPECT_EQ(failureOf(engine, store().deleteStaff(QStringLiteral("o1"), kShopA)),
              QStringLiteral("ลบเจ้าของร้านคนสุดท้ายไม่ได้ — ปิดการใช้งานแทน"));
    EXPECT_EQ(store().revision(), revision);
    EXPECT_EQ(store().forStore(kShopA).size(), 3);

    // The inactive owner may go while an active one stays; so may staff.
    engine.run(store().deleteStaff(QStringLiteral("o2"), kShopA));
    engine.run(store().deleteStaff(QStringLiteral("c1"), kShopA));
    // Deleting an unknown id succeeds quietly and leaves no deletion mark, so the list below holds
    // only o2 and c1.
    engine.run(store().deleteStaff(QStringLiteral("missing"), kShopA));
    EXPECT_EQ(idsOf(store().forStore(kShopA)), QStringList{"o1"});
    EXPECT_EQ(idsOf(engine.storedRows()), QStringList{"o1"});
    EXPECT_EQ(engine.pendingIds("deletedByStore", kShopA), (QStringList{"o2", "c1"}));
}

TEST_F(StaffStoreTest, OneOfTwoActiveOwnersCanBeDeleted) {
    engine.seedRows({staffRow("o1", kShopA, "Boss", StaffRole::owner),
                     staffRow("o2", kShopA, "Co", StaffRole::owner)});
    // Being an owner is no bar to deletion by itself; o2 is still active, so the shop keeps one.
    engine.run(store().deleteStaff(QStringLiteral("o1"), kShopA));
    EXPECT_EQ(idsOf(store().forStore(kShopA)), QStringList{"o2"});
}

TEST_F(StaffStoreTest, EnsureOwnerMakesRenamesOrKeepsTheOwner) {
    // Empty name and PIN bring in the defaults: the Thai placeholder name, code 1 and the default
    // owner PIN. The permissions stay unset rather than being written out on the row.
    const ShopStaff made = engine.run(store().ensureOwner(QString(), QString(), kShopA));
    EXPECT_EQ(made.role, StaffRole::owner);
    EXPECT_EQ(made.name, QStringLiteral("เจ้าของร้าน"));
    EXPECT_EQ(made.code, QStringLiteral("1"));
    EXPECT_FALSE(made.permissions.has_value());
    EXPECT_TRUE(
        engine.run(store().verifyPin(QLatin1String(settings::kDefaultOwnerPin), made.id, kShopA)));
    EXPECT_EQ(engine.storedRows(), QList<ShopStaff>{made});

    // The placeholder name gives way to a preferred one, once.
    const ShopStaff renamed =
        engine.run(store().ensureOwner(QStringLiteral(" Somchai "), QString(), kShopA));
    EXPECT_EQ(renamed.id, made.id);
    EXPECT_EQ(renamed.name, QStringLiteral("Somchai"));
    // The owner has a real name by now, so both the new name and the PIN 5555 are ignored.
    // Comparing whole rows also proves that the PIN hash was kept.
    const ShopStaff kept =
        engine.run(store().ensureOwner(QStringLiteral("Other"), QStringLiteral("5555"), kShopA));
    EXPECT_EQ(kept, renamed);
    EXPECT_EQ(store().forStore(kShopA).size(), 1);

    const ShopStaff withPin =
        engine.run(store().ensureOwner(QStringLiteral("B"), QStringLiteral(" 7777 "), kShopB));
    EXPECT_TRUE(engine.run(store().verifyPin(QStringLiteral("7777"), withPin.id, kShopB)));

    // The demo shop already has its owner. The call returns that row without renaming it to X, and
    // the stored rows below do not include it.
    const ShopStaff demo =
        engine.run(store().ensureOwner(QStringLiteral("X"), QString(), DemoShop::storeId()));
    EXPECT_EQ(demo.id, QStringLiteral("st_demo_owner"));
    EXPECT_EQ(idsOf(engine.storedRows()), (QStringList{made.id, withPin.id}));
}

TEST_F(StaffStoreTest, CollapseDuplicateOwnersKeepsOneByNameActivityAgeAndId) {
    const DateTime older = DateTime::local(2025, 1, 1), newer = DateTime::local(2026, 1, 1);
    struct Owner {
        const char* id;
        const char* name;
        bool active;
        DateTime createdAt;
    };
    // The rules apply in order: preferred name, active flag, earlier creation, then smaller id.
    // The first two cases use the same owners, and only the preferred name " A ", trimmed before
    // comparing, moves the choice from o2 to o1. Ids compare as text, so o10 comes before o9
    // because 1 sorts before 9.
    const struct {
        const char* what;
        Owner a, b;
        const char* prefer;
        const char* kept;
    } cases[] = {
        {"active beats older", {"o1", "A", false, older}, {"o2", "B", true, newer}, "", "o2"},
        {"preferred name beats active",
         {"o1", "A", false, older},
         {"o2", "B", true, newer},
         " A ",
         "o1"},
        {"older wins", {"o1", "A", true, newer}, {"o2", "B", true, older}, "", "o2"},
        {"smaller id wins", {"o9", "A", true, older}, {"o10", "B", true, older}, "", "o10"},
    };
    for (const auto& c : cases) {
        StaffEngine fresh;
        // A member who is not an owner is added to show that collapsing leaves such rows alone.
        QList<ShopStaff> rows{staffRow("c1", kShopA, "Ann")};
        for (const Owner& o : {c.a, c.b}) {
            ShopStaff r = staffRow(QString::fromLatin1(o.id), kShopA, QString::fromLatin1(o.name),
                                   StaffRole::owner);
            r.active = o.active;
            r.createdAt = o.createdAt;
            rows.append(r);
        }
        fresh.seedRows(rows);
        EXPECT_TRUE(
            fresh.run(fresh.store().collapseDuplicateOwners(kShopA, QString::fromUtf8(c.prefer))))
            << c.what;
        const QString kept = QString::fromLatin1(c.kept);
        const QString dropped =
            kept == QLatin1String(c.a.id) ? QLatin1String(c.b.id) : QLatin1String(c.a.id);
        EXPECT_EQ(idsOf(fresh.store().forStore(kShopA)), (QStringList{kept, "c1"})) << c.what;
        // The dropped owner must be marked as deleted for the shop, not merely vanish from the
        // list.
        EXPECT_EQ(fresh.pendingIds("deletedByStore", kShopA), QStringList{dropped}) << c.what;
        // The result tells whether anything was removed: true on the first run, false once a
        // single owner is left.
        EXPECT_FALSE(fresh.run(fresh.store().collapseDuplicateOwners(kShopA))) << c.what;
    }
}

TEST_F(StaffStoreTest, AWriteForOneShopLeavesEveryOtherShopsStoredRowsAlone) {
    const ShopStaff b1 = staffRow("b1", kShopB, "Bee");
    engine.seedRows({b1});
    // Called for its effect: this engine has to hold shop B with b1 alone before the other engine
    // adds b2.
    store();
    // The other engine of the process stores a row of shop B meanwhile.
    StaffEngine other(false, nullptr, engine.fixture.get());
    const ShopStaff b2 = other.run(other.store().upsert(staffRow("b2", kShopB, "Bo")));

    const ShopStaff a1 = engine.run(store().upsert(staffRow("a1", kShopA, "Ann")));
    QList<ShopStaff> stored = engine.storedRows();
    // Writing out the first engine's own list would give b1 and a1 and lose b2. The write must
    // start from what is stored and replace only shop A's rows.
    EXPECT_EQ(stored, (QList<ShopStaff>{b1, b2, a1}));
    // The write also brings b2 into this engine's memory, and the mark the other engine set for it
    // survives.
    EXPECT_EQ(store().byId(QStringLiteral("b2"), kShopB), b2);
    EXPECT_EQ(engine.pendingIds("dirtyByStore", kShopB), QStringList{"b2"});
    EXPECT_EQ(engine.pendingIds("dirtyByStore", kShopA), QStringList{"a1"});
}

TEST_F(StaffStoreTest, PendingStateIsStoredInBothFormsAndReadFromTheOlderOne) {
    engine.seedRows({staffRow("c1", kShopA, "Ann"), staffRow("c2", kShopA, "Bee")});
    engine.run(store().upsert(staffRow("c1", kShopA, "Ann 2")));
    engine.run(store().deleteStaff(QStringLiteral("c2"), kShopA));
    const Json p = engine.pending();
    // The older form is a flat list of edited ids plus a map from deleted id to shop. The newer
    // form groups both by shop, which keeps equal ids in different shops apart.
    EXPECT_EQ(p["dirty"], Json::parse(R"(["c1"])"));
    EXPECT_EQ(p["deleted"], Json::parse(R"({"c2":"0812345678"})"));
    EXPECT_EQ(p["dirtyByStore"], Json::parse(R"({"0812345678":["c1"]})"));
    EXPECT_EQ(p["deletedByStore"], Json::parse(R"({"0812345678":["c2"]})"));
    EXPECT_TRUE(jsonToTextList(p["knownStores"]).contains(kShopA));

    // A device that only wrote the older form: its marks still count.
    StaffEngine older;
    // The row c3 is still stored but carries a deletion mark, so it must stay hidden after
    // loading.
    older.seedRows({staffRow("c1", kShopA, "Ann"), staffRow("c3", kShopA, "Cee")});
    older.seedText(QLatin1String(StaffStore::kPendingKey),
                   QStringLiteral(R"({"dirty":["c1"],"deleted":{"c3":"66812345678"}})"));
    EXPECT_EQ(idsOf(older.store().forStore(kShopA)), QStringList{"c1"});
    // Any write saves the marks in the newer form. The bare id c1 ends up under the shop of its
    // row, and c3's shop 66812345678 is stored as 0812345678.
    older.run(older.store().upsert(staffRow("c9", kShopA, "New")));
    EXPECT_EQ(older.pendingIds("dirtyByStore", kShopA), (QStringList{"c1", "c9"}));
    EXPECT_EQ(older.pendingIds("deletedByStore", kShopA), QStringList{"c3"});
}

TEST_F(StaffStoreTest, AnUnreadablePendingStateNeverCostsTheStoredRows) {
    LogCapture log;
    engine.seedRows({staffRow("c1", kShopA, "Ann")});
    engine.seedText(QLatin1String(StaffStore::kPendingKey), QStringLiteral("{broken"));
    // A failed load still counts as loaded, and the built-in demo roster stays available.
    EXPECT_TRUE(store().loaded());
    EXPECT_TRUE(log.contains(QStringLiteral("staff hydrate failed: ")));
    EXPECT_EQ(store().forStore(DemoShop::storeId()).size(), 3);

    // The write has to fail as long as the pending text cannot be parsed. Saving from a store that
    // failed to load could overwrite c1, which the last check rules out.
    EXPECT_NE(failureOf(engine, store().upsert(staffRow("c2", kShopA, "Bee"))), QString());
    EXPECT_TRUE(
        log.contains(QStringLiteral("staff persist failed (korvanta::platform::FormatError)")));
    EXPECT_EQ(idsOf(engine.storedRows()), QStringList{"c1"});
}

TEST_F(StaffStoreTest, ARefusedLocalWriteFailsAndIsStoredByTheNextWrite) {
    store();
    // Only the key of the rows is refused, and only until clear() is called.
    engine.prefs().faults().refuseWrites(QLatin1String(StaffStore::kRowsKey));
    EXPECT_EQ(failureOf(engine, store().upsert(staffRow("c1", kShopA, "Ann"))),
              QStringLiteral("บันทึกข้อมูลในเครื่องไม่สำเร็จ"));
    // The failed save is reported to the caller, but the edit is not rolled back in memory. That
    // is how the next write can store c1 together with c2 and mark both as edited.
    EXPECT_TRUE(store().byId(QStringLiteral("c1"), kShopA));
    engine.prefs().faults().clear();
    engine.run(store().upsert(staffRow("c2", kShopA, "Bee")));
    EXPECT_EQ(idsOf(engine.storedRows()), (QStringList{"c1", "c2"}));
    EXPECT_EQ(engine.pendingIds("dirtyByStore", kShopA), (QStringList{"c1", "c2"}));
}

}  // namespace
