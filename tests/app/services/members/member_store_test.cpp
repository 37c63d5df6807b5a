/*
 * Exercises a store that keeps members and their points events as preference rows on the device
 * and merges them with one cloud document per shop. FakeCloud supplies the store's pull, push and
 * sign-up calls from memory, so a test can seed, hold back or fail them and then inspect the
 * documents. What reached the disk is checked by reading the rows directly or by hydrating a
 * second store on the same preferences. Tests of states in mid-flight keep the task unfinished and
 * step the event loop themselves. The large cases pass the size at which work moves to worker
 * threads, so they wait for the workers as well as for the loop.
 */
#include "app/services/members/member_store.h"

#include <gtest/gtest.h>

#include "app/core/shop_scope/account_deletion_purge.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/services/members/member_cloud_payload.h"
#include "app/services/sync/cloud/cloud_test_support.h"
#include "member_test_support.h"
#include "platform/async/workers.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_collection.h"
#include "support/engine_fixture.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

// Dereferences the parse result unchecked, so pass only text known to be valid JSON, such as a
// stored member row.
Json parse(const QString& text) { return *jsonTryParse(text); }

// A document as a merge writes it, so a pull of it finds nothing to add.
Json docOf(Json members) {
    return mergeMemberCloudPayload(QStringLiteral("0812345678"), Json::object(),
                                   mapOf({{"members", std::move(members)}}));
}

// Both constants are shop ids: they fill storeId and serve as keys of FakeCloud::docs. Member ids
// are short texts such as "m1".
const QString kMemberA = QStringLiteral("0812345678");
const QString kMemberB = QStringLiteral("0898765432");

// Points keep their default of 0 unless the test sets them. Give members of one shop different
// phones when they must stay apart, since a sign-up with a known phone is taken for the existing
// member.
Member member(const char* id, const QString& shop = kMemberA, const char* phone = "0891234567",
              const char* name = "สมชาย") {
    Member m;
    m.id = QLatin1String(id);
    m.storeId = shop;
    m.phone = QLatin1String(phone);
    m.name = QString::fromUtf8(name);
    return m;
}

