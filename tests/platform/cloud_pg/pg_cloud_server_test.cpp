// The PostgreSQL server behind the CloudServer interface, on the event loop,
// against a throw-away cluster.
#include "platform/cloud/pg/pg_cloud_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "pg_cluster.h"
#include "platform/cloud/cloud_test_support.h"

using namespace korvanta::platform;
using namespace korvanta::platform::testing;
using korvanta::testing::kShopA;
using korvanta::testing::kShopB;
using korvanta::testing::sharedCluster;

namespace {

bool waitFor(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

template <typename T>
Started<T> finished(QCoro::Task<T> task) {
    Started<T> s(std::move(task));
    EXPECT_TRUE(waitFor([&] { return s.done(); })) << "no answer";
    return s;
}

template <typename T>
auto value(QCoro::Task<T> task) {
    return finished(std::move(task)).get();
}

template <typename T>
std::optional<CloudErrorCode> code(QCoro::Task<T> task) {
    return finished(std::move(task)).errorCode();
}

PgCloudTarget targetFor(const char* login) {
    PgCloudTarget t;
    t.host = sharedCluster().socketDir();
    t.port = sharedCluster().port();
    t.database = QStringLiteral("postgres");
    t.login = QString::fromLatin1(login);
    t.sslMode = QStringLiteral("disable");
    return t;
}

CloudCommitRequest request(std::vector<CloudWrite> writes,
                           std::vector<CloudReadVersion> reads = {}) {
    static quint64 seq = 0;
    return CloudCommitRequest{QStringLiteral("server-test"), ++seq, std::move(writes),
                              std::move(reads)};
}

QString receipt(const char* shop, const char* id) {
    return QStringLiteral("shopSales/%1/receipts/%2").arg(QLatin1String(shop), QLatin1String(id));
}

}  // namespace

TEST(PgCloudServer, ReadsWritesQueriesAndHearsCommits) {
    PgCloudServer a(targetFor(korvanta::testing::kTillA));
    PgCloudServer listener(targetFor(korvanta::testing::kTillA));
    std::vector<quint64> heard;
    listener.addObserver({[&](quint64 v) { heard.push_back(v); }, {}});
    ASSERT_TRUE(waitFor([&] { return listener.connected(); }));

    const CloudMap body{{"createdAt", CloudValue::timestamp(DateTime::fromMicros(5, true))},
                        {"total", 3.0},
                        {"at", CloudValue::serverTimestamp()}};
    const CloudCommitResult done = value(a.commit(request(
        {CloudWrite{CloudWrite::Kind::Set, receipt(kShopA, "s1"), body},
         CloudWrite{CloudWrite::Kind::Merge, receipt(kShopA, "s2"), CloudMap{{"createdAt", 1}}}})));
    EXPECT_FALSE(done.alreadyApplied);
    ASSERT_EQ(done.written.size(), 2u);

    const CloudServerDocument doc = value(a.get(receipt(kShopA, "s1")));
    EXPECT_TRUE(doc.exists);
    EXPECT_EQ(doc.version, done.version);
    EXPECT_TRUE(doc.data.value("total").isDouble());
    EXPECT_TRUE(doc.data.value("at").isTimestamp());
    EXPECT_EQ(doc.data.value("at").toTimestamp().micros(), doc.updateTime.micros());
    EXPECT_FALSE(value(a.get(receipt(kShopA, "none"))).exists);

    CloudQueryShape q;
    q.collectionPath = QStringLiteral("shopSales/%1/receipts").arg(QLatin1String(kShopA));
    q.orders = {CloudOrder{QStringLiteral("createdAt"), CloudDirection::Descending}};
    q.limit = 1;
    const auto first = value(a.query(q));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].path, receipt(kShopA, "s1"));  // timestamps order after numbers
    q.startAfter = CloudDocumentSnapshot{first[0].path, QStringLiteral("s1"), true, first[0].data};
    const auto next = value(a.query(q));
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].path, receipt(kShopA, "s2"));

    ASSERT_TRUE(waitFor([&] { return !heard.empty() && heard.back() >= done.version; }));
    const CloudChanges changes = value(listener.changesSince(done.version - 1));
    EXPECT_FALSE(changes.pruned);
    ASSERT_EQ(changes.changes.size(), 2u);
    EXPECT_EQ(changes.changes[0].version, done.version);
}

