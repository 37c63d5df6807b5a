/*
 * Checks when a promotion is active, how it is read from and written to JSON, and which fields its
 * equality compares. The window tests set the two minute bounds and ask isActiveAt about chosen
 * clock times, while the reader tests pass raw JSON text through jsonParse into
 * Promotion::fromJson. Tests share no mutable state and can run in any order. The last two support
 * each other: the round trip relies on operator== to notice loss, and the table of changes shows
 * that operator== reacts to each field it lists.
 */
#include "app/domain/models/promotion.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/json/json.h"

using namespace korvanta;
using platform::FormatError;
using platform::jsonParse;

namespace {

// Bounds are minutes after midnight, so 540 is 09:00 and 1320 is 22:00. The other fields keep
// their defaults, and the window tests depend on a default promotion being enabled.
Promotion windowed(int start, int end) {
    Promotion p;
    p.startTimeMinutes = start;
    p.endTimeMinutes = end;
    return p;
}

DateTime at(int hour, int minute, int second = 0) {
    return DateTime::local(2026, 3, 14, hour, minute, second);
}

Promotion readPromotion(const char* text) {
    return Promotion::fromJson(jsonParse(QString::fromUtf8(text)));
}

}  // namespace

TEST(Promotion, WindowAcrossMidnight) {
    // The start is greater than the end, so the window wraps: minutes 1320 to 1439, then 0 to 119.
    // 23:59 is minute 1439 and falls in the first part.
    const Promotion p = windowed(1320, 120);
    EXPECT_TRUE(p.isActiveAt(at(22, 0)));
    EXPECT_TRUE(p.isActiveAt(at(23, 59)));
    // Seconds do not carry a time past the end: 01:59:59 is still minute 119, while 02:00 is
    // minute 120 and already outside.
    EXPECT_TRUE(p.isActiveAt(at(1, 59, 59)));
    EXPECT_FALSE(p.isActiveAt(at(2, 0)));
    EXPECT_FALSE(p.isActiveAt(at(21, 59)));
}

TEST(Promotion, WindowWithinADayIsEndExclusive) {
    const Promotion p = windowed(540, 1020);
    EXPECT_TRUE(p.isActiveAt(at(9, 0)));
    EXPECT_TRUE(p.isActiveAt(at(16, 59)));
    EXPECT_FALSE(p.isActiveAt(at(17, 0)));
    EXPECT_FALSE(p.isActiveAt(at(8, 59)));

    // Equal bounds mean an empty window, not a whole day. Treating start >= end as a wrap would
    // make this promotion active around the clock.
    const Promotion empty = windowed(600, 600);
    for (int h : {0, 9, 10, 11, 23}) EXPECT_FALSE(empty.isActiveAt(at(h, 0))) << h;
}

TEST(Promotion, OpenWindowsAndTheSwitch) {
    Promotion startOnly;
    startOnly.startTimeMinutes = 600;
    // One bound alone does not restrict anything: 03:00 is minute 180, well before 600, yet the
    // promotion is active.
    EXPECT_TRUE(startOnly.isActiveAt(at(3, 0)));

    // 0 to 1440 covers the whole day, so a false result here can only come from the switch.
    Promotion off = windowed(0, 1440);
    off.enabled = false;
    EXPECT_FALSE(off.isActiveAt(at(12, 0)));
    // Without a start the window is open, and the switch must still win over that shortcut.
    off.startTimeMinutes.reset();
    EXPECT_FALSE(off.isActiveAt(at(12, 0)));
}

TEST(Promotion, MinutesAreTakenInTheTimesOwnZone) {
    // 15:30 UTC is 22:30 in Bangkok; a UTC value reads its UTC hours.
    const Promotion night = windowed(1320, 120);
    const DateTime utc = DateTime::utcOf(2026, 3, 14, 15, 30);
    EXPECT_FALSE(night.isActiveAt(utc));
    // The same instant gives minute 930 in UTC and 1350 in Bangkok. This expectation needs the
    // process's local zone to be Bangkok's or one close to it.
    EXPECT_TRUE(night.isActiveAt(utc.toLocal()));
}

TEST(Promotion, ReadsDefaultsAndTypeTitles) {
    const Promotion bundle = readPromotion(R"({"id":"p1","type":"bundleSet"})");
    EXPECT_EQ(bundle.type, PromoType::bundleSet);
    // A missing name is filled with the title of the type, so the type has to be settled first.
    EXPECT_EQ(bundle.name, QStringLiteral("ซื้อเป็นชุดราคาถูกกว่า"));
    EXPECT_DOUBLE_EQ(bundle.buyQty, 1);
    EXPECT_DOUBLE_EQ(bundle.giftQty, 1);
    EXPECT_DOUBLE_EQ(bundle.bundleQty, 2);
    EXPECT_TRUE(bundle.enabled);

    // Type names are matched by exact case. A missing or unknown one becomes percentOff, and the
    // default name follows that fallback.
    for (const char* text : {R"({"id":"p1"})", R"({"id":"p1","type":"BundleSet"})"}) {
        const Promotion p = readPromotion(text);
        EXPECT_EQ(p.type, PromoType::percentOff) << text;
        EXPECT_EQ(p.name, QStringLiteral("ส่วนลดเปอร์เซ็นต์ (%)")) << text;
    }
    // An empty name is still a given name, so it is kept; only an absent key gets the title.
    EXPECT_EQ(readPromotion(R"({"id":"p1","type":"freeGift","name":""})").name, QString());
    EXPECT_EQ(readPromotion(R"({"id":"p1","productIds":[12,"a"]})").productIds,
              QStringList({QStringLiteral("12"), QStringLiteral("a")}));
}

