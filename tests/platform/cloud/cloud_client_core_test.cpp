// The client core over a server that can fail: writes kept across a
// restart, commits applied once after a lost answer, a dropped connection
// and the way back, and the one-program lock of a "local:" file.
#include <QFile>
#include <QTemporaryDir>

#include "cloud_test_support.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/cloud/local_cloud_database.h"
#include "platform/cloud/local_cloud_file_lock.h"
#include "platform/cloud/local_cloud_server.h"

using namespace korvanta::platform;
using namespace korvanta::platform::testing;

namespace {

// One program's view: a server store (in memory, or a file that is opened
// again on a restart), one connection to it and one client with its
// pending file.
class Device {
public:
    explicit Device(bool serverFile) : serverFile_(serverFile) { open(); }
    // Client and server end here, while the clock, the folder and the store still exist; members
    // are destroyed only after this body.
    ~Device() { close(); }

    // Builds whatever is missing for a running program. The store is made only when there is none,
    // so an in-memory store keeps its documents through a restart while server and client are new
    // objects.
    void open() {
        if (!backend_)
            backend_ = serverFile_ ? std::make_shared<LocalCloudBackend>(
                                         time, dir_.filePath(QStringLiteral("cloud.sqlite")))
                                   : std::make_shared<LocalCloudBackend>(time);
        server_ = std::make_shared<LocalCloudServer>(backend_);
        // A new server object knows nothing of an earlier drop, so the remembered state is applied
        // before the client is built and can reach it.
        if (!connected_) server_->dropConnection();
        // The pending file has the same path on every open, which is how a new client finds the
        // writes its predecessor left.
        db_ = std::make_unique<LocalCloudDatabase>(server_, time,
                                                   LocalCloudClientOptions{pendingFile()});
        settle();
    }
    // Ends the client before the server it talks to, then runs the work that is already due. The
    // store is kept; restart() decides whether it goes.
    void close() {
        db_.reset();
        server_.reset();
        settle();
    }
    // The program ends and starts again; a server on a file starts again too.
    void restart() {
        // The store may be released only after close() has ended the server built on it; otherwise
        // the file could still be in use when open() opens it again.
        close();
        if (serverFile_) backend_.reset();
        open();
    }
    void setConnected(bool connected) {
        // Remembered so that a restart while disconnected comes up disconnected.
        connected_ = connected;
        if (connected)
            server_->restoreConnection();
        else
            server_->dropConnection();
        settle();
    }
    // Moves the clock by nothing: work due now runs, but a back-off timer set for later does not
    // fire.
    void settle() { time.advance(0); }
    QString pendingFile() const { return dir_.filePath(QStringLiteral("cloud-pending.sqlite")); }

    LocalCloudDatabase& db() { return *db_; }
    LocalCloudServer& server() { return *server_; }
    LocalCloudBackend& backend() { return *backend_; }

