// The whole-list books (expenses, withdrawals, after-sales cases) and what
// all five books share: pull outcomes, the background pulls and a damaged
// stored list.

#include <functional>

#include "app/core/seams/background_pulls.h"
#include "app/services/books/after_sales_store.h"
#include "app/services/books/expense_store.h"
#include "app/services/books/service_contact_store.h"
#include "app/services/books/stock_withdraw_store.h"
#include "app/services/flows/background_shop_pulls.h"
#include "app/services/tax/tax_buyer_store.h"
#include "books_test_support.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

// Fixed base for the rows' times. Because each seeded time is an offset from it, which row is
// older follows from the minute argument and not from when the test runs.
const DateTime kDay = DateTime::local(2026, 12, 1, 9, 0, 0);

// The cast widens n before the multiplication, so the product is computed in 64 bits; in 32 bits
// it would overflow beyond 35,791 minutes. For example, minutesAfter(5000) adds 300,000,000 ms,
// which is 3 days, 11 hours and 20 minutes.
DateTime minutesAfter(int n) { return DateTime::fromMillis(kDay.millis() + qint64(n) * 60000); }

// The title repeats the id, so a test that retitles the cloud's copy can tell which copy survived
// a merge. Spending and creation get the same time; a test that needs them to differ sets
// createdAt afterwards.
ShopExpense expense(const QString& id, const QString& storeId, int minute) {
    ShopExpense e;
    e.id = id;
    e.storeId = storeId;
    e.title = id;
    e.amount = 100;
    e.spentAt = minutesAfter(minute);
    e.createdAt = minutesAfter(minute);
    return e;
}

// The note is what tells two copies with the same id apart after a pull. The withdrawal has no
// lines unless the test adds them.
StockWithdraw withdrawal(const QString& id, const QString& storeId, int minute,
                         const QString& note = {}) {
    StockWithdraw w;
    w.id = id;
    w.storeId = storeId;
    w.createdAt = minutesAfter(minute);
    w.note = note;
    return w;
}

// Creation and update share one time, so the minute argument alone settles which ticket is newer.
AfterSalesTicket ticket(const QString& id, const QString& storeId, int minute) {
    AfterSalesTicket t;
    t.id = id;
    t.storeId = storeId;
    t.createdAt = minutesAfter(minute);
    t.updatedAt = minutesAfter(minute);
    return t;
}

template <typename T>
Json listOf(const QList<T>& rows) {
    Json out = Json::array();
    for (const T& r : rows) out.push_back(r.toJson());
    return out;
}

// Keeps the order of the array, so callers can check positions as well as membership. Callers that
// don't care about order sort the result themselves.
QStringList idsOf(const Json& rows) {
    QStringList out;
    for (const Json& r : rows) out.append(QString::fromStdString(r["id"]));
    return out;
}

template <typename T>
QStringList idsOf(const QList<T>& rows) {
    QStringList out;
    for (const T& r : rows) out.append(r.id);
    return out;
}

// The accessors are public because the case tables call them from lambdas through a
// RecordBooksTest reference. A TEST_F body is a derived class, and C++ denies it protected access
// through a reference to the base.
class RecordBooksTest : public BooksTest {
public:
    ExpenseStore& expenses() { return read(expenseStoreProvider); }
    StockWithdrawStore& withdrawals() { return read(stockWithdrawStoreProvider); }
    AfterSalesStore& afterSales() { return read(afterSalesStoreProvider); }
    // Replaces the whole list under the key, bypassing the store. The tests seed a book before
    // they first touch its store, so the rows are there when the store loads its list.
    void seed(const char* key, const Json& rows) {
        store(QString::fromLatin1(key), platform::jsonDump(rows));
    }
};

