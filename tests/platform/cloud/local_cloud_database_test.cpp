// LocalCloudDatabase: the contract, and what only the in-process cloud
// offers: shared backends, a SQLite file, virtual-time latency and faults.
#include "platform/cloud/local_cloud_database.h"

#include <QTemporaryDir>

#include "cloud_test_support.h"
#include "platform/async/async.h"
#include "platform/cloud/local_cloud_server.h"
#include "platform/json/json.h"

using namespace korvanta::platform;
using namespace korvanta::platform::testing;

namespace {

// Two clients, each on its own connection to one in-process server that
// answers at once, on the next loop turn or from a worker thread.
class LocalHarness : public CloudHarness {
public:
    explicit LocalHarness(bool sqlite,
                          LocalCloudServer::Answer answer = LocalCloudServer::Answer::AtOnce) {
        if (sqlite) {
            dir_ = std::make_unique<QTemporaryDir>();
            backend_ = std::make_shared<LocalCloudBackend>(
                time_, dir_->filePath(QStringLiteral("cloud.sqlite")));
        } else {
            backend_ = std::make_shared<LocalCloudBackend>(time_);
        }
        for (int i = 0; i < 2; ++i) {
            // A server that answers later also answers keys in its own order.
            servers_[i] = std::make_shared<LocalCloudServer>(
                backend_, answer,
                answer == LocalCloudServer::Answer::AtOnce ? LocalCloudServer::Keys::AsStored
                                                           : LocalCloudServer::Keys::Reordered);
            clients_[i] = std::make_unique<LocalCloudDatabase>(servers_[i], time_);
        }
    }
    ~LocalHarness() override {
        // Answers still on their way land before the clients go.
        settle();
    }
    CloudDatabase& client(int index) override { return *clients_[index]; }
    void setOffline(int index, bool offline) override { clients_[index]->setOffline(offline); }
    VirtualTimeSource& time() override { return time_; }
    bool serverIdle() override {
        return servers_[0]->callsInFlight() == 0 && servers_[1]->callsInFlight() == 0;
    }

private:
    VirtualTimeSource time_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::shared_ptr<LocalCloudBackend> backend_;
    std::shared_ptr<LocalCloudServer> servers_[2];
    std::unique_ptr<LocalCloudDatabase> clients_[2];
};

// The fixture of the tests below: one backend in memory, two clients.
class LocalCloud : public ::testing::Test {
protected:
    VirtualTimeSource time;
    std::shared_ptr<LocalCloudBackend> backend = std::make_shared<LocalCloudBackend>(time);
    LocalCloudDatabase db{backend, time};
    LocalCloudDatabase other{backend, time};

