/*
 * Drives the public price check page against loopback HTTP servers, from the shop's first load
 * through typed and scanned lookups to the product card, the error texts and the routes. The
 * fixture points the price check API at one server, which picks its answer from lookupReply or
 * shopReply by the request body, so a test sets the reply before it triggers the request. The
 * page's state tells when a step is over: the helpers move virtual time and real sockets until
 * busy clears, and only then are the widgets checked.
 */
#include "app/features/share/price_check_page.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/services/media/product_image_loader.h"
#include "app/services/price_check/price_check_cells.h"
#include "app/services/routing/app_router_cell.h"
#include "platform/crypto/crypto.h"
#include "platform/json/json.h"
#include "platform/router/navigator.h"
#include "public_page_test_support.h"

using namespace korvanta;
using namespace korvanta::testing;
using Reply = LoopbackHttpServer::Reply;

namespace {

const QString kBadCode = QStringLiteral("กรุณาสแกนหรือกรอกบาร์โค้ดสินค้า");
const QString kConnection = QStringLiteral("เชื่อมต่อไม่ได้ กรุณาตรวจอินเทอร์เน็ตแล้วลองใหม่");

// Splices the product in as raw JSON, so answer("null") yields a real null product, not the text
// "null".
QByteArray answer(const QByteArray& product) {
    return QByteArray(R"({"shopName":"ร้านดี","product":)") + product + "}";
}

class PriceCheckPageTest : public PublicPageTest {
public:
    void SetUp() override {
        engine.settle();
        // The context is replaced before the base SetUp and before a page exists, so pages built
        // later reach the overridden API. The assignment destroys the earlier context, and the new
        // one is handed prefs, kv and an image loader that caches in the temporary folder.
        engine.ctx = std::make_unique<platform::EngineContext>(
            engine.time, std::vector<platform::Override>{
                             priceCheckApiProvider.overrideWith([this](platform::Ref& ref) {
                                 return std::make_unique<PriceCheckApi>(ref.engine(),
                                                                        function.baseUrl());
                             })});
        engine.ctx->set(engine.prefs);
        engine.ctx->set(engine.kv);
        engine.ctx->set(std::make_shared<ProductImageLoader>(*engine.ctx, cacheDir.path()));
        PublicPageTest::SetUp();
        // The replies are read from the fixture at each request, so assigning lookupReply or
        // shopReply between two steps changes the next answer without a new handler. A body with a
        // barcode counts as a lookup, and one without as the load of the shop.
        function.setHandler([this](const LoopbackHttpServer::Request& r) {
            const Json body = platform::jsonParseUtf8(r.body);
            return body.contains("barcode") ? lookupReply : shopReply;
        });
    }

    // Returns once the first load is over or the steps run out, whether or not it succeeded, so a
    // test that depends on the shop being loaded has to check state().ready itself.
    PriceCheckPage* open(PriceCheckPageInputs inputs = {
                             QStringLiteral("0812345678"), QStringLiteral("k"), {}, {}}) {
        page = new PriceCheckPage(*engine.ctx, std::move(inputs), scanner);
        place(page);
        wait([&] { return !page->state().busy; });
        return page;
    }
    // Waits for a new request as well as for busy to clear, since right after the press the page
    // may not be busy yet. The second wait gives a slow answer more steps. A code the page refuses
    // sends nothing and would use up all 500 steps here.
    void lookup(const QString& typed) {
        type(page, "customer_price_barcode", typed);
        const size_t before = function.requests().size();
        press(page, "price_check_lookup");
        wait([&] { return !page->state().busy && function.requests().size() > before; }, 500);
        wait([&] { return !page->state().busy; });
    }
    QLabel* label(const char* name) { return page->findChild<QLabel*>(QLatin1String(name)); }
    // A missing widget and a hidden one both give false, so a misspelt name would let an
    // EXPECT_FALSE pass unnoticed.
    bool shown(const char* name) {
        QWidget* w = page->findChild<QWidget*>(QLatin1String(name));
        return w && w->isVisible();
    }
    // Needs at least one request to have been received, as back() on an empty list is undefined.
    Json lastBody() const { return platform::jsonParseUtf8(function.requests().back().body); }

