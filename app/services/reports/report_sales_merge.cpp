#include "app/services/reports/report_sales_merge.h"

#include <QHash>
#include <QStringView>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "app/services/sync/sale_history_rows.h"
#include "platform/log/log.h"
#include "platform/memory/mapped_bytes.h"

namespace korvanta {

namespace {

bool cloudCopyHolds(const Sale& cloud, const Sale& local, bool memberPending) {
    if (!local.cloudSynced || memberPending) return false;
    if (cloud.refundDocumentIds.size() < local.refundDocumentIds.size()) return false;
    return !(local.status == SaleStatus::voided && cloud.status == SaleStatus::active);
}

// The sale a copy is taken from, with its sort key read while the sale is
// at hand: the sort then never goes back to the sales.
struct Pick {
    const Sale* sale;
    qint64 at;
};

// Newest first, then by id; ids are unique, so the order is total.
bool listedBefore(const Pick& a, const Pick& b) {
    if (a.at != b.at) return a.at > b.at;
    return a.sale->id < b.sale->id;
}

// A copy raises the counts of the sale's shared texts and lists, each a
// cache miss; asking for those of a sale a few places ahead overlaps them.
constexpr qsizetype kAhead = 8;

// The counts a copy raises sit in the header just before the data.
void prefetchHeader(const void* data) {
    __builtin_prefetch(reinterpret_cast<const void*>(quintptr(data) - sizeof(QArrayData)));
}
void prefetchShared(const QString& text) { prefetchHeader(text.constData()); }
template <typename T>
void prefetchShared(const QList<T>& list) {
    prefetchHeader(list.constData());
}
void prefetchShared(const SaleLines& lines) { prefetchHeader(lines.constData()); }
void prefetchShared(const std::optional<QString>& text) {
    if (text) prefetchShared(*text);
}

void prefetchCopy(const Sale& s) {
    prefetchShared(s.id);
    prefetchShared(s.receiptNo);
    prefetchShared(s.storeId);
    prefetchShared(s.soldBy);
    prefetchShared(s.lines);
    prefetchShared(s.payments);
    prefetchShared(s.memberId);
    prefetchShared(s.memberPhone);
    prefetchShared(s.memberName);
    prefetchShared(s.refundDocumentIds);
}

// The answer of a big history is tens of megabytes of fresh memory.
void preferHugePages(const void* data, qsizetype bytes) {
    if (platform::preferHugePages(data, size_t(bytes))) return;
    // Only slower without them; told once.
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
        platform::debugLog(QStringLiteral("merged sales: no huge pages, errno ") +
                           QString::number(errno));
}

}  // namespace

QList<Sale> mergeReportSales(const QList<Sale>& cloud, const QList<SaleRef>& deviceRows,
                             const QString& storeId, const ReportSaleTimeFilter& timeFilter,
                             const QSet<QString>& pendingMemberChange) {
    if (storeId.isEmpty()) return {};
    // Views into the inputs, which outlive the merge: a sale is copied once,
    // into the answer, and no id is copied at all.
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
        if (sale.storeId == storeId) byId.insert(sale.id, Pick{&sale, sale.createdAt.micros()});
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
        const Sale& local = deviceRows.at(i)->sale();
        auto it = byId.find(local.id);
        if (it != byId.end() &&
            cloudCopyHolds(*it->sale, local, pendingMemberChange.contains(local.id)))
            continue;
        const Pick pick{&local, local.createdAt.micros()};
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
    QList<Sale> out;
    const qsizetype n = qsizetype(order.size());
    out.reserve(n);
    preferHugePages(out.constData(), n * qsizetype(sizeof(Sale)));
    for (qsizetype i = 0; i < n; ++i) {
        if (i + kAhead < n) prefetchCopy(*order[size_t(i + kAhead)].sale);
        out.append(*order[size_t(i)].sale);
    }
    return out;
}

}  // namespace korvanta
