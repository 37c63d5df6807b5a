/*
 * Works out what the customer's screen shows (prices, VAT, shop name and logo) as snapshots that
 * are copied with changes. The bridge made here keeps the latest snapshot, logs its absence and
 * answers no replies. Two listeners feed it: a change of store resets it to idle, and a change of
 * the shop's name or logo puts the new branding on it.
 */
#include "app/core/seams/customer_display_bridge.h"

#include <QCoro/QCoroTask>
#include <cmath>

#include "app/core/providers/app_providers.h"
#include "app/domain/models/cart_line.h"
#include "platform/log/log.h"

namespace korvanta {

CustomerDisplayLine CustomerDisplayLine::fromCart(const CartLine& line) {
    CustomerDisplayLine out;
    out.name = line.name;
    out.qty = line.qty;
    // Without a list price the unit price stands in, and then no promo price is set. List 100 and
    // unit 80 give promo 80.
    out.listPrice = line.listPrice.value_or(line.unitPrice);
    if (line.unitPrice != out.listPrice) out.promoPrice = line.unitPrice;
    return out;
}

// Rounds before the cast because the cast truncates: 0.29 * 100 lands just below 29 and would read
// 28. Only whole percents are shown.
QString customerDisplayVatLabel(double vatRate) {
    return QStringLiteral("ภาษีมูลค่าเพิ่ม ") + QString::number(qint64(std::round(vatRate * 100))) +
           QStringLiteral("%");
}

// At a rate of 0.07, an amount of 107 with VAT included holds 7 of VAT and stays 107; an amount of
// 100 without it gets 7 added and comes to 107. Nothing is rounded here.
CustomerDisplayMoney CustomerDisplayMoney::fromShop(const ShopSettings& settings, double a) {
    const double r = settings.vatRate;
    if (settings.vatEnabled && r > 0) {
        const QString label = customerDisplayVatLabel(r);
        if (settings.pricesIncludeVat) return {a, r * a / (r + 1), label, a};
        return {a, r * a, label, a + r * a};
    }
    return {a, 0, QStringLiteral("ภาษีมูลค่าเพิ่ม (ปิดอยู่)"), a};
}

// No logo gives an empty text, not a missing value, so copyWith overwrites an old logo with it.
QString customerDisplayLogoText(const ShopSettings& settings) {
    return settings.logoBytes && !settings.logoBytes->isEmpty()
               ? QString::fromLatin1(settings.logoBytes->toBase64())
               : QString();
}

// An unset field means unchanged, so an optional field cannot be reset to none this way.
CustomerDisplaySnapshot CustomerDisplaySnapshot::copyWith(const CustomerDisplayChanges& c) const {
    CustomerDisplaySnapshot copy = *this;
    if (c.mode) copy.mode = *c.mode;
    if (c.qrChannelId) copy.qrChannelId = c.qrChannelId;
    if (c.message) copy.message = c.message;
    if (c.shopName) copy.shopName = c.shopName;
    if (c.shopLogoB64) copy.shopLogoB64 = c.shopLogoB64;
    return copy;
}

CustomerDisplaySnapshot CustomerDisplaySnapshot::copyWith(std::optional<QString> name,
                                                          std::optional<QString> logoB64) const {
    return copyWith(
        CustomerDisplayChanges{.shopName = std::move(name), .shopLogoB64 = std::move(logoB64)});
}

CustomerDisplaySnapshot CustomerDisplaySnapshot::withShopBranding(
    const ShopSettings& settings) const {
    return copyWith(settings.shopName, customerDisplayLogoText(settings));
}

// A given vat is taken as already inside amount, so the net total equals amount and the shop's own
// VAT switches are ignored. Without it, fromShop computes the figures.
CustomerDisplaySnapshot CustomerDisplaySnapshot::withShopMoney(const ShopSettings& settings,
                                                               double amount,
                                                               std::optional<double> vat) const {
    CustomerDisplaySnapshot copy = *this;
    CustomerDisplayMoney money;
    if (vat) {
        money = {amount, *vat, customerDisplayVatLabel(settings.vatRate), amount};
        copy.vatEnabled = *vat > 0;
        copy.pricesIncludeVat = true;
    } else {
        money = CustomerDisplayMoney::fromShop(settings, amount);
        copy.vatEnabled = settings.vatEnabled;
        copy.pricesIncludeVat = settings.pricesIncludeVat;
    }
    // A name already in the snapshot is kept, whereas the logo is always taken from the settings.
    if (!copy.shopName) copy.shopName = settings.shopName;
    copy.shopLogoB64 = customerDisplayLogoText(settings);
    copy.subtotal = money.subtotal;
    copy.vatAmount = money.vatAmount;
    copy.vatLabel = money.vatLabel;
    copy.netTotal = money.netTotal;
    copy.vatRate = settings.vatRate;
    return copy;
}

QCoro::Task<std::optional<QString>> CustomerDisplayBridge::consumeMemberPhoneReply() {
    co_return std::nullopt;
}

void UnavailableCustomerDisplayBridge::pushLean(CustomerDisplaySnapshot snapshot) {
    // Stored on each push, before the log check, because the settings listener builds on
    // current().
    current_ = std::move(snapshot);
    if (logged_) return;
    logged_ = true;
    platform::debugLog(QStringLiteral("CustomerDisplayBridge not available yet"));
}

// ---- Top-up replies -----------------------------------------------------------

QCoro::Task<std::optional<CustomerDisplayTopupReply>> CustomerDisplayBridge::consumeTopupReply() {
    co_return std::nullopt;
}

QCoro::Task<std::optional<CustomerDisplayTopupReply>>
UnavailableCustomerDisplayBridge::consumeTopupReply() {
    // Has its own flag, so a logged push does not hide this message.
    if (!topupLogged_) {
        topupLogged_ = true;
        platform::debugLog(QStringLiteral("consumeTopupReply not available yet"));
    }
    co_return std::nullopt;
}

// ---- Consent and transfer replies -------------------------------------------
// No display answers yet: never a reply.

QCoro::Task<std::optional<bool>> CustomerDisplayBridge::consumeConsentReply() {
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> CustomerDisplayBridge::consumeTransferReply(QString, QString) {
    co_return std::nullopt;
}

namespace {

// Signed out counts as no store, so signing in or out is a change of store too.
std::optional<QString> storeIdOf(const SessionPtr& session) {
    if (!session) return std::nullopt;
    return session->storeId;
}

}  // namespace

std::unique_ptr<CustomerDisplayBridge> createCustomerDisplayBridge(platform::Ref& ref) {
    auto bridge = std::make_unique<UnavailableCustomerDisplayBridge>();
    // The listeners hold a bare pointer while ownership goes to the caller, so the bridge must
    // live as long as they can fire.
    CustomerDisplayBridge* raw = bridge.get();
    ref.listen(sessionProvider, [raw](const SessionPtr* prev, const SessionPtr& next) {
        // Another staff member at the same store leaves the display as it is.
        if (prev && storeIdOf(*prev) == storeIdOf(next)) return;
        raw->pushLean(CustomerDisplaySnapshot::idle());
    });
    ref.listen(shopSettingsProvider, [raw](const ShopSettings* prev, const ShopSettings& next) {
        // Other settings, such as the VAT rate, do not cause a push.
        if (prev && prev->storeId == next.storeId && prev->shopName == next.shopName &&
            prev->logoBytes == next.logoBytes)
            return;
        // For another shop the base is idle, so the previous shop's content does not appear under
        // the new name.
        const bool sameShop = prev && prev->storeId == next.storeId;
        const CustomerDisplaySnapshot base =
            sameShop ? raw->current() : CustomerDisplaySnapshot::idle();
        raw->pushLean(base.withShopBranding(next));
    });
    return bridge;
}

}  // namespace korvanta
