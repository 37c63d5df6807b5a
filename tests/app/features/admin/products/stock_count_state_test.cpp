// The stock count's working state on two devices of one shop: each its own
// engine, preferences and cloud client on one in-process backend.

#include <gtest/gtest.h>

#include <QDateTime>
#include <algorithm>
#include <memory>
#include <vector>

#include "app/core/providers/app_cells.h"
#include "app/features/admin/products/stock_count_page.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/csv/member_csv.h"
#include "app/services/notifications/notification_store.h"
#include "app/services/sync/cloud/cloud_test_support.h"

namespace korvanta {
namespace {

using testing::CloudEngine;
using testing::kShop;

Product product(const char* id, const char* name, double cost, double price, double stock,
                QStringList barcodes = {}) {
    Product p;
    p.id = QString::fromLatin1(id);
    p.storeId = QString::fromLatin1(kShop);
    p.name = QString::fromUtf8(name);
    p.cost = cost;
    p.price = price;
    p.stock = stock;
    p.barcodes = std::move(barcodes);
    return p;
}

// One device with the shop signed in and an open stock count.
struct Device {
    Device(std::shared_ptr<platform::LocalCloudBackend> backend, const QString& staff)
        : engine(std::move(backend)) {
        // The session goes in before the index is bound to the same shop id, so both name one
        // shop. An empty staff name is allowed: counts are then signed with the shop's name.
        StoreSession s;
        s.storeId = QString::fromLatin1(kShop);
        s.storeName = QStringLiteral("ร้านทดสอบ");
        s.staffName = staff;
        cells().set(sessionProvider, std::make_shared<const StoreSession>(s));
        cells().read(catalogIndexProvider).bindStore(s.storeId);
    }

    platform::ProviderContainer& cells() { return engine.ctx().providers(); }
    CatalogIndex& catalog() { return cells().read(catalogIndexProvider); }
    StockLedger& ledger() { return cells().read(stockLedgerProvider); }
    QString shop() const { return QString::fromLatin1(kShop); }

    // A product goes to three places: the catalog index, the ledger with the current stock, and
    // the patches stored on the device. Index and ledger start out equal, so a later difference
    // comes from the test.
    void seed(const QList<Product>& products) {
        for (const Product& p : products) {
            catalog().upsert(p);
            ledger().set(p.id, p.stock);
            engine.run(ShopProductPatchStore::upsertLocal(engine.ctx(), shop(), p));
        }
    }
    void open() {
        // The hooks are set before the bootstrap runs. They capture this, so a Device must stay
        // where it was built.
        state = std::make_unique<AdminStockCountPageState>(engine.ctx());
        state->setNotify([this](const QString& text) { notices.append(text); });
        // The question is recorded and answered at once. answer is read when the question comes,
        // so a test can change it between two applies.
        state->setConfirm([this](QString, QString text) -> QCoro::Task<bool> {
            asked.append(text);
            co_return answer;
        });
        engine.run(state->bootstrapDraft());
    }
    void apply() { engine.run(state->apply()); }
    // Lets the push timer fire and its save reach the cloud.
    void afterPush() {
        engine.advance(AdminStockCountPageState::kPushDelayMs);
        // Once the delay has fired the timer, up to 100 steps of 50 ms, 5 s in all, wait for
        // pending to empty. If it does not, the loop just ends and it is left to the caller's
        // expectations to notice.
        for (int i = 0; i < 100 && !state->pending().isEmpty(); ++i) engine.advance(50);
    }
    // The next periodic refresh, to its end.
    void nextTick() {
        engine.advance(AdminStockCountPageState::kRefreshMs);
        for (int i = 0; i < 100 && state->pullInFlight(); ++i) engine.advance(50);
    }
    StockCountDraft draft() { return ShopStockCountDraftStore::load(engine.ctx(), shop()); }
    // The 50 ms let notifications still on their way reach the store. Its rows are then reversed,
    // so index 0 is the store's last row and last() its first.
    QList<ShopNotification> notes() {
        engine.advance(50);
        QList<ShopNotification> rows = cells().read(notificationStoreProvider).items();
        std::reverse(rows.begin(), rows.end());
        return rows;
    }
    QStringList noteTitles() {
        QStringList t;
        for (const ShopNotification& n : notes()) t << n.title;
        return t;
    }

