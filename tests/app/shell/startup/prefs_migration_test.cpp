/*
 * Checks the one-time copy of preferences from keys starting with tavrino_ to the same names under
 * korvanta_. The tests write legacy keys through the fixture's store, run the migration, and read
 * the result back through a second store on the same backing. An existing new key wins over the
 * legacy one, and a flag key ends the copying for later runs, even when some keys could not be
 * copied.
 */
#include "app/shell/startup/prefs_migration.h"

#include <gtest/gtest.h>

#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "platform/log/log.h"
#include "support/engine_fixture.h"

using namespace korvanta;
using korvanta::platform::PreferenceValue;

namespace {

class PrefsMigrationTest : public ::testing::Test {
protected:
    void put(const QString& key, const PreferenceValue& v) { fx.run(fx.prefs->setValue(key, v)); }
    void migrate() { fx.run(PrefsBrandMigration::migrateIfNeeded(*fx.ctx)); }
    // What a fresh view of the file holds, not this view's cache.
    std::optional<PreferenceValue> stored(const QString& key) {
        // An absent key gives an empty optional, while a stored false would still count as
        // present, so EXPECT_FALSE on the result asks about presence, not value.
        platform::PreferenceStore fresh(fx.backing);
        return fresh.value(key);
    }
    korvanta::testing::EngineFixture fx;
};

const QString kSessionText =
    QStringLiteral(R"({"storeId":"0812345678","storeName":"ร้านทดสอบ","staffId":"owner"})");

}  // namespace

TEST_F(PrefsMigrationTest, CopiesTheLegacySessionOnceAndKeepsTheOldKey) {
    put(QStringLiteral("tavrino_shop_session_v1"), kSessionText);
    migrate();
    EXPECT_EQ(stored(QStringLiteral("korvanta_shop_session_v1")), PreferenceValue(kSessionText));
    EXPECT_EQ(stored(QStringLiteral("tavrino_shop_session_v1")), PreferenceValue(kSessionText));
    EXPECT_EQ(stored(QStringLiteral("korvanta_prefs_migrated_v1")), PreferenceValue(true));

    // Once the flag is set, later legacy keys stay where they are.
    put(QStringLiteral("tavrino_staff_v1"), QStringLiteral("[]"));
    migrate();
    EXPECT_FALSE(stored(QStringLiteral("korvanta_staff_v1")));
}

TEST_F(PrefsMigrationTest, KeepsTypesAndNeverOverwritesACurrentKey) {
    // 3.0 is a double with a whole value, the case where a careless copy could bring back an
    // integer.
    const std::pair<const char*, PreferenceValue> legacy[] = {
        {"flag", PreferenceValue(true)},
        {"count", PreferenceValue(qint64(42))},
        {"rate", PreferenceValue(3.0)},
        {"list", PreferenceValue(QStringList{"a", "b"})},
        {"text", PreferenceValue(QStringLiteral("ข้อความ"))},
    };
    for (const auto& [name, value] : legacy) put(QStringLiteral("tavrino_") + name, value);
    put(QStringLiteral("tavrino_kept"), QStringLiteral("old"));
    put(QStringLiteral("korvanta_kept"), qint64(7));  // another type still counts as present
    put(QStringLiteral("tavrinoX_other"), QStringLiteral("not the prefix"));
    migrate();
    for (const auto& [name, value] : legacy)
        EXPECT_EQ(stored(QStringLiteral("korvanta_") + name), value) << name;
    EXPECT_EQ(stored(QStringLiteral("korvanta_kept")), PreferenceValue(qint64(7)));
    EXPECT_FALSE(stored(QStringLiteral("korvanta_other")));
    // Matching on "tavrino" alone and putting "korvanta_" in its place would turn tavrinoX_other
    // into this key.
    EXPECT_FALSE(stored(QStringLiteral("korvanta_X_other")));
}

TEST_F(PrefsMigrationTest, AKeyThatCannotBeCopiedIsLoggedAndTheOthersGoOn) {
    const QSet<QString> deleted{QStringLiteral("0812345678")};
    // The fence stands before the migration runs, so copying that shop's profile is refused with
    // store_deleted.
    fx.run(fx.ctx->get<AccountDeletionLocalFence>().install(deleted));
    put(QStringLiteral("tavrino_a_refused"), QStringLiteral("x"));
    put(QStringLiteral("tavrino_b_fine"), QStringLiteral("kept"));
    put(QStringLiteral("tavrino_shop_profile_v1_0812345678"), QStringLiteral("{}"));  // fenced shop
    put(QStringLiteral("tavrino_shop_session_v1"), QStringLiteral("not json"));
    put(QStringLiteral("tavrino_z_count"), qint64(1));
    // The prefix matches only the new name, korvanta_a_refused; the legacy keys don't start with
    // it and are already written.
    fx.prefs->faults().refuseWrites(QStringLiteral("korvanta_a_"));
    // Has to exist before migrate() runs, or the skip messages would be missed.
    platform::LogCapture log;
    migrate();
    EXPECT_TRUE(
        log.contains(QStringLiteral("prefs migration skipped tavrino_a_refused: not_written")));
    EXPECT_TRUE(log.contains(QStringLiteral(
        "prefs migration skipped tavrino_shop_profile_v1_0812345678: store_deleted")));
    EXPECT_TRUE(log.contains(QStringLiteral(
        "prefs migration skipped tavrino_shop_session_v1: local_cleanup_data_unreadable")));
    EXPECT_EQ(stored(QStringLiteral("korvanta_b_fine")), PreferenceValue(QStringLiteral("kept")));
    // By name this key comes after the three that fail, so a copy in key order that stopped at a
    // failure would leave it out.
    EXPECT_EQ(stored(QStringLiteral("korvanta_z_count")), PreferenceValue(qint64(1)));
    EXPECT_FALSE(stored(QStringLiteral("korvanta_a_refused")));
    EXPECT_FALSE(stored(QStringLiteral("korvanta_shop_profile_v1_0812345678")));
    // The flag is set despite the skipped keys, so a later run does not try them again.
    EXPECT_EQ(stored(QStringLiteral("korvanta_prefs_migrated_v1")), PreferenceValue(true));
}
