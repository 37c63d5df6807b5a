/*
 * Exercises the promotion store from the merge of entry maps up to syncing with a simulated cloud.
 * A change goes into the entry and pending maps, is saved in the preferences and is then pushed in
 * a transaction; cloud data comes back through a watch or refresh(), and pending entries win over
 * it. Most tests drive this with a Till, which joins a store to a cloud and a notification
 * counter: faults and stored records are prepared first, open() loads the store, and settle() or
 * advance() lets queued work and timers run.
 */
#include "app/services/promo/promotion_store.h"

#include <limits>

#include "app/core/shop_scope/demo_shop.h"
#include "app/services/promo/promotion_cloud.h"
#include "app/services/promo/promotion_entries.h"
#include "app/services/sync/cloud/ledger_till.h"
#include "platform/prefs/preference_store.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kStore = QString::fromLatin1(kShop);
// Key and document path are written out in full, so a change to the stored layout fails here. They
// fit only while kShop is this same id.
const QString kKey = QStringLiteral("korvanta_promotions_v1_0812345678");
const QString kDoc = QStringLiteral("shopPromotions/0812345678");

Promotion promo(const QString& id, const QString& name, const QString& storeId = kStore) {
    Promotion p;
    p.id = id;
    p.storeId = storeId;
    p.name = name;
    p.percentOff = 5;
    return p;
}

// A live entry names its id and shop twice, on the entry and inside its promotion. Tests break one
// of the two places to show that both are checked.
Json entry(const QString& id, const QString& name, const QString& revision = "1",
           const QString& storeId = kStore) {
    return livePromotionEntry(promo(id, name, storeId), storeId, revision);
}

QStringList names(const QList<Promotion>& list) {
    QStringList out;
    for (const Promotion& p : list) out.append(p.name);
    return out;
}

// A missing document gives an empty string, so a wait that ran out ends in a failed comparison
// rather than in reading an absent value.
QString revisionIn(const std::optional<Json>& doc, const char* id) {
    if (!doc) return {};
    return promotionRevision((*doc)["entries"][id]);
}

using Till = LedgerTill<PromotionStore>;

}  // namespace

// ---- merge ------------------------------------------------------------------------

TEST(PromotionMergeTest, SecondMapWinsAndOnlyValidEntriesAreTaken) {
    // Stored below under "p8", so its key and its id disagree.
    Json wrongKey = entry("p9", "wrong key");
    Json promotionOfOther = entry("p4", "other shop's rule");
    // The entry itself still names this shop; only the promotion inside it belongs to another one.
    promotionOfOther["promotion"]["storeId"] = "0899999999";
    Json promotionIdOther = entry("p5", "rule under another id");
    promotionIdOther["promotion"]["id"] = "p6";
    Json noPromotion = entry("p7", "no rule");
    // Not marked as deleted but without a promotion, this entry is neither a live rule nor a
    // tombstone and gets dropped.
    noPromotion.erase("promotion");
    Json notTrueDeleted = noPromotion;
    notTrueDeleted["deleted"] = "true";

    // The first map plays the cloud and the second the pending changes. "p2" exists only here and
    // must survive the merge.
    const Json first = mapOf({{"p1", entry("p1", "cloud", "200")}, {"p2", entry("p2", "kept")}});
    const Json second = mapOf({{"p1", entry("p1", "pending", "100")},
                               {"p3", promotionTombstone("p3", kStore, "5")},
                               {"p8", wrongKey},
                               {"p4", promotionOfOther},
                               {"p5", promotionIdOther},
                               {"p7", noPromotion},
                               {"p10", notTrueDeleted},
                               {"p11", entry("p11", "other shop", "1", "0899999999")},
                               {"p12", Json("not a map")}});
    const Json merged = mergePromotionEntries(kStore, first, second);
    EXPECT_EQ(keysOf(merged), (QStringList{"p1", "p2", "p3"}));
    // The pending entry wins although its revision is older.
    EXPECT_EQ(merged["p1"]["promotion"]["name"], "pending");
    EXPECT_EQ(promotionRevision(merged["p1"]), QStringLiteral("100"));
    EXPECT_TRUE(isPromotionTombstone(merged["p3"]));
}

