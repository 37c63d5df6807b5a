#pragma once
// A password-protected link that hands the shop's tax files to an
// accountant between a send date and an expiry. The same map is the device
// row, the link's cloud document and the share-pack file.

#include <QString>
#include <QStringList>
#include <optional>

#include "platform/json/json_fwd.h"
#include "platform/time/date_time.h"

namespace korvanta {

using platform::DateTime;
using platform::Json;

struct AccountingShare {
    // Lifetime of a share read without an expiry.
    static constexpr qint64 kDefaultLifetimeSecs = 30LL * 24 * 60 * 60;

    QString token;  // 32 hex digits; also the link's last piece
    QString storeId;
    QString shopName;
    QString taxId;
    QString passwordHash;  // SHA-256 hex of the password's proof key
    QString passwordSalt;  // padded base64url of 16 random bytes
    DateTime createdAt;
    DateTime sendAt;
    DateTime expiresAt;
    std::optional<DateTime> revokedAt;
    bool includeSalesTax = true;
    bool includePurchaseTax = true;
    std::optional<DateTime> periodFrom;
    std::optional<DateTime> periodTo;
    QString salesReceiptsCsv;
    QString salesLinesCsv;
    QString purchaseTaxCsv;
    QString note;
    QStringList purchaseIds;
    std::optional<QString> supplementOf;  // token of the share this one adds to
    bool cloudPublished = false;

    // An unset revokedAt keeps the current one: a revocation is never undone.
    AccountingShare copyWith(bool cloudPublished,
                             std::optional<DateTime> revokedAt = std::nullopt) const;

    bool isBeforeSend(const DateTime& now) const { return now.isBefore(sendAt); }
    // Closed from expiresAt itself on.
    bool isExpired(const DateTime& now) const { return !now.isBefore(expiresAt); }
    bool isAccessible(const DateTime& now) const {
        return !revokedAt && !isExpired(now) && !isBeforeSend(now);
    }
    QString statusLabel(const DateTime& now) const;

    Json toJson() const;
    // `now` stands in for missing or unreadable dates.
    static AccountingShare fromJson(const Json& map, const DateTime& now);

    bool operator==(const AccountingShare& o) const {
        return token == o.token && storeId == o.storeId && revokedAt == o.revokedAt &&
               expiresAt == o.expiresAt && sendAt == o.sendAt;
    }
};

}  // namespace korvanta
