#pragma once
// The output-VAT figures of the report period: the receipts as the tax
// filing counts them, the counter-service money left out, the line split
// and the period's adjustment summary. No VAT is computed here: every VAT
// figure is the amount stored on a receipt. Plain code over immutable
// inputs so a worker may build it; a search only filters what the last
// build prepared.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <vector>

#include "app/core/report_period.h"
#include "app/domain/models/sale.h"
#include "app/domain/models/sale_list.h"
#include "app/services/reports/sales_adjustment_summary.h"

namespace korvanta {

struct ShopSettings;
class SalesTaxBase;

// The summary totals the page shows, taken once on the worker.
struct SalesTaxTotals {
    qint64 netTaxTotalCents = 0;
    qint64 netVatCents = 0;
    qint64 grossTaxTotalCents = 0;
    qint64 grossVatCents = 0;
    qint64 creditNetCents = 0;
    qint64 creditVatCents = 0;
    qint64 creditTotalCents = 0;
    qint64 netBeforeVatCents = 0;
    qint64 cancelledTaxCents = 0;
    qint64 cancelledVatCents = 0;
    qsizetype salesCount = 0;
    qsizetype creditCount = 0;
    qsizetype cancelledCount = 0;
};

// Lines of the tax receipts with VAT and without (exempt), before the
// bill's own discount.
struct TaxLineSplit {
    qsizetype vatCount = 0;
    double vatSum = 0;
    qsizetype exemptCount = 0;
    double exemptSum = 0;
    void add(const TaxLineSplit& o);
};

struct SalesTaxFigures {
    // Keeps the receipts alive.
    std::shared_ptr<const SalesTaxBase> base;
    // Tax-filing copies, newest first; bills of counter services only drop out.
    QList<const Sale*> receipts;
    qsizetype lineCount = 0;  // over all receipts
    double excluded = 0;      // counter-service money left out, baht
    SalesAdjustmentSummary summary;
    SalesTaxTotals totals;
    bool hasDocuments = false;  // the summary holds a voided bill or a credit note
    TaxLineSplit split;

    // Copies for the CSV writers (on a worker).
    QList<Sale> receiptCopies() const;
};

// What a line adds to the tax base: unit price x quantity less its own discount.
double taxLineAmount(const CartLine& line);
TaxLineSplit taxLineSplit(const SaleLines& lines);

// Not voided, in the period, and the query (already trimmed and
// lower-cased) in the receipt number, the credit note's source and reason,
// buyer and member name and line names (lower-cased), or in the buyer tax
// id and member phone as stored.
bool taxSaleMatches(const Sale& sale, const ReportPeriod& period, const QString& query);

// The period's sales sorted and read for the tax filing, each with its
// search text, and the summary's documents with theirs.
class SalesTaxBase : public std::enable_shared_from_this<SalesTaxBase> {
public:
    using Sales = std::shared_ptr<const SaleList>;
    // periodSales: the period's sales in any order; allSales: every sale of
    // the shop (its voided ones may have been sold before the period).
    static std::shared_ptr<const SalesTaxBase> build(Sales periodSales, Sales allSales,
                                                     const ReportPeriod& period,
                                                     const QString& storeId);

    SalesTaxFigures figures(const QString& search) const;
    // The texts a search reads, made once: by the first search, or ahead of
    // it on a worker (a year's take a few hundred milliseconds).
    void prepareSearch() const;
    qsizetype size() const { return qsizetype(entries_.size()); }
    // What it was built from.
    const Sales& periodSales() const { return period_sales_; }
    const Sales& allSales() const { return all_sales_; }
    // The period's preset and days with the shop: equal keys, same base.
    static QString keyOf(const ReportPeriod& period, const QString& storeId) {
        return period.preset() + u'|' + period.fileLabel() + u'|' + storeId;
    }
    QString key() const { return keyOf(period_, storeId_); }

    SalesTaxBase(const ReportPeriod& period) : period_(period) {}

private:
    // A sale's search: its own short texts, and its lines' names as
    // numbers into names_ (a shop sells the same names again and again).
    struct Search {
        QString text;  // the tax search's own fields, apart
        std::vector<int> names;
    };
    struct Entry {
        const Sale* sale = nullptr;
        const Sale* tax = nullptr;  // sale itself, or one of taxCopies_
        double excluded = 0;
        TaxLineSplit split;
        Search search;
    };
    struct Document {
        const Sale* sale = nullptr;
        Search search;
        QString summaryText;  // the summary's own fields, apart
    };
    // q in text or in one of the search's names (flagged in names).
    static bool found(const QString& text, const Search& s, const QString& q,
                      const std::vector<char>& names);
    void makeSearch() const;

    Sales period_sales_;
    Sales all_sales_;
    ReportPeriod period_;
    QString storeId_;
    std::vector<Sale> taxCopies_;
    // Their search fields are written once, under searchOnce_.
    mutable std::vector<Entry> entries_;       // not voided, in the period, newest first
    mutable std::vector<Document> documents_;  // the summary's basis, one copy per id
    mutable QStringList names_;                // lower-cased line names, each once
    mutable std::once_flag searchOnce_;
    SalesAdjustmentSummary summary_;  // without a search
    SalesTaxTotals totals_;
};

SalesTaxFigures salesTaxFigures(const SaleList& periodSales, const SaleList& allSales,
                                const ReportPeriod& period, const QString& search,
                                const QString& storeId);

// "ราคารวม VAT 7%", "ราคาแยก VAT 7%" or "ปิด VAT ในตั้งค่าร้าน".
QString vatModeText(const ShopSettings& settings);

// The first grey line of the page.
QString taxExcludedLine(const QString& modeText, double excluded);

// "sales-tax-<kind>-<fileLabel>-<yyyyMMdd-HHmm>.csv"; kind is summary,
// receipts or lines.
QString salesTaxFileName(const QString& kind, const ReportPeriod& period,
                         const QDateTime& localNow);

}  // namespace korvanta
