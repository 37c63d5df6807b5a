#pragma once
// One line of a cart or of a sale. Product-id markers: "svc_" a counter-service
// line, "svc_fee_" its fee line (also "svc_"), "_delivery" the delivery fee.

#include <QString>
#include <optional>

#include "platform/json/json_fwd.h"

namespace korvanta {

using platform::Json;
struct Product;

struct CartLine {
    QString lineId;
    QString productId;
    QString name;
    double unitPrice = 0;
    double qty = 0;
    QString unit = QStringLiteral("ชิ้น");
    std::optional<QString> barcode;
    std::optional<QString> categoryId;
    bool byWeight = false;
    double discount = 0;
    std::optional<double> listPrice;
    bool vatExempt = false;
    std::optional<double> serviceVatAmount;
    double unitCost = 0;
    std::optional<double> costBasisUnitPrice;
    std::optional<QString> imageUrl;
    std::optional<QString> packOfId;
    double packQty = 0;

    // unitPrice x qty in whole satang (money::timesSatang: the price in satang,
    // the quantity in millionths, rounded once, halves away from zero), so a
    // bill's lines add up to its subtotal (weighed quantities).
    qint64 grossSatang() const;
    double grossAmount() const;
    // unitPrice x qty - discount, the same way, rounded once.
    qint64 netSatang() const;
    double netAmount() const;
    bool isShopService() const;
    bool isShopServiceFee() const;

    // A fresh line of quantity 1 priced for the till's wholesale switch.
    // barcode: the trimmed scanned text, or none.
    static CartLine fromProduct(const Product& product, const std::optional<QString>& barcode,
                                bool wholesale);

    Json toJson() const;
    static CartLine fromJson(const Json& map);
    // unit, barcode, categoryId, byWeight and listPrice take no part.
    bool operator==(const CartLine& o) const;
};

inline constexpr const char* kShopServicePrefix = "svc_";
inline constexpr const char* kShopServiceFeePrefix = "svc_fee_";

}  // namespace korvanta