// The time follows from the points: an award with after = 10 lies 10 microseconds past the base. A
// larger after therefore means a newer event, which the history order tests build on.
MemberPointsEvent award(const char* id, const char* memberId, int before, int after,
                        const QString& shop = kMemberA) {
    MemberPointsEvent e;
    e.id = QLatin1String(id);
    e.memberId = QLatin1String(memberId);
    e.storeId = shop;
    e.before = before;
    e.after = after;
    e.createdAt = DateTime::fromMicros(1'800'000'000'000'000 + after, true);
    e.source = QStringLiteral("sale");
    return e;
}

// A shop's cloud document kept in memory; the push merges into it like the
// real transaction. A gate holds pushes back while it is set.
struct FakeCloud {
    // Keyed by the id the store passes in, which is the 08 form even when the member was written
    // under 66812345678.
    std::map<QString, Json> docs;
    int pulls = 0;
    int pushes = 0;
    bool failPush = false;
    bool hold = false;  // each push waits for its own gate
    QList<Completer<void>> gates;
    // The first part is the id of the sign-up itself, such as "d1", which is what gets marked as
    // consumed; the member's own id is separate.
    QList<QPair<QString, Member>> pending;
    QStringList consumed;

    // The callbacks capture this object, so it must outlive the stores attached to it. Several
    // stores may share it, which is how tests model two devices on one cloud.
    void attach(MemberStore& store) {
        store.setPull([this](QString id) -> QCoro::Task<Json> {
            ++pulls;
            // A shop without a document pulls as an empty object, not as an error.
            const auto it = docs.find(id);
            co_return it == docs.end() ? Json::object() : it->second;
        });
        store.setPush([this](QString id, Json payload) -> QCoro::Task<Json> {
            // Counted on arrival, so held and failing pushes are included.
            ++pushes;
            if (hold) {
                Completer<void> gate;
                // The list gets a copy that shares state with the local gate, so completing
                // gates[i] in a test resumes this push.
                gates.append(gate);
                co_await gate.future();
            }
            // Thrown before the document is touched, so a failed push leaves the cloud as it was.
            if (failPush) throw StateError(QStringLiteral("คลาวด์ยังไม่พร้อม"));
            // Looked up after the wait, so a push that was held merges into what other pushes
            // stored in the meantime.
            const auto it = docs.find(id);
            Json merged = mergeMemberCloudPayload(
                id, it == docs.end() ? Json::object() : it->second, payload);
            docs[id] = merged;
            co_return merged;
        });
        store.setPullPending([this](QString id) -> QCoro::Task<QList<QPair<QString, Member>>> {
            QList<QPair<QString, Member>> out;
            for (const auto& p : pending)
                if (StoreId::normalized(p.second.storeId) == id) out.append(p);
            co_return out;
        });
        // The ids are recorded as well as removed, so a test can tell a consumed sign-up from one
        // that was never there.
        store.setMarkConsumed([this](QStringList ids) -> QCoro::Task<void> {
            consumed += ids;
            pending.removeIf([&](const auto& p) { return ids.contains(p.first); });
            co_return;
        });
    }
};

class MemberStoreTest : public ::testing::Test {
protected:
    EngineFixture fx;
    FakeCloud cloud;
    // Declared after fx and cloud because its initializer uses both, and so that it is destroyed
    // before them.
    std::unique_ptr<MemberStore> store = makeStore();

    // Passing another engine gives a store with that engine's preferences but the same FakeCloud.
    std::unique_ptr<MemberStore> makeStore(EngineFixture* on = nullptr) {
        auto s = std::make_unique<MemberStore>(*(on ? on : &fx)->ctx);
        cloud.attach(*s);
        return s;
    }
    void put(const char* key, const QString& text) {
        fx.run(fx.prefs->setString(QLatin1String(key), text));
    }
    // Goes past the store to the stored rows. Insertion order makes the indexes follow the order
    // of writing, so stored[0] is the first element written.
    QList<PreferenceRow> rows(const char* collection, EngineFixture* on = nullptr) {
        PreferenceCollection c(*(on ? on : &fx)->prefs, QLatin1String(collection));
        return (on ? on : &fx)->run(c.readAll(RowOrder::Insertion)).rows;
    }
    template <typename P>
    void settleUntil(P done) {
        // Workers are waited for first, then the loop runs to deliver their answers, for at most
        // 200 rounds. ASSERT_TRUE leaves this helper only, so the calling test goes on after a
        // failed wait.
        for (int i = 0; i < 200 && !done(); ++i) {
            platform::waitForWorkers();
            fx.settle();
        }
        ASSERT_TRUE(done());
    }
    QString failure(QCoro::Task<void> task) {
        try {
            fx.run(std::move(task));
        } catch (const Error& e) {
            return e.message();
        }
        return QStringLiteral("(succeeded)");
    }
};

TEST_F(MemberStoreTest, TheCountryCodeFormNamesTheSameShopAndIsPushed) {
    fx.run(store->upsertMember(member("m1", QStringLiteral("66812345678")),
                               award("e1", "m1", 0, 10, QStringLiteral("66812345678"))));
    ASSERT_EQ(store->forStore(kMemberA).size(), 1);
    EXPECT_EQ(store->forStore(QStringLiteral("66812345678")).size(), 1);
    // The pushed document holds the member and its event, so other devices
    // see both; the stored row keeps the id its writer gave it.
    const Json& doc = cloud.docs.at(kMemberA);
    ASSERT_EQ(doc["members"].size(), 1u);
    EXPECT_EQ(doc["pointsHistory"].size(), 1u);
    EXPECT_TRUE(store->forStore(kMemberA)[0].cloudSynced);

    EngineFixture second;
    auto other = makeStore(&second);
    // The second engine starts with empty preferences, so what it shows came through the cloud
    // document.
    EXPECT_EQ(second.run(other->pullFromCloud(QStringLiteral("66812345678"))).count, 1);
    ASSERT_EQ(other->forStore(kMemberA).size(), 1);
    // The points are those of the member row, which was written with 0; they are not worked out
    // from the event's after value of 10.
    EXPECT_EQ(other->forStore(kMemberA)[0].points, 0);
    EXPECT_EQ(other->history().size(), 1);
}

TEST_F(MemberStoreTest, OldTextsMoveIntoRowsWithDerivedBarcodesAndDeletionsObeyed) {
    Json fixed = memberRow("m1", 40, 12.5, "2026-12-14T10:00:00");
    // Differs from the phone on purpose, so the check below can show that loading replaces it with
    // the phone number.
    fixed["barcode"] = "MBR000001";
    // Marks m2 as deleted and merged into m1. This is why m2 is dropped on load and a later
    // attempt to save it alone is refused.
    put(MemberStore::kDeletionsKey, QStringLiteral(R"({"0812345678":{"deletedMemberIds":["m2"],)"
                                                   R"("memberAliases":{"m2":"m1"}}})"));
    put(MemberStore::kMembersKey,
        jsonDump(Json::array({fixed, memberRow("m2", 1, 0, "2026-12-14T10:00:00"), "junk"})));
    put(MemberStore::kPointsKey,
        jsonDump(Json::array({eventRow("e1", "m1", 0, 20), eventRow("e2", "m1", 20, 40)})));
    int notified = 0;
    QObject::connect(store.get(), &ChangeNotifier::changed, [&] { ++notified; });
    fx.run(store->hydrate());
    EXPECT_GE(notified, 1);

    // Of the three old elements, m2 falls to the deletion list and "junk" is no member, which
    // leaves m1.
    ASSERT_EQ(store->members().size(), 1);
    EXPECT_EQ(store->members()[0].barcode, QStringLiteral("0891234567"));
    EXPECT_EQ(store->history().size(), 2);
    // The key name also names the row collection. The old text under it has to go once its
    // elements are rows.
    EXPECT_FALSE(fx.prefs->containsKey(QLatin1String(MemberStore::kMembersKey)));
    EXPECT_FALSE(fx.prefs->containsKey(QLatin1String(MemberStore::kPointsKey)));
    // Every old element reaches the rows, unreadable ones included.
    const auto stored = rows(MemberStore::kMembersKey);
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(parse(stored[0].text)["barcode"], "0891234567");
    EXPECT_EQ(parse(stored[0].text)["points"], 40);

    // Saving a merged member alone is an error, but in a batch it is passed over and the rest is
    // kept: m1 and m3 make the two members below.
    EXPECT_EQ(failure(store->upsertMember(member("m2"))), MemberStore::mergedMemberMessage());
    fx.run(store->upsertMembers({member("m2"), member("m3", kMemberA, "0891111111")}));
    EXPECT_EQ(store->members().size(), 2);
    EXPECT_EQ(store->forStore(kMemberA)[1].id, QStringLiteral("m3"));

    // A fresh store reads the rows alone.
    auto again = makeStore();
    fx.run(again->hydrate());
    EXPECT_EQ(again->members().size(), 2);
    EXPECT_EQ(again->history().size(), 2);
}

TEST_F(MemberStoreTest, AKeyOfTheWrongKindStopsTheLoadThere) {
    // An unfinished object, so the list of members cannot be read from it.
    put(MemberStore::kMembersKey, QStringLiteral("{"));
    put(MemberStore::kPointsKey, jsonDump(Json::array({eventRow("e1", "m1", 0, 20)})));
    int notified = 0;
    QObject::connect(store.get(), &ChangeNotifier::changed, [&] { ++notified; });
    fx.run(store->hydrate());
    EXPECT_TRUE(store->isHydrated());
    EXPECT_EQ(notified, 1);
    EXPECT_TRUE(store->members().isEmpty());
    // The points text is valid, yet it is not taken in, because loading stopped at the members key
    // before it.
    EXPECT_TRUE(store->history().isEmpty());
    // The unreadable text is left in place, so hydrating does not destroy what it could not read.
    EXPECT_EQ(fx.prefs->getString(QLatin1String(MemberStore::kMembersKey)), QStringLiteral("{"));
}

TEST_F(MemberStoreTest, EventsAreKeptOncePerIdAndMustMatchTheMember) {
    fx.run(store->hydrate());
    fx.run(store->upsertMember(member("m1"), award("e1", "m1", 0, 10)));
    Member renamed = member("m1", kMemberA, "0891234567", "สมชาย ใจดี");
    renamed.points = 10;
    fx.time.advance(1000);  // a later edit: the newer row wins the merge
    // The same event id comes again with a changed member: the new name is taken, while the event
    // is not stored a second time.
    fx.run(store->upsertMember(renamed, award("e1", "m1", 0, 10)));
    EXPECT_EQ(store->history().size(), 1);
    EXPECT_EQ(store->members()[0].name, renamed.name);
    EXPECT_EQ(rows(MemberStore::kPointsKey).size(), 1);

    const auto before = store->members();
    // The event belongs to m9 and the member is m1.
    EXPECT_EQ(
        failure(store->upsertMember(member("m1", kMemberA, "0", "x"), award("e2", "m9", 10, 20))),
        MemberStore::eventMismatchMessage());
    // Here the member id fits but the event names the other shop, so both ids are compared.
    EXPECT_EQ(failure(store->upsertMember(member("m1", kMemberA, "0", "x"), std::nullopt,
                                          std::optional<MemberCreditEvent>(
                                              MemberCreditEvent{.id = QStringLiteral("c1"),
                                                                .memberId = QStringLiteral("m1"),
                                                                .storeId = kMemberB}))),
              MemberStore::eventMismatchMessage());
    // The refused calls carried a new phone and name; neither shows, so a mismatch has to be found
    // before anything is changed.
    EXPECT_EQ(store->members(), before);
    // An id without a digit names no shop, so there is nowhere to file the member.
    EXPECT_EQ(failure(store->upsertMember(member("m1", QStringLiteral("--")))),
              MemberStore::noShopMessage());
}

TEST_F(MemberStoreTest, TheChangeIsVisibleBeforeTheCallFirstYields) {
    fx.run(store->hydrate());
    // A QCoro task starts running when it is called, up to its first suspension. The checks below
    // see the state at that point, before the task is driven any further.
    auto pending = store->upsertMember(member("m1"), award("e1", "m1", 0, 10));
    EXPECT_EQ(store->members().size(), 1);
    EXPECT_FALSE(store->members()[0].cloudSynced);
    EXPECT_EQ(store->history().size(), 1);
    // Driven to its end so that the write and the push do not outlast the fixture.
    fx.run(std::move(pending));
}

TEST_F(MemberStoreTest, WritingOneShopLeavesTheOtherShopsRowsAsTheyAreNow) {
    // Built from fx, so both engines work on the same stored rows: what the other store writes can
    // be read through fx.
    EngineFixture second(fx);
    auto other = makeStore(&second);
    fx.run(store->upsertMember(member("a1")));
    second.run(other->upsertMember(member("b1", kMemberB)));
    second.run(other->upsertMember(member("b2", kMemberB, "0892222222"),
                                   award("eb", "b2", 0, 3, kMemberB)));
    const auto bRows = [&] {
        QList<PreferenceRow> out;
        // Rows are told apart by the shop id contained in their key.
        for (const auto& r : rows(MemberStore::kMembersKey))
            if (r.key.contains(kMemberB)) out.append(r);
        return out;
    };
    const auto before = bRows();
    ASSERT_EQ(before.size(), 2);
    // This store last wrote before b1 and b2 existed, so replacing the whole collection from its
    // own list could lose them.
    fx.run(store->upsertMember(member("a1", kMemberA, "0891234567", "ก")));
    const auto after = bRows();
    ASSERT_EQ(after.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(after[i].key, before[i].key);
        EXPECT_EQ(after[i].text, before[i].text);
    }
    EXPECT_EQ(rows(MemberStore::kPointsKey).size(), 1);
}

TEST_F(MemberStoreTest, PullsAreSingleFlightAndTheDemoShopTouchesNothing) {
    cloud.docs[kMemberA] = docOf(Json::array({memberRow("m1", 5, 0, "2026-12-14T10:00")}));
    // Both calls are made before either is driven. The two forms name one shop, so the second
    // joins the pull in flight and gets the same result.
    auto first = store->pullFromCloud(kMemberA);
    auto second = store->pullFromCloud(QStringLiteral("66812345678"));
    const ShopCloudSyncResult a = fx.run(std::move(first));
    const ShopCloudSyncResult b = fx.run(std::move(second));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, ShopCloudSyncResult::success(1));
    EXPECT_EQ(cloud.pulls, 1);
    EXPECT_EQ(cloud.pushes, 0);  // the cloud already holds the merged state
    fx.run(store->pullFromCloud(kMemberA));
    // A finished pull is not reused: a later call asks the cloud again.
    EXPECT_EQ(cloud.pulls, 2);
    EXPECT_EQ(store->lastSyncResult(), ShopCloudSyncResult::success(1));

    const QString demo = DemoShop::storeId();
    const ShopCloudSyncResult d = fx.run(store->pullFromCloud(demo));
    // The demo shop reports success with a message and a count of 0, and the pull count stays at
    // 2.
    EXPECT_EQ(d, (ShopCloudSyncResult{true, MemberStore::demoMessage(), 0}));
    EXPECT_EQ(cloud.pulls, 2);
}