    template <typename T>
    auto run(QCoro::Task<T> task) {
        Started<T> s(std::move(task));
        time.advance(0);
        if (!s.done()) throw std::runtime_error("cloud task did not finish");
        return s.get();
    }
    QCoro::Task<void> put(const QString& path, CloudMap data) {
        return db.doc(path).set(std::move(data));
    }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Local, CloudContract,
    ::testing::Values(
        CloudHarnessFactory{"Memory", [] { return std::make_unique<LocalHarness>(false); }},
        CloudHarnessFactory{"Sqlite", [] { return std::make_unique<LocalHarness>(true); }},
        CloudHarnessFactory{"MemoryNextTurn",
                            [] {
                                return std::make_unique<LocalHarness>(
                                    false, LocalCloudServer::Answer::NextTurn);
                            }},
        CloudHarnessFactory{"SqliteWorkerThread",
                            [] {
                                return std::make_unique<LocalHarness>(
                                    true, LocalCloudServer::Answer::WorkerThread);
                            }}),
    harnessName);

TEST_F(LocalCloud, ServerTimestampIsTheCommitTimeAndNullWhilePending) {
    time.advance(1500);
    run(put("deviceHealth/1_a", CloudMap{{"reportedAt", CloudValue::serverTimestamp()}}));
    EXPECT_EQ(backend->document("deviceHealth/1_a").data.value("reportedAt").toTimestamp(),
              time.nowUtc());

    db.setOffline(true);
    Started<void> w =
        start(put("deviceHealth/1_b", CloudMap{{"reportedAt", CloudValue::serverTimestamp()}}));
    const auto local = run(db.doc("deviceHealth/1_b").get(CloudGetSource::Cache));
    EXPECT_TRUE(local.hasPendingWrites);
    EXPECT_TRUE(local.data.value("reportedAt").isNull());
    // Online again the write lands, stamped when it is committed.
    time.advance(700);
    db.setOffline(false);
    time.advance(0);
    EXPECT_TRUE(w.done());
    EXPECT_EQ(backend->document("deviceHealth/1_b").data.value("reportedAt").toTimestamp(),
              time.nowUtc());
}

TEST_F(LocalCloud, LatencyRunsOnVirtualTime) {
    run(put("shopProfiles/1", CloudMap{{"v", 1}}));
    db.injectLatency("shopProfiles", CloudOps::reads(), 300);
    Started<CloudDocumentSnapshot> read = start(db.doc("shopProfiles/1").get());
    time.advance(299);
    EXPECT_FALSE(read.done());
    time.advance(1);
    ASSERT_TRUE(read.done());
    EXPECT_EQ(read.get().data.value("v").toInteger(), 1);
    // Other paths are not slowed.
    Started<CloudDocumentSnapshot> fast = start(db.doc("shopStaff/1").get());
    time.advance(0);
    EXPECT_TRUE(fast.done());
}

TEST_F(LocalCloud, HungWriteOutlivesATimeoutAndLandsWhenReleased) {
    db.injectHang("shopSales", CloudOp::Set);
    Started<void> waited =
        start(withTimeout(time, db.doc("shopSales/1/receipts/a").set(CloudMap{{"v", 1}}), 5000));
    time.advance(5000);
    ASSERT_TRUE(waited.failed());
    EXPECT_THROW(waited.get(), TimeoutError);
    // The write is pending and visible in this client's cache only.
    EXPECT_EQ(db.pendingWriteCount(), 1);
    EXPECT_TRUE(run(db.doc("shopSales/1/receipts/a").get(CloudGetSource::Cache)).hasPendingWrites);
    EXPECT_FALSE(backend->document("shopSales/1/receipts/a").exists);
    // A hung read does not fall back to the cache.
    db.injectHang("shopSales", CloudOp::Get);
    Started<CloudDocumentSnapshot> read = start(db.doc("shopSales/1/receipts/a").get());
    time.advance(60000);
    EXPECT_FALSE(read.done());

    db.releaseHangs();
    time.advance(0);
    EXPECT_TRUE(backend->document("shopSales/1/receipts/a").exists);
    EXPECT_EQ(db.pendingWriteCount(), 0);
    ASSERT_TRUE(read.done());
    EXPECT_FALSE(read.get().fromCache);
}

TEST_F(LocalCloud, ScriptedErrorsAreUsedUpInOrder) {
    run(put("shopStaff/1", CloudMap{{"v", 1}}));
    db.injectError("shopStaff", CloudOp::Get, CloudErrorCode::Unavailable);
    db.injectError("shopStaff", CloudOp::Get, CloudErrorCode::DeadlineExceeded);
    Started<CloudDocumentSnapshot> first = start(db.doc("shopStaff/1").get(CloudGetSource::Server));
    Started<CloudDocumentSnapshot> second =
        start(db.doc("shopStaff/1").get(CloudGetSource::Server));
    Started<CloudDocumentSnapshot> third = start(db.doc("shopStaff/1").get(CloudGetSource::Server));
    time.advance(0);
    EXPECT_EQ(first.errorCode(), CloudErrorCode::Unavailable);
    EXPECT_TRUE(first.errorText().startsWith(QLatin1String("[cloud/unavailable] ")));
    EXPECT_EQ(second.errorCode(), CloudErrorCode::DeadlineExceeded);
    EXPECT_FALSE(third.failed());
    // The other client never saw these faults.
    EXPECT_TRUE(run(other.doc("shopStaff/1").get(CloudGetSource::Server)).exists);
}

TEST_F(LocalCloud, PermissionDeniedByPathPatternAndFailedWritesRevert) {
    const quint64 rule = db.denyPermission("shopSales/*/receipts", CloudOps::writes());
    Started<void> denied = start(db.doc("shopSales/1/receipts/a").set(CloudMap{{"v", 1}}));
    time.advance(0);
    EXPECT_EQ(denied.errorCode(), CloudErrorCode::PermissionDenied);
    EXPECT_TRUE(denied.errorText().contains(QLatin1String("permission-denied")));
    EXPECT_EQ(db.pendingWriteCount(), 0);
    EXPECT_THROW(run(db.doc("shopSales/1/receipts/a").get(CloudGetSource::Cache)), CloudError);
    // The shop's root document is outside the pattern.
    run(put("shopSales/1", CloudMap{{"stockManagedSince", CloudMap{}}}));
    db.removeFault(rule);
    run(put("shopSales/1/receipts/a", CloudMap{{"v", 1}}));
    EXPECT_TRUE(backend->document("shopSales/1/receipts/a").exists);
}

// Which documents have pending writes is worked out only once something
// reads; from then on it follows every write sent and answered (a document
// written twice in one batch counts twice), and it starts again once the
// queue is empty.
TEST_F(LocalCloud, PendingMarksFollowTheQueueFromWhicheverReadComesFirst) {
    const QString x = QStringLiteral("shopSales/1/receipts/x");
    const QString y = QStringLiteral("shopSales/1/receipts/y");
    const CloudQueryShape receipts =
        db.collection(QStringLiteral("shopSales/1/receipts")).queryShape();
    enum Step { AfterBatch, AllQueued, YHangs, AllLanded, WrittenAgain };
    for (const Step firstRead : {AfterBatch, AllQueued, YHangs, AllLanded, WrittenAgain}) {
        SCOPED_TRACE(int(firstRead));
        VirtualTimeSource clock;
        LocalCloudDatabase c(std::make_shared<LocalCloudBackend>(clock), clock);
        auto read = [&](auto task) {
            auto s = start(std::move(task));
            clock.advance(0);
            return s.get();
        };
        // Reads from the cache only; y is looked at once it is pending or cached.
        auto look = [&](Step at, bool xPending, bool yPending, bool yKnown) {
            if (at < firstRead) return;
            SCOPED_TRACE(int(at));
            EXPECT_EQ(read(c.doc(x).get(CloudGetSource::Cache)).hasPendingWrites, xPending);
            if (yKnown)
                EXPECT_EQ(read(c.doc(y).get(CloudGetSource::Cache)).hasPendingWrites, yPending);
            EXPECT_EQ(read(c.getQuery(receipts, CloudGetSource::Cache)).hasPendingWrites,
                      xPending || yPending);
        };
        c.setOffline(true);
        auto batch = c.batch();
        batch.set(c.doc(x), CloudMap{{"n", 1}});
        batch.set(c.doc(x), CloudMap{{"m", 2}}, kCloudMerge);
        Started<void> b = start(batch.commit());
        look(AfterBatch, true, false, false);
        Started<void> wy = start(c.doc(y).set(CloudMap{{"v", 1}}));
        Started<void> wx = start(c.doc(x).update(CloudMap{{"n", 3}}));
        look(AllQueued, true, true, true);
        c.injectHang(y, CloudOp::Set);
        c.setOffline(false);
        clock.advance(0);
        ASSERT_TRUE(b.done());
        ASSERT_FALSE(wy.done());
        look(YHangs, true, true, true);
        c.clearFaults();
        clock.advance(0);
        ASSERT_TRUE(wx.done());
        look(AllLanded, false, false, true);
        EXPECT_EQ(c.backend().document(x).data, (CloudMap{{"n", 3}, {"m", 2}}));
        c.setOffline(true);
        Started<void> again = start(c.doc(y).set(CloudMap{{"v", 2}}));
        look(WrittenAgain, false, true, true);
        EXPECT_EQ(read(c.doc(y).get(CloudGetSource::Cache)).data.value("v").toInteger(), 2);
    }
}

TEST(CloudPath, DocumentPathsAreCheckedSegmentBySegment) {
    const struct {
        const char* path;
        bool valid;
    } cases[] = {
        {"a/b", true},       {"a/b/c/d", true},  {"a/.b", true},    {"a/b.", true},
        {"a/...", true},     {"a/__x", true},    {"a/____", true},  {"a", false},
        {"a/b/c", false},    {"", false},        {"a//b/c", false}, {"/a/b", false},
        {"a/b/", false},     {"a/./b/c", false}, {"a/..", false},   {"a/__ab__", false},
        {"__ab__/b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        bool refused = false;
        try {
            cloud_path::requireDocument(QString::fromLatin1(c.path));
        } catch (const CloudError& e) {
            refused = e.is(CloudErrorCode::InvalidArgument);
        }
        EXPECT_EQ(refused, !c.valid);
    }
}

TEST_F(LocalCloud, OfflineUpdateOfAMissingDocumentFailsWhenItReachesTheServer) {
    db.setOffline(true);
    Started<void> set = start(put("a/1", CloudMap{{"v", 1}}));
    Started<void> update = start(db.doc("a/2").update(CloudMap{{"v", 2}}));
    time.advance(0);
    EXPECT_FALSE(update.done());
    db.setOffline(false);
    time.advance(0);
    EXPECT_FALSE(set.failed());
    EXPECT_EQ(update.errorCode(), CloudErrorCode::NotFound);
    EXPECT_FALSE(run(db.doc("a/2").get()).exists);
}

TEST_F(LocalCloud, ContentionRunsTheTransactionAgain) {
    run(put("shopTills/1", CloudMap{{"n", 1}}));
    db.injectContention("shopTills/1", 2);
    int runs = 0;
    run(db.runTransaction([&](CloudTransaction& tx) -> QCoro::Task<void> {
        ++runs;
        const auto s = co_await tx.get(db.doc("shopTills/1"));
        tx.set(db.doc("shopTills/1"), CloudMap{{"n", s.data.value("n").toInteger() + 1}});
    }));
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(backend->document("shopTills/1").data.value("n").toInteger(), 2);

    db.injectContention("shopTills/1", 5);
    runs = 0;
    Started<void> gaveUp = start(db.runTransaction(
        [&](CloudTransaction& tx) -> QCoro::Task<void> {
            ++runs;
            co_await tx.get(db.doc("shopTills/1"));
            tx.remove(db.doc("shopTills/1"));
        },
        CloudTransactionOptions{3, 8000}));
    time.advance(0);
    EXPECT_EQ(gaveUp.errorCode(), CloudErrorCode::Aborted);
    EXPECT_EQ(runs, 3);
    EXPECT_TRUE(backend->document("shopTills/1").exists);
}

TEST_F(LocalCloud, TransactionTimeOutIsDeadlineExceededAndCommitsNothingLater) {
    db.injectHang("storeAccess", CloudOp::Transaction);
    Started<bool> tx = start(db.runTransaction(
        [&](CloudTransaction& t) -> QCoro::Task<bool> {
            const auto s = co_await t.get(db.doc("storeAccess/1"));
            t.set(db.doc("storeAccess/1"), CloudMap{{"seen", true}});
            co_return s.exists;
        },
        CloudTransactionOptions{3, 8000}));
    time.advance(7999);
    EXPECT_FALSE(tx.done());
    time.advance(1);
    EXPECT_EQ(tx.errorCode(), CloudErrorCode::DeadlineExceeded);
    EXPECT_TRUE(tx.errorText().contains(QLatin1String("deadline-exceeded")));
    db.clearFaults();
    time.advance(0);
    EXPECT_FALSE(backend->document("storeAccess/1").exists);
}

TEST_F(LocalCloud, ListenerErrorFaultReachesTheErrorCallback) {
    db.denyPermission("systemControl", CloudOp::Listen);
    int snapshots = 0;
    QString error;
    auto reg = db.doc("systemControl/public")
                   .listen([&](const CloudDocumentSnapshot&) { ++snapshots; },
                           [&](const CloudError& e) { error = e.toString(); });
    time.advance(0);
    EXPECT_EQ(snapshots, 0);
    EXPECT_TRUE(error.startsWith(QLatin1String("[cloud/permission-denied]")));
}

TEST_F(LocalCloud, ADestroyedClientFailsItsSlowReadsAsCancelled) {
    auto doomed = std::make_unique<LocalCloudDatabase>(backend, time);
    doomed->injectLatency("", CloudOps::all(), 1000);
    Started<CloudDocumentSnapshot> read = start(doomed->doc("a/1").get());
    auto reg = doomed->doc("a/1").listen([](const CloudDocumentSnapshot&) {});
    doomed.reset();
    reg.remove();  // after the client: a no-op
    time.advance(1000);
    EXPECT_EQ(read.errorCode(), CloudErrorCode::Cancelled);
}

TEST(LocalCloudBackendFile, DocumentsSurviveReopeningTheFile) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("cloud.sqlite"));
    VirtualTimeSource time;
    {
        auto backend = std::make_shared<LocalCloudBackend>(time, file);
        LocalCloudDatabase db(backend, time);
        Started<void> w =
            start(db.doc("shopSales/1/receipts/a")
                      .set(CloudMap{{"qty", 3},
                                    {"price", 3.0},
                                    {"at", CloudValue::serverTimestamp()},
                                    {"raw", CloudValue::bytes(QByteArray::fromHex("0001"))},
                                    {"lines", CloudList{CloudMap{{"q", 1}}}}}));
        Started<void> d = start(db.doc("shopSales/1/receipts/b").set(CloudMap{{"v", 1}}));
        Started<void> gone = start(db.doc("shopSales/1/receipts/b").remove());
        time.advance(0);
        ASSERT_TRUE(w.done() && d.done() && gone.done());
    }
    LocalCloudBackend reopened(time, file);
    EXPECT_EQ(reopened.documentCount(), 1);
    const auto doc = reopened.document("shopSales/1/receipts/a");
    EXPECT_TRUE(doc.data.value("qty").isInteger());
    EXPECT_TRUE(doc.data.value("price").isDouble());
    EXPECT_EQ(doc.data.value("at").toTimestamp(), time.nowUtc());
    EXPECT_EQ(doc.data.value("raw").toBytes(), QByteArray::fromHex("0001"));
    EXPECT_EQ(doc.data.findPath("lines")->toList()[0].toMap().value("q").toInteger(), 1);
    // Versions go on after a restart, so transactions still see changes.
    std::vector<std::pair<QString, LocalCloudBackend::Document>> written;
    reopened.commit(
        {CloudWrite{CloudWrite::Kind::Merge, "shopSales/1/receipts/a", CloudMap{{"v", 1}}}}, {},
        &written);
    EXPECT_GT(written[0].second.version, doc.version);
}

