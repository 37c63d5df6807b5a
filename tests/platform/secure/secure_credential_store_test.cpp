/*
 * Runs both credential stores through their coroutine API, with await() driving each call to its
 * end on the event loop. The in-memory store goes through a full write, read and remove cycle and
 * must then refuse a write once marked unavailable. The keychain store is held to whichever
 * outcome the machine allows.
 */
#include "platform/secure/secure_credential_store.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include "platform/errors/errors.h"
#include "support/await_helper.h"

using namespace korvanta::platform;

TEST(MemoryCredentialStore, ReadWriteRemove) {
    MemoryCredentialStore store;
    EXPECT_EQ(await(store.read(QStringLiteral("line_0812345678"))), std::nullopt);
    await(store.write(QStringLiteral("line_0812345678"), QStringLiteral("secret")));
    EXPECT_EQ(await(store.read(QStringLiteral("line_0812345678"))), QStringLiteral("secret"));
    await(store.remove(QStringLiteral("line_0812345678")));
    // Removing a key that is already gone must complete without throwing.
    await(store.remove(QStringLiteral("line_0812345678")));
    EXPECT_EQ(await(store.read(QStringLiteral("line_0812345678"))), std::nullopt);

    store.setUnavailable(true);
    EXPECT_THROW(await(store.write(QStringLiteral("k"), QStringLiteral("v"))), StateError);
    EXPECT_TRUE(store.entries().isEmpty());
}

// On a box without a credential service (CI, a headless Linux server) a write
// fails with the clear message and nothing else; elsewhere the entry round-trips.
TEST(KeychainCredentialStore, WritesOnlyToTheSystemStore) {
    KeychainCredentialStore store(QStringLiteral("KORVANTA-test"));
    const QString key = QStringLiteral("korvanta-test-entry");
    await(store.remove(key));  // missing: succeeds
    bool written = false;
    try {
        await(store.write(key, QStringLiteral("s3cr3t-value")));
        written = true;
    } catch (const StateError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("ที่เก็บรหัสลับ"))) << e.what();
        // The error text must not carry the value that was being stored.
        EXPECT_FALSE(e.message().contains(QStringLiteral("s3cr3t-value")));
    }
    EXPECT_EQ(written, KeychainCredentialStore::isServiceAvailable());
    if (written) {
        EXPECT_EQ(await(store.read(key)), QStringLiteral("s3cr3t-value"));
        await(store.remove(key));
    }
    // Holds on both paths: after the remove above, or after a failed write, which must leave
    // nothing behind.
    EXPECT_EQ(await(store.read(key)), std::nullopt);
}