// Fills the list to the limit with rows of two shops, then adds one for the first shop. The row
// that has to go belongs to the other shop, which shows that the limit counts the device's rows
// together and not per shop.
TEST_F(RecordBooksTest, TheExpenseLimitDropsTheOldestSpendingOfTheWholeDevice) {
    QList<ShopExpense> rows;
    for (int i = 0; i < ExpenseStore::kLimit; ++i)
        rows.append(expense(QStringLiteral("e%1").arg(i), i % 2 ? kOtherShop : shop, i + 10));
    // Minute 0 lies before the loop's earliest minute, 10, so this row is the oldest although it
    // is appended last.
    rows.append(expense(QStringLiteral("e_oldest"), kOtherShop, 0));
    rows.removeAt(0);  // 2,000 rows, the oldest of the other shop
    // The list is seeded in no newest-first order: e1 at minute 11 comes first and e_oldest at
    // minute 0 comes last.
    seed(ExpenseStore::kKey, listOf(rows));
    // Minute 5,000 is later than the last seeded one, 1,999 + 10 = 2,009, so the new row can't
    // itself be the oldest spending. Nothing hydrates the store first; add has to take in the
    // seeded rows by itself, or the saved list would hold one row.
    const ShopExpense added =
        cloud.run(expenses().add(shop, QStringLiteral("ค่าไฟ"), 250.5, minutesAfter(5000)));
    EXPECT_TRUE(added.id.startsWith(QStringLiteral("e_")));
    // The prefix takes 2 characters and the rest of the id 10, which makes 12.
    EXPECT_EQ(added.id.size(), 12);
    // The call names neither a category nor a payment method, so these two checks pin the
    // defaults.
    EXPECT_EQ(added.category, ExpenseCategory::other);
    EXPECT_EQ(added.payMethod, ExpensePayMethod::cash);
    const auto saved = stored(QString::fromLatin1(ExpenseStore::kKey));
    ASSERT_TRUE(saved);
    const QStringList ids = idsOf(*saved);
    EXPECT_EQ(ids.size(), ExpenseStore::kLimit);
    // The new row is written at the front of the stored list, not at its end.
    EXPECT_EQ(ids.first(), added.id);
    EXPECT_FALSE(ids.contains(QStringLiteral("e_oldest")));
    const auto pushed = doc(QStringLiteral("shopExpenses"), shop);
    ASSERT_TRUE(pushed);
    // The shop's document carries that shop's rows only. The stored list mixes two shops, so
    // pushing it whole would give a larger count here.
    EXPECT_EQ((*pushed)["expenses"].size(), size_t(expenses().forStore(shop).size()));
}

// Here the seeded list runs from newest to oldest, w0 at minute 2,000 downwards, so the last row
// is also the oldest. Again the shops alternate and the new row is for the first one.
TEST_F(RecordBooksTest, TheWithdrawalLimitDropsTheOldestAdded) {
    QList<StockWithdraw> rows;
    for (int i = 0; i < StockWithdrawStore::kLimit; ++i)
        rows.append(withdrawal(QStringLiteral("w%1").arg(i), i % 2 ? kOtherShop : shop, 2000 - i));
    seed(StockWithdrawStore::kKey, listOf(rows));
    StockWithdrawLine line;
    line.productId = QStringLiteral("p1");
    line.qty = 2;
    // The store isn't hydrated before this call, so add must load the seeded rows before it
    // applies the limit.
    const StockWithdraw added = cloud.run(withdrawals().add(shop, {line}));
    const QList<StockWithdraw> items = withdrawals().items();
    ASSERT_EQ(items.size(), StockWithdrawStore::kLimit);
    EXPECT_EQ(items.first().id, added.id);
    EXPECT_EQ(items.first().lines, (QList<StockWithdrawLine>{line}));
    // The limit is 1,000 here: the seed is w0 to w999, the new row goes in front, and w999 falls
    // off the end. Its index is odd, so it belonged to the other shop.
    EXPECT_EQ(items.last().id, QStringLiteral("w998"));
    // Memory and the stored list must agree in order too, since the list is cut from its end.
    EXPECT_EQ(idsOf(*stored(QString::fromLatin1(StockWithdrawStore::kKey))), idsOf(items));
}

