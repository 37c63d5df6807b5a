/*
 * Exercises the purchase tax ledger from its merge rules up to whole sync runs against a simulated
 * cloud. A change enters the entries and the pending overlay on the device, a push carries it to
 * the shop's document, and the confirmation takes it out of pending. The watch and the pull bring
 * in the cloud's state, over which pending wrappers win. Store tests open a till, change
 * something, let the queued work settle and then compare the store, the stored record and the
 * cloud document. Where the periodic retry has to act, they advance the clock by
 * kPurchaseTaxTickMs.
 */
#include "app/services/tax/purchase_tax_store.h"

#include <limits>

#include "app/core/shop_scope/demo_shop.h"
#include "app/services/books/ledger_entries.h"
#include "app/services/sync/cloud/ledger_till.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "app/services/tax/purchase_tax_entries.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kPurchaseStore = QString::fromLatin1(kShop);
const QString kOtherShop = QStringLiteral("0899999999");
const QString kPurchaseKey = QStringLiteral("korvanta_purchaseTaxes_v1_0812345678");
// Spelled out in full, so it matches the store's document only while kShop is 0812345678.
const QString kDoc = QStringLiteral("shopPurchaseTaxs/0812345678");

// The day decides the place in the listing and must be a valid day of November. The figures agree
// with each other: 70 is 7 percent of 1000.
PurchaseTaxEntry invoice(const QString& id, const QString& supplier, int day = 1,
                         const QString& storeId = kPurchaseStore) {
    PurchaseTaxEntry e;
    e.id = id;
    e.storeId = storeId;
    e.invoiceDate = DateTime::local(2026, 11, day, 9, 30, 0);
    e.supplierName = supplier;
    e.invoiceNo = QStringLiteral("INV-") + id;
    e.amountExVat = 1000;
    e.vatAmount = 70;
    return e;
}

// The same storeId and id go into the wrapper and the invoice inside it. A test that needs the two
// to disagree changes one of them afterwards.
Json wrapper(const QString& id, const QString& supplier, const QString& revision = "1",
             const QString& storeId = kPurchaseStore) {
    return liveLedgerEntry(purchaseTaxRecordKind(), id, storeId, revision,
                           invoice(id, supplier, 1, storeId).toJson());
}

// Leaves out the schema and updatedAt that a push writes; the store reads such a document all the
// same.
Json document(const Json& entries) {
    return mapOf({{"storeId", jsonText(kPurchaseStore)}, {"entries", entries}});
}

QStringList suppliers(const QList<PurchaseTaxEntry>& list) {
    QStringList out;
    for (const PurchaseTaxEntry& e : list) out.append(e.supplierName);
    return out;
}

// Gives an empty string when the document or the id is absent. An id that is present must be a
// live entry, because a tombstone has no purchaseTax to read.
QString supplierIn(const std::optional<Json>& doc, const char* id) {
    if (!doc || !(*doc)["entries"].contains(id)) return {};
    return qstr((*doc)["entries"][id]["purchaseTax"]["supplierName"].get<std::string>());
}

using Till = LedgerTill<PurchaseTaxStore>;

}  // namespace

// ---- merge ------------------------------------------------------------------------

