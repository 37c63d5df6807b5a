/*
 * Declares plain value records together with the enums they use, each enum paired with a table of
 * stored names. A record is filled directly or by its static fromJson, compared with == and
 * written out by toJson; the members are public and nothing checks them on assignment. The tables
 * link the two directions, as toJson looks up the name for a value and fromJson the value for a
 * name. Thai labels are separate functions and are never stored.
 */
#pragma once
// The shop's small books: expenses, purchase-tax invoices, tax-invoice
// buyers, stock taken out for the shop's own use, after-sales cases and the
// notification feed. Each map is both a device row and a cloud list element.

#include <QList>
#include <QString>
#include <optional>
#include <utility>

#include "platform/json/json_fwd.h"
#include "platform/time/date_time.h"

namespace korvanta {

using platform::DateTime;
using platform::Json;

// Readers that take `now` use it for missing or unreadable dates.

enum class ExpenseCategory {
    rent,
    utilities,
    wages,
    transport,
    supplies,
    marketing,
    repair,
    other
};
// These strings are the stored form, so renaming one stops rows saved under the old text from
// matching. The enumerators' numbers are not stored, which leaves their order free to change. A
// new category needs a row here and a case in expenseCategoryLabel.
inline constexpr std::pair<ExpenseCategory, const char*> kExpenseCategoryNames[] = {
    {ExpenseCategory::rent, "rent"},         {ExpenseCategory::utilities, "utilities"},
    {ExpenseCategory::wages, "wages"},       {ExpenseCategory::transport, "transport"},
    {ExpenseCategory::supplies, "supplies"}, {ExpenseCategory::marketing, "marketing"},
    {ExpenseCategory::repair, "repair"},     {ExpenseCategory::other, "other"},
};
QString toString(ExpenseCategory v);
QString expenseCategoryLabel(ExpenseCategory v);  // Thai, for the screens and reports

// The `other` in this enum is a choice of its own; a payment method that is not given defaults to
// cash.
enum class ExpensePayMethod { cash, transfer, card, other };
inline constexpr std::pair<ExpensePayMethod, const char*> kExpensePayMethodNames[] = {
    {ExpensePayMethod::cash, "cash"},
    {ExpensePayMethod::transfer, "transfer"},
    {ExpensePayMethod::card, "card"},
    {ExpensePayMethod::other, "other"},
};
QString toString(ExpensePayMethod v);
QString expensePayMethodLabel(ExpensePayMethod v);

// spentAt is when the money went out and createdAt when the record was made; the two may differ
// for an expense entered later.
struct ShopExpense {
    QString id;
    QString storeId;
    QString title;
    double amount = 0;
    DateTime spentAt;
    DateTime createdAt;
    ExpenseCategory category = ExpenseCategory::other;
    ExpensePayMethod payMethod = ExpensePayMethod::cash;
    QString note;
    QString actor;

    Json toJson() const;
    static ShopExpense fromJson(const Json& map, const DateTime& now);
    // Written out by hand because createdAt is left out: two expenses that differ only in their
    // creation time are equal. A new member does not join the comparison until it is added here.
    // Amounts are compared exactly, without a tolerance.
    bool operator==(const ShopExpense& o) const {
        return id == o.id && storeId == o.storeId && title == o.title && amount == o.amount &&
               spentAt == o.spentAt && category == o.category && payMethod == o.payMethod &&
               note == o.note && actor == o.actor;
    }
};

struct PurchaseTaxEntry {
    QString id;
    QString storeId;
    DateTime invoiceDate;
    QString supplierName;
    QString supplierTaxId;
    QString invoiceNo;
    QString branchCode;
    QString description;
    // The base before VAT, the VAT itself and the part without VAT are three separate stored
    // numbers. Nothing here derives one from another or checks that they agree.
    double amountExVat = 0;
    double vatAmount = 0;
    double amountNonVat = 0;
    // Only a marker: reading and writing leave the signs of the amounts as they are, so code that
    // adds entries up has to look at this flag itself.
    bool isCreditNote = false;
    QString note;
    // The only date in these records that may be absent; empty means the creation time is not
    // known.
    std::optional<DateTime> createdAt;

    Json toJson() const;
    // Fails without a readable invoiceDate.
    static PurchaseTaxEntry fromJson(const Json& map);
    // Compares every member, createdAt included, unlike the comparison of ShopExpense. An empty
    // createdAt equals only another empty one.
    bool operator==(const PurchaseTaxEntry&) const = default;
};

struct TaxBuyer {
    QString id;
    QString storeId;
    QString name;
    QString taxId;  // digits only
    QString address;
    QString branch;
    QString phone;
    QString note;
    DateTime updatedAt;

    // Run by fromJson. Code that sets taxId directly has to call it to keep the field to digits,
    // for instance before comparing typed text with a stored id.
    static QString normalizeTaxId(const QString& text);

