#pragma once
// The purchase-tax (input VAT) ledger export of the ledger page and the
// accounting shares, which store the text as it is. Pure and stateless.

#include <QList>
#include <QString>
#include <QStringList>

namespace korvanta {

struct PurchaseTaxEntry;

class PurchaseTaxCsv {
public:
    static const QStringList& headers();  // 12 columns

    // The header and one row per entry in the given order; no byte-order
    // mark. ("export" itself is a C++ keyword.)
    static QString exportEntries(const QList<PurchaseTaxEntry>& entries);
    // One record with the sales rule.
    static QString encodeRow(const QStringList& fields);
    static QString _escape(const QString& field);
};

}  // namespace korvanta