// Unlike entries with a wrong key or shop, which are skipped one by one, an entry that belongs
// here but cannot be parsed raises FormatError. Skipping it would make a damaged rule look like
// one that does not exist.
TEST(PromotionMergeTest, AnUnreadablePromotionOrANonMapFailsTheWholeMerge) {
    Json broken = entry("p1", "broken");
    broken["promotion"]["percentOff"] = "ten";
    EXPECT_THROW(mergePromotionEntries(kStore, Json::object(), mapOf({{"p1", broken}})),
                 FormatError);
    EXPECT_THROW(mergePromotionEntries(kStore, Json::array(), Json::object()), FormatError);
}

// ---- load and local changes ---------------------------------------------------------

TEST(PromotionStoreTest, LoadKeepsOnlyThisShopsValidEntries) {
    Till till;
    Json ofOther = entry("p3", "of another shop");
    ofOther["promotion"]["storeId"] = "0899999999";
    // The first map becomes the record's entries and the second its pending changes. Three of the
    // four entries fail on their key, their promotion's shop or their own shop.
    till.writeRecord(mapOf({{"p1", entry("p1", "kept")},
                            {"px", entry("p2", "under a wrong key")},
                            {"p3", ofOther},
                            {"p4", entry("p4", "other shop", "1", "0899999999")}}),
                     mapOf({{"p1", entry("p1", "kept")}}));
    // Read before opening, as the raw text, so that even a rewrite with equal content but
    // different formatting would show.
    const QString before = *till.prefs().getString(kKey);
    till.open();
    EXPECT_TRUE(till.store().loaded());
    EXPECT_EQ(names(till.store().items()), QStringList{"kept"});
    EXPECT_EQ(till.store().pendingCount(), 1);
    // Loading writes nothing.
    EXPECT_EQ(*till.prefs().getString(kKey), before);
}

TEST(PromotionStoreTest, AnUnreadableRecordFailsTheLoadAndRefusesEveryWrite) {
    const QString loadError = PromotionStore::loadFailedMessage();
    // Three depths of damage: text that is not JSON, JSON that is not a map, and a well-formed
    // record holding a promotion whose name is a number.
    for (const QString& text : {QStringLiteral("{not json"), QStringLiteral("[]"),
                                jsonDump(mapOf({{"entries", mapOf({{"p1", [] {
                                                                        Json e = entry("p1", "x");
                                                                        e["promotion"]["name"] = 5;
                                                                        return e;
                                                                    }()}})}}))}) {
        SCOPED_TRACE(text.toStdString());
        Till till;
        till.cloud.run(till.prefs().setString(kKey, text));
        till.open();
        EXPECT_FALSE(till.store().loaded());
        EXPECT_EQ(till.store().lastError(), loadError);
        EXPECT_EQ(till.failure(till.store().upsert(promo("p2", "new"))), loadError);
        EXPECT_EQ(till.failure(till.store().remove("p1")), loadError);
        EXPECT_EQ(till.failure(till.store().refresh()), loadError);
        till.settle();
        // The damaged text has to stay exactly as it was. Saving an empty or partial state over it
        // would destroy data that might still be recovered.
        EXPECT_EQ(*till.prefs().getString(kKey), text);
        EXPECT_FALSE(till.cloud.read(kDoc));
    }
}

