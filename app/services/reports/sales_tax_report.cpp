#include "app/services/reports/sales_tax_report.h"

#include <QHash>
#include <algorithm>
#include <cmath>

#include "app/core/money_format.h"
#include "app/domain/models/shop_settings.h"
#include "app/services/reports/line_cost.h"
#include "app/services/reports/report_computation.h"
#include "platform/async/workers.h"

namespace korvanta {

namespace {

// Between the fields of a search text, so a query never spans two.
constexpr QChar kApart(0x1F);

bool matchesQuery(const Sale& s, const QString& q) {
    auto lower = [&q](const QString& text) { return text.toLower().contains(q); };
    auto lowerOpt = [&lower](const std::optional<QString>& text) { return text && lower(*text); };
    // Tax ids and phone numbers are digits: compared as stored.
    auto stored = [&q](const std::optional<QString>& text) { return text && text->contains(q); };
    if (lower(s.receiptNo)) return true;
    if (s.returnInfo && (lower(s.returnInfo->sourceReceiptNo) || lower(s.returnInfo->reason)))
        return true;
    if (lowerOpt(s.buyerName()) || stored(s.buyerTaxId()) || lowerOpt(s.memberName) ||
        stored(s.memberPhone))
        return true;
    return std::any_of(s.lines.begin(), s.lines.end(),
                       [&lower](const CartLine& l) { return lower(l.name); });
}

// The sale's own fields of matchesQuery, apart: lower-cased, then the tax
// id and phone as stored.
QString taxText(const Sale& s) {
    QString t = s.receiptNo;
    t += kApart;
    if (s.returnInfo) {
        t += s.returnInfo->sourceReceiptNo;
        t += kApart;
        t += s.returnInfo->reason;
    }
    t += kApart;
    t += s.buyerName().value_or(QString());
    t += kApart;
    t += s.memberName.value_or(QString());
    t = t.toLower();
    t += kApart;
    t += s.buyerTaxId().value_or(QString());
    t += kApart;
    t += s.memberPhone.value_or(QString());
    return t;
}

// The fields the summary's search reads besides the line names, each
// lower-cased, apart: a query without the separator is in one of them
// exactly when the summary finds it there.
QString summaryText(const Sale& s) {
    QString t = s.receiptNo;
    t += kApart;
    if (s.returnInfo) t += s.returnInfo->sourceReceiptNo;
    t += kApart;
    t += SalesAdjustmentSummary::reasonOf(s);
    for (const std::optional<QString>* field : {&s.memberName, &s.memberPhone}) {
        t += kApart;
        if (*field) t += **field;
    }
    for (const QString* field :
         {s.rareFields.find<RareField::buyerName>(), s.rareFields.find<RareField::buyerTaxId>()}) {
        t += kApart;
        if (field) t += *field;
    }
    return std::move(t).toLower();
}

SalesTaxTotals totalsOf(const SalesAdjustmentSummary& s) {
    SalesTaxTotals t;
    t.grossTaxTotalCents = s.grossTaxTotalCents();
    t.grossVatCents = s.grossVatCents();
    t.creditNetCents = s.creditNetCents();
    t.creditVatCents = s.creditVatCents();
    t.creditTotalCents = t.creditNetCents + t.creditVatCents;
    t.netTaxTotalCents = t.grossTaxTotalCents - t.creditNetCents - t.creditVatCents;
    t.netVatCents = t.grossVatCents - t.creditVatCents;
    t.netBeforeVatCents = t.netTaxTotalCents - t.netVatCents;
    t.cancelledTaxCents = s.cancelledTaxCents();
    t.cancelledVatCents = s.cancelledVatCents();
    t.salesCount = s.sales().size();
    t.creditCount = s.credits().size();
    t.cancelledCount = s.cancelled().size();
    return t;
}

}  // namespace

double taxLineAmount(const CartLine& line) { return line.netAmount(); }

void TaxLineSplit::add(const TaxLineSplit& o) {
    vatCount += o.vatCount;
    vatSum += o.vatSum;
    exemptCount += o.exemptCount;
    exemptSum += o.exemptSum;
}

TaxLineSplit taxLineSplit(const SaleLines& lines) {
    TaxLineSplit split;
    for (const CartLine& l : lines) {
        if (l.vatExempt) {
            ++split.exemptCount;
            split.exemptSum += taxLineAmount(l);
        } else {
            ++split.vatCount;
            split.vatSum += taxLineAmount(l);
        }
    }
    return split;
}

bool taxSaleMatches(const Sale& sale, const ReportPeriod& period, const QString& query) {
    if (sale.status == SaleStatus::voided) return false;
    if (!period.contains(sale.createdAt)) return false;
    return query.isEmpty() || matchesQuery(sale, query);
}

QList<Sale> SalesTaxFigures::receiptCopies() const {
    QList<Sale> out;
    out.reserve(receipts.size());
    for (const Sale* s : receipts) out.append(*s);
    return out;
}

std::shared_ptr<const SalesTaxBase> SalesTaxBase::build(Sales periodSales, Sales allSales,
                                                        const ReportPeriod& period,
                                                        const QString& storeId) {
    auto base = std::make_shared<SalesTaxBase>(period);
    base->period_sales_ = periodSales ? std::move(periodSales) : std::make_shared<const SaleList>();
    base->all_sales_ = allSales ? std::move(allSales) : std::make_shared<const SaleList>();
    base->storeId_ = storeId;
    const SaleList& inPeriod = *base->period_sales_;

    // The receipts' candidates, newest first, with their search; copies only
    // for bills with counter services (pointers into taxCopies_ stay put:
    // reserved first).
    const auto receipts = [&] {
        // Each sale's lines asked once whether they hold a counter service.
        std::vector<char> service(size_t(inPeriod.size()));
        qsizetype services = 0;
        for (qsizetype i = 0; i < inPeriod.size(); ++i)
            if ((service[size_t(i)] = inPeriod[i].hasShopService())) ++services;
        base->taxCopies_.reserve(size_t(services));
        base->entries_.reserve(size_t(inPeriod.size()));
        const ReportPeriod::InstantRange range = period.instantRange();
        for (qsizetype i = 0; i < inPeriod.size(); ++i) {
            const Sale& s = inPeriod[i];
            if (s.status == SaleStatus::voided || !range.holds(s.createdAt)) continue;
            Entry e;
            e.sale = &s;
            if (service[size_t(i)]) {
                base->taxCopies_.push_back(s.forTaxFiling());
                e.tax = &base->taxCopies_.back();
            } else {
                e.tax = &s;
            }
            e.excluded = s.total - e.tax->total;
            e.split = taxLineSplit(e.tax->lines);
            base->entries_.push_back(std::move(e));
        }
        const auto newer = [](const Entry& a, const Entry& b) {
            return a.sale->createdAt > b.sale->createdAt;
        };
        // The merged lists come newest first already.
        if (!std::is_sorted(base->entries_.begin(), base->entries_.end(), newer))
            std::stable_sort(base->entries_.begin(), base->entries_.end(), newer);
    };

    // The summary's basis: voided bills of any date first, so one sold
    // before the period but cancelled inside it counts in the period; then
    // the period's sales. One copy per id as the summary keeps it (a void is
    // final), so a search may hand it only the documents that can match.
    QList<const Sale*> kept;
    const auto documents = [&] {
        QHash<QString, qsizetype> at;
        auto keep = [&](const Sale& s) {
            if (s.storeId != storeId) return;
            auto it = at.constFind(s.id);
            if (it == at.constEnd()) {
                at.insert(s.id, kept.size());
                kept.append(&s);
                return;
            }
            const Sale*& slot = kept[*it];
            if (slot->status == SaleStatus::voided && s.status != SaleStatus::voided) return;
            slot = &s;
        };
        for (const Sale& s : *base->all_sales_)
            if (s.status == SaleStatus::voided) keep(s);
        for (const Sale& s : inPeriod) keep(s);
        base->documents_.resize(size_t(kept.size()));
        for (qsizetype i = 0; i < kept.size(); ++i) base->documents_[size_t(i)].sale = kept[i];
        base->summary_ = SalesAdjustmentSummary::fromSales(
            kept, period, QString(), storeId,
            std::make_shared<const std::pair<Sales, Sales>>(base->period_sales_, base->all_sales_));
        base->totals_ = totalsOf(base->summary_);
    };
    // Apart from one another until here: a year spreads them over the workers.
    runReportParts({receipts, documents});
    return base;
}

void SalesTaxBase::prepareSearch() const {
    std::call_once(searchOnce_, [this] { makeSearch(); });
}

void SalesTaxBase::makeSearch() const {
    // One number per line name; the texts spread over the workers.
    QHash<QString, int> nameAt;
    auto numbers = [&](const Sale& s) {
        std::vector<int> out;
        out.reserve(size_t(s.lines.size()));
        for (const CartLine& l : s.lines) {
            auto it = nameAt.constFind(l.name);
            if (it == nameAt.constEnd()) {
                it = nameAt.insert(l.name, int(names_.size()));
                names_.append(l.name.toLower());
            }
            out.push_back(*it);
        }
        return out;
    };
    for (Entry& e : entries_) e.search.names = numbers(*e.sale);
    platform::forEachChunk(qsizetype(entries_.size()), [this](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i)
            entries_[size_t(i)].search.text = taxText(*entries_[size_t(i)].sale);
    });
    platform::forEachChunk(qsizetype(documents_.size()), [this](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) {
            Document& d = documents_[size_t(i)];
            d.summaryText = summaryText(*d.sale);
        }
    });

    // Most documents are the very sales of the entries: theirs is taken over.
    QHash<const Sale*, qsizetype> entryOf;
    entryOf.reserve(qsizetype(entries_.size()));
    for (size_t i = 0; i < entries_.size(); ++i) entryOf.insert(entries_[i].sale, qsizetype(i));
    std::vector<size_t> own;
    for (size_t i = 0; i < documents_.size(); ++i) {
        Document& d = documents_[i];
        auto it = entryOf.constFind(d.sale);
        if (it != entryOf.constEnd()) {
            d.search = entries_[size_t(*it)].search;
        } else {
            d.search.names = numbers(*d.sale);
            own.push_back(i);
        }
    }
    platform::forEachChunk(qsizetype(own.size()), [this, &own](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) {
            Document& d = documents_[own[size_t(i)]];
            d.search.text = taxText(*d.sale);
        }
    });
}

