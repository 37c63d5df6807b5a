/*
 * Checks that the member, points and credit lists published through the providers follow the
 * signed-in shop and the changes made in the store. The fixture replaces the store's pull and push
 * with an in-memory document per shop and counts the pulls. Tests sign in by setting the session
 * provider, then advance the virtual clock, by 0 where pending work only has to run, before they
 * read the lists. The tests with more than a thousand members cover lists built on a worker,
 * including changes that overlap and an engine that ends too early.
 */
#include "app/services/members/member_cells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "app/core/providers/app_cells.h"
#include "app/services/members/member_cloud_payload.h"
#include "app/services/sync/cloud/cloud_test_support.h"
#include "member_test_support.h"
#include "platform/async/workers.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kA = QStringLiteral("0811111111");
const QString kB = QStringLiteral("0822222222");

class MemberCellsTest : public ::testing::Test {
protected:
    CloudEngine cloud;
    std::map<QString, int> pulls;
    std::map<QString, Json> docs;

    ProviderContainer& cells() { return cloud.ctx().providers(); }

    // Installs the fake cloud each time it is called, so a test takes its store from here before
    // it hydrates or writes.
    MemberStore& store() {
        MemberStore& s = cells().read(memberStoreProvider);
        s.setPull([this](QString id) -> QCoro::Task<Json> {
            ++pulls[id];
            co_return docs.count(id) ? docs[id] : Json::object();
        });
        s.setPush([this](QString id, Json payload) -> QCoro::Task<Json> {
            // The right side is evaluated before docs[id] on the left, so on a first push
            // count(id) is still 0 and the merge starts from an empty object, not from a null
            // entry that the assignment had just created.
            docs[id] =
                mergeMemberCloudPayload(id, docs.count(id) ? docs[id] : Json::object(), payload);
            co_return docs[id];
        });
        return s;
    }
    // Makes a new session object on each call, so signing in to the same shop again still sets a
    // different pointer.
    void signIn(const QString& storeId) {
        StoreSession s;
        s.storeId = storeId;
        cells().set(sessionProvider, std::make_shared<const StoreSession>(s));
    }
    static Member member(const QString& id, const QString& storeId) {
        Member m;
        m.id = id;
        m.storeId = storeId;
        m.phone = QStringLiteral("089") + id.right(7).rightJustified(7, QLatin1Char('0'));
        return m;
    }
    QStringList memberIds() {
        QStringList ids;
        for (const Member& m : cells().read(membersProvider)) ids << m.id;
        return ids;
    }
};

TEST_F(MemberCellsTest, TheListsFollowTheSignedInShopAndItsRefreshes) {
    MemberStore& members = store();
    cloud.run(members.hydrate());
    MemberPointsEvent earned;
    earned.id = QStringLiteral("e1");
    earned.memberId = QStringLiteral("b1");
    earned.storeId = kB;
    earned.after = 5;
    earned.createdAt = cloud.fixture->time.now();
    // Both shops are stored before anyone signs in, so the later checks test the filter by shop
    // and not merely what was loaded.
    cloud.run(members.upsertMembers({member(QStringLiteral("a1"), kA)}));
    cloud.run(members.upsertMember(member(QStringLiteral("b1"), kB), earned));
    EXPECT_TRUE(memberIds().isEmpty());  // no shop yet

    signIn(kA);
    cloud.advance(0);
    EXPECT_EQ(memberIds(), QStringList{QStringLiteral("a1")});
    EXPECT_TRUE(cells().read(memberPointsHistoryProvider).isEmpty());
    // Signing in starts one pull at once, without waiting for the timer.
    EXPECT_EQ(pulls[kA], 1);

    signIn(kB);
    cloud.advance(0);
    EXPECT_EQ(memberIds(), QStringList{QStringLiteral("b1")});
    ASSERT_EQ(cells().read(memberPointsHistoryProvider).size(), 1);
    EXPECT_EQ(pulls[kB], 1);

    // A new session of the same shop changes nothing.
    signIn(kB);
    cloud.advance(0);
    EXPECT_EQ(pulls[kB], 1);

    // One full interval brings exactly one more pull for the shop that is signed in.
    cloud.advance(kMemberAutoSyncMs);
    EXPECT_EQ(pulls[kB], 2);
    EXPECT_EQ(pulls[kA], 1);  // the old shop's timer ended

    const int before = pulls[kB];
    // A join request arriving in the cloud has to start a refresh by itself.
    cloud.put(QStringLiteral("shopMemberJoins/j1"), mapOf({{"id", "j1"},
                                                           {"storeId", jsonText(kB)},
                                                           {"phone", "0891234567"},
                                                           {"createdAt", "2026-12-14T09:00:00.000"},
                                                           {"consumed", false}}));
    // Gives the request up to 50 steps of 10 ms and stops at the first new pull. The check after
    // it asks only for a rise, not for an exact count.
    for (int i = 0; i < 50 && pulls[kB] == before; ++i) cloud.advance(10);
    EXPECT_GT(pulls[kB], before);

    // Signing out empties the lists without any advance of the clock, so a former shop's members
    // are not shown in between.
    cells().set(sessionProvider, SessionPtr());
    EXPECT_TRUE(memberIds().isEmpty());
    EXPECT_TRUE(cells().read(memberPointsHistoryProvider).isEmpty());
    EXPECT_TRUE(cells().read(memberCreditHistoryProvider).isEmpty());
    const int after = pulls[kB];
    // Two whole intervals without a pull show that the timer ended with the session.
    cloud.advance(kMemberAutoSyncMs * 2);
    EXPECT_EQ(pulls[kB], after);
}