TEST(PurchaseTaxMergeTest, OverlayWinsWholeAndOnlyValidWrappersAreTaken) {
    // The wrapper names this shop but the invoice inside names another, so checking the wrapper
    // alone would let it through.
    Json invoiceOfOther = wrapper("t4", "other shop's invoice");
    invoiceOfOther["purchaseTax"]["storeId"] = jsonText(kOtherShop);
    // Key and wrapper id are both t5 while the invoice says t6; all three have to agree.
    Json invoiceUnderOtherId = wrapper("t5", "filed twice");
    invoiceUnderOtherId["purchaseTax"]["id"] = "t6";
    Json noInvoice = wrapper("t7", "none");
    noInvoice.erase("purchaseTax");
    Json deletedAsText = noInvoice;
    deletedAsText["deleted"] = "true";
    // Shop ids are compared exactly: one trailing space makes this another shop, although the
    // invoice inside still names the right one.
    Json paddedStore = wrapper("t11", "padded");
    paddedStore["storeId"] = jsonText(kPurchaseStore + QLatin1Char(' '));

    const Json base = mapOf({{"t1", wrapper("t1", "cloud", "200")}, {"t2", wrapper("t2", "kept")}});
    const Json overlay = mapOf({{"t1", wrapper("t1", "pending", "100")},
                                {"t3", ledgerTombstone("t3", kPurchaseStore, "5")},
                                {"t8", wrapper("t9", "under a wrong key")},
                                {"t4", invoiceOfOther},
                                {"t5", invoiceUnderOtherId},
                                {"t7", noInvoice},
                                {"t10", deletedAsText},
                                {"t11", paddedStore},
                                {"t12", wrapper("t12", "other shop", "1", kOtherShop)},
                                {"t13", Json("not a map")}});
    // The base supplies t1 and t2. The overlay then replaces t1 and adds the tombstone t3, and its
    // other wrappers are dropped without an error.
    const Json merged = mergePurchaseTaxEntries(kPurchaseStore, base, overlay);
    EXPECT_EQ(keysOf(merged), (QStringList{"t1", "t2", "t3"}));
    // The overlay wins although its revision is older.
    EXPECT_EQ(merged["t1"]["purchaseTax"]["supplierName"], "pending");
    // Revision 100 beats 200 here because it comes from the overlay; revisions are not compared in
    // the merge.
    EXPECT_EQ(ledgerRevision(merged["t1"]), QStringLiteral("100"));
    // A tombstone is valid without an invoice and stays in the result. Dropping it would lose the
    // deletion.
    EXPECT_TRUE(isLedgerTombstone(merged["t3"]));
}

// Breaking a shop or key rule only drops the wrapper, but an invoice that passes those rules and
// cannot be parsed throws. The caller gets no partial result, not even the sound t2 from the base.
TEST(PurchaseTaxMergeTest, AnInvoiceWithoutADateFailsTheWholeMerge) {
    Json undated = wrapper("t1", "undated");
    undated["purchaseTax"].erase("invoiceDate");
    EXPECT_ANY_THROW(mergePurchaseTaxEntries(kPurchaseStore, mapOf({{"t2", wrapper("t2", "fine")}}),
                                             mapOf({{"t1", undated}})));
    // The base has to be an object; an array is not taken as an empty ledger.
    EXPECT_ANY_THROW(mergePurchaseTaxEntries(kPurchaseStore, Json::array(), Json::object()));
}

TEST(PurchaseTaxSyncErrorTest, DeviceStorageFailuresReadAsOneTextAndTheRestAsTheCloudsText) {
    const QString storage = QStringLiteral("พื้นที่เก็บข้อมูลเว็บเต็มหรือบันทึกในเครื่องไม่ได้");
    const struct {
        QString text;
        bool storage;
    } cases[] = {
        {QStringLiteral("QuotaExceededError"), true},
        {QStringLiteral("local Storage is full"), true},
        {QStringLiteral("setString refused"), true},
        {PurchaseTaxStore::localWriteFailedMessage(), true},
        {QStringLiteral("permission-denied"), false},
    };
    // Every case is the same StateError type, so only the text decides. "setString refused" gives
    // the storage text, while "permission-denied" goes on to cloudErrorMessage.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto error = std::make_exception_ptr(StateError(c.text));
        EXPECT_EQ(purchaseTaxSyncError(error),
                  c.storage ? storage : ShopCloudSync::cloudErrorMessage(error));
    }
}

// ---- load and local changes ---------------------------------------------------------

TEST(PurchaseTaxStoreTest, NoStoredTextLoadsAnEmptyLedger) {
    Till till;
    till.open();
    EXPECT_TRUE(till.store().isReady());
    EXPECT_TRUE(till.store().items().isEmpty());
    EXPECT_FALSE(till.store().lastError());
    // Opening must not create a record: there is still no stored text afterwards.
    EXPECT_FALSE(till.text());
}

