/*
 * Drives the shop account store through loading, look-ups, login, registration and checked
 * changes, with an in-process engine standing behind it. A typical test seeds the stored list,
 * hydrates the store, runs one operation and then compares two views: what the store answers from
 * memory and what a separate engine reads back from preferences. Refusals are checked by their
 * exact message, and usually by the absence of any account or marker left behind. Faults, fences
 * and second engines are brought in at chosen moments, so the order of the steps inside a test is
 * often the very thing being tested.
 */
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/core/shop_scope/shop_key_families.h"
#include "app/services/sync/sale_history_rows.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_collection.h"
#include "store_test_support.h"
#include "support/whole_text.h"

using namespace korvanta;
using namespace korvanta::storetest;
using platform::Json;

namespace {
// Held as QString because they serve both as map keys for the stored list and as arguments to the
// look-ups.
const QString kDemo = QLatin1String(settings::kDemoStoreId);
const QString kPartner = QLatin1String(settings::kPartnerStoreId);
const QString kLegacyPartner = QLatin1String(settings::kPartnerLegacyStoreId);
}  // namespace

// ---- load --------------------------------------------------------------------

TEST_F(StoreTest, LoadKeepsRowsBeforeAnUnreadableOneAndAddsBuiltInAccounts) {
    Json list = Json::array();
    list.push_back(accountJson(kShop, ShopAuthStore::hashPassword(QStringLiteral("abcd"))));
    Json second = accountJson(kOther, QString());
    second["cloudPasswordEnabled"] = "true";  // only the boolean true counts
    list.push_back(second);
    // Reading ends at this string entry. The two rows in front of it are kept, while the
    // well-formed 0861111111 row behind it is not found after the load.
    list.push_back("not a map");
    list.push_back(accountJson(QStringLiteral("0861111111"), QString()));
    list.push_back(accountJson(kLegacyPartner, QString()));
    seed(list);
    load();

    ASSERT_TRUE(store().byStoreId(kShop));
    ASSERT_TRUE(store().byStoreId(kOther));
    EXPECT_FALSE(store().byStoreId(kOther)->cloudPasswordEnabled);
    EXPECT_FALSE(store().byStoreId(QStringLiteral("0861111111")));
    // The legacy partner row also sits behind the unreadable entry. Its removal from a readable
    // list is covered by LoadWritesBuiltInsOnceKeepsDemoCreationTimeAndRemovesLegacyPartner.
    EXPECT_FALSE(store().byStoreId(kLegacyPartner));
    const auto demo = store().byStoreId(kDemo);
    ASSERT_TRUE(demo);
    EXPECT_EQ(demo->branchName, QStringLiteral("สาขาสาธิต"));
    EXPECT_EQ(demo->staffRoster.size(), 3);
    const auto partner = store().byStoreId(kPartner);
    ASSERT_TRUE(partner);
    // The partner account was never seeded, so this login works only if the load added it with its
    // initial password.
    EXPECT_TRUE(f.run(
        store().loginWithPassword(QLatin1String(settings::kPartnerInitialPassword), kPartner)));

    // The write-back comes from a fresh read: the unreadable stored list
    // cannot be read again, so it stays as it was.
    const auto stored = storedAccounts(f);
    // The load would drop this row when writing the list back, so finding it still stored shows
    // that no write took place.
    EXPECT_TRUE(stored.count(kLegacyPartner));
}

TEST_F(StoreTest, ADamagedStoredListLeavesNoSecretInTheLog) {
    const QString secret = QStringLiteral("JBDUJ6KNLOQU7WGFHDTLU1RE");
    const QString hash = ShopAuthStore::hashPassword(QStringLiteral("pass-of-the-owner"));
    Json row = accountJson(kShop, hash);
    row["totpSecret"] = secret.toStdString();
    row["totpEnabled"] = true;
    const QString whole = platform::jsonDump(Json::array({row}));
    // This variant is well-formed JSON whose row holds text in a numeric field, so it fails while
    // the row is being converted and not while the text is being parsed.
    Json wrongType = row;
    wrongType["vatRate"] = "seven";
    // Ends six characters into the secret, and the log check below looks for exactly those six. A
    // message quoting the tail of the broken text would therefore be caught.
    const QString cutInSecret = whole.left(whole.indexOf(secret) + 6);
    // Ends two characters after whichever of the two values comes later, so both are whole in the
    // text but the array is never closed. Taking the maximum keeps this true whatever order the
    // keys are dumped in.
    const QString cutAfterBoth = whole.left(
        std::max(whole.indexOf(secret) + secret.size(), whole.indexOf(hash) + hash.size()) + 2);
    for (const QString& damaged :
         {cutInSecret, cutAfterBoth, platform::jsonDump(Json::array({wrongType}))}) {
        // A new engine for each variant, so that its store hydrates for the first time on exactly
        // this text.
        korvanta::testing::EngineFixture engine;
        ASSERT_TRUE(engine.run(engine.prefs->setString(kKey, damaged)));
        // Capturing starts after the damaged text is stored, so the lines examined come from the
        // hydrate.
        platform::LogCapture log;
        engine.run(engine.ctx->get<ShopAuthStore>().hydrate());
        EXPECT_EQ(log.count(QStringLiteral("shop accounts unreadable (")), 1);
        for (const QString& line : log.lines()) {
            // Fragments are searched for instead of the full values, because a log line that
            // quotes only part of the stored text would leak just as well.
            EXPECT_FALSE(line.contains(secret.left(6))) << line.toStdString();
            EXPECT_FALSE(line.contains(hash.right(16))) << line.toStdString();
        }
        EXPECT_EQ(engine.prefs->getString(kKey), damaged);  // left as stored
    }
}

