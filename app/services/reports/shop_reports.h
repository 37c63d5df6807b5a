#pragma once
// The shop's report tables: one table per kind, computed in one pass over
// immutable inputs, and its CSV text. Plain code with no clock and no
// objects tied to a thread, so a worker may build any table.

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>
#include <variant>

#include "app/core/report_period.h"
#include "app/domain/models/cash_shift.h"
#include "app/domain/models/member.h"
#include "app/domain/models/payment_split.h"
#include "app/domain/models/product.h"
#include "app/domain/models/sale.h"
#include "app/domain/models/sale_list.h"
#include "app/domain/models/shop_books.h"
#include "platform/time/date_time.h"

namespace korvanta {

enum class ShopReportKind {
    daily,
    receipts,
    products,
    categories,
    payments,
    staff,
    members,
    memberBalances,
    expiry,
    points,
    credit,
    expenses,
    purchaseTax,
    shifts,
    cashMoves,
    withdrawals,
    cancellations,
    delivery,
    stock,
    afterSales,
};
// The names are the kinds' route parameters.
inline constexpr std::pair<ShopReportKind, const char*> kShopReportKindNames[] = {
    {ShopReportKind::daily, "daily"},
    {ShopReportKind::receipts, "receipts"},
    {ShopReportKind::products, "products"},
    {ShopReportKind::categories, "categories"},
    {ShopReportKind::payments, "payments"},
    {ShopReportKind::staff, "staff"},
    {ShopReportKind::members, "members"},
    {ShopReportKind::memberBalances, "memberBalances"},
    {ShopReportKind::expiry, "expiry"},
    {ShopReportKind::points, "points"},
    {ShopReportKind::credit, "credit"},
    {ShopReportKind::expenses, "expenses"},
    {ShopReportKind::purchaseTax, "purchaseTax"},
    {ShopReportKind::shifts, "shifts"},
    {ShopReportKind::cashMoves, "cashMoves"},
    {ShopReportKind::withdrawals, "withdrawals"},
    {ShopReportKind::cancellations, "cancellations"},
    {ShopReportKind::delivery, "delivery"},
    {ShopReportKind::stock, "stock"},
    {ShopReportKind::afterSales, "afterSales"},
};
QString shopReportKindName(ShopReportKind kind);
// An unknown name gives daily.
ShopReportKind shopReportKindFromName(const QString& name);
QString shopReportKindTitle(ShopReportKind kind);

// Empty, text, whole number or real.
using ReportCell = std::variant<std::monostate, QString, qint64, double>;
using ReportRow = QList<ReportCell>;

// Rows made when read, from inputs the source keeps: a year of receipts
// held as cells would be hundreds of megabytes. Safe on any thread.
class ReportRowSource {
public:
    virtual ~ReportRowSource() = default;
    virtual qsizetype size() const = 0;
    virtual ReportRow row(qsizetype i) const = 0;
};

class ReportSearchIndex;

struct ShopReportTable {
    QStringList header;
    QList<ReportRow> rows;  // empty when `source` makes them
    QString note;
    std::shared_ptr<const ReportRowSource> source;
    // A big table's search index, made with it by its cell (null otherwise).
    std::shared_ptr<const ReportSearchIndex> searchIndex;

    qsizetype rowCount() const { return source ? source->size() : rows.size(); }
    ReportRow row(qsizetype i) const { return source ? source->row(i) : rows.at(i); }

    // Byte-order mark, CR LF between lines, text cells guarded against
    // formulas.
    QString exportCsv() const;
    // exportCsv in pieces: the mark and the header line, then each row's
    // line led by CR LF.
    static void appendCsvHeader(QString& out, const QStringList& header);
    static void appendCsvRow(QString& out, const ReportRow& row);
    // appendCsvRow's text as UTF-8, written straight into bytes (the same
    // bytes as its toUtf8): a year's export never holds its text.
    static void appendCsvRowUtf8(QByteArray& out, const ReportRow& row);
};

// A number's shortest round-trip text, never with an exponent; a real keeps
// ".0" when whole. Empty for a non-finite real.
QString reportCellText(const ReportCell& cell);

// Two decimals, exact ties away from zero, read back as a number.
double reportRound2(double value);

// "dd/MM/yyyy HH:mm" on the shop clock.
QString reportDateTime(const platform::DateTime& instant);

struct ReportPayment {
    PaymentMethod method = PaymentMethod::custom;
    QString label;
    double amount = 0;  // baht

    bool operator==(const ReportPayment&) const = default;
};

// What a sale collected per payment, net of change.
QList<ReportPayment> reportSettledPayments(const Sale& sale);
QString reportPaymentLabel(const PaymentSplit& payment);

// Compensated (Neumaier) sum: a year of amounts keeps its error far below
// half a satang before the one rounding.
class ReportSum {
public:
    void add(double x);
    double value() const { return sum_ + compensation_; }

private:
    double sum_ = 0;
    double compensation_ = 0;
};

// Sales summed under one label.
struct SalesGroup {
    QString label;
    QString secondLabel;  // the unit or the member phone
    ReportSum quantity;
    ReportSum amount;
    ReportSum extra;   // cost or service amount
    qint64 bills = 0;  // distinct sale ids
};

struct ShopReports {
    QString storeId;
    ReportPeriod period = ReportPeriod::allTime();
    SaleList sales;
    QList<Product> products;
    QList<Member> members;
    QList<MemberPointsEvent> pointsHistory;
    QList<MemberCreditEvent> creditHistory;
    QList<ShopExpense> expenses;
    QList<PurchaseTaxEntry> purchaseTaxes;
    QList<CashShift> shifts;
    QList<StockWithdraw> withdrawals;
    QList<AfterSalesTicket> afterSales;
    // Product id to quantity on hand; only for the stock table.
    std::function<double(const QString&)> stockOf;
    double approxCostPercent = 80;

    // Pure: the same inputs give the same table, every row held.
    ShopReportTable build(ShopReportKind kind) const;
    // The same table for a screen: the long tables (receipts, products,
    // points, credit, stock) make their rows when read and keep `reports`
    // for it; the others are held.
    static ShopReportTable buildShown(std::shared_ptr<const ShopReports> reports,
                                      ShopReportKind kind);

    // The cost of a sold line, before the counted-line rule; `product` is the
    // report's product of the line, if any.
    double cost(const CartLine& line, const Product* product) const;
    // The cost with the report's own products looked up.
    double cost(const CartLine& line) const;
    // The line's part of the sale's goods amount (bill discount spread over
    // the goods lines by line value).
    static double goodsShare(const Sale& sale, const CartLine& line);
};

}  // namespace korvanta
