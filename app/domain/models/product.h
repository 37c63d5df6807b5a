#pragma once
// Catalog records: a product with its wholesale steps and pack links, and the
// product category. productUnitPrice is the one pricing rule of the till.

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "platform/json/json_fwd.h"
#include "platform/time/date_time.h"

namespace korvanta {

using platform::DateTime;
using platform::Json;

struct WholesaleTier {
    double minQty = 0;
    double price = 0;

    Json toJson() const;
    static WholesaleTier fromJson(const Json& map);
    bool operator==(const WholesaleTier& o) const;
};

struct Product {
    QString id;
    QString storeId;
    QString name;
    double price = 0;
    double cost = 0;
    QStringList barcodes;
    std::optional<QString> categoryId;
    std::optional<QString> categoryName;
    QString unit = QStringLiteral("ชิ้น");
    double stock = 0;
    std::optional<QString> imageUrl;
    std::optional<QString> source;
    bool hasVat = false;
    bool hasTaxInvoice = false;
    bool vatExempt = false;
    bool enableWholesale = false;
    bool enablePromo = false;
    double promoPrice = 0;
    bool earnPoints = true;
    bool trackStock = true;
    bool lowStockAlert = false;
    bool customQty = false;
    bool openPrice = false;
    bool showOnCashier = true;
    bool consignment = false;
    bool online = false;
    bool featured = false;
    bool noPromo = false;
    bool byWeight = false;
    QList<WholesaleTier> wholesaleTiers;
    std::optional<QString> packOfId;
    std::optional<QString> breakPackId;
    double packQty = 0;
    qint64 sortOrder = 0;
    std::optional<DateTime> expiresAt;
    std::optional<DateTime> updatedAt;

    Json toJson() const;
    static Product fromJson(const Json& map);
    // Barcodes, category, unit, image, online, noPromo, byWeight and the
    // wholesale tiers take no part.
    bool operator==(const Product& o) const;
};

// Consistent with operator== (money fields, compared within a tolerance, are left out).
size_t qHash(const Product& p, size_t seed = 0);

struct Category {
    QString id;
    QString storeId;
    QString name;
    qint64 sortOrder = 0;

    bool operator==(const Category& o) const = default;
};

// Unit price of the product for a line of qty; wholesale is the till's switch.
double productUnitPrice(const Product& product, bool wholesale, double qty);

}  // namespace korvanta
