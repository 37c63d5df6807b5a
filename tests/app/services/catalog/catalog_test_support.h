#pragma once
// An engine with an in-process cloud, and reading and writing the raw
// preference values and cloud documents the catalog stores keep.

#include <optional>

#include "app/services/sync/cloud/cloud_test_support.h"
#include "app/services/sync/shop_cloud_sync.h"

namespace korvanta::testing {

inline platform::Json parseJson(const char* text) {
    return platform::jsonParse(QString::fromUtf8(text));
}

class CatalogStoreTest : public ::testing::Test {
protected:
    CloudEngine cloud;
    platform::LogCapture log;
    const QString shop = QString::fromLatin1(kShop);

    platform::PreferenceStore& prefs() { return *cloud.fixture->prefs; }
    void store(const QString& key, const char* text) {
        ASSERT_TRUE(cloud.run(prefs().setString(key, QString::fromUtf8(text))));
    }
    std::optional<platform::Json> stored(const QString& key) {
        const auto text = prefs().getString(key);
        if (!text) return std::nullopt;
        return platform::jsonParse(*text);
    }
    // A shop document as another till would have written it.
    void putDoc(const char* collection, const char* text) {
        platform::Json doc = parseJson(text);
        doc["storeId"] = kShop;
        cloud.put(QLatin1String(collection) + QLatin1Char('/') + shop, doc);
    }
    std::optional<platform::Json> doc(const char* collection) {
        return cloud.read(QLatin1String(collection) + QLatin1Char('/') + shop);
    }
};

}  // namespace korvanta::testing
