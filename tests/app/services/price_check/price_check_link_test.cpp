/*
 * Checks how the price check snapshot is built and how a stored link is read and turned into an
 * address, without a cloud or a server. Snapshot tests feed hand-made products to
 * priceCheckCatalog, then unpack its result or compare the StateError raised at a limit. Link
 * tests parse small JSON documents and build addresses from them. The last test runs the
 * asynchronous builder and holds its result against the direct one and against fixed digests.
 */
#include "app/services/price_check/price_check_link.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRandomGenerator>
#include <optional>

#include "app/domain/build_settings.h"
#include "app/services/price_check/price_check_store.h"
#include "platform/async/workers.h"
#include "platform/compress/gzip.h"
#include "platform/crypto/crypto.h"
#include "platform/json/json.h"

using namespace korvanta;
using namespace korvanta::platform;

namespace {

const QString kStore = QStringLiteral("0812345678");

// Makes a product of kStore, because products of another store are left out of the snapshot.
Product product(const QString& id, QStringList barcodes, double price = 7) {
    Product p;
    p.id = id;
    p.storeId = kStore;
    p.name = QStringLiteral("สินค้า ") + id;
    p.price = price;
    p.barcodes = std::move(barcodes);
    p.stock = 5;
    return p;
}

// Undoes the Base64 and then the gzip layer, which gives the JSON bytes that the digest is taken
// over. A failed step is recorded and yields empty bytes, so the test goes on without reading an
// empty optional. The output is capped at 64 MiB.
QByteArray unpacked(const PriceCheckSnapshot& s) {
    const auto gz = crypto::base64Decode(s.catalogGzipBase64);
    EXPECT_TRUE(gz.has_value());
    const auto bytes = gzipDecompress(gz.value_or(QByteArray()), 64 * 1024 * 1024);
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or(QByteArray());
}

// Gives the message of the refusal, or a marker text when the snapshot was built after all.
QString failure(const QList<Product>& products) {
    try {
        priceCheckCatalog(kStore, products);
    } catch (const StateError& e) {
        return e.message();
    }
    return QStringLiteral("(built)");
}

QString webHost() { return QString::fromLatin1(settings::kWebHost); }

}  // namespace

