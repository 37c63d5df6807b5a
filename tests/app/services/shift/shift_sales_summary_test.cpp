/*
 * Checks the sums a cash shift is closed with: takings by payment kind, number of sales, and
 * voided sales. The first test feeds a table of sales through the summary twice, as full sales and
 * as the stored rows made from them, and expects the same figures. The second grows a sale queue
 * step by step and compares the sums read from the queue with a plain walk over its receipts. Both
 * set the engine's clock to kNow first, because the window runs from the shift's opening to the
 * clock's current time.
 */
#include "app/services/shift/shift_sales_summary.h"

#include <gtest/gtest.h>

#include "app/services/sync/memory_sale_queue.h"
#include "app/services/sync/sale_history_rows.h"
#include "support/engine_fixture.h"

using namespace korvanta;
using namespace korvanta::platform;

namespace {

const DateTime kOpened = DateTime::local(2026, 6, 1, 9, 0);
const DateTime kNow = DateTime::local(2026, 6, 1, 17, 0);

struct Paid {
    PaymentMethod method;
    double amount;
};

// Builds a sale from its parts without checking that they agree: total, payments and change are
// taken as given, so a case must keep them consistent itself. For example 100 cash and 50
// PromptPay with 20 change go with a total of 130.
Sale sale(const char* id, DateTime at, double total, QList<Paid> paid, double change = 0,
          const char* store = "0812345678", SaleStatus status = SaleStatus::active) {
    Sale s;
    s.id = QString::fromLatin1(id);
    s.storeId = QString::fromLatin1(store);
    s.createdAt = at;
    s.total = total;
    s.change = change;
    s.status = status;
    for (const Paid& p : paid) {
        PaymentSplit split;
        split.method = p.method;
        split.amount = p.amount;
        s.payments.append(split);
    }
    return s;
}

// The seven numbers of expected are, in order: total, number of sales, cash, PromptPay, other
// takings, number of voided sales, voided total.
struct Case {
    const char* name;
    DateTime openedAt;
    QList<Sale> sales;
    ShiftSalesSummary expected;
};

TEST(ShiftSalesSummary, CountsTheSalesOfTheWindowByPayment) {
    using M = PaymentMethod;
    // Change is taken from cash whatever the payment was. 100 cash plus 50 PromptPay with 20
    // change gives 100 - 20 = 80 cash, and 100 by card with 20 change gives 0 - 20 = -20 cash with
    // the card's 100 left whole.
    const Case cases[] = {
        {"both ends of the window count, a microsecond before opening does not",
         kOpened,
         {sale("a", kOpened, 10, {{M::cash, 10}}), sale("b", kNow, 5, {{M::cash, 5}}),
          sale("c", kOpened.addMicros(-1), 7, {{M::cash, 7}}),
          sale("d", kNow.addMicros(1), 9, {{M::cash, 9}})},
         {15, 2, 15, 0, 0, 0, 0}},
        {"change comes off the cash of a mixed payment",
         kOpened,
         {sale("a", kNow, 130, {{M::cash, 100}, {M::promptPay, 50}}, 20)},
         {130, 1, 80, 50, 0, 0, 0}},
        {"change comes off cash also without a cash payment",
         kOpened,
         {sale("a", kNow, 80, {{M::card, 100}}, 20)},
         {80, 1, -20, 0, 100, 0, 0}},
        {"card, custom and split are other takings",
         kOpened,
         {sale("a", kNow, 60, {{M::card, 10}, {M::custom, 20}, {M::split, 30}})},
         {60, 1, 0, 0, 60, 0, 0}},
        {"a voided cash sale counts only as voided",
         kOpened,
         {sale("a", kNow, 40, {{M::cash, 40}}, 0, "0812345678", SaleStatus::voided)},
         {0, 0, 0, 0, 0, 1, 40}},
        {"a credit note lowers the cash like any sale",
         kOpened,
         {sale("a", kNow, 100, {{M::cash, 100}}), sale("cn", kNow, -30, {{M::cash, -30}})},
         {70, 2, 70, 0, 0, 0, 0}},
        {"a shift opened in the future counts nothing",
         kNow.addSecs(60),
         {sale("a", kNow, 10, {{M::cash, 10}})},
         {0, 0, 0, 0, 0, 0, 0}},
        {"sales of every shop count",
         kOpened,
         {sale("a", kNow, 10, {{M::cash, 10}}, 0, "0811111111"),
          sale("b", kNow, 20, {{M::promptPay, 20}}, 0, "0822222222")},
         {30, 2, 10, 20, 0, 0, 0}},
        {"sums are exact in satang",
         kOpened,
         {sale("a", kNow, 0.1, {{M::cash, 0.1}}), sale("b", kNow, 0.2, {{M::cash, 0.2}})},
         {0.3, 2, 0.3, 0, 0, 0, 0}},
    };
    korvanta::testing::EngineFixture engine;
    engine.time.setNow(kNow);
    for (const Case& c : cases) {
        CashShift shift;
        shift.openedAt = c.openedAt;
        EXPECT_EQ(summarizeSalesForShift(shift, c.sales, engine.ctx->clock()), c.expected)
            << c.name;
        // The overload for stored rows has to reach the same figures, so a row must carry all the
        // summary needs: time, status, total, change and payments.
        QList<SaleRef> rows;
        for (const Sale& s : c.sales) rows.append(makeSaleRef(s));
        EXPECT_EQ(summarizeSalesForShift(shift, rows, engine.ctx->clock()), c.expected)
            << c.name << " (stored rows)";
    }
}

// The close form's sums over the stored history read only the rows from the
// opening on past their head: the same figures as the plain walk over every
// stored sale as sales come in before, inside and after the window, are
// voided and credited.
TEST(ShiftSalesSummary, TheStoredHistoryGivesThePlainWalksFiguresAsItChanges) {
    using M = PaymentMethod;
    korvanta::testing::EngineFixture engine;
    engine.time.setNow(kNow);
    MemorySaleQueue queue(*engine.ctx);
    // The queue is hydrated for the shop before any sale is enqueued, so the steps below start
    // from a loaded history.
    engine.run(queue.hydrate(QStringLiteral("0812345678")));
    CashShift shift;
    shift.openedAt = kOpened;
    const platform::Clock& clock = engine.ctx->clock();
    // Compares both ways of summing at the current state and returns the walked figures, so that a
    // caller can also check them against fixed numbers.
    auto same = [&](const char* step) {
        const ShiftSalesSummary walked = summarizeSalesForShift(shift, queue.receipts(), clock);
        EXPECT_EQ(summarizeSalesForShift(shift, queue, clock), walked) << step;
        return walked;
    };
    // The credit note points back at the sale "in", which is enqueued before it in the list below.
    // Its negative total and payment lower the sums by 30.
    Sale credit = sale("cn", kOpened.addSecs(120), -30, {{M::cash, -30}});
    auto info = std::make_shared<SaleReturnInfo>();
    info->sourceSaleId = QStringLiteral("in");
    credit.returnInfo = info;
    const struct {
        const char* name;
        Sale sale;
    } arrivals[] = {
        {"before the opening", sale("before", kOpened.addMicros(-1), 7, {{M::cash, 7}})},
        {"at the opening", sale("in", kOpened, 100, {{M::cash, 120}}, 20)},
        {"inside", sale("pp", kOpened.addSecs(60), 50, {{M::promptPay, 50}})},
        {"a credit note", credit},
        {"after now", sale("later", kNow.addSecs(30), 9, {{M::card, 9}})},
        {"voided already",
         sale("v", kOpened.addSecs(180), 40, {{M::cash, 40}}, 0, "0812345678", SaleStatus::voided)},
    };
    for (const auto& a : arrivals) {
        engine.run(queue.enqueue(a.sale));
        same(a.name);
    }
    engine.run(
        queue.voidSale(QStringLiteral("ผิด"), QStringLiteral("pp"), QStringLiteral("0812345678")));
    same("voided inside");
    engine.run(queue.voidSale(QStringLiteral("ผิด"), QStringLiteral("before"),
                              QStringLiteral("0812345678")));
    // "in" gives 120 - 20 = 100 cash and the credit note -30, so 70 from two sales. The voided
    // pair is "pp" with 50 and "v" with 40, together 90. Voiding "before" adds nothing, as it lies
    // outside the window, and "later" is still ahead of the clock.
    EXPECT_EQ(same("voided before the opening"), (ShiftSalesSummary{70, 2, 70, 0, 0, 2, 90}));
    engine.time.setNow(kNow.addSecs(60));
    // Only the clock moved. "later" was made 30 seconds after kNow, so it now falls inside and
    // adds its 9 by card: 70 + 9 = 79, three sales.
    EXPECT_EQ(same("a later sale now inside"), (ShiftSalesSummary{79, 3, 70, 0, 9, 2, 90}));
}

}  // namespace