    // Declared first and so destroyed last, since the store and the client were both built with
    // this clock.
    VirtualTimeSource time;

private:
    // Declared before the store and the client, so their files are closed before the folder is
    // removed.
    QTemporaryDir dir_;
    bool serverFile_;
    bool connected_ = true;
    std::shared_ptr<LocalCloudBackend> backend_;
    std::shared_ptr<LocalCloudServer> server_;
    std::unique_ptr<LocalCloudDatabase> db_;
};

const QString kSale = QStringLiteral("shopSales/1/receipts/a");
const QString kStock = QStringLiteral("shopProductPatches/1");

// The writes of the table: their order shows in the result.
void writeInOrder(LocalCloudDatabase& db, std::vector<Started<void>>& tasks) {
    // A whole set that must land first. Landing last it would put v back to 1, and an update
    // landing before it would find no document.
    tasks.push_back(start(db.doc(kSale).set(CloudMap{{"v", 1}, {"note", "first"}})));
    tasks.push_back(start(db.doc(kSale).update(CloudMap{{"v", 2}})));
    tasks.push_back(
        start(db.doc(kStock).set(CloudMap{{"p1", CloudMap{{"stock", 7}}}}, kCloudMerge)));
    auto batch = db.batch();
    // Merges into the same p1 map as the write before it, so both stock and sold have to be there
    // at the end.
    batch.set(db.doc(kStock), CloudMap{{"p1", CloudMap{{"sold", true}}}}, kCloudMerge);
    batch.set(db.doc(kSale), CloudMap{{"v", 3}}, kCloudMerge);
    tasks.push_back(start(batch.commit()));
}
// Set, update, merge and batch: the batch holds two writes but counts as one commit.
constexpr quint64 kCommits = 4;

// The head version moves once per applied commit, so exactly 4 rules out both a lost commit and
// one applied twice. The value 3 comes from the batch, and the note survives from the first set
// because the later writes do not name it.
void expectArrivedOnceInOrder(LocalCloudBackend& backend) {
    EXPECT_EQ(backend.headVersion(), kCommits);
    const auto sale = backend.document(kSale);
    EXPECT_EQ(sale.data.value("v").toInteger(), 3);
    EXPECT_EQ(sale.data.value("note").toText(), QStringLiteral("first"));
    const auto stock = backend.document(kStock);
    EXPECT_EQ(stock.data.findPath(QStringLiteral("p1.stock"))->toInteger(), 7);
    EXPECT_TRUE(stock.data.findPath(QStringLiteral("p1.sold"))->toBool());
}

struct OfflineCase {
    const char* name;
    bool serverFile;    // the server's store is a file, started again with the program
    int restarts;       // program restarts while the server does not answer
    bool loseFirstAck;  // the first commit lands but its answer is lost
};

class OfflineAndRestart : public ::testing::TestWithParam<OfflineCase> {};

// Queues four commits against a server that does not answer, restarts the program as often as the
// case asks, reconnects, and then checks the store itself rather than what the client believes.
TEST_P(OfflineAndRestart, EveryWriteArrivesOnceAndInOrder) {
    const OfflineCase c = GetParam();
    Device device(c.serverFile);
    std::vector<Started<void>> tasks;
    if (c.loseFirstAck) {
        // Armed while still connected, so that the first write does land and just its answer goes
        // missing.
        device.server().loseNextAcknowledgement();
        tasks.push_back(start(device.db().doc(kSale).set(CloudMap{{"v", 1}, {"note", "first"}})));
        device.settle();
        EXPECT_EQ(device.backend().headVersion(), 1u);  // landed, answer lost
        EXPECT_TRUE(device.db().isOffline());
    }
    device.setConnected(false);
    if (c.loseFirstAck) {
        // The same writes as writeInOrder() without its first set, which has already been sent
        // above. Both branches thus make the same four commits, and one check serves them.
        tasks.push_back(start(device.db().doc(kSale).update(CloudMap{{"v", 2}})));
        tasks.push_back(start(
            device.db().doc(kStock).set(CloudMap{{"p1", CloudMap{{"stock", 7}}}}, kCloudMerge)));
        auto batch = device.db().batch();
        batch.set(device.db().doc(kStock), CloudMap{{"p1", CloudMap{{"sold", true}}}}, kCloudMerge);
        batch.set(device.db().doc(kSale), CloudMap{{"v", 3}}, kCloudMerge);
        tasks.push_back(start(batch.commit()));
    } else {
        writeInOrder(device.db(), tasks);
    }
    device.time.advance(60000);
    EXPECT_TRUE(device.db().isOffline());
    // The commit whose answer was lost still counts as pending, though the server has it: 1 + 3 =
    // 4. The client cannot tell it from one that never arrived.
    EXPECT_EQ(device.db().pendingWriteCount(), int(kCommits));
    // A cache read lays the waiting writes over what is known, so it shows the batch's 3 before
    // the server has it.
    auto local = start(device.db().doc(kSale).get(CloudGetSource::Cache));
    device.settle();
    EXPECT_TRUE(local.get().hasPendingWrites);
    EXPECT_EQ(local.get().data.value("v").toInteger(), 3);

    for (int i = 0; i < c.restarts; ++i) {
        device.restart();
        // The new client has just its file to go by, so a full count means the queue was stored,
        // including a commit with a lost answer.
        EXPECT_EQ(device.db().pendingWriteCount(), int(kCommits));
        device.time.advance(60000);
    }
    device.setConnected(true);
    // A minute of virtual time covers the reconnect and the sending of the whole queue.
    device.time.advance(60000);

    EXPECT_EQ(device.db().pendingWriteCount(), 0);
    EXPECT_FALSE(device.db().isOffline());
    expectArrivedOnceInOrder(device.backend());
    // After a restart the client that started these tasks is gone, so their results say something
    // only in the cases without one.
    if (c.restarts == 0)
        for (const auto& t : tasks)
            EXPECT_TRUE(t.done() && !t.failed()) << t.errorText().toStdString();
    // An empty permission set means that neither the group nor others may read the file, which
    // holds business data in plain writes.
    EXPECT_EQ(QFile::permissions(device.pendingFile()) & (QFile::ReadGroup | QFile::ReadOther),
              QFile::Permissions());
    // Nothing is sent again after one more restart.
    device.restart();
    device.time.advance(60000);
    EXPECT_EQ(device.backend().headVersion(), kCommits);
}

// The last argument turns each case's name into the test's suffix, so the names must be unique and
// made of characters that GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Cases, OfflineAndRestart,
                         ::testing::Values(OfflineCase{"NoRestart", false, 0, false},
                                           OfflineCase{"OneRestart", false, 1, false},
                                           OfflineCase{"TwoRestartsServerOnAFile", true, 2, false},
                                           OfflineCase{"LostAnswerThenRestart", false, 1, true},
                                           OfflineCase{"LostAnswerServerOnAFile", true, 1, true},
                                           OfflineCase{"LostAnswerNoRestart", false, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers the resend without a restart or any call from the program: the same client notices the
// missing answer, reconnects after its first wait and sends the commit again.
TEST(CloudClientCore, AWriteWhoseAnswerIsLostIsSentAgainByItselfAndAppliedOnce) {
    Device device(false);
    device.server().loseNextAcknowledgement();
    auto write = start(device.db().doc(kSale).set(CloudMap{{"v", 1}}));
    device.settle();
    EXPECT_TRUE(device.db().isOffline());
    // The caller is kept waiting although the write has landed, since the client has no proof of
    // it yet.
    EXPECT_FALSE(write.done());
    EXPECT_EQ(device.backend().headVersion(), 1u);
    // Moves by exactly the first reconnect wait, so a longer first wait would fail the checks
    // below.
    device.time.advance(kCloudReconnectFirstMs);
    EXPECT_FALSE(device.db().isOffline());
    EXPECT_TRUE(write.done() && !write.failed());
    // Still version 1: the commit sent again was recognised and answered, not applied a second
    // time.
    EXPECT_EQ(device.backend().headVersion(), 1u);
    auto cached = start(device.db().doc(kSale).get(CloudGetSource::Cache));
    device.settle();
    EXPECT_FALSE(cached.get().hasPendingWrites);
    EXPECT_EQ(cached.get().data.value("v").toInteger(), 1);
}

// What waits on the cloud (a till's uploads that gave up) hears once each
// time the client is back, and never while it stays offline.
TEST(CloudClientCore, OnlineListenersHearEachReturnOnce) {
    Device device(false);
    int heard = 0;
    CloudListenerRegistration reg = device.db().listenOnline([&heard] { ++heard; });
    // Being online from the start is no return, so a listener registered now hears nothing.
    device.time.advance(60000);
    EXPECT_EQ(heard, 0);
    for (int round = 1; round <= 2; ++round) {
        device.setConnected(false);
        device.time.advance(60000);
        EXPECT_TRUE(device.db().isOffline());
        EXPECT_EQ(heard, round - 1);
        device.setConnected(true);
        // The longest back-off is enough for a retry to come due, whatever step the client had
        // reached while it was offline.
        device.time.advance(kCloudReconnectMaxMs);
        EXPECT_FALSE(device.db().isOffline());
        EXPECT_EQ(heard, round);
    }
    // The network switch turned back on is a return too.
    device.db().setOffline(true);
    // Switched off and on with no settling between, which still has to count as one return: 2
    // becomes 3.
    device.db().setOffline(false);
    device.settle();
    EXPECT_EQ(heard, 3);
    reg.remove();
    // The same switch as above, so the unchanged count can only come from the removal.
    device.db().setOffline(true);
    device.db().setOffline(false);
    device.settle();
    EXPECT_EQ(heard, 3);
}

TEST(CloudClientCore, ATransactionWhoseAnswerIsLostCommitsOnce) {
    Device device(false);
    auto& db = device.db();
    const auto counter = db.doc(QStringLiteral("shopTills/1"));
    // Written straight to the store, which makes it version 1 and does not use up the lost answer
    // armed on the server next.
    device.backend().commit({CloudWrite{CloudWrite::Kind::Set, counter.path(), {{"n", 1}}}});
    device.server().loseNextAcknowledgement();
    // Reads the counter and writes one more, so running the body again after its commit had landed
    // would show as 3.
    auto tx = start(db.runTransaction([&](CloudTransaction& t) -> QCoro::Task<qint64> {
        const auto snap = co_await t.get(counter);
        const qint64 next = snap.data.value("n").toInteger() + 1;
        t.set(counter, CloudMap{{"n", next}});
        co_return next;
    }));
    device.time.advance(5000);
    ASSERT_TRUE(tx.done());
    EXPECT_EQ(tx.get(), 2);
    EXPECT_EQ(device.backend().document(counter.path()).data.value("n").toInteger(), 2);
    // Needed beside the value: the same write applied twice would still leave n at 2, but would
    // move the version to 3.
    EXPECT_EQ(device.backend().headVersion(), 2u);
    // The client's cache holds what landed.
    auto cached = start(counter.get(CloudGetSource::Cache));
    device.settle();
    EXPECT_EQ(cached.get().data.value("n").toInteger(), 2);
}

// The server forgets applied commits after a day, except each client's
// latest, whose lost answer makes the client send it again at any time.
TEST(CloudClientCore, TheServerForgetsOldAppliedCommitsButNotAClientsLatest) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("cloud.sqlite"));
    VirtualTimeSource time;
    auto backend = std::make_unique<LocalCloudBackend>(time, file);
    // Sends a commit under a chosen client name and sequence number, the pair by which a repeat is
    // recognised. The path is made of both, for example "c/a4", so separate commits touch separate
    // documents.
    auto send = [&](const char* client, quint64 sequence) {
        return backend->commit(CloudCommitRequest{
            QString::fromLatin1(client),
            sequence,
            {CloudWrite{CloudWrite::Kind::Set, QStringLiteral("c/%1%2").arg(client).arg(sequence),
                        CloudMap{{"n", 1}}}},
            {}});
    };
    for (quint64 s = 1; s <= 3; ++s) send("a", s);
    send("b", 1);
    // 25 hours on, the four commits so far are all older than a day.
    time.setNow(time.nowUtc().addSecs(25 * 3600));
    // A new commit after that time leaves a1 to a3 forgotten: they are old and no longer a's
    // latest.
    send("a", 4);
    EXPECT_EQ(backend->appliedCount(), 2);  // a4, and b1 as b's latest
    time.setNow(time.nowUtc().addSecs(60));
    // Now a4 is not a's latest any more, and is kept for its age of one minute alone.
    send("a", 5);
    EXPECT_TRUE(send("a", 4).alreadyApplied);  // younger than a day
    // More than a day old, yet still known because b has sent nothing since.
    EXPECT_TRUE(send("b", 1).alreadyApplied);

    // What is forgotten stays forgotten after a restart.
    backend = std::make_unique<LocalCloudBackend>(time, file);
    // The three are a4, a5 and b1; the repeats sent above added no entry.
    EXPECT_EQ(backend->appliedCount(), 3);
    EXPECT_TRUE(send("b", 1).alreadyApplied);
    const quint64 head = backend->headVersion();
    // A forgotten commit looks like a new one, so it is applied again and moves the version on.
    // This is the price of forgetting, and why a client's latest is kept.
    EXPECT_FALSE(send("a", 2).alreadyApplied);
    EXPECT_EQ(backend->headVersion(), head + 1);
}

// Counts the reads a client makes of its server.
class CountingServer final : public CloudServer {
public:
    explicit CountingServer(std::shared_ptr<CloudServer> inner) : inner_(std::move(inner)) {}
    // Not a coroutine itself: the count goes up when the call is made, and the inner server's task
    // is handed on as it is.
    QCoro::Task<CloudServerDocument> get(QString path) override {
        ++gets;
        return inner_->get(std::move(path));
    }
    QCoro::Task<std::vector<CloudServerDocument>> query(CloudQueryShape shape) override {
        ++queries;
        return inner_->query(std::move(shape));
    }
    QCoro::Task<CloudCommitResult> commit(CloudCommitRequest request) override {
        return inner_->commit(std::move(request));
    }
    // Passed on without counting, so following the change feed does not show up as a read.
    QCoro::Task<CloudChanges> changesSince(quint64 version) override {
        return inner_->changesSince(version);
    }
    CloudServerState state() const override { return inner_->state(); }
    quint64 addObserver(Observer observer) override {
        return inner_->addObserver(std::move(observer));
    }
    void removeObserver(quint64 id) override { inner_->removeObserver(id); }
    int gets = 0;
    int queries = 0;

private:
    std::shared_ptr<CloudServer> inner_;
};

// Listeners read again only what the server's change feed names; a feed
// that no longer reaches back far enough makes them read everything.
TEST(CloudClientCore, ListenersReadOnlyWhatTheChangeFeedNames) {
    VirtualTimeSource time;
    auto backend = std::make_shared<LocalCloudBackend>(time);
    auto server = std::make_shared<CountingServer>(std::make_shared<LocalCloudServer>(backend));
    LocalCloudDatabase db(server, time);
    // Works on the store directly, past the counting server, so its own traffic stays out of the
    // numbers.
    LocalCloudDatabase other(backend, time);
    std::map<QString, int> seen;
    auto a1 = db.doc(QStringLiteral("a/1")).listen([&](const CloudDocumentSnapshot&) {
        ++seen[QStringLiteral("a/1")];
    });
    auto a2 = db.doc(QStringLiteral("a/2")).listen([&](const CloudDocumentSnapshot&) {
        ++seen[QStringLiteral("a/2")];
    });
    auto q = db.collection(QStringLiteral("q")).listen([&](const CloudQuerySnapshot&) {
        ++seen[QStringLiteral("q")];
    });
    time.advance(0);
    // Each listener has heard its first state once, though none of the documents exists yet.
    ASSERT_EQ(seen, (std::map<QString, int>{{"a/1", 1}, {"a/2", 1}, {"q", 1}}));

    // Returns the counts and sets them back to zero in one step, so each use covers just what
    // happened since the one before.
    auto reads = [&] {
        return std::pair{std::exchange(server->gets, 0), std::exchange(server->queries, 0)};
    };
    // Throws away the reads of the first listen.
    reads();
    start(other.doc(QStringLiteral("a/1")).set(CloudMap{{"n", 1}}));
    time.advance(0);
    // One document read: the listener on a/2 and the query are left alone.
    EXPECT_EQ(reads(), std::pair(1, 0));
    start(other.doc(QStringLiteral("q/x")).set(CloudMap{{"n", 1}}));
    time.advance(0);
    // A document below the collection q makes the query run again, but no single document is read.
    EXPECT_EQ(reads(), std::pair(0, 1));
    // The client's own commit answers with what it wrote.
    start(db.doc(QStringLiteral("a/2")).set(CloudMap{{"n", 2}}));
    time.advance(0);
    EXPECT_EQ(reads(), std::pair(0, 0));
    // One more event for each listener, including a/2: the client's own write is reported once,
    // not again when the feed names it.
    EXPECT_EQ(seen, (std::map<QString, int>{{"a/1", 2}, {"a/2", 2}, {"q", 2}}));

    // One commit more than the feed keeps, so it no longer reaches back to the version this client
    // knows.
    for (size_t i = 0; i <= LocalCloudBackend::kKeptChanges; ++i)
        backend->commit({CloudWrite{CloudWrite::Kind::Set, QStringLiteral("other/x"), {{"n", 1}}}});
    time.advance(0);
    // No listener watches other/x, yet both documents and the query are read again, because the
    // client cannot tell what it missed.
    EXPECT_EQ(reads(), std::pair(2, 1));
}

// What a run read answers Default and Cache reads of the next run while the
// server does not answer; the file keeps the latest reads within its bound.
TEST(CloudClientCore, TheCacheOutlivesARestartWithinItsBound) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("cloud-pending.sqlite"));
    VirtualTimeSource time;
    auto backend = std::make_shared<LocalCloudBackend>(time);
    for (const char* path : {"a/1", "b/1", "b/2"})
        backend->commit({CloudWrite{CloudWrite::Kind::Set, QString::fromLatin1(path),
                                    CloudMap{{"name", QString::fromLatin1(path)}}}});
    // Starts a task and runs what is due, then hands back the handle, so the caller can ask for a
    // result or for an error code.
    auto run = [&](auto task) {
        auto s = start(std::move(task));
        time.advance(0);
        return s;
    };
    // One run of the program: a new server and client over the same store and cache file. A
    // connection is dropped before the client exists, so an offline run has not seen the server at
    // all.
    auto client = [&](bool online, qint64 bytes) {
        auto server = std::make_shared<LocalCloudServer>(backend);
        if (!online) server->dropConnection();
        auto db = std::make_unique<LocalCloudDatabase>(server, time,
                                                       LocalCloudClientOptions{file, bytes});
        time.advance(0);
        return db;
    };
    const auto a1 = QStringLiteral("a/1");
    {
        // Fills the file with one document read and one query. The block ends the client before
        // the next one opens the same file.
        auto db = client(true, kCloudCacheUnbounded);
        run(db->doc(a1).get());
        run(db->collection(QStringLiteral("b")).get());
    }
    {
        auto db = client(false, kCloudCacheUnbounded);
        ASSERT_TRUE(db->isOffline());
        // A default read prefers the server and falls back to what the previous run stored.
        const auto doc = run(db->doc(a1).get()).get();
        EXPECT_TRUE(doc.fromCache);
        EXPECT_EQ(doc.data.value("name").toText(), a1);
        EXPECT_EQ(
            run(db->collection(QStringLiteral("b")).get(CloudGetSource::Cache)).get().docs.size(),
            2u);
        // This document was not read before, so the client reports that it cannot know rather than
        // that the document is missing.
        EXPECT_EQ(run(db->doc(QStringLiteral("c/1")).get()).errorCode(),
                  CloudErrorCode::Unavailable);
        // Works at once and within the same run: the document found a moment ago is gone from the
        // cache.
        db->dropCache();
        EXPECT_EQ(run(db->doc(a1).get(CloudGetSource::Cache)).errorCode(),
                  CloudErrorCode::Unavailable);
    }
    {
        // Room for about one document: the one read last stays.
        auto db = client(true, 40);
        // The order matters: b/1 is read first, so it is the one that has to make room for a/1.
        run(db->doc(QStringLiteral("b/1")).get());
        run(db->doc(a1).get());
    }
    auto db = client(false, 40);
    // Both reads ask the cache alone, so they show what the file kept: the later document is there
    // and the earlier one is not.
    EXPECT_TRUE(run(db->doc(a1).get(CloudGetSource::Cache)).get().exists);
    EXPECT_EQ(run(db->doc(QStringLiteral("b/1")).get(CloudGetSource::Cache)).errorCode(),
              CloudErrorCode::Unavailable);
}

