/*
 * Checks PriceCheckStore on a test cloud: publishing, loading and switching a link, the shops it
 * refuses, short codes fetched from the function, and the cell that hands links to the rest of the
 * program. Calls that need only the cloud go through cloud.run, while loads that may ask the
 * function over HTTP go through awaitReal. Tests compare the returned link with the document read
 * back from the cloud, and the function's request count shows whether it was asked.
 */
#include "app/services/price_check/price_check_store.h"

#include <QRegularExpression>

#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/services/price_check/price_check_cells.h"
#include "price_check_test_support.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;
using Reply = LoopbackHttpServer::Reply;

namespace {

class PriceCheckStoreTest : public PriceCheckTest {
protected:
    QList<Product> products{priceCheckProduct("p1", "8850001"),
                            priceCheckProduct("p2", "8850002", 25.5)};

    // Runs the queued steps of a cell's load without moving the clock.
    void settleCells() {
        for (int i = 0; i < 5; ++i) cloud.advance(0);
    }
    PriceCheckLink publish(const QString& name = QStringLiteral("ร้านทดสอบ"),
                           const QString& storeId = QString::fromLatin1(kShop)) {
        return cloud.run(store.publish(products, name, storeId));
    }
    // Gives a null Json when the shop has no document.
    Json stored(const QString& storeId = QString::fromLatin1(kShop)) {
        return cloud.read(docPath(storeId)).value_or(Json());
    }
    // A document as a till published it earlier.
    void putLink(const QString& storeId, bool enabled, const QString& token = "tok-1") {
        // Written straight to the cloud, so the test chooses the token and the switch, which
        // publish would otherwise set or carry over.
        Json doc = Json::object();
        doc["catalogGzipBase64"] = "";
        doc["catalogSha256"] = "old";
        doc["productCount"] = 1;
        doc["storeId"] = jsonText(storeId);
        doc["shopName"] = "ร้านเดิม";
        doc["schema"] = "price_check_v1";
        doc["token"] = jsonText(token);
        doc["enabled"] = enabled;
        cloud.put(docPath(storeId), doc);
    }
};

}  // namespace

TEST_F(PriceCheckStoreTest, PublishWritesTheWholeDocumentOnceForOneCatalogAndName) {
    // The padded name is stored trimmed, so the unpadded one further down counts as the same name.
    const PriceCheckLink first = publish(QStringLiteral("  ร้านทดสอบ "));
    const Json doc = stored();
    QStringList keys;
    for (auto it = doc.begin(); it != doc.end(); ++it) keys << qstr(it.key());
    // Sorted because only the set of members matters here, not their order.
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"catalogGzipBase64", "catalogSha256", "enabled", "productCount",
                                 "schema", "shopName", "storeId", "token", "updatedAt"}));
    EXPECT_EQ(doc["shopName"], "ร้านทดสอบ");
    EXPECT_EQ(doc["schema"], "price_check_v1");
    EXPECT_EQ(doc["productCount"], 2);
    EXPECT_TRUE(doc["enabled"].get<bool>());
    EXPECT_EQ(first.catalogSha256, priceCheckCatalog(shop, products).catalogSha256);
    EXPECT_TRUE(first.enabled);
    // Anchored, so the token must be exactly 43 characters of an alphabet that needs no escaping
    // in an address.
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern("[A-Za-z0-9_-]{43}"))
                    .match(first.token)
                    .hasMatch());
    EXPECT_EQ(first.url(), QLatin1String(settings::kWebHost) + QStringLiteral("/0812345678"));

    // Moves the clock so that a second write would show as a different updatedAt.
    cloud.advance(5000);
    const PriceCheckLink same = publish(QStringLiteral("ร้านทดสอบ"));
    EXPECT_EQ(stored()["updatedAt"], doc["updatedAt"]) << "nothing written";
    EXPECT_EQ(same, first);

    // A new name alone writes again, with the same token.
    cloud.advance(5000);
    const PriceCheckLink renamed = publish(QStringLiteral("ร้านใหม่"));
    EXPECT_NE(stored()["updatedAt"], doc["updatedAt"]);
    EXPECT_EQ(renamed.shopName, QStringLiteral("ร้านใหม่"));
    // The token is part of legacy addresses, so a new one at each publish would break those
    // already handed out.
    EXPECT_EQ(renamed.token, first.token);
    // No phone-shaped shop asks the function for a short code.
    EXPECT_TRUE(function.requests().empty());
}

