/*
 * Checks how accounting shares are made, sealed under a password, published to the cloud, revoked,
 * synced and opened by a viewer. The tests build a request, create a share through the store, and
 * compare three places: the store's own list, the cloud document and the preference text as a
 * fresh reader sees it. Injected cloud faults separate what the device knows from what the cloud
 * holds, and a later sync has to bring them together without undoing a revocation. Since create
 * and revoke do not raise when the cloud write fails, the tests read cloudPublished and lastError
 * to see the outcome.
 */
#include "app/services/tax/accounting_share_store.h"

#include <QRegularExpression>
#include <QThread>

#include "app/core/shop_scope/demo_shop.h"
#include "app/domain/build_settings.h"
#include "app/services/csv/purchase_tax_csv.h"
#include "app/services/csv/sales_csv.h"
#include "app/services/sync/cloud/cloud_test_support.h"
#include "platform/crypto/crypto.h"
#include "platform/crypto/password_seal.h"
#include "platform/ids/ids.h"
#include "platform/prefs/preference_store.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kStore = QString::fromLatin1(kShop);
const QString kOther = QStringLiteral("0898765432");
const QString kKey = QString::fromLatin1(AccountingShareStore::kKey);
const QString kPassword = QStringLiteral("abcd1234");
const DateTime kFrom = DateTime::local(2026, 11, 1);
// The period ends on a whole second, but entries later within that same second still belong to it.
const DateTime kTo = DateTime::local(2026, 11, 30, 23, 59, 59);
// Kept as fixed text on purpose. Building it with today's code would let a change in the key
// derivation or sealing pass unnoticed, so it must not be regenerated.
const char* const kOldShareFile =
    R"({"token":"5f0c2a9e7b1d4c3a8e6f0b2d4a6c8e01","storeId":"0812345678","shopName":"ร้านทองดี","taxId":"","passwordHash":"6086e7958c06dc51865b96ef67694070317eded7b3f6d1e4f5f4484b8cd3f78f","passwordSalt":"BQUFBQUFBQUFBQUFBQUFBQ==","createdAt":"2025-11-03T09:15:00.000","sendAt":"2025-11-03T09:15:00.000","expiresAt":"2035-11-03T09:15:00.000","includeSalesTax":false,"includePurchaseTax":true,"periodFrom":"2025-10-01T00:00:00.000","periodTo":"2025-10-31T23:59:59.000","salesReceiptsCsv":"","salesLinesCsv":"","purchaseTaxCsv":"ks1.5-Nh9XdYG9XS9weSIsJmFlQYFsxVMpitPb3IkjwC8G5zJf84lsOjxjEbGzsf0e0dOqYLc6v132U6TxN1OH_kQFBtHEqaqOgQS-9vENgEOTiYac_TSdjYKegHNHhy-xOFYZlVLZ1W_MFN","note":"ks1.lrpZgCWDc5nMRdrrPMbNUfw69Wed5NY_5AFedA1UTKI7mgBKhZgZR03uYvSSjesMs7ZUKphV_lGijPuPmuAfx7qKU3_AJ9iBPXqYBBPqxRec3KfdzgstyQOctLQK-6DxeQ","purchaseIds":["p1"],"cloudPublished":false,"v":2})";

// The id goes into both the supplier name and the invoice number, so each purchase gives its own
// row in the exported text and can be searched for by id.
PurchaseTaxEntry purchase(const QString& id, DateTime invoiceDate = DateTime::local(2026, 11, 10)) {
    PurchaseTaxEntry e;
    e.id = id;
    e.storeId = kStore;
    e.invoiceDate = invoiceDate;
    e.supplierName = QStringLiteral("บริษัท ทองดีค้าส่ง ") + id;
    e.invoiceNo = QStringLiteral("IV-") + id;
    e.amountExVat = 1000;
    e.vatAmount = 70;
    return e;
}

Sale saleAt(const QString& id, DateTime at, const QString& storeId = kStore) {
    return sale(id, {line(QStringLiteral("p_") + id, 1, 50)}, storeId, at);
}

class AccountingShareStoreTest : public ::testing::Test {
protected:
    CloudEngine cloud;
    LogCapture log;

    EngineContext& ctx() { return cloud.ctx(); }
    AccountingShareStore& shares() { return ctx().providers().read(accountingShareStoreProvider); }
    DateTime now() { return ctx().clock().now(); }

    // A request that create accepts as it stands, so each test changes only what it is about. The
    // blanks around the shop name are deliberate, as create has to trim them.
    AccountingShareRequest request() {
        AccountingShareRequest r;
        r.storeId = kStore;
        r.shopName = QStringLiteral(" ร้านทองดี ");
        r.taxId = QStringLiteral("0105555012345");
        r.password = kPassword;
        r.sendAt = now();
        r.expiresAt = now().addDays(30);
        r.periodFrom = kFrom;
        r.periodTo = kTo;
        return r;
    }
    AccountingShare create(AccountingShareRequest r) { return cloud.run(shares().create(r)); }
    // The message create fails with, or "" when it succeeds.
    QString refusal(AccountingShareRequest r) {
        try {
            create(std::move(r));
        } catch (const StateError& e) {
            return e.message();
        }
        return {};
    }
    // Keeps the default period, which must match the base's period or create refuses the
    // supplement.
    AccountingShare supplement(const AccountingShare& base, QList<PurchaseTaxEntry> purchases,
                               QString note = {}) {
        AccountingShareRequest r = request();
        r.supplementOf = base;
        r.purchases = std::move(purchases);
        r.note = std::move(note);
        return create(r);
    }
    // A wrong password gives an empty result, which is turned into an exception here. A damaged
    // text makes openShare throw a StateError of its own.
    AccountingShare opened(const AccountingShare& s) {
        const auto open = AccountingShareStore::openShare(s, kPassword);
        if (!open) throw std::runtime_error("did not open");
        return *open;
    }
    // Reads the store's current list, not the copy a test got from create, which does not change
    // when the share is later revoked or published. A missing token throws, so no test goes on
    // with an empty share.
    AccountingShare held(const QString& token) {
        for (const AccountingShare& s : shares().forStore(kStore))
            if (s.token == token) return s;
        throw std::runtime_error("not held");
    }
    std::optional<Json> doc(const QString& token) {
        return cloud.read(QStringLiteral("accountingShares/") + token);
    }
    // The device list as a freshly opened preference store reads it.
    QString storedText() {
        // Pending writes have to land first. The second preference store then reads the shared
        // backing, so the text is what was really saved and not what the first store holds in
        // memory.
        cloud.fixture->settle();
        PreferenceStore reopened(cloud.fixture->backing);
        return reopened.getString(kKey).value_or(QString());
    }
    // The tests call this before they first use the share store, so the text is in place when the
    // list is loaded.
    void store(const QString& text) {
        ASSERT_TRUE(cloud.run(cloud.fixture->prefs->setString(kKey, text)));
    }
};

