#pragma once
// The customer display as the till and the settings code see it: the
// snapshot now showing and a way to push a new one. The customer display
// module provides the real bridge between the two engines; until then the
// cell answers one that keeps the last snapshot pushed as its current one,
// so the till can still decide by the display's mode.

#include <QCoro/QCoroFwd>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "app/domain/models/shop_settings.h"
#include "platform/state/change_notifier.h"
#include "platform/state/provider_container.h"

namespace korvanta {

struct CartLine;

// Fixed order; the display names a mode on the wire.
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

struct CustomerDisplayLine {
    QString name;
    double qty = 0;
    double listPrice = 0;  // per unit before promotion
    std::optional<double> promoPrice;

    // List price = the line's list price or else its unit price; the unit
    // price becomes the promotion price only where it differs.
    static CustomerDisplayLine fromCart(const CartLine& line);
    bool operator==(const CustomerDisplayLine&) const = default;
};

// The four values of the display's money rows.
struct CustomerDisplayMoney {
    double subtotal = 0;
    double vatAmount = 0;
    QString vatLabel;
    double netTotal = 0;

    // From the shop's own VAT settings, for amount a. Unrounded.
    static CustomerDisplayMoney fromShop(const ShopSettings& settings, double amount);
    bool operator==(const CustomerDisplayMoney&) const = default;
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

// The one message from the till to the customer display. The default is the
// idle snapshot.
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
    // Base64 of the shop logo; "" when the shop has none.
    std::optional<QString> shopLogoB64;
    std::optional<double> subtotal;
    std::optional<double> vatAmount;
    std::optional<QString> vatLabel;
    std::optional<double> netTotal;
    std::optional<bool> vatEnabled;
    std::optional<double> vatRate;
    std::optional<bool> pricesIncludeVat;
    std::optional<QString> memberName;
    std::optional<QString> memberPhone;
    std::optional<qint64> memberPoints;
    std::optional<double> changeAmount;

    static CustomerDisplaySnapshot idle() { return {}; }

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

    bool operator==(const CustomerDisplaySnapshot&) const = default;
};

// Base64 of the settings' logo, "" without one.
QString customerDisplayLogoText(const ShopSettings& settings);

// ---- Top-up replies typed on the display ----
// The top-up request the customer typed on the display.
struct CustomerDisplayTopupReply {
    QString network;  // trimmed
    QString phone;    // digits only
    double amount = 0;
    bool operator==(const CustomerDisplayTopupReply&) const = default;
};

class CustomerDisplayBridge {
public:
    virtual ~CustomerDisplayBridge() = default;
    // The last snapshot pushed (the idle snapshot at first).
    virtual CustomerDisplaySnapshot current() const = 0;
    // Makes it the current snapshot and sends it to the display.
    virtual void pushLean(CustomerDisplaySnapshot snapshot) = 0;
    // The phone the customer submitted on the display's member-phone screen
    // (its digits, at least 9), removed as it is read; none when there is
    // none. Until the display module exists there is never one.
    virtual QCoro::Task<std::optional<QString>> consumeMemberPhoneReply();

    // ---- Top-up replies --------------------------------------------------
    // Takes the stored reply when it is a complete top-up request (it is
    // removed then); none otherwise, the stored reply left as it is. Read
    // errors answer none.
    virtual QCoro::Task<std::optional<CustomerDisplayTopupReply>> consumeTopupReply();
    // changed() fires, without a value, after the display wrote a reply in
    // this engine and after each host pull.
    platform::ChangeNotifier& replySignals() { return replySignals_; }

    // ---- Consent and transfer replies ------------------------------------
    // Whether the customer accepted the consent question showing; the reply
    // is removed as it is read. None when there is none (or of another
    // type, which stays).
    virtual QCoro::Task<std::optional<bool>> consumeConsentReply();
    // Removes any stored transfer reply; answers its value only when it is
    // for this field and request id and valid for the field. A failure of
    // the store reaches the caller.
    virtual QCoro::Task<std::optional<QString>> consumeTransferReply(QString field,
                                                                     QString requestId);

private:
    platform::ChangeNotifier replySignals_;
};

class UnavailableCustomerDisplayBridge : public CustomerDisplayBridge {
public:
    CustomerDisplaySnapshot current() const override { return current_; }
    void pushLean(CustomerDisplaySnapshot snapshot) override;
    // No display answers yet: never a reply.
    QCoro::Task<std::optional<CustomerDisplayTopupReply>> consumeTopupReply() override;

private:
    CustomerDisplaySnapshot current_;
    bool logged_ = false;       // the till pushes on every scan
    bool topupLogged_ = false;  // the top-up page polls every 450 ms
};

// Also follows the shop: a change of store id shows the idle snapshot; a
// change of shop name or logo re-brands what is showing (the idle snapshot
// when the shop changed too).
std::unique_ptr<CustomerDisplayBridge> createCustomerDisplayBridge(platform::Ref& ref);

inline const platform::Provider<CustomerDisplayBridge> customerDisplayBridgeProvider{
    "customerDisplayBridge", createCustomerDisplayBridge};

}  // namespace korvanta
