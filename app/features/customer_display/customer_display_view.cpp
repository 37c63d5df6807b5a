/*
 * Turns a snapshot and the shop settings into the plain values one drawing of the display needs;
 * for the name and logo, what the snapshot carries goes before what the settings hold.
 */
#include "app/features/customer_display/customer_display_view.h"

#include <cmath>

#include "app/core/money_format.h"
#include "app/domain/models/member.h"

namespace korvanta {

QString customerDisplayMoneyText(double amount) { return formatAdminMoney(amount); }

QString customerDisplayQuantityText(double qty) {
    // The 1e-9 margin absorbs rounding error, so 2.9999999999 shows as 3 while 2.5 takes the money
    // format. The 1e15 limit keeps llround within qint64.
    if (std::isfinite(qty) && std::abs(qty - std::round(qty)) < 1e-9 && std::abs(qty) < 1e15)
        return QString::number(qint64(std::llround(qty)));
    return formatAdminMoney(qty);
}

std::optional<QByteArray> decodeDisplayBase64(const QString& text) {
    // Trimmed first because the strict decoder refuses a space or line break around the text.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    auto decoded =
        QByteArray::fromBase64Encoding(trimmed.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // toLatin1 maps anything outside Latin-1 to '?', which the decoder refuses.
    if (!decoded || decoded.decoded.isEmpty()) return std::nullopt;
    return std::move(decoded.decoded);
}

QString firstCaptionPart(const QString& message) {
    const qsizetype at = message.indexOf(QStringLiteral(" · "));
    return at < 0 ? message : message.left(at);
}

CustomerDisplayView CustomerDisplayView::of(const CustomerDisplaySnapshot& s,
                                            const ShopSettings& settings, DisplayLogoCache* logos) {
    CustomerDisplayView v;
    v.money = CustomerDisplayMoney::resolve(s, settings);
    const QString own = s.shopName ? s.shopName->trimmed() : QString();
    v.shopName =
        resolveCustomerDisplayShopName(std::nullopt, own.isEmpty() ? settings.shopName : own);
    // An absent logo text falls back to the settings; an empty one means no logo. The empty case
    // must come before the cache, whose text starts out empty.
    if (!s.shopLogoB64)
        v.logoBytes = settings.logoBytes;
    else if (s.shopLogoB64->isEmpty())
        v.logoBytes.reset();
    else if (logos && logos->text == *s.shopLogoB64)
        v.logoBytes = logos->bytes;
    else {
        v.logoBytes = decodeDisplayBase64(*s.shopLogoB64);
        // A failed decode is kept too, so a broken text is not tried again for each snapshot.
        if (logos) *logos = {*s.shopLogoB64, v.logoBytes};
    }
    v.memberChip = s.memberChipLabel();
    v.hasMember = s.hasMember();
    v.idleImages = settings.customerDisplayImages;
    return v;
}

}  // namespace korvanta