TEST_F(MemberStoreTest, AChangeDuringAPushStaysUnsyncedAndTheNextPushSendsIt) {
    fx.run(store->hydrate());
    cloud.hold = true;
    Member first = member("m1");
    first.points = 10;
    auto firstCall = start(store->upsertMember(first, award("e1", "m1", 0, 10)));
    // Wait until the push has reached the cloud and is held there; only then is the next change
    // one made during a push.
    settleUntil([&] { return cloud.gates.size() == 1; });
    Member more = member("m1");
    more.points = 25;
    auto secondCall = start(store->upsertMember(more, award("e2", "m1", 10, 25)));
    fx.settle();
    // The cloud now answers for the state with 10 points, while the store already holds 25.
    cloud.gates[0].complete();
    settleUntil([&] { return firstCall->done && cloud.gates.size() == 2; });
    // The late answer must neither put back the 10 points nor mark the newer change as synced;
    // that waits for the second gate.
    EXPECT_FALSE(store->members()[0].cloudSynced);
    EXPECT_EQ(store->members()[0].points, 25);
    cloud.gates[1].complete();
    settleUntil([&] { return secondCall->done; });
    EXPECT_EQ(cloud.docs.at(kMemberA)["members"][0]["points"], 25);
    // Both events arrive, so the second push adds to the first one's document and does not replace
    // its history.
    EXPECT_EQ(cloud.docs.at(kMemberA)["pointsHistory"].size(), 2u);
    EXPECT_TRUE(store->members()[0].cloudSynced);
    EXPECT_EQ(store->members()[0].points, 25);
}