// The cache is written beside the event loop while pending writes go to the
// same file from the loop: after a restart both are whole.
TEST(CloudClientCore, PendingWritesAndTheCacheShareTheFileAcrossThreads) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("cloud-pending.sqlite"));
    VirtualTimeSource time;
    auto backend = std::make_shared<LocalCloudBackend>(time);
    std::vector<CloudWrite> seed;
    // 300 documents with 200 characters of text each give the cache a good amount to write while
    // the loop goes on.
    for (int i = 0; i < 300; ++i)
        seed.push_back(CloudWrite{CloudWrite::Kind::Set, QStringLiteral("b/%1").arg(i),
                                  CloudMap{{"n", i}, {"text", QString(200, u'x')}}});
    backend->commit(seed);
    {
        auto server = std::make_shared<LocalCloudServer>(backend);
        LocalCloudDatabase db(server, time, LocalCloudClientOptions{file, kCloudCacheUnbounded});
        auto read = start(db.collection(QStringLiteral("b")).get());
        time.advance(0);
        ASSERT_TRUE(read.done() && !read.failed());
        // The 300 documents are on their way to the file now.
        db.setOffline(true);
        for (int i = 0; i < 20; ++i)
            start(db.doc(QStringLiteral("w/%1").arg(i)).set(CloudMap{{"i", i}}));
        time.advance(0);
        EXPECT_EQ(db.pendingWriteCount(), 20);
    }
    // The first client has ended with its block. This server does not answer, so whatever the new
    // client shows comes from the file.
    auto server = std::make_shared<LocalCloudServer>(backend);
    server->dropConnection();
    LocalCloudDatabase db(server, time, LocalCloudClientOptions{file, kCloudCacheUnbounded});
    time.advance(0);
    EXPECT_EQ(db.pendingWriteCount(), 20);
    auto cached = start(db.collection(QStringLiteral("b")).get(CloudGetSource::Cache));
    time.advance(0);
    ASSERT_TRUE(cached.done() && !cached.failed());
    // The 20 pending documents lie in another collection and do not add to the 300.
    EXPECT_EQ(cached.get().docs.size(), 300u);
}

