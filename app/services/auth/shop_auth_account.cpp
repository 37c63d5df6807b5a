/*
 * Copies a shop owner's account with changes and turns it into JSON and back. toJson and fromJson
 * must use the same member names: a name changed on one side only makes the value fall back to its
 * default at the next read. fromJson fills in defaults instead of refusing a row, so a row with
 * fewer members still gives a usable account.
 */
#include "app/services/auth/shop_auth_account.h"

#include "platform/json/json.h"

namespace korvanta {

using platform::DateTime;
using platform::Json;
namespace json = platform::json;

ShopAuthAccount ShopAuthAccount::copyWith(const Changes& c) const {
    // An unset optional keeps the old value, while one that holds an empty text or false is a real
    // change. Setting totpSecret to QString() clears the secret; leaving it unset keeps it.
    ShopAuthAccount a = *this;
    // clang-format off
#define KV_APPLY(f) \
    if (c.f) a.f = *c.f;
    // A field added to Changes has no effect until it is listed here, and the compiler does not
    // point out the gap.
    KV_APPLY(address) KV_APPLY(appleEmail) KV_APPLY(appleLoginUnlinked) KV_APPLY(branchName)
    KV_APPLY(cloudPasswordCredentialVersion) KV_APPLY(cloudPasswordEnabled)
    KV_APPLY(cloudPasswordPrincipalUid) KV_APPLY(cloudPasswordTotpEnabled) KV_APPLY(googleEmail)
    KV_APPLY(googleLoginUnlinked) KV_APPLY(googleRecoveryUid) KV_APPLY(passwordHash)
    KV_APPLY(pricesIncludeVat) KV_APPLY(printLogoOnSlip) KV_APPLY(printPromptPayOnSlip)
    KV_APPLY(printTaxOnSlip) KV_APPLY(promptPayId) KV_APPLY(promptPayName) KV_APPLY(shopName)
    KV_APPLY(shopPhone) KV_APPLY(staffRoster) KV_APPLY(taxCompanyName) KV_APPLY(taxId)
    KV_APPLY(totpEnabled) KV_APPLY(totpSecret) KV_APPLY(vatEnabled) KV_APPLY(vatRate)
#undef KV_APPLY
        // clang-format on
        return a;
}

bool ShopAuthAccount::hasShopIdentity() const {
    // One filled field is enough, and a field of spaces counts as empty. Shop name and branch name
    // do not count.
    for (const QString* f : {&address, &shopPhone, &taxId, &taxCompanyName})
        if (!f->trimmed().isEmpty()) return true;
    return false;
}

// The id must already be normalized: writing, reading and removing the secret all build the entry
// name here, and two spellings of one shop would give two entries.
QString ShopAuthAccount::totpSecretEntry(const QString& normalizedStoreId) {
    return QStringLiteral("korvanta_totp_secret_") + normalizedStoreId;
}

Json ShopAuthAccount::toJson(bool withTotpSecret) const {
    Json j = Json::object();
    auto t = [&](const char* k, const QString& v) { j[k] = platform::jsonText(v); };
    t("storeId", storeId);
    t("phone", phone);
    t("passwordHash", passwordHash);
    t("shopName", shopName);
    t("ownerName", ownerName);
    t("email", email);
    t("googleEmail", googleEmail);
    t("appleEmail", appleEmail);
    j["googleLoginUnlinked"] = googleLoginUnlinked;
    j["appleLoginUnlinked"] = appleLoginUnlinked;
    t("googleRecoveryUid", googleRecoveryUid);
    j["cloudPasswordEnabled"] = cloudPasswordEnabled;
    j["cloudPasswordTotpEnabled"] = cloudPasswordTotpEnabled;
    t("cloudPasswordPrincipalUid", cloudPasswordPrincipalUid);
    t("cloudPasswordCredentialVersion", cloudPasswordCredentialVersion);
    // When left out, the member reads back as an empty secret, and that is the sign for the store
    // to look in the keychain.
    if (withTotpSecret) t("totpSecret", totpSecret);
    j["totpEnabled"] = totpEnabled;
    t("address", address);
    t("shopPhone", shopPhone);
    t("taxId", taxId);
    t("taxCompanyName", taxCompanyName);
    t("branchName", branchName);
    j["vatEnabled"] = vatEnabled;
    j["vatRate"] = platform::jsonDouble(vatRate);
    j["pricesIncludeVat"] = pricesIncludeVat;
    j["printTaxOnSlip"] = printTaxOnSlip;
    j["printLogoOnSlip"] = printLogoOnSlip;
    j["printPromptPayOnSlip"] = printPromptPayOnSlip;
    t("promptPayId", promptPayId);
    t("promptPayName", promptPayName);
    Json roster = Json::array();
    for (const auto& s : staffRoster) roster.push_back(s.toJson());
    j["staffRoster"] = std::move(roster);
    t("createdAt", createdAt.toIso());
    return j;
}

ShopAuthAccount ShopAuthAccount::fromJson(const Json& m, const DateTime& now) {
    ShopAuthAccount a;
    auto text = [&](const char* k) { return json::textOr(m, k); };
    // Only the boolean true counts; anything else reads as false.
    auto onlyTrue = [&](const char* k) {
        // The type test guards get<bool>, which would throw on a text such as "true".
        auto it = m.find(k);
        return it != m.end() && it->is_boolean() && it->get<bool>();
    };
    a.storeId = text("storeId");
    a.phone = text("phone");
    a.passwordHash = text("passwordHash");
    a.shopName = text("shopName");
    a.ownerName = text("ownerName");
    a.email = text("email");
    a.googleEmail = text("googleEmail");
    a.appleEmail = text("appleEmail");
    a.googleLoginUnlinked = onlyTrue("googleLoginUnlinked");
    a.appleLoginUnlinked = onlyTrue("appleLoginUnlinked");
    a.googleRecoveryUid = text("googleRecoveryUid");
    a.cloudPasswordEnabled = onlyTrue("cloudPasswordEnabled");
    a.cloudPasswordTotpEnabled = onlyTrue("cloudPasswordTotpEnabled");
    a.cloudPasswordPrincipalUid = text("cloudPasswordPrincipalUid");
    a.cloudPasswordCredentialVersion = text("cloudPasswordCredentialVersion");
    a.totpSecret = text("totpSecret");
    a.totpEnabled = json::flagOr(m, "totpEnabled", false);
    a.address = text("address");
    a.shopPhone = text("shopPhone");
    a.taxId = text("taxId");
    a.taxCompanyName = text("taxCompanyName");
    const QString branch = text("branchName").trimmed();
    // A missing or blank branch becomes the head office, the same default the struct has.
    a.branchName = branch.isEmpty() ? QStringLiteral("สำนักงานใหญ่") : branch;
    a.vatEnabled = json::flagOr(m, "vatEnabled", false);
    // The rate is a fraction: 0.07 means 7 percent.
    a.vatRate = json::numberOr(m, "vatRate", 0.07);
    a.pricesIncludeVat = json::flagOr(m, "pricesIncludeVat", true);
    a.printTaxOnSlip = json::flagOr(m, "printTaxOnSlip", true);
    a.printLogoOnSlip = json::flagOr(m, "printLogoOnSlip", true);
    a.printPromptPayOnSlip = json::flagOr(m, "printPromptPayOnSlip", false);
    a.promptPayId = text("promptPayId");
    a.promptPayName = text("promptPayName");
    auto roster = m.find("staffRoster");
    if (roster != m.end() && roster->is_array()) {
        for (const auto& e : *roster) {
            // Bad entries are dropped one at a time, so a row that is no object or a member
            // without an id does not cost the shop the rest of its staff.
            if (!e.is_object()) continue;
            ShopStaff s = ShopStaff::fromJson(e, now);
            if (!s.id.isEmpty()) a.staffRoster.append(s);
        }
    }
    const QString created = text("createdAt");
    auto parsed = DateTime::tryParse(created);
    a.createdAt = parsed ? *parsed : now.toLocal();
    return a;
}

}  // namespace korvanta