// An unknown id has no shop whose document could be pushed, yet the list is still saved and
// listeners are still told. Removing a known id then shows the push that was absent before.
TEST_F(RecordBooksTest, RemovingAnUnknownExpenseRewritesAndNotifiesButPushesNothing) {
    const QString key = QString::fromLatin1(ExpenseStore::kKey);
    // Stored in the indented form on purpose. The store writes the compact form, so a rewrite
    // shows in the text even though the rows stay the same.
    store(key, platform::jsonDumpPretty(listOf(QList<ShopExpense>{expense("e1", shop, 1)})));
    // Loading comes before the counter is attached, so a notification caused by the load can't end
    // up in the count.
    cloud.run(expenses().hydrate());
    Changes changes(expenses());
    cloud.run(expenses().remove(QStringLiteral("nope")));
    EXPECT_EQ(changes.count, 1);
    // Same row, compact text: this proves that the write took place.
    EXPECT_EQ(*prefs().getString(key),
              platform::jsonDump(listOf(QList<ShopExpense>{expense("e1", shop, 1)})));
    EXPECT_FALSE(doc(QStringLiteral("shopExpenses"), shop));

    cloud.run(expenses().remove(QStringLiteral("e1")));
    EXPECT_TRUE(expenses().forStore(shop).isEmpty());
    const auto pushed = doc(QStringLiteral("shopExpenses"), shop);
    ASSERT_TRUE(pushed);
    // Removing the shop's last expense pushes a document with an empty list. Without that push the
    // cloud would still list e1.
    EXPECT_TRUE((*pushed)["expenses"].empty());
}

// Both local rows are created at minute 100. The cloud holds e_old from minute 50, which loses,
// and e_new from minute 150, which wins.
TEST_F(RecordBooksTest, AnExpenseWinsFromTheCloudOnlyWithALaterCreation) {
    ShopExpense older = expense("e_old", shop, 100);
    ShopExpense newer = expense("e_new", shop, 100);
    seed(ExpenseStore::kKey, listOf(QList<ShopExpense>{older, newer}));
    ShopExpense cloudOlder = older;
    cloudOlder.title = QStringLiteral("cloud");
    cloudOlder.createdAt = minutesAfter(50);
    ShopExpense cloudNewer = newer;
    cloudNewer.title = QStringLiteral("cloud");
    cloudNewer.createdAt = minutesAfter(150);
    putDoc(QStringLiteral("shopExpenses"), shop,
           {{"expenses", listOf(QList<ShopExpense>{cloudOlder, cloudNewer})}});
    const ShopCloudSyncResult r = cloud.run(expenses().pullFromCloud(shop));
    // The count is 2 although only e_new changes, so it is not a count of replaced rows.
    EXPECT_EQ(r, ShopCloudSyncResult::success(2));
    EXPECT_EQ(expenses().lastCloudResult(), r);
    // Each entry pairs the id with the surviving title, and sorting removes the list order from
    // the comparison.
    QStringList titles;
    for (const ShopExpense& e : expenses().forStore(shop)) titles.append(e.id + u'=' + e.title);
    titles.sort();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("e_new=cloud"), QStringLiteral("e_old=e_old")}));
}

