#pragma once
// Voided bills and credit notes of one shop and one period, with the
// period's ordinary sales as the basis of the tax figures. Every total is a
// whole count of satang: each document is converted on its own, then summed,
// so the figures match the documents a tax officer adds up.

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

#include "app/core/report_period.h"
#include "app/domain/models/sale.h"
#include "app/domain/models/sale_list.h"

namespace korvanta {

struct AdjustmentProductTotal {
    QString productId;
    QString name;
    QString unit;
    double cancelledQty = 0;
    double returnedQty = 0;
    qint64 returnedCents = 0;
};

class SalesAdjustmentSummary {
public:
    // sales may hold several copies of one id; query is the text as typed.
    static SalesAdjustmentSummary fromSales(const SaleList& sales, const ReportPeriod& period,
                                            const QString& query, const QString& storeId);
    // The same over sales held elsewhere: a year is not copied to be read.
    // keep holds the sales while the summary reads them.
    static SalesAdjustmentSummary fromSales(const QList<const Sale*>& sales,
                                            const ReportPeriod& period, const QString& query,
                                            const QString& storeId,
                                            std::shared_ptr<const void> keep);

    // The cancel time of a voided sale that has one, else the sale time.
    static platform::DateTime eventAt(const Sale& sale);
    // Baht x 100, halves away from zero; a non-finite amount counts 0.
    static qint64 cents(double baht);
    // "200.50", "0.00", "-0.05": no grouping.
    static QString amount(qint64 cents);
    // Byte-order mark, every cell quoted (quotes doubled), CR LF after every
    // row. Cells are written as given: guard text cells before.
    static QString csv(const QList<QStringList>& rows);

    // The ordinary sales are read where they are held, not copied.
    const QList<const Sale*>& sales() const { return sales_; }
    const QList<Sale>& cancelled() const { return cancelled_; }
    const QList<Sale>& credits() const { return credits_; }

    // cancelled then credits, newest event first.
    QList<Sale> documents() const;
    // Keyed by (product id, unit) in first-seen order; counter services skipped.
    QList<AdjustmentProductTotal> products() const;

    qint64 grossTaxTotalCents() const;
    qint64 grossVatCents() const;
    qint64 cancelledCents() const;
    qint64 cancelledTaxCents() const;
    qint64 cancelledVatCents() const;
    qint64 creditVatCents() const;
    qint64 creditNetCents() const;
    qint64 refundedCents() const;
    qint64 returnedLineCount() const;
    qint64 creditTotalCents() const { return creditNetCents() + creditVatCents(); }
    qint64 netTaxTotalCents() const {
        return grossTaxTotalCents() - creditNetCents() - creditVatCents();
    }
    qint64 netVatCents() const { return grossVatCents() - creditVatCents(); }
    qint64 netBeforeVatCents() const { return netTaxTotalCents() - netVatCents(); }

    static QString documentsCsv(const QList<Sale>& documents);
    QString taxSummaryCsv() const;

    // Shared by the table, the dialog and the CSV.
    static bool isVoided(const Sale& sale) { return sale.status == SaleStatus::voided; }
    static QString reasonOf(const Sale& sale);  // empty when none
    static QString sourceReceiptOf(const Sale& sale);
    // name " × " |qty| " " unit, per line.
    static QStringList lineTexts(const Sale& sale);
    // "#,##0.######" of the absolute value.
    static QString quantityText(double qty);

private:
    std::shared_ptr<const void> keep_;  // holds what sales_ points into
    QList<const Sale*> sales_;
    QList<Sale> cancelled_;
    QList<Sale> credits_;
};

}  // namespace korvanta
