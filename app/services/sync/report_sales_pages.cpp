#include "app/services/sync/report_sales_pages.h"

#include <QHash>
#include <memory>
#include <vector>

#include "app/services/sync/report_inline_limit.h"
#include "platform/async/workers.h"

namespace korvanta {

namespace {

// One copy per id, in the order of first sight, the last copy winning.
QList<Sale> keepLastPerId(std::vector<QList<Sale>> pages, const QString& storeId) {
    QHash<QString, qsizetype> at;
    QList<Sale> out;
    for (QList<Sale>& page : pages) {
        for (Sale& sale : page) {
            if (sale.storeId != storeId) continue;
            const auto it = at.constFind(sale.id);
            if (it == at.constEnd()) {
                at.insert(sale.id, out.size());
                out.append(std::move(sale));
            } else {
                out[*it] = std::move(sale);
            }
        }
        page = {};
    }
    return out;
}

}  // namespace

QCoro::Task<QList<Sale>> loadReportSalesPages(ReportSalesPageLoader loader, QString storeId) {
    std::optional<platform::CloudDocumentSnapshot> cursor;
    // The pages as they come; joined once at the end (on a worker for a big
    // shop: a year of receipts would hold the event loop).
    std::vector<QList<Sale>> pages;
    qsizetype total = 0;
    while (true) {
        ReportSalesPage page = co_await loader(cursor);
        total += page.sales.size();
        pages.push_back(std::move(page.sales));
        if (!page.nextCursor) break;
        if (cursor && *page.nextCursor == *cursor)
            throw platform::StateError(QStringLiteral("อ่านใบเสร็จย้อนหลังไม่คืบหน้า"));
        cursor = page.nextCursor;
    }
    if (total < kReportInlineLimit) co_return keepLastPerId(std::move(pages), storeId);
    auto held = std::make_shared<std::vector<QList<Sale>>>(std::move(pages));
    QList<Sale> out = co_await platform::onWorker<QList<Sale>>([held = std::move(held), storeId] {
        // Moved out here, so the pages are freed here.
        return keepLastPerId(std::move(*held), storeId);
    });
    co_return out;
}

}  // namespace korvanta
