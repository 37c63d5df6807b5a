#pragma once
// The product editor's working state and the rules it is checked and saved
// by, apart from any widget: number texts, tiers, the profit hint, barcode
// and category checks and the product a save builds.

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "app/domain/models/product.h"
#include "app/services/notifications/shop_notification_log.h"

namespace korvanta {

inline constexpr const char* kProductDefaultUnit = "ชิ้น";
inline constexpr const char* kMiscCategoryId = "c_misc";
inline constexpr const char* kMiscCategoryName = "ทั่วไป";
inline constexpr qint64 kNewCategorySortOrder = 500;

// A whole value without decimals ("12"), else the shortest decimal form that
// reads back as the same number ("12.5", "0.35").
QString stripNum(double value);
// The trimmed text as a decimal number; anything else (empty, ".", "1.2.3",
// a non-finite number) is 0.
double parseNumberField(const QString& text);

struct ProductEditForm {
    QString name, price, cost, stock, unit, barcode, category, source, tierQty, tierPrice,
        promoPrice;
    QList<WholesaleTier> tiers;  // ascending minQty, one per minQty
    std::optional<QString> imageUrl;
    std::optional<QByteArray> photoBytes;
    bool wholesale = false;
    bool promotion = false;
    bool earnPoints = true;
    bool trackStock = true;
    bool lowStockAlert = false;
    bool customQty = false;
    bool openPrice = false;
    bool showOnCashier = true;
    bool consignment = false;
    bool vatExempt = false;
    bool vatTouched = false;
    std::optional<DateTime> expiresAt;

    // The form a page opens with; ledgerStock is the ledger's count of the
    // product (0 when it does not know it).
    static ProductEditForm initial(const std::optional<Product>& product, double ledgerStock);
};

// ---- wholesale tiers ------------------------------------------------------------------

// The tiers without any of tier's minQty, plus tier, ascending by minQty.
QList<WholesaleTier> withTier(QList<WholesaleTier> tiers, const WholesaleTier& tier);
// The typed tier into the list and both fields cleared; false (nothing
// changed) when quantity or price is not above 0.
bool addTypedTier(ProductEditForm& form);
// The same while wholesale is on; a half-typed tier is left as it is.
void commitPendingTierIfAny(ProductEditForm& form);

// ---- profit hint ----------------------------------------------------------------------

enum class ProfitHintKind { profit, loss, breakEven };
struct ProfitHint {
    ProfitHintKind kind = ProfitHintKind::profit;
    QString headline;
    QString line;
};
// None when neither price nor cost is above 0.
std::optional<ProfitHint> profitHint(const QString& costText, const QString& priceText);
// "#,##0.#" in the Thai locale, halves away from zero.
QString formatPercent(double value);

// ---- checks ---------------------------------------------------------------------------

// A barcode without blanks and leading zeros ("0" for zeros only).
QString barcodeKey(const QString& barcode);
// Whether a save tests the entered barcode: it is not empty and the
// product is new, has none, or had another first barcode.
bool barcodeNeedsCheck(const std::optional<Product>& original, const QString& barcode);
// Whether a product other than ownId carries the barcode, once both are
// keyed; one walk over the catalog.
bool barcodeTaken(const QList<Product>& products, const QString& ownId, const QString& barcode);

struct ResolvedCategory {
    QString id;
    QString name;
    std::optional<Category> created;  // a category made for this save
};
ResolvedCategory resolveCategory(const QString& text, const QList<Category>& system,
                                 const QString& storeId, const std::function<QString()>& newId);
// Whether the shop's list needs the made category (no category of its id or
// exact name yet).
bool categoryMissing(const QList<Category>& categories, const Category& made);

// ---- the saved product ----------------------------------------------------------------

struct ProductSaveInputs {
    QString newId;  // for a new product
    QString storeId;
    ResolvedCategory category;
    double stock = 0;
    DateTime now;
};
// The new product, or the edited copy of original, as the form says; a
// price or cost field left as it opened keeps the stored amount.
Product productFromForm(const ProductEditForm& form, const std::optional<Product>& original,
                        const ProductSaveInputs& in);
// "ปรับราคา" for a price that moved once both are rounded to the satang;
// none otherwise.
std::optional<ShopNotificationEntry> priceAdjustNotification(const Product& before,
                                                             const Product& after);
// "บันทึกแล้ว (ราคาส่ง <n> เรท)" while wholesale holds tiers, else "บันทึกสินค้าแล้ว".
QString savedNoticeText(const Product& saved);

}  // namespace korvanta
