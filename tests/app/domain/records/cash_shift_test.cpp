/*
 * Checks the cash drawer records: a shift, the cash moves inside it, the sums drawn from both, and
 * their JSON form. A move is read leniently where its time or kind is unclear, while a shift
 * insists on its id and opening time. CashShift::fromJson reads its moves one at a time and drops
 * the damaged ones, so one bad entry does not lose the shift. Both readers take the current time
 * as an argument, which the tests shift to see whether a time came from the JSON or from the
 * fallback.
 */
#include "app/domain/models/cash_shift.h"

#include <gtest/gtest.h>

#include "platform/json/json.h"

using namespace korvanta;
using platform::FormatError;
using platform::jsonParse;

namespace {

const DateTime kShiftNow = DateTime::local(2026, 3, 14, 10, 30);

// Supplies the two required fields, id and openedAt. The extra text is pasted in before the
// closing brace, so it must start with a comma, as in ,"salesCount":3.
Json shiftMap(const QString& extra = {}) {
    return jsonParse(QStringLiteral(R"({"id":"s1","openedAt":"2026-03-14T08:00:00.000")") + extra +
                     u'}');
}

CashMove move(CashMoveKind kind, double amount) {
    CashMove m;
    m.kind = kind;
    m.amount = amount;
    return m;
}

}  // namespace

// Text is trimmed and lower-cased before matching, so " OUT " and "CashOut" both read as cashOut.
// A word that is not recognised, such as "withdraw", counts as cash in, as do empty text and a
// missing kind. Writing gives the short form "out".
TEST(CashMove, KindReadsFromTrimmedLowerCaseWireText) {
    const struct {
        const char* wire;
        CashMoveKind kind;
    } cases[] = {{" OUT ", CashMoveKind::cashOut},   {"cash_out", CashMoveKind::cashOut},
                 {"CashOut", CashMoveKind::cashOut}, {"withdraw", CashMoveKind::cashIn},
                 {"", CashMoveKind::cashIn},         {"in", CashMoveKind::cashIn}};
    for (const auto& c : cases)
        EXPECT_EQ(CashMoveKindX::fromWire(QString::fromUtf8(c.wire)), c.kind) << c.wire;

    EXPECT_EQ(CashMove::fromJson(Json::object(), kShiftNow).kind, CashMoveKind::cashIn);
    EXPECT_EQ(move(CashMoveKind::cashOut, 5).toJson()["kind"], "out");
    EXPECT_EQ(toString(CashMoveKind::cashOut), QStringLiteral("CashMoveKind.cashOut"));
}

TEST(CashMove, UnreadableTimeFallsBackToTheReadersNow) {
    const Json m = jsonParse(QStringLiteral(R"({"id":"m1","at":"yesterday","amount":50})"));
    EXPECT_EQ(CashMove::fromJson(m, kShiftNow).at, kShiftNow);
    // The second call moves the clock by one second to show that the fallback is the argument
    // passed in, not a fixed or system time.
    EXPECT_EQ(CashMove::fromJson(Json::object(), kShiftNow.addSecs(1)).at, kShiftNow.addSecs(1));
    const Json ok = jsonParse(QStringLiteral(R"({"at":"2026-03-14T09:15:00.000"})"));
    EXPECT_EQ(CashMove::fromJson(ok, kShiftNow).at, DateTime::local(2026, 3, 14, 9, 15));
}

TEST(CashMove, RoundTripsAndRefusesWrongTypes) {
    // The initializer is positional, so its values must follow the order in which CashMove
    // declares its fields.
    CashMove m{QStringLiteral("m1"),
               kShiftNow,
               120.5,
               CashMoveKind::cashOut,
               QStringLiteral("ค่าน้ำแข็ง"),
               QStringLiteral("st1"),
               QStringLiteral("สมศรี")};
    EXPECT_EQ(CashMove::fromJson(m.toJson(), kShiftNow.addDays(1)), m);
    EXPECT_THROW(CashMove::fromJson(jsonParse(QStringLiteral(R"({"amount":"10"})")), kShiftNow),
                 FormatError);
    EXPECT_THROW(CashMove::fromJson(jsonParse(QStringLiteral(R"({"note":5})")), kShiftNow),
                 FormatError);
}

