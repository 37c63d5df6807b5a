/*
 * Turns a stored product into editable texts and flags, and turns them back into the product a
 * save writes. Number fields stay texts while edited and are parsed when a tier, hint or save
 * needs a value, with unreadable input counting as 0. productFromForm copies the finished tier
 * list and takes id, stock, category and time from its inputs. So a typed tier must be committed
 * and the category resolved before it runs. The rules share no state: they work on their
 * arguments, and the tier functions change the form they are given.
 */
#include "app/features/admin/products/product_edit_rules.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

#include "app/core/money_format.h"
#include "app/domain/models/money.h"

namespace korvanta {

namespace {

// In baht, and well under one satang: a gap of 0.01 still counts as profit or loss.
constexpr double kBreakEvenTolerance = 0.0001;

QString unitOr(const QString& unit) {
    const QString trimmed = unit.trimmed();
    return trimmed.isEmpty() ? QString::fromUtf8(kProductDefaultUnit) : trimmed;
}

QString moneyText(double baht) { return formatAdminMoney(baht); }

// An amount field still showing the stored value keeps it as stored: its
// text may hold more decimals than a typed amount is rounded to.
double amountOf(const QString& text, std::optional<double> stored) {
    // A stored 10.125 opens as "10.125" and comes back unrounded as long as that text stands. Any
    // other text is parsed and rounded, even one of equal value such as "10.1250".
    if (stored && text.trimmed() == stripNum(*stored)) return *stored;
    return money::roundSatang(parseNumberField(text));
}

}  // namespace

QString stripNum(double value) {
    if (!std::isfinite(value)) return QStringLiteral("0");
    // Below 1e15 the cast to qint64 is in range and exact, and it turns -0.0 into "0". Larger
    // whole values take the 'f' path, which writes no exponent.
    if (value == std::trunc(value) && std::fabs(value) < 1e15)
        return QString::number(qint64(value));
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

double parseNumberField(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

ProductEditForm ProductEditForm::initial(const std::optional<Product>& product,
                                         double ledgerStock) {
    ProductEditForm f;
    f.unit = QString::fromUtf8(kProductDefaultUnit);
    // A new product keeps the struct's own defaults for the switches; unit and stock are the texts
    // filled in.
    if (!product) {
        f.stock = QStringLiteral("0");
        return f;
    }
    const Product& p = *product;
    f.name = p.name;
    f.price = stripNum(p.price);
    // A zero cost opens as an empty field. That text differs from "0", but amountOf parses it to
    // 0, so an untouched field still saves 0.
    f.cost = p.cost == 0 ? QString() : stripNum(p.cost);
    f.stock = stripNum(ledgerStock);
    f.unit = unitOr(p.unit);
    // The form holds just the first barcode; productFromForm puts the others back behind it.
    f.barcode = p.barcodes.isEmpty() ? QString() : p.barcodes.first();
    f.category = p.categoryName.value_or(QString());
    f.source = p.source.value_or(QString());
    f.promoPrice = p.promoPrice == 0 ? QString() : stripNum(p.promoPrice);
    f.tiers = p.wholesaleTiers;
    f.imageUrl = p.imageUrl;
    f.wholesale = p.enableWholesale;
    f.promotion = p.enablePromo;
    f.earnPoints = p.earnPoints;
    f.trackStock = p.trackStock;
    f.lowStockAlert = p.lowStockAlert;
    f.customQty = p.customQty;
    f.openPrice = p.openPrice;
    f.showOnCashier = p.showOnCashier;
    f.consignment = p.consignment;
    f.vatExempt = p.vatExempt;
    f.expiresAt = p.expiresAt;
    return f;
}

// ---- wholesale tiers ------------------------------------------------------------------

QList<WholesaleTier> withTier(QList<WholesaleTier> tiers, const WholesaleTier& tier) {
    // Removing the equal minQty first keeps one tier per quantity, the newest winning: 10 at 90
    // and 50 at 80, plus 10 at 85, gives 10 at 85 and 50 at 80.
    tiers.removeIf([&](const WholesaleTier& t) { return t.minQty == tier.minQty; });
    tiers.append(tier);
    std::stable_sort(
        tiers.begin(), tiers.end(),
        [](const WholesaleTier& a, const WholesaleTier& b) { return a.minQty < b.minQty; });
    return tiers;
}

bool addTypedTier(ProductEditForm& form) {
    const double qty = parseNumberField(form.tierQty);
    // Rounded before the test below, so a price of 0.001 becomes 0 and is refused instead of
    // stored as a free tier.
    const double price = money::roundSatang(parseNumberField(form.tierPrice));
    if (!(qty > 0) || !(price > 0)) return false;
    form.tiers = withTier(form.tiers, WholesaleTier{qty, price});
    form.tierQty.clear();
    form.tierPrice.clear();
    return true;
}

// Has to run before productFromForm, which does not read tierQty or tierPrice: a tier typed but
// not added would otherwise be missing from the saved product.
void commitPendingTierIfAny(ProductEditForm& form) {
    if (form.wholesale) addTypedTier(form);
}

// ---- profit hint ----------------------------------------------------------------------

QString formatPercent(double value) {
    if (!std::isfinite(value)) return QStringLiteral("0");
    // Rounds to tenths as a whole number first: 33.333 gives 333 and "33.3", 25.04 gives 250 and
    // "25.0", cut to "25". A small negative such as -0.04 ends as "-0", which is turned into "0"
    // below.
    const double tenths = std::round(value * 10.0);
    QString text = QString::number(tenths / 10.0, 'f', 1);
    if (text.endsWith(QStringLiteral(".0"))) text.chop(2);
    if (text == QStringLiteral("-0")) text = QStringLiteral("0");
    return groupThousands(text);
}

std::optional<ProfitHint> profitHint(const QString& costText, const QString& priceText) {
    const double cost = parseNumberField(costText);
    const double price = parseNumberField(priceText);
    if (!(price > 0) && !(cost > 0)) return std::nullopt;
    const double d = price - cost;
    // Each ratio exists only with a divisor above 0. Cost 80 and price 100 give d = 20, a markup
    // of 25 and a margin of 20.
    const std::optional<double> markup =
        cost > 0 ? std::optional<double>(d / cost * 100.0) : std::nullopt;
    const std::optional<double> margin =
        price > 0 ? std::optional<double>(d / price * 100.0) : std::nullopt;
    // Markup leads and margin stands in when there is no cost: cost 0 and price 10 show 100%. The
    // early return guarantees that one of the two is set, so the dereference of margin holds.
    const double percent = markup ? *markup : *margin;
    const QString perUnit = QStringLiteral(" / ชิ้น");
    ProfitHint hint;
    if (std::fabs(d) < kBreakEvenTolerance) {
        hint.kind = ProfitHintKind::breakEven;
        hint.headline = QStringLiteral("กำไร 0%");
        hint.line = QStringLiteral("ขายเท่าทุน · ") + moneyText(price) + perUnit;
        return hint;
    }
    if (d < -kBreakEvenTolerance) {
        hint.kind = ProfitHintKind::loss;
        hint.headline = QStringLiteral("ขาดทุน ") + formatPercent(std::fabs(percent)) + u'%';
        hint.line = QStringLiteral("จากต้นทุน · ") + moneyText(std::fabs(d)) + perUnit;
        return hint;
    }
    hint.kind = ProfitHintKind::profit;
    hint.headline = QStringLiteral("กำไร ") + formatPercent(percent) + u'%';
    QStringList parts;
    if (markup) parts.append(QStringLiteral("จากต้นทุน"));
    if (margin) parts.append(QStringLiteral("จากราคาขาย ") + formatPercent(*margin) + u'%');
    parts.append(moneyText(d) + perUnit);
    hint.line = parts.join(QStringLiteral(" · "));
    return hint;
}

// ---- checks ---------------------------------------------------------------------------

namespace {

// The key as a view into the code: nothing is copied per compared barcode.
QStringView keyView(QStringView code) {
    // The result points into the caller's string, which must outlive it. "0885" gives "885", so
    // codes that differ in leading zeros compare equal.
    code = code.trimmed();
    qsizetype i = 0;
    while (i < code.size() && code.at(i) == u'0') ++i;
    // i > 0 tells "000", which becomes "0", from an empty code, which stays empty.
    if (i == code.size() && i > 0) return u"0";
    return code.mid(i);
}

}  // namespace

QString barcodeKey(const QString& barcode) { return keyView(barcode).toString(); }

bool barcodeNeedsCheck(const std::optional<Product>& original, const QString& barcode) {
    if (barcode.trimmed().isEmpty()) return false;
    if (!original || original->barcodes.isEmpty()) return true;
    // Compares the texts, not the keys: changing "0885" to "885" still asks for a check, and
    // barcodeTaken then skips the product itself by its id.
    return barcode.trimmed() != original->barcodes.first();
}

bool barcodeTaken(const QList<Product>& products, const QString& ownId, const QString& barcode) {
    const QStringView key = keyView(barcode);
    // Without this, an empty entry would match any product holding a blank code.
    if (key.isEmpty()) return false;
    for (const Product& p : products) {
        // An empty ownId skips nothing, as suits a product that has no id yet.
        if (!ownId.isEmpty() && p.id == ownId) continue;
        for (const QString& code : p.barcodes)
            if (keyView(code) == key) return true;
    }
    return false;
}

ResolvedCategory resolveCategory(const QString& text, const QList<Category>& system,
                                 const QString& storeId, const std::function<QString()>& newId) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {QString::fromLatin1(kMiscCategoryId), QString::fromUtf8(kMiscCategoryName), {}};
    const QString wanted = trimmed.toLower();
    // The first match ignoring case and outer blanks wins and supplies its own id and spelling, so
    // a typed " drinks " reuses "Drinks". newId is called only when nothing matches.
    for (const Category& c : system)
        if (c.name.trimmed().toLower() == wanted) return {c.id, c.name, {}};
    Category made{newId(), storeId, trimmed, kNewCategorySortOrder};
    return {made.id, made.name, made};
}

bool categoryMissing(const QList<Category>& categories, const Category& made) {
    // An empty list yields true, so a shop's first category counts as missing.
    return std::none_of(categories.begin(), categories.end(),
                        [&](const Category& c) { return c.id == made.id || c.name == made.name; });
}

// ---- the saved product ----------------------------------------------------------------

Product productFromForm(const ProductEditForm& form, const std::optional<Product>& original,
                        const ProductSaveInputs& in) {
    const QString barcode = form.barcode.trimmed();
    const QString source = form.source.trimmed();
    Product p;
    if (original) {
        // A copy keeps what the editor does not show (id, shop, pack
        // links, tax invoice, online and shelf fields).
        p = *original;
        if (!barcode.isEmpty()) {
            // The typed code replaces the first one and the rest keep their order: A, B with X
            // typed becomes X, B.
            QStringList codes{barcode};
            codes.append(original->barcodes.mid(1));
            p.barcodes = codes;
        }
        // hasVat follows the switch only once it was touched; otherwise the stored value survives
        // the edit.
        if (form.vatTouched) p.hasVat = !form.vatExempt;
    } else {
        p.id = in.newId;
        p.storeId = in.storeId;
        p.barcodes = barcode.isEmpty() ? QStringList() : QStringList{barcode};
        p.hasVat = !form.vatExempt;
        p.hasTaxInvoice = false;
        p.online = false;
        p.featured = false;
        p.noPromo = false;
        p.byWeight = false;
        p.packOfId.reset();
        p.breakPackId.reset();
        p.packQty = 0;
        p.sortOrder = 0;
    }
    p.name = form.name.trimmed();
    p.price = amountOf(form.price, original ? std::optional(original->price) : std::nullopt);
    p.cost = amountOf(form.cost, original ? std::optional(original->cost) : std::nullopt);
    // Stock comes from the caller's inputs; the text in form.stock is not read here.
    p.stock = in.stock;
    p.unit = unitOr(form.unit);
    p.categoryId = in.category.id;
    p.categoryName = in.category.name;
    p.imageUrl = form.imageUrl;
    p.source = source.isEmpty() ? std::nullopt : std::optional<QString>(source);
    p.vatExempt = form.vatExempt;
    p.enableWholesale = form.wholesale;
    p.enablePromo = form.promotion;
    p.earnPoints = form.earnPoints;
    p.trackStock = form.trackStock;
    p.lowStockAlert = form.lowStockAlert;
    p.customQty = form.customQty;
    p.openPrice = form.openPrice;
    p.showOnCashier = form.showOnCashier;
    p.consignment = form.consignment;
    p.promoPrice = form.promotion ? money::roundSatang(parseNumberField(form.promoPrice)) : 0.0;
    // Saving with wholesale off drops the tiers from the product, just as promotion off sets the
    // promotion price to 0.
    p.wholesaleTiers = form.wholesale ? form.tiers : QList<WholesaleTier>();
    p.expiresAt = form.expiresAt;
    p.updatedAt = in.now;
    return p;
}

std::optional<ShopNotificationEntry> priceAdjustNotification(const Product& before,
                                                             const Product& after) {
    // As the notice shows them: 10.125 saved as 10.125 has not moved.
    if (money::toSatang(after.price) == money::toSatang(before.price)) return std::nullopt;
    ShopNotificationEntry entry;
    entry.type = ShopNotificationType::priceAdjust;
    entry.title = QStringLiteral("ปรับราคา");
    // Name and shop come from the saved product, so a rename in the same save shows the new name
    // beside both prices.
    entry.body = after.name + QStringLiteral(" · ") + formatSlipMoney(before.price) +
                 QStringLiteral(" → ") + formatSlipMoney(after.price) + QStringLiteral(" บาท");
    entry.amount = after.price;
    entry.storeId = after.storeId;
    return entry;
}

QString savedNoticeText(const Product& saved) {
    if (saved.enableWholesale && !saved.wholesaleTiers.isEmpty())
        return QStringLiteral("บันทึกแล้ว (ราคาส่ง %1 เรท)").arg(saved.wholesaleTiers.size());
    return QStringLiteral("บันทึกสินค้าแล้ว");
}

}  // namespace korvanta
