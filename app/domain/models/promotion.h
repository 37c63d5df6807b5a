#pragma once
// A shop's promotion rule and its daily minute window. How a rule turns into
// a discount belongs to the promotion engine.

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

#include "platform/json/json_fwd.h"
#include "platform/time/date_time.h"

namespace korvanta {

using platform::DateTime;
using platform::Json;

enum class PromoType {
    percentOff,
    amountOff,
    freeGift,
    billSpendGift,
    timeCategory,
    bundleSet,
    qtyLadderBill,
};
inline constexpr std::pair<PromoType, const char*> kPromoTypeNames[] = {
    {PromoType::percentOff, "percentOff"},       {PromoType::amountOff, "amountOff"},
    {PromoType::freeGift, "freeGift"},           {PromoType::billSpendGift, "billSpendGift"},
    {PromoType::timeCategory, "timeCategory"},   {PromoType::bundleSet, "bundleSet"},
    {PromoType::qtyLadderBill, "qtyLadderBill"},
};
QString toString(PromoType type);  // "PromoType.bundleSet"
// The Thai title shown for the type, and the name of a stored rule without one.
QString promoTypeTitle(PromoType type);

struct PromoLadderStep {
    double minQty = 0;
    double percentOff = 0;
    double amountOff = 0;

    Json toJson() const;
    static PromoLadderStep fromJson(const Json& map);
    bool operator==(const PromoLadderStep&) const = default;
};

struct Promotion {
    QString id;
    QString storeId;
    PromoType type = PromoType::percentOff;
    QString name;
    bool enabled = true;
    QStringList productIds;
    QStringList categoryIds;
    double percentOff = 0;
    double amountOff = 0;
    double buyQty = 1;
    std::optional<QString> giftProductId;
    double giftQty = 1;
    double minBillAmount = 0;
    double minUnitPrice = 0;
    // Minutes after midnight; the end is exclusive and may lie before the
    // start for a window across midnight.
    std::optional<int> startTimeMinutes;
    std::optional<int> endTimeMinutes;
    double bundleQty = 2;
    double bundlePrice = 0;
    QList<PromoLadderStep> ladder;
    QString note;
    std::optional<DateTime> createdAt;

    // Whether the rule applies at `time`, read in the time's own zone.
    bool isActiveAt(const DateTime& time) const;

    Json toJson() const;
    static Promotion fromJson(const Json& map);

    bool operator==(const Promotion&) const = default;
};

}  // namespace korvanta
