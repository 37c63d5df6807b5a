/*
 * Prices counter services and moves their data to and from JSON. A fee starts at `feeFor`, which
 * picks a step of a fee table, and goes on to `charge`, which rounds it and splits off VAT in
 * whole satang. Reading fee tables is forgiving about absent keys but strict about malformed
 * steps, while a contact is cleaned up as it is read, so its title and subtitle can be built from
 * tidy text. Service records have a writer here, an age test for their personal data and a way to
 * get a copy with such data blanked.
 */
#include "app/domain/models/service_fees.h"

#include <QDateTime>
#include <algorithm>

#include "app/domain/models/money.h"
#include "platform/json/json.h"

namespace korvanta {

namespace json = platform::json;
using platform::FormatError;
using platform::jsonDouble;
using platform::jsonText;

namespace {
// 730 days is 63,072,000 seconds. The 64-bit type matters in `piiExpired`, where the value times
// 1,000,000 gives 63,072,000,000,000 microseconds, far past a 32-bit range.
constexpr qint64 kPiiLifetimeSecs = 730LL * 24 * 60 * 60;

// The number 1, the text "true" and a missing key all give false, so VAT is switched on by a real
// JSON true and by nothing else. The type test has to come before `get<bool>`.
bool exactlyTrue(const Json& map, const char* key) {
    const Json* v = json::field(map, key);
    return v && v->is_boolean() && v->get<bool>();
}

// Keeps ASCII digits, so "081-234 5678" becomes "0812345678". Thai digits are dropped, not
// converted, and a leading "+" goes too.
QString digitsOnly(const QString& s) {
    QString out;
    out.reserve(s.size());
    for (QChar c : s)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) out.append(c);
    return out;
}

DateTime localNow() { return DateTime::fromQDateTime(QDateTime::currentDateTime()).toLocal(); }

// `defaults` is passed as a function so that the standard table is built when it is needed, not on
// each read.
QList<ServiceFeeTier> readTiers(const Json& map, const char* key,
                                QList<ServiceFeeTier> (*defaults)()) {
    // A stored empty list is a table the owner emptied: it charges nothing.
    const Json* v = json::field(map, key);
    if (!v || !v->is_array()) return defaults();
    QList<ServiceFeeTier> out;
    for (const auto& e : *v) {
        // One bad entry fails the whole table. Skipping it would shift amounts to the next step:
        // without {1000, 15} in the default transfer table, a transfer of 800 would cost 20, not
        // 15.
        if (!e.is_object())
            throw FormatError(
                QStringLiteral("%1: expected a list of maps").arg(QLatin1String(key)));
        out.append(ServiceFeeTier::fromJson(e));
    }
    return out;
}

Json tiersJson(const QList<ServiceFeeTier>& tiers) {
    // Starting from `Json::array()` makes an empty table come out as []. A null would fail the
    // array test in `readTiers` and bring the default fees back for an owner who had emptied the
    // table.
    Json a = Json::array();
    for (const auto& t : tiers) a.push_back(t.toJson());
    return a;
}
}  // namespace

QString toString(ShopServiceKind k) {
    return QStringLiteral("ShopServiceKind.") +
           QLatin1String(json::enumName(k, kShopServiceKindNames));
}

QString thaiName(ShopServiceKind k) {
    switch (k) {
        case ShopServiceKind::transfer:
            return QStringLiteral("โอนเงิน");
        case ShopServiceKind::topup:
            return QStringLiteral("เติมเงินมือถือ");
        case ShopServiceKind::billPay:
            return QStringLiteral("ชำระบิล");
    }
    // Reached for a value outside the enum; a new kind needs its own case above, or its name shows
    // as empty text.
    return {};
}

// ---- tiers and fee tables --------------------------------------------------

Json ServiceFeeTier::toJson() const {
    Json m = Json::object();
    m["upTo"] = jsonDouble(upTo);
    m["fee"] = jsonDouble(fee);
    return m;
}

ServiceFeeTier ServiceFeeTier::fromJson(const Json& map) {
    // The values fill the struct by position, so swapping `upTo` and `fee` in its declaration
    // would swap limits and fees here without a compile error.
    return {json::requireNumber(map, "upTo"), json::requireNumber(map, "fee")};
}

// Limits are inclusive: 1000 costs 15 and 1000.01 costs 20. Above 30000 the fee stays at 150,
// because `feeFor` falls back to the last step.
QList<ServiceFeeTier> ShopServiceFees::defaultTransferTiers() {
    return {{1000, 15}, {2000, 20},  {3000, 25},   {4000, 30},  {5000, 40},
            {7500, 50}, {10000, 70}, {15000, 100}, {30000, 150}};
}

