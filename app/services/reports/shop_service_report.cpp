/*
 * Turns a sale list into one row per bill that carries counter services, then filters, totals and
 * writes those rows as CSV. serviceRowsOf picks the bills, orders them and splits each bill's
 * service lines into amount and fee. shopServiceFigures builds on it: it drops the rows that fail
 * the period, kind or search test and totals the rest, while keptServiceRows filters rows made
 * earlier. The totals and the CSV take their rows as given, so filtering has to come first.
 */
#include "app/services/reports/shop_service_report.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/services/csv/csv_cells.h"

namespace korvanta {

namespace {

constexpr double kServiceEpsilon = 1e-9;

// The first match wins, and the id is tried before the name. A line with id "svc_fee" and name
// "ค่าบริการโอน" matches no id test and becomes a transfer by its name. No match gives nullopt,
// which lets the caller ask the next line.
std::optional<ShopServiceKind> kindOfLine(const CartLine& line) {
    const QString id = line.productId.toLower();
    if (id.contains(u"topup")) return ShopServiceKind::topup;
    if (id.contains(u"transfer")) return ShopServiceKind::transfer;
    if (id.contains(u"bill")) return ShopServiceKind::billPay;
    if (line.name.contains(u"เติมเงิน")) return ShopServiceKind::topup;
    if (line.name.contains(u"โอน")) return ShopServiceKind::transfer;
    if (line.name.contains(u"บิล") || line.name.contains(u"ชำระ")) return ShopServiceKind::billPay;
    return std::nullopt;
}

bool isFeeLine(const CartLine& line) {
    return line.productId.toLower().contains(u"svc_fee") || line.name.contains(u"ค่าบริการ");
}

// Index into ServiceTotals::perKind: transfer 0, topup 1, billPay 2. A kind must be listed in
// kShopServiceKindOrder, since find would otherwise give 3, one past the last slot.
std::size_t kindSlot(ShopServiceKind kind) {
    return static_cast<std::size_t>(
        std::find(kShopServiceKindOrder.begin(), kShopServiceKindOrder.end(), kind) -
        kShopServiceKindOrder.begin());
}

// Expects q already trimmed and lower-cased, as both callers do; only the row's side is lowered
// here.
bool matchesSearch(const ServiceRow& row, const QString& q) {
    if (q.isEmpty()) return true;
    if (row.sale.receiptNo.toLower().contains(q) || row.sale.soldBy.toLower().contains(q) ||
        thaiName(row.kind).contains(q)) {
        return true;
    }
    return std::any_of(row.names.begin(), row.names.end(),
                       [&](const QString& n) { return n.toLower().contains(q); });
}

QString twoDecimals(double baht) {
    const double satang = std::round(baht * 100);  // halves away from zero
    // Replaces negative zero: -0.004 baht rounds to -0.0 satang and would otherwise print as
    // "-0.00".
    return QString::number(satang == 0 ? 0.0 : satang / 100, 'f', 2);
}

}  // namespace

QList<ServiceRow> serviceRowsOf(const SaleList& sales) {
    // Only the bills with services are sorted and copied: a year holds
    // several times as many without.
    std::vector<const Sale*> bills;
    for (const Sale& sale : sales) {
        if (sale.status == SaleStatus::voided) continue;
        // Written as a negated "greater than" so that a NaN total is skipped along with zero,
        // rounding residue and negative totals.
        if (!(sale.shopServiceTotal() > kServiceEpsilon)) continue;
        bills.push_back(&sale);
    }
    // The sources keep their sales newest first already.
    const auto newer = [](const Sale* a, const Sale* b) { return a->createdAt > b->createdAt; };
    // Equal times count as sorted, and the stable sort keeps them in list order.
    if (!std::is_sorted(bills.begin(), bills.end(), newer))
        std::stable_sort(bills.begin(), bills.end(), newer);
    QList<ServiceRow> rows;
    rows.reserve(qsizetype(bills.size()));
    for (const Sale* bill : bills) {
        const Sale& sale = *bill;
        ServiceRow row;
        std::optional<ShopServiceKind> kind;
        for (const CartLine& line : sale.lines) {
            if (!line.isShopService()) continue;
            // The first line that names a kind decides for the whole bill; a fee line that names
            // none leaves it open.
            if (!kind) kind = kindOfLine(line);
            row.names.append(line.name);
            const double value = line.netAmount();
            (isFeeLine(line) ? row.fee : row.amount) += value;
        }
        // A row needs at least one service line, whatever the bill's service total says.
        if (row.names.isEmpty()) continue;
        row.kind = kind.value_or(ShopServiceKind::topup);
        row.sale = sale;
        rows.append(std::move(row));
    }
    return rows;
}

QList<ServiceRow> keptServiceRows(const QList<ServiceRow>& rows, const ServiceRowFilter& filter) {
    const QString q = filter.search.trimmed().toLower();
    QList<ServiceRow> kept;
    for (const ServiceRow& row : rows) {
        if (!filter.period.contains(row.sale.createdAt)) continue;
        if (filter.kind && *filter.kind != row.kind) continue;
        if (!matchesSearch(row, q)) continue;
        kept.append(row);
    }
    return kept;
}

ServiceTotals serviceTotalsOf(const QList<ServiceRow>& rows) {
    ServiceTotals t;
    for (const ServiceRow& row : rows) {
        ++t.count;
        t.amount += row.amount;
        t.fees += row.fee;
        ServiceKindTotal& k = t.perKind[kindSlot(row.kind)];
        ++k.count;
        k.total += row.amount + row.fee;
    }
    return t;
}

ShopServiceFigures shopServiceFigures(const SaleList& sales, const ServiceRowFilter& filter) {
    ShopServiceFigures f;
    // Filtered in place: a year's rows are not copied a second time.
    f.rows = serviceRowsOf(sales);
    const QString q = filter.search.trimmed().toLower();
    // Taken once, so the period's bounds are not worked out again for each row.
    const ReportPeriod::InstantRange range = filter.period.instantRange();
    f.rows.removeIf([&](const ServiceRow& row) {
        if (!range.holds(row.sale.createdAt)) return true;
        if (filter.kind && *filter.kind != row.kind) return true;
        return !matchesSearch(row, q);
    });
    f.totals = serviceTotalsOf(f.rows);
    return f;
}

QString shopServicesCsv(const QList<ServiceRow>& rows) {
    QString out = QStringLiteral("\uFEFF");
    out += QStringLiteral("วันที่,เวลา,เลขที่ใบเสร็จ,ประเภท,รายละเอียด,ยอดบริการ,ค่าบริการ,รวม,พนักงาน\n");
    for (const ServiceRow& row : rows) {
        const QDateTime at = row.sale.createdAt.toQDateTime();
        QString details = row.names.join(QStringLiteral(" · "));
        // The field is quoted by hand below, so a double quote inside it would end it early.
        details.replace(u'"', u'\'');
        // Always quoted, so only the formula guard is left to apply.
        details = csv_cells::guardFormula(details);
        // Nine fields in the header's order. The sum is rounded by itself: 1.004 and 1.004 print
        // as 1.00 and 1.00 with a sum of 2.01.
        const QStringList fields = {
            at.toString(QStringLiteral("yyyy-MM-dd")),
            at.toString(QStringLiteral("HH:mm:ss")),
            csv_cells::escapeField(row.sale.receiptNo),
            thaiName(row.kind),
            u'"' + details + u'"',
            twoDecimals(row.amount),
            twoDecimals(row.fee),
            twoDecimals(row.amount + row.fee),
            csv_cells::escapeField(row.sale.soldBy),
        };
        out += fields.join(u',');
        out += u'\n';
    }
    return out;
}

// Accurate to the minute: two exports of one period within the same minute get the same name.
QString shopServicesFileName(const ReportPeriod& period, const QDateTime& localNow) {
    return QStringLiteral("shop-services-%1-%2.csv")
        .arg(period.fileLabel(), localNow.toString(QStringLiteral("yyyyMMdd-HHmm")));
}

}  // namespace korvanta