// ---- create -----------------------------------------------------------------------

TEST_F(AccountingShareStoreTest, CreateRefusesWithTheFirstBrokenRuleAndStoresNothing) {
    // This share serves as the base for the supplements and is the only one that may remain after
    // the refusals.
    const AccountingShare base = create(request());
    AccountingShareRequest otherPeriod = request();
    otherPeriod.supplementOf = base;
    otherPeriod.periodFrom = DateTime::local(2026, 10, 1);
    // Copied from otherPeriod, then given the right period again, so the base's shop is the only
    // rule it breaks.
    AccountingShareRequest otherShop = otherPeriod;
    otherShop.periodFrom = kFrom;
    otherShop.supplementOf->storeId = kOther;
    AccountingShareRequest shortPassword = request();
    // Ten characters as typed but seven once trimmed, one short of the minimum.
    shortPassword.password = QStringLiteral("  1234567 ");
    AccountingShareRequest emoji = request();
    emoji.password = QStringLiteral("😀😀😀😀");  // 8 UTF-16 units, 4 characters
    // The expiry has to be later than the send time; equal is already too early.
    AccountingShareRequest sameInstant = request();
    sameInstant.expiresAt = sameInstant.sendAt;
    AccountingShareRequest demo = request();
    demo.storeId = DemoShop::storeId();
    // Makes the other shop device-only for the last case. The supplement case above has that shop
    // only in its base, so it is still refused for the base.
    cloud.makeDeviceOnly(kOther);
    AccountingShareRequest deviceOnly = request();
    deviceOnly.storeId = kOther;
    const struct {
        const char* name;
        AccountingShareRequest request;
        QString message;
    } cases[] = {
        {"password short once trimmed", shortPassword,
         AccountingShareStore::shortPasswordMessage()},
        {"four characters of two units each", emoji, AccountingShareStore::shortPasswordMessage()},
        {"expiry at the send time", sameInstant, AccountingShareStore::expiryMessage()},
        {"supplement of another period", otherPeriod,
         AccountingShareStore::supplementBaseMessage()},
        {"supplement of another shop", otherShop, AccountingShareStore::supplementBaseMessage()},
        {"demo shop", demo, DemoShop::externalConnectionMessage()},
        {"device-only shop", deviceOnly, LocalShopCloudScope::deviceOnlyMessage()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(c.request), c.message);
    }
    EXPECT_EQ(AccountingShareStore::shortPasswordMessage(),
              QStringLiteral("รหัสผ่านลิงก์ต้องมีอย่างน้อย 8 ตัวอักษร"));
    // Still just the base: none of the refused requests left a share behind.
    EXPECT_EQ(shares().forStore(kStore).size(), 1);
    // The lower bound from the other side: exactly eight characters after trimming are accepted.
    AccountingShareRequest eight = request();
    eight.password = QStringLiteral(" 12345678 ");
    EXPECT_EQ(refusal(eight), QString());
    AccountingShareRequest eightEmoji = request();
    // Eight characters in sixteen UTF-16 units. Together with the four-emoji case this shows that
    // the length counts characters, not units.
    eightEmoji.password = QStringLiteral("😀😀😀😀😀😀😀😀");
    EXPECT_EQ(refusal(eightEmoji), QString());
}

TEST_F(AccountingShareStoreTest, AShareMadeWithAShortPasswordStillOpens) {
    // A share file made before new passwords took 8 characters, password
    // "4321". A fixed text: the key derivation's settings cannot drift under
    // the shares already handed out.
    const AccountingShare old = AccountingShare::fromJson(jsonParse(kOldShareFile), now());
    // The minimum length is a rule for create alone; checking and opening accept the
    // four-character password, blanks around it included.
    EXPECT_TRUE(AccountingShareStore::verifyPassword(old, QStringLiteral(" 4321 ")));
    EXPECT_FALSE(AccountingShareStore::verifyPassword(old, QStringLiteral("4322")));
    const auto open = AccountingShareStore::openShare(old, QStringLiteral("4321"));
    ASSERT_TRUE(open);
    EXPECT_EQ(open->note, QStringLiteral("ส่งรอบตุลาคม"));
    EXPECT_EQ(open->purchaseTaxCsv, QStringLiteral("เลขที่,ยอด\nIV-1,1070.00\n"));
}

