#pragma once
// Counter services sold at the till (money transfer, mobile top-up, bill
// payment): the shop's fee tables, the fee split, the record of one service
// sold and the remembered service customer.

#include <QList>
#include <QString>
#include <utility>

#include "platform/json/json_fwd.h"
#include "platform/time/date_time.h"

namespace korvanta {

using platform::DateTime;
using platform::Json;

enum class ShopServiceKind { transfer, topup, billPay };
inline constexpr std::pair<ShopServiceKind, const char*> kShopServiceKindNames[] = {
    {ShopServiceKind::transfer, "transfer"},
    {ShopServiceKind::topup, "topup"},
    {ShopServiceKind::billPay, "billPay"},
};
QString toString(ShopServiceKind k);  // "ShopServiceKind.transfer"
QString thaiName(ShopServiceKind k);  // "โอนเงิน", ...

struct ServiceFeeTier {
    double upTo = 0;  // largest amount (inclusive) this step covers
    double fee = 0;

    Json toJson() const;
    // Both keys must be numbers.
    static ServiceFeeTier fromJson(const Json& map);
    bool operator==(const ServiceFeeTier&) const = default;
};

// One fee split into the part before VAT, its VAT and what the customer pays.
struct ServiceFeeCharge {
    double beforeVat = 0;
    double vat = 0;
    double total = 0;
};

struct ShopServiceFees {
    QList<ServiceFeeTier> transferTiers = defaultTransferTiers();
    QList<ServiceFeeTier> topupTiers = defaultTopupTiers();
    double billPayFee = 15;
    bool transferVatEnabled = false;
    bool topupVatEnabled = false;
    bool billPayVatEnabled = false;
    bool feesIncludeVat = false;

    static QList<ServiceFeeTier> defaultTransferTiers();
    static QList<ServiceFeeTier> defaultTopupTiers();

    Json toJson() const;
    static ShopServiceFees fromJson(const Json& map);

    // The fee of the first step (by upTo) covering the amount; above every
    // step the last one's fee; 0 for no steps or an amount of 0 or less.
    static double feeFor(const QList<ServiceFeeTier>& tiers, double amount);
    double transferFee(double amount) const { return feeFor(transferTiers, amount); }
    double topupFee(double amount) const { return feeFor(topupTiers, amount); }
    // `vatRate` is a fraction (0.07 for 7 %).
    ServiceFeeCharge charge(ShopServiceKind kind, double fee, double vatRate) const;

    bool operator==(const ShopServiceFees&) const = default;
};

// One counter service sold at this till; held in memory, written but never read.
struct ServiceRequestRecord {
    QString id;
    QString storeId;
    ShopServiceKind kind = ShopServiceKind::transfer;
    DateTime createdAt;  // device-local
    double amount = 0;
    double fee = 0;  // the total of its fee charge
    QString customerName;
    QString nationalId;
    QString phone;
    QString bankName;
    QString accountNo;
    QString accountName;
    QString billRef;
    QString note;
    bool piiCleared = false;

    Json toJson() const;
    // Personal data expires 730 days after creation.
    bool piiExpired(const DateTime& now) const;
    bool piiExpired() const;  // against the device's current local time
    ServiceRequestRecord clearedPii() const;

    bool operator==(const ServiceRequestRecord& o) const {
        return id == o.id && kind == o.kind && createdAt == o.createdAt && amount == o.amount &&
               fee == o.fee && piiCleared == o.piiCleared;
    }
};

// A remembered counter-service customer of the contact book.
struct ServiceContact {
    QString id;
    QString storeId;
    ShopServiceKind kind = ShopServiceKind::billPay;
    DateTime updatedAt;  // device-local
    QString customerName;
    QString nationalId;  // digits only
    QString phone;       // digits only
    QString bankName;
    QString accountNo;
    QString accountName;
    QString billRef;

    Json toJson() const;
    // A missing or unparsable "updatedAt" reads as now.
    static ServiceContact fromJson(const Json& map);
    static ServiceContact fromJson(const Json& map, const DateTime& now);

    QString title() const;
    QString subtitle() const;

    bool operator==(const ServiceContact& o) const {
        return id == o.id && storeId == o.storeId && kind == o.kind && phone == o.phone &&
               customerName == o.customerName && billRef == o.billRef;
    }
};

}  // namespace korvanta
