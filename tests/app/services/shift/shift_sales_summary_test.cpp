#include "app/services/shift/shift_sales_summary.h"

#include <gtest/gtest.h>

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

struct Case {
    const char* name;
    DateTime openedAt;
    QList<Sale> sales;
    ShiftSalesSummary expected;
};

TEST(ShiftSalesSummary, CountsTheSalesOfTheWindowByPayment) {
    using M = PaymentMethod;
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
        QList<SaleRef> rows;
        for (const Sale& s : c.sales) rows.append(makeSaleRef(s));
        EXPECT_EQ(summarizeSalesForShift(shift, rows, engine.ctx->clock()), c.expected)
            << c.name << " (stored rows)";
    }
}

}  // namespace