TEST(PurchaseTaxStoreTest, AnUnreadableRecordIsLeftAsItIsAndRefusesEveryChange) {
    Json undated = wrapper("t1", "undated");
    undated["purchaseTax"].erase("invoiceDate");
    const QString loadError = PurchaseTaxStore::loadFailedMessage();
    // The texts fail at different depths: no JSON at all, a root that is not an object, entries or
    // pending of the wrong type, and an invoice without a date. A null counts as a wrong type, not
    // as an empty map.
    for (const QString& text :
         {QStringLiteral("{not json"), QStringLiteral("[]"),
          jsonDump(mapOf({{"entries", Json::array()}})), jsonDump(mapOf({{"entries", Json()}})),
          jsonDump(mapOf({{"entries", Json::object()}, {"pending", Json()}})),
          jsonDump(mapOf({{"entries", Json::object()}, {"pending", Json("t1")}})),
          jsonDump(mapOf({{"entries", mapOf({{"t1", undated}})}}))}) {
        SCOPED_TRACE(text.toStdString());
        Till till;
        till.writeText(text);
        till.open();
        EXPECT_FALSE(till.store().isReady());
        EXPECT_EQ(till.store().lastError(), loadError);
        EXPECT_EQ(till.failure(till.store().upsert(invoice("t2", "new"))), loadError);
        EXPECT_EQ(till.failure(till.store().remove("t1")), loadError);
        EXPECT_EQ(till.failure(till.store().refresh()), loadError);
        // A tick passes too, so that a retry working in the background would show up as changed
        // text or a cloud document.
        till.cloud.advance(kPurchaseTaxTickMs);
        till.settle();
        EXPECT_EQ(till.text(), text);
        EXPECT_FALSE(till.cloud.read(kDoc));
        // A store that failed to load leaves no timer armed, so nothing can write over the
        // unreadable text later.
        EXPECT_EQ(till.cloud.fixture->time.pendingTimers(), 0);
    }
}

TEST(PurchaseTaxStoreTest, WrappersOfOtherShopsOrKeysAreDroppedAtTheNextWrite) {
    Till till;
    // Being offline holds the push back, which keeps t4 in pending for the last check.
    till.cloud.db->setOffline(true);
    till.writeRecord(mapOf({{"t1", wrapper("t1", "kept")},
                            {"tx", wrapper("t2", "under a wrong key")},
                            {"t3", wrapper("t3", "other shop", "1", kOtherShop)}}),
                     mapOf({{"t3", wrapper("t3", "other shop", "1", kOtherShop)}}));
    const QString before = *till.text();
    till.open();
    EXPECT_EQ(suppliers(till.store().items()), QStringList{"kept"});
    // The foreign t3 is filtered out of pending as well as entries; otherwise it would wait to be
    // pushed for the wrong shop.
    EXPECT_EQ(till.store().pendingCount(), 0);
    EXPECT_EQ(*till.text(), before);  // loading writes nothing

    // The upsert saves the filtered maps held in memory, and that is when tx and t3 disappear from
    // the device.
    till.cloud.run(till.store().upsert(invoice("t4", "new")));
    EXPECT_EQ(keysOf(till.record()["entries"]), (QStringList{"t1", "t4"}));
    EXPECT_EQ(keysOf(till.record()["pending"]), QStringList{"t4"});
}

