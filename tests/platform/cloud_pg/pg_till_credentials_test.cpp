// Where a till keeps its shop server login.
#include "platform/cloud/pg/pg_till_credentials.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/cloud/cloud_test_support.h"
#include "platform/log/log.h"
#include "platform/secure/secure_credential_store.h"

using namespace korvanta::platform;
using namespace korvanta::platform::testing;

namespace {

template <typename T>
T run(QCoro::Task<T> task) {
    Started<T> s(std::move(task));
    return s.get();
}

// For a Task<void> both overloads fit, and the compiler prefers this one because it is not a
// template.
void run(QCoro::Task<void> task) {
    Started<void> s(std::move(task));
    s.get();
}

const PgTillLogin kLogin{QStringLiteral("kt_0123456789abcdef0123"),
                         QByteArray("AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde")};

}  // namespace

TEST(PgTillCredentials, KeptInTheCredentialStoreOrElseInAnOwnerOnlyFile) {
    QTemporaryDir dir;
    MemoryCredentialStore store;
    PgTillCredentials kept(&store, dir.path());
    const QString file = dir.filePath(QLatin1String(PgTillCredentials::kFileName));

    // Set up before the first save, so the password search below covers the lines of both ways of
    // keeping the login.
    LogCapture log;
    run(kept.save(kLogin));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(store.entries().size(), 1);
    auto back = run(kept.load());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->login, kLogin.login);
    EXPECT_EQ(back->password, kLogin.password);

    // No credential service: a file only this user reads, and one line saying so.
    run(kept.forget());
    // The store was emptied just above, so what load() returns after the next save can only come
    // from the file.
    store.setUnavailable(true);
    run(kept.save(kLogin));
    ASSERT_TRUE(QFile::exists(file));
    // Qt reports the current user's rights beside the owner's, so those bits are masked out first.
    // Mode 0600 then leaves just the owner's two bits, while 0644 would also leave the group's and
    // others' read bits and fail.
    EXPECT_EQ(QFile(file).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(log.count(QStringLiteral("kept in a file of the data folder")), 1);
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains(QString::fromLatin1(kLogin.password)));
    back = run(kept.load());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->password, kLogin.password);

    // The store is still unavailable here, and forget() must remove the file all the same.
    run(kept.forget());
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(run(kept.load()).has_value());
    // A damaged file is no login.
    QFile damaged(file);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // A login name with no password after it: load() must come back empty, not with half a login.
    damaged.write("kt_x\n");
    damaged.close();
    EXPECT_FALSE(run(kept.load()).has_value());
}
