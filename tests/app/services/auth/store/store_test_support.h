/*
 * GoogleTest builds a new StoreTest, and so a new engine, for each test. The usual order is seed,
 * load, then the operation, since hydrate reads what seed stored. Tasks run to their end through
 * f.run, and results are compared with storedAccounts, which bypasses the store's own copy.
 */
#pragma once
// Shared set-up of the owner account store tests: an engine, its store and
// a few readers of the stored list.

#include <gtest/gtest.h>

#include <ostream>

#include "app/domain/build_settings.h"
#include "app/services/auth/shop_auth_store.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "support/engine_fixture.h"

// GoogleTest finds this by argument-dependent look-up, so it has to stay in QString's global
// namespace.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace korvanta::storetest {

using platform::Json;

inline const QString kKey = QLatin1String(ShopAuthStore::kStorageKey);
inline const QString kShop = QStringLiteral("0812345678");
inline const QString kOther = QStringLiteral("0898765432");

inline ShopAuthStore::Registration form(const QString& phone = kShop,
                                        const QString& password = QStringLiteral("abcd"),
                                        const QString& pin = QStringLiteral("1234"),
                                        const QString& shopName = QStringLiteral("ร้านทดสอบ")) {
    // The defaults form a valid registration, so a test changes only the field it is about. The
    // e-mail is deliberately untidy to exercise normalising.
    ShopAuthStore::Registration r;
    r.phone = phone;
    r.password = password;
    r.ownerPin = pin;
    r.shopName = shopName;
    r.ownerName = QStringLiteral("สมชาย");
    r.email = QStringLiteral(" Owner@Example.COM ");
    return r;
}

// The Thai message of the task's failure, or "<no error>".
template <typename T>
QString errorOf(korvanta::testing::EngineFixture& f, QCoro::Task<T> task) {
    try {
        // Only platform errors become text; any other exception passes through and fails the test.
        f.run(std::move(task));
    } catch (const platform::Error& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// The stored list as the backing holds it, keyed by store id.
inline std::map<QString, Json> storedAccounts(korvanta::testing::EngineFixture& f) {
    // A second engine on the same backing, so values held only in f are not mistaken for stored
    // ones.
    korvanta::testing::EngineFixture reader(f, "reader");
    std::map<QString, Json> out;
    const auto text = reader.prefs->getString(kKey);
    if (!text) return out;
    // Entries that are not objects are skipped, and a repeated id keeps its last row.
    for (const Json& e : platform::jsonParse(*text))
        if (e.is_object()) out[platform::qstr(e.value("storeId", std::string()))] = e;
    return out;
}

inline Json accountJson(const QString& id, const QString& passwordHash) {
    ShopAuthAccount a;
    a.storeId = a.phone = id;
    a.passwordHash = passwordHash;
    a.shopName = QStringLiteral("ร้าน ") + id;
    a.createdAt = platform::DateTime::utcOf(2025, 1, 2, 3, 4, 5);
    return a.toJson();
}

class StoreTest : public ::testing::Test {
protected:
    korvanta::testing::EngineFixture f;
    ShopAuthStore& store() { return f.ctx->get<ShopAuthStore>(); }
    void seed(const Json& list) { f.run(f.prefs->setString(kKey, platform::jsonDump(list))); }
    void load() { f.run(store().hydrate()); }
    ShopAuthAccountPtr registerShop(const ShopAuthStore::Registration& r = form()) {
        return f.run(store().registerShop(r));
    }
};

}  // namespace korvanta::storetest
