/*
 * Checks the extra records a report needs beside its sales: which collections each report kind
 * asks for, how they load, and how cloud and device copies merge. The load tests put JSON
 * documents into a fake cloud or the device's own storage, run ReportSupplement::load and compare
 * the ids that survive. Faults injected into the cloud show which paths read it and what a failure
 * leaves behind. The timeout test goes through the provider cell, which adds loading, error and
 * retry on top of the load. The merge tests need no engine and work on plain records.
 */
#include "app/services/reports/report_supplement.h"

#include <gtest/gtest.h>

#include "app/core/shop_scope/demo_shop.h"
#include "app/services/members/member_cells.h"
#include "app/services/sync/cloud/cloud_test_support.h"
#include "platform/json/json.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kShopA = QString::fromLatin1(kShop);
const QString kOther = QStringLiteral("0899999999");

// The phone is built from the id so that members differ: right(3) returns a shorter id whole, so
// m1 gets 0810000m1.
Member member(const QString& id, const QString& storeId = kShopA) {
    Member m;
    m.id = id;
    m.storeId = storeId;
    m.phone = QStringLiteral("0810000") + id.right(3);
    m.name = QStringLiteral("สมาชิก ") + id;
    return m;
}

ShopExpense expense(const QString& id, const QString& storeId = kShopA) {
    ShopExpense e;
    e.id = id;
    e.storeId = storeId;
    e.title = QStringLiteral("ค่าน้ำ");
    e.amount = 120;
    e.spentAt = e.createdAt = DateTime::utcOf(2026, 12, 1, 3, 0);
    return e;
}

// The supplement cell takes no store id from its caller, so the session has to be in place before
// the cell is first read.
void signIn(ProviderContainer& cells, const QString& storeId) {
    StoreSession s;
    s.storeId = storeId;
    cells.set(sessionProvider, std::make_shared<const StoreSession>(s));
}

template <typename T>
QStringList ids(const QList<T>& rows) {
    QStringList out;
    for (const T& r : rows) out.append(r.id);
    return out;
}

TEST(ReportSupplement, TheKindsTableNamesCollectionsAndSales) {
    struct Case {
        ShopReportKind kind;
        QSet<QString> collections;
        bool sales;
    };
    // Members is the only kind here that needs both a collection and the sales; purchaseTax and
    // expiry need neither. A kind may not ask for more than its row, since each collection named
    // is one more read that can fail the report.
    const Case cases[] = {
        {ShopReportKind::receipts, {}, true},
        {ShopReportKind::members, {reportcollections::members}, true},
        {ShopReportKind::memberBalances, {reportcollections::members}, false},
        {ShopReportKind::credit, {reportcollections::members}, false},
        {ShopReportKind::cancellations, {}, true},
        {ShopReportKind::expenses, {reportcollections::expenses}, false},
        {ShopReportKind::cashMoves, {reportcollections::shifts}, false},
        {ShopReportKind::withdrawals, {reportcollections::withdrawals}, false},
        {ShopReportKind::afterSales, {reportcollections::afterSales}, false},
        {ShopReportKind::stock, {}, true},
        {ShopReportKind::purchaseTax, {}, false},
        {ShopReportKind::expiry, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(shopReportKindName(c.kind).toStdString());
        EXPECT_EQ(reportCollections(c.kind), c.collections);
        EXPECT_EQ(reportNeedsSales(c.kind), c.sales);
    }
}

TEST(ReportSupplement, ServerRowsOfOtherShopsDeletedOrMergedAwayAreDropped) {
    CloudEngine cloud;
    Json doc = Json::object();
    // Of six entries only m1 and m5 survive: m2 carries a deleted flag, m3 is listed as merged
    // away, m4 belongs to another shop, and the string is not an object.
    Json members = Json::array();
    members.push_back(member("m1").toJson());
    Json gone = member("m2").toJson();
    gone["deleted"] = true;
    members.push_back(gone);
    members.push_back(member("m3").toJson());  // listed as merged away
    members.push_back(member("m4", kOther).toJson());
    members.push_back("not a map");
    members.push_back(member("m5").toJson());
    doc["members"] = members;
    // The merge mark sits on the document, not on the row: m3 itself looks like a live member, so
    // the rows alone are not enough to drop it.
    doc["deletedMemberIds"] = Json::array({"m3"});
    cloud.put(QStringLiteral("shopMembers/") + kShopA, doc);
    Json expenses = Json::object();
    expenses["expenses"] = Json::array({expense("e1").toJson(), expense("e2", kOther).toJson()});
    cloud.put(QStringLiteral("shopExpenses/") + kShopA, expenses);

    // With no set given, members and expenses are both read in one load.
    const ReportSupplement s = cloud.run(ReportSupplement::load(cloud.ctx(), kShopA));
    EXPECT_EQ(ids(s.members), (QStringList{"m1", "m5"}));
    EXPECT_EQ(ids(s.expenses), QStringList{"e1"});
    EXPECT_TRUE(s.shifts.isEmpty());  // no document: an empty one

    // Only the collections asked for are read.
    const ReportSupplement only =
        cloud.run(ReportSupplement::load(cloud.ctx(), kShopA, {reportcollections::expenses}));
    EXPECT_TRUE(only.members.isEmpty());
    EXPECT_EQ(ids(only.expenses), QStringList{"e1"});
}

// Unlike an entry that is not an object, which is skipped, an object with a field of the wrong
// type fails the whole load. A report then shows an error instead of a total that is silently
// short by one row.
TEST(ReportSupplement, ARowItsReaderRefusesFailsTheLoad) {
    CloudEngine cloud;
    Json bad = expense("e1").toJson();
    bad["amount"] = "lots";
    Json doc = Json::object();
    doc["expenses"] = Json::array({bad});
    cloud.put(QStringLiteral("shopExpenses/") + kShopA, doc);
    EXPECT_ANY_THROW(
        cloud.run(ReportSupplement::load(cloud.ctx(), kShopA, {reportcollections::expenses})));
}

TEST(ReportSupplement, DeviceOnlyShopsAndEmptySetsReadNothing) {
    CloudEngine cloud;
    cloud.db->denyPermission(QString());  // any read would fail the load
    // Run before the shop becomes device-only, so here the empty set alone must keep the load from
    // reading.
    EXPECT_TRUE(cloud.run(ReportSupplement::load(cloud.ctx(), kShopA, {})).members.isEmpty());
    cloud.makeDeviceOnly(kShopA);
    const ReportSupplement s = cloud.run(ReportSupplement::load(cloud.ctx(), kShopA));
    EXPECT_TRUE(s.members.isEmpty());
    EXPECT_TRUE(s.expenses.isEmpty());
}

// Both cases must end in the same message. FAIL() is reached only if the load did not throw; the
// catch is there because the message is compared as well as the type.
TEST(ReportSupplement, WithoutAStoreIdOrAClientTheCloudIsNotReady) {
    CloudEngine cloud;
    try {
        cloud.run(ReportSupplement::load(cloud.ctx(), QString()));
        FAIL();
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("คลาวด์ยังไม่พร้อม"));
    }
    // The store id is good this time, so the missing cloud client is the only cause left.
    EngineFixture bare;
    try {
        bare.run(ReportSupplement::load(*bare.ctx, kShopA));
        FAIL();
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("คลาวด์ยังไม่พร้อม"));
    }
}

