/*
 * Runs a keyed-ledger store on its own cloud engine and gives tests direct access to the text that
 * store saves. A test can write a saved record first, open the store on it, let background work
 * finish with settle(), and then compare the saved record or the number of change notifications.
 * The store type is a template parameter that supplies the key prefix, so one harness serves
 * several stores.
 */
#pragma once
// One till of the shop with a keyed-ledger store (the promotion or the
// purchase-tax store) on an in-process cloud, and small JSON helpers of
// their tests.

#include <QObject>
#include <QStringList>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

#include "app/services/sync/cloud/cloud_test_support.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/change_notifier.h"

namespace korvanta::testing {

// Takes the pairs in order, so a key given twice keeps its last value.
inline platform::Json mapOf(std::initializer_list<std::pair<const char*, platform::Json>> items) {
    platform::Json m = platform::Json::object();
    for (const auto& [k, v] : items) m[k] = v;
    return m;
}

inline QStringList keysOf(const platform::Json& map) {
    QStringList out;
    for (auto it = map.begin(); it != map.end(); ++it) out.append(platform::qstr(it.key()));
    return out;
}

template <typename Store>
class LedgerTill {
public:
    explicit LedgerTill(std::shared_ptr<platform::LocalCloudBackend> backend = nullptr,
                        QString storeId = QString::fromLatin1(kShop))
        : cloud(std::move(backend)),
          storeId_(std::move(storeId)),
          key_(QLatin1String(Store::kKeyPrefix) + storeId_) {}
    // Pushes a load started in the background end before the engine goes.
    ~LedgerTill() { settle(); }

    // Built on first use, which lets a test write the saved text before the store exists. After
    // reset() the next call builds a new store over the same preferences, much like a restart of
    // the app.
    Store& store() {
        if (!store_) {
            store_ = std::make_unique<Store>(cloud.ctx(), storeId_);
            // The notification count belongs to the till and runs on across reset().
            QObject::connect(store_.get(), &platform::ChangeNotifier::changed,
                             [this] { ++notifications; });
        }
        return *store_;
    }
    void open() { cloud.run(store().hydrate()); }
    void settle(int steps = 20) {
        // The default of 20 steps moves time by 20 * 50 = 1000 ms. Small steps let work started in
        // one step come due in a later one.
        for (int i = 0; i < steps; ++i) cloud.advance(50);
    }
    platform::PreferenceStore& prefs() { return *cloud.fixture->prefs; }
    void writeText(const QString& text) { cloud.run(prefs().setString(key_, text)); }
    void writeRecord(const platform::Json& entries,
                     const platform::Json& pending = platform::Json::object()) {
        writeText(platform::jsonDump(mapOf({{"entries", entries}, {"pending", pending}})));
    }
    std::optional<QString> text() { return prefs().getString(key_); }
    // A key that was never written reads as an empty object, so tests can look into the record
    // without checking first.
    platform::Json record() { return platform::jsonParse(text().value_or("{}")); }
    // The message the task failed with.
    QString failure(QCoro::Task<void> task) {
        // Only platform::Error is turned into text; another kind of exception leaves this method
        // and fails the test.
        try {
            cloud.run(std::move(task));
        } catch (const platform::Error& e) {
            return e.message();
        }
        return QStringLiteral("(succeeded)");
    }
    void reset() { store_.reset(); }

    CloudEngine cloud;
    int notifications = 0;

private:
    // Must stay above key_: members are initialised in declaration order, and key_ is built from
    // this one.
    QString storeId_;
    QString key_;
    // Declared after `cloud`, so the store is destroyed before the engine whose context it was
    // given.
    std::unique_ptr<Store> store_;
};

}  // namespace korvanta::testing
