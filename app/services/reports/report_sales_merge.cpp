#include "app/services/reports/report_sales_merge.h"

#include <QHash>
#include <algorithm>

#include "app/services/sync/sale_history_rows.h"

namespace korvanta {

namespace {

bool cloudCopyHolds(const Sale& cloud, const Sale& local, bool memberPending) {
    if (!local.cloudSynced || memberPending) return false;
    if (cloud.refundDocumentIds.size() < local.refundDocumentIds.size()) return false;
    return !(local.status == SaleStatus::voided && cloud.status == SaleStatus::active);
}

}  // namespace

QList<Sale> mergeReportSales(const QList<Sale>& cloud, const QList<SaleRef>& deviceRows,
                             const QString& storeId, const ReportSaleTimeFilter& timeFilter,
                             const QSet<QString>& pendingMemberChange) {
    if (storeId.isEmpty()) return {};
    // Pointers into the inputs: a sale is copied once, into the answer.
    QHash<QString, const Sale*> byId;
    byId.reserve(cloud.size() + deviceRows.size() / 8);
    for (const Sale& sale : cloud)
        if (sale.storeId == storeId) byId.insert(sale.id, &sale);
    for (const SaleRef& row : deviceRows) {
        const Sale& head = row->head();
        if (head.storeId != storeId) continue;
        if (timeFilter && !timeFilter(head)) continue;
        const Sale& local = row->sale();
        auto it = byId.find(local.id);
        if (it != byId.end() && cloudCopyHolds(**it, local, pendingMemberChange.contains(local.id)))
            continue;
        if (it != byId.end())
            *it = &local;
        else
            byId.insert(local.id, &local);
    }
    std::vector<const Sale*> order;
    order.reserve(size_t(byId.size()));
    for (auto it = byId.cbegin(); it != byId.cend(); ++it) order.push_back(it.value());
    std::stable_sort(order.begin(), order.end(), [](const Sale* a, const Sale* b) {
        if (!a->createdAt.isAtSameMomentAs(b->createdAt)) return a->createdAt.isAfter(b->createdAt);
        return a->id < b->id;
    });
    QList<Sale> out;
    out.reserve(qsizetype(order.size()));
    for (const Sale* s : order) out.append(*s);
    return out;
}

}  // namespace korvanta
