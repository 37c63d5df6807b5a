/*
 * Checks stock withdrawals from the single record up to the page. The first tests build records by
 * hand and check the shop filter, the search and the texts made from them. The page tests then
 * take the user's path: open the page, open the form, add products, set quantities and submit,
 * after which the ledger, the catalog, the withdrawal store, the notice and the feed are read.
 * openPage has to come before openEditor, whose editor is what qtyField and submit work on.
 * Failure cases check what stays changed and what the form keeps.
 */
#include "app/features/admin/products/stock_withdraw_page.h"

#include <QDialog>
#include <QKeyEvent>
#include <QScrollArea>

#include "stock_moves_fixture.h"

namespace korvanta {
namespace {

using testing::expectEndRoomSettles;
using testing::listProduct;
using testing::StockMovesTest;

StockWithdrawLine lineOf(const QString& id, const QString& name, double qty, double unitCost = 0) {
    StockWithdrawLine l;
    l.productId = id;
    l.productName = name;
    l.qty = qty;
    l.unitCost = unitCost;
    return l;
}

StockWithdraw record(const QString& id, const QString& storeId, StockWithdrawReason reason,
                     QList<StockWithdrawLine> lines, QString note = {}, QString actor = {}) {
    StockWithdraw w;
    w.id = id;
    w.storeId = storeId;
    w.reason = reason;
    w.lines = std::move(lines);
    w.note = std::move(note);
    w.actor = std::move(actor);
    // 03:05 UTC shows as 10:05 in the texts below, seven hours later; the fixed time keeps those
    // expectations stable.
    w.createdAt = platform::DateTime::utcOf(2026, 6, 1, 3, 5);
    return w;
}

TEST(StockWithdrawTexts, HistoryKeepsTheShopAndSearchesEveryText) {
    const QList<StockWithdraw> items{
        record("w1", "0812345678", StockWithdrawReason::damage, {lineOf("p1", "นมสด", 1)}),
        record("w2", "0899999999", StockWithdrawReason::damage, {lineOf("p1", "นมสด", 1)}),
        record("w3", "", StockWithdrawReason::storeUse, {lineOf("p2", "กาแฟ", 2)}, "ชงให้ลูกค้า"),
        record("w4", "0812345678", StockWithdrawReason::sample, {lineOf("p3", "ขนม", 1)}, {},
               "มานี"),
    };
    auto ids = [&](const QString& store, const QString& query) {
        QStringList out;
        for (const StockWithdraw& w : stockWithdrawHistory(items, store, query)) out << w.id;
        return out;
    };
    // Records without a shop show to every shop; no session shows all.
    EXPECT_EQ(ids("0812345678", ""), (QStringList{"w1", "w3", "w4"}));
    EXPECT_EQ(ids("0899999999", ""), (QStringList{"w2", "w3"}));
    EXPECT_EQ(ids("", ""), (QStringList{"w1", "w2", "w3", "w4"}));
    // The reason through its label, the note, the actor and a line's name.
    EXPECT_EQ(ids("0812345678", " ของเสีย "), (QStringList{"w1"}));
    EXPECT_EQ(ids("0812345678", "ชงให้"), (QStringList{"w3"}));
    EXPECT_EQ(ids("0812345678", "มานี"), (QStringList{"w4"}));
    EXPECT_EQ(ids("0812345678", "กาแฟ"), (QStringList{"w3"}));
    EXPECT_TRUE(ids("0812345678", "ไม่มี").isEmpty());
}

TEST(StockWithdrawTexts, CardAndFeedNameTwoAndThreeProducts) {
    const StockWithdraw four = record(
        "w1", "s", StockWithdrawReason::giveaway,
        {lineOf("a", "A", 1), lineOf("b", "B", 2.5), lineOf("c", "C", 1000), lineOf("d", "D", 1)},
        "  แจกงานวัด  ", "สมชาย");
    const HistoryCard card = HistoryCard::of(four);
    EXPECT_EQ(card.reason, "ของแถมลูกค้า");
    EXPECT_EQ(card.names, "A, B +2");
    EXPECT_EQ(card.when, "1 มิ.ย. 2026 10:05 · สมชาย");
    // 1 + 2.5 + 1000 + 1 is 1004.5, shown as negative because the goods leave the stock.
    EXPECT_EQ(card.qty, "-1,004.5");
    EXPECT_EQ(card.count, "4 รายการ");
    EXPECT_EQ(stockWithdrawNotificationBody(four), "ของแถมลูกค้า · A, B, C +1 · แจกงานวัด");

    // No actor and no note: the separator before each goes away too.
    const StockWithdraw one = record("w2", "s", StockWithdrawReason::other, {lineOf("a", "A", 1)});
    EXPECT_EQ(HistoryCard::of(one).names, "A");
    EXPECT_EQ(HistoryCard::of(one).when, "1 มิ.ย. 2026 10:05");
    EXPECT_EQ(stockWithdrawNotificationBody(one), "อื่นๆ · A");
}

class StockWithdrawPageTest : public StockMovesTest {
public:
    AdminStockWithdrawPage* openPage() {
        page_ = new AdminStockWithdrawPage(*engine.ctx);
        nav->pushPage(page_);
        runFor(50);
        return page_;
    }
    EditorSheet* openEditor() {
        press(page_, "withdraw_new");
        runFor(20);
        return onTop<EditorSheet>();
    }
    // The fields are looked up anew by name on each call, so a field need not be kept while lines
    // come and go; the result is null when there is no such line.
    QLineEdit* qtyField(EditorSheet* editor, int at) {
        const QList<QLineEdit*> fields =
            editor->findChildren<QLineEdit*>(QStringLiteral("withdraw_qty"));
        return at < fields.size() ? fields.at(at) : nullptr;
    }
    // Submits and steps until the notice or the dialog shows.
    void submit(EditorSheet* editor) {
        // An old notice must be gone first, or the wait below would end on it at once. The wait
        // has a second end, the dialog for short stock, so the caller has to tell which of the two
        // came.
        notices->hideCurrentSnackBar();
        QApplication::processEvents();
        press(editor, "withdraw_submit");
        runUntil([&] { return !noticeText().isEmpty() || dialogOpen(); });
    }