TEST(CloudClientCore, ADroppedConnectionGoesOfflineAndComesBackByItself) {
    Device device(false);
    auto& db = device.db();
    const auto doc = db.doc(QStringLiteral("shopProfiles/1"));
    auto first = start(doc.set(CloudMap{{"v", 1}}));
    std::vector<CloudDocumentSnapshot> seen;
    auto reg = doc.listen([&](const CloudDocumentSnapshot& s) { seen.push_back(s); });
    device.settle();
    ASSERT_TRUE(first.done() && !first.failed());
    ASSERT_FALSE(seen.empty());
    EXPECT_FALSE(seen.back().fromCache);

    device.setConnected(false);
    // The drop alone takes the client offline; no call had to fail first.
    EXPECT_TRUE(db.isOffline());
    EXPECT_TRUE(seen.back().fromCache);
    // Four calls meet the same dropped connection in different ways: the default read falls back
    // to the cache, the server read and the transaction fail, and the write waits.
    auto cached = start(doc.get());
    auto server = start(doc.get(CloudGetSource::Server));
    auto tx = start(
        db.runTransaction([&](CloudTransaction& t) -> QCoro::Task<void> { co_await t.get(doc); }));
    auto write = start(doc.set(CloudMap{{"v", 2}}));
    device.time.advance(10000);
    ASSERT_TRUE(cached.done() && server.done() && tx.done());
    EXPECT_TRUE(cached.get().fromCache);
    EXPECT_EQ(server.errorCode(), CloudErrorCode::Unavailable);
    EXPECT_EQ(tx.errorCode(), CloudErrorCode::Unavailable);
    EXPECT_FALSE(write.done());
    // The listener shows the waiting value already, while the store below still holds 1.
    EXPECT_TRUE(seen.back().hasPendingWrites);
    EXPECT_EQ(device.backend().document(doc.path()).data.value("v").toInteger(), 1);

    // Back with no call from the app: the write lands, the listener is live.
    device.setConnected(true);
    device.time.advance(1000);
    EXPECT_TRUE(write.done() && !write.failed());
    EXPECT_FALSE(db.isOffline());
    EXPECT_EQ(device.backend().document(doc.path()).data.value("v").toInteger(), 2);
    EXPECT_FALSE(seen.back().fromCache);
    EXPECT_FALSE(seen.back().hasPendingWrites);
    EXPECT_EQ(seen.back().data.value("v").toInteger(), 2);
}