// Finding nothing on either side is a success with count 0 and a message, while a missing shop is
// a failure. The wording differs between books, so the table spells out each text.
TEST_F(RecordBooksTest, PullOutcomes) {
    struct Case {
        const char* name;
        std::function<ShopCloudSyncResult(RecordBooksTest&)> pull;
        ShopCloudSyncResult expected;
    };
    // Not empty even after trimming, yet each of the five books must treat it as no shop at all.
    const QString none = QStringLiteral(" - ");
    // The order matters: the check after the loop refers to the third entry by its index.
    const Case cases[] = {
        {"contacts of a shop with none anywhere",
         [&](RecordBooksTest& t) {
             return t.cloud.run(t.read(serviceContactStoreProvider).pullFromCloud(t.shop));
         },
         {true, QStringLiteral("ยังไม่มีผู้ติดต่อบริการบนคลาวด์"), 0}},
        {"buyers of a shop with none anywhere",
         [&](RecordBooksTest& t) {
             // Tax buyers answer with a result type of their own; copying its three fields lets
             // one table compare all the books.
             const TaxBuyerCloudSyncResult r =
                 t.cloud.run(t.read(taxBuyerStoreProvider).pullFromCloud(t.shop));
             return ShopCloudSyncResult{r.ok, r.message, r.count};
         },
         {true, QStringLiteral("คลาวด์ยังไม่มีผู้ขอใบกำกับ — เพิ่มที่เครื่องใดเครื่องหนึ่งก่อน"), 0}},
        {"contacts without a shop",
         [&](RecordBooksTest& t) {
             return t.cloud.run(t.read(serviceContactStoreProvider).pullFromCloud(none));
         },
         {false, QStringLiteral("ยังไม่ได้เข้าสู่ระบบร้าน"), 0}},
        {"buyers without a shop",
         [&](RecordBooksTest& t) {
             const TaxBuyerCloudSyncResult r =
                 t.cloud.run(t.read(taxBuyerStoreProvider).pullFromCloud(none));
             return ShopCloudSyncResult{r.ok, r.message, r.count};
         },
         {false, QStringLiteral("ไม่พบรหัสร้าน"), 0}},
        {"expenses without a shop",
         [&](RecordBooksTest& t) { return t.cloud.run(t.expenses().pullFromCloud(none)); },
         {false, QStringLiteral("ไม่พบรหัสร้าน"), 0}},
        {"withdrawals without a shop",
         [&](RecordBooksTest& t) { return t.cloud.run(t.withdrawals().pullFromCloud(none)); },
         {false, QStringLiteral("ไม่พบรหัสร้าน"), 0}},
        {"after-sales cases without a shop",
         [&](RecordBooksTest& t) { return t.cloud.run(t.afterSales().pullFromCloud(none)); },
         {false, QStringLiteral("ไม่พบรหัสร้าน"), 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.pull(*this), c.expected);
    }
    // A refused pull is recorded as the last result as well. Index 2 is the last contacts pull in
    // the table, so a contacts case added after it would change what is expected here.
    EXPECT_EQ(read(serviceContactStoreProvider).lastCloudResult(), cases[2].expected);
}

// The first half merges two after-sales cases from both sides. The second half puts a row of
// another shop into the cloud's withdrawals and expects the whole document to be refused, then
// accepts it once that row is gone.
TEST_F(RecordBooksTest, APullMergesPushesBackWhatTheCloudLacksAndRefusesAnotherShopsRow) {
    seed(AfterSalesStore::kKey, listOf(QList<AfterSalesTicket>{ticket("a_local", shop, 1)}));
    putDoc(QStringLiteral("shopAfterSales"), shop,
           {{"cases", listOf(QList<AfterSalesTicket>{ticket("a_cloud", shop, 2)})}});
    // The count is 1 although two cases are listed afterwards: the local one isn't included.
    EXPECT_EQ(cloud.run(afterSales().pullFromCloud(shop)), ShopCloudSyncResult::success(1));
    EXPECT_EQ(idsOf(afterSales().forStore(shop)),
              (QStringList{QStringLiteral("a_cloud"), QStringLiteral("a_local")}));
    // No push is called here, so a_local can only have reached the cloud through the pull itself.
    QStringList inCloud = idsOf((*doc(QStringLiteral("shopAfterSales"), shop))["cases"]);
    inCloud.sort();
    EXPECT_EQ(inCloud, (QStringList{QStringLiteral("a_cloud"), QStringLiteral("a_local")}));

    // The local w1 is from minute 10 and the cloud's from minute 5. The withdrawals store hasn't
    // been used yet in this test, so it will load this list.
    seed(StockWithdrawStore::kKey,
         listOf(QList<StockWithdraw>{withdrawal("w1", shop, 10, QStringLiteral("local"))}));
    putDoc(QStringLiteral("shopStockWithdraw"), shop,
           {{"withdrawals",
             listOf(QList<StockWithdraw>{withdrawal("w1", shop, 5, QStringLiteral("cloud")),
                                         withdrawal("w2", kOtherShop, 6)})}});
    const ShopCloudSyncResult refused = cloud.run(withdrawals().pullFromCloud(shop));
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.message.isEmpty());
    // Only w2 is foreign, but w1 isn't taken from that document either: the note stays local. The
    // size is asserted first because the next line indexes the list.
    ASSERT_EQ(withdrawals().forStore(shop).size(), 1);
    EXPECT_EQ(withdrawals().forStore(shop)[0].note, QStringLiteral("local"));

    // Without the stray row, the cloud's copy wins though it is older.
    putDoc(QStringLiteral("shopStockWithdraw"), shop,
           {{"withdrawals",
             listOf(QList<StockWithdraw>{withdrawal("w1", shop, 5, QStringLiteral("cloud"))})}});
    EXPECT_EQ(cloud.run(withdrawals().pullFromCloud(shop)), ShopCloudSyncResult::success(1));
    ASSERT_EQ(withdrawals().forStore(shop).size(), 1);
    EXPECT_EQ(withdrawals().forStore(shop)[0].note, QStringLiteral("cloud"));
}