TEST_F(MemberStoreTest, AFailedPushIsRecordedAndTheRowStaysUnsynced) {
    cloud.failPush = true;
    // The call ends without throwing even though the push failed: the member stays on the device
    // and the failure shows in lastSyncResult.
    fx.run(store->upsertMember(member("m1")));
    EXPECT_FALSE(store->members()[0].cloudSynced);
    ASSERT_TRUE(store->lastSyncResult());
    EXPECT_FALSE(store->lastSyncResult()->ok);
    // A pull that finds the cloud lacking the member writes it back.
    cloud.failPush = false;
    EXPECT_EQ(fx.run(store->pullFromCloud(kMemberA)), ShopCloudSyncResult::success(1));
    EXPECT_EQ(cloud.docs.at(kMemberA)["members"].size(), 1u);
    EXPECT_TRUE(store->members()[0].cloudSynced);
}

TEST_F(MemberStoreTest, SignUpsAreImportedOnceAndOnlyForTheirShop) {
    fx.run(store->upsertMember(member("m1")));
    // Carries m1's phone, so importing it adds no second member.
    Member samePhone = member("m_join1");
    Member fresh = member("m_join2", kMemberA, "0893333333", "ใหม่");
    Member otherShop = member("m_join3", kMemberB, "0894444444");
    cloud.pending = {{"d1", samePhone}, {"d2", fresh}, {"d3", otherShop}};

    // The push fails after the sign-ups were taken in: m1 and m_join2 are held locally, but none
    // is marked as consumed. Marking them earlier could lose a sign-up that had not reached the
    // cloud document.
    cloud.failPush = true;
    const ShopCloudSyncResult failed = fx.run(store->pullFromCloud(kMemberA));
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(cloud.consumed, QStringList());
    EXPECT_EQ(store->forStore(kMemberA).size(), 2);

    cloud.failPush = false;
    const ShopCloudSyncResult ok = fx.run(store->pullFromCloud(kMemberA));
    EXPECT_EQ(ok, ShopCloudSyncResult::success(2));  // merged 2, none created this time
    // d1 is consumed too, although it led to no new member; otherwise it would be offered again on
    // the next pull.
    EXPECT_EQ(cloud.consumed, (QStringList{"d1", "d2"}));
    EXPECT_EQ(store->forStore(kMemberA).size(), 2);
    EXPECT_TRUE(store->forStore(kMemberB).isEmpty());
    EXPECT_EQ(cloud.pending.size(), 1);
}

