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
#include "app/domain/models/sale_lines.h"
#include "app/domain/models/sale_rare_fields.h"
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
    bool cloudSynced = false;
    bool stockApplied = false;
    bool receiptPrinted = false;
    std::optional<bool> printPromptPayQr;
    std::optional<bool> printTransferQr;
    QStringList merchantReceiptQrs;
    QStringList receiptImageQrChannelIds;
    std::shared_ptr<const SaleReturnInfo> returnInfo;  // credit notes only
    QMap<QString, double> returnedQuantities;          // line id -> quantity returned
    QStringList refundDocumentIds;
    // The fields few bills set, read and set through the accessors below.
    SaleRareFields rareFields;

    // The rare fields as optionals (copies: the block holds only what is
    // set); a set of none drops the field.
    std::optional<QString> cancelReason() const {
        return rareFields.get<RareField::cancelReason>();
    }
    void setCancelReason(std::optional<QString> v) {
        rareFields.set<RareField::cancelReason>(std::move(v));
    }
    std::optional<DateTime> cancelledAt() const { return rareFields.get<RareField::cancelledAt>(); }
    void setCancelledAt(std::optional<DateTime> v) {
        rareFields.set<RareField::cancelledAt>(std::move(v));
    }
    std::optional<QString> buyerName() const { return rareFields.get<RareField::buyerName>(); }
    void setBuyerName(std::optional<QString> v) {
        rareFields.set<RareField::buyerName>(std::move(v));
    }
    std::optional<QString> buyerTaxId() const { return rareFields.get<RareField::buyerTaxId>(); }
    void setBuyerTaxId(std::optional<QString> v) {
        rareFields.set<RareField::buyerTaxId>(std::move(v));
    }
    std::optional<QString> buyerAddress() const {
        return rareFields.get<RareField::buyerAddress>();
    }
    void setBuyerAddress(std::optional<QString> v) {
        rareFields.set<RareField::buyerAddress>(std::move(v));
    }
    std::optional<QString> buyerPhone() const { return rareFields.get<RareField::buyerPhone>(); }
    void setBuyerPhone(std::optional<QString> v) {
        rareFields.set<RareField::buyerPhone>(std::move(v));
    }
    std::optional<QString> courierId() const { return rareFields.get<RareField::courierId>(); }
    void setCourierId(std::optional<QString> v) {
        rareFields.set<RareField::courierId>(std::move(v));
    }
    std::optional<QString> courierName() const { return rareFields.get<RareField::courierName>(); }
    void setCourierName(std::optional<QString> v) {
        rareFields.set<RareField::courierName>(std::move(v));
    }
    std::optional<double> deliveryCommission() const {
        return rareFields.get<RareField::deliveryCommission>();
    }
    void setDeliveryCommission(std::optional<double> v) {
        rareFields.set<RareField::deliveryCommission>(std::move(v));
    }
    std::optional<QString> issuedCouponCode() const {
        return rareFields.get<RareField::issuedCouponCode>();
    }
    void setIssuedCouponCode(std::optional<QString> v) {
        rareFields.set<RareField::issuedCouponCode>(std::move(v));
    }
    std::optional<double> issuedCouponDiscount() const {
        return rareFields.get<RareField::issuedCouponDiscount>();
    }
    void setIssuedCouponDiscount(std::optional<double> v) {
        rareFields.set<RareField::issuedCouponDiscount>(std::move(v));
    }
    std::optional<DateTime> issuedCouponExpiresAt() const {
        return rareFields.get<RareField::issuedCouponExpiresAt>();
    }
    void setIssuedCouponExpiresAt(std::optional<DateTime> v) {
        rareFields.set<RareField::issuedCouponExpiresAt>(std::move(v));
    }
    std::optional<double> issuedCouponRedeemMin() const {
        return rareFields.get<RareField::issuedCouponRedeemMin>();
    }
    void setIssuedCouponRedeemMin(std::optional<double> v) {
        rareFields.set<RareField::issuedCouponRedeemMin>(std::move(v));
    }
    std::optional<QString> redeemedCouponCode() const {
        return rareFields.get<RareField::redeemedCouponCode>();
    }
    void setRedeemedCouponCode(std::optional<QString> v) {
        rareFields.set<RareField::redeemedCouponCode>(std::move(v));
    }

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