TEST(LocalCloudBackendFile, TheDeepestDocumentAWriteTakesReadsBackAfterReopening) {
    // kJsonMaxDepth containers: the map, then lists down to one number.
    Json body = Json::object();
    Json* inner = &(body["a"] = Json::array());
    for (int level = 3; level <= kJsonMaxDepth; ++level)
        inner = &inner->emplace_back(Json::array());
    inner->push_back(1);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("cloud.sqlite"));
    VirtualTimeSource time;
    {
        auto backend = std::make_shared<LocalCloudBackend>(time, file);
        LocalCloudDatabase db(backend, time);
        Started<void> w = start(db.doc("deep/a").set(body));
        time.advance(0);
        ASSERT_TRUE(w.done());
    }
    LocalCloudBackend reopened(time, file);
    EXPECT_EQ(jsonDump(reopened.document("deep/a").data.toJson()), jsonDump(body));
}

TEST(LocalCloudMemoryCache, AQueryBeyondTheBudgetEvictsTheLeastRecentlyReadButNotWhatIsHeld) {
    VirtualTimeSource time;
    auto backend = std::make_shared<LocalCloudBackend>(time);
    const QString note(200, QLatin1Char('x'));
    auto receipt = [](int i) {
        return QStringLiteral("shop/1/receipts/r%1").arg(i, 3, 10, QLatin1Char('0'));
    };
    for (int i = 0; i < 200; ++i)
        backend->commit({CloudWrite{CloudWrite::Kind::Set, receipt(i), CloudMap{{"note", note}}}});
    for (const char* till : {"shop/1/tills/a", "shop/1/tills/b"})
        backend->commit(
            {CloudWrite{CloudWrite::Kind::Set, QString::fromLatin1(till), CloudMap{{"n", 1}}}});
    constexpr qint64 kBudget = 20 * 1024;  // some twenty-five receipts
    LocalCloudDatabase db(std::make_shared<LocalCloudServer>(backend), time,
                          LocalCloudClientOptions{{}, 0, kBudget});
    auto run = [&](auto task) {
        auto s = start(std::move(task));
        time.advance(0);
        return s;
    };
    const QString listened = receipt(1);
    const QString written = receipt(2);
    std::optional<CloudDocumentSnapshot> lastDoc;
    auto docReg = db.doc(listened).listen([&](const CloudDocumentSnapshot& s) { lastDoc = s; });
    std::optional<CloudQuerySnapshot> lastTills;
    auto tillsReg =
        db.collection(QStringLiteral("shop/1/tills")).listen([&](const CloudQuerySnapshot& s) {
            lastTills = s;
        });
    time.advance(0);
    ASSERT_TRUE(lastDoc && lastDoc->exists);
    ASSERT_TRUE(lastTills && lastTills->docs.size() == 2u);
    run(db.doc(written).get());
    db.injectHang(written, CloudOp::Update);
    auto pending = start(db.doc(written).update(CloudMap{{"n", 2}}));
    time.advance(0);
    ASSERT_FALSE(pending.done());

    ASSERT_EQ(run(db.collection(QStringLiteral("shop/1/receipts")).get()).get().docs.size(), 200u);
    EXPECT_GT(db.cacheMemoryBytes(), 0);
    EXPECT_LE(db.cacheMemoryBytes(), kBudget);

    // Held documents keep their cached base; the pending write still lays over it.
    const auto w = run(db.doc(written).get(CloudGetSource::Cache)).get();
    EXPECT_EQ(w.data, (CloudMap{{"note", note}, {"n", 2}}));
    EXPECT_TRUE(w.hasPendingWrites);
    EXPECT_TRUE(run(db.doc(listened).get(CloudGetSource::Cache)).get().exists);
    EXPECT_TRUE(run(db.doc(receipt(199)).get(CloudGetSource::Cache)).get().exists);
    EXPECT_EQ(run(db.doc(receipt(0)).get(CloudGetSource::Cache)).errorCode(),
              CloudErrorCode::Unavailable);

    // An evicted document is read from the server again.
    backend->commit({CloudWrite{CloudWrite::Kind::Set, receipt(0), CloudMap{{"note", "new"}}}});
    const auto fresh = run(db.doc(receipt(0)).get()).get();
    EXPECT_FALSE(fresh.fromCache);
    EXPECT_EQ(fresh.data.value("note").toText(), QStringLiteral("new"));

    // Offline, the listeners' snapshots come from the cache and still hold.
    db.setOffline(true);
    time.advance(0);
    ASSERT_TRUE(lastDoc->fromCache);
    EXPECT_EQ(lastDoc->data.value("note").toText(), note);
    ASSERT_TRUE(lastTills->fromCache);
    EXPECT_EQ(lastTills->docs.size(), 2u);
    db.releaseHangs();
    db.setOffline(false);
    time.advance(0);
}