TEST_F(PriceCheckStoreTest, ASwitchedOffLinkStaysOffAcrossPublishes) {
    publish();
    cloud.run(store.setEnabled(shop, false));
    EXPECT_FALSE(stored()["enabled"].get<bool>());
    // Changes the digest, so the publish really writes and could have switched the link on again.
    products[0].price = 99;
    const PriceCheckLink republished = publish();
    EXPECT_FALSE(republished.enabled);
    EXPECT_FALSE(stored()["enabled"].get<bool>());
    EXPECT_EQ(stored()["catalogSha256"], jsonText(republished.catalogSha256));

    const auto loaded = cloud.run(store.load(shop));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_FALSE(loaded->enabled);
    EXPECT_EQ(loaded->token, republished.token);
    cloud.run(store.setEnabled(shop, true));
    EXPECT_TRUE(cloud.run(store.load(shop))->enabled);
}

TEST_F(PriceCheckStoreTest, GuardsOfTheDemoDeviceOnlyAndUnknownShops) {
    const QString demo = DemoShop::storeId();
    // For a shop without cloud features, loading gives no link, but publishing and switching
    // raise: a screen can ask for the link without handling an error.
    EXPECT_FALSE(cloud.run(store.load(demo)).has_value());
    EXPECT_EQ(failure(store.publish(products, "x", demo)), DemoShop::cloudFeatureMessage());
    EXPECT_EQ(failure(store.setEnabled(demo, true)), DemoShop::cloudFeatureMessage());

    const QString local = QStringLiteral("0822222222");
    cloud.makeDeviceOnly(local);
    EXPECT_FALSE(cloud.run(store.load(local)).has_value());
    EXPECT_EQ(failure(store.publish(products, "x", local)),
              LocalShopCloudScope::deviceOnlyMessage());
    EXPECT_EQ(failure(store.setEnabled(local, true)), LocalShopCloudScope::deviceOnlyMessage());

    // A malformed id raises even on load, unlike the demo and device-only shops. A slash would
    // change the document path, and a trailing newline must not pass as a phone number.
    for (const char* bad : {"abc", "store/with/slash", "0812345678\n"}) {
        EXPECT_EQ(failure(store.load(QString::fromLatin1(bad))), QStringLiteral("รหัสร้านไม่ถูกต้อง"))
            << bad;
        EXPECT_EQ(failure(store.publish(products, "x", QString::fromLatin1(bad))),
                  QStringLiteral("รหัสร้านไม่ถูกต้อง"));
    }

    EXPECT_FALSE(cloud.run(store.load(shop)).has_value()) << "no document yet";
    try {
        // Switching updates an existing document and never creates one, so the cloud's NotFound
        // comes through to the caller.
        cloud.run(store.setEnabled(shop, true));
        ADD_FAILURE() << "updated a missing document";
    } catch (const CloudError& e) {
        EXPECT_TRUE(e.is(CloudErrorCode::NotFound));
    }

    // Without a cloud client.
    EngineFixture offline;
    PriceCheckApi offlineApi(*offline.ctx, function.baseUrl());
    PriceCheckStore offlineStore(*offline.ctx, offlineApi);
    try {
        offline.run(offlineStore.load(shop));
        ADD_FAILURE() << "loaded without a cloud";
    } catch (const StateError& e) {
        // Having no cloud raises instead of giving an empty result, which would read as a shop
        // without a link.
        EXPECT_EQ(e.message(), QStringLiteral("กรุณาเชื่อมต่อคลาวด์แล้วลองใหม่"));
    }
}