TEST(PromotionStoreTest, ChangesAreStoredAsEntriesAndListedByName) {
    Till till;
    // Offline from the start, so no push can clear the pending map while the test counts it.
    till.cloud.db->setOffline(true);
    till.open();

    // Taken before the first change because it is the lower bound for the revisions, which are
    // decimal numbers no smaller than the clock's microseconds.
    const qint64 nowUs = till.cloud.ctx().clock().nowUtc().micros();
    till.cloud.run(till.store().upsert(promo("p2", "Banana")));
    till.cloud.run(till.store().upsert(promo("p1", "Apple")));
    till.cloud.run(till.store().upsert(promo("p3", "apple")));
    till.cloud.run(till.store().upsert(promo("p0", "Apple")));
    // Code-unit order: upper case first; equal names by id.
    QStringList ids;
    for (const Promotion& p : till.store().items()) ids.append(p.id);
    EXPECT_EQ(ids, (QStringList{"p0", "p1", "p2", "p3"}));

    const Json stored = till.record();
    EXPECT_EQ(keysOf(stored), (QStringList{"entries", "pending"}));
    const Json& p2 = stored["entries"]["p2"];
    EXPECT_EQ(keysOf(p2), (QStringList{"id", "storeId", "deleted", "revision", "promotion"}));
    EXPECT_EQ(p2["deleted"], false);
    EXPECT_GE(promotionRevision(p2).toLongLong(), nowUs);
    EXPECT_EQ(Promotion::fromJson(p2["promotion"]), promo("p2", "Banana"));
    // The pending map holds a full copy of the entry, not just its id.
    EXPECT_EQ(stored["pending"]["p2"], p2);
    EXPECT_EQ(till.store().pendingCount(), 4);

    // Revisions differ even when the clock has not moved.
    QSet<QString> revisions;
    for (auto it = stored["entries"].begin(); it != stored["entries"].end(); ++it)
        revisions.insert(promotionRevision(it.value()));
    EXPECT_EQ(revisions.size(), 4);

    // Lets outstanding notifications arrive first, so the count taken next can be compared after
    // the removal.
    till.settle();
    const int seen = till.notifications;
    // Removing an id the store has never seen creates no tombstone: nothing is notified and the
    // pending count stays at 4.
    till.cloud.run(till.store().remove("p9"));
    EXPECT_EQ(till.notifications, seen);
    EXPECT_EQ(till.store().pendingCount(), 4);

    // Each tombstone replaces the live entry under the same id, in both maps. The list becomes
    // empty while four changes are still waiting to be sent.
    for (const char* id : {"p0", "p1", "p2", "p3"}) till.cloud.run(till.store().remove(id));
    EXPECT_TRUE(till.store().items().isEmpty());
    const Json tomb = till.record()["entries"]["p2"];
    // A tombstone carries no promotion, but it keeps id, shop and revision so that the deletion
    // can be merged like any other change.
    EXPECT_EQ(keysOf(tomb), (QStringList{"id", "storeId", "deleted", "revision"}));
    EXPECT_EQ(tomb["deleted"], true);
    EXPECT_EQ(till.store().pendingCount(), 4);
}

TEST(PromotionStoreTest, UpsertRefusesOtherShopsAndDisposedStores) {
    Till till;
    till.open();
    EXPECT_EQ(till.failure(till.store().upsert(promo("p1", "x", "0899999999"))),
              PromotionStore::notThisShopMessage());
    // failure() compares only the message; the repeated call pins the exception type as well.
    EXPECT_THROW(till.cloud.run(till.store().upsert(promo("p1", "x", "0899999999"))),
                 ArgumentError);
    // Store and promotion agree here, as neither has a shop id. The change is refused all the
    // same, so matching ids alone are not enough.
    Till signedOut(nullptr, QString());
    signedOut.open();
    EXPECT_EQ(signedOut.failure(signedOut.store().upsert(promo("p1", "x", QString()))),
              PromotionStore::notThisShopMessage());

    // A figure that JSON cannot hold is refused before anything changes.
    Promotion notFinite = promo("p1", "x");
    // JSON has no NaN. The two checks after the call prove that the failure left no half-made
    // change in the entries or in the pending map.
    notFinite.percentOff = std::numeric_limits<double>::quiet_NaN();
    EXPECT_ANY_THROW(till.cloud.run(till.store().upsert(notFinite)));
    EXPECT_TRUE(till.store().entries().empty());
    EXPECT_EQ(till.store().pendingCount(), 0);

    // Disposal comes last because every later call on this store is refused with the not-ready
    // message.
    till.store().dispose();
    EXPECT_EQ(till.failure(till.store().upsert(promo("p1", "x"))),
              PromotionStore::notReadyMessage());
    EXPECT_EQ(till.failure(till.store().refresh()), PromotionStore::notReadyMessage());
}

