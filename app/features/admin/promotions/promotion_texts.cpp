/*
 * Turns promotion rules, prices and times into display text, and reads typed text back into
 * numbers. Nothing here keeps state or changes its input, so the functions can be called in any
 * order. promotionSummary draws on the formatting helpers and looks up names in the product and
 * category lists it is given. The readers work the other way: they check the shape of the text
 * with a pattern before converting it, so partly numeric input is refused instead of half read.
 */
#include "app/features/admin/promotions/promotion_texts.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace korvanta {

QString promoTypeDescription(PromoType type) {
    switch (type) {
        case PromoType::percentOff:
            return QStringLiteral("ลด % จากราคาสินค้าที่เลือก");
        case PromoType::amountOff:
            return QStringLiteral("ลดเป็นบาท จากราคาสินค้าที่เลือก");
        case PromoType::freeGift:
            return QStringLiteral("ซื้อสินค้าหลัก แล้วแถมสินค้าอีกชิ้น");
        case PromoType::billSpendGift:
            return QStringLiteral("ยอดบิลครบเงื่อนไข แล้วได้ของแถม");
        case PromoType::timeCategory:
            return QStringLiteral("ลดเฉพาะช่วงเวลา + หมวดสินค้า");
        case PromoType::bundleSet:
            return QStringLiteral("ซื้อครบชุดได้ราคาสุดคุ้ม");
        case PromoType::qtyLadderBill:
            return QStringLiteral("ยิ่งซื้อเยอะ ลดท้ายบิลยิ่งมาก");
    }
    // Reached only by a value outside the listed cases; with no default label, compilers that warn
    // on unhandled enumerators can point out a new type here.
    return QString();
}

QString wholeNumberText(double value) {
    if (!std::isfinite(value)) return QStringLiteral("0");
    // std::round rounds halves away from zero.
    const double r = std::round(value);
    // Rounding -0.4 gives negative zero, which would print as "-0"; comparing with 0 replaces it
    // by plain zero.
    return QString::number(r == 0 ? 0.0 : r, 'f', 0);
}

QString plainNumberText(double value) {
    if (!std::isfinite(value)) return QStringLiteral("0.0");
    // Fifteen significant digits hide binary noise: 0.1 + 0.2 reads "0.3". Very large or small
    // values come out with an exponent, and those get no ".0" added.
    QString text = QString::number(value, 'g', 15);
    if (!text.contains(u'.') && !text.contains(u'e')) text += QStringLiteral(".0");
    return text;
}

std::optional<double> readDecimal(const QString& text) {
    // Accepts "12", "12.", ".5" and "-3", but refuses "1e5", "1,200" and a lone ".". Anchoring
    // makes the whole text count, not a part of it.
    static const QRegularExpression number(
        QRegularExpression::anchoredPattern(QStringLiteral("[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)")));
    const QString t = text.trimmed();
    if (!number.match(t).hasMatch()) return std::nullopt;
    bool ok = false;
    const double value = t.toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

QString formatMinuteOfDay(std::optional<int> minutes) {
    if (!minutes) return QStringLiteral("--:--");
    // Floor division keeps a negative stored value inside the clamps.
    const int hour = std::clamp(int(std::floor(*minutes / 60.0)), 0, 23);
    // The remainder of a negative int is negative in C++, so 60 is added before the second
    // remainder. -30 gives minute 30 and, with the hour clamped, "00:30"; 1500 gives hour 25, held
    // to 23, and "23:00".
    const int minute = std::clamp(((*minutes % 60) + 60) % 60, 0, 59);
    return QStringLiteral("%1:%2").arg(hour, 2, 10, QChar(u'0')).arg(minute, 2, 10, QChar(u'0'));
}

namespace {

// Reads one time part as 0..high. A sign or an empty text fails the digits pattern and gives 0,
// while "99" with high 23 gives 23.
int wholePart(const QString& text, int high) {
    static const QRegularExpression digits(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+")));
    const QString t = text.trimmed();
    if (!digits.match(t).hasMatch()) return 0;
    bool ok = false;
    const qlonglong value = t.toLongLong(&ok);
    // Too many digits to read is still above every limit.
    if (!ok) return high;
    return int(std::clamp<qlonglong>(value, 0, high));
}

}  // namespace

int minuteOfDay(const QString& hourText, const QString& minuteText) {
    // The result stays within 0..1439: "08" and "30" give 510, "24" and "75" give 23 * 60 + 59 =
    // 1439.
    return wholePart(hourText, 23) * 60 + wholePart(minuteText, 59);
}

QString promotionSummary(const Promotion& rule, const QList<Product>& products,
                         const QList<Category>& categories) {
    // Falls back to the raw id when the product is not in the list, so a rule pointing at a
    // missing product still shows something. The search runs only for the types that print a gift.
    const auto gift = [&] {
        if (!rule.giftProductId) return QStringLiteral("-");
        for (const Product& p : products)
            if (p.id == *rule.giftProductId) return p.name;
        return *rule.giftProductId;
    };
    const auto category = [&] {
        if (rule.categoryIds.isEmpty()) return QStringLiteral("ทุกหมวด");
        // Only the first category is named, even when the rule holds several.
        const QString& id = rule.categoryIds.first();
        for (const Category& c : categories)
            if (c.id == id) return c.name;
        return id;
    };
    const QString count = QString::number(rule.productIds.size());
    switch (rule.type) {
        case PromoType::percentOff:
            // Passing both texts to one arg call fills the places in a single pass, so a "%2"
            // inside a product or category name in the cases below is not taken for a placeholder.
            return QStringLiteral("ลด %1% · %2 สินค้า").arg(wholeNumberText(rule.percentOff), count);
        case PromoType::amountOff:
            return QStringLiteral("ลด %1 บาท/ชิ้น · %2 สินค้า")
                .arg(wholeNumberText(rule.amountOff), count);
        case PromoType::freeGift:
            return QStringLiteral("ซื้อครบ %1 · ของแถม: %2")
                .arg(wholeNumberText(rule.buyQty), gift());
        case PromoType::billSpendGift:
            return QStringLiteral("ยอดบิล ≥ %1 · ของแถม: %2")
                .arg(wholeNumberText(rule.minBillAmount), gift());
        case PromoType::timeCategory:
            return QStringLiteral("%1 · %2–%3 · ลด %4%")
                .arg(category(), formatMinuteOfDay(rule.startTimeMinutes),
                     formatMinuteOfDay(rule.endTimeMinutes), wholeNumberText(rule.percentOff));
        case PromoType::bundleSet:
            return QStringLiteral("ครบ %1 · ราคาชุด %2 บาท")
                .arg(wholeNumberText(rule.bundleQty), wholeNumberText(rule.bundlePrice));
        case PromoType::qtyLadderBill:
            return QStringLiteral("ขั้นบันได %1 ระดับ · ลดท้ายบิล").arg(rule.ladder.size());
    }
    return QString();
}

QString firstBarcode(const Product& product) {
    return product.barcodes.isEmpty() ? QString() : product.barcodes.first();
}

QList<Product> matchingProducts(const QList<Product>& products, const QString& query) {
    const QString q = query.trimmed().toLower();
    if (q.isEmpty()) return products;
    QList<Product> out;
    for (const Product& p : products) {
        // The barcodes are searched only when the name misses, and the loop ends at the first hit,
        // so a product is added at most once.
        bool hit = p.name.toLower().contains(q);
        for (qsizetype i = 0; !hit && i < p.barcodes.size(); ++i)
            hit = p.barcodes[i].toLower().contains(q);
        if (hit) out.append(p);
    }
    return out;
}

}  // namespace korvanta
