/*
 * Drives the stock count page the way a shop worker would: products are seeded into the catalog,
 * the page is pushed on the navigator, and text reaches its fields as key events. Expectations
 * then read what the page shows, through its items, chips, labels and cards. The helpers work on
 * the page last opened, so openCount comes before them, and runFor or runUntil turns the event
 * loop before a result is read. The last test also follows a name order handed to worker threads,
 * for a page closed early and for one left open.
 */
#include "app/features/admin/products/stock_count_page.h"

#include <QDialog>
#include <QKeyEvent>
#include <QScrollBar>

#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/features/admin/products/stock_count_cards.h"
#include "platform/async/workers.h"
#include "product_list_fixture.h"

namespace korvanta {
namespace {

using testing::listProduct;
using testing::ProductListTest;

class StockCountPageTest : public ProductListTest {
public:
    // The pointer is replaced on each call, so after a second opening the helpers look at the new
    // page. The 50 ms let the page settle before a test reads it.
    AdminStockCountPage* openCount() {
        count = new AdminStockCountPage(*engine.ctx);
        nav->pushPage(count);
        runFor(50);
        return count;
    }
    QStringList shownIds() const {
        QStringList ids;
        for (const Product& p : count->items()) ids << p.id;
        return ids;
    }
    QString chip(const char* name) const { return child<PosChip>(count, name)->label()->text(); }
    QString emptyText() const {
        auto* empty = child<QLabel>(count, "stock_empty");
        return empty->isVisible() ? empty->text() : QString();
    }
    // A keyboard wedge: the code's keys, then Enter.
    static void keys(QWidget* target, const QString& text) {
        // Key code 0 with a text makes the field insert the character from the event, which suits
        // Thai letters as well. Unlike setText, this goes through a validator and counts as an
        // edit by the user.
        for (QChar c : text) {
            QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(target, &key);
        }
    }
    void wedge(const QString& code) {
        QLineEdit* search = count->searchField();
        // The keys add to what the field already holds, so a text left by an earlier search has to
        // be cleared first.
        keys(search, code);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(search, &enter);
        runFor(20);
    }
    StockCountCard* card(const char* id) const {
        return count->list()->cardOf(QString::fromLatin1(id));
    }
    void typeInto(QLineEdit* field, const QString& text) {
        field->selectAll();
        keys(field, text);
        runFor(10);
    }