// The caller learns that the device did not save the change, yet the change stays in memory as
// pending. Nothing reaches the cloud while local writes fail; once they work again, the next timer
// tick both saves and sends it.
TEST(PromotionStoreTest, ARefusedLocalWriteFailsTheCallAndTheTimerSendsTheChange) {
    Till till;
    till.open();
    till.prefs().faults().refuseWrites("korvanta_promotions_v1_");
    EXPECT_EQ(till.failure(till.store().upsert(promo("p1", "x"))),
              PromotionStore::localWriteFailedMessage());
    // The failed call did not roll back: the rule is listed and still waiting.
    EXPECT_EQ(till.store().pendingCount(), 1);
    EXPECT_EQ(names(till.store().items()), QStringList{"x"});
    till.settle();
    EXPECT_FALSE(till.cloud.read(kDoc));

    till.prefs().faults().clear();
    till.cloud.advance(kPromotionTickMs);
    till.settle();
    ASSERT_TRUE(till.cloud.read(kDoc));
    EXPECT_EQ(till.store().pendingCount(), 0);
    EXPECT_EQ(till.record()["pending"], Json::object());
}

// ---- cloud --------------------------------------------------------------------------

TEST(PromotionStoreTest, APushWritesTheWholeDocument) {
    Till till;
    till.open();
    till.cloud.run(till.store().upsert(promo("p1", "Apple")));
    till.settle();
    const std::optional<Json> doc = till.cloud.read(kDoc);
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["storeId"], kShop);
    EXPECT_EQ((*doc)["schema"], "promotions_v1");
    // The trailing Z marks the time as UTC.
    EXPECT_TRUE(qstr((*doc)["updatedAt"].get<std::string>()).endsWith('Z'));
    // The cloud keeps no key order.
    EXPECT_TRUE(sameIgnoringKeyOrder((*doc)["entries"], till.store().entries()));
    EXPECT_EQ(till.store().pendingCount(), 0);
    EXPECT_FALSE(till.store().lastError());
    EXPECT_EQ(till.record()["pending"], Json::object());
}

TEST(PromotionStoreTest, AChangeDuringAPushStaysPendingForTheNextPass) {
    Till till;
    till.open();
    till.settle();
    // Slows the transaction down so that the second edit falls between the start of the first push
    // and its commit.
    till.cloud.db->injectLatency("shopPromotions", CloudOp::Transaction, 1000);
    till.cloud.run(till.store().upsert(promo("p1", "first")));
    const QString first = promotionRevision(till.store().pending()["p1"]);
    till.cloud.run(till.store().upsert(promo("p1", "second")));
    const QString second = promotionRevision(till.store().pending()["p1"]);
    ASSERT_NE(first, second);

    // The first pass commits; the second one waits its own latency.
    for (int i = 0; i < 100 && !till.cloud.read(kDoc); ++i) till.cloud.advance(50);
    EXPECT_EQ(revisionIn(till.cloud.read(kDoc), "p1"), first);
    // Finishing the first push must not clear the newer edit: a pending entry is settled by the
    // revision that was sent, not by its id alone.
    EXPECT_EQ(till.store().pendingCount(), 1);
    EXPECT_EQ(promotionRevision(till.store().pending()["p1"]), second);
    // The entry map keeps the newer, still pending change.
    EXPECT_EQ(names(till.store().items()), QStringList{"second"});

    // The second transaction carries the injected latency too, so it gets a longer settling run.
    till.settle(60);
    EXPECT_EQ(revisionIn(till.cloud.read(kDoc), "p1"), second);
    EXPECT_EQ(till.store().pendingCount(), 0);
}

TEST(PromotionStoreTest, RemovingAnUnknownIdPushesNothing) {
    Till till;
    till.open();
    till.cloud.run(till.store().remove("nope"));
    till.settle();
    EXPECT_FALSE(till.cloud.read(kDoc));
    EXPECT_TRUE(till.store().entries().empty());
}

