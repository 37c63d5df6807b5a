#pragma once
// An engine with an in-process cloud for the record books: raw preference
// values and shop documents, a change counter, and two shops.

#include <QObject>
#include <optional>

#include "app/services/sync/cloud/cloud_test_support.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "platform/state/change_notifier.h"

namespace korvanta::testing {

inline const QString kOtherShop = QStringLiteral("0898765432");

class BooksTest : public ::testing::Test {
public:
    CloudEngine cloud;
    platform::LogCapture log;
    const QString shop = QString::fromLatin1(kShop);

    platform::EngineContext& ctx() { return cloud.ctx(); }
    platform::PreferenceStore& prefs() { return *cloud.fixture->prefs; }
    template <typename P>
    auto& read(const P& provider) {
        return ctx().providers().read(provider);
    }
    void store(const QString& key, const QString& text) {
        ASSERT_TRUE(cloud.run(prefs().setString(key, text)));
    }
    std::optional<platform::Json> stored(const QString& key) {
        const auto text = prefs().getString(key);
        if (!text) return std::nullopt;
        return platform::jsonParse(*text);
    }
    void putDoc(const QString& collection, const QString& shopId, platform::Json doc) {
        doc["storeId"] = platform::jsonText(shopId);
        cloud.put(collection + u'/' + shopId, doc);
    }
    std::optional<platform::Json> doc(const QString& collection, const QString& shopId) {
        return cloud.read(collection + u'/' + shopId);
    }
    // Moves the clock so the next change is strictly later.
    void tick(qint64 ms = 1000) { cloud.advance(ms); }
};

// Counts a store's change notifications.
struct Changes {
    int count = 0;
    QMetaObject::Connection link;
    explicit Changes(platform::ChangeNotifier& n) {
        link = QObject::connect(&n, &platform::ChangeNotifier::changed, [this] { ++count; });
    }
    ~Changes() { QObject::disconnect(link); }
};

}  // namespace korvanta::testing
