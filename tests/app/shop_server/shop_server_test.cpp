// Several till programs, one real shop server: each till is a process of its
// own with its own data folder and its own login, paired with a code of the
// server. What one till does reaches the other, and a stopped server, a cut
// connection or a killed till loses and doubles nothing. A commit whose
// acknowledgement is lost is applied once: the client core's tests (a write
// or a transaction whose answer is lost) and the server functions' test (a
// re-sent commit) cover it, and are not repeated here.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

#include "platform/json/json.h"
#include "shop_till.h"
#include "support/test_main.h"
#include "tests/platform/cloud_pg/pg_cluster.h"

using namespace korvanta;
using namespace korvanta::testing;

namespace {

const TestChild kTill("shop-till", [] { return runShopTill(); });

const QString kWater = QStringLiteral("water");

// Marks the steps of a long test in its output, with the time since start.
void step(const char* what) {
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    std::printf("[%7.1f s] %s\n", clock.elapsed() / 1000.0, what);
    std::fflush(stdout);
}

// The sale ids a till holds, with how many it has not uploaded.
struct TillSales {
    QStringList ids;
    int unsynced = 0;
    int voided = 0;
};

TillSales salesOf(ShopTill& till) {
    const platform::Json state = till.call(QStringLiteral("dump-state ") + kWater);
    TillSales out;
    for (const auto& r : state["receipts"]) {
        out.ids.append(QString::fromStdString(r["id"].get<std::string>()));
        if (!r["synced"].get<bool>()) ++out.unsynced;
        if (r["voided"].get<bool>()) ++out.voided;
    }
    return out;
}

// A shop with its own folders and codes; tills of it joined once.
class ShopServerTest : public ::testing::Test {
protected:
    static QString newShop() {
        static int n = 0;
        return QStringLiteral("08555%1").arg(QCoreApplication::applicationPid() % 1000 * 10 + n++,
                                             5, 10, QLatin1Char('0'));
    }
    std::unique_ptr<ShopTill> joinTill(const QString& name, const QString& shop) {
        auto till =
            std::make_unique<ShopTill>(name, root.filePath(name), shop, firstOwnerCode(shop));
        const platform::Json ready = till->start();
        EXPECT_EQ(ready.value("joined", std::string()), shop.toStdString()) << ready.dump();
        EXPECT_TRUE(ready.value("ready", false)) << ready.dump();
        return till;
    }
    // Both tills sell waterCount units of the shared product in turns.
    void shareWater(ShopTill& first, std::initializer_list<ShopTill*> others, int stock) {
        ASSERT_FALSE(
            first.call(QStringLiteral("share %1 %2 10").arg(kWater).arg(stock)).contains("error"));
        first.call(QStringLiteral("sync"));
        for (ShopTill* t : others) t->call(QStringLiteral("sync"));
    }