TEST_F(MemberCellsTest, TheCatalogStepPublishesTheSessionShopsMembersWhileItsRunIsCurrent) {
    MemberStore& members = store();
    cloud.run(members.upsertMembers(
        {member(QStringLiteral("a1"), kA), member(QStringLiteral("b1"), kB)}));
    StoreSession session;
    // The same shop as kA in its international form. The members were stored under "0811111111",
    // so the step has to match the two forms. The session provider is never set here, so what is
    // published comes from this step alone.
    session.storeId = QStringLiteral("+66811111111");
    cloud.run(loadSessionShopMembers(cloud.ctx(), session, [] { return false; }));
    EXPECT_TRUE(memberIds().isEmpty());  // a run that is no longer current writes nothing
    cloud.run(loadSessionShopMembers(cloud.ctx(), session, [] { return true; }));
    EXPECT_EQ(memberIds(), QStringList{QStringLiteral("a1")});
}

// Enough members that the store's lists are made on a worker.
QList<Member> membersOfShop(const QString& storeId, int n) {
    QList<Member> out;
    for (int i = 0; i < n; ++i) {
        Member m;
        m.id = QStringLiteral("m%1").arg(i, 5, 10, QLatin1Char('0'));
        m.storeId = storeId;
        m.phone = QStringLiteral("08%1").arg(10000000 + i);
        // Names count down while ids count up: with n = 1500, m00000 is named 01500 and m01499 is
        // named 00001. Order by name is thus the reverse of order by id, and a list left in id
        // order is noticed.
        m.name = QStringLiteral("สมาชิก %1").arg(n - i, 5, 10, QLatin1Char('0'));
        out.append(m);
    }
    return out;
}

TEST_F(MemberCellsTest, ALargeShopsListsComeFromAWorkerAsTheStoreLastStood) {
    MemberStore& members = store();
    signIn(kA);
    cloud.run(members.hydrate());
    QList<Member> many = membersOfShop(kA, 1500);
    many.append(member(QStringLiteral("b1"), kB));
    cloud.run(members.upsertMembers(many));
    cloud.advance(0);
    const QList<Member> shown = cells().read(membersProvider);
    ASSERT_EQ(shown.size(), 1500);  // shop A's only
    // By name, as the store sorts them: the last made is named first.
    EXPECT_EQ(shown.first().id, QStringLiteral("m01499"));

    // Two changes while the first one's lists are out: the cell ends with
    // both, whatever the worker made in between.
    Member renamed = many[0];
    // The new name begins with the first Thai consonant and sorts before the other names, so this
    // member has to move to the top.
    renamed.name = QStringLiteral("ก ชื่อใหม่");
    Member richer = many[1];
    richer.points = 77;
    // QCoro tasks begin to run when they are called, so both changes are under way before the
    // first run waits for either.
    QCoro::Task<void> first = members.upsertMember(renamed);
    QCoro::Task<void> second = members.upsertMember(richer);
    cloud.run(std::move(first));
    cloud.run(std::move(second));
    cloud.advance(0);
    const QList<Member> after = cells().read(membersProvider);
    ASSERT_EQ(after.size(), 1500);
    EXPECT_EQ(after.first().id, renamed.id);
    const auto it = std::find_if(after.begin(), after.end(),
                                 [&](const Member& m) { return m.id == richer.id; });
    ASSERT_NE(it, after.end());
    EXPECT_EQ(it->points, 77);
}