TEST(PgCloudServer, ErrorsCarryTheContractsCodes) {
    PgCloudServer a(targetFor(korvanta::testing::kTillA));
    const QString path = receipt(kShopA, "codes");
    EXPECT_EQ(
        code(a.commit(request({CloudWrite{CloudWrite::Kind::Update, path, CloudMap{{"x", 1}}}}))),
        CloudErrorCode::NotFound);
    EXPECT_EQ(code(a.get(receipt(kShopB, "x"))), CloudErrorCode::PermissionDenied);
    EXPECT_EQ(code(a.commit(request({}, {CloudReadVersion{path, 42}}))), CloudErrorCode::Aborted);
    EXPECT_EQ(code(a.commit(request(
                  {CloudWrite{CloudWrite::Kind::Set, path, CloudMap{{"x", std::nan("")}}}}))),
              CloudErrorCode::InvalidArgument);
    EXPECT_EQ(code(a.get(QStringLiteral("odd"))), CloudErrorCode::InvalidArgument);

    sharedCluster().addTill("till_unpaired", "", false);
    PgCloudServer stranger(targetFor("till_unpaired"));
    EXPECT_EQ(code(stranger.get(path)), CloudErrorCode::Unauthenticated);
    PgCloudServer unknown(targetFor("till_unknown"));
    EXPECT_EQ(code(unknown.get(path)), CloudErrorCode::Unauthenticated);

    // A host by name (looked up without blocking) where nothing listens.
    PgCloudTarget nowhere = targetFor(korvanta::testing::kTillA);
    nowhere.host = QStringLiteral("localhost");
    nowhere.port = 1;
    PgCloudServer closed(nowhere);
    EXPECT_EQ(code(closed.get(path)), CloudErrorCode::Unavailable);
    EXPECT_EQ(closed.state(), CloudServerState::Unavailable);
}

TEST(PgCloudServer, ALostConnectionIsUnavailableUntilItComesBack) {
    PgCloudServerOptions options;
    options.reconnectFirstMs = 50;
    PgCloudServer a(targetFor(korvanta::testing::kTillA), options);
    std::vector<CloudServerState> states;
    a.addObserver({{}, [&](CloudServerState s) { states.push_back(s); }});
    ASSERT_TRUE(waitFor([&] { return a.connected(); }));

    auto admin = sharedCluster().connect("postgres");
    admin->must("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = 'till_a'");
    EXPECT_EQ(code(a.get(receipt(kShopA, "gone"))), CloudErrorCode::Unavailable);
    EXPECT_EQ(a.state(), CloudServerState::Unavailable);
    ASSERT_TRUE(waitFor([&] { return a.connected(); }));
    EXPECT_EQ(a.state(), CloudServerState::Online);
    EXPECT_FALSE(value(a.get(receipt(kShopA, "gone"))).exists);
    ASSERT_TRUE(waitFor([&] { return states.size() >= 2; }));
    EXPECT_EQ(states[0], CloudServerState::Unavailable);
    EXPECT_EQ(states[1], CloudServerState::Online);
    EXPECT_EQ(a.callsInFlight(), 0);
}

