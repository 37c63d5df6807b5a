/*
 * Tests the cache of decoded data URLs and the two shop logo widgets. The cache belongs to an
 * engine context, so decoding and looking up must use the same one, and each cache test starts
 * with a fresh fixture. For the logos, the choice of bytes is checked first as a plain function,
 * then on a live widget that follows the settings and session providers once the fixture has
 * drained.
 */
#include <QBuffer>
#include <QImage>

#include "app/core/ui/product_thumb_bytes.h"
#include "app/core/ui/shop_logo.h"
#include "ui_test_support.h"

namespace korvanta {
namespace {

using testing::EngineFixture;

// Labels the bytes as PNG whatever they are: "abc" becomes data:image/png;base64,YWJj. The decoder
// does not look at the content, so short text is enough for the cache tests.
QString dataUrl(const QByteArray& bytes) {
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

TEST(ProductThumbBytes, DecodesDataUrlsAndRefusesTheRest) {
    EngineFixture f;
    auto& ctx = *f.ctx;
    EXPECT_EQ(ProductThumbBytes::bytesForDataUrl(ctx, dataUrl("abc")), QByteArray("abc"));
    // Without the base64 mark the part after the comma is percent-decoded, so %20 turns into a
    // space.
    EXPECT_EQ(ProductThumbBytes::bytesForDataUrl(ctx, QStringLiteral("data:text/plain,a%20b")),
              QByteArray("a b"));
    // Refused URLs must leave the count alone, so failures take no room in the cache. The list
    // covers another scheme, bad base64, a missing comma, a broken percent escape and empty text.
    const int before = ProductThumbBytes::cacheOf(ctx).count();
    for (const char* bad : {"https://x.test/a.png", "data:image/png;base64,@@@", "data:nocomma",
                            "data:text/plain,%zz", ""})
        EXPECT_FALSE(ProductThumbBytes::bytesForDataUrl(ctx, QString::fromLatin1(bad))) << bad;
    EXPECT_EQ(ProductThumbBytes::cacheOf(ctx).count(), before);
}

TEST(ProductThumbBytes, EvictsTheLeastRecentlyUsedBeyond256) {
    EngineFixture f;
    auto& ctx = *f.ctx;
    auto& cache = ProductThumbBytes::cacheOf(ctx);
    const auto url = [](int i) { return dataUrl(QByteArray::number(i)); };
    // 257 different URLs are one more than fits, so number 0, the oldest, drops out and 1 stays.
    for (int i = 0; i < 257; ++i) ProductThumbBytes::bytesForDataUrl(ctx, url(i));
    EXPECT_EQ(cache.count(), 256);
    EXPECT_FALSE(cache.contains(url(0)));
    EXPECT_TRUE(cache.contains(url(1)));

    EngineFixture g;
    auto& cache2 = ProductThumbBytes::cacheOf(*g.ctx);
    // Exactly 256 entries fill the cache without pushing one out. Reading 0 again makes 1 the
    // oldest, so adding 256 evicts 1.
    for (int i = 0; i < 256; ++i) ProductThumbBytes::bytesForDataUrl(*g.ctx, url(i));
    ProductThumbBytes::bytesForDataUrl(*g.ctx, url(0));  // the first becomes the newest
    ProductThumbBytes::bytesForDataUrl(*g.ctx, url(256));
    EXPECT_TRUE(cache2.contains(url(0)));
    EXPECT_FALSE(cache2.contains(url(1)));
    // Engines keep their own caches.
    EXPECT_FALSE(cache.contains(url(0)));
}

TEST(ProductThumbBytes, BoundsTheTotalAt16MiB) {
    EngineFixture f;
    auto& ctx = *f.ctx;
    auto& cache = ProductThumbBytes::cacheOf(ctx);
    const qint64 mib = 1024 * 1024;
    const QString a = dataUrl(QByteArray(10 * mib, 'a'));
    const QString b = dataUrl(QByteArray(10 * mib, 'b'));
    // 10 + 10 MiB is over 16, so the older entry goes although the count is only two. The limit is
    // on decoded bytes, not on the longer base64 text.
    ProductThumbBytes::bytesForDataUrl(ctx, a);
    ProductThumbBytes::bytesForDataUrl(ctx, b);
    EXPECT_FALSE(cache.contains(a));
    EXPECT_TRUE(cache.contains(b));
    // Exactly 16 MiB is still accepted, but only by emptying the rest of the cache, hence a count
    // of 1.
    const QString exact = dataUrl(QByteArray(16 * mib, 'e'));
    EXPECT_EQ(ProductThumbBytes::bytesForDataUrl(ctx, exact)->size(), 16 * mib);
    EXPECT_TRUE(cache.contains(exact));
    EXPECT_EQ(cache.count(), 1);
    EXPECT_EQ(cache.totalBytes(), 16 * mib);
    // One byte more is still decoded and returned, just not kept, and it does not push out the
    // entry already there.
    const QString over = dataUrl(QByteArray(16 * mib + 1, 'o'));
    EXPECT_EQ(ProductThumbBytes::bytesForDataUrl(ctx, over)->size(), 16 * mib + 1);
    EXPECT_FALSE(cache.contains(over));
    EXPECT_TRUE(cache.contains(exact));
}

QByteArray pngBytes(QColor color) {
    QImage img(20, 10, QImage::Format_RGB32);
    img.fill(color);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return out;
}

SessionPtr sessionOf(const QString& storeId) {
    auto s = std::make_shared<StoreSession>();
    s->storeId = storeId;
    return s;
}

TEST(ShopHeaderLogo, ShowsOnlyTheSessionShopsLogo) {
    ShopSettings settings;
    settings.storeId = QStringLiteral("0812345678");
    settings.logoBytes = QByteArray("png");
    EXPECT_TRUE(ShopHeaderLogo::logoBytesFor(settings, nullptr));
    // The ids differ as text but mean the same phone number: 66 is Thailand's country code and
    // stands in for the leading 0. Without a session, as above, the logo is accepted as it is.
    EXPECT_TRUE(ShopHeaderLogo::logoBytesFor(settings, sessionOf(QStringLiteral("66812345678"))));
    EXPECT_FALSE(ShopHeaderLogo::logoBytesFor(settings, sessionOf(QStringLiteral("0899999999"))));
    settings.logoBytes = QByteArray();
    EXPECT_FALSE(ShopHeaderLogo::logoBytesFor(settings, nullptr));
}

class LogoTest : public testing::UiTest {};

TEST_F(LogoTest, HeaderLogoFollowsTheCells) {
    auto& providers = engine.ctx->providers();
    auto* logo = new ShopHeaderLogo(24, window.get());
    logo->resize(44, 44);
    showWindow(100, 100);
    EXPECT_EQ(logo->face(), ShopHeaderLogo::Face::shopIcon);

    ShopSettings settings;
    settings.storeId = QStringLiteral("0812345678");
    settings.logoBytes = pngBytes(Qt::blue);
    providers.set(shopSettingsProvider, settings);
    providers.set(sessionProvider, sessionOf(QStringLiteral("0812345678")));
    // Provider changes reach the widget only with the drain, so the face is read after it.
    drain();
    EXPECT_EQ(logo->face(), ShopHeaderLogo::Face::logo);
    const QImage img = testing::grabImage(logo);
    EXPECT_TRUE(testing::near(img.pixelColor(22, 22), QColor(Qt::blue), 2));

    providers.set(sessionProvider, sessionOf(QStringLiteral("0899999999")));
    drain();
    EXPECT_EQ(logo->face(), ShopHeaderLogo::Face::shopIcon);

    settings.logoBytes = QByteArray("not an image");
    providers.set(shopSettingsProvider, settings);
    // The session goes back to the matching shop. Otherwise the widget would show the shop icon
    // and never try the unreadable bytes.
    providers.set(sessionProvider, sessionOf(QStringLiteral("0812345678")));
    drain();
    EXPECT_EQ(logo->face(), ShopHeaderLogo::Face::brokenLogo);
}

TEST_F(LogoTest, HomeLogoNeverBelow44AndGoesHome) {
    int taps = 0;
    auto* small = new ShopHomeLogo([&] { ++taps; }, 38, 12, 22, window.get());
    auto* big = new ShopHomeLogo({}, 52, 12, 22, window.get());
    showWindow(200, 100);
    EXPECT_EQ(small->size(), QSize(44, 44));
    EXPECT_EQ(big->size(), QSize(52, 52));
    EXPECT_EQ(small->objectName(), QStringLiteral("shop_home_logo"));
    EXPECT_EQ(small->toolTip(), QStringLiteral("กลับหน้าขาย"));
    EXPECT_EQ(small->accessibleName(), QStringLiteral("โลโก้ร้าน กลับหน้าขาย"));
    // The button grows from 38 to 44 but the logo keeps its 38, centred with (44 - 38) / 2 = 3 on
    // each side. The 52 one is already large enough and stays as asked.
    EXPECT_EQ(small->headerLogo()->geometry(), QRect(3, 3, 38, 38));
    small->click();
    EXPECT_EQ(taps, 1);
}

}  // namespace
}  // namespace korvanta