TEST_F(MemberStoreTest, APullCountsMergedMembersAndThoseCreated) {
    cloud.docs[kMemberA] = docOf(Json::array({memberRow("m1", 5, 0, "2026-12-14T10:00")}));
    cloud.pending = {{"d1", member("m_join", kMemberA, "0895555555")}};
    // One member merged from the document plus one created from the sign-up gives 2.
    EXPECT_EQ(fx.run(store->pullFromCloud(kMemberA)), ShopCloudSyncResult::success(2));
    EXPECT_EQ(cloud.docs.at(kMemberA)["members"].size(), 2u);
}

}  // namespace

// A deletion in the pulled document drops the shop's member of that id and
// no other shop's.
TEST_F(MemberStoreTest, APulledDeletionDropsOnlyThatShopsMember) {
    // The id m2 is used in both shops on purpose: a member is identified by shop and id together.
    fx.run(store->upsertMembers({member("m1"), member("m2", kMemberA, "0891111111"),
                                 member("m2", kMemberB, "0892222222")}));
    // Works on a copy of what the upsert pushed and adds the deletion, as if another device had
    // removed m2.
    Json doc = cloud.docs.at(kMemberA);
    doc["deletedMemberIds"] = Json::array({"m2"});
    cloud.docs[kMemberA] = doc;
    fx.run(store->pullFromCloud(kMemberA));
    QStringList ids;
    for (const Member& m : store->forStore(kMemberA)) ids << m.id;
    EXPECT_EQ(ids, QStringList{QStringLiteral("m1")});
    ASSERT_EQ(store->forStore(kMemberB).size(), 1);
    EXPECT_EQ(store->forStore(kMemberB)[0].id, QStringLiteral("m2"));
}