TEST_F(AccountingShareStoreTest, ASharePicksTheShopsLiveSalesOfThePeriodEndsIncluded) {
    // The first and last sales lie exactly on the two ends of the period, and both ends count.
    const Sale first = saleAt(QStringLiteral("s1"), kFrom);
    const Sale last = saleAt(QStringLiteral("s2"), kTo);
    Sale voided = saleAt(QStringLiteral("s3"), DateTime::local(2026, 11, 5));
    voided.status = SaleStatus::voided;
    AccountingShareRequest r = request();
    r.password = QStringLiteral(" abcd1234 ");
    r.note = QStringLiteral("  ส่งรอบพฤศจิกายน ");
    // Of these seven, s1, s2 and s7 belong in the share. The others are voided (s3), from another
    // shop (s4), one second early (s5) or one second late (s6). Index 6, used below, is s7.
    r.sales = {first, voided, saleAt(QStringLiteral("s4"), DateTime::local(2026, 11, 5), kOther),
               saleAt(QStringLiteral("s5"), kFrom.addSecs(-1)),
               saleAt(QStringLiteral("s6"), kTo.addSecs(1)), last,
               // Within the period's last second.
               saleAt(QStringLiteral("s7"), kTo.addMillis(500))};
    // Purchase p2 is dated the day after the period. p3 comes 999999 microseconds after kTo, still
    // inside its last second, so p1 and p3 remain.
    r.purchases = {purchase(QStringLiteral("p1")),
                   purchase(QStringLiteral("p2"), DateTime::local(2026, 12, 1)),
                   purchase(QStringLiteral("p3"), kTo.addMicros(999999))};
    const AccountingShare s = create(r);

    EXPECT_EQ(s.token.size(), 32);
    EXPECT_EQ(s.shopName, QStringLiteral("ร้านทองดี"));
    EXPECT_TRUE(s.cloudPublished);
    // The salt is 16 random-length-checked bytes, which padded base64 writes as 24 characters: six
    // groups of four.
    EXPECT_EQ(crypto::base64UrlDecode(s.passwordSalt)->size(), 16);
    EXPECT_EQ(s.passwordSalt.size(), 24);
    EXPECT_TRUE(
        QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")))
            .match(s.passwordHash)
            .hasMatch());
    EXPECT_EQ(s.purchaseIds, (QStringList{"p1", "p3"}));
    // The created share holds sealed texts, so the exports can be compared only after opening it.
    const AccountingShare open = opened(s);
    // Exporting the expected sales with the same CSV code checks which sales were picked and in
    // what order, and leaves the CSV format to its own tests.
    EXPECT_EQ(open.salesReceiptsCsv, SalesCsv::exportReceipts({first, last, r.sales[6]}));
    EXPECT_EQ(open.salesLinesCsv, SalesCsv::exportLines({first, last, r.sales[6]}));
    EXPECT_EQ(open.purchaseTaxCsv, PurchaseTaxCsv::exportEntries({r.purchases[0], r.purchases[2]}));
    EXPECT_EQ(open.note, QStringLiteral("ส่งรอบพฤศจิกายน"));
    // The blanks around a password never count.
    EXPECT_TRUE(AccountingShareStore::verifyPassword(s, QStringLiteral("abcd1234")));
    EXPECT_TRUE(AccountingShareStore::verifyPassword(s, QStringLiteral(" abcd1234 ")));
    EXPECT_FALSE(AccountingShareStore::verifyPassword(s, QStringLiteral("abcd1235")));
    ASSERT_TRUE(doc(s.token));
    EXPECT_EQ((*doc(s.token))["cloudPublished"], true);
    // A blank after the store id must not hide the shop's shares.
    EXPECT_EQ(shares().forStore(kStore + QLatin1Char(' ')).first().token, s.token);
}

TEST_F(AccountingShareStoreTest, AShareWithBothFilesOffCarriesThreeEmptyTexts) {
    AccountingShareRequest r = request();
    r.includeSalesTax = false;
    r.includePurchaseTax = false;
    // The request does carry a sale and a purchase of the period, so the empty texts come from the
    // two switches and not from a lack of data.
    r.sales = {saleAt(QStringLiteral("s1"), DateTime::local(2026, 11, 3))};
    r.purchases = {purchase(QStringLiteral("p1"))};
    const AccountingShare s = create(r);
    EXPECT_EQ(s.salesReceiptsCsv, QString());
    EXPECT_EQ(s.salesLinesCsv, QString());
    EXPECT_EQ(s.purchaseTaxCsv, QString());
    // An empty text is kept empty rather than sealed.
    EXPECT_EQ(s.note, QString());
    // No id is recorded for a purchase that was not sent; otherwise a later supplement would skip
    // it.
    EXPECT_TRUE(s.purchaseIds.isEmpty());
    // Opening has to accept empty texts, since there is nothing in them to unseal.
    EXPECT_EQ(opened(s).purchaseTaxCsv, QString());
}

