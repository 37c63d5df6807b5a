#pragma once
// A completed bill. Its JSON map is the one sale format: the sale-history row,
// the cloud receipt body and the source of every reprint. Key order of toJson
// is fixed; the sale history compares encodings as text.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>

#include "app/domain/models/cart_line.h"
#include "app/domain/models/payment_split.h"
#include "app/domain/models/rare_optional.h"
#include "app/domain/models/sale_lines.h"
#include "platform/json/json_fwd.h"
#include "platform/time/date_time.h"

namespace korvanta {

using platform::DateTime;
using platform::Json;

enum class SaleStatus { active, voided };
inline constexpr std::pair<SaleStatus, const char*> kSaleStatusNames[] = {
    {SaleStatus::active, "active"},
    {SaleStatus::voided, "voided"},
};
QString saleStatusText(SaleStatus s);  // "SaleStatus.voided"

// Credit-note data of a return sale; amounts in integer satang. Deliberately
// without value equality: a sale holds it by pointer and compares the pointer.
struct SaleReturnInfo {
    QString sourceSaleId;
    QString sourceReceiptNo;
    QString reason;
    QString requestHash;
    DateTime sourceDate;
    qint64 originalNetCents = 0;
    qint64 previousCreditNetCents = 0;
    qint64 creditNetCents = 0;
    bool taxDocument = false;
    QString issuerName;
    QString issuerAddress;
    QString issuerTaxId;
    QString issuerBranch;
    QString caseId;
    QString paymentReference;
    QStringList restockLineIds;

    Json toJson() const;
    static SaleReturnInfo fromJson(const Json& map);
};

struct SaleChanges;

// Fields that few bills set (cancel, tax buyer, courier, coupons) are kept
// out of line: a year of stored sales holds one pointer for each.
struct Sale {
    QString id;
    QString receiptNo;
    QString storeId;
    QString soldBy;
    DateTime createdAt;
    SaleLines lines;
    double subtotal = 0;
    double discount = 0;
    double vatAmount = 0;
    double total = 0;
    QList<PaymentSplit> payments;
    double change = 0;
    std::optional<QString> memberId;
    std::optional<QString> memberPhone;
    std::optional<QString> memberName;
    std::optional<qint64> memberPointsEarned;
    std::optional<qint64> memberPointsBalance;
    SaleStatus status = SaleStatus::active;
    RareOptional<QString> cancelReason;
    RareOptional<DateTime> cancelledAt;
    RareOptional<QString> buyerName;
    RareOptional<QString> buyerTaxId;
    RareOptional<QString> buyerAddress;
    RareOptional<QString> buyerPhone;
    bool cloudSynced = false;
    bool stockApplied = false;
    bool receiptPrinted = false;
    std::optional<bool> printPromptPayQr;
    std::optional<bool> printTransferQr;
    QStringList merchantReceiptQrs;
    QStringList receiptImageQrChannelIds;
    RareOptional<QString> courierId;
    RareOptional<QString> courierName;
    RareOptional<double> deliveryCommission;
    RareOptional<QString> issuedCouponCode;
    RareOptional<double> issuedCouponDiscount;
    RareOptional<DateTime> issuedCouponExpiresAt;
    RareOptional<double> issuedCouponRedeemMin;
    RareOptional<QString> redeemedCouponCode;
    std::shared_ptr<const SaleReturnInfo> returnInfo;  // credit notes only
    QMap<QString, double> returnedQuantities;          // line id -> quantity returned
    QStringList refundDocumentIds;

    Json toJson() const;
    static Sale fromJson(const Json& map);

    // Fields not given (or given as none) keep their value; the member rule
    // is the reason this exists instead of plain assignment.
    Sale copyWith(const SaleChanges& changes) const;

    double shopServiceTotal() const;
    bool hasShopService() const;
    // The bill without counter services, never below 0.
    double retailTotal() const;
    // The sale as the tax reports and exports count it: no counter-service
    // lines except fee lines that carry VAT, payments scaled to match.
    Sale forTaxFiling() const;
    // Whether the line's cost counts in profit: always on a sold bill, on a
    // credit note only for lines whose goods went back to stock.
    bool reversesCost(const CartLine& line) const;
    bool hasReturns() const { return !refundDocumentIds.isEmpty(); }
    bool hasIssuedCoupon() const;
    bool canEditBill() const;

    // id, receiptNo, storeId, total, status, memberId, cloudSynced, createdAt,
    // returnInfo (by identity), returnedQuantities, refundDocumentIds.
    bool operator==(const Sale& o) const;
};

// Named arguments of Sale::copyWith, in field order.
struct SaleChanges {
    std::optional<QList<CartLine>> lines = std::nullopt;
    std::optional<double> subtotal = std::nullopt;
    std::optional<double> discount = std::nullopt;
    std::optional<double> vatAmount = std::nullopt;
    std::optional<double> total = std::nullopt;
    std::optional<QList<PaymentSplit>> payments = std::nullopt;
    std::optional<double> change = std::nullopt;
    std::optional<QString> memberId = std::nullopt;
    std::optional<QString> memberPhone = std::nullopt;
    std::optional<QString> memberName = std::nullopt;
    // Drops every member field, whatever member values are given with it.
    bool clearMember = false;
    std::optional<SaleStatus> status = std::nullopt;
    std::optional<QString> cancelReason = std::nullopt;
    std::optional<DateTime> cancelledAt = std::nullopt;
    std::optional<QString> buyerName = std::nullopt;
    std::optional<QString> buyerTaxId = std::nullopt;
    std::optional<QString> buyerAddress = std::nullopt;
    std::optional<QString> buyerPhone = std::nullopt;
    std::optional<bool> cloudSynced = std::nullopt;
    std::optional<bool> stockApplied = std::nullopt;
    std::optional<bool> receiptPrinted = std::nullopt;
    std::optional<QMap<QString, double>> returnedQuantities = std::nullopt;
    std::optional<QStringList> refundDocumentIds = std::nullopt;
};

}  // namespace korvanta