TEST(PromotionStoreTest, APullKeepsOnlyTheCloudAndThePendingEntries) {
    // Runs once with no cloud document at all and once with a document that lacks the "entries"
    // field. Both have to be treated as an empty cloud.
    for (const bool documentWithoutEntries : {false, true}) {
        SCOPED_TRACE(documentWithoutEntries);
        Till till;
        if (documentWithoutEntries) till.cloud.put(kDoc, mapOf({{"storeId", jsonText(kStore)}}));
        // "old" is stored but not pending, so it counts as a copy of something the cloud once had.
        // As the cloud no longer lists it, the pull drops it, while "mine" is kept and pushed.
        till.writeRecord(mapOf({{"old", entry("old", "only on this device")},
                                {"mine", entry("mine", "pending")}}),
                         mapOf({{"mine", entry("mine", "pending")}}));
        // Blocks the push that opening would cause, so "mine" is still pending when refresh() is
        // called.
        till.cloud.db->injectError("shopPromotions", CloudOp::Transaction,
                                   CloudErrorCode::PermissionDenied, 100);
        till.open();
        till.settle();
        EXPECT_EQ(till.store().lastError(), PromotionStore::notSyncedMessage());
        till.cloud.db->clearFaults();

        // With the faults gone, refresh() has to do both halves: send the pending entry and take
        // over the cloud's list. It also clears the earlier error.
        till.cloud.run(till.store().refresh());
        EXPECT_EQ(names(till.store().items()), QStringList{"pending"});
        EXPECT_EQ(keysOf(till.record()["entries"]), QStringList{"mine"});
        EXPECT_EQ(keysOf((*till.cloud.read(kDoc))["entries"]), QStringList{"mine"});
        EXPECT_FALSE(till.store().lastError());
    }
}

TEST(PromotionStoreTest, APendingEntryBeatsTheCloudsCopy) {
    Till till;
    till.open();
    till.settle();
    // Only transactions are denied. The push fails and leaves the entry pending, while the watch
    // goes on delivering cloud changes.
    till.cloud.db->denyPermission("shopPromotions", CloudOps(CloudOp::Transaction));
    till.cloud.run(till.store().upsert(promo("p1", "mine")));
    till.settle();
    ASSERT_EQ(till.store().pendingCount(), 1);
    // Another till wrote a later revision; the watch brings it, pending wins.
    till.cloud.put(kDoc,
                   mapOf({{"storeId", jsonText(kStore)},
                          {"entries", mapOf({{"p1", entry("p1", "theirs", "99999999999999999")},
                                             {"p2", entry("p2", "other")}})}}));
    till.settle();
    EXPECT_EQ(names(till.store().items()), (QStringList{"mine", "other"}));
    // The push still fails: that stays shown while the entry is pending.
    EXPECT_EQ(till.store().lastError(), PromotionStore::notSyncedMessage());
}

// A push that simply replaced the document with one till's entries would erase the other till's
// rule. Both survive only if each push merges with what the cloud already holds.
TEST(PromotionStoreTest, TwoTillsEditingDifferentPromotionsBothEndWithBoth) {
    Till a;
    // The second till joins the first one's backend but keeps its own store and local record.
    Till b(a.cloud.backend);
    a.open();
    b.open();
    a.settle();
    b.settle();
    a.cloud.run(a.store().upsert(promo("pa", "from A")));
    b.cloud.run(b.store().upsert(promo("pb", "from B")));
    // Several alternating rounds are needed: one till's push has to commit before the other's
    // watch can deliver it.
    for (int i = 0; i < 3; ++i) {
        a.settle();
        b.settle();
    }
    EXPECT_EQ(names(a.store().items()), (QStringList{"from A", "from B"}));
    EXPECT_EQ(names(b.store().items()), (QStringList{"from A", "from B"}));
    EXPECT_EQ(keysOf(a.record()["entries"]).size(), 2);
    EXPECT_EQ(keysOf(b.record()["entries"]).size(), 2);
}

TEST(PromotionStoreTest, APushRefusedBySizeStaysPendingAndRefreshFails) {
    Till till;
    till.open();
    Promotion big = promo("p1", "big");
    // 800 × 1024 is 819,200 characters, enough for the push to be refused, while the local save
    // still succeeds.
    big.note = QString(800 * 1024, QLatin1Char('x'));
    till.cloud.run(till.store().upsert(big));
    till.settle();
    EXPECT_EQ(till.store().pendingCount(), 1);
    EXPECT_EQ(till.store().lastError(), PromotionStore::notSyncedMessage());
    EXPECT_FALSE(till.cloud.read(kDoc));
    // refresh() reports the failed push and not a failed pull, and the rule stays listed and
    // pending.
    EXPECT_EQ(till.failure(till.store().refresh()), PromotionStore::notSyncedMessage());
    EXPECT_EQ(names(till.store().items()), QStringList{"big"});
}