TEST_F(AccountingShareStoreTest, ASupplementCarriesOnlyPurchasesNeverSentBefore) {
    // A share stored without ids (an older device's) sent p4 as a row of its
    // text.
    AccountingShare byText;
    byText.token = uuidV4Hex32();
    byText.storeId = kStore;
    byText.createdAt = DateTime::local(2026, 10, 2);
    // Left unsealed and without purchaseIds, so the invoice row in the text is the only trace that
    // p4 was sent.
    byText.purchaseTaxCsv = PurchaseTaxCsv::exportEntries({purchase(QStringLiteral("p4"))});
    store(jsonDump(Json::array({byText.toJson()})));
    AccountingShareRequest first = request();
    // The base share sends p1 and p2, so both are out for its supplements.
    first.purchases = {purchase(QStringLiteral("p1")), purchase(QStringLiteral("p2"))};
    const AccountingShare base = create(first);
    // An earlier share of October, revoked, sent p3 under its id.
    AccountingShareRequest october = request();
    october.periodFrom = DateTime::local(2026, 10, 1);
    october.periodTo = DateTime::local(2026, 10, 31, 23, 59, 59);
    october.purchases = {purchase(QStringLiteral("p3"), DateTime::local(2026, 10, 9))};
    // Revoking empties the share's texts, yet its purchase ids stay and p3 still counts as sent.
    cloud.run(shares().revoke(create(october).token));

    // Eight candidates: p1 and p2 went with the base, p3 with the revoked October share, p4 with
    // the share known only by its text, and p8 lies outside the period. That leaves p5, p6 and p7.
    const QList<PurchaseTaxEntry> now = {
        purchase(QStringLiteral("p1")),
        purchase(QStringLiteral("p2")),
        purchase(QStringLiteral("p3")),
        purchase(QStringLiteral("p4")),
        purchase(QStringLiteral("p5")),
        purchase(QStringLiteral("p6")),
        purchase(QStringLiteral("p7")),
        purchase(QStringLiteral("p8"), DateTime::local(2026, 12, 2))};
    AccountingShareRequest asked = request();
    asked.supplementOf = base;
    asked.purchases = now;
    // A supplement carries purchases only, so this sale must not show up even though it falls in
    // the period.
    asked.sales = {saleAt(QStringLiteral("s1"), DateTime::local(2026, 11, 3))};
    const AccountingShare extra = create(asked);
    EXPECT_EQ(extra.purchaseIds, (QStringList{"p5", "p6", "p7"}));
    EXPECT_FALSE(extra.includeSalesTax);
    EXPECT_EQ(extra.supplementOf, base.token);
    const AccountingShare open = opened(extra);
    EXPECT_EQ(open.salesReceiptsCsv, QString());
    // The store writes the heading with the number of purchases itself. The request's own note
    // follows on the next line, and here it is empty.
    EXPECT_EQ(open.note, QStringLiteral("เอกสารภาษีซื้อเพิ่มเติมของรอบเดิม · 3 รายการ\n"));

    // A supplement of a supplement points to the first share of the chain.
    const AccountingShare again =
        supplement(extra, {purchase(QStringLiteral("p9"))}, QStringLiteral(" ใบที่มาช้า "));
    // Here the supplement was made from extra, yet it names base, so all supplements of a round
    // point at one share.
    EXPECT_EQ(again.supplementOf, base.token);
    EXPECT_EQ(opened(again).note, QStringLiteral("เอกสารภาษีซื้อเพิ่มเติมของรอบเดิม · 1 รายการ\nใบที่มาช้า"));

    AccountingShareRequest nothing = request();
    nothing.supplementOf = base;
    // The first seven are p1 to p7, all sent by now. A supplement with nothing new is refused
    // instead of created empty.
    nothing.purchases = now.mid(0, 7);
    EXPECT_EQ(refusal(nothing), AccountingShareStore::nothingToSupplementMessage());
}

// ---- sealing ----------------------------------------------------------------------

TEST_F(AccountingShareStoreTest, NeitherTheCloudNorTheDeviceListHoldsTheFilesReadably) {
    AccountingShareRequest r = request();
    r.sales = {saleAt(QStringLiteral("s1"), DateTime::local(2026, 11, 3))};
    r.purchases = {purchase(QStringLiteral("p1"))};
    r.note = QStringLiteral("ฝากตรวจใบกำกับด้วย");
    const AccountingShare s = create(r);
    const QString cloudText = jsonDump(*doc(s.token));
    const QString listText = storedText();
    // One piece of each kind of content, plus the password itself, which must not be stored
    // anywhere either.
    for (const QString& secret : {QStringLiteral("R-s1"), QStringLiteral("ทองดีค้าส่ง"),
                                  QStringLiteral("IV-p1"), r.note, kPassword}) {
        SCOPED_TRACE(secret.toStdString());
        EXPECT_FALSE(cloudText.contains(secret));
        EXPECT_FALSE(listText.contains(secret));
    }
    // The token is kept readable, which proves that the list really holds this share and that the
    // searches above looked at the right text.
    EXPECT_TRUE(listText.contains(s.token));
    EXPECT_EQ(jsonParse(listText)[0]["v"], 2);
    // A wrong password is an ordinary answer, not an error, and so gives an empty result.
    EXPECT_EQ(AccountingShareStore::openShare(s, QStringLiteral("abcd1235")), std::nullopt);

    // Texts are bound to their share and field.
    const AccountingShare other = create(r);
    AccountingShare flipped = s;
    // Changes a single character to another valid letter, so the text keeps its form and only its
    // content is wrong.
    flipped.purchaseTaxCsv[20] = flipped.purchaseTaxCsv[20] == u'A' ? u'B' : u'A';
    AccountingShare moved = s;
    // The same share and password but a text from another field, which must not open in this
    // place.
    moved.purchaseTaxCsv = s.note;
    AccountingShare pasted = s;
    // The same field and password but from another share, even though both were made from one
    // request.
    pasted.salesLinesCsv = other.salesLinesCsv;
    // The password is right in each case, so the failure comes from the texts and has to be a
    // StateError, not the empty result of a wrong password.
    for (const AccountingShare& bad : {flipped, moved, pasted}) {
        try {
            AccountingShareStore::openShare(bad, kPassword);
            ADD_FAILURE() << "opened";
        } catch (const StateError& e) {
            EXPECT_EQ(e.message(), AccountingShareStore::invalidShareMessage());
        }
    }
}

