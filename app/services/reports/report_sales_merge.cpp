#include "app/services/reports/report_sales_merge.h"

#include <QHash>
#include <QStringView>
#include <algorithm>
#include <vector>

#include "app/services/sync/sale_history_rows.h"

namespace korvanta {

namespace {

bool cloudCopyHolds(const Sale& cloud, const Sale& local, bool memberPending) {
    if (!local.cloudSynced || memberPending) return false;
    if (cloud.refundDocumentIds.size() < local.refundDocumentIds.size()) return false;
    return !(local.status == SaleStatus::voided && cloud.status == SaleStatus::active);
}

// The sale an entry is taken from, with its sort key read while the sale is
// at hand: the sort then never goes back to the sales.
struct Pick {
    const Sale* sale;
    qint64 at;
    // Where the entry comes from: a cloud entry's index, or -1 - a row's.
    qsizetype from;
};

// Newest first, then by id; ids are unique, so the order is total.
bool listedBefore(const Pick& a, const Pick& b) {
    if (a.at != b.at) return a.at > b.at;
    return a.sale->id < b.sale->id;
}

// Looking at a sale raises cache misses; asking for those of a sale a few
// places ahead overlaps them.
constexpr qsizetype kAhead = 8;

void prefetchShared(const QString& text) {
    __builtin_prefetch(
        reinterpret_cast<const void*>(quintptr(text.constData()) - sizeof(QArrayData)));
}

}  // namespace

SaleList mergeReportSales(const SaleList& cloud, const QList<SaleRef>& deviceRows,
                          const QString& storeId, const ReportSaleTimeFilter& timeFilter,
                          const QSet<QString>& pendingMemberChange) {
    if (storeId.isEmpty()) return {};
    // Views into the inputs, which outlive the merge: the answer shares the
    // inputs' sales, and no id is copied at all.
    QHash<QStringView, Pick> byId;
    byId.reserve(cloud.size() + deviceRows.size() / 8);
    const qsizetype cloudCount = cloud.size();
    for (qsizetype i = 0; i < cloudCount; ++i) {
        if (i + kAhead < cloudCount) {
            const Sale& ahead = cloud.at(i + kAhead);
            prefetchShared(ahead.id);
            prefetchShared(ahead.storeId);
        }
        const Sale& sale = cloud.at(i);
        if (sale.storeId == storeId) byId.insert(sale.id, Pick{&sale, sale.createdAt.micros(), i});
    }
    const qsizetype rowCount = deviceRows.size();
    for (qsizetype i = 0; i < rowCount; ++i) {
        if (i + 2 * kAhead < rowCount) __builtin_prefetch(deviceRows.at(i + 2 * kAhead).get());
        if (i + kAhead < rowCount) {
            const Sale& ahead = deviceRows.at(i + kAhead)->head();
            prefetchShared(ahead.id);
            prefetchShared(ahead.storeId);
        }
        const Sale& head = deviceRows.at(i)->head();
        if (head.storeId != storeId) continue;
        if (timeFilter && !timeFilter(head)) continue;
        if (deviceRows.at(i)->unreadable()) continue;  // a damaged row is no sale
        const Sale& local = deviceRows.at(i)->sale();
        auto it = byId.find(local.id);
        if (it != byId.end() &&
            cloudCopyHolds(*it->sale, local, pendingMemberChange.contains(local.id)))
            continue;
        const Pick pick{&local, local.createdAt.micros(), -1 - i};
        if (it != byId.end())
            *it = pick;
        else
            byId.insert(local.id, pick);
    }
    std::vector<Pick> order;
    order.reserve(size_t(byId.size()));
    for (auto it = byId.cbegin(); it != byId.cend(); ++it) order.push_back(it.value());
    byId = {};
    std::sort(order.begin(), order.end(), listedBefore);
    // Every cloud copy kept, already in this order (the cloud answers newest
    // first): the cloud's own list is the answer, shared, not copied.
    if (qsizetype(order.size()) == cloudCount) {
        qsizetype i = 0;
        while (i < cloudCount && order[size_t(i)].sale == &cloud.at(i)) ++i;
        if (i == cloudCount) return cloud;
    }
    QList<SalePtr> out;
    const qsizetype n = qsizetype(order.size());
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        if (i + kAhead < n && order[size_t(i + kAhead)].from < 0)
            __builtin_prefetch(deviceRows.at(-1 - order[size_t(i + kAhead)].from).get());
        const Pick& pick = order[size_t(i)];
        if (pick.from >= 0)
            out.append(cloud.ptrAt(pick.from));
        else  // the row's own decoded sale, held with its row
            out.append(SalePtr(deviceRows.at(-1 - pick.from), pick.sale));
    }
    return SaleList(std::move(out));
}

}  // namespace korvanta
