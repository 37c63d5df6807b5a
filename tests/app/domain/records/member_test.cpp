/*
 * Checks the member records, the barcode derived from a member's phone, the points and credit
 * events, and the choice of a shop name to display. The barcode is never taken from stored text:
 * reading, writing and withBarcode derive it from the phone, so a stale value is replaced on the
 * way through. Points are whole numbers cut toward zero, while credit keeps its fraction. The shop
 * name cases first decide which names are mere placeholders, then use that to pick between two
 * candidates.
 */
#include "app/domain/models/member.h"

#include <gtest/gtest.h>

#include "platform/json/json.h"

using namespace korvanta;
using platform::FormatError;
using platform::jsonParse;

namespace {

const DateTime kMemberNow = DateTime::local(2026, 3, 14, 10, 30);
// Sixty-four lower-case characters, the form in which the reader keeps a card hash.
const QString kDigest = QString(64, u'a');

// Pastes the extra text after the two required fields, so it must begin with a comma.
Member readMember(const QString& extra) {
    return Member::fromJson(
        jsonParse(QStringLiteral(R"({"id":"m1","storeId":"s1")") + extra + u'}'));
}

}  // namespace

// Spaces and phone punctuation are dropped, and what remains must be 9 to 15 ASCII digits or the
// code is empty. A letter voids the whole phone instead of being skipped. The country prefix stays
// as typed: +66 81... becomes 6681..., not 081...
TEST(MemberBarcode, PhoneCode) {
    const struct {
        const char* phone;
        const char* code;
    } cases[] = {
        {"+66 (81) 234-5678", "66812345678"},
        {" 081-234-5678 ", "0812345678"},
        {"12345678", ""},
        {"12345678901234567", ""},
        {"081-234-56a8", ""},
        {"", ""},
        {"123456789", "123456789"},
        {"123456789012345", "123456789012345"},
        {"1234567890123456", ""},
        {"０８１２３４５６７８", ""},  // full-width digits are not ASCII
    };
    for (const auto& c : cases)
        EXPECT_EQ(MemberBarcode::phoneCode(QString::fromUtf8(c.phone)), QString::fromUtf8(c.code))
            << c.phone;
}

TEST(MemberBarcode, MatchesAndRetiredForm) {
    const QString phone = QStringLiteral("081-234-5678");
    EXPECT_TRUE(MemberBarcode::matches(phone, QStringLiteral(" 0812345678 ")));
    // The scanned text is trimmed but not stripped of dashes, so it must already be the bare code.
    EXPECT_FALSE(MemberBarcode::matches(phone, QStringLiteral("081-234-5678")));
    EXPECT_FALSE(MemberBarcode::matches(phone, QStringLiteral("  ")));
    // The phone 1234 is too short and has an empty code, and the scan is empty too. The two must
    // not count as a match, or a blank scan would find members without a usable phone.
    EXPECT_FALSE(MemberBarcode::matches(QStringLiteral("1234"), QString()));
    EXPECT_FALSE(MemberBarcode::matches(QStringLiteral("123"), QStringLiteral("123")));

    // The retired form is known by its MBR prefix, ignoring case and outer spaces.
    EXPECT_TRUE(MemberBarcode::looksLike(QStringLiteral(" mbr000123")));
    EXPECT_FALSE(MemberBarcode::looksLike(QStringLiteral("0812345678")));
}

