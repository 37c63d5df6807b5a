/*
 * Turns the sales of a cash shift into its summary figures. Each overload reads the clock once,
 * keeps the sales created between the shift's opening and that reading, and feeds them to one
 * satang accumulator that is converted to baht at the end. The overloads over stored rows share a
 * template that takes the iteration as a callback, so the window test and the summing stay the
 * same whatever holds the rows.
 */
#include "app/services/shift/shift_sales_summary.h"

#include "app/domain/models/money.h"
#include "app/services/sync/memory_sale_queue.h"
#include "app/services/sync/sale_history_rows.h"
#include "platform/time/time_source.h"

namespace korvanta {

namespace {

// Whole satang keep the sums exact: 0.10 + 0.20 baht is 10 + 20 = 30 here, where doubles would
// drift.
struct SatangSums {
    qint64 salesTotal = 0;
    int salesCount = 0;
    qint64 cash = 0;
    qint64 promptPay = 0;
    qint64 other = 0;
    int voidedCount = 0;
    qint64 voidedTotal = 0;

    void add(const Sale& sale) {
        // Returns before the payments are read, so a voided sale touches neither the cash figures
        // nor the sales count.
        if (sale.status == SaleStatus::voided) {
            ++voidedCount;
            voidedTotal += money::toSatang(sale.total);
            return;
        }
        for (const PaymentSplit& p : sale.payments) {
            const qint64 amount = money::toSatang(p.amount);
            switch (p.method) {
                case PaymentMethod::cash:
                    cash += amount;
                    break;
                case PaymentMethod::promptPay:
                    promptPay += amount;
                    break;
                case PaymentMethod::card:
                case PaymentMethod::custom:
                case PaymentMethod::split:
                    other += amount;
                    break;
            }
        }
        // Payments hold what was handed over. An 80 baht sale paid with a 100 note adds 10000,
        // then takes off 2000, leaving 8000 satang.
        if (sale.change > 0) cash -= money::toSatang(sale.change);
        ++salesCount;
        salesTotal += money::toSatang(sale.total);
    }

    ShiftSalesSummary toBaht() const {
        // Positional: the order must follow the fields of ShiftSalesSummary.
        return {money::fromSatang(salesTotal), salesCount,
                money::fromSatang(cash),       money::fromSatang(promptPay),
                money::fromSatang(other),      voidedCount,
                money::fromSatang(voidedTotal)};
    }
};

// Both ends count: a sale stamped exactly at the opening is in.
bool inWindow(const DateTime& at, const DateTime& from, const DateTime& to) {
    return !at.isBefore(from) && !at.isAfter(to);
}

// forEach(fn) gives each stored row to fn.
template <typename ForEach>
ShiftSalesSummary summarizeRows(const CashShift& shift, const platform::Clock& clock,
                                ForEach forEach) {
    const DateTime now = clock.now();
    SatangSums sums;
    forEach([&](const SaleRef& row) {
        if (row && inWindow(row->head().createdAt, shift.openedAt, now)) sums.add(row->sale());
    });
    return sums.toBaht();
}

}  // namespace

ShiftSalesSummary summarizeSalesForShift(const CashShift& shift, const SaleList& sales,
                                         const platform::Clock& clock) {
    const DateTime now = clock.now();
    SatangSums sums;
    for (const Sale& s : sales)
        if (inWindow(s.createdAt, shift.openedAt, now)) sums.add(s);
    return sums.toBaht();
}

ShiftSalesSummary summarizeSalesForShift(const CashShift& shift, const QList<SaleRef>& sales,
                                         const platform::Clock& clock) {
    return summarizeRows(shift, clock, [&sales](const auto& fn) {
        for (const SaleRef& row : sales) fn(row);
    });
}

ShiftSalesSummary summarizeSalesForShift(const CashShift& shift, const MemorySaleQueue& queue,
                                         const platform::Clock& clock) {
    // Only the rows from the opening on are looked at past their head.
    return summarizeRows(shift, clock, [&queue, &shift](const auto& fn) {
        // The queue applies the lower bound only; the template's window test still drops rows
        // stamped after now.
        queue.forEachReceiptCreatedSince(shift.openedAt, fn);
    });
}

}  // namespace korvanta
