/*
 * Checks the discount and gift notes that PromoEngine works out for a cart at a given local time.
 * Small builders make cart lines and promotions, cases() combines them into a table, and one test
 * replays every row through the fixture, which sets a virtual clock before evaluating. The
 * remaining tests cover what a table of sums cannot show: the empty result, the number of clock
 * readings, and that the caller's promotions are left unchanged.
 */
#include "app/services/promo/promo_engine.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/time/time_source.h"

using namespace korvanta;
using namespace korvanta::platform;

namespace {

// The line id is derived from the product id, so two lines of the same product in one cart share
// it. Rows that repeat a product therefore also show that amounts are not merged or lost by line
// id.
CartLine goods(const QString& productId, double qty, double price,
               std::optional<QString> category = std::nullopt, double discount = 0) {
    CartLine l;
    l.lineId = QStringLiteral("l_") + productId;
    l.productId = productId;
    l.name = productId;
    l.qty = qty;
    l.unitPrice = price;
    l.categoryId = std::move(category);
    l.discount = discount;
    return l;
}

// The name doubles as the id, so two rules built with the default name also share an id. A test
// that needs distinct rules has to set both.
Promotion rule(PromoType type, const QString& name = QStringLiteral("โปร")) {
    Promotion p;
    p.id = name;
    p.storeId = QStringLiteral("0812345678");
    p.type = type;
    p.name = name;
    return p;
}

Promotion percent(double off) {
    Promotion p = rule(PromoType::percentOff);
    p.percentOff = off;
    return p;
}

// Times are minutes after local midnight. The start minute is inside the window and the end minute
// is outside: 840 to 960 runs from 14:00 up to, but not including, 16:00. A start later than the
// end crosses midnight, so 1320 to 120 is active from 22:00 until 01:59.
Promotion windowed(int start, int end) {
    Promotion p = percent(10);
    p.startTimeMinutes = start;
    p.endTimeMinutes = end;
    return p;
}

Promotion ladder(QList<PromoLadderStep> steps) {
    Promotion p = rule(PromoType::qtyLadderBill);
    p.ladder = std::move(steps);
    return p;
}

// Rows are filled by position. One that stops after its promotions expects a discount of 0 and no
// notes, so leaving out the tail is itself an assertion.
struct Case {
    const char* what;
    int hour = 12;
    int minute = 0;
    QList<CartLine> lines;
    QList<Promotion> promotions;
    double discount = 0;
    QStringList notes;
};

QList<Case> cases() {
    const QList<CartLine> hundred = {goods("a", 1, 100)};
    Promotion disabled = percent(10);
    disabled.enabled = false;
    // With both lists set a line must match each of them. Of the three lines in its row, just the
    // 100 line is product "a" and also "food", giving 10.
    Promotion both = percent(10);
    both.productIds = {"a"};
    both.categoryIds = {"food"};
    Promotion byCategory = percent(10);
    byCategory.categoryIds = {"food"};
    Promotion onlyStart = percent(10);
    onlyStart.startTimeMinutes = 600;
    Promotion amount = rule(PromoType::amountOff);
    // Taken off each unit, even beyond the line's own value: 3 units at 5 plus 1 at 100 make 4 ×
    // 10 = 40, though the first line is worth only 15.
    amount.amountOff = 10;
    Promotion gift = rule(PromoType::freeGift, QStringLiteral("แถมน้ำ"));
    // Only complete groups of three earn gifts, counted across lines: 4 + 3 = 7 units hold two
    // groups, so 2 × 2 = 4 gifts.
    gift.buyQty = 3;
    gift.giftQty = 2;
    Promotion halfGift = rule(PromoType::freeGift, QStringLiteral("แถม"));
    halfGift.buyQty = 2;
    // Four units make two groups, and 2 × 1.25 = 2.5 must be noted as 3.
    halfGift.giftQty = 1.25;
    Promotion spend = rule(PromoType::billSpendGift, QStringLiteral("ครบยอด"));
    spend.minBillAmount = 500;
    spend.giftQty = 1;
    // The product list matches nothing in the cart, yet the gift is still expected: the threshold
    // is compared with the whole goods subtotal, not with the listed products.
    spend.productIds = {"nothing-matches"};
    Promotion bundle = rule(PromoType::bundleSet);
    bundle.bundleQty = 3;
    // Seven units worth 280 average 40 each. Two full sets would cost 2 × 120 = 240 and are sold
    // for 200, which leaves a discount of 40; the seventh unit stays at full price.
    bundle.bundlePrice = 100;
    Promotion dearBundle = bundle;
    // Three units at 40 cost 120, less than the bundle price, so the rule must give nothing rather
    // than raise the bill.
    dearBundle.bundlePrice = 130;
    // Each step holds a minimum quantity, a percentage and a fixed amount, and the two reductions
    // add up. Twelve units worth 1000 reach the second step: 10% is 100, plus 20 gives 120.
    const QList<PromoLadderStep> steps = {{5, 5, 0}, {10, 10, 20}};
    Promotion floorLadder = ladder(steps);
    // In its row the units priced at 10 fall below this floor. The ladder then sees 1000 instead
    // of 1100, so the discount is 100 + 20 = 120, not 130.
    floorLadder.minUnitPrice = 50;
    Promotion timeCat = rule(PromoType::timeCategory);
    timeCat.percentOff = 20;
    timeCat.categoryIds = {"food"};
    // Lines with these service ids are not goods: they earn no discount and do not count towards a
    // spending threshold, as the row with 499.99 of goods plus this 300 shows.
    CartLine service = goods("svc_topup", 1, 300);
    CartLine serviceFee = goods("svc_fee_topup", 1, 15);

    return {
        {"empty cart", 12, 0, {}, {percent(10)}},
        {"no promotions", 12, 0, hundred, {}},
        {"disabled rule", 12, 0, hundred, {disabled}},
        {"outside its window", 12, 0, hundred, {windowed(840, 960)}},
        {"service lines only", 12, 0, {service, serviceFee}, {percent(10), amount}},
        {"no lists: every goods line",
         12,
         0,
         {goods("a", 1, 100), goods("b", 1, 50), service},
         {percent(10)},
         15},
        {"both lists: needs both",
         12,
         0,
         {goods("a", 1, 100, "food"), goods("a", 1, 40, "drink"), goods("b", 1, 60, "food")},
         {both},
         10},
        {"a long product list marks every line of a listed product",
         12,
         0,
         {goods("a", 1, 100), goods("b", 1, 50), goods("a", 2, 25), goods("c", 1, 70)},
         {[] {
             // The two real products come last, behind thirty ids that match nothing. Both "a"
             // lines and "c" count, so 10% of 100 + 50 + 70 is 22; "b" stays out.
             Promotion p = percent(10);
             for (int i = 0; i < 30; ++i) p.productIds.append(QStringLiteral("x%1").arg(i));
             p.productIds.append({"c", "a"});
             return p;
         }()},
         22},
        {"no category never matches a category rule",
         12,
         0,
         {goods("a", 1, 100), goods("b", 1, 30, "food")},
         {byCategory},
         3},
        {"across midnight at 23:30", 23, 30, hundred, {windowed(1320, 120)}, 10},
        {"across midnight at 01:59", 1, 59, hundred, {windowed(1320, 120)}, 10},
        {"across midnight ends at 02:00", 2, 0, hundred, {windowed(1320, 120)}},
        {"window starts at 14:00", 14, 0, hundred, {windowed(840, 960)}, 10},
        {"window ends at 16:00", 16, 0, hundred, {windowed(840, 960)}},
        {"start equal to end is never active", 12, 0, hundred, {windowed(720, 720)}},
        {"only a start minute is always active", 3, 0, hundred, {onlyStart}, 10},
        {"percent over 100 is capped by the goods subtotal",
         12,
         0,
         {goods("a", 1, 100), goods("b", 1, 20)},
         {[] {
             // 150% of the 100 line would be 150. The cap is the subtotal of all goods, 100 + 20,
             // so the result is 120 and not the 100 of the matching line.
             Promotion p = percent(150);
             p.productIds = {"a"};
             return p;
         }()},
         120},
        {"percent on line amounts after line discounts",
         12,
         0,
         {goods("a", 2, 60, {}, 20)},
         {percent(10)},
         10},
        {"time category rule is percent on its category",
         12,
         0,
         {goods("a", 1, 100, "food"), goods("b", 1, 100, "drink")},
         {timeCat},
         20},
        {"amount off per unit without a per-line cap",
         12,
         0,
         {goods("a", 3, 5), goods("b", 1, 100)},
         {amount},
         40},
        {"free gift 7 units buy 3 get 2",
         12,
         0,
         {goods("a", 4, 10), goods("b", 3, 10)},
         {gift},
         0,
         {"แถมน้ำ: ของแถม × 4"}},
        {"free gift below buy quantity", 12, 0, {goods("a", 2, 10)}, {gift}},
        {"gift count rounds halves away from zero",
         12,
         0,
         {goods("a", 4, 10)},
         {halfGift},
         0,
         {"แถม: ของแถม × 3"}},
        {"bill spend at exactly the threshold",
         12,
         0,
         {goods("a", 1, 500), service},
         {spend},
         0,
         {"ครบยอด: ครบ 500 ได้ของแถม × 1"}},
        {"bill spend just below, service not counted",
         12,
         0,
         {goods("a", 1, 499.99), service},
         {spend}},
        {"bundle 3 for 100 over 7 units worth 280",
         12,
         0,
         {goods("a", 4, 40), goods("b", 3, 40)},
         {bundle},
         40},
        {"bundle priced above the average gives nothing", 12, 0, {goods("a", 3, 40)}, {dearBundle}},
        {"ladder second step", 12, 0, {goods("a", 12, 1000.0 / 12)}, {ladder(steps)}, 120},
        {"ladder below every step", 12, 0, {goods("a", 4, 250)}, {ladder(steps)}},
        {"ladder steps sorted before choosing",
         12,
         0,
         {goods("a", 12, 1000.0 / 12)},
         {ladder({{10, 10, 20}, {5, 5, 0}})},
         120},
        {"ladder percent above 100 counts as 100",
         12,
         0,
         {goods("a", 5, 20)},
         {ladder({{1, 150, 0}})},
         100},
        {"ladder share limited to the qualifying total",
         12,
         0,
         {goods("a", 5, 20), goods("b", 1, 900)},
         {[] {
             // Half of 100 plus 80 would be 130, but a ladder may not take more than its
             // qualifying lines are worth. The 900 line keeps the bill total high, so the result
             // of 100 cannot come from the cap on the whole bill.
             Promotion p = ladder({{1, 50, 80}});
             p.productIds = {"a"};
             return p;
         }()},
         100},
        {"ladder negative amount counts as 0",
         12,
         0,
         {goods("a", 5, 20)},
         {ladder({{1, 10, -50}})},
         10},
        {"ladder price floor",
         12,
         0,
         {goods("a", 10, 100), goods("b", 10, 10)},
         {floorLadder},
         120},
        {"ladder over a negative qualifying total adds nothing",
         12,
         0,
         {goods("a", 10, 10, {}, 150), goods("b", 1, 500)},
         {[] {
             // Line "a" is worth 10 × 10 − 150 = −50. Neither the percentage nor the fixed 20 may
             // apply to it, even though the bill as a whole is positive at 450.
             Promotion p = ladder({{1, 10, 20}});
             p.productIds = {"a"};
             return p;
         }()}},
        {"rules stack on the same line", 12, 0, {goods("a", 2, 50)}, {percent(10), amount}, 30},
        {"gift notes keep the promotions' order",
         12,
         0,
         {goods("a", 6, 100)},
         {spend, gift},
         0,
         {"ครบยอด: ครบ 500 ได้ของแถม × 1", "แถมน้ำ: ของแถม × 4"}},
        {"negative goods subtotal gives no discount",
         12,
         0,
         {goods("a", 1, 50, {}, 200), goods("b", 1, 100)},
         {amount}},
    };
}

class PromoEngineTest : public ::testing::Test {
protected:
    // Must be declared before the engine: members are initialised in declaration order, and the
    // engine is constructed from this clock.
    VirtualTimeSource time;
    PromoEngine engine{time};