TEST(ReportSupplement, TheDemoShopReadsTheDevicesCopiesWithoutCloudOrAttestation) {
    CloudEngine cloud;
    cloud.db->denyPermission(QString());
    const QString demo = DemoShop::storeId();
    ProviderContainer& cells = cloud.ctx().providers();
    // The device holds rows of two shops side by side. The load has to filter by store id here
    // too, so x1 and w2 must not show up in the demo shop's supplement.
    MemberStore& store = cells.read(memberStoreProvider);
    cloud.run(store.upsertMember(member("d1", demo)));
    cloud.run(store.upsertMember(member("x1", kShopA)));
    Json withdrawals = Json::array();
    StockWithdraw w;
    w.id = "w1";
    w.storeId = demo;
    w.createdAt = DateTime::utcOf(2026, 12, 2, 3, 0);
    withdrawals.push_back(w.toJson());
    // The first row was already turned into JSON, so reusing w does not change it.
    w.id = "w2";
    w.storeId = kShopA;
    withdrawals.push_back(w.toJson());
    cloud.run(cloud.fixture->prefs->setString("korvanta_stock_withdraw_v1", jsonDump(withdrawals)));
    // Taken after the setup, so that only token fetches made by the load itself would raise the
    // count.
    const int fetches = cloud.attestation->tokenFetchCount();

    const ReportSupplement s = cloud.run(ReportSupplement::load(cloud.ctx(), demo));
    EXPECT_EQ(ids(s.members), QStringList{"d1"});
    EXPECT_EQ(ids(s.withdrawals), QStringList{"w1"});
    EXPECT_EQ(cloud.attestation->tokenFetchCount(), fetches);

    // Broken device data fails the load just as a refused cloud row does; it is not treated as an
    // empty list.
    cloud.run(cloud.fixture->prefs->setString("korvanta_after_sales_v1", "{not json"));
    EXPECT_ANY_THROW(cloud.run(ReportSupplement::load(cloud.ctx(), demo)));
}