bool SalesTaxBase::found(const QString& text, const Search& s, const QString& q,
                         const std::vector<char>& names) {
    if (text.contains(q)) return true;
    return std::any_of(s.names.begin(), s.names.end(),
                       [&names](int n) { return names[size_t(n)] != 0; });
}

SalesTaxFigures SalesTaxBase::figures(const QString& search) const {
    const QString q = search.trimmed().toLower();
    // A query holding the separator could span fields: read the sales themselves.
    const bool exact = q.contains(kApart);
    if (!q.isEmpty() && !exact) prepareSearch();
    // Read only after prepareSearch(): a worker may be making them meanwhile.
    std::vector<char> names;
    if (!q.isEmpty() && !exact) {
        names.assign(size_t(names_.size()), 0);
        for (qsizetype i = 0; i < names_.size(); ++i) names[size_t(i)] = names_[i].contains(q);
    }
    SalesTaxFigures f;
    f.base = shared_from_this();
    f.receipts.reserve(qsizetype(entries_.size()));
    for (const Entry& e : entries_) {
        if (!q.isEmpty() &&
            !(exact ? matchesQuery(*e.sale, q) : found(e.search.text, e.search, q, names)))
            continue;
        f.excluded += e.excluded;
        if (!(std::fabs(e.tax->total) > 1e-9)) continue;
        f.receipts.append(e.tax);
        f.lineCount += e.tax->lines.size();
        f.split.add(e.split);
    }
    if (q.isEmpty()) {
        f.summary = summary_;
        f.totals = totals_;
    } else if (exact) {
        QList<const Sale*> all;
        all.reserve(qsizetype(documents_.size()));
        for (const Document& d : documents_) all.append(d.sale);
        f.summary = SalesAdjustmentSummary::fromSales(all, period_, search, storeId_, f.base);
        f.totals = totalsOf(f.summary);
    } else {
        // The documents the summary's search finds, found on their prepared
        // texts; the summary then reads them without searching again.
        QList<const Sale*> matched;
        for (const Document& d : documents_)
            if (found(d.summaryText, d.search, q, names)) matched.append(d.sale);
        f.summary =
            SalesAdjustmentSummary::fromSales(matched, period_, QString(), storeId_, f.base);
        f.totals = totalsOf(f.summary);
    }
    f.hasDocuments = !f.summary.cancelled().isEmpty() || !f.summary.credits().isEmpty();
    return f;
}