// Gives the cloud one row for each of the five books and pulls them through the shared entry
// point. Each enum value has to lead to its own store, and each store to its own collection and
// list field.
TEST_F(RecordBooksTest, TheBackgroundPullsReachEachBook) {
    ServiceContact c;
    c.id = QStringLiteral("sc_1");
    c.storeId = shop;
    c.phone = QStringLiteral("0811111111");
    TaxBuyer b;
    b.id = QStringLiteral("tb_1");
    b.storeId = shop;
    b.name = QStringLiteral("บริษัท หนึ่ง");
    b.taxId = QStringLiteral("0105555012345");
    putDoc(QStringLiteral("shopServiceContacts"), shop, {{"contacts", Json::array({c.toJson()})}});
    putDoc(QStringLiteral("shopTaxBuyers"), shop, {{"buyers", Json::array({b.toJson()})}});
    putDoc(QStringLiteral("shopExpenses"), shop,
           {{"expenses", listOf(QList<ShopExpense>{expense("e1", shop, 1)})}});
    putDoc(QStringLiteral("shopStockWithdraw"), shop,
           {{"withdrawals", listOf(QList<StockWithdraw>{withdrawal("w1", shop, 1)})}});
    putDoc(QStringLiteral("shopAfterSales"), shop,
           {{"cases", listOf(QList<AfterSalesTicket>{ticket("a1", shop, 1)})}});
    BackgroundShopPulls& pulls = read(backgroundShopPullsProvider);
    for (BackgroundShopPull which :
         {BackgroundShopPull::taxBuyers, BackgroundShopPull::serviceContacts,
          BackgroundShopPull::expenses, BackgroundShopPull::afterSales,
          BackgroundShopPull::stockWithdraw})
        cloud.run(pulls.pullFromCloud(which, shop));
    // The loop checks nothing after a pull, so the proof is in this log check and the counts
    // below, where every store must hold its one row.
    EXPECT_FALSE(log.contains(QStringLiteral("not available yet")));
    EXPECT_EQ(read(serviceContactStoreProvider).forStore(shop).size(), 1);
    EXPECT_EQ(read(taxBuyerStoreProvider).forStore(shop).size(), 1);
    EXPECT_EQ(expenses().forStore(shop).size(), 1);
    EXPECT_EQ(withdrawals().forStore(shop).size(), 1);
    EXPECT_EQ(afterSales().forStore(shop).size(), 1);
}