TEST(PurchaseTaxStoreTest, ChangesAreStoredAsWrappersAndListedNewestFirst) {
    Till till;
    till.cloud.db->setOffline(true);
    till.open();
    // Taken before the first change, as the lower bound for the revisions checked below.
    const qint64 nowUs = till.cloud.ctx().clock().nowUtc().micros();
    // One second after "mid" on the same day. Ordering by day alone would tie and fall back to the
    // ids, putting t1 before t2.
    PurchaseTaxEntry late = invoice("t2", "late", 20);
    late.invoiceDate = DateTime::local(2026, 11, 20, 9, 30, 1);
    for (const PurchaseTaxEntry& e :
         {invoice("t3", "early b", 2), late, invoice("t1", "mid", 20), invoice("t0", "early a", 2)})
        till.cloud.run(till.store().upsert(e));
    // Full timestamps, newest first; equal dates by id.
    EXPECT_EQ(suppliers(till.store().items()), (QStringList{"late", "mid", "early a", "early b"}));

    const Json stored = till.record();
    EXPECT_EQ(keysOf(stored), (QStringList{"entries", "pending"}));
    const Json& t2 = stored["entries"]["t2"];
    EXPECT_EQ(keysOf(t2), (QStringList{"id", "storeId", "deleted", "revision", "purchaseTax"}));
    EXPECT_EQ(t2["deleted"], false);
    // A revision is a count of microseconds kept as text. It may run ahead of the clock when
    // changes share a microsecond, hence at least nowUs and not equal to it. Text that is no
    // number converts to 0 and fails too.
    EXPECT_GE(ledgerRevision(t2).toLongLong(), nowUs);
    EXPECT_EQ(PurchaseTaxEntry::fromJson(t2["purchaseTax"]), late);
    // Pending holds the complete wrapper, not just its id.
    EXPECT_EQ(stored["pending"]["t2"], t2);
    EXPECT_EQ(till.store().pendingCount(), 4);

    // An unknown id: nothing written, nothing notified.
    const QString before = *till.text();
    const int seen = till.notifications;
    till.cloud.run(till.store().remove("nope"));
    EXPECT_EQ(*till.text(), before);
    EXPECT_EQ(till.notifications, seen);

    till.cloud.run(till.store().remove("t2"));
    EXPECT_EQ(suppliers(till.store().items()), (QStringList{"mid", "early a", "early b"}));
    // Removing replaces the wrapper with a tombstone that has no purchaseTax key. The id stays in
    // entries and is only hidden from items().
    const Json tomb = till.record()["entries"]["t2"];
    EXPECT_EQ(keysOf(tomb), (QStringList{"id", "storeId", "deleted", "revision"}));
    EXPECT_EQ(tomb["deleted"], true);

    till.cloud.db->setOffline(false);
    // The tick retries what could not be pushed while offline. The tombstone of t2 is pushed too,
    // although the cloud never held t2 as a live entry.
    till.cloud.advance(kPurchaseTaxTickMs);
    till.settle();
    ASSERT_TRUE(till.cloud.read(kDoc));
    EXPECT_TRUE(isLedgerTombstone((*till.cloud.read(kDoc))["entries"]["t2"]));
    EXPECT_EQ(till.store().pendingCount(), 0);
}

TEST(PurchaseTaxStoreTest, UpsertRefusesOtherShopsAndNonFiniteFigures) {
    Till till;
    till.open();
    EXPECT_THROW(till.cloud.run(till.store().upsert(invoice("t1", "x", 1, kOtherShop))),
                 ArgumentError);
    EXPECT_EQ(till.failure(till.store().upsert(invoice("t1", "x", 1, kOtherShop))),
              PurchaseTaxStore::notThisShopMessage());
    // With an empty shop id even an invoice whose storeId is also empty is refused, so equal ids
    // alone are not enough.
    Till signedOut(nullptr, QString());
    signedOut.open();
    EXPECT_EQ(signedOut.failure(signedOut.store().upsert(invoice("t1", "x", 1, QString()))),
              PurchaseTaxStore::notThisShopMessage());

    PurchaseTaxEntry notFinite = invoice("t1", "x");
    // JSON has no form for infinity, so the figure must be refused before the invoice gets into
    // entries.
    notFinite.vatAmount = std::numeric_limits<double>::infinity();
    EXPECT_ANY_THROW(till.cloud.run(till.store().upsert(notFinite)));
    EXPECT_TRUE(till.store().entries().empty());

    // The disposed object can still be called, but it answers with the not-ready text and takes no
    // change.
    till.store().dispose();
    EXPECT_EQ(till.failure(till.store().upsert(invoice("t1", "x"))),
              PurchaseTaxStore::notReadyMessage());
}