TEST_F(PriceCheckStoreTest, ShortCodesComeFromTheFunctionOncePerStoreAndToken) {
    // Not phone-shaped, so a load needs a short code for the address and asks the function.
    const QString id = QStringLiteral("store_ab12cd34");
    putLink(id, true);
    function.enqueue(Reply::json(200, R"({"shopName":"ร้านเดิม","shortCode":"AbCdEfGh12345678"})"));

    const auto link = awaitReal(store.load(id));
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(link->shortCode, QStringLiteral("AbCdEfGh12345678"));
    EXPECT_EQ(link->url(),
              QLatin1String(settings::kWebHost) + QStringLiteral("/p/AbCdEfGh12345678"));
    ASSERT_EQ(function.requests().size(), 1u);
    EXPECT_EQ(jsonParseUtf8(function.requests()[0].body),
              jsonParse(R"({"storeId":"store_ab12cd34","token":"tok-1"})"));

    // No reply is queued for this load: the code has to come from what the store kept for this id
    // and token.
    EXPECT_EQ(awaitReal(store.load(id))->shortCode, QStringLiteral("AbCdEfGh12345678"));
    EXPECT_EQ(function.requests().size(), 1u) << "answered from the cache";

    // A new token is a new key; a code of the wrong shape is not taken.
    putLink(id, true, QStringLiteral("tok-2"));
    function.enqueue(Reply::json(200, R"({"shortCode":"short"})"));
    const auto fresh = awaitReal(store.load(id));
    EXPECT_TRUE(fresh->shortCode.isEmpty());
    EXPECT_EQ(fresh->url(), fresh->legacyUrl());
    // The fallback carries the token of the new document, not the one cached before.
    EXPECT_TRUE(fresh->url().endsWith(QStringLiteral("?key=tok-2")));
    EXPECT_EQ(function.requests().size(), 2u);

    // A failing function leaves the legacy address; a switched-off link never asks.
    function.enqueue(Reply::json(500, R"({"message":"พัง"})"));
    EXPECT_TRUE(awaitReal(store.load(id))->shortCode.isEmpty());
    putLink(id, false, QStringLiteral("tok-3"));
    EXPECT_TRUE(awaitReal(store.load(id))->shortCode.isEmpty());
    // Three requests in all: one for tok-1, two for tok-2 because the malformed code was not kept,
    // and none for tok-3, whose link is off.
    EXPECT_EQ(function.requests().size(), 3u);
}

TEST_F(PriceCheckStoreTest, TheLinkCellLoadsAndGivesANewObjectOnEachInvalidate) {
    publish();
    auto& cells = cloud.ctx().providers();
    // The first read starts the load and reports Loading; the link is there only after settling.
    EXPECT_EQ(cells.read(priceCheckLinkProvider(shop)).phase, PriceCheckLinkState::Phase::Loading);
    settleCells();
    const auto first = cells.read(priceCheckLinkProvider(shop)).current();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->enabled);

    cloud.run(store.setEnabled(shop, false));
    cells.notifier(priceCheckLinkProvider(shop)).invalidate();
    // Invalidating drops the old link at once, so a reader does not see the outdated switch while
    // the new load runs.
    EXPECT_FALSE(cells.read(priceCheckLinkProvider(shop)).current()) << "loading again";
    settleCells();
    const auto second = cells.read(priceCheckLinkProvider(shop)).current();
    ASSERT_TRUE(second);
    // PriceCheckCatalogSync depends on this: after a reload it compares the stored digest again
    // instead of relying on its own last publish.
    EXPECT_NE(second, first);
    EXPECT_FALSE(second->enabled);

    const QString none = QStringLiteral("0833333333");
    (void)cells.read(priceCheckLinkProvider(none));
    settleCells();
    const PriceCheckLinkState empty = cells.read(priceCheckLinkProvider(none));
    // A shop without a document is Ready with an empty link, which keeps "not set up yet" apart
    // from a failed load.
    EXPECT_EQ(empty.phase, PriceCheckLinkState::Phase::Ready);
    EXPECT_FALSE(empty.link);

    // Fails whichever cloud operation the load uses, so the test does not depend on how the store
    // reads the document.
    cloud.db->injectError(docPath(shop), CloudOps::all(), CloudErrorCode::Unavailable);
    cells.notifier(priceCheckLinkProvider(shop)).invalidate();
    settleCells();
    EXPECT_EQ(cells.read(priceCheckLinkProvider(shop)).phase, PriceCheckLinkState::Phase::Failed);
    EXPECT_TRUE(log.contains(QStringLiteral("price check link load failed")));
}