TEST_F(MemberStoreTest, ADeletedShopsMemberRowsArePurgedAndTheOthersStay) {
    fx.run(store->upsertMember(member("a1"), award("ea", "a1", 0, 5)));
    fx.run(store->upsertMember(member("b1", kMemberB), award("eb", "b1", 0, 3, kMemberB)));
    // Only shop B is named, so one row per collection must be left, the one of shop A.
    fx.run(purgeDeletedShops(*fx.ctx, QStringLiteral("test"), {kMemberB}));
    for (const char* collection : {MemberStore::kMembersKey, MemberStore::kPointsKey}) {
        const auto left = rows(collection);
        ASSERT_EQ(left.size(), 1) << collection;
        EXPECT_TRUE(left[0].key.contains(kMemberA)) << collection;
    }
}

// Past a thousand rows the pull is merged, and the rows' texts made, on a
// worker; what is stored must still read back as what the store shows.
template <typename T>
QCoro::Task<T> awaitShared(SharedTask<T> task) {
    // Turns the shared task back into a QCoro::Task, the form fx.run takes. The parameter is
    // passed by value, so the coroutine keeps its own handle while it waits.
    co_return co_await task;
}

class LargeMemberStoreTest : public MemberStoreTest {
protected:
    // The workers' answers come back through the event loop: wait for both.
    template <typename T>
    T finishOnWorkers(QCoro::Task<T> task) {
        // Sharing the task allows polling it for completion and still fetching its result, or its
        // error, afterwards.
        SharedTask<T> shared(std::move(task));
        for (int i = 0; i < 1000 && !shared.isDone(); ++i) {
            platform::waitForWorkers();
            fx.settle();
            // The test clock moves only while the task is unfinished, so waits that depend on it
            // can end too.
            if (!shared.isDone()) fx.time.advance(10);
        }
        return fx.run(awaitShared(shared));
    }
    static QList<Member> manyMembers() {
        QList<Member> many;
        // 1200 members put the batch past the thousand rows named above. Ids and phones are
        // distinct and predictable: i = 5 gives m5 with 0890000005, which a later test relies on.
        for (int i = 0; i < 1200; ++i) {
            const QByteArray id = "m" + QByteArray::number(i);
            const QByteArray phone = "08" + QByteArray::number(90000000 + i);
            many.append(member(id.constData(), kMemberA, phone.constData()));
        }
        return many;
    }
};