TEST(PurchaseTaxStoreTest, ARefusedLocalWriteFailsTheCallAndTheNextTickPushesTheChange) {
    Till till;
    till.open();
    // Lets the work started by opening finish first, so that only the upsert meets the refused
    // write.
    till.settle();
    till.prefs().faults().refuseWrites("korvanta_purchaseTaxes_v1_");
    EXPECT_EQ(till.failure(till.store().upsert(invoice("t1", "x"))),
              PurchaseTaxStore::localWriteFailedMessage());
    // The failed call is not rolled back: the change stays listed and pending in memory. A caller
    // that sees the error must not assume the entry is gone.
    EXPECT_EQ(till.store().pendingCount(), 1);
    EXPECT_EQ(suppliers(till.store().items()), QStringList{"x"});
    till.settle();
    EXPECT_FALSE(till.cloud.read(kDoc));  // a failed upsert starts no push

    till.prefs().faults().clear();
    till.cloud.advance(kPurchaseTaxTickMs);
    till.settle();
    EXPECT_EQ(supplierIn(till.cloud.read(kDoc), "t1"), QStringLiteral("x"));
    EXPECT_EQ(till.store().pendingCount(), 0);
    // With writes allowed again, the confirmed state also reaches the device and pending is stored
    // as an empty object.
    EXPECT_EQ(till.record()["pending"], Json::object());
}

// ---- cloud --------------------------------------------------------------------------

TEST(PurchaseTaxStoreTest, APushWritesTheWholeDocument) {
    Till till;
    till.open();
    till.cloud.run(till.store().upsert(invoice("t1", "ร้านวัสดุก่อสร้าง")));
    till.settle();
    const std::optional<Json> doc = till.cloud.read(kDoc);
    ASSERT_TRUE(doc);
    // The cloud keeps no key order.
    QStringList keys = keysOf(*doc);
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"entries", "schema", "storeId", "updatedAt"}));
    EXPECT_EQ((*doc)["storeId"], kShop);
    EXPECT_EQ((*doc)["schema"], "purchaseTaxes_v1");
    // The time is written as text in UTC, which the closing Z marks.
    EXPECT_TRUE(qstr((*doc)["updatedAt"].get<std::string>()).endsWith('Z'));
    // The document carries the full wrappers, just as the store holds them, and not only the
    // changed ones.
    EXPECT_TRUE(sameIgnoringKeyOrder((*doc)["entries"], till.store().entries()));
    EXPECT_FALSE(till.store().lastError());
    EXPECT_EQ(till.record()["pending"], Json::object());
}

// Both changes come at the same virtual microsecond while the first push is
// held: the confirmation of the first must not take the second with it.
TEST(PurchaseTaxStoreTest, TwoChangesInOneMicrosecondDuringAPushBothReachTheCloud) {
    Till till;
    till.open();
    till.settle();
    // Keeps the first push under way long enough for the second upsert to arrive during it.
    till.cloud.db->injectLatency("shopPurchaseTaxs", CloudOp::Transaction, 1000);
    till.cloud.run(till.store().upsert(invoice("t1", "first")));
    const QString first = ledgerRevision(till.store().pending()["t1"]);
    till.cloud.run(till.store().upsert(invoice("t1", "second")));
    const QString second = ledgerRevision(till.store().pending()["t1"]);
    // The clock has not moved between the two upserts, yet the revisions must differ: they are
    // what tells the pushed wrapper from the newer one.
    ASSERT_NE(first, second);

    // Stops as soon as the document exists, so that "first" is seen before the second push
    // replaces it. The limit is 100 steps of 50, or 5000, against a latency of 1000.
    for (int i = 0; i < 100 && !till.cloud.read(kDoc); ++i) till.cloud.advance(50);
    EXPECT_EQ(supplierIn(till.cloud.read(kDoc), "t1"), QStringLiteral("first"));
    // A confirmation clears a pending wrapper only if it still has the pushed revision. Here t1
    // already carries the second one, so it stays.
    EXPECT_EQ(ledgerRevision(till.store().pending()["t1"]), second);
    EXPECT_EQ(suppliers(till.store().items()), QStringList{"second"});

    till.settle(60);  // the same run pushes the newer wrapper next
    EXPECT_EQ(supplierIn(till.cloud.read(kDoc), "t1"), QStringLiteral("second"));
    EXPECT_EQ(till.store().pendingCount(), 0);
}

