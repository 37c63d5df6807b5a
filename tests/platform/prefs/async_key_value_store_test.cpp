/*
 * Checks an asynchronous key-value store kept in a file. Operations may be started without waiting
 * and take effect in the order asked; the values are still there when the file is opened again.
 * The second test puts this store and a PreferenceStore on one backing and shows that neither sees
 * or removes the other's keys.
 */
#include "platform/kvstore/async_key_value_store.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include "platform/prefs/preference_store.h"
#include "support/await_helper.h"

using namespace korvanta::platform;

TEST(AsyncKeyValueStore, ReadWriteRemoveAndARestart) {
    // Declared first so that it outlives the stores: the directory is deleted when this object
    // goes.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("preferences.sqlite"));
    {
        AsyncKeyValueStore store(openPreferenceBacking(file));
        EXPECT_EQ(await(store.read(QStringLiteral("missing"))), std::nullopt);
        // Asked without waiting: each operation sees the ones before it.
        auto w1 = store.write(QStringLiteral("korvanta_deleted_store_fence_v2_0812345678"),
                              QStringLiteral("permanent_v2"));
        // An empty value is still a value: after the restart this key reads as an empty text, not
        // as missing.
        auto w2 = store.write(QStringLiteral("korvanta_local_shop_scope_v1_0898765432"), QString());
        auto w3 = store.write(QStringLiteral("b"), QStringLiteral("1"));
        // Asked between two writes to the same key, so it must give "1" although "2" is already
        // requested by the time it is awaited.
        auto r = store.read(QStringLiteral("b"));
        auto w4 = store.write(QStringLiteral("b"), QStringLiteral("2"));
        EXPECT_EQ(await(std::move(r)), QStringLiteral("1"));
        // await takes the task by move, so the loop goes over pointers; the elements of a braced
        // list are const and could not be moved from.
        for (auto* t : {&w1, &w2, &w3, &w4}) EXPECT_TRUE(await(std::move(*t)));
        EXPECT_TRUE(await(store.remove(QStringLiteral("nothing-here"))));
    }
    // The block above has ended the first store, so what is read now comes from the file. The keys
    // come back sorted, not in the order written.
    AsyncKeyValueStore store(openPreferenceBacking(file));
    EXPECT_EQ(await(store.keys()), (QStringList{"b", "korvanta_deleted_store_fence_v2_0812345678",
                                                "korvanta_local_shop_scope_v1_0898765432"}));
    EXPECT_EQ(await(store.read(QStringLiteral("b"))), QStringLiteral("2"));
    EXPECT_EQ(await(store.read(QStringLiteral("korvanta_local_shop_scope_v1_0898765432"))),
              QString());
    EXPECT_TRUE(await(store.remove(QStringLiteral("b"))));
    EXPECT_EQ(await(store.read(QStringLiteral("b"))), std::nullopt);

    // Refusal goes by the start of the key. A refused write reports false and leaves nothing
    // behind.
    store.refuseWrites(QStringLiteral("korvanta_deleted"));
    EXPECT_FALSE(await(store.write(QStringLiteral("korvanta_deleted_x"), QStringLiteral("v"))));
    EXPECT_EQ(await(store.read(QStringLiteral("korvanta_deleted_x"))), std::nullopt);
}

TEST(AsyncKeyValueStore, KeepsAKeySpaceApartFromThePreferences) {
    QTemporaryDir dir;
    auto backing = openPreferenceBacking(dir.filePath(QStringLiteral("preferences.sqlite")));
    AsyncKeyValueStore kv(backing);
    PreferenceStore prefs(backing);
    const QString fence = QStringLiteral("korvanta_deleted_store_fence_v2_0812345678");
    ASSERT_TRUE(await(kv.write(fence, QStringLiteral("permanent_v2"))));
    ASSERT_TRUE(await(prefs.setString(QStringLiteral("shared"), QStringLiteral("pref"))));
    // The same key is written to both stores with different values, so a shared key space would
    // show as one overwriting the other.
    ASSERT_TRUE(await(kv.write(QStringLiteral("shared"), QStringLiteral("kv"))));

    await(prefs.reload());
    EXPECT_EQ(prefs.keys(), QStringList{QStringLiteral("shared")});
    EXPECT_EQ(prefs.getString(QStringLiteral("shared")), QStringLiteral("pref"));
    // A store newly made on the same backing lists only the preference too, so the separation does
    // not depend on what the first one held in memory.
    EXPECT_EQ(PreferenceStore(backing).keys(), QStringList{QStringLiteral("shared")});

    // Rewriting every preference (as the purge does) leaves the fence alone.
    for (const auto& key : prefs.keys()) ASSERT_TRUE(await(prefs.remove(key)));
    EXPECT_EQ(await(kv.read(fence)), QStringLiteral("permanent_v2"));
    EXPECT_EQ(await(kv.read(QStringLiteral("shared"))), QStringLiteral("kv"));
}