QList<ServiceFeeTier> ShopServiceFees::defaultTopupTiers() { return {{99, 3}, {999999, 5}}; }

Json ShopServiceFees::toJson() const {
    Json m = Json::object();
    m["transferTiers"] = tiersJson(transferTiers);
    m["topupTiers"] = tiersJson(topupTiers);
    m["billPayFee"] = jsonDouble(billPayFee);
    m["transferVatEnabled"] = transferVatEnabled;
    m["topupVatEnabled"] = topupVatEnabled;
    m["billPayVatEnabled"] = billPayVatEnabled;
    m["feesIncludeVat"] = feesIncludeVat;
    return m;
}

ShopServiceFees ShopServiceFees::fromJson(const Json& map) {
    ShopServiceFees f;
    f.transferTiers = readTiers(map, "transferTiers", &defaultTransferTiers);
    f.topupTiers = readTiers(map, "topupTiers", &defaultTopupTiers);
    // The 15 repeats the default of `billPayFee` in the struct; change both together.
    f.billPayFee = json::numberOr(map, "billPayFee", 15);
    f.transferVatEnabled = exactlyTrue(map, "transferVatEnabled");
    f.topupVatEnabled = exactlyTrue(map, "topupVatEnabled");
    f.billPayVatEnabled = exactlyTrue(map, "billPayVatEnabled");
    f.feesIncludeVat = exactlyTrue(map, "feesIncludeVat");
    return f;
}

double ShopServiceFees::feeFor(const QList<ServiceFeeTier>& tiers, double amount) {
    // Written as !(amount > 0) so that NaN also gives 0; a test for amount <= 0 would let it
    // through.
    if (tiers.isEmpty() || !(amount > 0)) return 0;
    QList<ServiceFeeTier> sorted = tiers;
    // The sort works on a copy, as stored steps may be in any order and the caller's list must
    // stay as it is. Being stable, it lets the step stored first win when two share the same
    // `upTo`.
    std::stable_sort(
        sorted.begin(), sorted.end(),
        [](const ServiceFeeTier& a, const ServiceFeeTier& b) { return a.upTo < b.upTo; });
    for (const auto& t : sorted)
        if (t.upTo >= amount) return t.fee;
    return sorted.back().fee;
}

ServiceFeeCharge ShopServiceFees::charge(ShopServiceKind kind, double fee, double vatRate) const {
    // Rounding comes first so that the parts and the total all derive from the same whole-satang
    // fee.
    const double f = money::roundSatang(fee);
    const bool flag = kind == ShopServiceKind::transfer ? transferVatEnabled
                      : kind == ShopServiceKind::topup  ? topupVatEnabled
                                                        : billPayVatEnabled;
    // With VAT off for this kind, or a rate that is zero, negative or NaN, the whole fee counts as
    // before VAT and `feesIncludeVat` has no effect.
    if (!flag || !(vatRate > 0)) return {f, 0, f};
    if (feesIncludeVat) {
        // The customer still pays the fee itself and VAT is taken out of it. Subtracting in whole
        // satang makes the parts add up to the total: if 98 of 1500 satang are VAT, the split is
        // 14.02, 0.98 and 15.
        const qint64 vat = money::vatInsideSatang(money::toSatang(f), vatRate);
        return {money::fromSatang(money::toSatang(f) - vat), money::fromSatang(vat), f};
    }
    // Here VAT raises the price: a fee of 15 with 105 satang of VAT on top gives 15, 1.05 and
    // 16.05.
    const qint64 vat = money::vatOnTopSatang(money::toSatang(f), vatRate);
    return {f, money::fromSatang(vat), money::fromSatang(money::toSatang(f) + vat)};
}

// ---- service record --------------------------------------------------------

Json ServiceRequestRecord::toJson() const {
    Json m = Json::object();
    m["id"] = jsonText(id);
    m["storeId"] = jsonText(storeId);
    m["kind"] = json::enumName(kind, kShopServiceKindNames);
    m["createdAt"] = jsonText(createdAt.toIso());
    m["amount"] = jsonDouble(amount);
    m["fee"] = jsonDouble(fee);
    m["customerName"] = jsonText(customerName);
    m["nationalId"] = jsonText(nationalId);
    m["phone"] = jsonText(phone);
    m["bankName"] = jsonText(bankName);
    m["accountNo"] = jsonText(accountNo);
    m["accountName"] = jsonText(accountName);
    m["billRef"] = jsonText(billRef);
    m["note"] = jsonText(note);
    m["piiCleared"] = piiCleared;
    return m;
}

