/*
 * Pins the small stateless rules that sign-in and receipts rest on: phone ids, secret hashes,
 * one-time codes, money text and the reading of a stored shop account. The tests share no state
 * and mostly walk a table of input and expected output. Several entries hold older or damaged
 * data, since stored values must stay readable or be refused in a known way.
 */
#include <gtest/gtest.h>

#include "app/core/money_format.h"
#include "app/domain/build_settings.h"
#include "app/domain/store_id.h"
#include "app/services/auth/shop_auth_store.h"
#include "app/services/auth/totp.h"
#include "platform/crypto/crypto.h"
#include "platform/errors/errors.h"

using namespace korvanta;
using korvanta::platform::DateTime;

// A leading 66 turns into 0 only when 11 digits are left after the separators go: 66812345678
// becomes 0812345678. Normalising does not validate; that is the separate check below, which also
// wants a mobile prefix and the full length.
TEST(ShopIds, NormalizePhone) {
    const struct {
        QString in, out;
    } cases[] = {
        {"+66 81-234-5678", "0812345678"},
        {"6612345678", "6612345678"},  // ten digits keep their 66
        {"(081) 234 5678", "0812345678"},
        {"abc", ""},
        {"๐๘๑๒๓๔๕๖๗๘", ""},  // Thai digits are not ASCII digits
    };
    for (const auto& c : cases) EXPECT_EQ(StoreId::normalized(c.in), c.out) << c.in.toStdString();
    EXPECT_TRUE(StoreId::isValidThaiMobile(QStringLiteral("+66 81 234 5678")));
    EXPECT_FALSE(StoreId::isValidThaiMobile(QStringLiteral("0212345678")));
    EXPECT_FALSE(StoreId::isValidThaiMobile(QStringLiteral("081234567")));
}

TEST(SecretHash, SaltedArgon2idAndTheOlderForms) {
    const QString pin = QStringLiteral("9364");
    const QString a = ShopAuthStore::hashPassword(pin);
    const QString b = ShopAuthStore::hashPassword(pin);
    EXPECT_TRUE(a.startsWith(QStringLiteral("argon2id:$argon2id$v=19$m=32768,t=2,p=1$")))
        << a.toStdString();
    EXPECT_NE(a, b);  // a salt of its own
    EXPECT_FALSE(ShopAuthStore::hashNeedsUpgrade(a));

    // The middle form is "sha256:" and the hex digest of a fixed prefix plus the PIN. It has no
    // salt, so the same PIN gives the same text and can be compared directly.
    const QString sha = QStringLiteral("sha256:") +
                        platform::crypto::sha256Hex(
                            (QStringLiteral("quorvel·v2·") + QStringLiteral("9364")).toUtf8());
    EXPECT_EQ(ShopAuthStore::sha256Hash(pin), sha);
    // The oldest form is the prefixed PIN in base64url, without a tag in front and without a
    // digest.
    const QString legacy =
        platform::crypto::base64UrlEncode(QStringLiteral("quorvel·v1·9364").toUtf8());
    // Changes the stated cost but not the digest. Verification computes with the parameters in the
    // text, so t=1 yields another digest and the right PIN no longer matches.
    QString weaker = a;
    weaker.replace(QStringLiteral("t=2"), QStringLiteral("t=1"));
    const struct {
        QString secret;
        QString hash;
        bool matches;
        bool upgrade;
    } cases[] = {
        {pin, a, true, false},
        {pin, b, true, false},
        {QStringLiteral("9365"), a, false, false},
        {pin + u' ', a, false, false},
        {QString(), a, false, false},
        {pin, a.left(a.size() - 2), false, true},  // a cut digest reads as no hash
        {pin, sha, true, true},
        {pin, QStringLiteral("sha256:") + sha.mid(7).toUpper(), false, true},
        {QStringLiteral("9365"), sha, false, true},
        {pin, legacy, true, true},
        {pin, ShopAuthStore::legacyHash(QStringLiteral("9364 ")), false, true},
        {pin, QString(), false, true},
        {QString(), QString(), false, true},
        {pin, QStringLiteral("argon2id:garbage"), false, true},
        {pin, weaker, false, true},  // the digest was made with t=2
    };
    // The two answers are independent: a wrong PIN against an old hash gives no match and still
    // "needs upgrade". A caller must therefore see a match before it replaces the hash. Secrets
    // are compared untrimmed, the hex digest is case-sensitive, and an empty hash matches nothing,
    // not even an empty secret.
    for (const auto& c : cases) {
        EXPECT_EQ(ShopAuthStore::verifySecret(c.secret, c.hash), c.matches) << c.hash.toStdString();
        EXPECT_EQ(ShopAuthStore::hashNeedsUpgrade(c.hash), c.upgrade) << c.hash.toStdString();
    }
}