TEST_F(MemberCellsTest, ListsStillOnAWorkerWhenTheEngineEndsAreDropped) {
    MemberStore& members = store();
    signIn(kA);
    cloud.run(members.hydrate());
    QList<Member> both = membersOfShop(kA, 1500);
    for (Member m : membersOfShop(kB, 1500)) both.append(m);
    cloud.run(members.upsertMembers(both));
    cloud.advance(0);
    // The refresh a new shop starts waits for good; the lists of the new
    // shop leave for a worker, and the engine ends before they are back.
    platform::Completer<void> never;
    // `never` is not completed anywhere, so a pull that has begun stays suspended and cannot add a
    // later publication to the one under test.
    members.setPull([never](QString) -> QCoro::Task<Json> {
        co_await never;
        co_return Json::object();
    });
    // There is no advance after signing in, so the engine is destroyed while the new lists are
    // still out.
    signIn(kB);
    cloud.fixture->ctx.reset();
    // The worker has to finish first; only then can processEvents deliver what it posted to the
    // main thread. A result that still reached into the destroyed engine would show up here as a
    // crash.
    platform::waitForWorkers();
    QCoreApplication::processEvents();
    platform::VirtualTimeSource::drain();
    SUCCEED() << "their arrival touched nothing of the ended engine";
}

// After each change the cells hold what the store's lists are then, whether
// the change was patched into the shown lists or they were made whole.
TEST_F(MemberCellsTest, PublishedListsFollowEachKindOfChange) {
    MemberStore& members = store();
    signIn(kA);
    cloud.run(members.hydrate());
    QList<Member> many = membersOfShop(kA, 1200);
    cloud.run(members.upsertMembers(many));
    cloud.advance(0);
    // Compares the published lists with lists the store makes afresh, in content and in order. The
    // step name tells which change broke them.
    auto expectAsTheStore = [&](const char* step) {
        cloud.advance(0);
        const MemberStore::ShopLists want = cloud.run(members.shopLists(kA));
        EXPECT_EQ(cells().read(membersProvider), want.members) << step;
        EXPECT_EQ(cells().read(memberPointsHistoryProvider), want.points) << step;
        EXPECT_EQ(cells().read(memberCreditHistoryProvider), want.credit) << step;
    };
    auto points = [&](const Member& m, const char* id, qint64 after) {
        MemberPointsEvent e;
        e.id = QString::fromLatin1(id);
        e.memberId = m.id;
        e.storeId = m.storeId;
        e.before = m.points;
        e.after = after;
        e.createdAt = cloud.fixture->time.now();
        return e;
    };

    Member richer = many[5];
    richer.points = 40;
    cloud.run(members.upsertMember(richer, points(many[5], "e1", 40)));
    expectAsTheStore("points earned");
    // Moves the clock on, so the two events do not share one creation time.
    cloud.advance(1000);
    richer.points = 55;
    cloud.run(members.upsertMember(richer, points(many[5], "e2", 55)));
    expectAsTheStore("points earned again");

    Member renamed = many[7];
    renamed.name = QStringLiteral("ก ชื่อใหม่");
    cloud.run(members.upsertMember(renamed));
    expectAsTheStore("renamed");
    EXPECT_EQ(cells().read(membersProvider).first().id, renamed.id);

    cloud.run(members.upsertMember(member(QStringLiteral("new1"), kA)));
    expectAsTheStore("added");

    // Another shop's change leaves the lists as they are.
    cloud.run(members.upsertMember(member(QStringLiteral("b1"), kB)));
    expectAsTheStore("other shop");

    // An event older than those shown goes to its place.
    MemberPointsEvent older = points(many[9], "e0", 10);
    // An hour earlier than the events already shown, so adding it at the newest end would give an
    // order that differs from the store's.
    older.createdAt = older.createdAt.addSecs(-3600);
    Member nine = many[9];
    nine.points = 10;
    cloud.run(members.upsertMember(nine, older));
    expectAsTheStore("older event");
}

}  // namespace