    PromoEvalResult at(int hour, int minute, const QList<CartLine>& lines,
                       const QList<Promotion>& promotions) {
        time.setNow(DateTime::local(2026, 12, 14, hour, minute));
        return engine.evaluate(lines, promotions);
    }
};

}  // namespace

TEST_F(PromoEngineTest, RulesTable) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const PromoEvalResult r = at(c.hour, c.minute, c.lines, c.promotions);
        // Prices such as 1000.0 / 12 have no exact binary form, so sums are compared with a
        // tolerance while notes must match exactly and in order.
        EXPECT_NEAR(r.discount, c.discount, 1e-9);
        EXPECT_EQ(r.notes, c.notes);
    }
}

TEST_F(PromoEngineTest, NothingApplyingGivesTheSharedEmptyResult) {
    const PromoEvalResult r = at(12, 0, {}, {percent(10)});
    EXPECT_EQ(r, PromoEvalResult::empty());
    EXPECT_EQ(PromoEvalResult::empty().discount, 0.0);
    EXPECT_TRUE(PromoEvalResult::empty().notes.isEmpty());
    // Comparing with 0.0 would also accept negative zero, so the sign bit is checked on its own
    // for a cart with a negative subtotal.
    EXPECT_FALSE(std::signbit(at(12, 0, {goods("a", 1, -50)}, {percent(10)}).discount));
}