TEST(PurchaseTaxStoreTest, TwoTillsConvergeThroughTheWatch) {
    Till a;
    // Sharing the backend makes this a second device on the same cloud, with its own preferences
    // and store.
    Till b(a.cloud.backend);
    a.open();
    b.open();
    a.settle();
    b.settle();
    a.cloud.run(a.store().upsert(invoice("ta", "from A", 1)));
    b.cloud.run(b.store().upsert(invoice("tb", "from B", 2)));
    // One till's push shows on the other only after that one has handled the watch event, so they
    // are settled in turn for several rounds.
    for (int i = 0; i < 3; ++i) {
        a.settle();
        b.settle();
    }
    EXPECT_EQ(suppliers(a.store().items()), (QStringList{"from B", "from A"}));
    EXPECT_EQ(suppliers(b.store().items()), (QStringList{"from B", "from A"}));
    // Entry ta reached B through the watch and must be in B's stored record too. The keys are
    // sorted because their order depends on which entry arrived first.
    QStringList onDevice = keysOf(b.record()["entries"]);
    onDevice.sort();
    EXPECT_EQ(onDevice, (QStringList{"ta", "tb"}));

    // The same entry edited on both: the later push wins on both.
    a.cloud.run(a.store().upsert(invoice("ta", "A edits")));
    a.settle();
    // B has not been settled since A's push. Its edit still replaces the whole entry when pushed,
    // as edits to one entry are not combined.
    b.cloud.run(b.store().upsert(invoice("ta", "B edits later")));
    for (int i = 0; i < 3; ++i) {
        b.settle();
        a.settle();
    }
    EXPECT_EQ(supplierIn(a.cloud.read(kDoc), "ta"), QStringLiteral("B edits later"));
    EXPECT_EQ(suppliers(a.store().items()), (QStringList{"from B", "B edits later"}));
    EXPECT_EQ(suppliers(b.store().items()), (QStringList{"from B", "B edits later"}));
}

TEST(PurchaseTaxStoreTest, AnOversizedPushStaysPendingAndAWatchEventDoesNotHideIt) {
    Till till;
    till.open();
    till.settle();
    PurchaseTaxEntry big = invoice("t1", "big");
    // The note alone is 720 * 1024 = 737280 characters, enough for the push to be refused while
    // the device still stores it.
    big.note = QString(720 * 1024, QLatin1Char('x'));
    till.cloud.run(till.store().upsert(big));
    till.settle();
    const std::optional<QString> shown = till.store().lastError();
    ASSERT_TRUE(shown);
    // The text is a fixed start, the reason and a fixed end. Only the two fixed parts are
    // compared.
    EXPECT_TRUE(shown->startsWith(QStringLiteral("ภาษีซื้อยังไม่ซิงค์ · "))) << shown->toStdString();
    EXPECT_TRUE(shown->endsWith(QStringLiteral(" · เก็บไว้ในเครื่องและจะลองใหม่")));
    EXPECT_EQ(till.store().pendingCount(), 1);
    EXPECT_FALSE(till.cloud.read(kDoc));

    // Another till writes the document; its snapshot keeps the warning.
    till.cloud.put(kDoc, document(mapOf({{"t2", wrapper("t2", "from another till")}})));
    till.settle();
    // Both invoices have the same date, so t1 comes before t2 by id.
    EXPECT_EQ(suppliers(till.store().items()), (QStringList{"big", "from another till"}));
    EXPECT_EQ(till.store().lastError(), shown);

    // The pull succeeds, the change is still not in the cloud.
    EXPECT_EQ(till.failure(till.store().refresh()), *shown);
    EXPECT_EQ(till.store().pendingCount(), 1);
    // The cloud's entries are the base and pending is laid over them, so t2 comes first and t1 is
    // appended.
    EXPECT_EQ(keysOf(till.record()["entries"]), (QStringList{"t2", "t1"}));
}