    Json toJson() const;
    static TaxBuyer fromJson(const Json& map, const DateTime& now);
    bool operator==(const TaxBuyer&) const = default;
};

enum class StockWithdrawReason { storeUse, sample, damage, giveaway, other };
inline constexpr std::pair<StockWithdrawReason, const char*> kStockWithdrawReasonNames[] = {
    {StockWithdrawReason::storeUse, "storeUse"}, {StockWithdrawReason::sample, "sample"},
    {StockWithdrawReason::damage, "damage"},     {StockWithdrawReason::giveaway, "giveaway"},
    {StockWithdrawReason::other, "other"},
};
QString toString(StockWithdrawReason v);
QString stockWithdrawReasonLabel(StockWithdrawReason v);

// Holds its own copy of the product's name, unit and unit cost next to the id, so the line can be
// shown and totalled without looking the product up.
struct StockWithdrawLine {
    QString productId;
    QString productName;
    // A double, so part of a unit can be taken out, such as 0.5.
    double qty = 0;
    QString unit = QStringLiteral("ชิ้น");
    double unitCost = 0;

    Json toJson() const;
    static StockWithdrawLine fromJson(const Json& map);
    bool operator==(const StockWithdrawLine&) const = default;
};

struct StockWithdraw {
    QString id;
    QString storeId;
    DateTime createdAt;
    QList<StockWithdrawLine> lines;
    StockWithdrawReason reason = StockWithdrawReason::storeUse;
    QString note;
    QString actor;

    // Both totals are computed from the lines on each call and are not written by toJson, so they
    // cannot drift from the lines.
    double totalQty() const;
    double totalCost() const;

    Json toJson() const;
    static StockWithdraw fromJson(const Json& map, const DateTime& now);
    bool operator==(const StockWithdraw&) const = default;
};

enum class AfterSalesType { returnExchange, warranty, repair, complaint, inquiry };
inline constexpr std::pair<AfterSalesType, const char*> kAfterSalesTypeNames[] = {
    {AfterSalesType::returnExchange, "returnExchange"},
    {AfterSalesType::warranty, "warranty"},
    {AfterSalesType::repair, "repair"},
    {AfterSalesType::complaint, "complaint"},
    {AfterSalesType::inquiry, "inquiry"},
};
QString toString(AfterSalesType v);
QString afterSalesTypeLabel(AfterSalesType v);

// Nothing here restricts how a ticket moves between these states; any value can be assigned.
enum class AfterSalesStatus { open, inProgress, done, cancelled };
inline constexpr std::pair<AfterSalesStatus, const char*> kAfterSalesStatusNames[] = {
    {AfterSalesStatus::open, "open"},
    {AfterSalesStatus::inProgress, "inProgress"},
    {AfterSalesStatus::done, "done"},
    {AfterSalesStatus::cancelled, "cancelled"},
};
QString toString(AfterSalesStatus v);
QString afterSalesStatusLabel(AfterSalesStatus v);

// updatedAt is not touched when another member changes: whoever edits the ticket has to set it.
struct AfterSalesTicket {
    QString id;
    QString storeId;
    DateTime createdAt;
    DateTime updatedAt;
    QString customerName;
    QString customerPhone;
    QString productName;
    QString receiptNo;
    QString detail;
    QString note;
    QString actor;
    AfterSalesType type = AfterSalesType::inquiry;
    AfterSalesStatus status = AfterSalesStatus::open;

    Json toJson() const;
    static AfterSalesTicket fromJson(const Json& map, const DateTime& now);
    bool operator==(const AfterSalesTicket&) const = default;
};

enum class ShopNotificationType {
    voidReceipt,
    shiftToggle,
    attendance,
    creditPay,
    priceAdjust,
    stockAdjust,
    stockWithdraw,
    lowStock,
    nearExpiry,
    newProduct,
};
// fromJson turns a type it cannot use into voidReceipt, the struct's default, so a row missing
// here would make notifications of that type come back under the wrong one.
inline constexpr std::pair<ShopNotificationType, const char*> kShopNotificationTypeNames[] = {
    {ShopNotificationType::voidReceipt, "voidReceipt"},
    {ShopNotificationType::shiftToggle, "shiftToggle"},
    {ShopNotificationType::attendance, "attendance"},
    {ShopNotificationType::creditPay, "creditPay"},
    {ShopNotificationType::priceAdjust, "priceAdjust"},
    {ShopNotificationType::stockAdjust, "stockAdjust"},
    {ShopNotificationType::stockWithdraw, "stockWithdraw"},
    {ShopNotificationType::lowStock, "lowStock"},
    {ShopNotificationType::nearExpiry, "nearExpiry"},
    {ShopNotificationType::newProduct, "newProduct"},
};
QString toString(ShopNotificationType v);
QString shopNotificationTitle(ShopNotificationType type);

struct ShopNotification {
    QString id;
    QString storeId;
    ShopNotificationType type = ShopNotificationType::voidReceipt;
    // Stored with the notification and not derived on display, so it may differ from the standard
    // title of its type.
    QString title;
    DateTime createdAt;
    QString body;
    std::optional<double> amount;
    QString actor;
    QString receiptNo;
    bool read = false;

    // The same notification marked read.
    ShopNotification readCopy() const;
    Json toJson() const;
    static ShopNotification fromJson(const Json& map, const DateTime& now);
    bool operator==(const ShopNotification&) const = default;
};

}  // namespace korvanta