TEST(PriceCheckCatalog, KeepsTheShopsProductsWithUsableBarcodesInTheFixedForm) {
    // Of these four barcodes two survive: the first is trimmed to 885001 and the last is made of
    // allowed characters. Inner spaces and a length of 65 rule out the others.
    Product kept = product("p1", {" 885001 ", "has space", QString(65, 'x'), "A-b_c.9"});
    kept.imageUrl = QStringLiteral("https://img.example/p1.jpg");
    kept.enablePromo = true;
    kept.promoPrice = 6.5;
    kept.unit = QStringLiteral("ขวด");
    Product plainImage = product("p2", {"222"}, 12.25);
    // An image address that is not https is blanked, but the product itself stays.
    plainImage.imageUrl = QStringLiteral("http://img.example/p2.jpg");
    Product dataImage = product("p3", {"333"});
    dataImage.imageUrl = QStringLiteral("data:image/jpeg;base64,AAAA");
    dataImage.openPrice = true;
    Product longImage = product("p4", {"444"});
    // 8 characters of scheme plus 2,041 more, which is too long for an image address.
    longImage.imageUrl = QStringLiteral("https://") + QString(2041, 'a');  // 2,049 characters
    // After its barcodes are filtered nothing is left, so the product is dropped just like one
    // that had none.
    Product onlyBad = product("p5", {"a b", QString(65, '1'), "  "});
    Product noBarcode = product("p6", {});
    Product otherShop = product("p7", {"777"});
    otherShop.storeId = QStringLiteral("0899999999");

    const PriceCheckSnapshot s = priceCheckCatalog(
        kStore, {kept, plainImage, dataImage, longImage, onlyBad, noBarcode, otherShop});
    // Seven products go in; p5 and p6 have no usable barcode and p7 belongs to another shop.
    EXPECT_EQ(s.productCount, 4);
    const QByteArray bytes = unpacked(s);
    // The digest covers the uncompressed JSON, not the gzip or Base64 form.
    EXPECT_EQ(s.catalogSha256, crypto::sha256Hex(bytes));

    const Json list = jsonParseUtf8(bytes);
    ASSERT_EQ(list.size(), 4u);
    QStringList keys;
    // Member order is checked because the digest is taken over the text: moving a member would
    // change it for an unchanged catalog.
    for (auto it = list[0].begin(); it != list[0].end(); ++it) keys << qstr(it.key());
    EXPECT_EQ(keys, (QStringList{"id", "storeId", "name", "price", "barcodes", "unit",
                                 "enablePromo", "promoPrice", "openPrice", "imageUrl"}));
    EXPECT_EQ(jsonToTextList(list[0]["barcodes"]), (QStringList{"885001", "A-b_c.9"}));
    EXPECT_EQ(qstr(list[0]["imageUrl"].get<std::string>()), kept.imageUrl.value());
    EXPECT_EQ(qstr(list[0]["unit"].get<std::string>()), QStringLiteral("ขวด"));
    EXPECT_TRUE(list[0]["enablePromo"].get<bool>());
    EXPECT_TRUE(list[2]["openPrice"].get<bool>());
    QStringList images;
    // Entries 1 to 3 are the http, the data and the overlong image, in input order.
    for (size_t i = 1; i < 4; ++i) images << qstr(list[i]["imageUrl"].get<std::string>());
    EXPECT_EQ(images, (QStringList{"", "", ""}));
    // Prices are written as doubles and barcodes as texts, whatever they look like.
    EXPECT_TRUE(bytes.contains(R"("price":7.0,"barcodes":["885001","A-b_c.9"])"));
    EXPECT_TRUE(bytes.contains(R"("price":12.25)"));
}

TEST(PriceCheckCatalog, OneCatalogGivesTheSameTextAndDigestEveryTime) {
    QList<Product> products;
    for (int i = 0; i < 300; ++i)
        products << product(QStringLiteral("p%1").arg(i), {QString::number(8850000 + i)}, i * 1.5);
    const PriceCheckSnapshot a = priceCheckCatalog(kStore, products);
    const PriceCheckSnapshot b = priceCheckCatalog(kStore, products);
    EXPECT_EQ(a.catalogGzipBase64, b.catalogGzipBase64);
    EXPECT_EQ(a.catalogSha256, b.catalogSha256);
    EXPECT_EQ(a.catalogSha256.size(), 64);
    // Stock is not part of the snapshot; the price is.
    products[3].stock = 99;
    EXPECT_EQ(priceCheckCatalog(kStore, products).catalogSha256, a.catalogSha256);
    // Raises the price from 4.5 to 5.5, which changes the text and so the digest.
    products[3].price += 1;
    EXPECT_NE(priceCheckCatalog(kStore, products).catalogSha256, a.catalogSha256);
}

