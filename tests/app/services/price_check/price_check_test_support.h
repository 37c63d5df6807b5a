/*
 * Points an api at the loopback server's address and a store at that api, both sharing one cloud
 * context, so tests exercise the two together. The failure() helper turns a task's outcome into
 * text that a test can compare.
 */
#pragma once
// An engine with an in-process cloud and a loopback price-check function.

#include <gtest/gtest.h>

#include "app/services/price_check/price_check_api.h"
#include "app/services/price_check/price_check_store.h"
#include "app/services/sync/cloud/cloud_test_support.h"
#include "platform/json/json.h"
#include "support/loopback_http_server.h"

namespace korvanta::testing {

inline Product priceCheckProduct(const QString& id, const QString& barcode, double price = 10,
                                 const QString& storeId = QString::fromLatin1(kShop)) {
    Product p;
    p.id = id;
    p.storeId = storeId;
    p.name = QStringLiteral("สินค้า ") + id;
    p.price = price;
    p.barcodes = {barcode};
    return p;
}

class PriceCheckTest : public ::testing::Test {
protected:
    // Order matters: members are built from top to bottom, so cloud and function exist before api
    // reads ctx() and baseUrl(), and api exists before store takes it.
    CloudEngine cloud;
    LoopbackHttpServer function;
    PriceCheckApi api{cloud.ctx(), function.baseUrl()};
    PriceCheckStore store{cloud.ctx(), api};
    platform::LogCapture log;
    const QString shop = QString::fromLatin1(kShop);

    static QString docPath(const QString& storeId) {
        return QStringLiteral("shopPriceChecks/") + storeId;
    }
    // The Thai or cloud text a task failed with.
    template <typename T>
    QString failure(QCoro::Task<T> task, bool network = false) {
        // The network flag picks awaitReal over cloud.run. Only platform::Error becomes text;
        // other exceptions escape to the test.
        try {
            if (network)
                awaitReal(std::move(task));
            else
                cloud.run(std::move(task));
        } catch (const platform::Error& e) {
            return e.message();
        }
        return QStringLiteral("(succeeded)");
    }
};

}  // namespace korvanta::testing