TEST(ReportSupplement, AHangingServerFailsTheCellAfterTwelveSecondsAndARetryLoads) {
    CloudEngine cloud;
    Json doc = Json::object();
    doc["expenses"] = Json::array({expense("e1").toJson()});
    cloud.put(QStringLiteral("shopExpenses/") + kShopA, doc);
    ProviderContainer& cells = cloud.ctx().providers();
    signIn(cells, kShopA);
    // Injected before the cell is first read, because that read starts the load. The number
    // returned is needed to lift the fault again.
    const quint64 hang = cloud.db->injectHang(QStringLiteral("shopExpenses"), CloudOps::reads());

    const auto member = reportSupplementForKindProvider(ShopReportKind::expenses);
    EXPECT_TRUE(cells.read(member).loading);
    // The device-only check answers from the writer thread; then the read starts.
    for (int i = 0; i < 3; ++i) cloud.advance(0);
    // The two steps bracket the limit: still loading 100 ms before it, failed 100 ms after it.
    cloud.advance(kReportSupplementReadTimeoutMs - 100);
    EXPECT_TRUE(cells.read(member).loading);
    cloud.advance(200);
    ReportSupplementState failed = cells.read(member);
    EXPECT_FALSE(failed.loading);
    EXPECT_TRUE(failed.error);
    // A first load that fails still leaves a supplement that can be read, only empty, so readers
    // need no null check in this state.
    EXPECT_TRUE(failed.supplement->expenses.isEmpty());

    // The fault goes first; otherwise the retry would hang like the first read.
    cloud.db->removeFault(hang);
    cells.notifier(member).invalidate();
    // Bounded to 20 steps of 10 ms, so a load that gets stuck fails the checks below instead of
    // looping forever.
    for (int i = 0; i < 20 && cells.read(member).loading; ++i) cloud.advance(10);
    const ReportSupplementState loaded = cells.read(member);
    EXPECT_FALSE(loaded.error);
    EXPECT_EQ(ids(loaded.supplement->expenses), QStringList{"e1"});

    // A failing reload keeps the last good supplement.
    cloud.db->injectError(QStringLiteral("shopExpenses"), CloudOps::reads(),
                          CloudErrorCode::Unavailable);
    cells.notifier(member).invalidate();
    for (int i = 0; i < 20 && cells.read(member).loading; ++i) cloud.advance(10);
    // Error and data stand together here: e1 is from the load before, so a reader must look at
    // error to know that the rows may be old.
    EXPECT_TRUE(cells.read(member).error);
    EXPECT_EQ(ids(cells.read(member).supplement->expenses), QStringList{"e1"});
}

// The field from only tells the test which copy survived; the merge sees a record through the id
// and time functions passed to it.
struct Rec {
    QString id;
    QString from;
    std::optional<DateTime> at;
};

TEST(MergeReportRecords, TheNewerCopyWinsAndCloudOrderComesFirst) {
    const DateTime t = DateTime::utcOf(2026, 12, 1, 3, 0);
    struct Case {
        const char* name;
        std::optional<DateTime> cloud, local;
        const char* winner;
    };
    // The cloud copy wins only if it has a time and the local one is untimed or strictly older.
    // Ties go to the local copy, also when both are untimed, and one microsecond is enough to
    // decide.
    const Case cases[] = {
        {"equal times", t, t, "local"},
        {"cloud newer by 1 us", t.addMicros(1), t, "cloud"},
        {"local newer", t, t.addMicros(1), "local"},
        {"cloud untimed", std::nullopt, t, "local"},
        {"both untimed", std::nullopt, std::nullopt, "local"},
        {"local untimed", t, std::nullopt, "cloud"},
    };
    auto idOf = [](const Rec& r) { return r.id; };
    auto atOf = [](const Rec& r) { return r.at; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<Rec> out = mergeReportRecords(QList<Rec>{{"a", "cloud", c.cloud}},
                                                  QList<Rec>{{"a", "local", c.local}}, idOf, atOf);
        ASSERT_EQ(out.size(), 1);
        EXPECT_EQ(out[0].from, QString::fromLatin1(c.winner));
    }

    // Covers duplicates within one list as well. c1 comes twice from the cloud with equal times:
    // the later copy wins but stays in the first one's place. c2 is won by the local copy yet
    // keeps its cloud position, and the purely local l1 and l2 follow in their own order.
    const QList<Rec> cloud{{"c1", "cloud", t}, {"c2", "cloud", t}, {"c1", "cloud2", t}};
    const QList<Rec> local{{"l1", "local", t}, {"c2", "local", t}, {"l2", "local", t}};
    const QList<Rec> out = mergeReportRecords(cloud, local, idOf, atOf);
    QStringList order;
    for (const Rec& r : out) order.append(r.id + QLatin1Char(':') + r.from);
    EXPECT_EQ(order, (QStringList{"c1:cloud2", "c2:local", "l1:local", "l2:local"}));
}

}  // namespace