TEST_F(StoreTest, LoadWritesBuiltInsOnceKeepsDemoCreationTimeAndRemovesLegacyPartner) {
    Json list = Json::array();
    // The row carries an outdated hash but a creation time of its own (2 January 2025, from
    // accountJson). The load has to replace the first and keep the second.
    Json oldDemo = accountJson(kDemo, QStringLiteral("stale"));
    list.push_back(oldDemo);
    list.push_back(accountJson(kLegacyPartner, QString()));
    list.push_back(accountJson(kShop, QString()));
    seed(list);
    load();

    // Not const, because the checks use operator[] of std::map. That operator inserts a missing
    // key, so the demo row is asserted to exist before it is read.
    auto stored = storedAccounts(f);
    EXPECT_EQ(stored.count(kLegacyPartner), 0u);
    ASSERT_EQ(stored.count(kDemo), 1u);
    EXPECT_EQ(stored[kDemo]["createdAt"], oldDemo["createdAt"]);
    // Plain equality works here because sha256Hash gives the same text for the same code.
    EXPECT_EQ(platform::qstr(stored[kDemo]["passwordHash"]),
              ShopAuthStore::sha256Hash(QLatin1String(settings::kDemoCode)));
    EXPECT_EQ(stored.count(kPartner), 1u);
    EXPECT_EQ(stored.count(kShop), 1u);

    // A second engine finds nothing to change and writes nothing.
    korvanta::testing::EngineFixture second(f);
    // Taken before the hydrate. A write-back, even one with identical content, would be expected
    // to show as a new revision, and settle gives a late one time to land.
    const quint64 before = second.prefs->revision(kKey);
    second.run(second.ctx->get<ShopAuthStore>().hydrate());
    second.settle();
    EXPECT_EQ(second.prefs->revision(kKey), before);
}

TEST_F(StoreTest, PartnerAddedByAnotherEngineMeanwhileIsKept) {
    // Another engine stores its own partner account before this write-back.
    korvanta::testing::EngineFixture other(f);
    // The password differs from the built-in one, which makes it visible below whether this row or
    // a freshly built partner account won.
    Json partner = accountJson(kPartner, ShopAuthStore::hashPassword(QStringLiteral("changed")));
    other.run(other.prefs->setString(kKey, platform::jsonDump(Json::array({partner}))));
    // This view has not reloaded yet: its load sees no partner and adds one
    // only if still missing.
    load();
    EXPECT_TRUE(f.run(store().loginWithPassword(QStringLiteral("changed"), kPartner)));
    // The same hash text means the row was kept as the other engine stored it, not rebuilt from
    // the built-in password.
    EXPECT_EQ(storedAccounts(f)[kPartner]["passwordHash"], partner["passwordHash"]);
}

TEST_F(StoreTest, FencedShopsAreNotLoadedNorAnswered) {
    seed(Json::array({accountJson(kShop, QString()), accountJson(kOther, QString())}));
    // This fence is in place before the load, so the row is in the stored list but must not be
    // answered afterwards.
    f.run(f.ctx->get<AccountDeletionLocalFence>().install({kShop}));
    load();
    EXPECT_FALSE(store().byStoreId(kShop));
    ASSERT_TRUE(store().byStoreId(kOther));
    // This fence comes after the shop was loaded and answered once. The look-up must respect it
    // straight away, with no second load.
    f.run(f.ctx->get<AccountDeletionLocalFence>().install({kOther}));
    EXPECT_FALSE(store().byStoreId(kOther));
}

TEST_F(StoreTest, ProviderAnswersTheEngineStoreAndStartsTheLoad) {
    ShopAuthStore& viaCell = f.ctx->providers().read(shopAuthStoreProvider);
    EXPECT_EQ(&viaCell, &store());
    // The test never calls hydrate itself, so reading the provider has to start it. The loop makes
    // up to 50 passes, settling queued work and moving the fixture's clock on, and the demo
    // account is the sign that loading is done because every load adds it.
    for (int i = 0; i < 50 && !store().byStoreId(kDemo); ++i) {
        f.settle();
        f.time.advance(10);
    }
    EXPECT_TRUE(store().byStoreId(kDemo));
}