SalesTaxFigures salesTaxFigures(const SaleList& periodSales, const SaleList& allSales,
                                const ReportPeriod& period, const QString& search,
                                const QString& storeId) {
    return SalesTaxBase::build(std::make_shared<const SaleList>(periodSales),
                               std::make_shared<const SaleList>(allSales), period, storeId)
        ->figures(search);
}

QString vatModeText(const ShopSettings& settings) {
    if (!settings.vatEnabled) return QStringLiteral("ปิด VAT ในตั้งค่าร้าน");
    // Through the two-decimal text, so 0.075 reads 7.50 and rounds up.
    const double percent = QString::number(settings.vatRate * 100, 'f', 2).toDouble();
    const QString r =
        std::isfinite(percent) ? QString::number(std::llround(percent)) : QStringLiteral("0");
    return (settings.pricesIncludeVat ? QStringLiteral("ราคารวม VAT ")
                                      : QStringLiteral("ราคาแยก VAT ")) +
           r + u'%';
}

QString taxExcludedLine(const QString& modeText, double excluded) {
    QString line = modeText + QStringLiteral(" · ไม่รวมยอดโอน/เติม/บิลและค่าบริการที่ไม่คิด VAT");
    // In whole satang: a float remainder of the subtraction is no amount.
    if (SalesAdjustmentSummary::cents(excluded) > 0)
        line += u' ' + formatAdminMoney(excluded) + QStringLiteral(" บาท");
    return line;
}

QString salesTaxFileName(const QString& kind, const ReportPeriod& period,
                         const QDateTime& localNow) {
    return QStringLiteral("sales-tax-%1-%2-%3.csv")
        .arg(kind, period.fileLabel(), localNow.toString(QStringLiteral("yyyyMMdd-HHmm")));
}

}  // namespace korvanta
