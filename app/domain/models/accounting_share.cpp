/*
 * Turns an accounting share into JSON and back, makes changed copies of it and words its state for
 * the screen. toJson leaves out optional fields that are not set, and fromJson reads their absence
 * as not set, so they survive the round trip. Other missing fields get defaults, some of them
 * counted from the time the caller passes in; only a purchase list of the wrong type is refused
 * outright here.
 */
#include "app/domain/models/accounting_share.h"

#include "platform/json/json.h"

namespace korvanta {

namespace json = platform::json;
using platform::jsonText;

namespace {

// Missing, empty and unparsable dates all come back as none, so one bad date does not stop the
// whole share from loading.
std::optional<DateTime> optTextDate(const Json& map, const char* key) {
    const QString text = json::textOr(map, key);
    if (text.isEmpty()) return std::nullopt;
    return DateTime::tryParse(text);
}

}  // namespace

AccountingShare AccountingShare::copyWith(bool published, std::optional<DateTime> revoked) const {
    AccountingShare s = *this;
    s.cloudPublished = published;
    // None means "leave as it is": a share already revoked stays revoked, and this method cannot
    // clear the date.
    if (revoked) s.revokedAt = revoked;
    return s;
}

// The first match wins, so the order ranks the states: a share both revoked and expired reads as
// deleted, and the waiting state shows only while the share is neither.
QString AccountingShare::statusLabel(const DateTime& now) const {
    if (revokedAt) return QStringLiteral("ลบลิงก์แล้ว");
    if (isExpired(now)) return QStringLiteral("หมดอายุ");
    if (isBeforeSend(now)) return QStringLiteral("รอถึงวันส่งข้อมูล");
    return QStringLiteral("ใช้งานได้");
}

Json AccountingShare::toJson() const {
    Json m = Json::object();
    m["token"] = jsonText(token);
    m["storeId"] = jsonText(storeId);
    m["shopName"] = jsonText(shopName);
    m["taxId"] = jsonText(taxId);
    m["passwordHash"] = jsonText(passwordHash);
    m["passwordSalt"] = jsonText(passwordSalt);
    m["createdAt"] = jsonText(createdAt.toIso());
    m["sendAt"] = jsonText(sendAt.toIso());
    m["expiresAt"] = jsonText(expiresAt.toIso());
    // The key is left out rather than written empty; periodFrom, periodTo and supplementOf follow
    // the same rule.
    if (revokedAt) m["revokedAt"] = jsonText(revokedAt->toIso());
    m["includeSalesTax"] = includeSalesTax;
    m["includePurchaseTax"] = includePurchaseTax;
    if (periodFrom) m["periodFrom"] = jsonText(periodFrom->toIso());
    if (periodTo) m["periodTo"] = jsonText(periodTo->toIso());
    m["salesReceiptsCsv"] = jsonText(salesReceiptsCsv);
    m["salesLinesCsv"] = jsonText(salesLinesCsv);
    m["purchaseTaxCsv"] = jsonText(purchaseTaxCsv);
    m["note"] = jsonText(note);
    m["purchaseIds"] = platform::jsonTextList(purchaseIds);
    if (supplementOf) m["supplementOf"] = jsonText(*supplementOf);
    m["cloudPublished"] = cloudPublished;
    // Marks the form written; fromJson does not branch on it.
    m["v"] = 2;
    return m;
}

AccountingShare AccountingShare::fromJson(const Json& map, const DateTime& now) {
    AccountingShare s;
    s.token = json::textOr(map, "token");
    s.storeId = json::textOr(map, "storeId");
    s.shopName = json::textOr(map, "shopName");
    s.taxId = json::textOr(map, "taxId");
    s.passwordHash = json::textOr(map, "passwordHash");
    s.passwordSalt = json::textOr(map, "passwordSalt");
    s.createdAt = optTextDate(map, "createdAt").value_or(now);
    s.sendAt = optTextDate(map, "sendAt").value_or(now);
    // The default lifetime runs from now, not from the createdAt or sendAt just read, so a share
    // without this date has not expired at the moment it is loaded.
    s.expiresAt = optTextDate(map, "expiresAt").value_or(now.addSecs(kDefaultLifetimeSecs));
    s.revokedAt = optTextDate(map, "revokedAt");
    s.includeSalesTax = json::flagOr(map, "includeSalesTax", true);
    s.includePurchaseTax = json::flagOr(map, "includePurchaseTax", true);
    s.periodFrom = optTextDate(map, "periodFrom");
    s.periodTo = optTextDate(map, "periodTo");
    s.salesReceiptsCsv = json::textOr(map, "salesReceiptsCsv");
    s.salesLinesCsv = json::textOr(map, "salesLinesCsv");
    s.purchaseTaxCsv = json::textOr(map, "purchaseTaxCsv");
    s.note = json::textOr(map, "note");
    // A missing list leaves purchaseIds empty, but a value of another type throws instead of
    // passing for a share without purchases. Entries need not be strings, as each is turned into
    // its text form.
    if (const Json* ids = json::field(map, "purchaseIds")) {
        if (!ids->is_array())
            throw platform::FormatError(QStringLiteral("purchaseIds: expected list, got %1")
                                            .arg(QLatin1String(platform::jsonTypeName(*ids))));
        for (const auto& e : *ids) s.purchaseIds.append(platform::jsonTextForm(e));
    }
    s.supplementOf = json::optText(map, "supplementOf");
    // Defaults to false, unlike the two tax flags: without a record of publishing, the share
    // counts as not published.
    s.cloudPublished = json::flagOr(map, "cloudPublished", false);
    return s;
}

}  // namespace korvanta