// Query answers, large or small, are read into values on the workers; the
// answers asked after them still reach their callers after them.
TEST(PgCloudServer, QueryAnswersStillArriveBeforeTheOnesAskedAfterThem) {
    PgCloudServer a(targetFor(korvanta::testing::kTillA));
    const QString big = QString(2000, u'ก');  // 6 kB of UTF-8 each
    std::vector<CloudWrite> writes;
    for (int i = 0; i < 40; ++i)
        writes.push_back(CloudWrite{CloudWrite::Kind::Set,
                                    QStringLiteral("shopSales/%1/large/l%2")
                                        .arg(QLatin1String(kShopA))
                                        .arg(i, 2, 10, QChar(u'0')),
                                    CloudMap{{"n", i}, {"text", big}}});
    value(a.commit(request(std::move(writes))));

    CloudQueryShape q;
    q.collectionPath = QStringLiteral("shopSales/%1/large").arg(QLatin1String(kShopA));
    q.orders = {CloudOrder{QStringLiteral("n"), CloudDirection::Ascending}};
    std::vector<std::string> order;
    auto note = [&order](std::string what, auto task) -> QCoro::Task<void> {
        co_await std::move(task);
        order.push_back(std::move(what));
    };
    Started<std::vector<CloudServerDocument>> page(a.query(q));
    Started<void> afterPage(note("page", a.query(q)));
    CloudQueryShape one = q;
    one.limit = 1;
    Started<void> afterSmall(note("small", a.query(one)));
    Started<void> afterGet(note("get", a.get(receipt(kShopA, "none"))));
    ASSERT_TRUE(waitFor([&] { return afterGet.done() && afterPage.done() && afterSmall.done(); }));
    EXPECT_EQ(order, (std::vector<std::string>{"page", "small", "get"}));
    const auto docs = page.get();
    ASSERT_EQ(docs.size(), 40u);
    for (size_t i = 0; i < docs.size(); ++i) {
        EXPECT_EQ(docs[i].data.value("n").toInteger(), qint64(i));
        EXPECT_EQ(docs[i].data.value("text").toText(), big);
    }
    EXPECT_EQ(a.callsInFlight(), 0);
}

TEST(PgCloudTarget, AddressesWithoutPasswordsAndWithTlsOffLoopback) {
    const PgCloudTarget remote =
        PgCloudTarget::fromUri(QStringLiteral("postgres://till_x@shop.example:6432/korvanta"));
    EXPECT_EQ(remote.host, QStringLiteral("shop.example"));
    EXPECT_EQ(remote.port, 6432);
    EXPECT_EQ(remote.database, QStringLiteral("korvanta"));
    EXPECT_EQ(remote.login, QStringLiteral("till_x"));
    EXPECT_EQ(remote.sslMode, QStringLiteral("verify-full"));
    EXPECT_EQ(PgCloudTarget::fromUri(QStringLiteral("postgres://t@127.0.0.1/db")).sslMode,
              QStringLiteral("prefer"));
    const PgCloudTarget socket =
        PgCloudTarget::fromUri(QStringLiteral("postgresql://t@/db?host=/run/postgresql"));
    EXPECT_EQ(socket.host, QStringLiteral("/run/postgresql"));

    for (const char* bad : {"postgres://till_x:secret@shop.example/korvanta",
                            "postgres://till_x:@shop.example/korvanta",
                            "postgres://till_x@shop.example/korvanta?sslmode=require",
                            "postgres://till_x@shop.example/korvanta?password=x",
                            "postgres://shop.example/korvanta", "postgres://t@shop.example/",
                            "mysql://t@shop.example/db", "postgres://t@h/db?sslmode=bogus"}) {
        try {
            PgCloudTarget::fromUri(QString::fromLatin1(bad));
            ADD_FAILURE() << bad;
        } catch (const CloudError& e) {
            EXPECT_TRUE(e.is(CloudErrorCode::InvalidArgument)) << bad;
            EXPECT_FALSE(e.toString().contains(QLatin1String("secret")));
        }
    }
}