// Expected cash is the opening float plus cash sales plus cash in minus cash out: 1000 + 2500 +
// 200 - 300 = 3400.
TEST(CashShift, ExpectedCashAndDifference) {
    CashShift s;
    s.openingCash = 1000;
    s.cashSales = 2500;
    s.cashMoves = {move(CashMoveKind::cashIn, 200), move(CashMoveKind::cashOut, 300)};
    EXPECT_DOUBLE_EQ(s.cashInTotal(), 200);
    EXPECT_DOUBLE_EQ(s.cashOutTotal(), 300);
    EXPECT_DOUBLE_EQ(s.expectedCash(), 3400);
    // Live sales replace the stored cashSales instead of adding to it: 1000 + 100 + 200 - 300 =
    // 1000.
    EXPECT_DOUBLE_EQ(s.expectedCashWithLiveSales(100), 1000);

    // Closed but never counted: no difference.
    s.closedAt = kShiftNow;
    EXPECT_FALSE(s.cashDifference().has_value());
    s.closingCashCounted = 3390;
    ASSERT_TRUE(s.cashDifference().has_value());
    // The difference is counted minus expected, 3390 - 3400 = -10, so a negative value means the
    // drawer is short.
    EXPECT_DOUBLE_EQ(*s.cashDifference(), -10);
}

TEST(CashShift, CopyWithNeverReopensNorDropsTheCount) {
    CashShift open;
    open.id = QStringLiteral("s1");
    open.openingCash = 500;
    // Designated initializers must stand in declaration order. Fields left out are kept from the
    // source, which is why the opening float stays 500.
    const CashShift closed = open.copyWith(
        {.closedAt = kShiftNow, .closingCashCounted = 480.0, .salesCount = 4, .cashSales = 20.0});
    EXPECT_EQ(closed.closedAt, kShiftNow);
    EXPECT_EQ(closed.salesCount, 4);
    EXPECT_DOUBLE_EQ(closed.openingCash, 500);

    // Changing the note alone must leave the closing time and the count in place; a field that is
    // not given means keep, not clear.
    const CashShift again = closed.copyWith({.note = QStringLiteral("x")});
    EXPECT_EQ(again.closedAt, kShiftNow);
    EXPECT_EQ(again.closingCashCounted, 480.0);
    EXPECT_EQ(again.note, QStringLiteral("x"));
}

// 3.0 has a whole value but is a real in JSON, so a count refuses it just as it refuses the text
// "1". The plain 3 is read.
TEST(CashShift, CountsMustBeJsonIntegers) {
    EXPECT_THROW(CashShift::fromJson(shiftMap(QStringLiteral(R"(,"salesCount":3.0)")), kShiftNow),
                 FormatError);
    EXPECT_THROW(CashShift::fromJson(shiftMap(QStringLiteral(R"(,"voidedCount":"1")")), kShiftNow),
                 FormatError);
    EXPECT_EQ(
        CashShift::fromJson(shiftMap(QStringLiteral(R"(,"salesCount":3)")), kShiftNow).salesCount,
        3);
}

// The shift cannot be read without an id and a readable openedAt. Here bad time text is an error,
// whereas a cash move with a bad time takes the reader's clock.
TEST(CashShift, RequiredFieldsAndDateReadings) {
    EXPECT_THROW(
        CashShift::fromJson(jsonParse(QStringLiteral(R"({"openedAt":"2026-03-14"})")), kShiftNow),
        FormatError);
    EXPECT_THROW(CashShift::fromJson(jsonParse(QStringLiteral(R"({"id":"s1"})")), kShiftNow),
                 FormatError);
    EXPECT_THROW(CashShift::fromJson(jsonParse(QStringLiteral(R"({"id":"s1","openedAt":"bad"})")),
                                     kShiftNow),
                 FormatError);
    // closedAt: unreadable text is none, another kind fails.
    EXPECT_FALSE(
        CashShift::fromJson(shiftMap(QStringLiteral(R"(,"closedAt":"soon")")), kShiftNow).closedAt);
    EXPECT_THROW(CashShift::fromJson(shiftMap(QStringLiteral(R"(,"closedAt":5)")), kShiftNow),
                 FormatError);
    EXPECT_THROW(
        CashShift::fromJson(shiftMap(QStringLiteral(R"(,"openingCash":"100")")), kShiftNow),
        FormatError);
}