TEST(Totp, Rfc6238VectorAndTolerance) {
    const QString secret = Totp::base32Encode("12345678901234567890");
    EXPECT_EQ(secret, QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"));
    EXPECT_EQ(Totp::base32Decode(secret), QByteArray("12345678901234567890"));
    // Steps last 30 seconds, so second 59 lies in step 1, second 89 in step 2 and second 119 in
    // step 3. The code of step 1 is accepted one step late but not two. Blanks and dashes are
    // dropped before comparing; a seventh digit is not.
    const auto t59 = DateTime::fromMillis(59000, true);
    EXPECT_EQ(Totp::codeAt(secret, t59), QStringLiteral("287082"));
    EXPECT_TRUE(Totp::verify(secret, QStringLiteral("287 082"), t59));
    EXPECT_TRUE(Totp::verify(secret, QStringLiteral("287-082"), t59.addSecs(30)));
    EXPECT_FALSE(Totp::verify(secret, QStringLiteral("287082"), t59.addSecs(60)));
    EXPECT_FALSE(Totp::verify(secret, QStringLiteral("2870821"), t59));
}

TEST(Totp, Base32AndPresentation) {
    EXPECT_EQ(Totp::base32Decode(QStringLiteral("gezd gnbv-gy3t=")),
              Totp::base32Decode(QStringLiteral("GEZDGNBVGY3T")));
    // Base32 uses A to Z and 2 to 7, so these four digits are the ones it lacks.
    for (const char* bad : {"0", "1", "8", "9"}) {
        try {
            Totp::base32Decode(QString::fromLatin1(bad));
            FAIL() << bad;
        } catch (const platform::FormatError& e) {
            EXPECT_EQ(e.message(),
                      QStringLiteral("invalid Base32 char: ") + QString::fromLatin1(bad));
        }
    }
    // Separators and padding leave nothing to decode, which is an error and not an empty secret.
    EXPECT_THROW(Totp::base32Decode(QStringLiteral(" = ")), platform::FormatError);
    // 32 characters of 5 bits make a 160-bit secret.
    EXPECT_EQ(Totp::generateSecret().size(), 32);
    EXPECT_EQ(
        Totp::otpauthUri(QStringLiteral("0812345678"), QStringLiteral("S")),
        QStringLiteral(
            "otpauth://totp/"
            "KORVANTA%3A0812345678?secret=S&issuer=KORVANTA&algorithm=SHA1&digits=6&period=30"));
    // Groups of four in capitals; a short last group stays short.
    EXPECT_EQ(Totp::formatSecret(QStringLiteral("abcdef")), QStringLiteral("ABCD EF"));
    EXPECT_EQ(Totp::formatSecret(QString()), QString());
}

// Whole amounts show no decimals, others show two. Floating-point noise is absorbed before that
// choice: 2468.0000000001 prints as "2,468", while 1234567.891 keeps cents and becomes
// "1,234,567.89".
TEST(SlipMoney, Format) {
    const struct {
        double in;
        const char* out;
    } cases[] = {{0, "0"},
                 {20, "20"},
                 {1500, "1,500"},
                 {19.9, "19.90"},
                 {0.999999999999, "1"},
                 {-35.5, "-35.50"},
                 {2468.0000000001, "2,468"},
                 {2468.5, "2,468.50"},
                 {1234567.891, "1,234,567.89"},
                 {-1500, "-1,500"}};
    for (const auto& c : cases)
        EXPECT_EQ(formatSlipMoney(c.in), QString::fromLatin1(c.out)) << c.in;
}

#include "app/services/auth/shop_auth_account.h"
#include "platform/json/json.h"

TEST(ShopAuthAccount, ReadingRules) {
    const auto now = DateTime::local(2026, 12, 14, 10);
    // An empty object is a valid account: absent entries take defaults, and the creation time is
    // the `now` passed in.
    const auto fresh = ShopAuthAccount::fromJson(platform::Json::object(), now);
    const auto dumped = fresh.toJson();
    EXPECT_EQ(dumped.size(), 32u);
    // Alphabetical order would put `branchName` ahead of this key, so the output keeps the order
    // in which entries are written.
    EXPECT_EQ(QString::fromStdString(dumped.begin().key()), QStringLiteral("storeId"));
    EXPECT_EQ(platform::jsonDump(dumped["vatRate"]), QStringLiteral("0.07"));
    EXPECT_EQ(fresh.createdAt, now);
    EXPECT_EQ(fresh.branchName, QStringLiteral("สำนักงานใหญ่"));

    // Some entries are read leniently: the text "true" does not enable the cloud password, and a
    // blank branch name falls back to the default, but an explicit 0 for the VAT rate is kept.
    // Roster entries without an id or of another type are skipped one by one, leaving one of
    // three.
    const auto read = ShopAuthAccount::fromJson(
        platform::jsonParse(
            QStringLiteral(R"({"cloudPasswordEnabled":"true","branchName":"  ","vatRate":0,
            "staffRoster":[{"name":"x"},{"id":"st_1","name":"y"},5]})")),
        now);
    EXPECT_FALSE(read.cloudPasswordEnabled);
    EXPECT_EQ(read.branchName, QStringLiteral("สำนักงานใหญ่"));
    EXPECT_EQ(read.vatRate, 0.0);
    ASSERT_EQ(read.staffRoster.size(), 1);
    EXPECT_EQ(read.staffRoster[0].id, QStringLiteral("st_1"));
    EXPECT_TRUE(
        ShopAuthAccount::fromJson(platform::jsonParse(QStringLiteral(R"({"staffRoster":{}})")), now)
            .staffRoster.isEmpty());
    // Here a wrong type is an error, unlike `cloudPasswordEnabled` above: the whole account is
    // refused.
    EXPECT_THROW(ShopAuthAccount::fromJson(
                     platform::jsonParse(QStringLiteral(R"({"vatEnabled":"true"})")), now),
                 platform::FormatError);
    EXPECT_THROW(
        ShopAuthAccount::fromJson(platform::jsonParse(QStringLiteral(R"({"shopName":5})")), now),
        platform::FormatError);
    // An address alone is enough to count as shop identity; the copy leaves `read` as it was.
    auto changed = read.copyWith({.address = QStringLiteral(" ที่อยู่ ")});
    EXPECT_TRUE(changed.hasShopIdentity());
    EXPECT_FALSE(read.hasShopIdentity());
}