TEST(PgCloudServer, PairsANewTillThatSignsInWithItsOwnLoginUntilItIsRevoked) {
    PgCloudServer owner(targetFor(korvanta::testing::kTillA));
    // The pairing login on the trusted socket, the new till over TCP.
    PgCloudTarget server = targetFor("");

    const PgPairingCode made = value(owner.makePairingCode(false));
    EXPECT_EQ(made.code.size(), 8);
    EXPECT_EQ(code(PgCloudServer::redeemPairingCode(server, QStringLiteral("1234"),
                                                    QStringLiteral("เครื่องสาม"))),
              CloudErrorCode::PermissionDenied);
    EXPECT_EQ(code(PgCloudServer::redeemPairingCode(server, made.code, QStringLiteral(" "))),
              CloudErrorCode::InvalidArgument);
    const PgTillLogin login =
        value(PgCloudServer::redeemPairingCode(server, made.code, QStringLiteral("เครื่องสาม")));
    EXPECT_EQ(login.password.size(), 43);
    // Once only.
    EXPECT_EQ(code(PgCloudServer::redeemPairingCode(server, made.code, QStringLiteral("อีกเครื่อง"))),
              CloudErrorCode::PermissionDenied);

    PgCloudServer staffTill(targetFor(korvanta::testing::kTillB));
    EXPECT_EQ(code(staffTill.makePairingCode(false)), CloudErrorCode::PermissionDenied);

    server.host = QStringLiteral("127.0.0.1");
    server.login = login.login;
    PgCloudServerOptions options;
    options.password = login.password;
    options.reconnectFirstMs = 50;
    PgCloudServer till(server, options);
    ASSERT_TRUE(waitFor([&] { return till.connected(); }));
    EXPECT_FALSE(value(till.get(receipt(kShopA, "paired-client"))).exists);

    const std::vector<PgTillEntry> tills = value(owner.listTills());
    const auto it = std::find_if(tills.begin(), tills.end(),
                                 [&](const PgTillEntry& t) { return t.login == login.login; });
    ASSERT_NE(it, tills.end());
    EXPECT_EQ(it->name, QStringLiteral("เครื่องสาม"));
    EXPECT_FALSE(it->owner);
    EXPECT_TRUE(it->lastSeen.has_value());

    value(owner.revokeTill(login.login));
    EXPECT_TRUE(waitFor([&] { return !till.connected(); }));
    // Signing in again is refused as a login, not as a lost network.
    EXPECT_EQ(code(staffTill.revokeTill(login.login)), CloudErrorCode::PermissionDenied);
    ASSERT_TRUE(waitFor([&] { return till.state() == CloudServerState::Unavailable; }));
    EXPECT_NE(code(till.get(receipt(kShopA, "paired-client"))), std::nullopt);
}

TEST(PgPairingInvite, ReadsOnlyTheWholeFormOfAPairingLink) {
    const QString fp(64, QLatin1Char('a'));
    const auto ok = PgPairingInvite::parse(
        QStringLiteral("korvanta-pair:?host=192.168.1.10&port=5432&code=01234567&fp=") + fp);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->host, QStringLiteral("192.168.1.10"));
    EXPECT_EQ(ok->port, 5432);
    EXPECT_EQ(ok->code, QStringLiteral("01234567"));
    EXPECT_EQ(ok->fingerprint, QByteArray(32, char(0xaa)));
    for (const QString& bad : {
             QStringLiteral("http://x/?host=h&port=1&code=01234567&fp=") + fp,
             QStringLiteral("korvanta-pair:?host=h&port=1&code=0123456&fp=") + fp,
             QStringLiteral("korvanta-pair:?host=h&port=0&code=01234567&fp=") + fp,
             QStringLiteral("korvanta-pair:?host=h/x&port=1&code=01234567&fp=") + fp,
             QStringLiteral("korvanta-pair:?host=h&port=1&code=01234567&fp=abc"),
             QStringLiteral("korvanta-pair:?host=h&port=1&code=01234567&fp=") + fp +
                 QStringLiteral("&sslmode=disable"),
         })
        EXPECT_FALSE(PgPairingInvite::parse(bad)) << bad.toStdString();
}
