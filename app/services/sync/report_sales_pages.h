#pragma once
// Reading every receipt of a period page by page: the page record and the
// cursor pager the sale cloud sync uses for the reports.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "app/domain/models/sale.h"
#include "app/services/sync/report_receipt_cache.h"
#include "platform/cloud/cloud_database.h"

namespace korvanta {

struct ReportSalesPage {
    QList<Sale> sales;
    // The last cloud document of a full page; none on the last page.
    std::optional<platform::CloudDocumentSnapshot> nextCursor;
    // When the reader keeps them: each document of the page by its id.
    std::vector<std::pair<QString, CachedReceipt>> kept;
};

// Given the previous page's cursor (none for the first page).
using ReportSalesPageLoader = std::function<QCoro::Task<ReportSalesPage>(
    std::optional<platform::CloudDocumentSnapshot> cursor)>;

// Calls loader until a page comes back without a cursor; keeps the sales of
// storeId (exact match) by id, a later copy replacing an earlier one in its
// first position. Fails with a StateError when a page answers the cursor it
// was given; a loader failure passes through.
QCoro::Task<QList<Sale>> loadReportSalesPages(ReportSalesPageLoader loader, QString storeId);

}  // namespace korvanta