TEST(PromotionStoreTest, APullFailureKeepsTheLocalData) {
    Till till;
    till.cloud.put(kDoc, mapOf({{"storeId", jsonText(kStore)},
                                {"entries", mapOf({{"p1", entry("p1", "kept")}})}}));
    till.open();
    till.settle();
    // Fails reads only. There is nothing pending to push, so the error that comes back is the one
    // for the pull.
    till.cloud.db->injectError("shopPromotions", CloudOps::reads(), CloudErrorCode::Internal, 10);
    EXPECT_EQ(till.failure(till.store().refresh()), PromotionStore::pullFailedMessage());
    EXPECT_EQ(names(till.store().items()), QStringList{"kept"});
}

TEST(PromotionStoreTest, WithoutACloudClientChangesStayPending) {
    // This fixture is used without a Till, so the test has to create the store and run hydrate()
    // itself before any change.
    EngineFixture engine;
    PromotionStore store(*engine.ctx, kStore);
    engine.run(store.hydrate());
    engine.run(store.upsert(promo("p1", "x")));
    // Ten steps of 100 ms give a scheduled push time to run and fail.
    for (int i = 0; i < 10; ++i) engine.time.advance(100);
    engine.settle();
    EXPECT_EQ(store.pendingCount(), 1);
    EXPECT_TRUE(store.lastError());
    try {
        engine.run(store.refresh());
        // Reached only when refresh() did not throw. Without it a refresh that wrongly succeeded
        // would pass unnoticed.
        ADD_FAILURE() << "refresh succeeded";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), PromotionStore::pullFailedMessage());
    }
    EXPECT_EQ(names(store.items()), QStringList{"x"});
}

TEST(PromotionStoreTest, AWatchErrorIsReportedAndTheNextTickRestartsTheWatch) {
    Till till;
    // The handle is kept so that this one fault can be removed later, before the watch is
    // restarted.
    const quint64 fault =
        till.cloud.db->injectError("shopPromotions", CloudOp::Listen, CloudErrorCode::Unavailable);
    till.open();
    till.settle();
    EXPECT_EQ(till.store().lastError(), PromotionStore::watchFailedMessage());
    till.cloud.db->removeFault(fault);

    till.cloud.put(kDoc, mapOf({{"storeId", jsonText(kStore)},
                                {"entries", mapOf({{"p1", entry("p1", "from the cloud")}})}}));
    till.settle();
    // The new document is not seen yet: the failed watch delivers nothing, and removing the fault
    // does not revive it. Only the timer tick does.
    EXPECT_TRUE(till.store().items().isEmpty());
    till.cloud.advance(kPromotionTickMs);
    till.settle();
    EXPECT_EQ(names(till.store().items()), QStringList{"from the cloud"});
    EXPECT_FALSE(till.store().lastError());
    EXPECT_EQ(keysOf(till.record()["entries"]), QStringList{"p1"});
}

// A successful push clears lastError even though the watch is still down. The restart must
// therefore depend on the state of the watch and not on whether an error is showing.
TEST(PromotionStoreTest, AFailedWatchIsRestartedEvenAfterAPushClearedTheError) {
    Till till;
    till.cloud.db->injectError("shopPromotions", CloudOp::Listen, CloudErrorCode::Unavailable);
    till.open();
    till.settle();
    ASSERT_EQ(till.store().lastError(), PromotionStore::watchFailedMessage());
    till.cloud.run(till.store().upsert(promo("p1", "mine")));
    till.settle();
    ASSERT_FALSE(till.store().lastError());

    // Starts from the document the store has pushed, so "p1" stays in the cloud and just "p2" is
    // new to this till.
    Json doc = *till.cloud.read(kDoc);
    doc["entries"]["p2"] = entry("p2", "from another till");
    till.cloud.put(kDoc, doc);
    till.cloud.advance(kPromotionTickMs);
    till.settle();
    EXPECT_EQ(names(till.store().items()), (QStringList{"from another till", "mine"}));
}