// ---- look-ups ------------------------------------------------------------------

TEST_F(StoreTest, LookUps) {
    Json a = accountJson(kShop, QString());
    a["googleEmail"] = "shop@gmail.com";
    Json b = accountJson(kOther, QString());
    b["email"] = "Other@Mail.com";
    b["appleEmail"] = "other@icloud.com";
    // The address is still stored here, but the unlinked flag must keep it from matching.
    Json unlinked = accountJson(QStringLiteral("0861111111"), QString());
    unlinked["googleEmail"] = "gone@gmail.com";
    unlinked["googleLoginUnlinked"] = true;
    seed(Json::array({a, b, unlinked}));
    load();

    // An id newly made for a trial is not stored anywhere; it resolves to the one demo account.
    EXPECT_EQ(store().byStoreId(DemoShop::newTrialStoreId(f.time.nowUtc()))->storeId, kDemo);
    // Look-ups normalise the number first: separators are dropped and the +66 prefix becomes 0, so
    // +66 81-234-5678 is found as 0812345678.
    EXPECT_EQ(store().byStoreId(QStringLiteral("+66 81-234-5678"))->storeId, kShop);

    // A store id narrows the search to that shop. A blank one counts as not given, but one that
    // matches no shop, such as 021234567, gives no result instead of being ignored. The demo
    // address and a blank address find nothing.
    struct Case {
        QString email;
        std::optional<QString> storeId;
        QString expected;  // empty: none
    } cases[] = {
        {QStringLiteral(" SHOP@gmail.com "), std::nullopt, kShop},
        {QStringLiteral("shop@gmail.com"), QStringLiteral("  "), kShop},
        {QStringLiteral("shop@gmail.com"), QStringLiteral("021234567"), QString()},
        {QStringLiteral("shop@gmail.com"), kOther, QString()},
        {QStringLiteral("other@mail.com"), kOther, kOther},  // the contact e-mail matches too
        {QStringLiteral("gone@gmail.com"), std::nullopt, QString()},
        {QLatin1String(settings::kDemoAccountEmail), std::nullopt, QString()},
        {QStringLiteral(" "), std::nullopt, QString()},
    };
    for (const auto& c : cases) {
        const auto got = store().byGoogleEmail(c.email, c.storeId);
        EXPECT_EQ(got ? got->storeId : QString(), c.expected) << c.email.toStdString();
    }
    EXPECT_EQ(store().byAppleEmail(QStringLiteral("Other@iCloud.com"))->storeId, kOther);
    // The address belongs to kShop as a Google link, and the Apple look-up must not fall back to
    // it.
    EXPECT_FALSE(store().byAppleEmail(QStringLiteral("shop@gmail.com")));
}

