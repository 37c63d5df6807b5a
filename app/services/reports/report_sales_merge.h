#pragma once
// Joining the shop's cloud receipts with the sales stored on this device,
// one entry per sale id: the copy a report shows, shared with its source.

#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>

#include "app/domain/models/sale.h"
#include "app/domain/models/sale_list.h"

namespace korvanta {

class SaleRecord;
using SaleRef = std::shared_ptr<const SaleRecord>;

// Which device rows a list takes (by createdAt); empty: every row.
using ReportSaleTimeFilter = std::function<bool(const Sale&)>;

// The cloud sales of storeId with, per id, the device's row instead when the
// cloud copy may lack a local change: not uploaded, fewer refunds on the
// cloud, a member change not yet merged back (pendingMemberChange holds the
// sale ids), or voided here while the cloud copy is active. Newest
// createdAt first; empty for an empty storeId. Pure: runs on any thread
// when the rows are decoded.
SaleList mergeReportSales(const SaleList& cloud, const QList<SaleRef>& deviceRows,
                          const QString& storeId, const ReportSaleTimeFilter& timeFilter,
                          const QSet<QString>& pendingMemberChange);

}  // namespace korvanta
