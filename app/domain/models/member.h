#pragma once
// Loyalty members (found at the till by phone number), their points and
// store-credit histories, the member card code, and the shop-name rules that
// keep placeholder names off member cards, slips and the customer display.

#include <QString>
#include <QStringList>
#include <optional>

#include "platform/json/json_fwd.h"
#include "platform/time/date_time.h"

namespace korvanta {

using platform::DateTime;
using platform::Json;

struct MemberBarcode {
    // Digits of the phone without "+", brackets, dashes and blanks, when 9 to
    // 15 ASCII digits remain; "" otherwise. A leading 66 is kept.
    static QString phoneCode(const QString& phone);
    static bool matches(const QString& memberPhone, const QString& scanned);
    // The retired "MBR..." card form, which the till no longer looks up.
    static bool looksLike(const QString& scanned);
};

struct Member {
    QString id;
    QString storeId;
    QString phone;
    std::optional<QString> name;
    QString barcode;              // always re-derived from phone on read and write
    QStringList pointCardHashes;  // lower-case SHA-256 hex digests
    qint64 points = 0;
    double creditBalance = 0;
    bool cloudSynced = true;
    std::optional<DateTime> firstTxnAt;
    std::optional<DateTime> createdAt;
    std::optional<DateTime> updatedAt;

    QString cardBarcode() const { return MemberBarcode::phoneCode(phone); }

    // Unset values keep the current one; id, storeId, phone and the card
    // digests never change here.
    struct Changes {
        std::optional<QString> barcode{};
        std::optional<bool> cloudSynced{};
        std::optional<DateTime> createdAt{};
        std::optional<double> creditBalance{};
        std::optional<DateTime> firstTxnAt{};
        std::optional<QString> name{};
        std::optional<qint64> points{};
        std::optional<DateTime> updatedAt{};
    };
    Member copyWith(const Changes& changes) const;
    Member withBarcode() const;

    Json toJson() const;
    static Member fromJson(const Json& map);
    bool operator==(const Member&) const = default;
};

struct MemberPointsEvent {
    QString id;
    QString memberId;
    QString storeId;
    qint64 before = 0;
    qint64 after = 0;
    DateTime createdAt;
    std::optional<QString> reason;
    std::optional<QString> staffId;
    std::optional<QString> staffName;
    QString source = QStringLiteral("manual");

    Json toJson() const;
    // `now` stands in for a missing or unreadable createdAt.
    static MemberPointsEvent fromJson(const Json& map, const DateTime& now);

    bool operator==(const MemberPointsEvent& o) const {
        return id == o.id && memberId == o.memberId && storeId == o.storeId && before == o.before &&
               after == o.after && createdAt == o.createdAt && reason == o.reason &&
               source == o.source;
    }
};

struct MemberCreditEvent {
    QString id;
    QString memberId;
    QString storeId;
    double before = 0;  // baht
    double after = 0;
    DateTime createdAt;
    std::optional<QString> reason;
    std::optional<QString> staffId;
    std::optional<QString> staffName;
    QString source = QStringLiteral("manual");

    Json toJson() const;
    static MemberCreditEvent fromJson(const Json& map, const DateTime& now);

    bool operator==(const MemberCreditEvent& o) const {
        return id == o.id && memberId == o.memberId && storeId == o.storeId && before == o.before &&
               after == o.after && createdAt == o.createdAt && reason == o.reason &&
               source == o.source;
    }
};

// True for an empty name and for the default names a profile carries before
// the owner names the shop.
bool isBootstrapShopName(const QString& name);
// The fallback when it is a real name and the primary a placeholder, else the
// first non-blank of the two; the texts come back untrimmed.
QString preferRealShopName(const QString& primary, const QString& fallback);
// The name the customer display shows; "ร้านค้า" instead of a placeholder.
QString resolveCustomerDisplayShopName(const std::optional<QString>& storeName,
                                       const QString& shopName);

}  // namespace korvanta