TEST(PriceCheckCatalog, RefusesCatalogsBeyondItsLimits) {
    QList<Product> many;
    for (int i = 0; i < 12000; ++i)
        many << product(QStringLiteral("p%1").arg(i), {QString::number(i + 1)});
    // Exactly 12,000 is still accepted; the limit refuses the next one.
    EXPECT_EQ(priceCheckCatalog(kStore, many).productCount, 12000);
    // Products without a usable barcode do not count.
    many << product("bad", {"no good"});
    EXPECT_EQ(priceCheckCatalog(kStore, many).productCount, 12000);
    // The list now has 12,002 entries, of which 12,001 have a usable barcode.
    many << product("one-more", {"12001x"});
    EXPECT_EQ(failure(many), QStringLiteral("รองรับสินค้าไม่เกิน 12,000 รายการ"));

    // Over 8,388,608 bytes of JSON, though it would compress well.
    QList<Product> big;
    for (int i = 0; i < 900; ++i) {
        Product p = product(QStringLiteral("p%1").arg(i), {QString::number(i + 1)});
        // 900 names of 9,400 letters make 8,460,000 bytes, over the limit before any other member
        // is counted.
        p.name = QString(9400, 'a');
        big << p;
    }
    EXPECT_EQ(failure(big), QStringLiteral("ข้อมูลสินค้ามีขนาดใหญ่เกินไป"));

    // Under the byte limit, but more than 900,000 Base64 characters.
    QRandomGenerator random(7);
    QList<Product> noisy;
    for (int i = 0; i < 200; ++i) {
        Product p = product(QStringLiteral("p%1").arg(i), {QString::number(i + 1)});
        QString name;
        // 200 names of 6,000 characters stay far below the byte limit. Drawn from 90 symbols they
        // carry about 6.5 bits each, so gzip cannot go much below 970,000 bytes, and Base64 adds a
        // third to that.
        for (int c = 0; c < 6000; ++c) name.append(QChar(u'!' + random.bounded(90)));
        p.name = name;
        noisy << p;
    }
    // Both size limits raise the same text, so only the shape of the input decides which one is
    // tested here.
    EXPECT_EQ(failure(noisy), QStringLiteral("ข้อมูลสินค้ามีขนาดใหญ่เกินไป"));
}

TEST(PriceCheckLinkRecord, ReadsTheStoredFieldsStrictly) {
    Json doc = jsonParse(R"({"storeId":"0812345678","token":"t0k","shopName":"ร้านดี",
        "productCount":12.9,"enabled":true,"catalogSha256":"abc","shortCode":"AbCdEfGh12345678"})");
    const PriceCheckLink link = PriceCheckLink::fromJson(doc);
    EXPECT_EQ(link.storeId, kStore);
    // A fractional count is cut, not rounded: 12.9 reads as 12.
    EXPECT_EQ(link.productCount, 12);
    EXPECT_TRUE(link.enabled);
    EXPECT_EQ(link.catalogSha256, QStringLiteral("abc"));
    // A short code in the document is ignored; it is set on the link separately.
    EXPECT_TRUE(link.shortCode.isEmpty());

    // Only the JSON value true switches a link on. A text, a number or null reads as off and does
    // not raise.
    for (const char* truthy : {R"("true")", "1", "null"}) {
        Json d = doc;
        d["enabled"] = jsonParse(QString::fromLatin1(truthy));
        EXPECT_FALSE(PriceCheckLink::fromJson(d).enabled) << truthy;
    }
    Json noDigest = doc;
    noDigest.erase("catalogSha256");
    EXPECT_TRUE(PriceCheckLink::fromJson(noDigest).catalogSha256.isEmpty());
    // These members are required, unlike the digest, which may be missing and then reads as empty.
    for (const char* key : {"storeId", "token", "shopName", "productCount"}) {
        Json missing = doc;
        missing.erase(key);
        EXPECT_THROW(PriceCheckLink::fromJson(missing), FormatError) << key;
    }
    Json textCount = doc;
    textCount["productCount"] = "12";
    EXPECT_THROW(PriceCheckLink::fromJson(textCount), FormatError);
}