    AdminStockCountPage* count = nullptr;
};

TEST_F(StockCountPageTest, WedgeScansListNewestFirstAndKeepsTheFieldReady) {
    seed({listProduct("p1", "น้ำดื่ม", 10, {"8850001"}, 4), listProduct("p2", "ขนม X77", 5),
          listProduct("p3", "สบู่", 20, {"8850003"}, 2)});
    openCount();
    EXPECT_TRUE(count->searchField()->hasFocus());
    EXPECT_EQ(emptyText(), "ค้นหาหรือยิงบาร์โค้ดเพื่อเพิ่มสินค้าที่ต้องการนับ");
    EXPECT_EQ(child<QLabel>(count, "stock_banner")->text(), "แชร์ร่างข้ามเครื่อง — คนละสินค้ากันนับได้");

    wedge("8850001");
    wedge("8850003");
    EXPECT_EQ(shownIds(), (QStringList{"p3", "p1"}));
    EXPECT_TRUE(count->searchField()->text().isEmpty());
    EXPECT_TRUE(count->searchField()->hasFocus());
    wedge("8850001");  // a re-scan does not move it
    EXPECT_EQ(shownIds(), (QStringList{"p3", "p1"}));
    EXPECT_EQ(chip("stock_only_scanned"), "เฉพาะที่สแกน (2)");

    // No barcode but a name: shown after the scanned, no notice.
    wedge("X77");
    EXPECT_EQ(count->searchField()->text(), "X77");
    EXPECT_EQ(shownIds(), (QStringList{"p3", "p1", "p2"}));
    EXPECT_TRUE(noticeText().isEmpty());
    count->searchField()->clear();
    wedge("99999");
    EXPECT_EQ(noticeText(), "ไม่พบสินค้าสำหรับบาร์โค้ดนี้");
    EXPECT_EQ(count->searchField()->text(), "99999");

    // Switching only-scanned empties the search; the whole catalog by name.
    press(count, "stock_only_scanned");
    EXPECT_TRUE(count->searchField()->text().isEmpty());
    // p2 was not scanned by a barcode, yet it is listed now; the three names stand in the code
    // unit order of their first letters.
    EXPECT_EQ(shownIds(), (QStringList{"p2", "p1", "p3"}));
    press(count, "stock_filter_variance");
    EXPECT_EQ(emptyText(), "ไม่พบสินค้า");
}

TEST_F(StockCountPageTest, CardsFollowTypingAndTheApply) {
    seed({listProduct("p1", "น้ำดื่ม", 10, {"8850001"}, 4), listProduct("p2", "ขนม", 5, {"22"}, 3)});
    openCount();
    wedge("8850001");
    wedge("22");
    StockCountCard* water = card("p1");
    ASSERT_NE(water, nullptr);
    typeInto(water->countField(), "4");
    EXPECT_EQ(water->differenceLabel()->text(), "0");
    typeInto(card("p2")->countField(), "1");
    EXPECT_EQ(card("p2")->differenceLabel()->text(), "-2");
    typeInto(card("p2")->priceField(), "8");
    EXPECT_EQ(card("p2")->profitLabel()->text(), "—");  // no cost
    typeInto(water->costField(), "8");
    // The profit is measured on the cost: (10 - 8) / 8 is 25%, where measured on the price it
    // would be 20%.
    EXPECT_EQ(water->profitLabel()->text(), "25%");
    EXPECT_EQ(chip("stock_filter_counted"), "นับแล้ว (2)");
    EXPECT_EQ(chip("stock_filter_variance"), "มีส่วนต่าง (1)");
    auto* save = child<QAbstractButton>(count, "stock_save");
    // The button counts products, not fields: four values were typed on two cards.
    EXPECT_EQ(save->text(), "บันทึก (2)");
    // The typed text stays while the card is redrawn.
    count->list()->refreshAll();
    EXPECT_EQ(card("p2")->priceField()->text(), "8");

    press(count, "stock_save");
    QDialog* dialog = waitDialog();
    ASSERT_NE(dialog, nullptr);
    press(dialog, "stock_count_apply-dialog-yes");
    ASSERT_TRUE(runUntil([&] { return !noticeText().isEmpty(); }));
    EXPECT_EQ(noticeText(), "บันทึกแล้ว 2 รายการ");
    // The scan list outlives the apply, still newest first; the counts are emptied, while the
    // applied cost and price stay in their fields.
    EXPECT_EQ(shownIds(), (QStringList{"p2", "p1"}));
    EXPECT_TRUE(card("p1")->countField()->text().isEmpty());
    EXPECT_EQ(card("p1")->costField()->text(), "8");
    EXPECT_EQ(card("p2")->priceField()->text(), "8");
    EXPECT_EQ(chip("stock_filter_counted"), "นับแล้ว (0)");
    EXPECT_EQ(chip("stock_filter_variance"), "มีส่วนต่าง (0)");
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(ledger().of("p2"), 1.0);
}

TEST_F(StockCountPageTest, OnlyTheCardsInSightExist) {
    QList<Product> many;
    // Zero-padded numbers make name order equal to number order; without them "Item 99" would sort
    // after "Item 499" and p499 would not be the last card.
    for (int i = 0; i < 500; ++i)
        many.append(listProduct(QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0')),
                                QStringLiteral("Item %1").arg(i, 3, 10, QLatin1Char('0')), 10));
    for (const Product& p : many) catalog().upsert(p);
    touchCatalog(cells());
    openCount();
    press(count, "stock_only_scanned");
    runFor(10);
    ASSERT_EQ(count->itemCount(), 500);
    const qsizetype cards = count->list()->cards().size();
    EXPECT_GT(cards, 0);
    EXPECT_LT(cards, 20);
    count->list()->verticalScrollBar()->setValue(count->list()->verticalScrollBar()->maximum());
    runFor(10);
    EXPECT_EQ(count->list()->cards().last()->productId(), "p499");
    // Counts the card widgets still alive in the list, not just those in use: a scroll across 500
    // rows may leave at most two more than before.
    EXPECT_LE(count->list()->findChildren<StockCountCard*>().size(), cards + 2);
}

// A catalog this large is ordered on the workers; a page closed while its
// order is out drops it. The next page lists every product once the first
// rows of the order are in, and ends with the whole order by name.
TEST_F(StockCountPageTest, ALargeCatalogIsOrderedOnTheWorkers) {
    const int n = int(AdminStockCountPage::kWorkerProducts);
    catalog().reserve(n);
    // The names step by 7919 modulo n and compare as text, "Item 10" before "Item 2", so the order
    // by name is not the catalog order.
    for (int i = 0; i < n; ++i)
        catalog().upsert(listProduct(QStringLiteral("p%1").arg(i),
                                     QStringLiteral("Item %1").arg((i * 7919) % n), 10));
    touchCatalog(cells());
    openCount();
    count->setOnlyScanned(false);
    ASSERT_TRUE(count->sorting());
    nav->pop();
    runFor(50);
    while (!platform::workersIdle()) platform::waitForWorkers();
    // The workers are done, but what they sent back may still wait in the event loop; turning it
    // here delivers that after the page has closed.
    runFor(50);

    openCount();
    count->setOnlyScanned(false);
    ASSERT_TRUE(count->firstRowsPending());
    // The keys and first rows land; the rest of the order is still out.
    platform::waitForWorkers();
    // Delivers the events already posted, once, so the first rows arrive without waiting for the
    // rest of the order.
    QCoreApplication::sendPostedEvents();
    ASSERT_FALSE(count->firstRowsPending());
    ASSERT_TRUE(count->sorting());
    EXPECT_EQ(count->itemCount(), n);
    const QList<Product> first = count->items();
    ASSERT_EQ(first.size(), AdminStockCountPage::kFirstRows);
    ASSERT_FALSE(count->list()->cards().isEmpty());
    EXPECT_EQ(count->list()->cards().first()->productId(), first.first().id);

    ASSERT_TRUE(runUntil([&] { return !count->sorting(); }));
    ASSERT_EQ(count->itemCount(), n);
    const QList<Product> shown = count->items();
    ASSERT_EQ(shown.size(), n);
    const std::vector<int> order = AdminStockCountPage::nameOrder(catalog().products());
    for (qsizetype i = 0; i < shown.size(); ++i)
        ASSERT_EQ(shown[i].id, catalog().products().at(order[std::size_t(i)]).id) << i;
    // The early rows must be the start of the final order, or the list would change under the user
    // when the rest arrives.
    for (qsizetype i = 0; i < first.size(); ++i) ASSERT_EQ(first[i].id, shown[i].id) << i;
    EXPECT_EQ(count->list()->cards().first()->productId(), shown.first().id);
}

}  // namespace
}  // namespace korvanta