TEST_F(PromoEngineTest, ClockIsReadOncePerEvaluation) {
    // A clock that moves on every reading: a second reading would leave the
    // window of the second rule.
    struct SteppingClock : Clock {
        mutable int readings = 0;
        DateTime nowUtc() const override {
            // The increment happens after use: the first reading is 15:59, minute 959 and still
            // inside the window that ends at 960, and a second one would be 16:00, outside it.
            return DateTime::local(2026, 12, 14, 15, 59).toUtc().addSecs(60 * readings++);
        }
        qint64 elapsedUs() const override { return 0; }
    } clock;
    const PromoEngine stepping(clock);
    Promotion late = windowed(900, 960);
    // Both rules would otherwise carry the same default id and name. Each has to contribute 10 for
    // the expected 20.
    late.id = late.name = QStringLiteral("late");
    const PromoEvalResult r = stepping.evaluate({goods("a", 1, 100)}, {windowed(900, 960), late});
    EXPECT_EQ(clock.readings, 1);
    EXPECT_NEAR(r.discount, 20, 1e-9);
}

TEST_F(PromoEngineTest, StoredLadderIsNotReordered) {
    // The steps are stored in descending order on purpose. Choosing a step needs them sorted, and
    // this fails if the sorting is done on the caller's list.
    const Promotion p = ladder({{10, 10, 20}, {5, 5, 0}});
    const QList<Promotion> promotions = {p};
    at(12, 0, {goods("a", 12, 10)}, promotions);
    EXPECT_EQ(promotions.first().ladder.first().minQty, 10);
}