TEST(PurchaseTaxStoreTest, ADeviceOnlyShopKeepsItsChangesWithTheDeviceOnlyText) {
    Till till;
    till.cloud.makeDeviceOnly(kPurchaseStore);
    till.open();
    till.cloud.run(till.store().upsert(invoice("t1", "x")));
    till.settle();
    EXPECT_EQ(till.store().pendingCount(), 1);
    EXPECT_TRUE(till.store().lastError());  // the push's text or the refused watch's
    // Unlike refresh(), sync() completes without an error here and reports only through lastError.
    // It also makes the push's text the latest one, so the exact text can be compared.
    till.cloud.run(till.store().sync());
    EXPECT_EQ(till.store().lastError(),
              PurchaseTaxStore::notSyncedMessage(LocalShopCloudScope::deviceOnlyMessage()));
    EXPECT_FALSE(till.cloud.read(kDoc));
}

TEST(PurchaseTaxStoreTest, AWatchErrorIsShownAndTheNextTickRestartsTheWatch) {
    Till till;
    // Set before opening, because the store starts listening as it opens.
    const quint64 fault = till.cloud.db->injectError("shopPurchaseTaxs", CloudOp::Listen,
                                                     CloudErrorCode::Unavailable);
    till.open();
    till.settle();
    EXPECT_EQ(till.store().lastError(), PurchaseTaxStore::watchFailedMessage());
    till.cloud.db->removeFault(fault);

    till.cloud.put(kDoc, document(mapOf({{"t1", wrapper("t1", "from the cloud")}})));
    till.settle();
    // Removing the fault does not revive the failed watch: the new document goes unnoticed until
    // the tick.
    EXPECT_TRUE(till.store().items().isEmpty());
    till.cloud.advance(kPurchaseTaxTickMs);
    till.settle();
    EXPECT_EQ(suppliers(till.store().items()), QStringList{"from the cloud"});
    EXPECT_FALSE(till.store().lastError());
    // What the watch brings in is also saved on the device, not just listed.
    EXPECT_EQ(keysOf(till.record()["entries"]), QStringList{"t1"});
}