TEST_F(AccountingShareStoreTest, TheProofDependsOnPasswordSaltAndPrefixAlone) {
    // A fixed salt makes the hash repeatable, so two calls can be compared.
    const QString salt = crypto::base64UrlEncode(QByteArray(16, '\x07'));
    const QString hash = AccountingShareStore::hashPassword(kPassword, salt);
    EXPECT_EQ(AccountingShareStore::hashPassword(QStringLiteral(" abcd1234"), salt), hash);
    // Spells out the whole recipe: the prefix and the trimmed password go into the key derivation
    // with the decoded salt, and the stored hash is the SHA-256 of the proof part. Changing any
    // step would lock out shares already handed out.
    EXPECT_EQ(hash, crypto::sha256Hex(
                        crypto::derivePasswordKeys(
                            QByteArray(settings::kAccountingSharePasswordPrefix) + "abcd1234",
                            QByteArray(16, '\x07'))
                            ->proof));
    // A salt the function cannot use gives an empty hash instead of a weaker one.
    EXPECT_EQ(AccountingShareStore::hashPassword(kPassword, QStringLiteral("c2hvcnQ=")), QString());

    AccountingShare s;
    s.passwordSalt = salt;
    s.passwordHash = hash;
    EXPECT_TRUE(AccountingShareStore::verifyPassword(s, kPassword));
    AccountingShare otherPrefix = s;
    // The same password and salt under another prefix give a different proof.
    otherPrefix.passwordHash = crypto::sha256Hex(
        crypto::derivePasswordKeys("quorvel-split-v0|abcd1234", QByteArray(16, '\x07'))->proof);
    AccountingShare upperCase = s;
    // The stored hash is compared as lower-case text, so the same digits in upper case do not
    // match.
    upperCase.passwordHash = hash.toUpper();
    AccountingShare noSalt = s;
    // With no salt there is nothing to derive the proof from, and the check has to fail rather
    // than throw.
    noSalt.passwordSalt.clear();
    for (const AccountingShare& bad : {otherPrefix, upperCase, noSalt})
        EXPECT_FALSE(AccountingShareStore::verifyPassword(bad, kPassword));
}

// ---- revoke, sync, import -----------------------------------------------------------

TEST_F(AccountingShareStoreTest, ARevocationThatMissedTheCloudIsPublishedByTheNextSync) {
    AccountingShareRequest r = request();
    r.purchases = {purchase(QStringLiteral("p1"))};
    r.note = QStringLiteral("โน้ต");
    const AccountingShare s = create(r);
    // The count of -1 keeps the fault active until it is removed, so retries inside revoke cannot
    // get through.
    const quint64 fault = cloud.db->injectError(QStringLiteral("accountingShares"), CloudOp::Set,
                                                CloudErrorCode::Unavailable, -1);
    // Returns normally although the cloud write fails; the failure shows in lastError and in the
    // log.
    cloud.run(shares().revoke(s.token));
    AccountingShare held = shares().forStore(kStore).first();
    EXPECT_TRUE(held.revokedAt);
    EXPECT_FALSE(held.cloudPublished);
    // The three texts are dropped from the device at once, without waiting for the cloud. The
    // purchase ids stay, because supplements need to know what was sent.
    EXPECT_EQ(held.purchaseTaxCsv + held.note + held.salesLinesCsv, QString());
    EXPECT_EQ(held.purchaseIds, s.purchaseIds);
    EXPECT_EQ(shares().lastError(), AccountingShareStore::revokeUnpublishedMessage());
    EXPECT_TRUE(log.contains(QStringLiteral("accounting share cloud publish failed: ")));
    // Until the next sync the cloud copy still reads as open, which is why cloudPublished has to
    // be false.
    EXPECT_FALSE((*doc(s.token)).contains("revokedAt"));

    cloud.db->removeFault(fault);
    cloud.run(shares().syncStore(kStore));
    held = shares().forStore(kStore).first();
    EXPECT_TRUE(held.revokedAt);
    EXPECT_TRUE(held.cloudPublished);
    EXPECT_EQ(shares().lastError(), std::nullopt);
    EXPECT_TRUE(shares().lastSyncedAt());
    EXPECT_TRUE((*doc(s.token)).contains("revokedAt"));
    // Publishing a revocation also empties the file texts in the cloud.
    EXPECT_EQ((*doc(s.token))["purchaseTaxCsv"], "");

    // The share file saved before the revocation does not reopen the link.
    const std::optional<DateTime> revokedAt = held.revokedAt;
    // The variable s is the copy from before the revocation, so it still has its sealed texts and
    // no revokedAt.
    cloud.run(shares().importSharePack(s));
    held = shares().forStore(kStore).first();
    EXPECT_EQ(held.revokedAt, revokedAt);
    EXPECT_TRUE(held.cloudPublished);
    EXPECT_EQ(held.purchaseTaxCsv, QString());
    try {
        // A share with no token or shop is refused as an invalid file.
        cloud.run(shares().importSharePack(AccountingShare{}));
        ADD_FAILURE() << "imported";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), AccountingShareStore::invalidShareMessage());
    }
}

TEST_F(AccountingShareStoreTest, SyncTakesTheCloudCopyOverAnUnrevokedLocalOne) {
    const AccountingShare kept = create(request());
    const AccountingShare revokedHere = create(request());
    Json changed = *doc(kept.token);
    changed["shopName"] = "ชื่อใหม่";
    // The flag inside a cloud document is not to be believed: a share read from the cloud is
    // published by that very fact, and the loop below expects true.
    changed["cloudPublished"] = false;
    cloud.put(QStringLiteral("accountingShares/") + kept.token, changed);
    // Another device's copy not yet revoked.
    const Json stale = *doc(revokedHere.token);
    // Limited to three failures, so unlike a count of -1 it needs no removal before the sync.
    cloud.db->injectError(QStringLiteral("accountingShares"), CloudOp::Set,
                          CloudErrorCode::Unavailable, 3);
    cloud.run(shares().revoke(revokedHere.token));
    // Puts the unrevoked copy back, so the sync meets a cloud version that contradicts the local
    // revocation.
    cloud.put(QStringLiteral("accountingShares/") + revokedHere.token, stale);
    AccountingShare fromOtherDevice = kept;
    // A new token makes this a share that exists only in the cloud.
    fromOtherDevice.token = uuidV4Hex32();
    fromOtherDevice.cloudPublished = false;
    cloud.put(QStringLiteral("accountingShares/") + fromOtherDevice.token,
              fromOtherDevice.toJson());

    cloud.run(shares().syncStore(kStore));
    const QList<AccountingShare> list = shares().forStore(kStore);
    ASSERT_EQ(list.size(), 3);
    for (const AccountingShare& s : list) {
        SCOPED_TRACE(s.token.toStdString());
        EXPECT_TRUE(s.cloudPublished);
        // For a share not revoked here the cloud's fields replace the local ones.
        if (s.token == kept.token) EXPECT_EQ(s.shopName, QStringLiteral("ชื่อใหม่"));
        // The revocation goes the other way: the older cloud copy must not reopen the share, and
        // the sync writes the revocation to the cloud.
        if (s.token == revokedHere.token) EXPECT_TRUE(s.revokedAt);
    }
    EXPECT_TRUE((*doc(revokedHere.token)).contains("revokedAt"));
    // A share learned from the cloud is saved on the device too, not only kept in memory.
    EXPECT_TRUE(storedText().contains(fromOtherDevice.token));
}

