#pragma once
// This device's record of one shop's owner account. Accounts have no value
// equality: the store tells a replaced account by its identity.

#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "app/domain/models/staff.h"
#include "platform/json/json_fwd.h"

namespace korvanta {

struct ShopAuthAccount {
    QString storeId;
    QString phone;
    QString passwordHash;
    QString shopName;
    QString ownerName;
    QString email;
    QString googleEmail;
    QString appleEmail;
    bool googleLoginUnlinked = false;
    bool appleLoginUnlinked = false;
    QString googleRecoveryUid;
    bool cloudPasswordEnabled = false;
    bool cloudPasswordTotpEnabled = false;
    QString cloudPasswordPrincipalUid;
    QString cloudPasswordCredentialVersion;
    QString totpSecret;
    bool totpEnabled = false;
    QString address;
    QString shopPhone;
    QString taxId;
    QString taxCompanyName;
    QString branchName = QStringLiteral("สำนักงานใหญ่");
    bool vatEnabled = false;
    double vatRate = 0.07;
    bool pricesIncludeVat = true;
    bool printTaxOnSlip = true;
    bool printLogoOnSlip = true;
    bool printPromptPayOnSlip = false;
    QString promptPayId;
    QString promptPayName;
    QList<ShopStaff> staffRoster;
    platform::DateTime createdAt;

    // Named replacements; storeId, phone, ownerName, email and createdAt
    // never change through a copy.
    struct Changes {
        std::optional<QString> address{}, appleEmail{};
        std::optional<bool> appleLoginUnlinked{};
        std::optional<QString> branchName{}, cloudPasswordCredentialVersion{};
        std::optional<bool> cloudPasswordEnabled{};
        std::optional<QString> cloudPasswordPrincipalUid{};
        std::optional<bool> cloudPasswordTotpEnabled{};
        std::optional<QString> googleEmail{};
        std::optional<bool> googleLoginUnlinked{};
        std::optional<QString> googleRecoveryUid{}, passwordHash{};
        std::optional<bool> pricesIncludeVat{}, printLogoOnSlip{}, printPromptPayOnSlip{},
            printTaxOnSlip{};
        std::optional<QString> promptPayId{}, promptPayName{}, shopName{}, shopPhone{};
        std::optional<QList<ShopStaff>> staffRoster{};
        std::optional<QString> taxCompanyName{}, taxId{};
        std::optional<bool> totpEnabled{};
        std::optional<QString> totpSecret{};
        std::optional<bool> vatEnabled{};
        std::optional<double> vatRate{};
    };
    ShopAuthAccount copyWith(const Changes& c) const;

    bool hasShopIdentity() const;

    // Without withTotpSecret the two-factor secret is left out: it lives in
    // the system keychain under totpSecretEntry.
    platform::Json toJson(bool withTotpSecret = true) const;
    static QString totpSecretEntry(const QString& normalizedStoreId);
    // `now` stands in for a missing or unreadable createdAt (and the roster's).
    static ShopAuthAccount fromJson(const platform::Json& map, const platform::DateTime& now);
};

using ShopAuthAccountPtr = std::shared_ptr<const ShopAuthAccount>;

}  // namespace korvanta
