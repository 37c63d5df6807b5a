#pragma once
// Ways a customer can pay at checkout. A built-in list of 14 is the default;
// five are put back whenever missing, and older lists with the two legacy
// card-terminal channels are merged into one on reading.

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

#include "platform/json/json_fwd.h"

namespace korvanta {

using platform::Json;

enum class PaymentChannelKind { cash, promptPay, edc, custom };
inline constexpr std::pair<PaymentChannelKind, const char*> kPaymentChannelKindNames[] = {
    {PaymentChannelKind::cash, "cash"},
    {PaymentChannelKind::promptPay, "promptPay"},
    {PaymentChannelKind::edc, "edc"},
    {PaymentChannelKind::custom, "custom"},
};
QString toString(PaymentChannelKind k);  // "PaymentChannelKind.cash"

// The icon a channel shows; the UI kit draws each glyph.
enum class PaymentChannelGlyph {
    banknotes,
    qrCode,
    bank,
    creditCard,
    helpingHand,
    wallet,
    mobilePhone,
    swapHorizontal,
    giftCard,
    star,
    priceTag,
    loyaltyTag,
    qrScanner,
    contactless,
    dollar,
    storefront,
};

struct PaymentChannelIcons {
    // An unknown key gives the glyph of "cash".
    static PaymentChannelGlyph iconFor(const QString& key);
    // The icon keys in table order.
    static QStringList keys();
};

struct PaymentChannel {
    QString id;
    QString name;
    QString iconKey = QStringLiteral("cash");
    PaymentChannelKind kind = PaymentChannelKind::custom;
    bool enabled = true;
    QString qrPayload;  // kept only for owner-managed merchant channels

    Json toJson() const;
    static PaymentChannel fromJson(const Json& map);

    bool isTrueMoneyBox() const;
    bool isLinePayBox() const;
    bool isPaotang() const;
    bool isOwnerManagedMerchant() const;
    bool isOwnerManaged() const;
    bool isBuiltin() const;
    bool usesUploadedQr() const;
    PaymentChannelGlyph icon() const { return PaymentChannelIcons::iconFor(iconKey); }

    // The 14 built-in channels in checkout order.
    static const QList<PaymentChannel>& builtins();
    static std::optional<PaymentChannel> builtinById(const QString& id);
    // "cash", "promptpay", "transfer", "truemoney", "linepay".
    static const QStringList& requiredIds();

    static QList<PaymentChannel> ensureBuiltins(const QList<PaymentChannel>& channels);
    static bool needsBuiltinRestore(const QList<PaymentChannel>& channels);
    static QList<PaymentChannel> migrateLegacyEdcChannels(const QList<PaymentChannel>& channels);
    // False when the owner-managed channels differ (and, for the merchant
    // boxes, when they moved).
    static bool ownerSettingsUnchanged(const QList<PaymentChannel>& before,
                                       const QList<PaymentChannel>& after);

    bool operator==(const PaymentChannel&) const = default;
};

}  // namespace korvanta
