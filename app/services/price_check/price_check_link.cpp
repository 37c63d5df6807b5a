/*
 * Reads a price-check link from its document, forms its public address and packs a product list
 * into the snapshot to publish. priceCheckCatalog filters the products, writes them as a JSON
 * array, then compresses and encodes that text. The limits on count and size are checked along the
 * way and end in StateError, so a returned snapshot is within them.
 */
#include "app/services/price_check/price_check_link.h"

#include <QRegularExpression>
#include <QUrl>

#include "app/domain/build_settings.h"
#include "platform/compress/gzip.h"
#include "platform/crypto/crypto.h"
#include "platform/json/json.h"

namespace korvanta {

namespace {

// Anchored at both ends: as a shop phone, "0812345678" matches and "08123456789", one digit
// longer, does not.
bool matchesWhole(const QString& pattern, const QString& text) {
    const QRegularExpression re(QRegularExpression::anchoredPattern(pattern));
    return re.match(text).hasMatch();
}

const QRegularExpression& barcodePattern() {
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Za-z._-]{1,64}")));
    return re;
}

QString webHost() { return QString::fromLatin1(settings::kWebHost); }

QString encoded(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

}  // namespace

bool isPriceCheckShopPhone(const QString& text) {
    return matchesWhole(QStringLiteral("0[0-9]{9}"), text);
}

bool isPriceCheckShortCode(const QString& text) {
    return matchesWhole(QStringLiteral("[A-Za-z0-9_-]{16}"), text);
}

PriceCheckLink PriceCheckLink::fromJson(const Json& map) {
    namespace pj = platform::json;
    if (!map.is_object()) throw platform::FormatError(QStringLiteral("price check: not a map"));
    PriceCheckLink link;
    link.storeId = pj::requireText(map, "storeId");
    link.token = pj::requireText(map, "token");
    link.shopName = pj::requireText(map, "shopName");
    link.productCount = pj::truncateToInt(pj::requireNumber(map, "productCount"));
    const Json* enabled = pj::field(map, "enabled");
    // Only a JSON true switches the link on; a missing field, null or the text "true" reads as
    // off.
    link.enabled = enabled && enabled->is_boolean() && enabled->get<bool>();
    link.catalogSha256 = pj::textOr(map, "catalogSha256");
    return link;
}

PriceCheckLink PriceCheckLink::withShortCode(const QString& code) const {
    PriceCheckLink copy = *this;
    copy.shortCode = code;
    return copy;
}

QString PriceCheckLink::url() const {
    // The phone number wins even if a short code is set. An empty shortCode fails the 16-character
    // test, so a link without one falls through to legacyUrl().
    if (isPriceCheckShopPhone(storeId)) return webHost() + QLatin1Char('/') + storeId;
    if (isPriceCheckShortCode(shortCode)) return webHost() + QStringLiteral("/p/") + shortCode;
    return legacyUrl();
}

QString PriceCheckLink::legacyUrl() const {
    return webHost() + QStringLiteral("/price-check/") + encoded(storeId) +
           QStringLiteral("?key=") + encoded(token);
}

PriceCheckSnapshot priceCheckCatalog(const QString& storeId, const QList<Product>& products) {
    Json list = Json::array();
    for (const Product& p : products) {
        if (p.storeId != storeId || p.barcodes.isEmpty()) continue;
        QStringList barcodes;
        for (const QString& b : p.barcodes) {
            const QString trimmed = b.trimmed();
            // Barcodes are dropped singly: " 885123 " is kept as "885123", while "12 34" is left
            // out for its inner space. The product is skipped only when none remains.
            if (barcodePattern().match(trimmed).hasMatch()) barcodes.append(trimmed);
        }
        if (barcodes.isEmpty()) continue;
        const QString image = p.imageUrl.value_or(QString());
        // An unusable image address becomes an empty text; the product itself stays.
        const bool imageUsable = image.startsWith(QLatin1String("https://")) &&
                                 image.size() <= kPriceCheckMaxImageUrlChars;
        Json o = Json::object();
        o["id"] = platform::jsonText(p.id);
        o["storeId"] = platform::jsonText(p.storeId);
        o["name"] = platform::jsonText(p.name);
        o["price"] = platform::jsonDouble(p.price);
        o["barcodes"] = platform::jsonTextList(barcodes);
        o["unit"] = platform::jsonText(p.unit);
        o["enablePromo"] = p.enablePromo;
        o["promoPrice"] = platform::jsonDouble(p.promoPrice);
        o["openPrice"] = p.openPrice;
        o["imageUrl"] = platform::jsonText(imageUsable ? image : QString());
        list.push_back(std::move(o));
        // Checked after the push: 12,000 products pass, the 12,001st throws.
        if (list.size() > size_t(kPriceCheckMaxProducts))
            throw platform::StateError(QStringLiteral("รองรับสินค้าไม่เกิน 12,000 รายการ"));
    }
    const std::string text = platform::jsonDumpUtf8(list);
    const QByteArray bytes(text.data(), qsizetype(text.size()));
    const auto tooLarge = [] {
        return platform::StateError(QStringLiteral("ข้อมูลสินค้ามีขนาดใหญ่เกินไป"));
    };
    if (bytes.size() > kPriceCheckMaxJsonBytes) throw tooLarge();
    const QString base64 = platform::crypto::base64Encode(platform::gzipCompress(bytes));
    // Base64 turns 3 bytes into 4 characters, so 900,000 characters hold at most 675,000
    // compressed bytes.
    if (base64.size() > kPriceCheckMaxBase64Chars) throw tooLarge();
    PriceCheckSnapshot out;
    out.catalogGzipBase64 = base64;
    // Taken over the JSON, so the digest does not depend on how gzip packed it. The array follows
    // the input order: the same products in another order give another digest.
    out.catalogSha256 = platform::crypto::sha256Hex(bytes);
    out.productCount = int(list.size());
    return out;
}

}  // namespace korvanta