TEST(CashShift, DamagedMovesAreSkippedInOrder) {
    // Of the five entries, 5 and "x" are not objects and b has text for its amount, which the move
    // reader refuses. The survivors a and c keep their order, and c still carries its kind.
    const CashShift s = CashShift::fromJson(
        shiftMap(QStringLiteral(
            R"(,"cashMoves":[{"id":"a","amount":1},5,"x",{"id":"b","amount":"abc"},{"id":"c","kind":"out","amount":2}])")),
        kShiftNow);
    ASSERT_EQ(s.cashMoves.size(), 2);
    EXPECT_EQ(s.cashMoves[0].id, QStringLiteral("a"));
    EXPECT_EQ(s.cashMoves[1].id, QStringLiteral("c"));
    EXPECT_EQ(s.cashMoves[1].kind, CashMoveKind::cashOut);

    // A cashMoves value that is not a list gives an empty list and does not fail the shift.
    EXPECT_TRUE(CashShift::fromJson(shiftMap(QStringLiteral(R"(,"cashMoves":"x")")), kShiftNow)
                    .cashMoves.isEmpty());
}

TEST(CashShift, WritesEveryKeyInOrderAndRoundTrips) {
    CashShift s;
    s.id = QStringLiteral("s1");
    s.storeId = QStringLiteral("0812345678");
    s.openedAt = DateTime::local(2026, 3, 14, 8);
    s.openingCash = 1000;
    s.salesCount = 2;
    s.cashMoves = {
        CashMove{QStringLiteral("m1"), kShiftNow, 50, CashMoveKind::cashOut, {}, {}, {}}};
    const Json j = s.toJson();
    // The expected order is not alphabetical, so this relies on Json keeping keys as they were
    // inserted. Keys without a value, such as closedAt, are still written, as null.
    QStringList keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys << QString::fromStdString(it.key());
    EXPECT_EQ(keys.join(u','),
              QStringLiteral("id,storeId,openedById,openedByName,openedAt,openingCash,closedAt,"
                             "closedById,closedByName,closingCashCounted,note,salesTotal,"
                             "salesCount,cashSales,promptPaySales,otherSales,voidedCount,"
                             "voidedTotal,cashMoves"));
    EXPECT_TRUE(j["closedAt"].is_null());
    // The count has to be written as an integer because the reader refuses reals there. Money is
    // written as a real even when it is whole, like 1000.
    EXPECT_TRUE(j["salesCount"].is_number_integer());
    EXPECT_TRUE(j["openingCash"].is_number_float());

    const CashShift back = CashShift::fromJson(j, kShiftNow);
    EXPECT_EQ(back, s);
    // These fields are compared separately because == on a shift does not look at every field.
    EXPECT_EQ(back.storeId, s.storeId);
    EXPECT_EQ(back.salesCount, 2);
}

// Equal shifts may still differ in note or salesTotal, so == cannot be used to find out whether a
// shift was edited. An added cash move does make them unequal.
TEST(CashShift, EqualityLooksOnlyAtIdentityTimesFloatAndMoves) {
    CashShift a;
    a.id = QStringLiteral("s1");
    CashShift b = a;
    b.note = QStringLiteral("other");
    b.salesTotal = 99;
    EXPECT_EQ(a, b);
    b.cashMoves.append(move(CashMoveKind::cashIn, 1));
    EXPECT_NE(a, b);
}