TEST_F(LargeMemberStoreTest, ALargePullStoresWhatItShowsAndEachEventOnce) {
    auto finish = [this]<typename T>(QCoro::Task<T> task) {
        return finishOnWorkers(std::move(task));
    };
    finish(store->upsertMembers(manyMembers()));
    // An event must name its own member, so first() has to be m0 here.
    finish(store->upsertMember(store->forStore(kMemberA).first(), award("mine", "m0", 0, 5)));
    // Another till changed m1 and recorded two events; "mine" is known to both.
    for (Json& row : cloud.docs[kMemberA]["members"])
        if (row["id"] == "m1") {
            row["points"] = 40;
            // The stamp has to be later than the local row's, so that the 40 points win the merge.
            row["updatedAt"] = "2030-01-01T10:00:00.000";
        }
    for (const char* id : {"c1", "c2"})
        cloud.docs[kMemberA]["pointsHistory"].push_back(eventRow(id, "m2", 0, 1));

    EXPECT_TRUE(finish(store->pullFromCloud(kMemberA)).ok);
    // Merging the changed m1 must not append a second row, so the number of members stays at 1200.
    EXPECT_EQ(cloud.docs[kMemberA]["members"].size(), 1200u);

    auto again = makeStore();
    finish(again->hydrate());
    // A store that has read only the disk must agree with the one that did the merging, since rows
    // made on a worker could differ from the list in memory.
    EXPECT_EQ(again->members(), store->members());
    EXPECT_EQ(again->history(), store->history());
    QStringList ids;
    for (const auto& e : store->history()) ids.append(e.id);
    // Sorted because only the set of ids is checked here; "mine" is held by both sides and must
    // appear once.
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"c1", "c2", "mine"}));
    EXPECT_EQ(rows(MemberStore::kPointsKey).size(), 3);
    for (const Member& m : store->forStore(kMemberA))
        if (m.id == QLatin1String("m1")) EXPECT_EQ(m.points, 40);
}

// Only the members a large pull changes are touched: a deletion, a new
// member between stored ids and at the end, and a changed one, all stored.
TEST_F(LargeMemberStoreTest, ALargePullDropsAddsAndChangesOnlyTheGivenMembers) {
    finishOnWorkers(store->upsertMembers(manyMembers()));
    finishOnWorkers(store->upsertMember(member("b1", kMemberB)));
    // A reference, so the edits land in the document that the next pull returns.
    Json& doc = cloud.docs[kMemberA];
    doc["deletedMemberIds"] = Json::array({"m3"});
    for (Json& row : doc["members"])
        if (row["id"] == "m7") {
            row["name"] = "เปลี่ยนชื่อ";
            row["updatedAt"] = "2030-01-01T10:00:00.000";
        }
    // Compared as text, m10a comes after m1099 and before m11, and zz comes after the ids that
    // start with m. This covers an insertion in the middle and one at the end.
    doc["members"].push_back(memberRow("m10a", 0, 0, "2030-01-01T10:00"));
    doc["members"].push_back(memberRow("zz", 0, 0, "2030-01-01T10:00"));
    EXPECT_TRUE(finishOnWorkers(store->pullFromCloud(kMemberA)).ok);

    QMap<QString, Member> shown;
    for (const Member& m : store->forStore(kMemberA)) shown.insert(m.id, m);
    // 1200 less the deleted m3 plus the two new members makes 1201.
    EXPECT_EQ(shown.size(), 1201);
    EXPECT_FALSE(shown.contains(QStringLiteral("m3")));
    EXPECT_TRUE(shown.contains(QStringLiteral("m10a")));
    EXPECT_TRUE(shown.contains(QStringLiteral("zz")));
    EXPECT_EQ(shown.value(QStringLiteral("m7")).name, QStringLiteral("เปลี่ยนชื่อ"));
    EXPECT_EQ(store->forStore(kMemberB).size(), 1);

    auto again = makeStore();
    finishOnWorkers(again->hydrate());
    EXPECT_EQ(again->members(), store->members());
}