TEST(PromotionStoreTest, AnUnreadableWatchEventKeepsTheEntries) {
    Till till;
    till.cloud.put(kDoc, mapOf({{"storeId", jsonText(kStore)},
                                {"entries", mapOf({{"p1", entry("p1", "kept")}})}}));
    till.open();
    till.settle();
    ASSERT_EQ(names(till.store().items()), QStringList{"kept"});
    Json broken = entry("p2", "broken");
    // A string where a boolean belongs makes the promotion unreadable. The new document also no
    // longer contains "p1", so applying it in part would empty the list.
    broken["promotion"]["enabled"] = "yes";
    till.cloud.put(kDoc,
                   mapOf({{"storeId", jsonText(kStore)}, {"entries", mapOf({{"p2", broken}})}}));
    till.settle();
    EXPECT_EQ(till.store().lastError(), PromotionStore::cloudUnreadableMessage());
    EXPECT_EQ(names(till.store().items()), QStringList{"kept"});
}

// An offline write is shown to local watchers before the server has it. The store ignores such a
// snapshot and takes the entry only once the server has confirmed it.
TEST(PromotionStoreTest, TheWatchTakesOnlyServerSnapshotsWithoutPendingWrites) {
    Till till;
    till.open();
    till.settle();
    till.cloud.db->setOffline(true);
    const Json doc = mapOf(
        {{"storeId", jsonText(kStore)}, {"entries", mapOf({{"p1", entry("p1", "written here")}})}});
    // Started without waiting, because the write cannot finish while offline. The handle lets the
    // test confirm later that it did.
    auto write = start(till.cloud.db->doc(kDoc).set(doc));
    till.settle();
    EXPECT_TRUE(till.store().items().isEmpty());
    till.cloud.db->setOffline(false);
    till.settle();
    EXPECT_TRUE(write->done);
    EXPECT_EQ(names(till.store().items()), QStringList{"written here"});
}

// For a device-only shop the change is kept as pending with an error shown, and no document is
// created.
TEST(PromotionStoreTest, ADeviceOnlyShopKeepsItsChangesPending) {
    Till till;
    till.cloud.makeDeviceOnly(kStore);
    till.open();
    till.cloud.run(till.store().upsert(promo("p1", "x")));
    till.settle();
    EXPECT_EQ(till.store().pendingCount(), 1);
    EXPECT_TRUE(till.store().lastError());
    EXPECT_FALSE(till.cloud.read(kDoc));
}

TEST(PromotionStoreTest, TheDemoShopStaysOnTheDevice) {
    Till till(nullptr, DemoShop::storeId());
    // The demo shop's cloud document gets a rule of its own, so that a pull would be noticed as
    // well as a push.
    till.cloud.put(
        QStringLiteral("shopPromotions/") + DemoShop::storeId(),
        mapOf({{"entries", mapOf({{"p9", entry("p9", "cloud", "1", DemoShop::storeId())}})}}));
    till.open();
    till.cloud.run(till.store().upsert(promo("p1", "demo", DemoShop::storeId())));
    // Nothing is marked as pending, since a demo change will never be sent. refresh() has to
    // succeed too, without fetching "p9".
    EXPECT_EQ(till.store().pendingCount(), 0);
    till.cloud.run(till.store().refresh());
    till.cloud.advance(kPromotionTickMs * 2);
    till.settle();
    EXPECT_EQ(names(till.store().items()), QStringList{"demo"});
    EXPECT_FALSE(
        (*till.cloud.read(QStringLiteral("shopPromotions/") + DemoShop::storeId()))["entries"]
            .contains("p1"));
    EXPECT_TRUE(
        till.prefs().getString(QLatin1String(PromotionStore::kKeyPrefix) + DemoShop::storeId()));
    // No timer may be left running: the demo shop has nothing to sync, so it needs no periodic
    // tick.
    EXPECT_EQ(till.cloud.fixture->time.pendingTimers(), 0);
}

TEST(PromotionStoreTest, ADisposedStoreStopsWatchingAndNotifying) {
    Till till;
    till.open();
    till.settle();
    // Disposed after the watch is running, so the later cloud change and timer tick test that both
    // have stopped. The notification count is taken after disposal to exclude anything sent before
    // it.
    till.store().dispose();
    const int seen = till.notifications;
    till.cloud.put(kDoc, mapOf({{"storeId", jsonText(kStore)},
                                {"entries", mapOf({{"p1", entry("p1", "late")}})}}));
    till.cloud.advance(kPromotionTickMs);
    till.settle();
    EXPECT_TRUE(till.store().items().isEmpty());
    EXPECT_EQ(till.notifications, seen);
}
