/*
 * Turns shop settings into editable texts and back, and keeps the logo within its limits. from()
 * fills the form, with the rates written as percent texts; applyTo() trims and parses the fields
 * and lays them over a copy of the current settings, leaving the rest untouched.
 * shopLogoWithinLimits() is separate from both and passes a fitting picture through unchanged.
 */
#include "app/features/admin/settings/shop_settings_form.h"

#include <QBuffer>
#include <QImageReader>
#include <algorithm>
#include <cmath>

#include "app/features/admin/loyalty/loyalty_form_kit.h"
#include "app/services/media/product_image_codec.h"
#include "platform/async/workers.h"

namespace korvanta {

namespace {

// Reads the size from the header only; an invalid size when it does not read.
QSize encodedSize(const QByteArray& bytes) {
    // QBuffer wants a pointer to a non-const array. The copy shares its data with the original, so
    // it costs little.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (!size.isValid()) return {};
    // An EXIF rotation swaps the sides; the longer side stays the same.
    return size;
}

// Text that does not read as a number gives the fallback, and either one is clamped: 150 becomes
// 100.
double percentOr(const QString& text, double fallback) {
    return std::clamp(readLoyaltyNumber(text).value_or(fallback), 0.0, 100.0);
}

}  // namespace

// Takes a fraction and writes a percentage: 0.25 gives "25", 0.125 gives "12.50".
QString ShopSettingsForm::vatPercentText(double vatRate) {
    const double p = vatRate * 100;
    return std::trunc(p) == p ? QString::number(p, 'f', 0) : QString::number(p, 'f', 2);
}

// Takes a percentage already: 35 gives "35", 32.5 gives "32.5".
QString ShopSettingsForm::costPercentText(double percent) {
    return std::trunc(percent) == percent ? QString::number(percent, 'f', 0)
                                          : QString::number(percent, 'f', 1);
}

ShopSettingsForm ShopSettingsForm::from(const ShopSettings& s) {
    ShopSettingsForm f;
    f.shopName = s.shopName;
    f.phone = s.phone;
    f.address = s.address;
    f.taxCompanyName = s.taxCompanyName;
    f.taxId = s.taxId;
    f.branchName = s.branchName;
    f.footer = s.receiptFooter;
    f.vatRatePercent = vatPercentText(s.vatRate);
    f.costPercent = costPercentText(s.approxCostPercent);
    f.vatEnabled = s.vatEnabled;
    f.pricesIncludeVat = s.pricesIncludeVat;
    f.logo = s.logoBytes;
    return f;
}

ShopSettings ShopSettingsForm::applyTo(const ShopSettings& current,
                                       const StoreSession* session) const {
    ShopSettings next = current;
    const QString sessionStore = session ? session->storeId.trimmed() : QString();
    if (!sessionStore.isEmpty()) next.storeId = sessionStore;
    const QString name = shopName.trimmed();
    // A blank name keeps the current one, while a blank phone, address or footer clears the stored
    // text.
    if (!name.isEmpty()) next.shopName = name;
    next.phone = phone.trimmed();
    next.address = address.trimmed();
    next.taxCompanyName = taxCompanyName.trimmed();
    next.taxId = taxId.trimmed();
    next.receiptFooter = footer.trimmed();
    const QString branch = branchName.trimmed();
    next.branchName = branch.isEmpty() ? QStringLiteral("สำนักงานใหญ่") : branch;
    next.vatEnabled = vatEnabled;
    next.pricesIncludeVat = pricesIncludeVat;
    // The fallback is multiplied by 100 first, because percentOr() works in percent; the division
    // then turns either value back into a fraction.
    next.vatRate = percentOr(vatRatePercent, current.vatRate * 100) / 100;
    next.approxCostPercent = percentOr(costPercent, current.approxCostPercent);
    next.setLogo(logoRemoved ? std::optional<QByteArray>() : logo);
    return next;
}

// The bytes come by value, so the coroutine owns them across its waits.
QCoro::Task<QByteArray> shopLogoWithinLimits(QByteArray bytes) {
    const QSize size = co_await platform::onWorker([bytes] { return encodedSize(bytes); });
    // An unreadable size counts as not fitting and goes to compress() too.
    if (size.isValid() && bytes.size() <= ShopSettingsForm::kLogoMaxBytes &&
        std::max(size.width(), size.height()) <= ShopSettingsForm::kLogoMaxSide)
        co_return bytes;
    const ProductImageResult result = co_await ProductImageCodec::compress(
        bytes, ShopSettingsForm::kLogoMaxSide, ShopSettingsForm::kLogoMaxBytes);
    co_return result.bytes;
}

}  // namespace korvanta