TEST(CloudClientCore, AServerThatStaysDownIsRetriedWithBackOff) {
    Device device(false);
    device.setConnected(false);
    auto write = start(device.db().doc(kSale).set(CloudMap{{"v", 1}}));
    // Hours offline: still waiting, nothing lost, the retry never floods.
    for (int i = 0; i < 120; ++i) device.time.advance(60000);
    EXPECT_FALSE(write.done());
    // A small fixed bound shows that a retry takes the place of the one before instead of adding
    // to it.
    EXPECT_LE(device.time.pendingTimers(), 2);
    // Told it is back (a state change), the client does not wait out its back-off.
    device.setConnected(true);
    // The clock does not move here, so the write can only have been set off by the news of the
    // connection.
    device.settle();
    EXPECT_TRUE(write.done() && !write.failed());
}

TEST(LocalCloudFileLock, ASecondOpenerIsRefusedAndTheFirstGoesOn) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("shop.cloud"));
    VirtualTimeSource time;
    // Taken before the store opens the file, the order a program has to keep for the lock to be of
    // use.
    LocalCloudFileLock first(file);
    ASSERT_TRUE(first.held()) << first.problem().toStdString();
    auto backend = std::make_shared<LocalCloudBackend>(time, file);
    LocalCloudDatabase db(backend, time);
    auto put = start(db.doc(QStringLiteral("shopProducts/1")).set(CloudMap{{"stock", 8}}));
    time.advance(0);
    ASSERT_TRUE(put.done() && !put.failed());

    {
        // Refused even within one process, so the lock belongs to the object that took it and not
        // to the program as a whole.
        LocalCloudFileLock second(file);
        EXPECT_FALSE(second.held());
        EXPECT_EQ(second.problem(), QStringLiteral("busy"));
    }
    // The refused opener changed nothing: the first still holds and writes.
    auto again = start(db.doc(QStringLiteral("shopProducts/1")).update(CloudMap{{"sold", 1}}));
    time.advance(0);
    ASSERT_TRUE(again.done() && !again.failed());
    // The update names only sold, so the stock of 8 from before the refused attempt must still be
    // there.
    EXPECT_EQ(backend->document(QStringLiteral("shopProducts/1")).data.value("stock").toInteger(),
              8);
    // A temporary that ends with this line. It is refused although the second opener has already
    // been destroyed, so ending a refused lock does not free the first one's hold.
    EXPECT_FALSE(LocalCloudFileLock(file).held());
    // The lock has a file of its own beside the data, and that must not be readable by others
    // either.
    EXPECT_EQ(QFile::permissions(LocalCloudFileLock::lockFileOf(file)) & QFile::ReadOther,
              QFile::Permissions());
}

TEST(LocalCloudFileLock, TheFileIsFreeOnceTheHolderEnds) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("shop.cloud"));
    {
        // Held for this block only; its destructor is what frees the file for the next opener.
        LocalCloudFileLock first(file);
        ASSERT_TRUE(first.held());
    }
    LocalCloudFileLock next(file);
    EXPECT_TRUE(next.held());
}

}  // namespace