    QTemporaryDir cacheDir;
    LoopbackHttpServer function;
    LoopbackHttpServer pictures;
    Reply shopReply = Reply::json(200, R"({"shopName":"ร้านดี"})");
    Reply lookupReply = Reply::json(200, answer("null"));
    // Empty means that the scanner was closed without a code.
    std::optional<QString> scanned;
    int scans = 0;
    // There is no co_await inside, so a scan finishes within the call that starts it. It reads
    // scanned at that moment, so a test sets the code before pressing the button.
    PriceCheckPage::Scanner scanner = [this](QWidget*) -> QCoro::Task<std::optional<QString>> {
        ++scans;
        std::optional<QString> code = scanned;
        co_return code;
    };
    PriceCheckPage* page = nullptr;
};

}  // namespace

TEST(PriceCheckPriceText, FormatsWithCommasAndAtMostTwoDecimals) {
    // Rounding comes before grouping and trailing zeros are dropped: 999.999 rounds to 1000.00,
    // gains its comma and shows as ฿1,000, while 2500.5 keeps its single decimal.
    const std::pair<double, const char*> cases[] = {
        {1250.75, "฿1,250.75"},
        {2500.5, "฿2,500.5"},
        {20, "฿20"},
        {0, "฿0"},
        {19.99, "฿19.99"},
        {999.999, "฿1,000"},
        {1234567.891, "฿1,234,567.89"},
        {0.05, "฿0.05"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(priceCheckPriceText(value), QString::fromUtf8(text)) << value;
}

TEST_F(PriceCheckPageTest, ProductAnswersShowAsTheirCard) {
    const QString dataUri = QStringLiteral("data:image/png;base64,") +
                            platform::crypto::base64Encode(smallPng(Qt::darkGreen, {60, 30}));
    // Serves the same PNG as the data URI, so the embedded and the web picture differ only in how
    // they reach the page. The JSON content type set by Reply::json is replaced with the image's
    // own.
    pictures.setHandler([](const LoopbackHttpServer::Request&) {
        Reply r = Reply::json(200, smallPng(Qt::darkGreen, {60, 30}));
        r.headers = {{"Content-Type", "image/png"}};
        return r;
    });
    struct Case {
        const char* name;
        QByteArray product;
        bool notFound;
        QString price;
        std::optional<QString> unit;
        std::optional<QString> listPrice;
        std::optional<bool> picture;  // none: no picture area
    };
    // An open price hides both the number and the unit even though the answer carries 35 and a
    // unit. For pictures, true means that one is shown and false that the area is there but the
    // address was refused or its data could not be decoded.
    const Case cases[] = {
        {"null product", "null", true, {}, {}, {}, {}},
        {"plain product",
         R"({"name":"น้ำดื่ม","barcode":"8850001","price":1250.75,"unit":"ขวด","imageUrl":""})",
         false,
         QStringLiteral("฿1,250.75"),
         QStringLiteral("ต่อ ขวด"),
         {},
         {}},
        {"open price with a price",
         R"({"name":"ผักสด","barcode":"2001","price":35,"openPrice":true,"unit":"กก."})",
         false,
         QStringLiteral("สอบถามราคาที่ร้าน"),
         std::nullopt,
         {},
         {}},
        {"promotion",
         R"({"name":"ขนม","barcode":"885","price":99,"listPrice":2500.5,"unit":"ชิ้น"})",
         false,
         QStringLiteral("฿99"),
         QStringLiteral("ต่อ ชิ้น"),
         QStringLiteral("฿2,500.5"),
         {}},
        {"embedded picture",
         R"({"name":"ภาพ","barcode":"1","price":20,"unit":"ชิ้น","imageUrl":")" + dataUri.toLatin1() +
             "\"}",
         false,
         QStringLiteral("฿20"),
         QStringLiteral("ต่อ ชิ้น"),
         {},
         true},
        {"web picture",
         R"({"name":"ภาพ","barcode":"1","price":20,"unit":"ชิ้น","imageUrl":")" +
             pictures.baseUrl().toLatin1() + "/p.png\"}",
         false,
         QStringLiteral("฿20"),
         QStringLiteral("ต่อ ชิ้น"),
         {},
         true},
        {"local file refused",
         R"({"name":"ภาพ","barcode":"1","price":20,"unit":"ชิ้น","imageUrl":"file:///etc/hostname"})",
         false,
         QStringLiteral("฿20"),
         QStringLiteral("ต่อ ชิ้น"),
         {},
         false},
        {"undecodable data",
         R"({"name":"ภาพ","barcode":"1","price":20,"unit":"ชิ้น","imageUrl":"data:image/png;base64,AAAA"})",
         false,
         QStringLiteral("฿20"),
         QStringLiteral("ต่อ ชิ้น"),
         {},
         false},
        {"markup name",
         R"({"name":"<b>x</b>","barcode":"1","price":20,"unit":"ชิ้น"})",
         false,
         QStringLiteral("฿20"),
         QStringLiteral("ต่อ ชิ้น"),
         {},
         {}},
    };
    open();
    ASSERT_TRUE(page->state().ready);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The typed code is the same in each round and has no bearing on the answer; the product
        // comes from this reply alone.
        lookupReply = Reply::json(200, answer(c.product));
        lookup(QStringLiteral("885"));
        EXPECT_TRUE(page->state().searched);
        EXPECT_EQ(shown("price_check_not_found"), c.notFound);
        EXPECT_EQ(shown("customer_product_card"), !c.notFound);
        if (c.notFound) continue;
        EXPECT_EQ(label("customer_product_price")->text(), c.price);
        EXPECT_EQ(shown("customer_product_unit"), c.unit.has_value());
        if (c.unit) EXPECT_EQ(label("customer_product_unit")->text(), *c.unit);
        EXPECT_EQ(shown("customer_product_list_price"), c.listPrice.has_value());
        EXPECT_EQ(shown("customer_product_promo"), c.listPrice.has_value());
        if (c.listPrice) {
            EXPECT_EQ(label("customer_product_list_price")->text(), *c.listPrice);
            EXPECT_TRUE(label("customer_product_list_price")->font().strikeOut());
        }
        auto* picture = page->findChild<EmbeddedPriceImage*>();
        EXPECT_EQ(picture != nullptr, c.picture.has_value());
        if (picture && c.picture) {
            // Pictures load asynchronously, so showsPicture() is final only once the image has
            // settled. A refused or undecodable one must settle too, and still carry a pixmap to
            // draw.
            ASSERT_TRUE(wait([&] { return picture->settled(); }));
            EXPECT_EQ(picture->showsPicture(), *c.picture);
            EXPECT_FALSE(picture->pixmap().isNull());
        }
        EXPECT_EQ(label("customer_product_name")->textFormat(), Qt::PlainText);
    }
    // Only the web picture was fetched; the file address never left the page.
    EXPECT_EQ(pictures.requests().size(), 1u);
    // Index 3 is the promotion row, looked up again so that the saved picture has the struck list
    // price in it. Reordering the table changes what is saved.
    lookupReply = Reply::json(200, answer(cases[3].product));
    lookup(QStringLiteral("885"));
    shot(window.get(), "price_check_product");
}