TEST_F(AccountingShareStoreTest, OnlyOneSyncRunsAndDemoOrDeviceOnlyShopsNeverSync) {
    create(request());
    // Blocks the sync while it reads the cloud's list, so it stays unfinished while a second one
    // is asked for.
    const quint64 hang = cloud.db->injectHang(QStringLiteral("accountingShares"), CloudOp::Query);
    auto first = start(shares().syncStore(kStore));
    // Gives the started task a limited number of turns to reach its running state without moving
    // the clock.
    for (int i = 0; i < 20 && !shares().syncing(); ++i) cloud.advance(0);
    EXPECT_TRUE(shares().syncing());
    // Returns at once although the first sync is stuck. Had it queued behind the first, this call
    // would never finish.
    cloud.run(shares().syncStore(kStore));
    EXPECT_TRUE(shares().syncing());
    EXPECT_FALSE(shares().lastSyncedAt());
    cloud.db->removeFault(hang);
    // Now the clock moves as well, in steps of 10 ms up to one second, until the first sync is
    // done.
    for (int i = 0; i < 100 && !first->done; ++i) cloud.advance(10);
    ASSERT_TRUE(first->done);
    EXPECT_FALSE(shares().syncing());
    EXPECT_TRUE(shares().lastSyncedAt());

    // A failing list is reported, never raised.
    cloud.db->injectError(QStringLiteral("accountingShares"), CloudOp::Query,
                          CloudErrorCode::PermissionDenied, -1);
    cloud.run(shares().syncStore(kStore));
    EXPECT_EQ(shares().lastError(), AccountingShareStore::syncFailedMessage());
    EXPECT_EQ(log.count(QStringLiteral("accounting share sync failed: ")), 1);

    cloud.db->clearFaults();
    const std::optional<DateTime> synced = shares().lastSyncedAt();
    // Moves the clock on, so that a sync wrongly run below would leave a different lastSyncedAt.
    cloud.advance(1000);
    cloud.makeDeviceOnly(kOther);
    for (const QString& id : {DemoShop::storeId(), kOther}) {
        cloud.run(shares().syncStore(id));
        EXPECT_EQ(shares().lastSyncedAt(), synced);
        // The old error has to survive: a skipped shop neither clears nor replaces the state of
        // the last real sync.
        EXPECT_EQ(shares().lastError(), AccountingShareStore::syncFailedMessage());
    }
}

TEST_F(AccountingShareStoreTest, TheViewerReadsTheCloudAndUnlocksOnlyAnAccessibleShare) {
    AccountingShareRequest r = request();
    r.purchases = {purchase(QStringLiteral("p1"))};
    const AccountingShare s = create(r);
    // An unknown token is answered with an empty result and one log line, not with an exception.
    EXPECT_EQ(
        cloud.run(shares().fetchForViewer(QStringLiteral("0123456789abcdef0123456789abcdef"))),
        std::nullopt);
    EXPECT_EQ(log.count(QStringLiteral("accounting share cloud fetch failed: ")), 1);

    const std::optional<AccountingShare> read = cloud.run(shares().fetchForViewer(s.token));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->statusLabel(now()), QStringLiteral("ใช้งานได้"));
    // Takes the share as fetched and returns a readable copy; blanks around the password are
    // ignored here too.
    const auto unlocked =
        cloud.run(shares().fetchUnlockedForViewer(*read, QStringLiteral(" abcd1234")));
    ASSERT_TRUE(unlocked);
    EXPECT_EQ(unlocked->purchaseTaxCsv, PurchaseTaxCsv::exportEntries(r.purchases));
    EXPECT_EQ(cloud.run(shares().fetchUnlockedForViewer(*read, QStringLiteral("abcd1235"))),
              std::nullopt);
    // What the device writes next stays sealed.
    create(request());
    // Creating a share writes the list again, so an unlocked copy that had slipped into it would
    // now appear as readable text.
    EXPECT_FALSE(storedText().contains(QStringLiteral("IV-p1")));

    // Revoked on this device while the cloud copy still reads as open.
    cloud.db->injectError(QStringLiteral("accountingShares"), CloudOp::Set,
                          CloudErrorCode::Unavailable, 3);
    cloud.run(shares().revoke(s.token));
    EXPECT_FALSE((*doc(s.token)).contains("revokedAt"));
    // The password is right and the cloud copy is open, so only the revocation known to this
    // device can refuse here.
    EXPECT_EQ(cloud.run(shares().fetchUnlockedForViewer(*read, kPassword)), std::nullopt);
    EXPECT_TRUE(held(s.token).revokedAt);
}

