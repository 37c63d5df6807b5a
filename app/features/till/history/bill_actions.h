#pragma once
// What a bill's detail screen does with a stored bill after the sale: edit
// its lines and discount (totals recomputed, stock corrected), return items
// through the return page, or void it with a reason. Each step reads the
// bill afresh from the sale queue and acts only while the host's page is
// still shown; every write goes through the sale queue, which keeps its own
// guards.

#include <QCoro/QCoroFwd>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

#include "app/domain/models/cart_line.h"
#include "app/domain/models/sale.h"
#include "app/domain/models/shop_settings.h"

class QWidget;

namespace korvanta::platform {
class EngineContext;
class ProviderContainer;
}  // namespace korvanta::platform

namespace korvanta {

// The detail screen the operations run for.
struct BillActionHost {
    QPointer<QWidget> page;
    QString billId;
    QString storeId;
    std::function<void(bool busy)> setBusy;
    std::function<void()> rebuild;
};

inline constexpr const char* kBillActionFailedPrefix = "ทำรายการไม่สำเร็จ: ";
inline constexpr const char* kBillChangedNotice = "สถานะบิลเปลี่ยนแล้ว ไม่สามารถแก้ไขยอดได้";
inline constexpr const char* kCardTerminalVoidNotice =
    "บิล EDC ต้องยืนยัน void/คืนเงินจริงจากผู้ให้บริการก่อน ไม่สามารถยกเลิกเฉพาะใน POS ได้";

// Opens the bill management page for the host's bill and carries out its
// answer; failures become the notice kBillActionFailedPrefix + message.
QCoro::Task<void> manageBill(BillActionHost host);

// Voids the host's bill after asking the reason. Failures reach the caller.
QCoro::Task<void> cancelBill(BillActionHost host);

// The bill with the edited lines and discount, totalled by the till's
// money rules under settings: subtotal, VAT, total and change in whole
// satang, the upload flag cleared, everything else kept.
Sale recalc(const Sale& bill, const QList<CartLine>& lines, double discount,
            const ShopSettings& settings);

// Carries the stock ledger's counts of those products into the catalog
// index (memory only) and raises the catalog revision once.
void patchCatalogStock(platform::ProviderContainer& cells, const QStringList& productIds);
}  // namespace korvanta
