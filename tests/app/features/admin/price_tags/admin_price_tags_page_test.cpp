/*
 * Drives the price tags page through its widgets and checks what it lists, what it prints and how
 * a run ends. A typical test opens the page, selects products by scanning, starts a run with the
 * print or share button and waits until the page is no longer busy before it reads the status, the
 * notice and the job. The base fixture supplies the catalog, the printers and the dialogs, and
 * records what reached them. Fields such as refuseFrom, holdAt and niimbotApp steer a run, so they
 * have to be set before the button is pressed.
 */
#include <QFile>
#include <QLineEdit>

#include "app/features/admin/price_tags/price_tag_list.h"
#include "price_tags_test_support.h"
#include "support/fake_label_printer.h"
#include "support/row_list_test.h"

namespace korvanta {
namespace {

using testing::PriceTagsScreenTest;

// These ids and the water code below have to match the products that the fixture's SetUp puts into
// the catalog.
const QString kWater = QStringLiteral("p_water");
const QString kBread = QStringLiteral("p_bread");
const QString kMilk = QStringLiteral("p_milk");
const QString kJuice = QStringLiteral("p_juice");
const QString kWaterCode = QStringLiteral("8850001110011");

// Shorthands that address rows by product id. Row numbers shift when a product is selected,
// removed or dropped from the catalog, so the helpers look the row up again on each call instead
// of keeping it.
class PriceTagsPageTest : public PriceTagsScreenTest {
public:
    QLineEdit* search(AdminPriceTagsPage* page) {
        return child<QLineEdit>(page, "price_tag_search");
    }
    // Sets the text without Enter, so the search results change but nothing is pinned; scan below
    // is the submitting counterpart.
    void typeSearch(AdminPriceTagsPage* page, const QString& text) {
        search(page)->setText(text);
        QApplication::processEvents();
    }
    // A code typed (or read by the scanner) and submitted with Enter.
    void scan(AdminPriceTagsPage* page, const QString& code) {
        search(page)->setText(code);
        // Emitting the signal directly stands in for the Enter key, so the field needs no keyboard
        // focus. The text is set first because the page reads the code from the field.
        Q_EMIT search(page)->returnPressed();
        QApplication::processEvents();
    }
    QAbstractButton* button(AdminPriceTagsPage* page, const QString& name) {
        return child<QAbstractButton>(page, name);
    }
    void pressOn(AdminPriceTagsPage* page, const QString& name) {
        // click() does nothing on a disabled button, so a press that has no effect can also mean
        // that the button was off.
        if (QAbstractButton* b = button(page, name)) b->click();
        QApplication::processEvents();
    }
    // The painted list's row of a product, and what it shows and takes.
    int rowOf(AdminPriceTagsPage* page, const QString& id) {
        // Negative when the product is not listed, which details and tapOn test before they use
        // the row.
        return page->listView()->rows()->rowOf(id);
    }
    QString details(AdminPriceTagsPage* page, const QString& id) {
        const int row = rowOf(page, id);
        // An unlisted product gives an empty string, so a comparison with the expected text fails
        // instead of reading an invalid index.
        if (row < 0) return {};
        return page->listView()->rows()->index(row).data(PriceTagListModel::DetailRole).toString();
    }
    bool enabled(AdminPriceTagsPage* page, const QString& id, int part) {
        return page->listView()->partEnabled(rowOf(page, id), part);
    }
    // The check box as a screen reader sees it.
    bool checked(AdminPriceTagsPage* page, const QString& id) {
        return testing::accessiblyChecked(page->listView(), rowOf(page, id));
    }
    // A tap on a part of a product's row (the row part: its check box).
    void tapOn(AdminPriceTagsPage* page, const QString& id, int part) {
        PriceTagListView* view = page->listView();
        const int row = rowOf(page, id);
        // A fatal assertion returns from this helper only; the calling test goes on with its next
        // line.
        ASSERT_GE(row, 0) << id.toStdString();
        // The rectangle is asked for at the moment of the tap, so the same call works in the wide
        // and in the narrow layout.
        testing::tapAt(view, view->partRect(row, part).center());
    }
    // Two products picked with 2 and 1 tags.
    AdminPriceTagsPage* pageWithThreeTags() {
        // Water is scanned in at one tag and raised to 2, then bread is scanned in at 1, so there
        // are 2 products and 2 + 1 = 3 labels. They print as water 1/2, water 2/2, bread 1/1,
        // which is why holdAt = 2 or refuseFrom = 2 hits the second water label.
        AdminPriceTagsPage* page = openPage();
        scan(page, kWaterCode);
        page->setCopies(kWater, 2);
        scan(page, QStringLiteral("8850002220022"));
        return page;
    }
    // Also usable when the press starts no run: the page is then not busy, so the wait has nothing
    // to wait for. The tests of refused settings and of an empty job rely on this.
    void printAndSettle(AdminPriceTagsPage* page) {
        pressOn(page, QStringLiteral("price_tag_print"));
        ASSERT_TRUE(settled(page));
    }
    QString status(AdminPriceTagsPage* page) {
        // Without a card there is no status, which reads as an empty string.
        return page->card() ? text(page->card(), "sticker_print_status") : QString();
    }
};

TEST_F(PriceTagsPageTest, ScansPinAndKeepTheirCounts) {
    AdminPriceTagsPage* page = openPage();
    EXPECT_EQ(text(page, "price_tag_empty"), QStringLiteral("ค้นหาหรือยิงบาร์โค้ดเพื่อเพิ่มสินค้าทำป้าย"));
    EXPECT_EQ(text(page, "price_tag_summary"),
              QStringLiteral("แตะสินค้าเพื่อเลือกทำป้าย · 50×30 มม. · มาตรฐาน"));

    // The blanks around the code must not keep it from being found.
    scan(page, QStringLiteral("  ") + kWaterCode + QStringLiteral(" "));
    EXPECT_EQ(page->copiesOf(kWater), 1);
    EXPECT_EQ(page->pinned(), QStringList{kWater});
    // The field is emptied after a scan, so the next code does not run on from this one.
    EXPECT_TRUE(search(page)->text().isEmpty());
    EXPECT_EQ(details(page, kWater), QStringLiteral("ลำดับ 1 · 10 · ขวด · 8850001110011"));

    tapOn(page, kWater, PriceTagListView::kPlusPart);
    EXPECT_EQ(page->copiesOf(kWater), 2);
    // Scanning a product that is already selected leaves its count alone: it stays at 2, neither
    // rising to 3 nor falling back to 1.
    scan(page, kWaterCode);
    EXPECT_EQ(page->copiesOf(kWater), 2);

    // Unchecked, a scanned product stays listed.
    tapOn(page, kWater, PriceTagListView::kRowPart);
    // A count of 0 stands for not selected. The row survives with an empty search field because
    // the scan pinned it.
    EXPECT_EQ(page->copiesOf(kWater), 0);
    EXPECT_EQ(shownIds(page), QStringList{kWater});
    EXPECT_FALSE(checked(page, kWater));

    // Removed, it comes back at one tag when scanned again.
    scan(page, kWaterCode);
    // Raised to 5 first, so the 1 after the next scan shows that removing the row also dropped its
    // count.
    page->setCopies(kWater, 5);
    tapOn(page, kWater, PriceTagListView::kRemovePart);
    EXPECT_TRUE(shownIds(page).isEmpty());
    scan(page, kWaterCode);
    EXPECT_EQ(page->copiesOf(kWater), 1);

    // An unknown code brings a notice, and the field is emptied here too.
    scan(page, QStringLiteral("0000999"));
    EXPECT_EQ(notice(), QStringLiteral("ไม่พบสินค้าสำหรับบาร์โค้ดนี้"));
    EXPECT_TRUE(search(page)->text().isEmpty());
}

TEST_F(PriceTagsPageTest, RowsAroundTheEndRoomLeaveTheScrollBarSettled) {
    AdminPriceTagsPage* page = openPage();
    CatalogIndex& catalog = engine.ctx->providers().read(catalogIndexProvider);
    // Lives outside the lambda and counts over all its calls: a request for 12 rows after one for
    // 10 adds two products, and the list never shrinks.
    int made = 0;
    testing::expectEndRoomSettles(window.get(), page->listView(), [&](int rows) {
        for (; made < rows; ++made) {
            // The number is padded to five digits, so product 7 gets the code 8850009900007 and no
            // two products share one.
            const QString code = QStringLiteral("88500099%1").arg(made, 5, 10, QChar(u'0'));
            // Held in a local so that the pointer from constData stays valid through the call. The
            // temporary made from the code lasts until the end of the same statement.
            const QByteArray id = QStringLiteral("p_tag%1").arg(made).toLatin1();
            catalog.upsert(testing::tagProduct(id.constData(), QStringLiteral("สบู่ก้อน %1").arg(made),
                                               20 + made, code.toLatin1().constData()));
            // The index is edited in place through a reference, so the change is announced
            // separately and given time to arrive before the new code is scanned.
            touchCatalog(engine.ctx->providers());
            runFor(20);
            scan(page, code);
        }
        runFor(20);
    });
}

TEST_F(PriceTagsPageTest, SearchResultsFollowTheSearchText) {
    AdminPriceTagsPage* page = openPage();
    // Both น้ำดื่ม and น้ำส้ม contain the text, and ด sorts before ส, so water comes first.
    typeSearch(page, QStringLiteral("น้ำ"));
    // Unselected results by name.
    EXPECT_EQ(shownIds(page), (QStringList{kWater, kJuice}));
    tapOn(page, kJuice, PriceTagListView::kRowPart);
    // Once selected, juice moves ahead of the unselected water although its name sorts later.
    EXPECT_EQ(shownIds(page), (QStringList{kJuice, kWater}));
    EXPECT_EQ(text(page, "price_tag_summary"), QStringLiteral("เลือก 1 สินค้า · 1 ป้าย · 50×30 มม."));

    // An unchecked search result goes once the search no longer finds it.
    tapOn(page, kJuice, PriceTagListView::kRowPart);
    typeSearch(page, QStringLiteral("สด"));
    EXPECT_EQ(shownIds(page), QStringList{kMilk});

    // Removed results stay out until the text changes again.
    typeSearch(page, QStringLiteral("น้ำ"));
    tapOn(page, kJuice, PriceTagListView::kRemovePart);
    tapOn(page, kWater, PriceTagListView::kRemovePart);
    EXPECT_TRUE(shownIds(page).isEmpty());
    // The empty list has different texts for rows that were removed and for a search that found
    // nothing, which is checked at the end.
    EXPECT_EQ(text(page, "price_tag_empty"),
              QStringLiteral("ลบรายการทำป้ายแล้ว · ค้นหาใหม่หรือยิงบาร์โค้ดเพื่อเพิ่มสินค้า"));
    // The longer text matches juice alone, and juice was removed just before, so its return shows
    // that new text forgets the removal.
    typeSearch(page, QStringLiteral("น้ำส"));
    EXPECT_EQ(shownIds(page), QStringList{kJuice});
    typeSearch(page, QStringLiteral("ไม่มีสินค้านี้"));
    EXPECT_EQ(text(page, "price_tag_empty"), QStringLiteral("ไม่พบสินค้า"));
}

TEST_F(PriceTagsPageTest, CountsStayWithinOneToNinetyNine) {
    AdminPriceTagsPage* page = pageWithThreeTags();
    // Bread goes from 1 to 3, so the summary counts 2 + 3 = 5 tags.
    page->setCopies(kBread, 3);
    EXPECT_EQ(text(page, "price_tag_summary"), QStringLiteral("เลือก 2 สินค้า · 5 ป้าย · 50×30 มม."));
    // The promotion price is the one shown.
    EXPECT_EQ(details(page, kBread), QStringLiteral("ลำดับ 2 · 20 · ชิ้น · 8850002220022"));

    // For a selected product 0 is raised to 1 and does not unselect it; unselecting is done by
    // tapping the row. At the lower limit the minus part is off and plus stays on.
    page->setCopies(kWater, 0);
    EXPECT_EQ(page->copiesOf(kWater), 1);
    EXPECT_FALSE(enabled(page, kWater, PriceTagListView::kMinusPart));
    EXPECT_TRUE(enabled(page, kWater, PriceTagListView::kPlusPart));
    // 150 is cut to 99, and now plus is off while minus works.
    page->setCopies(kWater, 150);
    EXPECT_EQ(page->copiesOf(kWater), 99);
    EXPECT_FALSE(enabled(page, kWater, PriceTagListView::kPlusPart));
    EXPECT_TRUE(enabled(page, kWater, PriceTagListView::kMinusPart));
    // Counts of products not selected are not kept.
    page->setCopies(kMilk, 4);
    EXPECT_EQ(page->copiesOf(kMilk), 0);
}

TEST_F(PriceTagsPageTest, ProductsGoneFromTheCatalogAreCountedButNotPrinted) {
    AdminPriceTagsPage* page = pageWithThreeTags();
    // Water leaves the catalog while it is still selected with 2 tags. The summary goes on
    // counting 2 products and 3 tags, but the list and the jobs hold bread alone.
    engine.ctx->providers().read(catalogIndexProvider).remove(kWater);
    touchCatalog(engine.ctx->providers());
    runFor(20);
    EXPECT_EQ(text(page, "price_tag_summary"), QStringLiteral("เลือก 2 สินค้า · 3 ป้าย · 50×30 มม."));
    EXPECT_EQ(shownIds(page), QStringList{kBread});
    EXPECT_EQ(jobIds(page), QStringList{kBread});

    // With bread gone too, the selection still has entries but nothing can be printed. Printing
    // then ends in a notice, before a job is made or a connection opened.
    engine.ctx->providers().read(catalogIndexProvider).remove(kBread);
    touchCatalog(engine.ctx->providers());
    runFor(20);
    printAndSettle(page);
    EXPECT_EQ(notice(), QStringLiteral("เลือกสินค้าอย่างน้อย 1 รายการ"));
    EXPECT_EQ(page->job(), nullptr);
    EXPECT_TRUE(connections.isEmpty());
}

TEST_F(PriceTagsPageTest, NarrowRowsPutTheCountControlsUnderTheDetails) {
    AdminPriceTagsPage* page = pageWithThreeTags();
    PriceTagListView* view = page->listView();
    int row = rowOf(page, kWater);
    // The positions below are compared relative to this row rectangle, so they do not depend on
    // where the row sits in the view.
    QRect tile = view->visualRect(view->rows()->index(row));
    QRect details = view->detailsRect(row);
    QRect wide = view->partRect(row, PriceTagListView::kMinusPart);
    ASSERT_TRUE(!tile.isEmpty() && !details.isEmpty() && !wide.isEmpty());
    // In the wide window the minus part starts within 30 pixels of the height of the details and
    // inside the rightmost 170 pixels of the row.
    EXPECT_NEAR(wide.top() - tile.top(), details.top() - tile.top(), 30);
    EXPECT_GT(wide.left() - tile.left(), tile.width() - 170);
    EXPECT_TRUE(checked(page, kWater));

    window->resize(500, 900);
    runFor(20);
    shot(QStringLiteral("price_tags_narrow"));
    // The resize lays the rows out anew, so the row and its rectangles are fetched again instead
    // of reusing the wide ones.
    row = rowOf(page, kWater);
    details = view->detailsRect(row);
    const QRect narrow = view->partRect(row, PriceTagListView::kMinusPart);
    ASSERT_TRUE(!details.isEmpty() && !narrow.isEmpty());
    // QRect::bottom() is the last pixel line inside the rectangle, so bottom() + 1 is the first
    // line below the details.
    EXPECT_GE(narrow.top(), details.bottom() + 1);
    // The taller row pushes the next one down.
    EXPECT_GE(view->visualRect(view->rows()->index(row + 1)).top(), narrow.bottom());
    // The narrow row's count controls still work.
    tapOn(page, kWater, PriceTagListView::kPlusPart);
    EXPECT_EQ(page->copiesOf(kWater), 3);
}

TEST_F(PriceTagsPageTest, ACountRepaintsItsRowAndAHiddenPageWaitsToShow) {
    AdminPriceTagsPage* page = pageWithThreeTags();
    PriceTagListModel* rows = page->listView()->rows();
    // Attached after the page is filled, so the signals from building the list are not counted.
    testing::ModelSignals seen(rows);
    tapOn(page, kWater, PriceTagListView::kPlusPart);
    EXPECT_EQ(page->copiesOf(kWater), 3);
    EXPECT_EQ(seen.structural(), 0);
    // One change covering rows 0 to 0, the tapped water row. A reset or an insertion would show up
    // as structural instead.
    EXPECT_EQ(seen.changed, (QList<std::pair<int, int>>{{0, 0}}));

    // While the page is hidden a catalog change leaves the model alone, so it keeps 2 rows with
    // bread already gone. Showing the page brings it up to date and leaves water.
    page->hide();
    engine.ctx->providers().read(catalogIndexProvider).remove(kBread);
    touchCatalog(engine.ctx->providers());
    runFor(20);
    EXPECT_EQ(seen.structural(), 0);
    EXPECT_EQ(rows->rowCount(), 2);
    page->show();
    runFor(20);
    EXPECT_EQ(rows->rowCount(), 1);
    EXPECT_EQ(rows->rowAt(0).product.id, kWater);
    EXPECT_EQ(shownIds(page), QStringList{kWater});
}

TEST_F(PriceTagsPageTest, DirectPrintSendsEveryCopyAndReportsTheCount) {
    AdminPriceTagsPage* page = pageWithThreeTags();
    printAndSettle(page);
    ASSERT_EQ(connections.size(), 3);
    // Labels go out one per connection, so the bytes of each have to decode as a complete label by
    // themselves.
    for (const QByteArray& bytes : connections) {
        const testing::DecodedLabel label = testing::decodeTspl(bytes, 400);
        EXPECT_TRUE(label.ok()) << label.error.toStdString();
    }
    EXPECT_EQ(status(page), QStringLiteral("เสร็จแล้ว · ส่งแล้ว 3/3 ดวง"));
    EXPECT_EQ(notice(), QStringLiteral("ส่งป้าย 3 ป้ายไปเครื่องพิมพ์แล้ว"));
    shot(QStringLiteral("price_tags_printed"));
    // An entry holds the name, the number of the copy and the copies of that product, so numbering
    // starts again at 1 for bread.
    EXPECT_EQ(page->job()->labels(), (QList<StickerPrintLabel>{{QStringLiteral("น้ำดื่ม"), 1, 2},
                                                               {QStringLiteral("น้ำดื่ม"), 2, 2},
                                                               {QStringLiteral("ขนมปัง"), 1, 1}}));
    // After the run the page is back in its selecting state: the print button is on with its usual
    // text and the selection area shows again.
    EXPECT_FALSE(page->printing());
    EXPECT_TRUE(button(page, QStringLiteral("price_tag_print"))->isEnabled());
    EXPECT_EQ(button(page, QStringLiteral("price_tag_print"))->text(), QStringLiteral("พิมพ์ป้าย"));
    EXPECT_TRUE(child(page, "price_tag_selection_area")->isVisibleTo(page));

    // Clearing the list lets the job and its card go.
    pressOn(page, QStringLiteral("price_tag_clear_all"));
    EXPECT_EQ(page->job(), nullptr);
    EXPECT_EQ(page->card(), nullptr);
    EXPECT_TRUE(page->copies().empty());
    EXPECT_FALSE(button(page, QStringLiteral("price_tag_clear_all"))->isEnabled());
}

TEST_F(PriceTagsPageTest, AFailedLabelFailsTheJobWithWhatWentOut) {
    AdminPriceTagsPage* page = pageWithThreeTags();
    // The first label goes out and the second is refused, so the status reads 1/3 and the job
    // fails instead of skipping to the third.
    refuseFrom = 2;
    printAndSettle(page);
    EXPECT_EQ(status(page), QStringLiteral("พิมพ์ไม่สำเร็จ · ส่งแล้ว 1/3 ดวง"));
    auto* error = page->card()->findChild<PosElidedLabel*>(QStringLiteral("sticker_print_error"));
    ASSERT_NE(error, nullptr);
    // This is the text thrown by the fixture's connection, so it shows that the printer's own
    // error reaches the card.
    EXPECT_TRUE(error->text().contains(QStringLiteral("เชื่อมต่อเครื่องพิมพ์ไม่ได้")))
        << error->text().toStdString();
    EXPECT_FALSE(
        page->card()->findChild<QLabel*>(QStringLiteral("sticker_print_restart"))->isHidden());
    EXPECT_TRUE(notice().startsWith(QStringLiteral("ทำป้ายไม่สำเร็จ: ส่งป้ายสำเร็จ 1 ป้าย · ")))
        << notice().toStdString();
    // A failure must end the run as well, or the print button would stay off and the user could
    // not try again.
    EXPECT_FALSE(page->busy());
    EXPECT_TRUE(button(page, QStringLiteral("price_tag_print"))->isEnabled());
}

TEST_F(PriceTagsPageTest, StopDuringASecondLabelCountsItAndShowsNoNotice) {
    AdminPriceTagsPage* page = pageWithThreeTags();
    holdAt = 2;
    pressOn(page, QStringLiteral("price_tag_print"));
    // heldLabel gets its value when the second connection arrives. From then on the run stands
    // still, so the widgets can be checked in the middle of printing.
    ASSERT_TRUE(runUntil([this] { return heldLabel.has_value(); }));
    EXPECT_TRUE(page->busy());
    EXPECT_FALSE(child(page, "price_tag_selection_area")->isVisibleTo(page));
    QAbstractButton* stop = button(page, QStringLiteral("sticker_stop_print"));
    ASSERT_NE(stop, nullptr);
    EXPECT_TRUE(stop->isVisibleTo(page));
    EXPECT_FALSE(button(page, QStringLiteral("price_tag_share"))->isVisibleTo(page));
    EXPECT_EQ(stop->text(), QStringLiteral("หยุดพิมพ์"));
    EXPECT_EQ(button(page, QStringLiteral("price_tag_print"))->text(), QStringLiteral("กำลังพิมพ์…"));
    EXPECT_EQ(text(page->card(), "sticker_print_current"), QStringLiteral("ดวงที่ 2: น้ำดื่ม · 2/2"));
    shot(QStringLiteral("price_tags_printing"));

    // Stopping does not cut off the label being sent. The button goes off with its stopping text,
    // and the run ends once that label is released.
    stop->click();
    EXPECT_EQ(stop->text(), QStringLiteral("กำลังหยุด…"));
    EXPECT_FALSE(stop->isEnabled());
    heldLabel->complete();
    ASSERT_TRUE(settled(page));
    EXPECT_EQ(page->job()->phase(), StickerPrintPhase::stopped);
    // The held label was completed after the stop request and still counts as sent, while the
    // third label never opens a connection.
    EXPECT_EQ(page->job()->sent(), 2);
    EXPECT_EQ(connections.size(), 2);
    EXPECT_EQ(notice(), QString());
    EXPECT_TRUE(button(page, QStringLiteral("price_tag_share"))->isVisibleTo(page));
}

TEST_F(PriceTagsPageTest, LeavingThePageStopsTheJobWhichThePrintStepReleases) {
    AdminPriceTagsPage* page = pageWithThreeTags();
    holdAt = 2;
    pressOn(page, QStringLiteral("price_tag_print"));
    ASSERT_TRUE(runUntil([this] { return heldLabel.has_value(); }));
    // QPointer turns null when its object is destroyed, so the test can watch the page and the job
    // go without owning them. The page pointer itself must not be used after the pop.
    QPointer<StickerPrintJob> job(page->job());
    QPointer<AdminPriceTagsPage> alive(page);
    nav->pop();
    ASSERT_TRUE(runUntil([&alive] { return alive.isNull(); }, 200));
    // The job outlives the page because its second label is still on the way. It has been told to
    // stop, and it is destroyed after that label ends.
    ASSERT_FALSE(job.isNull());
    EXPECT_TRUE(job->stopRequested());
    heldLabel->complete();
    ASSERT_TRUE(runUntil([&job] { return job.isNull(); }));
    EXPECT_EQ(connections.size(), 2);
    EXPECT_EQ(notice(), QString());
}

TEST_F(PriceTagsPageTest, SettingsFailingTheSizeCheckMakeNoJob) {
    StickerPrinterConfig sticker = testing::tsplSticker();
    // The language is the one value changed from settings that pass, so it alone makes the size
    // check fail.
    sticker.language = StickerPrinterLanguage::escPos;
    setSticker(sticker);
    AdminPriceTagsPage* page = pageWithThreeTags();
    // The expected message comes from the same check the page is compared with, so its wording is
    // not repeated here.
    const StickerSizeCheck check = StickerSizeCheck::evaluate(sticker);
    ASSERT_FALSE(check.ok);
    EXPECT_EQ(text(page, "price_tag_size_check"), QStringLiteral("ตรวจค่าขนาดป้ายไม่ผ่าน"));
    printAndSettle(page);
    EXPECT_EQ(notice(), check.message);
    EXPECT_EQ(page->job(), nullptr);
    EXPECT_TRUE(connections.isEmpty());

    pressOn(page, QStringLiteral("price_tag_size_check"));
    QDialog* dialog = waitDialog(100);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(text(dialog, "price_tag_size_dialog_title"), QStringLiteral("ตรวจค่าขนาดป้ายไม่ผ่าน"));
    EXPECT_EQ(text(dialog, "price_tag_size_dialog_text"),
              QStringLiteral("ขนาดที่ตั้งไว้: 50×30 มม.\n") + check.message +
                  QStringLiteral("\n\nตรวจตามค่าที่ตั้งไว้ ยังไม่ได้อ่านขนาดสติกเกอร์จริงจากเครื่อง · "
                                 "ตั้งขนาดในแบบฟอร์มให้ตรงกับม้วน และปรับเซ็นเซอร์ / Calibration "
                                 "ตามคู่มือเครื่อง"));
    click(dialog, "price_tag_size_dialog_close");
    // The dialog has to be gone before the test goes back to the page behind it.
    ASSERT_TRUE(runUntil([this] { return !dialogOpen(); }, 100));

    // The open page follows the new settings without being opened again.
    setSticker(testing::tsplSticker());
    runFor(20);
    EXPECT_EQ(text(page, "price_tag_size_check"), QStringLiteral("ตรวจค่าขนาดป้ายผ่าน · 50×30 มม."));
}

TEST_F(PriceTagsPageTest, TheSystemDialogHandsTheDocumentOnOrStopsTheJob) {
    StickerPrinterConfig sticker = testing::tsplSticker();
    sticker.language = StickerPrinterLanguage::system;
    setSticker(sticker);
    AdminPriceTagsPage* page = pageWithThreeTags();
    // The first round accepts the system dialog and the second cancels it, on the same page, so
    // the second also shows that a finished run does not block the next.
    for (const bool prints : {true, false}) {
        pressOn(page, QStringLiteral("price_tag_print"));
        // heldDialog still holds the completed dialog of the first round, so having a value is not
        // enough; the second round must wait for one that is not completed.
        ASSERT_TRUE(runUntil([this] { return heldDialog && !heldDialog->isCompleted(); }));
        EXPECT_EQ(status(page), QStringLiteral("เปิดหน้าต่างพิมพ์ของระบบ · เอกสาร 3 ดวง"));
        EXPECT_TRUE(page->card()->findChild<QProgressBar*>()->isHidden());
        heldDialog->complete(prints);
        ASSERT_TRUE(settled(page));
        EXPECT_EQ(status(page), prints ? QStringLiteral("ส่งเอกสาร 3 ดวงให้ระบบพิมพ์แล้ว")
                                       : QStringLiteral("หยุดพิมพ์แล้ว · ส่งแล้ว 0/3 ดวง"));
        EXPECT_EQ(notice(), QString());
    }
    EXPECT_EQ(dialogsOpened, 2);
    EXPECT_TRUE(connections.isEmpty());
    // Written in the accepted round; a cancelled dialog sets no output file.
    QFile printed(files.filePath(QStringLiteral("printed.pdf")));
    ASSERT_TRUE(printed.open(QIODevice::ReadOnly));
    EXPECT_TRUE(printed.readAll().startsWith("%PDF"));
}

TEST_F(PriceTagsPageTest, NiimbotCountsTheLabelsThePrinterConfirmed) {
    // Can still be set here, after SetUp, because the override looks at it when the printer is
    // created and not when it is registered. The page count equals the three labels of the
    // selection.
    niimbotApp = true;
    niimbotPages = 3;
    setSticker(testing::niimbotSticker());
    AdminPriceTagsPage* page = pageWithThreeTags();
    printAndSettle(page);
    // This status speaks of labels the printer confirmed, where the direct printer's speaks of
    // labels sent.
    EXPECT_EQ(status(page), QStringLiteral("เสร็จแล้ว · เครื่องตอบรับแล้ว 3/3 ดวง"));
    EXPECT_EQ(notice(), QStringLiteral("พิมพ์ป้าย 3 ป้ายแล้ว"));
    EXPECT_EQ(niimbot->printed, 3);
}

TEST_F(PriceTagsPageTest, OnTheDesktopNiimbotIsRefused) {
    // niimbotApp stays false, so the fixture hands out the plain NiimbotStickerPrinter instead of
    // the scripted one.
    setSticker(testing::niimbotSticker());
    AdminPriceTagsPage* page = pageWithThreeTags();
    printAndSettle(page);
    EXPECT_EQ(notice(), QStringLiteral("ทำป้ายไม่สำเร็จ: NIIMBOT เชื่อมผ่านแอป APK บน Android เท่านั้น"));
    // Unlike settings that fail the size check, this refusal comes from a job that was made, so
    // there is a failed job and a card showing 0/3.
    EXPECT_EQ(page->job()->phase(), StickerPrintPhase::failed);
    EXPECT_EQ(status(page), QStringLiteral("พิมพ์ไม่สำเร็จ · เครื่องตอบรับแล้ว 0/3 ดวง"));
}

TEST_F(PriceTagsPageTest, ShareHandsThePdfOnAndLeavesTheEarlierCard) {
    AdminPriceTagsPage* page = pageWithThreeTags();
    printAndSettle(page);
    // Kept to show that sharing neither replaces the printed job nor changes its card.
    StickerPrintJob* earlier = page->job();
    const QString before = status(page);

    // Sharing asks nothing of the label printer.
    StickerPrinterConfig failing = testing::tsplSticker();
    // With this language a print would be refused by the size check, so a successful share shows
    // that the check is not applied to it.
    failing.language = StickerPrinterLanguage::escPos;
    setSticker(failing);
    runFor(20);
    const QString target = files.filePath(QStringLiteral("shared.pdf"));
    // The answer has to be in place before the press, as the file dialog is asked during the run.
    dialogs->answer = target;
    pressOn(page, QStringLiteral("price_tag_share"));
    ASSERT_TRUE(settled(page));
    ASSERT_EQ(dialogs->suggested.size(), 1);
    EXPECT_TRUE(dialogs->suggested.first().endsWith(QStringLiteral("/price-tags.pdf")));
    QFile shared(target);
    ASSERT_TRUE(shared.open(QIODevice::ReadOnly));
    EXPECT_TRUE(shared.readAll().startsWith("%PDF"));
    EXPECT_EQ(page->job(), earlier);
    EXPECT_EQ(status(page), before);
    // Still the three connections of the print before; sharing added none.
    EXPECT_EQ(connections.size(), 3);
}

}  // namespace
}  // namespace korvanta