TEST_F(StoreTest, LoginRefusesCloudPasswordShopsAndAcceptsTrailingSpaces) {
    Json cloud = accountJson(kOther, ShopAuthStore::hashPassword(QStringLiteral("abcd")));
    // This shop has the same valid hash of "abcd" as kShop, so its refused login can only come
    // from the cloud flag.
    cloud["cloudPasswordEnabled"] = true;
    seed(Json::array(
        {accountJson(kShop, ShopAuthStore::hashPassword(QStringLiteral("abcd"))), cloud}));
    load();
    struct Case {
        QString password, storeId;
        bool ok;
    } cases[] = {
        {QStringLiteral("abcd"), kShop, true},
        {QStringLiteral("abcd "), QStringLiteral("+66812345678"),
         true},  // registration hashed it trimmed
        {QStringLiteral("abcde"), kShop, false},
        {QStringLiteral("abcd"), kOther, false},
        {QStringLiteral("abcd"), QStringLiteral("0861111111"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bool(f.run(store().loginWithPassword(c.password, c.storeId))), c.ok)
            << c.password.toStdString();
}

TEST_F(StoreTest, OlderHashLoginsAreReStoredInTheCurrentForm) {
    const QString pass = QStringLiteral("abcd");
    // The two shops cover the two older hash forms, one each. Both must still log in, and the
    // upgrade happens after the login has already succeeded.
    seed(Json::array({accountJson(kShop, ShopAuthStore::legacyHash(pass)),
                      accountJson(kOther, ShopAuthStore::sha256Hash(pass))}));
    load();
    for (const QString& shop : {kShop, kOther}) {
        SCOPED_TRACE(shop.toStdString());
        ASSERT_TRUE(f.run(store().loginWithPassword(pass, shop)));
        platform::waitForWorkers();  // the new hash is made on a worker
        f.settle();                  // hands the hash back
        f.settle();                  // writes it
        const auto account = store().byStoreId(shop);
        ASSERT_TRUE(account);
        EXPECT_FALSE(ShopAuthStore::hashNeedsUpgrade(account->passwordHash));
        EXPECT_TRUE(ShopAuthStore::verifySecret(pass, account->passwordHash));
        // Memory and storage must hold the same new hash; otherwise the next start would bring the
        // old form back.
        EXPECT_EQ(platform::qstr(storedAccounts(f)[shop]["passwordHash"]), account->passwordHash);
        // Once current, a login keeps the stored hash.
        EXPECT_EQ(f.run(store().loginWithPassword(pass, shop)), account);
        // Waits as for an upgrade, so that a needless new hash would have arrived before the
        // comparison.
        platform::waitForWorkers();
        f.settle();
        EXPECT_EQ(store().byStoreId(shop), account);
    }
}

// ---- register ------------------------------------------------------------------

TEST_F(StoreTest, RegisterRefusalsInOrder) {
    load();
    // The first two rows carry more than one error, which is what fixes the order. The landline
    // number comes with an empty shop name and reports the phone; " abc  " is three characters
    // once trimmed, also with an empty name, and reports the password. The PIN is not trimmed, so
    // " 1234" is refused. The last form is valid in itself and fails only because the demo number
    // is taken.
    struct Case {
        ShopAuthStore::Registration r;
        const char* message;
    } cases[] = {
        {form(QStringLiteral("021234567"), QStringLiteral("abcd"), QStringLiteral("1234"),
              QString()),
         "เบอร์โทรไม่ถูกต้อง (ต้องเป็นมือถือ 10 หลัก)"},
        {form(kShop, QStringLiteral(" abc  "), QStringLiteral("1234"), QString()),
         "รหัสผ่านอย่างน้อย 4 ตัว"},
        {form(kShop, QStringLiteral("abcd"), QStringLiteral("1234"), QStringLiteral("   ")),
         "กรุณาระบุชื่อร้าน"},
        {form(kShop, QStringLiteral("abcd"), QStringLiteral("1234567")),
         "กำหนด PIN เจ้าของร้านเป็นตัวเลข 4–6 หลัก"},
        {form(kShop, QStringLiteral("abcd"), QStringLiteral(" 1234")),
         "กำหนด PIN เจ้าของร้านเป็นตัวเลข 4–6 หลัก"},
        {form(kDemo), "เบอร์นี้สมัครเปิดร้านแล้ว"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(f, store().registerShop(c.r)), QString::fromUtf8(c.message)) << c.message;
    EXPECT_FALSE(store().byStoreId(kShop));
}

TEST_F(StoreTest, RegisterPinIsTheWholeText) {
    load();
    // Unlike the password, the PIN gets no trimming: any form of 1234 with something extra at its
    // edge must be refused, not quietly shortened to a valid PIN.
    for (const QString& pin : korvanta::testing::strayEdgeForms(QStringLiteral("1234")))
        EXPECT_EQ(errorOf(f, store().registerShop(form(kShop, QStringLiteral("abcd"), pin))),
                  QStringLiteral("กำหนด PIN เจ้าของร้านเป็นตัวเลข 4–6 หลัก"))
            << korvanta::testing::visible(pin);
    EXPECT_FALSE(store().byStoreId(kShop));
    // The clean PIN then succeeds for the same shop, so the refused attempts left nothing behind
    // that would block it.
    EXPECT_TRUE(registerShop(form(kShop, QStringLiteral("abcd"), QStringLiteral("1234"))));
}

TEST_F(StoreTest, RegisterMakesADeviceOnlyShopWithItsOwner) {
    load();
    // The phone is given in its +66 form and the password with spaces around it. The shop is
    // stored as 0812345678, and the hash is of "pass1" without the spaces.
    const auto account =
        registerShop(form(QStringLiteral("+66812345678"), QStringLiteral(" pass1 ")));
    ASSERT_TRUE(account);
    EXPECT_EQ(account->storeId, kShop);
    EXPECT_EQ(account->email, QStringLiteral("owner@example.com"));
    EXPECT_TRUE(ShopAuthStore::verifySecret(QStringLiteral("pass1"), account->passwordHash));
    ASSERT_EQ(account->staffRoster.size(), 1);
    const ShopStaff& owner = account->staffRoster.first();
    // The owner's id is derived from the store id and so can be predicted; the PIN, in contrast,
    // is kept only as a hash that verifies.
    EXPECT_EQ(owner.id, QStringLiteral("st_local_owner_") + kShop);
    EXPECT_EQ(owner.role, StaffRole::owner);
    EXPECT_EQ(owner.storeId, kShop);
    EXPECT_TRUE(ShopAuthStore::verifySecret(QStringLiteral("1234"), owner.pinHash));
    EXPECT_EQ(store().byStoreId(kShop), account);
    EXPECT_TRUE(f.ctx->get<LocalShopCloudScope>().isKnownDeviceOnly(kShop));
    EXPECT_EQ(storedAccounts(f).count(kShop), 1u);

    // An owner name left blank takes the shop name.
    auto blankOwner = form(kOther);
    blankOwner.ownerName = QStringLiteral("  ");
    EXPECT_EQ(registerShop(blankOwner)->ownerName, QStringLiteral("ร้านทดสอบ"));
}

TEST_F(StoreTest, RegisterRefusedWriteLeavesTheMarkerButNoAccount) {
    load();
    // Only the account list refuses writes. The device-only marker is kept apart from it and still
    // gets through, which exposes the order of the two steps.
    f.prefs->faults().refuseWrites(kKey);
    EXPECT_EQ(errorOf(f, store().registerShop(form())),
              QStringLiteral("บันทึกบัญชีร้านไม่ได้ กรุณาลองใหม่"));
    EXPECT_FALSE(store().byStoreId(kShop));
    // The marker is written before the account.
    EXPECT_TRUE(f.ctx->get<LocalShopCloudScope>().isKnownDeviceOnly(kShop));
    EXPECT_EQ(storedAccounts(f).count(kShop), 0u);
}

TEST_F(StoreTest, RegisterRefusesLeftOversAndOtherEnginesRegistrations) {
    load();
    // One left-over value whose key ends in the shop's id is enough to refuse. This check runs
    // before the marker is set, as the marker assertion below shows.
    f.run(f.prefs->setString(QStringLiteral("tavrino_shop_profile_v1_") + kShop,
                             QStringLiteral("{}")));
    EXPECT_EQ(errorOf(f, store().registerShop(form())),
              QStringLiteral("พบข้อมูลร้านเดิมในเครื่องนี้ กรุณากู้คืนร้านเดิมก่อนสมัครใหม่"));
    EXPECT_FALSE(f.ctx->get<LocalShopCloudScope>().isKnownDeviceOnly(kShop));

    korvanta::testing::EngineFixture second(f);
    ShopAuthStore& s2 = second.ctx->get<ShopAuthStore>();
    // The second engine loads before kOther is registered by the first. Its refusal therefore
    // cannot rest on what this load read and has to come from the stored state.
    second.run(s2.hydrate());
    registerShop(form(kOther));
    EXPECT_EQ(errorOf(second, s2.registerShop(form(kOther))), QStringLiteral("เบอร์นี้สมัครเปิดร้านแล้ว"));
}

TEST_F(StoreTest, RegisterRefusesAShopWhoseSaleRowsAreStillStored) {
    load();
    korvanta::platform::PreferenceCollection rows(*f.prefs,
                                                  QString::fromLatin1(kSaleHistoryCollection));
    // Sales of another shop, or a removed sale, leave the number free.
    ASSERT_TRUE(f.run(rows.upsert(
        {{saleRowKeyText(saleKeyFor(kOther, QStringLiteral("s1"))), QStringLiteral("{}")},
         {saleRowKeyText(saleKeyFor(kShop, QStringLiteral("gone"))), QStringLiteral("{}")}})));
    ASSERT_TRUE(f.run(rows.remove({saleRowKeyText(saleKeyFor(kShop, QStringLiteral("gone")))})));
    const QString collision = QStringLiteral("พบข้อมูลร้านเดิมในเครื่องนี้ กรุณากู้คืนร้านเดิมก่อนสมัครใหม่");
    // Both kinds of row key count as left-overs: that of an ordinary sale and that of a sale row
    // that could not be read.
    for (const QString& key : {saleRowKeyText(saleKeyFor(kShop, QStringLiteral("s2"))),
                               unreadableRowKeyText(kShop, QStringLiteral("[1]"))}) {
        ASSERT_TRUE(f.run(rows.upsert({{key, QStringLiteral("{}")}})));
        EXPECT_EQ(errorOf(f, store().registerShop(form())), collision);
        EXPECT_FALSE(f.ctx->get<LocalShopCloudScope>().isKnownDeviceOnly(kShop));
        // Taken out again so that the next pass, and the read failure after the loop, cannot be
        // refused because of this row.
        ASSERT_TRUE(f.run(rows.remove({key})));
    }
    // No row of this shop remains, so the refusal comes from the failed read alone: being unable
    // to check is treated as a reason to stop, with a message different from that of a found
    // left-over.
    f.prefs->faults().failRowReads(QString::fromLatin1(kSaleHistoryCollection));
    EXPECT_EQ(errorOf(f, store().registerShop(form())),
              QStringLiteral("ยังตรวจข้อมูลร้านเดิมในเครื่องไม่ได้ กรุณาลองใหม่หรือกู้คืนข้อมูล"));
}

TEST_F(StoreTest, RegisterRefusesAShopWhoseMemberRowsAreStillStored) {
    load();
    // Member rows are keyed by a JSON array of shop id and member id, so the shop is recognised
    // from the first element.
    const auto keyOf = [](const QString& shop) {
        return platform::jsonDump(Json::array({shop.toStdString(), "m1"}));
    };
    const QString collision = QStringLiteral("พบข้อมูลร้านเดิมในเครื่องนี้ กรุณากู้คืนร้านเดิมก่อนสมัครใหม่");
    // Goes through the collections one at a time. The shop's own row is removed at the end of a
    // pass, while the row of kOther stays for the final registration.
    for (const char* collection : memberRowCollections()) {
        platform::PreferenceCollection rows(*f.prefs, QString::fromLatin1(collection));
        ASSERT_TRUE(f.run(rows.upsert({{keyOf(kOther), QStringLiteral("{}")}})));
        ASSERT_TRUE(f.run(rows.upsert({{keyOf(kShop), QStringLiteral("{}")}})));
        EXPECT_EQ(errorOf(f, store().registerShop(form())), collision) << collection;
        ASSERT_TRUE(f.run(rows.remove({keyOf(kShop)})));
    }
    // A failure in a single member collection is enough to refuse, even though this shop has no
    // member rows left.
    f.prefs->faults().failRowReads(QStringLiteral("korvanta_members_v1"));
    EXPECT_EQ(errorOf(f, store().registerShop(form())),
              QStringLiteral("ยังตรวจข้อมูลร้านเดิมในเครื่องไม่ได้ กรุณาลองใหม่หรือกู้คืนข้อมูล"));
    f.prefs->faults().clear();
    // Only another shop's members remain: the number is free.
    EXPECT_TRUE(registerShop());
}

TEST_F(StoreTest, RegisterRefusesProductPatchRowsLeftBehind) {
    load();
    // Here the shop id is part of the collection name, not of the row key. A row with a plain key
    // such as "p1" therefore already belongs to the shop.
    platform::PreferenceCollection rows(*f.prefs,
                                        QStringLiteral("korvanta_product_patches_v1_") + kShop);
    ASSERT_TRUE(f.run(rows.upsert({{QStringLiteral("p1"), QStringLiteral("{\"id\":\"p1\"}")}})));
    EXPECT_EQ(errorOf(f, store().registerShop(form())),
              QStringLiteral("พบข้อมูลร้านเดิมในเครื่องนี้ กรุณากู้คืนร้านเดิมก่อนสมัครใหม่"));
    EXPECT_EQ(storedAccounts(f).count(kShop), 0u);
}

TEST_F(StoreTest, RegisterOfAFencedShopFails) {
    load();
    // The fence is set after loading, so registration itself has to consult it. The error is the
    // bare code "store_deleted" and not a Thai sentence.
    f.run(f.ctx->get<AccountDeletionLocalFence>().install({kShop}));
    EXPECT_EQ(errorOf(f, store().registerShop(form())), QStringLiteral("store_deleted"));
    EXPECT_EQ(storedAccounts(f).count(kShop), 0u);
}

// ---- profile and roster copies -------------------------------------------------

TEST_F(StoreTest, ProfileCopyKeepsNameWhenBlankAndCopiesGivenValues) {
    load();
    registerShop();
    int changes = 0;
    // Connected after the registration, so only the notifications of the updates below are
    // counted.
    QObject::connect(&store(), &platform::ChangeNotifier::changed, [&] { ++changes; });
    ShopProfileChanges p;
    p.taxId = QStringLiteral("0105555555555");
    p.vatEnabled = true;
    // A blank name means no new name, while the values set in p are still copied.
    f.run(store().updateShopProfile(QStringLiteral("  "), kShop, p));
    auto a = store().byStoreId(kShop);
    EXPECT_EQ(a->shopName, QStringLiteral("ร้านทดสอบ"));
    EXPECT_EQ(a->taxId, QStringLiteral("0105555555555"));
    EXPECT_TRUE(a->vatEnabled);
    EXPECT_TRUE(a->pricesIncludeVat);
    // Several fields changed in that call, yet listeners are told once.
    EXPECT_EQ(changes, 1);
    // No profile values are passed here, so the tax id from the first update must survive; the
    // stored check below confirms it.
    f.run(store().updateShopProfile(QStringLiteral(" ร้านใหม่ "), kShop));
    EXPECT_EQ(store().byStoreId(kShop)->shopName, QStringLiteral("ร้านใหม่"));
    f.settle();
    EXPECT_EQ(platform::qstr(storedAccounts(f)[kShop]["taxId"]), QStringLiteral("0105555555555"));

    // The demo shop is left alone.
    const auto demo = store().byStoreId(kDemo);
    f.run(store().updateShopProfile(QStringLiteral("x"), kDemo, p));
    EXPECT_EQ(store().byStoreId(kDemo), demo);
}

TEST_F(StoreTest, RosterCopyIsRescopedAndDropsMembersWithoutId) {
    load();
    registerShop();
    ShopStaff cashier;
    cashier.id = QStringLiteral("st_1");
    cashier.storeId = QStringLiteral("elsewhere");
    cashier.name = QStringLiteral("แคชเชียร์");
    // A copy that differs only in its missing id, so the id alone decides that it is dropped.
    ShopStaff noId = cashier;
    noId.id.clear();
    // The shop is named by 66812345678, without the plus sign, and is still found as kShop. The
    // given list replaces the roster: the owner made at registration goes, which leaves one member
    // and not two.
    f.run(store().replaceStaffRoster({cashier, noId}, QStringLiteral("66812345678")));
    const auto roster = store().byStoreId(kShop)->staffRoster;
    ASSERT_EQ(roster.size(), 1);
    EXPECT_EQ(roster.first().storeId, kShop);
    f.settle();
    EXPECT_EQ(storedAccounts(f)[kShop]["staffRoster"].size(), 1u);
}

// ---- checked replacements -------------------------------------------------------

TEST_F(StoreTest, LinkSocialLinksAndIsGuarded) {
    load();
    registerShop();
    // An unknown shop is passed over silently. Had the call failed, f.run would have thrown and
    // ended the test.
    f.run(store().linkSocial(std::nullopt, QStringLiteral(" Me@Gmail.com "),
                             QStringLiteral("0861111111")));
    EXPECT_EQ(errorOf(f, store().linkSocial(std::nullopt, QStringLiteral("a@b.c"), kDemo)),
              DemoShop::mutableAccountMessage());
    EXPECT_EQ(errorOf(f, store().linkSocial(std::nullopt, QStringLiteral("a@b.c"), kShop,
                                            [] { return false; })),
              QStringLiteral("เจ้าของร้านเท่านั้นที่ตั้งค่าข้อมูลร้านและบัญชีได้"));

    f.run(store().linkSocial(std::nullopt, QStringLiteral(" Me@Gmail.com "), kShop,
                             [] { return true; }));
    EXPECT_EQ(store().byGoogleEmail(QStringLiteral("me@gmail.com"))->storeId, kShop);
    EXPECT_EQ(platform::qstr(storedAccounts(f)[kShop]["googleEmail"]),
              QStringLiteral("me@gmail.com"));
}

TEST_F(StoreTest, CheckedReplacementRefusesAnAccountReplacedMeanwhile) {
    load();
    registerShop();
    int calls = 0;
    // The callback is asked more than once during a link. It keeps answering true, so the refusal
    // can come only from the account having been replaced between two checks, not from missing
    // rights.
    auto authorize = [&] {
        // Another change replaces the account while the link is under way.
        if (++calls == 2)
            platform::detach(store().updateShopProfile(QStringLiteral("ร้านอื่น"), kShop),
                             QStringLiteral("profile"));
        return true;
    };
    EXPECT_EQ(errorOf(f, store().linkSocial(std::nullopt, QStringLiteral("me@gmail.com"), kShop,
                                            authorize)),
              QStringLiteral("ข้อมูลร้านเปลี่ยน กรุณาลองใหม่"));
    // Lets the detached profile update finish, so that the checks also cover its write and show no
    // trace of the link in it.
    f.settle();
    EXPECT_TRUE(store().byStoreId(kShop)->googleEmail.isEmpty());
    EXPECT_TRUE(platform::qstr(storedAccounts(f)[kShop]["googleEmail"]).isEmpty());
}

TEST_F(StoreTest, CheckedReplacementUndoesItsWriteWhenRightsEndAfterIt) {
    load();
    registerShop();
    // Rights end once the link has reached the stored list.
    auto authorize = [&] {
        return !f.prefs->getString(kKey)->contains(QStringLiteral("me@gmail.com"));
    };
    EXPECT_EQ(errorOf(f, store().linkSocial(std::nullopt, QStringLiteral("me@gmail.com"), kShop,
                                            authorize)),
              QStringLiteral("บันทึกการเชื่อมไม่สำเร็จ หรือสิทธิ์เปลี่ยน กรุณาลองใหม่"));
    EXPECT_TRUE(store().byStoreId(kShop)->googleEmail.isEmpty());
    EXPECT_TRUE(platform::qstr(storedAccounts(f)[kShop]["googleEmail"]).isEmpty());
    // Undoing the link restores the former row; it does not remove the shop from the list.
    EXPECT_EQ(storedAccounts(f).count(kShop), 1u);
}

TEST_F(StoreTest, RememberVerifiedGoogleOwner) {
    load();
    // kOther has no account on this device, so the first call has to create one from the proof
    // alone, with a shop name built from the id.
    VerifiedShopRecoveryProof proof{kOther, QStringLiteral("uid-1"),
                                    QStringLiteral("owner@gmail.com"), std::nullopt};
    const auto made = f.run(store().rememberVerifiedGoogleOwner([] { return true; }, proof));
    EXPECT_EQ(made->shopName, QStringLiteral("ร้าน ") + kOther);
    EXPECT_EQ(made->googleRecoveryUid, QStringLiteral("uid-1"));
    EXPECT_EQ(store().byGoogleEmail(QStringLiteral("owner@gmail.com"), kOther), made);
    EXPECT_EQ(storedAccounts(f).count(kOther), 1u);

    // The same shop and address with another uid must not take over the account that already
    // carries uid-1.
    proof.ownerUid = QStringLiteral("uid-2");
    EXPECT_EQ(errorOf(f, store().rememberVerifiedGoogleOwner([] { return true; }, proof)),
              QStringLiteral("บัญชี Google ของร้านเปลี่ยน กรุณาตรวจสอบสิทธิ์เจ้าของร้าน"));
    // Restored so that the next two refusals are due to the callback and the write fault and not
    // to the uid.
    proof.ownerUid = QStringLiteral("uid-1");
    // A callback that throws counts as not authorised.
    EXPECT_EQ(
        errorOf(f, store().rememberVerifiedGoogleOwner(
                       []() -> bool { throw platform::StateError(QStringLiteral("x")); }, proof)),
        QStringLiteral("เจ้าของร้านเท่านั้นที่ตั้งค่าข้อมูลร้านและบัญชีได้"));
    f.prefs->faults().refuseWrites(kKey);
    EXPECT_EQ(errorOf(f, store().rememberVerifiedGoogleOwner([] { return true; }, proof)),
              QStringLiteral("สิทธิ์หรือข้อมูลร้านเปลี่ยน กรุณาเข้าสู่ระบบใหม่"));
    // After three refusals the store still holds the account made by the first call, including
    // after the failed write.
    EXPECT_EQ(store().byStoreId(kOther), made);
}

TEST_F(StoreTest, RememberPasswordSessionSetsCloudMarks) {
    load();
    registerShop();
    ShopPasswordSession session;
    session.storeId = kShop;
    session.principalUid = QStringLiteral("shop_abc");
    session.credentialVersion = QStringLiteral("11111111-2222-4333-8444-555555555555");
    session.totpEnabled = true;

    // The built-in partner and a number that is not a mobile number are refused before any account
    // is touched.
    for (const QString& bad : {kPartner, QStringLiteral("021234567")}) {
        ShopPasswordSession s = session;
        s.storeId = bad;
        EXPECT_EQ(errorOf(f, store().rememberPasswordSession([] { return true; }, s)),
                  QStringLiteral("ข้อมูลยืนยันร้านไม่ถูกต้อง"));
    }
    ShopPasswordSession noUid = session;
    noUid.principalUid.clear();
    EXPECT_EQ(errorOf(f, store().rememberPasswordSession([] { return true; }, noUid)),
              QStringLiteral("ข้อมูลยืนยันร้านไม่ถูกต้อง"));

    // The existing registration is marked, not replaced: the shop name stays, but "abcd", valid
    // until now, no longer logs in on the device.
    const auto marked = f.run(store().rememberPasswordSession([] { return true; }, session));
    EXPECT_TRUE(marked->cloudPasswordEnabled);
    EXPECT_TRUE(marked->cloudPasswordTotpEnabled);
    EXPECT_EQ(marked->shopName, QStringLiteral("ร้านทดสอบ"));
    EXPECT_FALSE(f.run(store().loginWithPassword(QStringLiteral("abcd"), kShop)));
    EXPECT_EQ(storedAccounts(f)[kShop]["cloudPasswordEnabled"], true);

    // An expected account that is no longer held is refused.
    ShopPasswordEnrollment enrollment{kShop, session.principalUid, session.credentialVersion,
                                      false};
    // Succeeds because marked is still the held account, and thereby replaces it. Repeating the
    // call with the same marked must then fail. The enrollment's false also overrides the
    // second-factor mark set by the session.
    const auto stale =
        f.run(store().rememberPasswordEnrollment([] { return true; }, marked, enrollment));
    EXPECT_EQ(
        errorOf(f, store().rememberPasswordEnrollment([] { return true; }, marked, enrollment)),
        QStringLiteral("ข้อมูลร้านเปลี่ยน กรุณาลองใหม่"));
    EXPECT_FALSE(stale->cloudPasswordTotpEnabled);
}
