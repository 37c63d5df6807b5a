/*
 * Reads a shop's receipts page by page until no cursor is left, and returns each sale id once.
 */
#include "app/services/reports/report_sales_pages.h"

#include <QHash>
#include <QStringList>

namespace korvanta {

QCoro::Task<QList<Sale>> loadReportSalesPages(ReportSalesPageLoader loader, QString storeId) {
    std::optional<platform::CloudDocumentSnapshot> cursor;
    QStringList order;
    QHash<QString, Sale> byId;
    while (true) {
        const ReportSalesPage page = co_await loader(cursor);
        for (const Sale& sale : page.sales) {
            if (sale.storeId != storeId) continue;
            if (!byId.contains(sale.id)) order.append(sale.id);
            // A sale met again on a later page replaces the earlier copy but keeps its first place
            // in the order.
            byId.insert(sale.id, sale);
        }
        if (!page.nextCursor) break;
        // A cursor that comes back unchanged would fetch the same page forever, so the load fails.
        if (cursor && *page.nextCursor == *cursor)
            throw platform::StateError(QStringLiteral("อ่านใบเสร็จย้อนหลังไม่คืบหน้า"));
        cursor = page.nextCursor;
    }
    QList<Sale> out;
    out.reserve(order.size());
    for (const QString& id : order) out.append(byId.value(id));
    co_return out;
}

}  // namespace korvanta
