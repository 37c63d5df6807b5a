#pragma once
// The one message from the till to the customer display, its JSON form and
// the money rows of the display's side panel.

#include <QList>
#include <QString>
#include <optional>
#include <utility>

#include "app/domain/models/money.h"
#include "app/domain/models/shop_settings.h"
#include "platform/json/json_fwd.h"

namespace korvanta {

struct CartLine;

// Fixed order; the wire name is the value name.
enum class CustomerDisplayMode {
    cart,
    promptPay,
    paymentQr,
    thankYou,
    idle,
    lineFriend,
    calculator,
    service,
    memberPhone,
    serviceConsent,
    serviceTopup,
    serviceTransfer,
};

inline constexpr std::pair<CustomerDisplayMode, const char*> kCustomerDisplayModeNames[] = {
    {CustomerDisplayMode::cart, "cart"},
    {CustomerDisplayMode::promptPay, "promptPay"},
    {CustomerDisplayMode::paymentQr, "paymentQr"},
    {CustomerDisplayMode::thankYou, "thankYou"},
    {CustomerDisplayMode::idle, "idle"},
    {CustomerDisplayMode::lineFriend, "lineFriend"},
    {CustomerDisplayMode::calculator, "calculator"},
    {CustomerDisplayMode::service, "service"},
    {CustomerDisplayMode::memberPhone, "memberPhone"},
    {CustomerDisplayMode::serviceConsent, "serviceConsent"},
    {CustomerDisplayMode::serviceTopup, "serviceTopup"},
    {CustomerDisplayMode::serviceTransfer, "serviceTransfer"},
};

struct CustomerDisplayLine {
    QString name;
    double qty = 0;
    double listPrice = 0;  // per unit before promotion
    std::optional<double> promoPrice;

    // List price = the line's list price or else its unit price; the unit
    // price becomes the promotion price only where it differs.
    static CustomerDisplayLine fromCart(const CartLine& line);
    double lineTotal() const { return money::times(promoPrice.value_or(listPrice), qty); }

    platform::Json toJson() const;
    // A present value of the wrong type throws FormatError.
    static CustomerDisplayLine fromJson(const platform::Json& json);
    bool operator==(const CustomerDisplayLine&) const = default;
};

// "ภาษีมูลค่าเพิ่ม 7%" for a rate of 0.07.
QString customerDisplayVatLabel(double vatRate);

// The named arguments of CustomerDisplaySnapshot::copyWith; a given value
// replaces the field, an absent one keeps it.
struct CustomerDisplayChanges {
    std::optional<CustomerDisplayMode> mode;
    std::optional<QString> qrChannelId;
    std::optional<QString> message;
    std::optional<QString> shopName;
    std::optional<QString> shopLogoB64;
};

// Always complete: the display replaces what it shows with each one. The
// default is the idle snapshot.
struct CustomerDisplaySnapshot {
    CustomerDisplayMode mode = CustomerDisplayMode::idle;
    QList<CustomerDisplayLine> lines;
    double totalHint = 0;
    std::optional<double> promoTotal;
    std::optional<QString> promptPayPayload;
    std::optional<QString> qrChannelId;
    std::optional<QString> qrStoreId;
    std::optional<QString> qrImageB64;
    std::optional<QString> message;  // lines split at "\n"
    std::optional<QString> shopName;
    // Base64 of the shop logo; "" when the shop has none; absent: the
    // display uses its own settings.
    std::optional<QString> shopLogoB64;
    std::optional<double> subtotal;
    std::optional<double> vatAmount;
    std::optional<QString> vatLabel;
    std::optional<double> netTotal;
    // What the lines listed above the rows lose before the first row (the
    // line and bill discounts), so that the list adds up.
    std::optional<double> discountAmount;
    // The part of the bill the split's other payments take: the rows then
    // hold the whole bill and the net total only this part.
    std::optional<double> paidElsewhere;
    std::optional<bool> vatEnabled;
    std::optional<double> vatRate;
    std::optional<bool> pricesIncludeVat;
    std::optional<QString> memberName;
    std::optional<QString> memberPhone;
    std::optional<qint64> memberPoints;
    std::optional<double> changeAmount;

    static CustomerDisplaySnapshot idle() { return {}; }

    // The stored form; "ts" (whole ms since the epoch) comes last.
    platform::Json toJson(qint64 tsMs) const;
    QString encode(qint64 tsMs) const;
    // A missing or null key takes its default; a present value of the wrong
    // type (or points beyond 64 bits) throws FormatError. An unknown mode
    // reads as idle; "ts" and unknown keys are ignored.
    static CustomerDisplaySnapshot fromJson(const platform::Json& json);

    CustomerDisplaySnapshot copyWith(const CustomerDisplayChanges& changes) const;
    // The shop name and logo only (kept for the settings code).
    CustomerDisplaySnapshot copyWith(std::optional<QString> shopName,
                                     std::optional<QString> shopLogoB64 = std::nullopt) const;
    // The settings' shop name and logo.
    CustomerDisplaySnapshot withShopBranding(const ShopSettings& settings) const;
    // The money rows for amount. A given VAT amount is shown as it is (the
    // till's own VAT rule); without one the rows follow the shop's VAT
    // settings. A missing shop name comes from the settings; the logo is
    // always the settings' one.
    CustomerDisplaySnapshot withShopMoney(const ShopSettings& settings, double amount,
                                          std::optional<double> vatAmount = std::nullopt) const;

    // A trimmed member name or phone is there.
    bool hasMember() const;
    // The name, else the phone, else "สมาชิก"; then the points when known.
    QString memberChipLabel() const;

    bool operator==(const CustomerDisplaySnapshot&) const = default;
};

// The four values of the display's money rows.
struct CustomerDisplayMoney {
    double subtotal = 0;
    double vatAmount = 0;
    QString vatLabel;
    double netTotal = 0;

    // From the shop's own VAT settings, for amount a. Unrounded.
    static CustomerDisplayMoney fromShop(const ShopSettings& settings, double amount);
    // The snapshot's own rows when it carries all three amounts, else the
    // shop's rows for its promotion total (or its hint).
    static CustomerDisplayMoney resolve(const CustomerDisplaySnapshot& snapshot,
                                        const ShopSettings& settings);
    bool operator==(const CustomerDisplayMoney&) const = default;
};

// Base64 of the settings' logo, "" without one.
QString customerDisplayLogoText(const ShopSettings& settings);

}  // namespace korvanta