bool ServiceRequestRecord::piiExpired(const DateTime& now) const {
    if (piiCleared) return false;
    // The limit itself counts as expired, so a record is due at exactly 730 days. The seconds are
    // scaled up to match `microsTo`.
    return createdAt.microsTo(now) >= kPiiLifetimeSecs * 1000000;
}

bool ServiceRequestRecord::piiExpired() const { return piiExpired(localNow()); }

// Works on a copy, so the caller must put the result in place of the old record. The flag set here
// makes `piiExpired` return false from then on, and makes the copy unequal to an uncleared
// original.
ServiceRequestRecord ServiceRequestRecord::clearedPii() const {
    ServiceRequestRecord r = *this;
    r.customerName.clear();
    r.nationalId.clear();
    r.phone.clear();
    r.piiCleared = true;
    return r;
}

// ---- contact ---------------------------------------------------------------

Json ServiceContact::toJson() const {
    Json m = Json::object();
    m["id"] = jsonText(id);
    m["storeId"] = jsonText(storeId);
    m["kind"] = json::enumName(kind, kShopServiceKindNames);
    m["updatedAt"] = jsonText(updatedAt.toIso());
    m["customerName"] = jsonText(customerName);
    m["nationalId"] = jsonText(nationalId);
    m["phone"] = jsonText(phone);
    m["bankName"] = jsonText(bankName);
    m["accountNo"] = jsonText(accountNo);
    m["accountName"] = jsonText(accountName);
    m["billRef"] = jsonText(billRef);
    return m;
}

ServiceContact ServiceContact::fromJson(const Json& map) { return fromJson(map, localNow()); }

ServiceContact ServiceContact::fromJson(const Json& map, const DateTime& now) {
    ServiceContact c;
    c.id = json::textOr(map, "id");
    c.storeId = json::textOr(map, "storeId");
    c.kind = json::enumOr(map, "kind", kShopServiceKindNames, ShopServiceKind::billPay);
    const auto updated = json::optText(map, "updatedAt");
    const auto parsed = updated ? DateTime::tryParse(*updated) : std::nullopt;
    // A missing date and an unreadable one both arrive here as none.
    c.updatedAt = parsed ? *parsed : now;
    c.customerName = json::textOr(map, "customerName").trimmed();
    // The national ID and phone lose their separators, while the account number further down is
    // just trimmed and keeps its dashes.
    c.nationalId = digitsOnly(json::textOr(map, "nationalId"));
    c.phone = digitsOnly(json::textOr(map, "phone"));
    c.bankName = json::textOr(map, "bankName").trimmed();
    c.accountNo = json::textOr(map, "accountNo").trimmed();
    c.accountName = json::textOr(map, "accountName").trimmed();
    c.billRef = json::textOr(map, "billRef").trimmed();
    return c;
}

// The first of these fields that is not blank wins, in this order, so a contact with a blank name
// and a phone is listed under its phone. The service name is the last resort.
QString ServiceContact::title() const {
    for (const QString* s : {&customerName, &accountName, &phone, &billRef}) {
        const QString t = s->trimmed();
        if (!t.isEmpty()) return t;
    }
    return thaiName(kind);
}

QString ServiceContact::subtitle() const {
    const QString name = customerName.trimmed();
    const QString bank = bankName.trimmed();
    const QString accName = accountName.trimmed();
    const QString bill = billRef.trimmed();
    const QString tel = phone.trimmed();
    const QString accNo = accountNo.trimmed();

    QStringList parts{thaiName(kind)};
    if (!bank.isEmpty()) parts.append(bank);
    // Details that would show twice are left out: an account name equal to the customer name here,
    // and an account number equal to the phone below. A transfer with bank X and 0812345678 as
    // both phone and account number reads "โอนเงิน · X · 0812345678".
    if (!accName.isEmpty() && accName != name) parts.append(accName);
    if (!bill.isEmpty()) parts.append(QStringLiteral("บิล ") + bill);
    if (!tel.isEmpty()) parts.append(tel);
    if (!accNo.isEmpty() && accNo != tel) parts.append(accNo);
    return parts.join(QStringLiteral(" · "));
}

}  // namespace korvanta