TEST(Member, ReaderRules) {
    const Member m = readMember(
        QStringLiteral(
            R"(,"phone":"081-234-5678","barcode":"MBR1","points":12.9,"creditBalance":3,"pointCardHashes":[")") +
        kDigest + QStringLiteral(R"(",")") + kDigest.toUpper() + QStringLiteral(R"(",5,"abc"])"));
    // The stored MBR1 is ignored in favour of the code from the phone.
    EXPECT_EQ(m.barcode, QStringLiteral("0812345678"));
    EXPECT_EQ(m.points, 12);
    EXPECT_DOUBLE_EQ(m.creditBalance, 3);
    // The upper-case copy is lower-cased first and then falls away as a duplicate. The number 5
    // and the short "abc" are dropped without failing the member, whereas a pointCardHashes value
    // that is not a list is refused below.
    EXPECT_EQ(m.pointCardHashes, QStringList{kDigest});
    EXPECT_TRUE(m.cloudSynced);
    EXPECT_FALSE(m.name);
    EXPECT_FALSE(m.createdAt);

    EXPECT_EQ(readMember(QStringLiteral(R"(,"points":-3.7)")).points, -3);
    // Bad times on a member become absent, even when a number stands where text belongs; no
    // current time is passed in to replace them.
    EXPECT_EQ(readMember(QStringLiteral(R"(,"createdAt":"bad","updatedAt":7)")).createdAt,
              std::nullopt);

    for (const char* bad : {R"({"storeId":"s1"})", R"({"id":"m1"})", R"({"id":1,"storeId":"s1"})",
                            R"({"id":"m1","storeId":"s1","points":"5"})",
                            R"({"id":"m1","storeId":"s1","creditBalance":"5"})",
                            R"({"id":"m1","storeId":"s1","pointCardHashes":"abc"})",
                            R"({"id":"m1","storeId":"s1","phone":812345678})",
                            R"({"id":"m1","storeId":"s1","cloudSynced":"false"})"})
        EXPECT_THROW(Member::fromJson(jsonParse(QString::fromUtf8(bad))), FormatError) << bad;
}

TEST(Member, WritesTheComputedCodeAndRoundTrips) {
    Member m;
    m.id = QStringLiteral("m1");
    m.storeId = QStringLiteral("s1");
    m.phone = QStringLiteral("081 234 5678");
    m.barcode = QStringLiteral("stale");
    m.name = QStringLiteral("คุณสมหญิง");
    m.points = 40;
    m.createdAt = kMemberNow;
    Json j = m.toJson();
    EXPECT_EQ(j["barcode"], "0812345678");
    // An empty hash list leaves its key out, while a missing time is written as null.
    EXPECT_FALSE(j.contains("pointCardHashes"));
    EXPECT_TRUE(j["firstTxnAt"].is_null());
    EXPECT_TRUE(j["points"].is_number_integer());

    m.pointCardHashes = {kDigest};
    j = m.toJson();
    EXPECT_TRUE(j.contains("pointCardHashes"));
    // Compared with withBarcode because m still holds the stale code, while the JSON carries the
    // computed one.
    EXPECT_EQ(Member::fromJson(j), m.withBarcode());
}

TEST(Member, CopyWithKeepsWhatIsNotGiven) {
    Member m;
    m.id = QStringLiteral("m1");
    m.phone = QStringLiteral("0812345678");
    m.name = QStringLiteral("ก");
    m.points = 5;
    // Fields not named here keep their values, so a balance change cannot wipe the name or phone.
    const Member c = m.copyWith({.creditBalance = 20.0, .points = 9});
    EXPECT_EQ(c.points, 9);
    EXPECT_DOUBLE_EQ(c.creditBalance, 20);
    EXPECT_EQ(c.name, m.name);
    EXPECT_EQ(c.phone, m.phone);

    const Member b = m.withBarcode();
    EXPECT_EQ(b.barcode, QStringLiteral("0812345678"));
    // Applying withBarcode again changes nothing, so callers may repeat it.
    EXPECT_EQ(b.withBarcode(), b);
}