TEST(Promotion, ReaderRefusesWrongTypes) {
    for (const char* text : {R"({})", R"({"id":7})", R"({"id":"p","startTimeMinutes":60.0})",
                             R"({"id":"p","percentOff":"10"})", R"({"id":"p","productIds":"a"})",
                             R"({"id":"p","ladder":[{"minQty":2},3]})", R"({"id":"p","type":3})",
                             R"({"id":"p","createdAt":5})"})
        EXPECT_THROW(readPromotion(text), FormatError) << text;
    // Date text that cannot be parsed reads as no date, whereas the number 5 in the list above is
    // refused.
    EXPECT_FALSE(readPromotion(R"({"id":"p","createdAt":"soon"})").createdAt);
}

TEST(Promotion, RoundTripAndEqualityFields) {
    Promotion p = windowed(60, 120);
    p.id = QStringLiteral("p1");
    p.type = PromoType::qtyLadderBill;
    p.name = QStringLiteral("ขั้นบันได");
    p.productIds = {QStringLiteral("a")};
    p.giftProductId = QStringLiteral("g");
    p.ladder = {PromoLadderStep{3, 5, 0}, PromoLadderStep{6, 10, 0}};
    p.createdAt = DateTime::local(2026, 1, 2, 3, 4, 5, 6);
    const Json j = p.toJson();
    EXPECT_EQ(j["type"], "qtyLadderBill");
    // The reader refuses 60.0 for this key, so writing a float would produce JSON that fromJson
    // cannot take back.
    EXPECT_TRUE(j["startTimeMinutes"].is_number_integer());
    const Promotion back = Promotion::fromJson(j);
    EXPECT_EQ(back, p);
    EXPECT_EQ(back.ladder, p.ladder);
    EXPECT_EQ(back.startTimeMinutes, p.startTimeMinutes);
    EXPECT_EQ(back.createdAt, p.createdAt);
    EXPECT_EQ(back.giftProductId, p.giftProductId);
}

TEST(Promotion, EveryFieldCountsForEquality) {
    Promotion p = windowed(60, 120);
    p.ladder = {PromoLadderStep{3, 5, 0}};
    p.giftProductId = QStringLiteral("g");
    p.createdAt = DateTime::local(2026, 1, 2);
    // Each row must set a value that differs from the base above, which is why the base already
    // has a ladder step to edit and a gift to clear. A new field of Promotion needs its own row.
    const struct {
        const char* field;
        std::function<void(Promotion&)> change;
    } rows[] = {
        {"id", [](Promotion& x) { x.id = QStringLiteral("p2"); }},
        {"storeId", [](Promotion& x) { x.storeId = QStringLiteral("s2"); }},
        {"type", [](Promotion& x) { x.type = PromoType::bundleSet; }},
        {"name", [](Promotion& x) { x.name = QStringLiteral("n"); }},
        {"enabled", [](Promotion& x) { x.enabled = false; }},
        {"productIds", [](Promotion& x) { x.productIds = {QStringLiteral("a")}; }},
        {"categoryIds", [](Promotion& x) { x.categoryIds = {QStringLiteral("c")}; }},
        {"percentOff", [](Promotion& x) { x.percentOff = 5; }},
        {"amountOff", [](Promotion& x) { x.amountOff = 5; }},
        {"buyQty", [](Promotion& x) { x.buyQty = 2; }},
        {"giftProductId", [](Promotion& x) { x.giftProductId.reset(); }},
        {"giftQty", [](Promotion& x) { x.giftQty = 2; }},
        {"minBillAmount", [](Promotion& x) { x.minBillAmount = 100; }},
        {"minUnitPrice", [](Promotion& x) { x.minUnitPrice = 1; }},
        {"startTimeMinutes", [](Promotion& x) { x.startTimeMinutes = 61; }},
        {"endTimeMinutes", [](Promotion& x) { x.endTimeMinutes.reset(); }},
        {"bundleQty", [](Promotion& x) { x.bundleQty = 3; }},
        {"bundlePrice", [](Promotion& x) { x.bundlePrice = 99; }},
        {"ladder", [](Promotion& x) { x.ladder[0].percentOff = 6; }},
        {"note", [](Promotion& x) { x.note = QStringLiteral("n"); }},
        {"createdAt", [](Promotion& x) { x.createdAt = DateTime::local(2026, 1, 3); }},
    };
    // If a plain copy were unequal, each row below would pass without proving anything.
    EXPECT_EQ(Promotion(p), p);
    for (const auto& r : rows) {
        Promotion other = p;
        r.change(other);
        EXPECT_FALSE(other == p) << r.field;
    }
}
