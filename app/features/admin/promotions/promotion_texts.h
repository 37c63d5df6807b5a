#pragma once
// Texts and number readings shared by the promotions page and its rule
// editor.

#include <QList>
#include <QString>
#include <optional>

#include "app/domain/models/product.h"
#include "app/domain/models/promotion.h"

namespace korvanta {

// The seven types in the order the page lists them.
inline constexpr PromoType kPromoTypesShown[] = {
    PromoType::percentOff,    PromoType::amountOff,    PromoType::freeGift,
    PromoType::billSpendGift, PromoType::timeCategory, PromoType::bundleSet,
    PromoType::qtyLadderBill,
};
// The line under the type's label in the type list.
QString promoTypeDescription(PromoType type);

// The value rounded to no decimals, halves away from zero ("13" for 12.5).
QString wholeNumberText(double value);
// A plain number with at least one decimal ("5.0", "12.5").
QString plainNumberText(double value);
// The trimmed text as a finite decimal number; none for anything else.
std::optional<double> readDecimal(const QString& text);

// "--:--" for none; else "HH:MM" with the hour held to 0..23.
QString formatMinuteOfDay(std::optional<int> minutes);
// Hour and minute texts to a minute of day; an unreadable part counts 0.
int minuteOfDay(const QString& hourText, const QString& minuteText);

// The one-line summary of a rule on its card.
QString promotionSummary(const Promotion& rule, const QList<Product>& products,
                         const QList<Category>& categories);

// The product's first barcode, or empty text.
QString firstBarcode(const Product& product);
// The products whose lower-cased name or a lower-cased barcode contains the
// trimmed, lower-cased query, in the order given; all for an empty query.
QList<Product> matchingProducts(const QList<Product>& products, const QString& query);

}  // namespace korvanta