TEST_F(AccountingShareStoreTest, ARevocationReachesTheCloudPastAShareTooLargeForIt) {
    AccountingShareRequest monthly = request();
    monthly.purchases = {purchase(QStringLiteral("p1"))};
    const AccountingShare month = create(monthly);
    ASSERT_TRUE(month.cloudPublished);
    // A year's files: newer, so listed first, and never fits a document.
    AccountingShareRequest yearly = request();
    yearly.periodFrom = DateTime::local(2026, 1, 1);
    // This gives 1638400 hex digits. Each carries four random bits, so even perfect compression
    // leaves about 800 KiB.
    yearly.note = QString::fromLatin1(secureRandomBytes(800 * 1024).toHex());
    // Makes the yearly share clearly newer than the monthly one; with equal creation times the
    // order of the list would not be certain.
    cloud.advance(1000);
    const AccountingShare year = create(yearly);
    EXPECT_FALSE(year.cloudPublished);
    // Marks a share that is too large for the cloud, as opposed to one that is only waiting for
    // the next sync.
    EXPECT_TRUE(shares().keptOnDevice(year.token));
    EXPECT_FALSE(shares().keptOnDevice(month.token));

    const quint64 fault = cloud.db->injectError(QStringLiteral("accountingShares"), CloudOp::Set,
                                                CloudErrorCode::Unavailable, -1);
    // Leaves two unpublished shares: the large one, which can never go up, and this revocation,
    // which must.
    cloud.run(shares().revoke(month.token));
    EXPECT_EQ(shares().lastError(), AccountingShareStore::revokeUnpublishedMessage());
    cloud.db->removeFault(fault);

    cloud.run(shares().syncStore(kStore));
    ASSERT_TRUE(doc(month.token));
    // The revocation arrived although the oversized share comes before it in the list.
    EXPECT_TRUE((*doc(month.token)).contains("revokedAt"));
    EXPECT_EQ((*doc(month.token))["purchaseTaxCsv"], "");
    EXPECT_TRUE(held(month.token).cloudPublished);
    EXPECT_FALSE(doc(year.token));
    EXPECT_FALSE(held(year.token).cloudPublished);
    EXPECT_TRUE(shares().keptOnDevice(year.token));
    // Kept on the device is no sync failure.
    EXPECT_EQ(shares().lastError(), std::nullopt);
    EXPECT_TRUE(shares().lastSyncedAt());
    // The device copy keeps its sealed texts and still opens in full.
    EXPECT_EQ(opened(held(year.token)).note, yearly.note);
}

TEST_F(AccountingShareStoreTest, AShareThatFailsStopsNoOtherAndRevocationsGoFirst) {
    const AccountingShare revoked = create(request());
    // Everything written until this fault is removed stays on the device, which leaves three
    // shares for the sync to publish.
    const quint64 down = cloud.db->injectError(QStringLiteral("accountingShares"), CloudOp::Set,
                                               CloudErrorCode::Unavailable, -1);
    const AccountingShare refused = create(request());
    const AccountingShare waiting = create(request());
    cloud.run(shares().revoke(revoked.token));
    cloud.db->removeFault(down);
    // Narrowed to one share's document, so its writes keep being refused while the others can go
    // through.
    cloud.db->injectError(QStringLiteral("accountingShares/") + refused.token, CloudOp::Set,
                          CloudErrorCode::PermissionDenied, -1);
    // Fails the reading of the list but not the writing of single documents, which is what lets a
    // revocation pass on its own.
    const quint64 noList = cloud.db->injectError(QStringLiteral("accountingShares"), CloudOp::Query,
                                                 CloudErrorCode::Unavailable, -1);

    // The list cannot be read: the revocation is published all the same,
    // the other shares wait for a list.
    cloud.run(shares().syncStore(kStore));
    EXPECT_TRUE((*doc(revoked.token)).contains("revokedAt"));
    EXPECT_TRUE(held(revoked.token).cloudPublished);
    EXPECT_FALSE(doc(waiting.token));
    EXPECT_EQ(shares().lastError(), AccountingShareStore::syncFailedMessage());

    cloud.db->removeFault(noList);
    cloud.run(shares().syncStore(kStore));
    // The refused share fails in this same sync and must not keep this one from being published.
    EXPECT_TRUE(held(waiting.token).cloudPublished);
    EXPECT_TRUE(doc(waiting.token));
    EXPECT_FALSE(held(refused.token).cloudPublished);
    // Being refused is not the same as being too large: the share stays due for another try and so
    // counts as a sync failure.
    EXPECT_FALSE(shares().keptOnDevice(refused.token));
    EXPECT_EQ(shares().lastError(), AccountingShareStore::syncFailedMessage());
    // Neither of the two syncs was free of failures, so no sync time has been recorded.
    EXPECT_FALSE(shares().lastSyncedAt());
}

TEST_F(AccountingShareStoreTest, ARevocationDuringTheSyncsPublishIsNotUndoneByIt) {
    const quint64 down = cloud.db->injectError(QStringLiteral("accountingShares"), CloudOp::Set,
                                               CloudErrorCode::Unavailable, -1);
    // Created while writes fail, so the share exists only on the device and the sync has something
    // to publish.
    const AccountingShare s = create(request());
    cloud.db->removeFault(down);
    // The sync's first attempt outlives its time limit; its retry lands
    // after the revocation made meanwhile.
    CloudFault slow;
    slow.kind = CloudFault::Kind::Latency;
    slow.path = QStringLiteral("accountingShares/") + s.token;
    slow.ops = CloudOp::Set;
    slow.latencyMs = 13000;
    // Only the first write is slowed; the sync's retry and the revocation's own write run at
    // normal speed.
    slow.times = 1;
    cloud.db->addFault(slow);
    auto sync = start(shares().syncStore(kStore));
    // Waits in real time as well, 1 ms a round, without advancing the clock. Advancing it could
    // run into the write's time limit before the revocation is made.
    for (int i = 0; i < 500 && cloud.db->pendingWriteCount() == 0; ++i) {
        cloud.advance(0);
        QThread::msleep(1);
    }
    // Makes sure the sync's write is really under way; otherwise the revocation would not overlap
    // with it.
    ASSERT_EQ(cloud.db->pendingWriteCount(), 1);
    cloud.run(shares().revoke(s.token));
    // Allows up to 100 seconds of test time, enough for the slow write to land and for the retries
    // after it.
    for (int i = 0; i < 2000 && !sync->done; ++i) cloud.advance(50);
    ASSERT_TRUE(sync->done);
    // The sync began with the unrevoked share, so neither its late write nor its retry may replace
    // the revoked document.
    EXPECT_TRUE((*doc(s.token)).contains("revokedAt"));
    EXPECT_TRUE(held(s.token).revokedAt);
    EXPECT_TRUE(held(s.token).cloudPublished);
}

