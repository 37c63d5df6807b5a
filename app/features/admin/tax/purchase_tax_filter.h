#pragma once
// The purchase-tax ledger's list: which entries a period and a search keep,
// their two orders, and the supplier data offered for a typed tax id.

#include <QList>
#include <QString>
#include <optional>

#include "app/domain/models/shop_books.h"

namespace korvanta {

class ReportPeriod;

// In menu order.
enum class PurchaseTaxSort { invoiceDate, entryOrder };

// Negative, zero or positive. Entry order: createdAt (none counts as local
// midnight of 1 January 1970), then id.
int comparePurchaseTaxEntryOrder(const PurchaseTaxEntry& a, const PurchaseTaxEntry& b);
// The invoice's calendar day, earlier first, then entry order.
int comparePurchaseTaxEntries(const PurchaseTaxEntry& a, const PurchaseTaxEntry& b);

// The entries whose invoice day lies in the period and that the query (trimmed,
// lower-cased) finds in the supplier, invoice number, tax id, description or
// branch; sorted.
QList<PurchaseTaxEntry> filterPurchaseTaxEntries(const QList<PurchaseTaxEntry>& entries,
                                                 const ReportPeriod& period, const QString& query,
                                                 PurchaseTaxSort sort);

// At most five earlier entries, most recently entered first, one per tax id
// and branch, whose tax id digits start with the typed digits (3 at least);
// never the entry under edit.
QList<PurchaseTaxEntry> suppliersByTaxId(const QList<PurchaseTaxEntry>& entries,
                                         const QString& typed,
                                         const std::optional<QString>& editingId);

}  // namespace korvanta