TEST_F(PriceCheckPageTest, AFailedFirstLoadOffersRetryAndKeepsLookupsClosed) {
    struct Case {
        const char* name;
        Reply reply;
        QString error;
        qint64 advanceMs;
    };
    // Only the hanging case moves the clock: its server never answers, so the page can leave busy
    // only through the API's timeout. The other two fail on the answer itself, and the refusal's
    // own message is shown as it came.
    const Case cases[] = {
        {"refused", Reply::json(404, R"({"message":"ไม่พบร้าน"})"), QStringLiteral("ไม่พบร้าน"), 0},
        {"no shop name", Reply::json(200, R"({"product":null})"),
         QStringLiteral("ยังเช็กราคาไม่ได้ กรุณาลองใหม่"), 0},
        {"hanging", Reply::hanging(), kConnection, PriceCheckApi::kTimeoutMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shopReply = c.reply;
        // The server's request list grows over all rounds, so the count is taken anew for each
        // one.
        const int sent = int(function.requests().size());
        // Built without open(), which would keep stepping virtual time while busy and so run into
        // the hanging case before its checks.
        page = new PriceCheckPage(*engine.ctx, {QStringLiteral("0812345678"), {}, {}, {}}, scanner);
        place(page);
        if (c.advanceMs) {
            // The request has to reach the server before the clock jumps. The 20 steps then show
            // that the page keeps waiting, and advancing by the whole timeout on top of them
            // passes the deadline.
            ASSERT_TRUE(function.waitForRequests(sent + 1));
            wait([] { return false; }, 20);
            EXPECT_TRUE(page->state().busy);
            engine.time.advance(c.advanceMs);
        }
        ASSERT_TRUE(wait([&] { return !page->state().busy; }));
        EXPECT_FALSE(page->state().ready);
        EXPECT_EQ(label("price_check_error")->text(), c.error);
        EXPECT_TRUE(shown("price_check_retry"));
        EXPECT_TRUE(child<PosButton>(page, "price_check_retry")->isEnabled());
        EXPECT_FALSE(child<PosButton>(page, "customer_price_scan")->isEnabled());
        EXPECT_FALSE(child<QLineEdit>(page, "customer_price_barcode")->isEnabled());
        EXPECT_FALSE(child<PosButton>(page, "price_check_lookup")->isEnabled());
        // Without a loaded shop the bar shows the general title; after the retry succeeds it shows
        // the shop's name.
        EXPECT_EQ(page->findChild<PosChromeAppBar*>()->titleLabel()->text(),
                  QStringLiteral("เช็กราคาสินค้า"));

        shopReply = Reply::json(200, R"({"shopName":"ร้านดี"})");
        press(page, "price_check_retry");
        ASSERT_TRUE(wait([&] { return page->state().ready && !page->state().busy; }));
        EXPECT_FALSE(shown("price_check_retry"));
        EXPECT_FALSE(shown("price_check_error"));
        EXPECT_EQ(page->findChild<PosChromeAppBar*>()->titleLabel()->text(),
                  QStringLiteral("ร้านดี"));
        EXPECT_TRUE(child<PosButton>(page, "customer_price_scan")->isEnabled());
        delete page;
    }
}

TEST_F(PriceCheckPageTest, CodesAreTrimmedAndCheckedBeforeAnyRequest) {
    open();
    lookupReply = Reply::json(200, answer(R"({"name":"น้ำ","barcode":"8850001","price":7})"));
    lookup(QStringLiteral(" 8850001 "));
    EXPECT_EQ(lastBody()["barcode"], "8850001");
    EXPECT_EQ(child<QLineEdit>(page, "customer_price_barcode")->text(), QStringLiteral("8850001"));
    ASSERT_TRUE(shown("customer_product_card"));

    const size_t sent = function.requests().size();
    // One case for each way to be refused: 65 characters is one over the limit of 64, then a space
    // inside, a Thai digit, which is a digit in Unicode but not an allowed character, and blanks
    // that trim to nothing.
    for (const QString& bad : {QString(65, QLatin1Char('1')), QStringLiteral("885 0001"),
                               QStringLiteral("885๑"), QStringLiteral("   ")}) {
        SCOPED_TRACE(bad.toStdString());
        type(page, "customer_price_barcode", bad);
        press(page, "price_check_lookup");
        // Nothing is expected to happen, so there is no condition to wait for. The 20 steps give a
        // wrongly sent request time to arrive before the requests are counted after the loop.
        wait([] { return false; }, 20);
        EXPECT_EQ(label("price_check_error")->text(), kBadCode);
        // The product shown before stays.
        EXPECT_TRUE(shown("customer_product_card"));
    }
    EXPECT_EQ(function.requests().size(), sent);
    // 64 characters of the allowed kinds pass.
    lookup(QString(60, QLatin1Char('A')) + QStringLiteral("._-9"));
    EXPECT_EQ(function.requests().size(), sent + 1);
    EXPECT_FALSE(shown("price_check_error"));
}

TEST_F(PriceCheckPageTest, AFailedLookupShowsOnlyItsMessageAndStaysReady) {
    open();
    lookupReply = Reply::json(200, answer(R"({"name":"น้ำ","barcode":"1","price":7})"));
    lookup(QStringLiteral("1"));
    ASSERT_TRUE(shown("customer_product_card"));

    // The first lookup put a card on screen, so this one proves that a failed request takes it
    // away. A code refused before sending leaves the card in place instead.
    lookupReply = Reply::json(500, R"({"message":"ระบบขัดข้อง"})");
    lookup(QStringLiteral("2"));
    EXPECT_EQ(label("price_check_error")->text(), QStringLiteral("ระบบขัดข้อง"));
    EXPECT_FALSE(page->state().searched);
    EXPECT_FALSE(shown("customer_product_card"));
    EXPECT_FALSE(shown("price_check_not_found"));
    // Retry belongs to the first load. After a failed lookup the shop is still loaded, so the
    // lookup button stays enabled and serves for trying again.
    EXPECT_FALSE(shown("price_check_retry"));
    EXPECT_TRUE(page->state().ready);
    EXPECT_TRUE(child<PosButton>(page, "price_check_lookup")->isEnabled());
}

TEST_F(PriceCheckPageTest, AScanLooksUpItsCodeAndAClosedScannerChangesNothing) {
    open();
    const size_t sent = function.requests().size();
    // scanned is still empty here, so this press acts as a scanner closed without a code: the scan
    // is counted, but no request, error or result follows.
    press(page, "customer_price_scan");
    wait([] { return false; }, 20);
    EXPECT_EQ(scans, 1);
    EXPECT_FALSE(page->state().scanning);
    EXPECT_EQ(function.requests().size(), sent);
    EXPECT_FALSE(shown("price_check_error"));
    EXPECT_FALSE(page->state().searched);

    scanned = QStringLiteral(" 8850002 ");
    press(page, "customer_price_scan");
    ASSERT_TRUE(wait([&] { return page->state().searched; }));
    EXPECT_EQ(scans, 2);
    EXPECT_EQ(lastBody()["barcode"], "8850002");
    // lookupReply still has its default null product, so a completed search ends in the not-found
    // notice.
    EXPECT_TRUE(shown("price_check_not_found"));
    EXPECT_FALSE(page->state().scanning);
}

TEST_F(PriceCheckPageTest, EachRouteNamesTheShopItsOwnWay) {
    registerPriceCheckPages(*engine.ctx, scanner);
    platform::Router& router = engine.ctx->providers().read(appRouterProvider);
    router.navigator()->resize(390, 844);
    router.navigator()->show();
    struct Case {
        const char* location;
        const char* body;
    };
    // Each address form has its own request body. A missing key is sent as an empty token instead
    // of being left out, and the bare shop number goes under another field name. The bodies are
    // compared byte for byte, so field order and spacing count too.
    const Case cases[] = {
        {"/p/AbCdEfGh12345678", R"({"shortCode":"AbCdEfGh12345678"})"},
        {"/price-check/0812345678?key=k1", R"({"storeId":"0812345678","token":"k1"})"},
        {"/price-check/0812345678", R"({"storeId":"0812345678","token":""})"},
        {"/0812345678", R"({"publicStoreId":"0812345678"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        const size_t before = function.requests().size();
        router.go(QLatin1String(c.location));
        ASSERT_TRUE(wait([&] { return function.requests().size() > before; }));
        EXPECT_EQ(function.requests().back().body, QByteArray(c.body));
        auto* shown = qobject_cast<PriceCheckPage*>(router.currentPage());
        ASSERT_NE(shown, nullptr);
        // Waiting for the load to finish keeps this route's request from being counted as the next
        // one's.
        ASSERT_TRUE(wait([&] { return shown->state().ready; }));
    }
}