TEST_F(AccountingShareStoreTest, AShareFileStaysTheViewersCopy) {
    const AccountingShare own = create(request());
    // Taken before the import, so the comparison at the end covers the whole document and not just
    // a few fields.
    const Json ownDoc = *doc(own.token);
    // Crafted files: one under the shop's own token, one new for the shop.
    AccountingShare sameToken = own;
    sameToken.shopName = QStringLiteral("ร้านปลอม");
    // Has the length of a real hash but matches no password used here. Taking it over would lock
    // the shop's own accountant out.
    sameToken.passwordHash = QString(64, u'0');
    sameToken.cloudPublished = false;
    AccountingShare newOne = sameToken;
    newOne.token = uuidV4Hex32();
    for (const AccountingShare& file : {sameToken, newOne})
        cloud.run(shares().importSharePack(file));
    // The sync follows the imports because that is when a wrongly adopted share would be uploaded.
    cloud.run(shares().syncStore(kStore));

    const QList<AccountingShare> list = shares().forStore(kStore);
    // Imported files never join the shop's list, neither by replacing the share with the same
    // token nor as a new entry.
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list.first().shopName, own.shopName);
    EXPECT_EQ(list.first().passwordHash, own.passwordHash);
    EXPECT_EQ(*doc(own.token), ownDoc);
    EXPECT_FALSE(doc(newOne.token));
    const QString stored = storedText();
    // The stored text is checked as well, since a share hidden from the list could still have been
    // saved.
    EXPECT_FALSE(stored.contains(newOne.token));
    EXPECT_FALSE(stored.contains(QStringLiteral("ร้านปลอม")));
    EXPECT_EQ(shares().lastError(), std::nullopt);
}

// ---- the device list ----------------------------------------------------------------

TEST_F(AccountingShareStoreTest, UnreadableRowsStayInTheirPlaceAndAreWrittenBack) {
    AccountingShare a;
    a.token = QStringLiteral("a0000000000000000000000000000000");
    a.storeId = kStore;
    a.createdAt = DateTime::local(2026, 11, 2);
    // A row without a version is still read as a share.
    Json noVersion = a.toJson();
    noVersion.erase("v");
    AccountingShare b = a;
    b.token = QStringLiteral("b0000000000000000000000000000000");
    Json later = b.toJson();
    // A version above the current 2 does not make the row unreadable as long as its fields can be
    // understood.
    later["v"] = 3;
    Json badType = a.toJson();
    badType["token"] = "c0000000000000000000000000000000";
    // A number where text belongs makes the whole row unreadable, though its token is fine.
    badType["note"] = 5;
    Json list = Json::array({noVersion, 42, later, badType});
    store(jsonDump(list));

    cloud.run(shares().hydrate());
    // The rows a and b can be read; 42 and the row with the wrong type are not shown.
    EXPECT_EQ(shares().forStore(kStore).size(), 2);
    // Creating a share rewrites the list, which is the moment at which unreadable rows could be
    // lost.
    const AccountingShare made = create(request());
    const Json back = jsonParse(storedText());
    ASSERT_EQ(back.size(), 5u);
    EXPECT_EQ(back[0]["token"], "a0000000000000000000000000000000");
    EXPECT_EQ(back[1], 42);
    EXPECT_EQ(back[2]["token"], "b0000000000000000000000000000000");
    // Compared as a whole: the row comes back exactly as it was, with its wrong note. The new
    // share is added after the old rows, so their positions hold.
    EXPECT_EQ(back[3], badType);
    EXPECT_EQ(qstr(back[4]["token"].get<std::string>()), made.token);
}

TEST_F(AccountingShareStoreTest, AListThatIsNotJsonIsKeptAsideBeforeTheFirstWrite) {
    store(QStringLiteral("not json"));
    create(request());
    QString kept;
    // The copy's key has a varying ending, so it is searched for by its beginning.
    for (const QString& key : cloud.fixture->prefs->keys())
        if (key.startsWith(kKey + QStringLiteral("_damaged_")))
            kept = cloud.fixture->prefs->getString(key).value_or(QString());
    EXPECT_EQ(kept, QStringLiteral("not json"));
    // The list starts afresh with just the new share, while the unreadable text lives on under its
    // own key.
    EXPECT_EQ(jsonParse(storedText()).size(), 1u);
    EXPECT_EQ(log.count(QStringLiteral("stored text unreadable")), 1);
}

// ---- publish ------------------------------------------------------------------------

TEST_F(AccountingShareStoreTest, ADocumentOverTheCloudLimitStaysOnTheDevice) {
    AccountingShareRequest r = request();
    // Random digits do not compress away: well over 700 KiB once sealed.
    r.note = QString::fromLatin1(secureRandomBytes(800 * 1024).toHex());
    const AccountingShare s = create(r);
    EXPECT_FALSE(s.cloudPublished);
    EXPECT_FALSE(doc(s.token));
    EXPECT_TRUE(log.contains(QStringLiteral("accounting share cloud publish failed: ")));
    EXPECT_EQ(shares().forStore(kStore).first().token, s.token);
    // The size limit concerns the cloud alone; the device copy holds the complete note and opens
    // as usual.
    EXPECT_EQ(opened(s).note, r.note);
}

}  // namespace
