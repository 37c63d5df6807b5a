/*
 * Gives the settings hydration tests one engine to sign in on, seed with stored data and read back
 * from. Tests seed the preferences first, then set the session cell, run the code under test
 * through run(), and call drain() before they check work that goes on in the background. What
 * reaches the customer display is collected in a shared list.
 */
#pragma once
// An engine for the settings hydration tests: local preference store, an
// in-memory secure store, a customer display that records what it was sent,
// and helpers for sessions and stored profiles.

#include <gtest/gtest.h>

#include <QList>
#include <memory>
#include <vector>

#include "app/core/providers/app_cells.h"
#include "app/domain/models/session_records.h"
#include "app/domain/models/shop_settings.h"
#include "app/services/auth/shop_auth_account.h"
#include "app/services/auth/shop_auth_store.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "app/services/settings/shop_profile_store.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure/secure_credential_store.h"
#include "support/engine_fixture.h"

namespace korvanta::testing {

inline const QString kShopId = QStringLiteral("0812345678");
inline const QString kOtherShopId = QStringLiteral("0898765432");

class HydrationEngine {
public:
    HydrationEngine() {
        f.ctx->set<platform::SecureCredentialStore>(
            std::make_shared<platform::MemoryCredentialStore>());
        // The handler holds its own reference to the list, so the list outlives the displayed
        // member if the bridge still sends something while the engine is torn down.
        auto sent = displayed;
        QObject::connect(&cells().read(customerDisplayBridgeProvider),
                         &LocalCustomerDisplayBridge::snapshotReceived,
                         [sent](const CustomerDisplaySnapshot& s) { sent->append(s); });
    }

    // Declared before displayed, so it is destroyed after it. Both are ready when the constructor
    // body connects the display.
    EngineFixture f;
    std::shared_ptr<QList<CustomerDisplaySnapshot>> displayed =
        std::make_shared<QList<CustomerDisplaySnapshot>>();

    platform::EngineContext& ctx() { return *f.ctx; }
    platform::ProviderContainer& cells() { return f.ctx->providers(); }
    template <typename T>
    T run(QCoro::Task<T> task) {
        return f.run(std::move(task));
    }
    // Lets work nobody waits for (saves, the till claim) finish.
    void drain() {
        // Thirty rounds of 100 ms make 3 seconds of virtual time. Each round first runs what is
        // ready, then moves the clock so that timers and delays can fire; the last settle handles
        // what the final step released.
        for (int i = 0; i < 30; ++i) {
            f.settle();
            f.time.advance(100);
        }
        f.settle();
    }

    static StoreSession session(const QString& storeId = kShopId,
                                const QString& name = QStringLiteral("ร้านป้าแดง"),
                                StaffRole role = StaffRole::owner,
                                const QString& staffId = QStringLiteral("staff-1")) {
        StoreSession s;
        s.storeId = storeId;
        s.storeName = name;
        s.staffId = staffId;
        s.staffName = QStringLiteral("แดง");
        s.staffRole = role;
        return s;
    }
    void signIn(const StoreSession& s) {
        // The cell holds a pointer to a constant copy. A session is changed by putting in a new
        // pointer, so tests can compare pointers to see whether it was replaced.
        cells().set(sessionProvider, std::make_shared<const StoreSession>(s));
    }

    static ShopSettings profile(const QString& name, const QString& storeId = kShopId) {
        ShopSettings s = ShopSettings::freshFor(storeId);
        s.shopName = name;
        return s;
    }
    // The ASSERT macros need a function that returns void, and a failure leaves this helper only,
    // not the test that called it.
    void storeProfile(const ShopSettings& s) { ASSERT_TRUE(run(ShopProfileStore::save(ctx(), s))); }
    std::optional<ShopSettings> storedProfile(const QString& storeId = kShopId) {
        return run(ShopProfileStore::load(ctx(), storeId));
    }
    // Writes owner accounts before the engine's account store first loads.
    void storeAccounts(const QList<ShopAuthAccount>& accounts) {
        platform::Json list = platform::Json::array();
        for (const ShopAuthAccount& a : accounts) list.push_back(a.toJson());
        // Accounts are seeded as one JSON array in the preferences, so a second call replaces the
        // earlier list.
        ASSERT_TRUE(run(f.prefs->setString(QLatin1String(ShopAuthStore::kStorageKey),
                                           platform::jsonDump(list))));
    }
};

}  // namespace korvanta::testing
