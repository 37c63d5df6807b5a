// The client core over the PostgreSQL server when the server goes away in
// the middle of its writes: stopped and started again (pg_ctl -m fast, as a
// shop's machine restarts it), or a commit that lands while its answer is
// lost. Nothing may be lost, doubled or reordered. On a cluster of its own,
// since it stops it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <algorithm>
#include <memory>
#include <vector>

#include "../cloud/cloud_test_support.h"
#include "pg_cluster.h"
#include "platform/cloud/local_cloud_database.h"
#include "platform/cloud/pg/pg_cloud_server.h"
#include "platform/time/time_source.h"

using namespace korvanta::platform;
using namespace korvanta::platform::testing;
using korvanta::testing::kShopA;
using korvanta::testing::PgCluster;

// Named, so that its helpers neither clash with nor hide the other files'
// when the test program is built as one unit.
namespace pg_restart {

PgCluster& restartCluster() {
    static PgCluster cluster;
    return cluster;
}

bool waitFor(const std::function<bool()>& done, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Lets the event loop run for ms (the client notices, retries, backs off).
void runFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A till's client core on its own login, reconnecting briskly.
struct Till {
    SystemTimeSource time;
    std::shared_ptr<PgCloudServer> server;
    std::unique_ptr<LocalCloudDatabase> db;

    Till(const std::string& login, qint64 callTimeoutMs = 15000) {
        restartCluster().addTill(login, kShopA, false);
        PgCloudTarget t;
        t.host = restartCluster().socketDir();
        t.port = restartCluster().port();
        t.database = QStringLiteral("postgres");
        t.login = QString::fromStdString(login);
        t.sslMode = QStringLiteral("disable");
        PgCloudServerOptions options;
        options.reconnectFirstMs = 50;
        options.reconnectMaxMs = 200;
        options.callTimeoutMs = callTimeoutMs;
        server = std::make_shared<PgCloudServer>(t, options);
        db = std::make_unique<LocalCloudDatabase>(server, time);
        EXPECT_TRUE(waitFor([&] { return server->connected(); }));
    }
};

// Names of their own for each run, so that the tests can run again on the
// same cluster.
std::string unique(const char* name) {
    static int runs = 0;
    return std::string(name) + "_" + std::to_string(++runs);
}

QString folder(const char* name) {
    return QStringLiteral("shopSales/%1/%2")
        .arg(QLatin1String(kShopA), QString::fromStdString(unique(name)));
}

std::string sqlText(const QString& s) { return s.toStdString(); }

size_t doneCount(const std::vector<Started<void>>& writes) {
    size_t n = 0;
    for (const auto& w : writes) n += w.done() ? 1 : 0;
    return n;
}

// Each document of the folder, by version: its id, version and how many
// times the change log says it was written.
struct Stored {
    std::string id;
    long long version;
    long long writes;
};
std::vector<Stored> storedIn(const QString& parent) {
    auto admin = restartCluster().connect("postgres");
    const auto r = admin->must(
        "SELECT d.id, d.version, (SELECT count(*) FROM korvanta.changes c WHERE c.path = d.path) "
        "FROM korvanta.documents d WHERE d.parent = $1 ORDER BY d.version, d.id",
        {sqlText(parent)});
    std::vector<Stored> out;
    for (const auto& row : r.rows)
        out.push_back({*row[0], std::stoll(*row[1]), std::stoll(*row[2])});
    return out;
}

TEST(PgServerRestart, FiveHundredQueuedWritesLandOnceAndInOrder) {
    const std::string login = unique("till_restart_queue");
    Till till(login);
    const QString parent = folder("queued");
    std::vector<Started<void>> writes;
    for (int i = 0; i < 500; ++i)
        writes.emplace_back(till.db->doc(parent + QStringLiteral("/w%1").arg(i, 3, 10, QChar(u'0')))
                                .set(CloudMap{{"n", i}}));
    ASSERT_TRUE(waitFor([&] { return doneCount(writes) >= 100; }));
    ASSERT_LT(doneCount(writes), 500u) << "the writes finished before the server stopped";
    restartCluster().stop();
    runFor(500);  // the client finds the server gone and keeps trying
    EXPECT_LT(doneCount(writes), 500u);
    restartCluster().start();
    ASSERT_TRUE(waitFor([&] { return doneCount(writes) == 500; }));
    for (const auto& w : writes) EXPECT_FALSE(w.failed()) << w.errorText().toStdString();

    const std::vector<Stored> stored = storedIn(parent);
    ASSERT_EQ(stored.size(), 500u);
    for (size_t i = 0; i < stored.size(); ++i) {
        // One commit each, in the order the client numbered them.
        EXPECT_EQ(stored[i].id, QStringLiteral("w%1").arg(i, 3, 10, QChar(u'0')).toStdString());
        EXPECT_EQ(stored[i].writes, 1) << stored[i].id;
        if (i > 0) EXPECT_LT(stored[i - 1].version, stored[i].version);
    }
    auto admin = restartCluster().connect("postgres");
    EXPECT_EQ(admin
                  ->must("SELECT count(*), count(DISTINCT sequence), "
                         "bool_and(version > coalesce(prev, 0)) FROM (SELECT sequence, version, "
                         "lag(version) OVER (ORDER BY sequence) AS prev FROM "
                         "korvanta.applied_commits WHERE login = $1) s",
                         {login})
                  .rows[0],
              (std::vector<std::optional<std::string>>{"500", "500", "t"}));
}

TEST(PgServerRestart, ABatchOfFiveHundredCutByTheStopIsWrittenWholeOnce) {
    Till till(unique("till_restart_batch"));
    const QString parent = folder("batch");
    std::vector<CloudWrite> batch;
    for (int i = 0; i < 500; ++i)
        batch.push_back(
            CloudWrite{CloudWrite::Kind::Set, parent + QStringLiteral("/b%1").arg(i),
                       CloudMap{{"n", i}, {"text", QStringLiteral("ใบเสร็จ %1").arg(i)}}});
    Started<void> write(till.db->commitBatch(std::move(batch)));
    ASSERT_TRUE(waitFor([&] { return till.server->callsInFlight() > 0; }));
    restartCluster().stop();
    runFor(300);
    restartCluster().start();
    ASSERT_TRUE(waitFor([&] { return write.done(); }));
    EXPECT_FALSE(write.failed()) << write.errorText().toStdString();

    const std::vector<Stored> stored = storedIn(parent);
    ASSERT_EQ(stored.size(), 500u);
    for (const Stored& s : stored) {
        EXPECT_EQ(s.version, stored.front().version) << "the batch was split";
        EXPECT_EQ(s.writes, 1) << s.id;
    }
}

// The commit is applied on the server but its answer never comes (the
// server is slow, the client gives up the call and drops the connection):
// the client sends it again with the same sequence and it is applied once.
TEST(PgServerRestart, ACommitWhoseAnswerIsLostIsSentAgainAndAppliedOnce) {
    auto admin = restartCluster().connect("postgres");
    admin->must(
        "CREATE OR REPLACE FUNCTION public.slow_write() RETURNS trigger LANGUAGE plpgsql AS "
        "$$ BEGIN PERFORM pg_sleep(2); RETURN NULL; END $$");
    admin->must("DROP TRIGGER IF EXISTS slow_write ON korvanta.documents");
    admin->must(
        "CREATE TRIGGER slow_write AFTER INSERT ON korvanta.documents FOR EACH ROW "
        "WHEN (NEW.id = 'slow') EXECUTE FUNCTION public.slow_write()");
    const std::string login = unique("till_lost_ack");
    Till till(login, 1500);
    // A role name cannot be a parameter: format's %I quotes it on the server.
    admin->must("SELECT set_config('korvanta.slow_login', $1, false)", {login});
    admin->must(
        "DO $$ BEGIN EXECUTE format('ALTER ROLE %I SET log_statement = ''all''', "
        "current_setting('korvanta.slow_login')); END $$");
    // The setting holds from the next connection on.
    admin->must("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = $1",
                {login});
    ASSERT_TRUE(waitFor([&] { return till.server->connected(); }));

    const QString parent = folder("acks");
    const QString slow = parent + QStringLiteral("/slow");
    Started<void> first(till.db->doc(slow).set(CloudMap{{"n", 1}}));
    Started<void> after(till.db->doc(parent + QStringLiteral("/after")).set(CloudMap{{"n", 2}}));
    ASSERT_TRUE(waitFor([&] { return first.done() && after.done(); }));
    EXPECT_FALSE(first.failed()) << first.errorText().toStdString();
    EXPECT_FALSE(after.failed()) << after.errorText().toStdString();
    admin->must("DROP TRIGGER slow_write ON korvanta.documents");

    const std::vector<Stored> stored = storedIn(parent);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].id, "slow");
    EXPECT_EQ(stored[0].writes, 1);
    EXPECT_EQ(stored[1].id, "after");
    EXPECT_EQ(admin->must("SELECT count(*) FROM korvanta.applied_commits WHERE login = $1", {login})
                  .at(0),
              "2");
    // It was sent more than once: the server logged each commit's writes.
    const QStringList log = QString::fromStdString(restartCluster().serverLog()).split(u'\n');
    const QString quoted = u'"' + slow + u'"';
    const auto sent = std::count_if(log.begin(), log.end(), [&](const QString& line) {
        return line.contains(QStringLiteral("parameters:")) && line.contains(u"\"op\"") &&
               line.contains(quoted);
    });
    EXPECT_GE(sent, 2) << "the lost answer was never re-sent";
}

}  // namespace pg_restart
