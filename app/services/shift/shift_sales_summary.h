#pragma once
// The sales figures of a cash shift: every sale of the device's history
// created from the shift's opening up to now, voided ones apart. Summed in
// whole satang and given back in baht once.

#include <QList>
#include <memory>

#include "app/domain/models/cash_shift.h"
#include "app/domain/models/sale.h"
#include "app/domain/models/sale_list.h"

namespace korvanta::platform {
class Clock;
}

namespace korvanta {

class MemorySaleQueue;
class SaleRecord;
using SaleRef = std::shared_ptr<const SaleRecord>;

struct ShiftSalesSummary {
    double salesTotal = 0;
    int salesCount = 0;
    // Cash payments less every positive change (also of sales paid otherwise).
    double cashSales = 0;
    double promptPaySales = 0;
    // Card, custom and split payments.
    double otherSales = 0;
    int voidedCount = 0;
    double voidedTotal = 0;
    bool operator==(const ShiftSalesSummary&) const = default;
};

// Reads the clock once. Only the shift's opening time is used; no shop filter.
ShiftSalesSummary summarizeSalesForShift(const CashShift& shift, const SaleList& sales,
                                         const platform::Clock& clock);
// The same over stored rows: rows outside the window are judged by their
// head and never decoded.
ShiftSalesSummary summarizeSalesForShift(const CashShift& shift, const QList<SaleRef>& sales,
                                         const platform::Clock& clock);
// The same over the device's history as receiptRefs() gives it, without
// copying its list, and reading past the head only the rows from the
// opening on: the close form sums it again on every change.
ShiftSalesSummary summarizeSalesForShift(const CashShift& shift, const MemorySaleQueue& queue,
                                         const platform::Clock& clock);

}  // namespace korvanta
