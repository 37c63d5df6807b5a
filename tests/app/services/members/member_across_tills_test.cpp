// Two tills of one shop on one cloud: what one writes reaches the other
// through the shop's change document, merged alone, and the whole member
// document is read only when a change cannot be merged alone.

#include <gtest/gtest.h>

#include "app/core/providers/app_cells.h"
#include "app/services/members/member_cells.h"
#include "app/services/members/member_cloud_sync.h"
#include "app/services/sync/cloud/cloud_test_support.h"
#include "member_test_support.h"
#include "platform/json/json.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kTillShop = QString::fromLatin1(kShop);

// One till: a member store on its own engine, signed in to the shop. It borrows the engine, and
// the pull callback captures `this`, so a till has to stay at one address; the fixture therefore
// holds tills by unique_ptr.
struct MemberTill {
    CloudEngine& cloud;
    int pulls = 0;

    explicit MemberTill(CloudEngine& engine) : cloud(engine) {
        MemberStore& s = store();
        EngineContext* ctx = &cloud.ctx();
        // Wraps the real pull with a counter, so `pulls` tells how often this till read the whole
        // member document. It is set before hydrate and sign-in, so reads that follow from either
        // are counted as well.
        s.setPull([this, ctx](QString id) -> QCoro::Task<Json> {
            ++pulls;
            co_return co_await MemberCloudSync::pull(*ctx, std::move(id));
        });
        cloud.run(s.hydrate());
        StoreSession session;
        session.storeId = kTillShop;
        cloud.ctx().providers().set(sessionProvider, std::make_shared<const StoreSession>(session));
    }
    MemberStore& store() { return cloud.ctx().providers().read(memberStoreProvider); }
    // Looks in the published list, not in the store, so a member counts as shown only once the
    // provider carries it.
    std::optional<Member> shown(const QString& id) {
        for (const Member& m : cloud.ctx().providers().read(membersProvider))
            if (m.id == id) return m;
        return std::nullopt;
    }
    int pointEvents(const QString& memberId) {
        int n = 0;
        for (const MemberPointsEvent& e : cloud.ctx().providers().read(memberPointsHistoryProvider))
            if (e.memberId == memberId) ++n;
        return n;
    }
};

Member shopMember(const QString& id, qint64 points = 0) {
    Member m;
    m.id = id;
    m.storeId = kTillShop;
    // The last seven characters of the id, padded with zeros, make the phone: "m1" gives
    // "08900000m1". Ids that share their last seven characters would share a phone.
    m.phone = QStringLiteral("089") + id.right(7).rightJustified(7, QLatin1Char('0'));
    m.name = QStringLiteral("สมาชิก ") + id;
    m.points = points;
    return m;
}

MemberPointsEvent pointsEarned(const QString& id, const Member& m, qint64 before, qint64 after,
                               DateTime at) {
    MemberPointsEvent e;
    e.id = id;
    e.memberId = m.id;
    e.storeId = m.storeId;
    e.before = before;
    e.after = after;
    e.createdAt = at;
    e.source = QStringLiteral("sale");
    return e;
}

// Two engines on one backend. cloudB is built from cloudA.backend, so cloudA has to be declared
// first.
class MemberAcrossTillsTest : public ::testing::Test {
protected:
    CloudEngine cloudA;
    CloudEngine cloudB{cloudA.backend};
    std::unique_ptr<MemberTill> a;
    std::unique_ptr<MemberTill> b;

    void SetUp() override {
        a = std::make_unique<MemberTill>(cloudA);
        b = std::make_unique<MemberTill>(cloudB);
        settle();
    }
    // Steps both clocks in turns of 10 ms, so neither till runs far ahead of the other while
    // messages pass between them.
    void settle(int ms = 200) {
        for (int t = 0; t < ms; t += 10) {
            cloudA.advance(10);
            cloudB.advance(10);
        }
    }
    // Moves both tills' clocks until done() holds; the time it took, in ms.
    template <typename F>
    int until(F done, int limitMs = 5000) {
        // done() is asked before the first step, so a condition that already holds gives 0. When
        // it never holds, the limit comes back, 5000 by default, which fails a check such as took
        // <= 2000.
        int t = 0;
        for (; t < limitMs && !done(); t += 10) {
            cloudA.advance(10);
            cloudB.advance(10);
        }
        return t;
    }
};