    CloudEngine engine;
    // Declared after the engine, so it is destroyed first, while the context it was given still
    // exists.
    std::unique_ptr<AdminStockCountPageState> state;
    QStringList notices;
    QStringList asked;
    bool answer = true;
};

class StockCountTest : public ::testing::Test {
protected:
    // Both devices start with the same products, but neither has the count open: each test chooses
    // who opens it and when, since opening loads the draft.
    void SetUp() override {
        const QList<Product> catalog = {product("p1", "น้ำดื่ม", 80, 100, 10, {"8850001"}),
                                        product("p2", "ขนม", 5, 10, 3),
                                        product("p3", "สบู่", 20, 35, 7)};
        a.seed(catalog);
        b.seed(catalog);
    }
    // Members are built in this order, so b can join the backend of a. The blanks around this
    // staff name show that it is trimmed; b has no staff name.
    Device a{nullptr, QStringLiteral("  สมชาย ")};
    Device b{a.engine.backend, QString()};
};

TEST(StockCountNumbers, TextsAndParsing) {
    EXPECT_EQ(AdminStockCountPageState::strip(12), "12");
    EXPECT_EQ(AdminStockCountPageState::strip(12.5), "12.5");
    // The text is the shortest that reads back as the same double, not a rounded 0.3.
    EXPECT_EQ(AdminStockCountPageState::strip(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(AdminStockCountPageState::parseNumber(" 1,234.5 "), 1234.5);
    // Refused are a second point, a point alone, empty text, letters, an exponent and a doubled
    // sign.
    for (const char* bad : {"1.2.3", ".", "", "abc", "1e5", "--1"})
        EXPECT_FALSE(AdminStockCountPageState::parseNumber(QString::fromLatin1(bad))) << bad;
}

TEST_F(StockCountTest, EntriesChangeOnlyForNumbersAndRemoveTheStoredValue) {
    a.open();
    AdminStockCountPageState& s = *a.state;
    EXPECT_EQ(s.actor(), "สมชาย");
    EXPECT_EQ(s.bannerText(), "แชร์ร่างข้ามเครื่อง — คนละสินค้ากันนับได้");

    // The comma is dropped wherever it stands and not read as a decimal point, so "1,2" is 12.
    s.setCounted("p1", "1,2");
    // The flag chooses the cost (true) or the price (false); the last argument is the stored value
    // that the typed one is compared with.
    s.setMoney("p2", "6", true, 5);
    EXPECT_EQ(s.counted().value("p1"), 12.0);
    EXPECT_EQ(s.editCount(), 2);
    a.afterPush();
    EXPECT_EQ(a.draft().keys(), (QStringList{"p1", "p2"}));
    EXPECT_TRUE(s.pending().isEmpty());

    // Not numbers: nothing changes and nothing is pushed.
    for (const char* text : {"1.2.3", "."}) {
        s.setCounted("p1", QString::fromLatin1(text));
        s.setMoney("p2", QString::fromLatin1(text), true, 5);
    }
    s.setMoney("p2", "-1", true, 5);
    // The earlier push is finished, so a running timer here could only come from one of the
    // refused entries.
    EXPECT_FALSE(s.pushTimerActive());
    EXPECT_EQ(s.counted().value("p1"), 12.0);
    EXPECT_EQ(s.editedCost().value("p2"), 6.0);

    // The stored cost typed again removes the edit; an emptied count its
    // line, 700 ms later.
    s.setMoney("p2", "5.00001", true, 5);
    // Blank text removes the count, while a text such as "." above left it alone. The cost edit
    // goes as well: 0.00001 away from the stored 5 counts as equal.
    s.setCounted("p1", " ");
    EXPECT_FALSE(s.hasEdits());
    EXPECT_EQ(a.draft().size(), 2);
    a.afterPush();
    EXPECT_TRUE(a.draft().isEmpty());
    // A removed and re-entered count goes to the end.
    s.setCounted("p3", "1");
    s.setCounted("p1", "2");
    EXPECT_EQ(s.counted().ids(), (QStringList{"p3", "p1"}));
}

TEST_F(StockCountTest, AnotherDevicesCountArrivesWithTheNextRefresh) {
    a.open();
    b.open();
    a.state->setCounted("p1", "9");
    // Two products within 700 ms: both lines are shared by the one push.
    a.state->setMoney("p3", "40", false, 35);
    a.afterPush();
    b.nextTick();
    EXPECT_EQ(b.state->counted().value("p1"), 9.0);
    EXPECT_EQ(b.state->editedPrice().value("p3"), 40.0);
    EXPECT_EQ(b.state->countedBy().value("p1"), "สมชาย");
    EXPECT_EQ(b.state->banner(), "ร่างร่วม 2 รายการ · ดึงล่าสุดแล้ว");

    // B's own change still waiting keeps its value, but shows A as counter
    // until it is pushed; then B's later line wins on both.
    b.state->setCounted("p2", "4");
    // Time moves on A only. B is left alone until its pull, so its 4 has not been pushed when the
    // line from A arrives.
    a.engine.advance(1000);
    a.state->setCounted("p2", "5");
    a.afterPush();
    // The pull is called directly, since waiting for the periodic refresh would also run down the
    // push timer of B.
    b.engine.run(b.state->pullDraft(true));
    EXPECT_EQ(b.state->counted().value("p2"), 4.0);
    EXPECT_EQ(b.state->countedBy().value("p2"), "สมชาย");
    b.engine.advance(5000);
    b.afterPush();
    EXPECT_EQ(b.state->countedBy().value("p2"), "ร้านทดสอบ");
    // A gives up its own 5 for the later 4, and the name changes with the number.
    a.engine.run(a.state->pullDraft(true));
    EXPECT_EQ(a.state->counted().value("p2"), 4.0);
    EXPECT_EQ(a.draft().value("p2").by, "ร้านทดสอบ");
}

TEST_F(StockCountTest, ApplyOnOneDeviceEmptiesTheDraftEverywhere) {
    a.open();
    b.open();
    a.state->setCounted("p1", "12");
    a.afterPush();
    // The apply asks only with entries of its own, taken in by a refresh.
    b.nextTick();
    b.apply();
    EXPECT_EQ(b.asked, QStringList{"จะอัปเดต 1 รายการจากร่างร่วมทุกเครื่อง (สต็อก / ต้นทุน / ราคาขาย) "
                                   "แล้วล้างร่าง — ดำเนินการต่อ?"});
    EXPECT_EQ(b.notices.last(), "บันทึกแล้ว 1 รายการ");
    EXPECT_EQ(b.ledger().of("p1"), 12.0);
    EXPECT_EQ(b.state->banner(), "บันทึกแล้ว · ล้างร่างร่วมทุกเครื่องแล้ว");
    EXPECT_FALSE(b.state->hasEdits());
    EXPECT_TRUE(b.draft().isEmpty());
    // A forgets the applied count instead of sharing it again, so it
    // cannot be applied a second time over later sales.
    a.nextTick();
    EXPECT_FALSE(a.state->counted().contains("p1"));
    EXPECT_FALSE(a.state->hasEdits());
    EXPECT_TRUE(a.draft().isEmpty());
    b.nextTick();
    EXPECT_TRUE(b.draft().isEmpty());

    // A count typed after the apply is shared as usual.
    a.state->setCounted("p1", "11");
    a.afterPush();
    b.nextTick();
    EXPECT_EQ(b.state->counted().value("p1"), 11.0);
}

TEST_F(StockCountTest, CountTypedJustBeforeLeavingIsShared) {
    a.open();
    a.engine.advance(1000);
    a.state->setCounted("p3", "2");
    // The state goes before its 700 ms push timer has fired, so the timer can no longer do the
    // push. The 20 steps of 500 ms below give the engine 10 s to finish what is under way.
    a.state.reset();
    for (int i = 0; i < 20; ++i) a.engine.advance(500);
    EXPECT_EQ(a.draft().value("p3").qty, 2.0);
    const std::optional<platform::Json> doc =
        a.engine.read(QStringLiteral("shopStockCountDraft/") + a.shop());
    ASSERT_TRUE(doc);
    // The defaults turn a missing level into an empty object, so an incomplete document fails the
    // expectation and prints itself instead of throwing.
    const platform::Json line =
        doc->value("lines", platform::Json::object()).value("p3", platform::Json::object());
    EXPECT_EQ(line.value("qty", 0.0), 2.0) << doc->dump();
    EXPECT_EQ(line.value("by", std::string()), "สมชาย");
    b.open();
    EXPECT_EQ(b.state->counted().value("p3"), 2.0);
    EXPECT_EQ(b.state->banner(), "ร่างร่วม 1 รายการ · ดึงล่าสุดแล้ว");
}

TEST_F(StockCountTest, ApplyWritesStockPricesAndNotifications) {
    b.open();
    AdminStockCountPageState& s = *b.state;
    // Counted at exactly the old stock: counted, not a variance.
    s.setCounted("p2", "3");
    s.setCounted("p1", "4");
    s.setMoney("p3", "36", false, 35);
    s.setMoney("p3", "22", true, 20);
    EXPECT_FALSE(s.isVariance("p2"));
    EXPECT_TRUE(s.isVariance("p1"));
    EXPECT_EQ(s.varianceCount(), 1);
    // The ledger now says 6 while the index still holds 7, so the stock written for p3 shows which
    // of the two was used.
    b.ledger().set("p3", 6);  // a sale meanwhile
    b.apply();
    EXPECT_EQ(b.notices.last(), "บันทึกแล้ว 3 รายการ");
    EXPECT_EQ(b.noteTitles(), (QStringList{"ปรับราคา", "ปรับจำนวนสต็อก"}));
    const QList<ShopNotification> notes = b.notes();
    // Only the price of p3 makes a note; its cost change from 20 to 22 makes none. p2 is among the
    // two counted below although its number did not change.
    EXPECT_EQ(notes[0].body, "สบู่ · 35 → 36 บาท");
    EXPECT_EQ(notes[0].amount, 36.0);
    EXPECT_EQ(notes[1].body, "บันทึกการนับสต็อก 2 รายการ (หลายเครื่อง)");
    // Cost-and-price only: the ledger's stock is written.
    EXPECT_EQ(b.catalog().byId("p3")->stock, 6.0);
    EXPECT_EQ(b.catalog().byId("p3")->cost, 22.0);
    EXPECT_EQ(b.catalog().byId("p2")->stock, 3.0);
    const ProductPatchMap patches =
        b.engine.run(ShopProductPatchStore::loadAll(b.engine.ctx(), b.shop()));
    // A count leaves an adjustment id in the patch even when it equals the old stock, as 3 does
    // for p2; price and cost edits alone leave none.
    EXPECT_TRUE(patches.find("p2")->contains("stockAdjustmentId"));
    EXPECT_FALSE(patches.find("p3")->contains("stockAdjustmentId"));
    EXPECT_EQ((*patches.find("p1"))["stock"], 4.0);

    // Nothing to apply.
    b.apply();
    EXPECT_EQ(b.notices.last(), "ยังไม่ได้แก้สต็อกหรือราคา");
}

TEST_F(StockCountTest, PriceOnlyApplyLogsNoStockAdjustment) {
    b.open();
    b.state->setMoney("p1", "120", false, 100);
    b.state->setMoney("p2", "11", false, 10);
    b.apply();
    EXPECT_EQ(b.noteTitles(), (QStringList{"ปรับราคา", "ปรับราคา"}));
    EXPECT_EQ(b.catalog().byId("p1")->stock, 10.0);
    // The dialog's no stops before anything is written.
    b.state->setMoney("p1", "130", false, 120);
    b.answer = false;
    b.apply();
    EXPECT_EQ(b.catalog().byId("p1")->price, 120.0);
    EXPECT_TRUE(b.state->hasEdits());
}

TEST_F(StockCountTest, ProductDeletedMeanwhileKeepsItsCountInTheDraft) {
    a.open();
    for (const char* id : {"p1", "p2", "p3"}) a.state->setCounted(QString::fromLatin1(id), "1");
    a.afterPush();
    b.open();
    // Deleted on B's device while its index still lists it.
    b.engine.run(ShopProductPatchStore::archive(b.engine.ctx(), b.shop(), *b.catalog().byId("p2")));
    b.apply();
    EXPECT_EQ(b.notices.last(), "บันทึกแล้ว 2 รายการ · บันทึกไม่สำเร็จ 1 รายการ (ยังอยู่ในร่าง)");
    EXPECT_EQ(b.ledger().of("p2"), 3.0);
    // The two written lines leave the draft and the failed one stays, and the refresh of A below
    // must not take p2 for applied.
    EXPECT_EQ(b.draft().keys(), QStringList{"p2"});
    EXPECT_EQ(b.state->counted().ids(), QStringList{"p2"});
    a.nextTick();
    EXPECT_TRUE(a.draft().contains("p2"));
    EXPECT_EQ(b.notes().last().body, "บันทึกการนับสต็อก 2 รายการ (หลายเครื่อง)");
}

TEST_F(StockCountTest, RefusedLocalSaveChangesNothing) {
    b.open();
    b.state->setCounted("p1", "2");
    b.afterPush();
    // Writes under the key of the shop's patches are refused from here on; the draft was already
    // saved by the push above.
    b.engine.fixture->prefs->faults().refuseRowWrites(ShopProductPatchStore::keyFor(b.shop()));
    b.apply();
    ASSERT_FALSE(b.notices.isEmpty());
    EXPECT_TRUE(b.notices.last().startsWith("บันทึกการนับสต็อกไม่สำเร็จ: "))
        << b.notices.last().toStdString();
    // A refused save must leave ledger, index and draft as they were, and saving must be off again
    // so that the apply can be repeated.
    EXPECT_EQ(b.ledger().of("p1"), 10.0);
    EXPECT_EQ(b.catalog().byId("p1")->stock, 10.0);
    EXPECT_EQ(b.draft().keys(), QStringList{"p1"});
    EXPECT_TRUE(b.state->hasEdits());
    EXPECT_FALSE(b.state->saving());
    EXPECT_TRUE(b.noteTitles().isEmpty());
}

// The name order, split over the workers or not, is a stable sort by the
// lower-cased name: names alike in their first eight code units, one a
// prefix of another, empty, differing in case, Thai, and equal ones in
// catalog order.
TEST(StockCountNameOrder, IsAStableSortByLowerCasedName) {
    const QStringList names = {"Coffee mix 3in1 large",
                               "coffee mix 3in1",
                               "Coffee mix 3in1 LARGE",
                               "",
                               "coffee mix",
                               "กาแฟ",
                               "กาแฟเย็น",
                               "COFFEE MIX 3IN1",
                               "a",
                               "A",
                               "Zebra",
                               "coffee mix 3in1 larga"};
    QList<Product> products;
    // 7 and 12 share no factor, so i * 7 walks through all twelve names; i = 1 gives "COFFEE MIX
    // 3IN1" with the suffix 1. Name and suffix repeat after 60 products, so each text occurs at
    // least 20 times under different ids, and those are what a stable sort has to keep in order.
    for (int i = 0; i < 1200; ++i) {
        Product p;
        p.id = QStringLiteral("p%1").arg(i);
        p.name = names[(i * 7) % names.size()] + (i % 5 == 0 ? QString() : QString::number(i % 3));
        products.append(p);
    }
    std::vector<int> expected(std::size_t(products.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = int(i);
    std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
        return products[a].name.toLower() < products[b].name.toLower();
    });
    EXPECT_EQ(AdminStockCountPage::nameOrder(products), expected);
    EXPECT_EQ(AdminStockCountPage::nameOrder(products, true), expected);
    // The first rows picked alone are the order's own first rows.
    for (const qsizetype count :
         {qsizetype(0), qsizetype(1), qsizetype(64), products.size(), products.size() + 10}) {
        // A count past the end is cut to the list: 1210 asked of 1200 products gives the whole
        // order, and 0 gives an empty one.
        const std::vector<int> head(
            expected.begin(), expected.begin() + std::ptrdiff_t(std::min(count, products.size())));
        EXPECT_EQ(AdminStockCountPage::firstByName(products, count), head) << count;
        EXPECT_EQ(AdminStockCountPage::firstByName(products, count, true), head) << count;
    }
}

TEST_F(StockCountTest, SheetListsEveryProductByName) {
    b.open();
    EXPECT_EQ(AdminStockCountPageState::sheetText({}, {}),
              "ชื่อสินค้า,หน่วย,ต้นทุน,ราคาขาย,กำไร%,สต็อกเดิม,สต็อกปัจจุบัน(นับได้),ส่วนต่าง,นับโดย,บาร์โค้ด");
    b.catalog().upsert(product("p4", "Bag, large", 0, 50, 0));
    // A spreadsheet would take a text starting with = for a formula, so the sheet puts an
    // apostrophe before it. The comma in the name above tests the quoting.
    b.catalog().upsert(product("p5", "apple", 80, 100, 0, {"=1+2"}));
    b.state->setCounted("p5", "2.5");
    b.afterPush();
    QList<Product> all = b.catalog().products();
    // Lower-casing puts apple before Bag; by plain code units the capital B would come first. The
    // Thai names follow the Latin ones.
    AdminStockCountPage::sortByName(all);
    const QString text = AdminStockCountPageState::sheetText(all, b.state->sheetInputs());
    EXPECT_FALSE(text.endsWith('\n'));
    QList<QStringList> rows;
    for (const QString& record : text.split('\n')) rows.append(MemberCsv::decodeRow(record));
    ASSERT_EQ(rows.size(), 6);
    // The profit is (100 - 80) / 80, or 25%, and the difference is 2.5 counted less 0 in stock.
    EXPECT_EQ(rows[1], (QStringList{"apple", "ชิ้น", "80", "100", "25", "0", "2.5", "2.5", "ร้านทดสอบ",
                                    "'=1+2"}));
    // Without a cost there is no profit, and without a count its column, the difference and the
    // counter stay empty rather than 0.
    EXPECT_EQ(rows[2], (QStringList{"Bag, large", "ชิ้น", "0", "50", "", "0", "", "", "", ""}));
    EXPECT_EQ(rows[3][0], "ขนม");
    EXPECT_EQ(AdminStockCountPageState::sheetFileName(QDateTime(QDate(2026, 12, 14), QTime(9, 5))),
              "stock-count-20261214-0905.csv");
}

}  // namespace
}  // namespace korvanta
