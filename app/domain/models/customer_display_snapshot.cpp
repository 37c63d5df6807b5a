/*
 * Builds the picture shown to the customer from cart lines and shop settings, and carries it as
 * JSON. Changes are made on copies, so a snapshot already handed out stays as it was.
 * withShopMoney stores a worked-out money block in the snapshot; on the showing side,
 * CustomerDisplayMoney::resolve uses that block if it is complete and otherwise computes one from
 * the settings. The reader is strict about shape: a wrong type in the lines or the points fails
 * the whole snapshot.
 */
#include "app/domain/models/customer_display_snapshot.h"

#include <cmath>
#include <limits>

#include "app/domain/models/cart_line.h"
#include "platform/json/json.h"

namespace korvanta {

using platform::Json;
using platform::jsonDouble;
using platform::jsonText;
namespace json = platform::json;

namespace {

// An unset value leaves its key out, while a set but empty text is still written, so the reader
// can tell the two apart.
void putText(Json& out, const char* key, const std::optional<QString>& v) {
    if (v) out[key] = jsonText(*v);
}
void putReal(Json& out, const char* key, const std::optional<double>& v) {
    if (v) out[key] = jsonDouble(*v);
}
void putFlag(Json& out, const char* key, const std::optional<bool>& v) {
    if (v) out[key] = *v;
}

// Any number, truncated toward zero; one beyond 64 bits (or not finite)
// fails like a wrong type rather than clamping.
std::optional<qint64> optPoints(const Json& map, const char* key) {
    const Json* v = json::field(map, key);
    if (!v) return std::nullopt;
    // Unsigned has to be tested first, because is_number_integer is true for unsigned values too
    // and reading one above the signed maximum as qint64 would wrap to a negative number.
    if (v->is_number_unsigned()) {
        const quint64 u = v->get<quint64>();
        if (u > quint64(std::numeric_limits<qint64>::max()))
            throw platform::FormatError(QStringLiteral("%1: out of range").arg(QLatin1String(key)));
        return qint64(u);
    }
    if (v->is_number_integer()) return v->get<qint64>();
    if (v->is_number_float()) {
        // 12.9 points become 12 and -12.9 become -12. Infinity and NaN pass through trunc
        // unchanged and are caught by the check below.
        const double d = std::trunc(v->get<double>());
        // 2^63 is the first double past the range; -2^63 itself fits.
        if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
            throw platform::FormatError(QStringLiteral("%1: out of range").arg(QLatin1String(key)));
        return qint64(d);
    }
    // Numbers written as text, such as "12", end up here as well.
    throw platform::FormatError(
        QStringLiteral("%1: expected number, got %2")
            .arg(QLatin1String(key), QLatin1String(platform::jsonTypeName(*v))));
}

}  // namespace

// ---- line ----------------------------------------------------------------------

CustomerDisplayLine CustomerDisplayLine::fromCart(const CartLine& line) {
    CustomerDisplayLine out;
    out.name = line.name;
    out.qty = line.qty;
    // A line without a list price uses its unit price for both, so no promotion shows.
    out.listPrice = line.listPrice.value_or(line.unitPrice);
    // A list price of 100 sold at 80 gives a promoPrice of 80. The test is for any difference, so
    // a unit price above the list price is sent too. The line's own discount is not carried over.
    if (line.unitPrice != out.listPrice) out.promoPrice = line.unitPrice;
    return out;
}

Json CustomerDisplayLine::toJson() const {
    Json out = Json::object();
    out["name"] = jsonText(name);
    out["qty"] = jsonDouble(qty);
    out["listPrice"] = jsonDouble(listPrice);
    putReal(out, "promoPrice", promoPrice);
    return out;
}

CustomerDisplayLine CustomerDisplayLine::fromJson(const Json& j) {
    if (!j.is_object())
        throw platform::FormatError(QStringLiteral("line: expected map, got ") +
                                    QLatin1String(platform::jsonTypeName(j)));
    CustomerDisplayLine out;
    out.name = json::textOr(j, "name");
    out.qty = json::numberOr(j, "qty", 0);
    out.listPrice = json::numberOr(j, "listPrice", 0);
    out.promoPrice = json::optNumber(j, "promoPrice");
    return out;
}

// ---- snapshot JSON ---------------------------------------------------------------

Json CustomerDisplaySnapshot::toJson(qint64 tsMs) const {
    // A field added to the snapshot has to be written here and read in fromJson, or it is lost on
    // the way to the display.
    Json out = Json::object();
    out["mode"] = json::enumName(mode, kCustomerDisplayModeNames);
    Json list = Json::array();
    for (const CustomerDisplayLine& line : lines) list.push_back(line.toJson());
    out["lines"] = std::move(list);
    out["totalHint"] = jsonDouble(totalHint);
    putReal(out, "promoTotal", promoTotal);
    putText(out, "promptPayPayload", promptPayPayload);
    putText(out, "qrChannelId", qrChannelId);
    putText(out, "qrStoreId", qrStoreId);
    putText(out, "qrImageB64", qrImageB64);
    putText(out, "message", message);
    putText(out, "shopName", shopName);
    putText(out, "shopLogoB64", shopLogoB64);
    putReal(out, "subtotal", subtotal);
    putReal(out, "vatAmount", vatAmount);
    putText(out, "vatLabel", vatLabel);
    putReal(out, "netTotal", netTotal);
    putReal(out, "discountAmount", discountAmount);
    putReal(out, "paidElsewhere", paidElsewhere);
    putFlag(out, "vatEnabled", vatEnabled);
    putReal(out, "vatRate", vatRate);
    putFlag(out, "pricesIncludeVat", pricesIncludeVat);
    putText(out, "memberName", memberName);
    putText(out, "memberPhone", memberPhone);
    // Written as an integer rather than through putReal, since a double cannot hold every whole
    // number above 2^53.
    if (memberPoints) out["memberPoints"] = *memberPoints;
    putReal(out, "changeAmount", changeAmount);
    // The caller's time stamp travels with the message but is no part of the snapshot: fromJson
    // does not read it back.
    out["ts"] = tsMs;
    return out;
}

QString CustomerDisplaySnapshot::encode(qint64 tsMs) const {
    return platform::jsonDump(toJson(tsMs));
}

CustomerDisplaySnapshot CustomerDisplaySnapshot::fromJson(const Json& j) {
    if (!j.is_object())
        throw platform::FormatError(QStringLiteral("snapshot: expected map, got ") +
                                    QLatin1String(platform::jsonTypeName(j)));
    CustomerDisplaySnapshot s;
    // Idle is the fallback, so a message without a mode does not bring up a payment or cart view.
    s.mode = json::enumOr(j, "mode", kCustomerDisplayModeNames, CustomerDisplayMode::idle);
    // A missing list simply means no lines.
    if (const Json* lines = json::field(j, "lines")) {
        if (!lines->is_array())
            throw platform::FormatError(QStringLiteral("lines: expected list, got ") +
                                        QLatin1String(platform::jsonTypeName(*lines)));
        s.lines.reserve(qsizetype(lines->size()));
        // One bad line fails the whole snapshot, since leaving it out would show the customer a
        // list that does not match the total.
        for (const Json& line : *lines) s.lines.append(CustomerDisplayLine::fromJson(line));
    }
    s.totalHint = json::numberOr(j, "totalHint", 0);
    s.promoTotal = json::optNumber(j, "promoTotal");
    s.promptPayPayload = json::optText(j, "promptPayPayload");
    s.qrChannelId = json::optText(j, "qrChannelId");
    s.qrStoreId = json::optText(j, "qrStoreId");
    s.qrImageB64 = json::optText(j, "qrImageB64");
    s.message = json::optText(j, "message");
    s.shopName = json::optText(j, "shopName");
    s.shopLogoB64 = json::optText(j, "shopLogoB64");
    s.subtotal = json::optNumber(j, "subtotal");
    s.vatAmount = json::optNumber(j, "vatAmount");
    s.vatLabel = json::optText(j, "vatLabel");
    s.netTotal = json::optNumber(j, "netTotal");
    s.discountAmount = json::optNumber(j, "discountAmount");
    s.paidElsewhere = json::optNumber(j, "paidElsewhere");
    s.vatEnabled = json::optFlag(j, "vatEnabled");
    s.vatRate = json::optNumber(j, "vatRate");
    s.pricesIncludeVat = json::optFlag(j, "pricesIncludeVat");
    s.memberName = json::optText(j, "memberName");
    s.memberPhone = json::optText(j, "memberPhone");
    s.memberPoints = optPoints(j, "memberPoints");
    s.changeAmount = json::optNumber(j, "changeAmount");
    return s;
}

// ---- changes ---------------------------------------------------------------------

CustomerDisplaySnapshot CustomerDisplaySnapshot::copyWith(const CustomerDisplayChanges& c) const {
    // Unset changes keep the current value, so a field cannot be cleared this way; to blank the
    // message, pass an empty text. Only these five fields can be changed here, and the money block
    // has its own method.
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
    // The logo text is handed over as a set value even when it is empty, so it replaces the
    // current logo either way.
    return copyWith(settings.shopName, customerDisplayLogoText(settings));
}

// With a given vat the amount is taken as already containing it; without one the shop's own VAT
// settings decide. The whole money block is set in one go, so no part of an earlier one remains.
CustomerDisplaySnapshot CustomerDisplaySnapshot::withShopMoney(const ShopSettings& settings,
                                                               double amount,
                                                               std::optional<double> vat) const {
    CustomerDisplaySnapshot copy = *this;
    CustomerDisplayMoney money;
    if (vat) {
        // An amount of 107 with a vat of 7 gives a subtotal of 107, VAT of 7 and a net total of
        // 107: the tax is shown, not added.
        money = {amount, *vat, customerDisplayVatLabel(settings.vatRate), amount};
        // The given figure overrides the shop's switch, so a vat of 0 marks VAT as off for this
        // snapshot.
        copy.vatEnabled = *vat > 0;
        copy.pricesIncludeVat = true;
    } else {
        money = CustomerDisplayMoney::fromShop(settings, amount);
        copy.vatEnabled = settings.vatEnabled;
        copy.pricesIncludeVat = settings.pricesIncludeVat;
    }
    // A name already on the snapshot is kept, unlike the logo, which is always taken from the
    // settings.
    if (!copy.shopName) copy.shopName = settings.shopName;
    copy.shopLogoB64 = customerDisplayLogoText(settings);
    copy.subtotal = money.subtotal;
    copy.vatAmount = money.vatAmount;
    copy.vatLabel = money.vatLabel;
    copy.netTotal = money.netTotal;
    copy.vatRate = settings.vatRate;
    return copy;
}

// ---- member chip -----------------------------------------------------------------

bool CustomerDisplaySnapshot::hasMember() const {
    // Texts of blanks only count as missing, the same way memberChipLabel treats them.
    return !memberName.value_or(QString()).trimmed().isEmpty() ||
           !memberPhone.value_or(QString()).trimmed().isEmpty();
}

QString CustomerDisplaySnapshot::memberChipLabel() const {
    // Name first, then phone, then the general word for a member. The label is never empty, so ask
    // hasMember whether there is a member at all.
    QString label = memberName.value_or(QString()).trimmed();
    if (label.isEmpty()) label = memberPhone.value_or(QString()).trimmed();
    if (label.isEmpty()) label = QStringLiteral("สมาชิก");
    // Tests for presence, so a balance of 0 points is still shown.
    if (memberPoints) label += QStringLiteral(" · แต้ม ") + QString::number(*memberPoints);
    return label;
}

// ---- money -----------------------------------------------------------------------

QString customerDisplayVatLabel(double vatRate) {
    // std::round: halves away from zero, so 7.5 % shows as 8.
    return QStringLiteral("ภาษีมูลค่าเพิ่ม ") + QString::number(qint64(std::round(vatRate * 100))) +
           QStringLiteral("%");
}

// The rate is a fraction, 0.07 for 7 %. With prices including VAT, 107 holds 7 of tax and stays
// 107; with VAT on top, 100 gets 7 added and the net total is 107.
CustomerDisplayMoney CustomerDisplayMoney::fromShop(const ShopSettings& settings, double a) {
    const double r = settings.vatRate;
    if (settings.vatEnabled && r > 0) {
        const QString label = customerDisplayVatLabel(r);
        const qint64 satang = money::toSatang(a);
        if (settings.pricesIncludeVat)
            return {a, money::fromSatang(money::vatInsideSatang(satang, r)), label, a};
        const qint64 vat = money::vatOnTopSatang(satang, r);
        // Added in whole satang before converting, so the net total is exactly the amount plus the
        // VAT shown.
        return {a, money::fromSatang(vat), label, money::fromSatang(satang + vat)};
    }
    // Also reached when VAT is switched on but the rate is 0 or less.
    return {a, 0, QStringLiteral("ภาษีมูลค่าเพิ่ม (ปิดอยู่)"), a};
}

CustomerDisplayMoney CustomerDisplayMoney::resolve(const CustomerDisplaySnapshot& s,
                                                   const ShopSettings& settings) {
    // All three figures must be there. If one is missing the other two are ignored, because mixing
    // sent and computed figures could give a block that does not add up.
    if (s.subtotal && s.vatAmount && s.netTotal) {
        QString label = s.vatLabel            ? *s.vatLabel
                        : settings.vatEnabled ? customerDisplayVatLabel(settings.vatRate)
                                              : QStringLiteral("ภาษีมูลค่าเพิ่ม (ปิดอยู่)");
        return {*s.subtotal, *s.vatAmount, std::move(label), *s.netTotal};
    }
    // The promotion total wins when it was sent; totalHint is the fallback.
    return fromShop(settings, s.promoTotal.value_or(s.totalHint));
}

QString customerDisplayLogoText(const ShopSettings& settings) { return settings.logoBase64(); }

}  // namespace korvanta