TEST(PriceCheckLinkRecord, AddressByPhoneByShortCodeOrByTokenInTheQuery) {
    PriceCheckLink link;
    link.storeId = kStore;
    // Holds characters that have a meaning of their own in a query, to show that they are
    // percent-encoded in the legacy address.
    link.token = QStringLiteral("a+b/c=d e");
    link.shortCode = QStringLiteral("AbCdEfGh12345678");
    // A phone-shaped store id wins even though a short code is set.
    EXPECT_EQ(link.url(), webHost() + QStringLiteral("/0812345678"));

    link.storeId = QStringLiteral("store_ab12cd34");
    EXPECT_EQ(link.url(), webHost() + QStringLiteral("/p/AbCdEfGh12345678"));
    const QString legacy =
        webHost() + QStringLiteral("/price-check/store_ab12cd34?key=a%2Bb%2Fc%3Dd%20e");
    // A code of the wrong shape is treated like none, so the address falls back to the token form.
    EXPECT_EQ(link.withShortCode(QStringLiteral("short")).url(), legacy);
    EXPECT_EQ(link.withShortCode(QString()).url(), legacy);
    EXPECT_EQ(link.legacyUrl(), legacy);

    EXPECT_TRUE(isPriceCheckShopPhone(QStringLiteral("0812345678")));
    // One digit short, one too many, a trailing newline and a letter. The newline case needs a
    // match to the true end of the text, as `$` in a regular expression can also match before a
    // final newline.
    for (const char* notPhone : {"812345678", "08123456789", "0812345678\n", "081234567a"})
        EXPECT_FALSE(isPriceCheckShopPhone(QString::fromLatin1(notPhone))) << notPhone;
}

// The published text must not move between versions of the program: every
// device compares digests. The digests below are of this fixed catalog.
TEST(PriceCheckCatalog, AWorkerBuildGivesTheCommittedTextOfAFixedCatalog) {
    QList<Product> products;
    for (int i = 0; i < 1000; ++i) {
        // Prices and flags follow from the index, so the catalog is the same in each run: product
        // 7 costs 10 + 7 + 0.75 = 17.75 and has an open price, but no image or promotion. Changing
        // any published value here moves both digests below.
        Product p = product(QStringLiteral("p_%1").arg(i, 4, 10, QLatin1Char('0')),
                            {QString::number(8850000000 + i)}, 10 + i % 90 + (i % 4) * 0.25);
        p.name = QStringLiteral("น้ำดื่มตราช้าง ขนาด 600 มล. %1").arg(i);
        p.unit = QStringLiteral("ขวด");
        if (i % 3 == 0) p.imageUrl = QStringLiteral("https://img.example/p/%1.jpg").arg(i);
        p.enablePromo = i % 5 == 0;
        p.promoPrice = p.enablePromo ? 9.5 : 0;
        p.openPrice = i % 7 == 0;
        products << p;
    }
    // Keeps the catalog large enough for the worker path; a higher threshold would otherwise turn
    // this into a second direct build.
    ASSERT_GE(products.size(), kPriceCheckWorkerProducts);
    const PriceCheckSnapshot direct = priceCheckCatalog(kStore, products);
    std::optional<PriceCheckSnapshot> built;
    // The lambda captures nothing, because the closure is gone once this statement ends while the
    // coroutine may still be suspended. The list is a parameter and lives in the coroutine's
    // frame; `built` outlives the loop below.
    [](QList<Product> list, std::optional<PriceCheckSnapshot>& out) -> QCoro::Task<void> {
        out = co_await priceCheckSnapshotOf(kStore, std::move(list));
    }(products, built);
    // Lets the worker finish and then runs the event loop, so that the coroutine can resume. The
    // bound turns a build that never returns into a failed assertion.
    for (int i = 0; i < 1000 && !built; ++i) {
        platform::waitForWorkers();
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(built);
    EXPECT_EQ(built->catalogGzipBase64, direct.catalogGzipBase64);
    EXPECT_EQ(built->productCount, 1000);
    EXPECT_EQ(direct.catalogSha256.toStdString(),
              "8b86ce96b61763548399344fe008ba2415369d1db297089d248a4f07fd208557");
    // Hashes the Base64 text, so this also pins the compressed bytes, which the digest of the JSON
    // does not cover.
    EXPECT_EQ(crypto::sha256Hex(direct.catalogGzipBase64.toUtf8()).toStdString(),
              "c2e153208176886b2a3b8b766972e3071ba6156c16289a232873e302847e4fa6");
}