// For each book, damaged text is put under the key, the store is loaded, one row is added and the
// list is loaded again. Loading must neither throw nor lose the damaged text.
TEST_F(RecordBooksTest, AnUnreadableStoredListIsKeptAsideAndTheNextChangeIsWritten) {
    struct Case {
        const char* key;
        // Hydrates before counting, so each call also exercises loading from the preferences.
        std::function<int(RecordBooksTest&)> rows;
        // Has to leave exactly one row for the fixture's shop, since both the reload and the
        // stored list are then expected to hold one.
        std::function<void(RecordBooksTest&)> change;
    };
    const Case cases[] = {
        {ServiceContactStore::kKey,
         [](RecordBooksTest& t) {
             ServiceContactStore& s = t.read(serviceContactStoreProvider);
             t.cloud.run(s.hydrate());
             return int(s.all().size());
         },
         [](RecordBooksTest& t) {
             ServiceContact c;
             c.storeId = t.shop;
             c.phone = QStringLiteral("0811111111");
             t.cloud.run(t.read(serviceContactStoreProvider).remember(c));
         }},
        {TaxBuyerStore::kKey,
         [](RecordBooksTest& t) {
             TaxBuyerStore& s = t.read(taxBuyerStoreProvider);
             t.cloud.run(s.hydrate());
             return int(s.all().size());
         },
         [](RecordBooksTest& t) {
             t.cloud.run(t.read(taxBuyerStoreProvider)
                             .saveForStore({}, {}, QStringLiteral("ร้านหนึ่ง"), {}, t.shop,
                                           QStringLiteral("0105555012345")));
         }},
        {ExpenseStore::kKey,
         [](RecordBooksTest& t) {
             t.cloud.run(t.expenses().hydrate());
             return int(t.expenses().forStore(t.shop).size());
         },
         [](RecordBooksTest& t) {
             t.cloud.run(t.expenses().add(t.shop, QStringLiteral("ค่าน้ำ"), 10, kDay));
         }},
        {StockWithdrawStore::kKey,
         [](RecordBooksTest& t) {
             t.cloud.run(t.withdrawals().hydrate());
             return int(t.withdrawals().items().size());
         },
         [](RecordBooksTest& t) { t.cloud.run(t.withdrawals().add(t.shop, {})); }},
        {AfterSalesStore::kKey,
         [](RecordBooksTest& t) {
             t.cloud.run(t.afterSales().hydrate());
             return int(t.afterSales().forStore(t.shop).size());
         },
         [](RecordBooksTest& t) {
             // The one entry that makes its change by a pull: the single cloud case merges into
             // the empty list, and the merged list has to be stored like any other change.
             t.putDoc(QStringLiteral("shopAfterSales"), t.shop,
                      {{"cases", listOf(QList<AfterSalesTicket>{ticket("a1", t.shop, 1)})}});
             t.cloud.run(t.afterSales().pullFromCloud(t.shop));
         }},
    };
    for (const Case& c : cases) {
        const QString key = QString::fromLatin1(c.key);
        SCOPED_TRACE(c.key);
        // Written before the store is first read in this test, so its first load already meets the
        // damaged text.
        store(key, QStringLiteral("{oops"));
        EXPECT_EQ(c.rows(*this), 0);
        // The copy's key is the book's key, then _damaged_, then a suffix the test leaves open,
        // hence the search by prefix.
        QStringList kept;
        for (const QString& k : prefs().keys())
            if (k.startsWith(key + QStringLiteral("_damaged_"))) kept.append(k);
        // Exactly one copy per book. It is also required before kept[0] can be read.
        ASSERT_EQ(kept.size(), 1);
        // The copy holds the damaged text character for character, not a repaired form.
        EXPECT_EQ(prefs().getString(kept[0]), QStringLiteral("{oops"));
        c.change(*this);
        // This hydrates again after the change and must still find the new row.
        EXPECT_EQ(c.rows(*this), 1);
        const auto saved = stored(key);
        ASSERT_TRUE(saved);
        // The key itself now holds a readable list with just the new row; the damaged text stays
        // only in the copy.
        EXPECT_EQ(saved->size(), 1u);
    }
}

}  // namespace