TEST(PurchaseTaxStoreTest, TheCloudStateDecidesEverythingThatIsNotPending) {
    Till till;
    till.cloud.put(kDoc, document(mapOf({{"t1", wrapper("t1", "in the cloud")}})));
    till.open();
    till.settle();
    ASSERT_EQ(suppliers(till.store().items()), QStringList{"in the cloud"});
    // Another till's edit under the same revision text is still read anew.
    till.cloud.put(kDoc, document(mapOf({{"t1", wrapper("t1", "edited elsewhere")}})));
    till.settle();
    EXPECT_EQ(suppliers(till.store().items()), QStringList{"edited elsewhere"});

    // An invoice that does not read: the warning, the entries as they were.
    Json broken = wrapper("t2", "broken");
    // "soon" is no date, so t2 cannot be parsed and the whole snapshot is set aside.
    broken["purchaseTax"]["invoiceDate"] = "soon";
    till.cloud.put(kDoc,
                   document(mapOf({{"t1", wrapper("t1", "edited elsewhere")}, {"t2", broken}})));
    till.settle();
    EXPECT_EQ(till.store().lastError(), PurchaseTaxStore::cloudUnreadableMessage());
    EXPECT_EQ(suppliers(till.store().items()), QStringList{"edited elsewhere"});

    // The document removed: what is not pending goes.
    const quint64 deny = till.cloud.db->denyPermission("shopPurchaseTaxs", CloudOp::Transaction);
    till.cloud.run(till.store().upsert(invoice("t3", "mine")));
    till.settle();
    platform::CloudWrite drop;
    drop.kind = platform::CloudWrite::Kind::Delete;
    drop.path = kDoc;
    // Deletes through the backend, which the permission fault on this till's db does not cover.
    till.cloud.backend->commit({drop});
    till.settle();
    EXPECT_EQ(suppliers(till.store().items()), QStringList{"mine"});
    // The removal reaches the stored record too; t1 goes because it was not pending.
    EXPECT_EQ(keysOf(till.record()["entries"]), QStringList{"t3"});
    till.cloud.db->removeFault(deny);
    till.cloud.advance(kPurchaseTaxTickMs);
    till.settle();
    // The retry creates the document again from the pending t3 alone and does not bring t1 back.
    EXPECT_EQ(keysOf((*till.cloud.read(kDoc))["entries"]), QStringList{"t3"});
    EXPECT_FALSE(till.store().lastError());
}

TEST(PurchaseTaxStoreTest, AFailedPullKeepsTheLocalDataAndNamesTheReason) {
    Till till;
    till.cloud.put(kDoc, document(mapOf({{"t1", wrapper("t1", "kept")}})));
    till.open();
    till.settle();
    LogCapture log;
    till.cloud.db->injectError("shopPurchaseTaxs", CloudOps::reads(),
                               CloudErrorCode::PermissionDenied, 10);
    const QString text = till.failure(till.store().refresh());
    EXPECT_TRUE(text.startsWith(QStringLiteral("ภาษีซื้อ · "))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral(" · ข้อมูลในเครื่องยังอยู่")));
    // The failure goes to the log as well as to the caller.
    EXPECT_TRUE(log.contains(QStringLiteral("purchaseTax.refresh: ")));
    EXPECT_EQ(suppliers(till.store().items()), QStringList{"kept"});

    till.cloud.db->clearFaults();
    // A pull that succeeds with nothing pending clears the earlier error.
    till.cloud.run(till.store().refresh());
    EXPECT_FALSE(till.store().lastError());
}

TEST(PurchaseTaxStoreTest, TheDemoShopStaysOnTheDevice) {
    const QString demoDoc = QStringLiteral("shopPurchaseTaxs/") + DemoShop::storeId();
    Till till(nullptr, DemoShop::storeId());
    // A valid entry for the demo shop waits in the cloud; if it were ever listed, the store would
    // have read the document.
    till.cloud.put(
        demoDoc,
        mapOf({{"entries", mapOf({{"t9", wrapper("t9", "cloud", "1", DemoShop::storeId())}})}}));
    till.open();
    till.cloud.run(till.store().upsert(invoice("t1", "demo", 1, DemoShop::storeId())));
    // Demo changes do not enter pending, since no push would ever come to take them out.
    EXPECT_EQ(till.store().pendingCount(), 0);
    till.cloud.db->denyPermission("shopPurchaseTaxs");  // touching the cloud would fail
    till.cloud.run(till.store().refresh());
    till.cloud.advance(kPurchaseTaxTickMs * 2);
    till.settle();
    EXPECT_EQ(suppliers(till.store().items()), QStringList{"demo"});
    // Checks the other direction: t1 was not pushed into the document that is already there.
    EXPECT_FALSE((*till.cloud.read(demoDoc))["entries"].contains("t1"));
    EXPECT_TRUE(
        till.prefs().getString(QLatin1String(PurchaseTaxStore::kKeyPrefix) + DemoShop::storeId()));
    // No timer is left, so the demo shop has no periodic retry running.
    EXPECT_EQ(till.cloud.fixture->time.pendingTimers(), 0);
}