TEST(MemberEvents, ReadDefaultsAndEquality) {
    const Json map = jsonParse(QStringLiteral(
        R"({"id":"pe1","memberId":"m1","storeId":"s1","before":10.9,"after":20,"staffName":"A"})"));
    // Both event types read the same map: for points, 10.9 is cut to 10, while the credit event
    // further down keeps 10.9.
    const MemberPointsEvent p = MemberPointsEvent::fromJson(map, kMemberNow);
    EXPECT_EQ(p.source, QStringLiteral("manual"));
    EXPECT_EQ(p.createdAt, kMemberNow);
    EXPECT_EQ(p.before, 10);
    EXPECT_EQ(p.after, 20);

    // The staff fields do not take part in ==, so events that differ only in who made them are
    // equal. The reason does count.
    MemberPointsEvent other = p;
    other.staffName = QStringLiteral("B");
    other.staffId = QStringLiteral("st9");
    EXPECT_EQ(other, p);
    other.reason = QStringLiteral("แก้ไข");
    EXPECT_NE(other, p);

    const MemberCreditEvent c = MemberCreditEvent::fromJson(map, kMemberNow);
    EXPECT_DOUBLE_EQ(c.before, 10.9);
    const Json cj = c.toJson();
    EXPECT_TRUE(cj["before"].is_number_float());
    EXPECT_TRUE(cj["reason"].is_null());
    // The clock is three days later here, so equality shows that createdAt was read from the JSON
    // and not filled in.
    EXPECT_EQ(MemberCreditEvent::fromJson(cj, kMemberNow.addDays(3)), c);
    EXPECT_EQ(MemberPointsEvent::fromJson(p.toJson(), kMemberNow.addDays(3)), p);

    for (const char* bad : {R"({"memberId":"m","storeId":"s"})",
                            R"({"id":"e","memberId":"m","storeId":"s","before":"1"})",
                            R"({"id":"e","memberId":"m","storeId":"s","source":1})"})
        EXPECT_THROW(MemberPointsEvent::fromJson(jsonParse(QString::fromUtf8(bad)), kMemberNow),
                     FormatError)
            << bad;
}

// The whole name must match after trimming and ignoring case, and a blank name counts as a
// placeholder too. Extra words make it a real name, and so does a single added tone mark, as in
// the last refused example.
TEST(ShopNames, BootstrapNames) {
    for (const char* name : {" Korvanta ", "KORVANTA", "", "   ", "ร้านทาวริโน", "Tavrino POS",
                             "ร้านKorvanta", "telmo pos", "คอร์วันตา"})
        EXPECT_TRUE(isBootstrapShopName(QString::fromUtf8(name))) << name;
    for (const char* name : {"ร้านป้าแดง", "KORVANTA shop", "ร้านทาวริโน่"})
        EXPECT_FALSE(isBootstrapShopName(QString::fromUtf8(name))) << name;
}

TEST(ShopNames, PreferAndResolve) {
    const QString real = QStringLiteral(" ร้านป้าแดง ");
    // A real name wins from either side and is returned with its spaces untouched. If neither is
    // real, a placeholder with text beats a blank one, and two blanks give back the first.
    EXPECT_EQ(preferRealShopName(QStringLiteral("KORVANTA"), real), real);
    EXPECT_EQ(preferRealShopName(real, QStringLiteral("KORVANTA")), real);
    EXPECT_EQ(preferRealShopName(QStringLiteral("  "), QString()), QStringLiteral("  "));
    EXPECT_EQ(preferRealShopName(QStringLiteral(""), QStringLiteral("korvanta")),
              QStringLiteral("korvanta"));

    // With no real name on either side a general word for shop is displayed. Unlike the function
    // above, this one trims its result, and when both names are real the second wins.
    EXPECT_EQ(resolveCustomerDisplayShopName(std::nullopt, QStringLiteral("KORVANTA")),
              QStringLiteral("ร้านค้า"));
    EXPECT_EQ(resolveCustomerDisplayShopName(real, QStringLiteral("KORVANTA")),
              QStringLiteral("ร้านป้าแดง"));
    EXPECT_EQ(resolveCustomerDisplayShopName(QStringLiteral("ร้านเก่า"), real),
              QStringLiteral("ร้านป้าแดง"));
}
