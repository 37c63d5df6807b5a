#pragma once
// The shop's public price-check link and the catalog snapshot it publishes.
// The snapshot text must come out the same on every device for the same
// catalog: its digest decides whether a publish writes.

#include <QList>
#include <QString>

#include "app/domain/models/product.h"
#include "platform/errors/errors.h"
#include "platform/json/json_fwd.h"

namespace korvanta {

using platform::Json;

// The Thai text a price-check request failed with.
class PriceCheckError : public platform::Error {
public:
    using Error::Error;
};

// Whether the text is a Thai phone number ("0" and nine digits): such a shop's
// address is its number and needs no short code.
bool isPriceCheckShopPhone(const QString& text);
// Whether the text is a 16-character short code.
bool isPriceCheckShortCode(const QString& text);

struct PriceCheckLink {
    QString storeId;
    QString token;
    bool enabled = false;
    QString shopName;
    qint64 productCount = 0;
    QString catalogSha256;  // empty when unknown
    QString shortCode;      // empty when none

    // FormatError when storeId, token, shopName or productCount is missing
    // or of another type. The short code is never read from a document.
    static PriceCheckLink fromJson(const Json& map);
    PriceCheckLink withShortCode(const QString& code) const;

    // The public address: by phone number, by short code, else legacyUrl.
    QString url() const;
    // The web host + "/price-check/<storeId>?key=<token>".
    QString legacyUrl() const;

    bool operator==(const PriceCheckLink&) const = default;
};

struct PriceCheckSnapshot {
    QString catalogGzipBase64;
    QString catalogSha256;  // of the uncompressed JSON bytes, lower-case hex
    int productCount = 0;
};

inline constexpr int kPriceCheckMaxProducts = 12000;
inline constexpr qsizetype kPriceCheckMaxJsonBytes = 8388608;
inline constexpr qsizetype kPriceCheckMaxBase64Chars = 900000;
inline constexpr qsizetype kPriceCheckMaxImageUrlChars = 2048;

// The shop's products with usable barcodes as the published snapshot.
// StateError "รองรับสินค้าไม่เกิน 12,000 รายการ" or
// "ข้อมูลสินค้ามีขนาดใหญ่เกินไป" beyond the limits.
PriceCheckSnapshot priceCheckCatalog(const QString& storeId, const QList<Product>& products);

}  // namespace korvanta
