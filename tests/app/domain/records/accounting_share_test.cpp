/*
 * Checks when a share link can be opened, and how a share is written to JSON and read back. The
 * cases pass the current time in instead of reading a clock, so each window edge can be hit
 * exactly. A share built by the helper goes through statusLabel and isAccessible, then through
 * copyWith to revoke it, and the JSON cases run fromJson and toJson against each other.
 */
#include "app/domain/models/accounting_share.h"

#include <gtest/gtest.h>

#include "platform/json/json.h"

using namespace korvanta;
using platform::FormatError;
using platform::jsonDump;
using platform::jsonParse;

namespace {

const DateTime kShareNow = DateTime::local(2026, 3, 14, 10, 30);

// Leaves every other field at its default, so a share made here is unrevoked and unpublished until
// a test changes it.
AccountingShare share(const DateTime& sendAt, const DateTime& expiresAt) {
    AccountingShare s;
    s.token = QStringLiteral("0123456789abcdef0123456789abcdef");
    s.sendAt = sendAt;
    s.expiresAt = expiresAt;
    return s;
}

}  // namespace

TEST(AccountingShare, StatusAndAccess) {
    const AccountingShare open = share(kShareNow.addDays(-1), kShareNow.addDays(1));
    EXPECT_TRUE(open.isAccessible(kShareNow));
    EXPECT_EQ(open.statusLabel(kShareNow), QStringLiteral("ใช้งานได้"));

    // The window is half open: at expiresAt itself the link is already expired, one microsecond
    // earlier it still works. The start is inclusive, so access begins exactly at sendAt.
    EXPECT_EQ(open.statusLabel(open.expiresAt), QStringLiteral("หมดอายุ"));
    EXPECT_FALSE(open.isAccessible(open.expiresAt));
    EXPECT_TRUE(open.isAccessible(open.expiresAt.addMicros(-1)));

    const AccountingShare later = share(kShareNow.addDays(2), kShareNow.addDays(5));
    EXPECT_EQ(later.statusLabel(kShareNow), QStringLiteral("รอถึงวันส่งข้อมูล"));
    EXPECT_FALSE(later.isAccessible(kShareNow));
    EXPECT_TRUE(later.isAccessible(later.sendAt));

    // Revocation outranks both other states, expired and not yet sent. The later share is the
    // telling one: its window runs from day 2 to day 5, so on day 3 it would be open if revokedAt
    // did not block it.
    for (const AccountingShare& s : {share(kShareNow.addDays(-3), kShareNow.addDays(-1)), later}) {
        const AccountingShare revoked = s.copyWith(false, kShareNow);
        EXPECT_EQ(revoked.statusLabel(kShareNow), QStringLiteral("ลบลิงก์แล้ว"));
        EXPECT_FALSE(revoked.isAccessible(kShareNow.addDays(3)));
    }
}

TEST(AccountingShare, CopyWithNeverUndoesARevocation) {
    const AccountingShare revoked =
        share(kShareNow, kShareNow.addDays(1)).copyWith(false, kShareNow);
    // copyWith(true) gives no revocation time, which means keep the old one. Publishing again
    // therefore changes cloudPublished and leaves the link revoked.
    const AccountingShare republished = revoked.copyWith(true);
    EXPECT_TRUE(republished.cloudPublished);
    EXPECT_EQ(republished.revokedAt, kShareNow);
}

TEST(AccountingShare, ReadsTimeDefaultsFromNow) {
    const AccountingShare s = AccountingShare::fromJson(Json::object(), kShareNow);
    EXPECT_EQ(s.createdAt, kShareNow);
    EXPECT_EQ(s.sendAt, kShareNow);
    // 2592000 seconds is 30 days of 86400 seconds, the lifetime given when no expiry can be read.
    EXPECT_EQ(s.expiresAt, kShareNow.addSecs(2592000));
    EXPECT_TRUE(s.isAccessible(kShareNow));
    EXPECT_TRUE(s.includeSalesTax);
    EXPECT_TRUE(s.includePurchaseTax);
    EXPECT_FALSE(s.cloudPublished);

    // Unreadable time text falls back to the same defaults as a missing key, and an empty
    // periodFrom becomes no period. The number 12 in purchaseIds is turned into text, not dropped.
    const AccountingShare t = AccountingShare::fromJson(
        jsonParse(QStringLiteral(
            R"({"sendAt":"","expiresAt":"soon","periodFrom":"","purchaseIds":[12,"pt1"]})")),
        kShareNow);
    EXPECT_EQ(t.sendAt, kShareNow);
    EXPECT_EQ(t.expiresAt, kShareNow.addSecs(2592000));
    EXPECT_FALSE(t.periodFrom);
    EXPECT_EQ(t.purchaseIds, QStringList({QStringLiteral("12"), QStringLiteral("pt1")}));

    // A value of the wrong JSON kind is refused, unlike unreadable time text: "false" is no
    // boolean, 0 is no boolean either, and a number is no time.
    for (const char* bad : {R"({"includeSalesTax":"false"})", R"({"purchaseIds":"pt1"})",
                            R"({"token":5})", R"({"cloudPublished":0})", R"({"sendAt":5})"})
        EXPECT_THROW(AccountingShare::fromJson(jsonParse(QString::fromUtf8(bad)), kShareNow),
                     FormatError)
            << bad;
}

TEST(AccountingShare, WritesOptionalKeysOnlyWhenSetAndEndsWithVersion) {
    AccountingShare s = share(kShareNow, kShareNow.addDays(30));
    s.createdAt = kShareNow;
    Json j = s.toJson();
    for (const char* key : {"revokedAt", "periodFrom", "periodTo", "supplementOf"})
        EXPECT_FALSE(j.contains(key)) << key;
    EXPECT_TRUE(j["purchaseIds"].is_array());
    EXPECT_TRUE(jsonDump(j).endsWith(QStringLiteral(R"("cloudPublished":false,"v":2})")));

    s.periodFrom = DateTime::local(2026, 2, 1);
    s.periodTo = DateTime::local(2026, 2, 28);
    s.supplementOf = QStringLiteral("ffffffffffffffffffffffffffffffff");
    s.purchaseIds = {QStringLiteral("pt1")};
    s.salesReceiptsCsv = QStringLiteral("เลขที่,ยอด\r\nA1,100.00\r\n");
    j = s.toJson();
    // Reading with a clock nine days ahead shows that the times come from the JSON; a lost
    // createdAt or sendAt would take the later default and break the comparison.
    const AccountingShare back = AccountingShare::fromJson(j, kShareNow.addDays(9));
    EXPECT_EQ(back, s);
    EXPECT_EQ(back.periodFrom, s.periodFrom);
    EXPECT_EQ(back.periodTo, s.periodTo);
    EXPECT_EQ(back.supplementOf, s.supplementOf);
    EXPECT_EQ(back.purchaseIds, s.purchaseIds);
    EXPECT_EQ(back.salesReceiptsCsv, s.salesReceiptsCsv);
    EXPECT_EQ(back.toJson(), j);
}