// A large write takes its rows when its turn comes; changes made while it
// waits reach the disk as they stand last, whichever write takes them.
TEST_F(LargeMemberStoreTest, ChangesMadeWhileALargeWriteWaitsAreStoredAsTheyStandLast) {
    finishOnWorkers(store->hydrate());
    // The four calls are made before any is waited for, so the later changes come while the large
    // write is still under way.
    QCoro::Task<void> large = store->upsertMembers(manyMembers());
    // Uses the phone m5 already has, so this call and the next change only its name.
    QCoro::Task<void> second = store->upsertMember(member("m5", kMemberA, "0890000005", "ชื่อที่สอง"));
    QCoro::Task<void> third = store->upsertMember(member("m5", kMemberA, "0890000005", "ชื่อที่สาม"));
    QCoro::Task<void> other = store->upsertMember(member("b1", kMemberB));
    finishOnWorkers(std::move(large));
    finishOnWorkers(std::move(second));
    finishOnWorkers(std::move(third));
    finishOnWorkers(std::move(other));

    auto again = makeStore();
    finishOnWorkers(again->hydrate());
    EXPECT_EQ(again->members(), store->members());
    // 1200 members and b1; the two renames of m5 rewrite its row without adding one.
    EXPECT_EQ(rows(MemberStore::kMembersKey).size(), 1201);
    for (const Member& m : again->forStore(kMemberA))
        if (m.id == QLatin1String("m5")) EXPECT_EQ(m.name, QStringLiteral("ชื่อที่สาม"));
}

// A large pull that brings many events, older and newer than those held and
// some already held: the history comes out newest first with each event
// once, stored as shown, and the next award goes in front of it.
TEST_F(LargeMemberStoreTest, ManyPulledEventsJoinTheHistoryInOrderAndOnce) {
    auto finish = [this]<typename T>(QCoro::Task<T> task) {
        return finishOnWorkers(std::move(task));
    };
    finish(store->upsertMembers(manyMembers()));
    // Puts held1 at 100 and held3 at 300 microseconds past the base, one within the range of the
    // pulled events and one after it.
    for (int after : {100, 300})
        finish(store->upsertMember(store->forStore(kMemberA).first(),
                                   award(after == 100 ? "held1" : "held3", "m0", 0, after)));
    Json& history = cloud.docs[kMemberA]["pointsHistory"];
    for (int i = 0; i < 150; ++i) {
        MemberPointsEvent e = award("", "m2", 0, 1);
        e.id = QStringLiteral("p%1").arg(i);
        // p0 to p149 lie at 0 to 298 past the base in steps of 2, so p50 has exactly the time of
        // held1 and held3 is newer than them all.
        e.createdAt = DateTime::fromMicros(1'800'000'000'000'000 + 2 * i, true);
        history.push_back(e.toJson());
    }

    EXPECT_TRUE(finish(store->pullFromCloud(kMemberA)).ok);
    const QList<MemberPointsEvent> shown = store->history();
    // The 150 added events and the two held ones, which the cloud document contains too, count
    // once each.
    ASSERT_EQ(shown.size(), 152);
    QSet<QString> ids;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        ids.insert(shown[i].id);
        // Tests for "not older" and not for "newer", because p50 and held1 share one time and may
        // stand in either order.
        if (i > 0) EXPECT_FALSE(shown[i - 1].createdAt < shown[i].createdAt) << i;
    }
    EXPECT_EQ(ids.size(), 152);
    EXPECT_EQ(rows(MemberStore::kPointsKey).size(), 152);

    // At 900 past the base this is the newest event, so it belongs at the front.
    finish(store->upsertMember(store->forStore(kMemberA).first(), award("next", "m0", 0, 900)));
    EXPECT_EQ(store->history().first().id, QStringLiteral("next"));
    auto again = makeStore();
    finish(again->hydrate());
    // Compares the order as well, so events of equal time must also come back from the rows as
    // they were shown.
    EXPECT_EQ(again->history(), store->history());
}