TEST_F(MemberAcrossTillsTest, AMemberAddedOnOneTillShowsOnTheOtherWithinTwoSeconds) {
    const int pullsBefore = b->pulls;
    cloudA.run(a->store().upsertMember(shopMember(QStringLiteral("m1"))));
    const int took = until([&] { return b->shown(QStringLiteral("m1")).has_value(); });
    EXPECT_LE(took, 2000);
    ASSERT_TRUE(b->shown(QStringLiteral("m1")));
    EXPECT_EQ(*b->shown(QStringLiteral("m1"))->name, QStringLiteral("สมาชิก m1"));
    // Merged from the change alone, not by reading the whole document.
    EXPECT_EQ(b->pulls, pullsBefore);

    // Points earned on both tills at once both count on both.
    settle();
    // Both copies are taken at 0 points, so neither till knows of the other's award when it writes
    // its own balance, 10 on one and 5 on the other.
    const Member onA = *a->shown(QStringLiteral("m1"));
    const Member onB = *b->shown(QStringLiteral("m1"));
    Member fromA = onA;
    fromA.points = 10;
    Member fromB = onB;
    fromB.points = 5;
    // start leaves the write in flight where run would finish it. Both awards are started before
    // either clock moves, so they compete for the same document.
    auto awardA = start(a->store().upsertMember(
        fromA, pointsEarned(QStringLiteral("ea"), onA, 0, 10, cloudA.ctx().clock().now())));
    auto awardB = start(b->store().upsertMember(
        fromB, pointsEarned(QStringLiteral("eb"), onB, 0, 5, cloudB.ctx().clock().now())));
    until([&] { return awardA->done && awardB->done; });
    ASSERT_FALSE(awardA->error) << errorOf(awardA->error).toStdString();
    ASSERT_FALSE(awardB->error) << errorOf(awardB->error).toStdString();
    // The merge has to add both differences, 0 + 10 + 5 = 15; taking the newer row alone would
    // leave 10 or 5. The checks after the wait print the real balances if it times out.
    until([&] {
        return a->shown(QStringLiteral("m1"))->points == 15 &&
               b->shown(QStringLiteral("m1"))->points == 15;
    });
    EXPECT_EQ(a->shown(QStringLiteral("m1"))->points, 15);
    EXPECT_EQ(b->shown(QStringLiteral("m1"))->points, 15);
    EXPECT_EQ(a->pointEvents(QStringLiteral("m1")), 2);
    EXPECT_EQ(b->pointEvents(QStringLiteral("m1")), 2);
    const Json doc = *cloudA.read(QStringLiteral("shopMembers/") + kTillShop);
    // The competing writes must still leave one row for the member, and the next line relies on
    // that row being there.
    ASSERT_EQ(doc["members"].size(), 1u);
    EXPECT_EQ(doc["members"][0]["points"], 15);
}

TEST_F(MemberAcrossTillsTest, ALargeChangeOrAMissedOneReadsTheWholeDocument) {
    // More members than a change carries: the other till reads them all.
    QList<Member> many;
    // The `<=` makes kChangeMembers + 1 members, the smallest number that no longer fits in one
    // change.
    for (int i = 0; i <= MemberCloudSync::kChangeMembers; ++i)
        many.append(shopMember(QStringLiteral("m%1").arg(i, 4, 10, QLatin1Char('0'))));
    int pullsBefore = b->pulls;
    cloudA.run(a->store().upsertMembers(many));
    until([&] { return b->shown(many.last().id).has_value(); });
    EXPECT_EQ(cloudB.ctx().providers().read(membersProvider).size(), many.size());
    EXPECT_EQ(b->pulls, pullsBefore + 1);
    // The change document then only says that everything must be read; it carries no rows.
    const Json change = *cloudA.read(QStringLiteral("shopMemberChanges/") + kTillShop);
    EXPECT_EQ(change["full"], true);
    EXPECT_FALSE(change.contains("members"));

    // A change after one the till never saw: though it carries its member,
    // the till reads the document, which holds the missed one too.
    settle();
    // Written straight into the cloud, past both stores, with memberIds kept in step with members.
    // No change document announces the row yet.
    Json doc = *cloudA.read(QStringLiteral("shopMembers/") + kTillShop);
    Json row = shopMember(QStringLiteral("x1")).toJson();
    row["updatedAt"] = jsonText(QStringLiteral("2026-12-14T10:00:00.000"));
    doc["members"].push_back(row);
    doc["memberIds"].push_back("x1");
    cloudA.put(QStringLiteral("shopMembers/") + kTillShop, doc);
    // The seq jumps by 2: if the last change was n, this one is n + 2, and the gap tells the till
    // that it missed n + 1.
    Json next = mapOf({{"members", Json::array({row})},
                       {"pointsHistory", Json::array()},
                       {"creditHistory", Json::array()},
                       {"full", false},
                       {"seq", change["seq"].get<qint64>() + 2}});
    pullsBefore = b->pulls;
    cloudA.put(QStringLiteral("shopMemberChanges/") + kTillShop, next);
    until([&] { return b->shown(QStringLiteral("x1")).has_value(); });
    EXPECT_TRUE(b->shown(QStringLiteral("x1")));
    // The member would also show if the till had merged the change alone, so the pull count is
    // what proves that the document was read.
    EXPECT_EQ(b->pulls, pullsBefore + 1);
}

}  // namespace