    QTemporaryDir root;
};

TEST_F(ShopServerTest, TwoTillsSellASharedProductAtOnceEachSaleOnceAndTheCountRight) {
    const QString shop = newShop();
    step("joining");
    auto a = joinTill(QStringLiteral("a"), shop);
    auto b = joinTill(QStringLiteral("b"), shop);
    step("joined");
    shareWater(*a, {b.get()}, 100);
    step("shared");
    ShopServerView server(shop);
    ASSERT_EQ(server.sharedStock(kWater), 100);

    // Twenty sales each, the two tills selling at the same time.
    a->send(QStringLiteral("sell %1 1 20 3").arg(kWater));
    b->send(QStringLiteral("sell %1 1 20 3").arg(kWater));
    const platform::Json soldA = a->next(120000);
    const platform::Json soldB = b->next(120000);
    ASSERT_EQ(soldA["sales"].size(), 20u) << soldA.dump();
    ASSERT_EQ(soldB["sales"].size(), 20u) << soldB.dump();
    step("sold");
    EXPECT_EQ(a->call(QStringLiteral("wait-uploaded 60000"), 90000)["unsynced"], 0);
    EXPECT_EQ(b->call(QStringLiteral("wait-uploaded 60000"), 90000)["unsynced"], 0);

    step("uploaded");
    QStringList ids = salesOf(*a).ids + salesOf(*b).ids;
    ids.sort();
    EXPECT_EQ(server.receiptIds(), ids);
    EXPECT_EQ(server.sharedStock(kWater), 60);
    // Each till's shelf follows the shared count after its sync.
    for (ShopTill* t : {a.get(), b.get()}) {
        t->call(QStringLiteral("sync"));
        EXPECT_EQ(t->call(QStringLiteral("dump-state ") + kWater)["shelfStock"], 60)
            << t->name.toStdString();
    }
    // Till numbers were claimed once each.
    EXPECT_NE(a->call(QStringLiteral("dump-state"))["tillNumber"],
              b->call(QStringLiteral("dump-state"))["tillNumber"]);
    a->quit();
    b->quit();
}

// The points of a member as a till holds it; -1 when it holds none.
qint64 pointsOn(ShopTill& till, const QString& memberId, bool pull) {
    const platform::Json got =
        till.call(QStringLiteral("members") + (pull ? QStringLiteral(" pull") : QString()));
    for (const auto& m : got["members"])
        if (m["id"] == memberId.toStdString()) return m["points"].get<qint64>();
    return -1;
}

TEST_F(ShopServerTest, AMemberAddedOnOneTillIsOnTheOtherAndPointsEarnedOnBothMerge) {
    const QString shop = newShop();
    auto a = joinTill(QStringLiteral("a"), shop);
    auto b = joinTill(QStringLiteral("b"), shop);
    shareWater(*a, {b.get()}, 100);

    ASSERT_FALSE(a->call(QStringLiteral("add-member m1 0891234567 สมชาย")).contains("error"));
    QElapsedTimer seen;
    seen.start();
    qint64 onB = -1;
    while (onB < 0 && seen.elapsed() < 2000) onB = pointsOn(*b, QStringLiteral("m1"), true);
    EXPECT_EQ(onB, 0) << "the member did not reach the other till within 2 s";

    // 10 baht on each till, 1 point a baht.
    ASSERT_FALSE(a->call(QStringLiteral("sell-member water m1")).contains("error"));
    ASSERT_FALSE(b->call(QStringLiteral("sell-member water m1")).contains("error"));
    a->call(QStringLiteral("wait-uploaded"));
    b->call(QStringLiteral("wait-uploaded"));
    // Both pushes land whatever their order (each till's push follows its
    // sale on its own): the tills pull until both hold the merge.
    QElapsedTimer merged;
    merged.start();
    while (merged.elapsed() < 20000 && (pointsOn(*a, QStringLiteral("m1"), true) != 20 ||
                                        pointsOn(*b, QStringLiteral("m1"), true) != 20))
        QThread::msleep(50);
    EXPECT_EQ(pointsOn(*a, QStringLiteral("m1"), false), 20);
    EXPECT_EQ(pointsOn(*b, QStringLiteral("m1"), false), 20);
    a->quit();
    b->quit();
}

TEST_F(ShopServerTest, AMemberAddedOnOneTillIsOnTheOthersMembersPageWithinTwoSeconds) {
    const QString shop = newShop();
    auto a = joinTill(QStringLiteral("a"), shop);
    auto b = joinTill(QStringLiteral("b"), shop);
    ASSERT_FALSE(a->call(QStringLiteral("add-member m7 0891234577 สมหมาย")).contains("error"));
    QElapsedTimer seen;
    seen.start();
    bool shown = false;
    while (!shown && seen.elapsed() < 5000) {
        const platform::Json got = b->call(QStringLiteral("members-shown"));
        for (const auto& m : got["members"]) shown = shown || m["id"] == "m7";
        if (!shown) QThread::msleep(50);
    }
    EXPECT_TRUE(shown);
    EXPECT_LE(seen.elapsed(), 2000) << "the member was not on the other till's page within 2 s";
    a->quit();
    b->quit();
}

TEST_F(ShopServerTest, AVoidAndACreditNoteOnOneTillReachTheOthersHistoryAndGiveTheStockBack) {
    const QString shop = newShop();
    auto a = joinTill(QStringLiteral("a"), shop);
    auto b = joinTill(QStringLiteral("b"), shop);
    shareWater(*a, {b.get()}, 100);
    ShopServerView server(shop);

    const platform::Json sold = a->call(QStringLiteral("sell water 2 2"));
    ASSERT_EQ(sold["sales"].size(), 2u) << sold.dump();
    a->call(QStringLiteral("wait-uploaded"));
    ASSERT_EQ(server.sharedStock(kWater), 96);
    const QString voided = QString::fromStdString(sold["sales"][0].get<std::string>());
    EXPECT_EQ(a->call(QStringLiteral("void ") + voided)["uploaded"], true);
    EXPECT_EQ(server.sharedStock(kWater), 98);

    // One of the other sale's two returned and restocked.
    const platform::Json credit =
        a->call(QStringLiteral("credit-note ") +
                QString::fromStdString(sold["sales"][1].get<std::string>()));
    ASSERT_TRUE(credit.contains("creditNote")) << credit.dump();
    const std::string creditId = credit["creditNote"].get<std::string>();
    EXPECT_EQ(server.sharedStock(kWater), 99);

    const platform::Json history = b->call(QStringLiteral("history"));
    int seen = 0, credits = 0;
    for (const auto& r : history["history"]) {
        ++seen;
        EXPECT_EQ(r["voided"].get<bool>(), r["id"] == voided.toStdString()) << r.dump();
        if (r["credit"].get<bool>()) {
            ++credits;
            EXPECT_EQ(r["id"], creditId);
        }
    }
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(credits, 1);
    a->quit();
    b->quit();
}

// What the tills hold and what the server holds agree: every stored sale's
// receipt once, nothing else, and the shared count moved once per unit.
void expectCloudMatchesTills(const QString& shop, std::initializer_list<ShopTill*> tills,
                             double start) {
    QStringList ids;
    double sold = 0;
    for (ShopTill* t : tills) {
        const platform::Json state = t->call(QStringLiteral("dump-state ") + kWater);
        for (const auto& r : state["receipts"]) {
            ids.append(QString::fromStdString(r["id"].get<std::string>()));
            EXPECT_TRUE(r["synced"].get<bool>()) << r.dump();
            if (!r["voided"].get<bool>()) sold += 1;
        }
    }
    ids.sort();
    ShopServerView server(shop);
    EXPECT_EQ(server.receiptIds(), ids);
    EXPECT_EQ(server.sharedStock(kWater), start - sold);
}

void restart(ShopTill& till) {
    till.quit();
    const platform::Json ready = till.start();
    ASSERT_TRUE(ready.value("ready", false)) << ready.dump();
    EXPECT_FALSE(ready.contains("joined")) << "a restart paired again";
}

TEST_F(ShopServerTest, SalesMadeWhileTheServerIsStoppedAreUploadedOnceItReturnsEvenAfterARestart) {
    const QString shop = newShop();
    auto a = joinTill(QStringLiteral("a"), shop);
    auto b = joinTill(QStringLiteral("b"), shop);
    shareWater(*a, {b.get()}, 100);
    a->call(QStringLiteral("sell water 1 2"));
    a->call(QStringLiteral("wait-uploaded"));

    stopShopServer();
    const platform::Json offline = a->call(QStringLiteral("sell water 1 5 50"), 120000);
    startShopServer();
    ASSERT_EQ(offline["sales"].size(), 5u) << offline.dump();
    // Stored and waiting, then sent by the till itself once the server
    // answers (within the client's back-off, at most 30 s).
    EXPECT_EQ(a->call(QStringLiteral("wait-uploaded 45000"), 90000)["unsynced"], 0);
    expectCloudMatchesTills(shop, {a.get(), b.get()}, 100);
    b->call(QStringLiteral("sell water 1 2"));
    restart(*a);
    restart(*b);
    EXPECT_EQ(a->call(QStringLiteral("wait-uploaded"), 90000)["unsynced"], 0);
    EXPECT_EQ(b->call(QStringLiteral("wait-uploaded"), 90000)["unsynced"], 0);
    expectCloudMatchesTills(shop, {a.get(), b.get()}, 100);

    // Many sales waiting, and the server restarted while they go up.
    stopShopServer();
    ASSERT_EQ(a->call(QStringLiteral("sell water 1 40"), 120000)["sales"].size(), 40u);
    startShopServer();
    QThread::msleep(unsigned(200 + QRandomGenerator::global()->bounded(800)));
    stopShopServer();
    startShopServer();
    // Uploads that gave up while the server was away go again when it
    // answers: no restart is needed.
    EXPECT_EQ(a->call(QStringLiteral("wait-uploaded 45000"), 90000)["unsynced"], 0);
    expectCloudMatchesTills(shop, {a.get(), b.get()}, 100);
    restart(*a);
    restart(*b);
    EXPECT_EQ(a->call(QStringLiteral("wait-uploaded"), 90000)["unsynced"], 0);
    expectCloudMatchesTills(shop, {a.get(), b.get()}, 100);
    a->quit();
    b->quit();
}

TEST_F(ShopServerTest, ConnectionsEndedByTheServerDuringSharedStockSalesLoseAndDoubleNothing) {
    const QString shop = newShop();
    auto a = joinTill(QStringLiteral("a"), shop);
    auto b = joinTill(QStringLiteral("b"), shop);
    shareWater(*a, {b.get()}, 100);
    ShopServerView server(shop);

    a->send(QStringLiteral("sell water 1 15 30"));
    b->send(QStringLiteral("sell water 1 15 30"));
    int ended = 0;
    for (int i = 0; i < 6; ++i) {
        QThread::msleep(unsigned(80 + QRandomGenerator::global()->bounded(200)));
        ended += server.terminateTillSessions();
    }
    EXPECT_GT(ended, 0);
    ASSERT_EQ(a->next(120000)["sales"].size(), 15u);
    ASSERT_EQ(b->next(120000)["sales"].size(), 15u);
    a->call(QStringLiteral("wait-uploaded 30000"), 60000);
    b->call(QStringLiteral("wait-uploaded 30000"), 60000);
    restart(*a);
    restart(*b);
    EXPECT_EQ(a->call(QStringLiteral("wait-uploaded"), 90000)["unsynced"], 0);
    EXPECT_EQ(b->call(QStringLiteral("wait-uploaded"), 90000)["unsynced"], 0);
    expectCloudMatchesTills(shop, {a.get(), b.get()}, 100);
    a->quit();
    b->quit();
}

// A few kills by default; KORVANTA_SHOP_TILL_KILL_RUNS sets more.
TEST_F(ShopServerTest, ATillKilledDuringItsUploadsLosesAndDoublesNothing) {
    const int runs = qEnvironmentVariableIsSet("KORVANTA_SHOP_TILL_KILL_RUNS")
                         ? std::max(1, qEnvironmentVariableIntValue("KORVANTA_SHOP_TILL_KILL_RUNS"))
                         : 3;
    const QString shop = newShop();
    auto a = joinTill(QStringLiteral("a"), shop);
    auto b = joinTill(QStringLiteral("b"), shop);
    shareWater(*a, {b.get()}, 1000);
    int leftUnsent = 0;
    for (int run = 0; run < runs; ++run) {
        a->send(QStringLiteral("sell water 1 40 10"));
        b->send(QStringLiteral("sell water 1 3 10"));
        QThread::msleep(unsigned(150 + QRandomGenerator::global()->bounded(900)));
        a->kill();
        b->next(120000);
        const platform::Json ready = a->start();
        ASSERT_TRUE(ready.value("ready", false)) << "run " << run << ": " << ready.dump();
        if (ready.value("unsyncedAtStart", 0) > 0) ++leftUnsent;
    }
    std::printf("%d of %d kills left sales stored and not yet uploaded\n", leftUnsent, runs);
    restart(*b);
    EXPECT_EQ(a->call(QStringLiteral("wait-uploaded"), 90000)["unsynced"], 0);
    EXPECT_EQ(b->call(QStringLiteral("wait-uploaded"), 90000)["unsynced"], 0);
    expectCloudMatchesTills(shop, {a.get(), b.get()}, 1000);
    a->quit();
    b->quit();
}

TEST_F(ShopServerTest, StaffDraftLinesShiftsProductEditsAndTillNumbersAreSharedAcrossTills) {
    const QString shop = newShop();
    auto a = joinTill(QStringLiteral("a"), shop);
    auto b = joinTill(QStringLiteral("b"), shop);
    shareWater(*a, {b.get()}, 100);

    // A cashier added on A signs in on B with the PIN; a wrong PIN does not.
    const platform::Json added = a->call(QStringLiteral("add-staff C01 มานี 482915"));
    ASSERT_TRUE(added.contains("staffId")) << added.dump();
    const QString staffId = QString::fromStdString(added["staffId"].get<std::string>());
    EXPECT_EQ(b->call(QStringLiteral("staff-sign-in %1 482915").arg(staffId))["signedIn"], true);
    EXPECT_EQ(b->call(QStringLiteral("staff-sign-in %1 111111").arg(staffId))["signedIn"], false);

    // A count typed on A is on B's draft, and B's own line on A's.
    ASSERT_FALSE(a->call(QStringLiteral("count-line water 37")).contains("error"));
    b->call(QStringLiteral("count-line cola 5"));
    const platform::Json onB = b->call(QStringLiteral("draft"));
    EXPECT_EQ(onB["draft"].value("water", -2.0), 37) << onB.dump();
    const platform::Json onA = a->call(QStringLiteral("draft"));
    EXPECT_EQ(onA["draft"].value("cola", -2.0), 5) << onA.dump();

    // A shift opened and closed on A is in B's shift history.
    const platform::Json opened = a->call(QStringLiteral("shift-open 500"));
    ASSERT_TRUE(opened.contains("shift")) << opened.dump();
    ASSERT_FALSE(a->call(QStringLiteral("shift-close %1 730")
                             .arg(QString::fromStdString(opened["shift"].get<std::string>())))
                     .contains("error"));
    const platform::Json shifts = b->call(QStringLiteral("shifts"));
    ASSERT_EQ(shifts["shifts"].size(), 1u) << shifts.dump();
    EXPECT_EQ(shifts["shifts"][0]["id"], opened["shift"]);
    EXPECT_EQ(shifts["shifts"][0]["counted"], 730);

    // A price and name changed on A are B's after its sync.
    ASSERT_FALSE(a->call(QStringLiteral("edit-product water 12 น้ำดื่มเย็น")).contains("error"));
    b->call(QStringLiteral("sync"));
    const platform::Json edited = b->call(QStringLiteral("product water"));
    EXPECT_EQ(edited.value("price", 0.0), 12) << edited.dump();
    EXPECT_EQ(edited.value("name", std::string()), "น้ำดื่มเย็น") << edited.dump();

    // Each till claimed its number once: they differ and a restart keeps it.
    a->call(QStringLiteral("sell water 1 1"));
    b->call(QStringLiteral("sell water 1 1"));
    const int numberA = a->call(QStringLiteral("dump-state"))["tillNumber"].get<int>();
    const int numberB = b->call(QStringLiteral("dump-state"))["tillNumber"].get<int>();
    EXPECT_GT(numberA, 0);
    EXPECT_GT(numberB, 0);
    EXPECT_NE(numberA, numberB);
    restart(*a);
    a->call(QStringLiteral("sell water 1 1"));
    EXPECT_EQ(a->call(QStringLiteral("dump-state"))["tillNumber"].get<int>(), numberA);
    a->quit();
    b->quit();
}

// The login a till keeps in its data folder where no keychain runs.
std::pair<std::string, std::string> keptLogin(const ShopTill& till) {
    QFile f(till.dataDir + QStringLiteral("/shop-server-login"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QList<QByteArray> parts = f.readAll().split('\n');
    return {parts.value(0).toStdString(), parts.value(1).toStdString()};
}

TEST_F(ShopServerTest, ATillOfAnotherShopIsRefusedOrAnsweredEmptyAndLogsNothingOfTheShop) {
    const QString shopA = newShop();
    const QString shopB = newShop();
    auto a = joinTill(QStringLiteral("a"), shopA);
    auto other = joinTill(QStringLiteral("other"), shopB);
    shareWater(*a, {}, 100);
    ASSERT_FALSE(a->call(QStringLiteral("add-member m1 0891234567 สมศรีลับ")).contains("error"));
    const platform::Json sold = a->call(QStringLiteral("sell water 1 1"));
    a->call(QStringLiteral("wait-uploaded"));
    const QString receipt = QString::fromStdString(sold["sales"][0].get<std::string>());
    const std::string loginA = keptLogin(*a).first;
    ASSERT_FALSE(loginA.empty());

    const platform::Json probe = other->call(
        QStringLiteral("probe %1 %2 %3").arg(shopA, receipt, QString::fromStdString(loginA)));
    ASSERT_TRUE(probe.contains("probe")) << probe.dump();
    std::printf("%s\n", platform::jsonDumpPretty(probe["probe"]).toUtf8().constData());
    for (const auto& [call, got] : probe["probe"].items()) {
        const std::string text = got.get<std::string>();
        EXPECT_EQ(text.rfind("LEAK", 0), std::string::npos) << call << " -> " << text;
        EXPECT_EQ(text.find("no error"), std::string::npos) << call << " -> " << text;
    }

    // The same login straight at the server: its channels, the change log
    // and guessed channel names give nothing of shop A.
    const auto [loginB, passwordB] = keptLogin(*other);
    korvanta::testing::PgSession raw(shopServer().tcpConninfo(loginB, passwordB));
    auto admin = shopServer().connect("postgres");
    const std::string channelA =
        admin->must("SELECT korvanta.channel_of($1)", {shopA.toStdString()}).at(0);
    const auto channels = raw.must("SELECT unnest(korvanta.channels())");
    for (const auto& row : channels.rows) EXPECT_NE(*row[0], channelA);
    const auto changes = raw.must("SELECT korvanta.changes_since(0)::text");
    EXPECT_EQ(changes.at(0).find(shopA.toStdString()), std::string::npos) << changes.at(0);
    // A's receipts written since any commit: refused.
    EXPECT_EQ(raw.exec("SELECT path FROM korvanta.changed_in($1, 0, null, null, 1000)",
                       {"shopSales/" + shopA.toStdString() + "/receipts"})
                  .sqlState,
              "42501");
    for (const std::string& guess :
         {shopA.toStdString(), "k" + shopA.toStdString(), "korvanta_" + shopA.toStdString(),
          "shop_" + shopA.toStdString(), std::string("korvanta")})
        raw.must("LISTEN \"" + guess + "\"");
    a->call(QStringLiteral("sell water 1 2"));
    a->call(QStringLiteral("wait-uploaded"));
    QThread::msleep(500);
    PQconsumeInput(raw.raw());
    int heard = 0;
    while (PGnotify* n = PQnotifies(raw.raw())) {
        ++heard;
        PQfreemem(n);
    }
    EXPECT_EQ(heard, 0);

    // Shop A's till still works: nothing of it was revoked.
    EXPECT_EQ(a->call(QStringLiteral("sell water 1 1"))["sales"].size(), 1u);
    EXPECT_EQ(a->call(QStringLiteral("wait-uploaded"))["unsynced"], 0);
    other->quit();
    const QByteArray log = other->log();
    for (const QString& secret : {receipt, QStringLiteral("สมศรีลับ"), QStringLiteral("0891234567")})
        EXPECT_FALSE(log.contains(secret.toUtf8())) << secret.toStdString();
    a->quit();
}

}  // namespace