    AdminStockWithdrawPage* page_ = nullptr;
};

TEST_F(StockWithdrawPageTest, AWithdrawalLowersStockRecordsAndOutlastsACatalogLoad) {
    const QList<Product> seeded{listProduct("p1", "น้ำดื่ม", 50, {"885001"}, 5),
                                listProduct("p2", "ขนมปัง", 20, {}, 10)};
    seed(seeded);
    openPage();
    EXPECT_EQ(child<QLabel>(page_, "withdraw_empty")->text(),
              "ยังไม่มีประวัติเบิกสินค้า\nกด “เบิกสินค้า” เพื่อเริ่ม");
    EditorSheet* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(child<QLabel>(editor, "withdraw_none")->isVisible());
    editor->addProduct(*catalog().byId("p1"));
    editor->addProduct(*catalog().byId("p2"));
    EXPECT_EQ(child<QLabel>(editor, "withdraw_line_stock")->text(), "คงเหลือ 5 ชิ้น");
    qtyField(editor, 0)->setText("5");  // all of it: no question
    qtyField(editor, 1)->setText("1.5");
    press(editor, "withdraw_reason_damage");
    child<QPlainTextEdit>(editor, "withdraw_note")->setPlainText("  หมดอายุ ");
    submit(editor);
    EXPECT_FALSE(dialogOpen());
    EXPECT_EQ(noticeText(), "เบิกแล้ว 2 รายการ · รวม 6.5 ชิ้น");
    EXPECT_EQ(topPage(), page_);

    EXPECT_EQ(ledger().of("p1"), 0.0);
    EXPECT_EQ(ledger().of("p2"), 8.5);
    EXPECT_EQ(catalog().byId("p2")->stock, 8.5);
    ASSERT_EQ(withdrawals().items().size(), 1);
    const StockWithdraw w = withdrawals().items().first();
    EXPECT_EQ(w.storeId, kStore);
    EXPECT_EQ(w.reason, StockWithdrawReason::damage);
    EXPECT_EQ(w.note, "หมดอายุ");
    // No cost: 0.8 of the price.
    EXPECT_EQ(w.lines.at(0).unitCost, 40.0);
    // p1 is valued at 0.8 * 50 = 40 and p2 at 0.8 * 20 = 16, so 5 * 40 + 1.5 * 16 = 224, the
    // amount the feed shows below.
    EXPECT_EQ(w.totalCost(), 5 * 40.0 + 1.5 * 16.0);
    const QList<ShopNotification> feed = notes();
    ASSERT_FALSE(feed.isEmpty());
    EXPECT_EQ(feed.last().title, "เบิกสินค้าใช้ในร้าน");
    EXPECT_EQ(feed.last().body, "ของเสีย / ชำรุด · น้ำดื่ม, ขนมปัง · หมดอายุ");
    EXPECT_EQ(feed.last().amount, std::optional<double>(224.0));

    ASSERT_EQ(page_->shown().size(), 1);
    EXPECT_EQ(page_->list()->records()->cardAt(0).qty, "-6.5");

    // The ledger is first put back to 5 and 10, so 0 and 8.5 can only come from the patches the
    // withdrawal stored.
    reloadCatalog(seeded);
    EXPECT_EQ(ledger().of("p1"), 0.0);
    EXPECT_EQ(ledger().of("p2"), 8.5);
    EXPECT_EQ(catalog().byId("p2")->stock, 8.5);
}

TEST_F(StockWithdrawPageTest, ShortStockAsksAndOnlyGoOnWithdraws) {
    // The product goes into the index alone and is not seeded, so the form has to show a missing
    // ledger entry as 0.
    Product unknown = listProduct("p9", "น้ำแข็ง", 0);
    catalog().upsert(unknown);  // the ledger has no count for it
    openPage();
    EditorSheet* editor = openEditor();
    editor->addProduct(unknown);
    EXPECT_EQ(child<QLabel>(editor, "withdraw_line_stock")->text(), "คงเหลือ 0 ชิ้น");
    qtyField(editor, 0)->setText("2");

    submit(editor);
    QDialog* dialog = dialogOnTop();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(child<QLabel>(dialog, "withdraw_short-dialog-text")->text(),
              "น้ำแข็ง\nคงเหลือ 0 แต่เบิก 2\nต้องการเบิกต่อหรือไม่?");
    press(dialog, "withdraw_short-dialog-no");
    runFor(50);
    EXPECT_TRUE(withdrawals().items().isEmpty());
    // Saying no must not even create a ledger entry of 0: the count stays unknown.
    EXPECT_FALSE(ledger().counts().contains("p9"));
    EXPECT_EQ(onTop<EditorSheet>(), editor);

    submit(editor);
    ASSERT_NE(dialogOnTop(), nullptr);
    press(dialogOnTop(), "withdraw_short-dialog-yes");
    ASSERT_TRUE(runUntil([&] { return !noticeText().isEmpty(); }));
    // An agreed withdrawal may go below zero: 0 - 2 is -2, not cut off at 0.
    EXPECT_EQ(ledger().of("p9"), -2.0);
    ASSERT_EQ(withdrawals().items().size(), 1);
    // Nothing to value: the feed carries no amount.
    EXPECT_EQ(notes().last().amount, std::nullopt);
}

TEST_F(StockWithdrawPageTest, AFormThatCannotWithdrawSaysWhy) {
    seed({listProduct("p1", "น้ำดื่ม", 10, {}, 5)});
    openPage();
    EditorSheet* editor = openEditor();
    submit(editor);
    EXPECT_EQ(noticeText(), "เพิ่มสินค้าอย่างน้อย 1 รายการ");
    editor->addProduct(*catalog().byId("p1"));
    // Empty text, zero and a lone point are each refused, with the product named so that its line
    // can be found. setText puts them in without the checks that typing goes through.
    for (const char* text : {"", "0", "."}) {
        qtyField(editor, 0)->setText(QString::fromLatin1(text));
        submit(editor);
        EXPECT_EQ(noticeText(), "ใส่จำนวนให้ถูกต้อง: น้ำดื่ม") << text;
    }
    // The field takes no more than 9 + 3 digits.
    QLineEdit* qty = qtyField(editor, 0);
    qty->clear();
    // Sent as key presses because setText bypasses a validator. The tenth and eleventh digits are
    // refused, the point is taken, and after 234 the 5 and the 6 are refused, which leaves
    // 123456789.234.
    for (QChar c : QStringLiteral("12345678901.23456")) {
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(qty, &key);
    }
    EXPECT_EQ(qty->text(), "123456789.234");
    EXPECT_TRUE(withdrawals().items().isEmpty());
    EXPECT_EQ(ledger().of("p1"), 5.0);
}

TEST_F(StockWithdrawPageTest, APickedProductIsListedOnce) {
    seed({listProduct("p1", "น้ำดื่ม", 10, {"885001"}, 5), listProduct("p2", "ขนมปัง", 20, {}, 3)});
    openPage();
    EditorSheet* editor = openEditor();
    press(editor, "withdraw_add");
    runFor(20);
    auto* picker = onTop<StockProductPicker>();
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(picker->searchField()->hasFocus());
    ASSERT_EQ(picker->list()->rows()->rowCount(), 2);
    // Row 1 is p2, so the rows are not sorted by name: ขนมปัง would come before น้ำดื่ม.
    EXPECT_EQ(picker->list()->rows()->rows().at(1).subtitle, "ชิ้น · คงเหลือ 3");
    picker->searchField()->setText("ขนม");
    ASSERT_EQ(picker->list()->rows()->rowCount(), 1);
    picker->searchField()->setText("ไม่มีสินค้านี้");
    EXPECT_TRUE(child<QLabel>(picker, "stock_pick_empty")->isVisible());
    picker->searchField()->setText("885001");
    // The index counts the filtered rows, so 0 is p1, the product with the barcode just set.
    picker->choose(0);
    runFor(20);
    EXPECT_EQ(onTop<EditorSheet>(), editor);
    ASSERT_EQ(editor->lines().size(), 1);

    press(editor, "withdraw_add");
    runFor(20);
    // The new picker does not keep the earlier search, and row 0 of its list is p1, which the form
    // already has.
    onTop<StockProductPicker>()->choose(0);  // p1 again
    runFor(20);
    EXPECT_EQ(noticeText(), "มีสินค้านี้อยู่ในรายการแล้ว");
    EXPECT_EQ(editor->lines().size(), 1);
    press(editor, "withdraw_line_remove");
    runFor(10);
    EXPECT_TRUE(editor->lines().isEmpty());
}

TEST_F(StockWithdrawPageTest, FailuresKeepTheStockOrTheForm) {
    seed({listProduct("p1", "น้ำดื่ม", 10, {}, 5)});
    openPage();
    // The device refuses the patches: the stock stays lowered, the notice says so.
    faults().refuseRowWrites(ShopProductPatchStore::keyFor(QString::fromLatin1(kStore)));
    EditorSheet* editor = openEditor();
    editor->addProduct(*catalog().byId("p1"));
    // No quantity was typed, so the line is submitted with the 1 it starts at: 5 becomes 4.
    submit(editor);
    EXPECT_TRUE(noticeText().startsWith("เบิกแล้ว แต่บันทึกสต็อกในเครื่องไม่สำเร็จ: "))
        << noticeText().toStdString();
    EXPECT_EQ(ledger().of("p1"), 4.0);
    // The withdrawal is on record although the patches were refused, so the notice has to say that
    // it was made; a second submit would take the goods out twice.
    EXPECT_EQ(withdrawals().items().size(), 1);

    // A commit that fails keeps the form and its lines, ready to try again.
    auto* failing = new EditorSheet(
        *engine.ctx,
        [](QList<StockWithdrawLine>, StockWithdrawReason, QString) -> QCoro::Task<void> {
            // The co_return after the throw makes the lambda a coroutine; the error then travels
            // in the task and comes out where that is awaited, not from the call itself.
            throw platform::StateError(QStringLiteral("ที่เก็บเต็ม"));
            co_return;
        });
    auto opened = pushPosFullScreen(home, QStringLiteral("เบิกสินค้าใช้ในร้าน"), failing);
    runFor(20);
    failing->addProduct(*catalog().byId("p1"));
    submit(failing);
    EXPECT_EQ(noticeText(), "เบิกสินค้าไม่สำเร็จ: ที่เก็บเต็ม");
    EXPECT_EQ(onTop<EditorSheet>(), failing);
    // Saving is off and the button has its usual text back, so the same line can be submitted
    // again.
    EXPECT_FALSE(failing->saving());
    EXPECT_EQ(child<QAbstractButton>(failing, "withdraw_submit")->text(), "ยืนยันเบิกสินค้า");
    EXPECT_EQ(failing->lines().size(), 1);
}

TEST_F(StockWithdrawPageTest, HistoryShowsTheShopsRecordsAndTheirDetail) {
    openPage();
    // Of the three records added here the page shows two, the one without a shop and the one of
    // the signed-in shop, with the latest first; the record of another shop stays out.
    engine.run(withdrawals().add("", {lineOf("p1", "น้ำดื่ม", 2, 0)}, StockWithdrawReason::sample));
    engine.run(withdrawals().add("0899999999", {lineOf("p1", "น้ำดื่ม", 1)}));
    engine.run(withdrawals().add(QString::fromLatin1(kStore), {lineOf("p2", "ขนมปัง", 1.5, 26.6666)},
                                 StockWithdrawReason::damage, "ขึ้นรา", "มานี"));
    runFor(50);
    ASSERT_EQ(page_->shown().size(), 2);
    EXPECT_EQ(page_->list()->records()->cardAt(0).reason, "ของเสีย / ชำรุด");
    EXPECT_EQ(page_->list()->records()->cardAt(1).reason, "ทดลอง / ชิม");
    page_->searchField()->setText("ของเสีย");
    ASSERT_EQ(page_->shown().size(), 1);
    writePicture(window.get(), QStringLiteral("withdraw_history.png"));

    page_->showDetail(page_->shown().first());
    runFor(20);
    QWidget* detail = topPage()->findChild<QScrollArea*>(QStringLiteral("withdraw_detail"));
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(child<QLabel>(detail, "withdraw_detail_when")->text(), "1 มิ.ย. 2026 10:00 · โดย มานี");
    EXPECT_EQ(child<QLabel>(detail, "withdraw_detail_note")->text(), "ขึ้นรา");
    EXPECT_EQ(child<QLabel>(detail, "withdraw_detail_qty")->text(), "1.5 ชิ้น");
    // 1.5 * 26.6666 is 39.9999, shown rounded as 40.
    EXPECT_EQ(child<QLabel>(detail, "withdraw_detail_cost")->text(), "40 บาท");
    writePicture(window.get(), QStringLiteral("withdraw_detail.png"));
}

TEST_F(StockWithdrawPageTest, HistoryRowsAroundTheEndRoomLeaveTheScrollBarSettled) {
    openPage();
    // Counts the records made over all calls: asked for 5 and then for 8 rows, the second call
    // adds three, and a smaller number adds none.
    int made = 0;
    expectEndRoomSettles(window.get(), page_->list(), [&](int rows) {
        for (; made < rows; ++made)
            engine.run(
                withdrawals().add(QString::fromLatin1(kStore), {lineOf("p1", "น้ำดื่ม", made + 1)}));
        runFor(50);
    });
}

}  // namespace
}  // namespace korvanta
