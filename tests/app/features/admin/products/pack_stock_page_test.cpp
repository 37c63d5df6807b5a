/*
 * Drives the page that ties pack products to the unit product inside them, then compares its rows,
 * notices, catalog entries and ledger stocks with expected values. A test seeds products, opens
 * the page through the fixture and keeps it in page_, which the helpers below read. Changes go in
 * through the page's own calls, its buttons or the sheets and dialogs it opens, and a short run of
 * events comes before stored results are checked. Reloading the catalog from the original seeds
 * tells what was saved from what was held in memory.
 */
#include "app/features/admin/products/pack_stock_page.h"

#include <QDialog>

#include "app/core/ui/pos_chip.h"
#include "stock_moves_fixture.h"

namespace korvanta {
namespace {

using testing::expectEndRoomSettles;
using testing::listProduct;
using testing::StockMovesTest;

// The price is fixed at 100 and the link is written exactly as given. Neither the existence of
// unitId nor a quantity above zero is checked, so a test can seed broken links on purpose.
Product packOf(const QString& id, const QString& name, const QString& unit, const QString& unitId,
               double qty, QStringList barcodes = {}, double stock = 0) {
    Product p = listProduct(id, name, 100, std::move(barcodes), stock);
    p.unit = unit;
    p.packOfId = unitId;
    p.packQty = qty;
    return p;
}

class PackStockPageTest : public StockMovesTest {
public:
    // Must run before the other helpers, which all work on page_ and would otherwise follow a null
    // pointer.
    AdminPackStockPage* openPage() {
        page_ = new AdminPackStockPage(*engine.ctx);
        nav->pushPage(page_);
        runFor(50);
        return page_;
    }
    // Keeps the page's row order, so comparing with a list checks the sorting as well as the
    // filtering.
    QStringList shownIds() const {
        QStringList ids;
        for (const PackLink& l : page_->shown()) ids << l.pack.id;
        return ids;
    }
    // Unlinks through the question, answered yes.
    void unlink(const Product& pack) {
        // The call has to return while the question is still open, because the dialog is found and
        // answered afterwards. A failed ASSERT leaves just this helper; the calling test goes on.
        page_->unlink(pack);
        QDialog* dialog = waitDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(child<QLabel>(dialog, "pack_unlink-dialog-text")->text(),
                  QStringLiteral("ยกเลิกการผูกของ “") + pack.name + QStringLiteral("”"));
        press(dialog, "pack_unlink-dialog-yes");
        runFor(100);
    }
    // Breaks n packs of the listed link at row through the break page.
    void breakPacks(int row, const QString& n, bool noticed = true) {
        // The previous notice goes first. Otherwise the wait below could end at once on old text,
        // and a silent break could not be told from one that spoke.
        notices->hideCurrentSnackBar();
        // row must be a valid index into the rows shown at this moment.
        page_->breakPack(page_->shown().at(row));
        runFor(20);
        QWidget* top = topPage();
        ASSERT_EQ(top->objectName(), "pack_break");
        type(top, "pack_break_qty", n);
        press(top, "pack_break_ok");
        // With noticed false there is no text to wait for, so a fixed wait stands in for the
        // condition.
        if (noticed)
            runUntil([&] { return !noticeText().isEmpty(); });
        else
            runFor(100);
    }
    PackLinkSheet* openAdd() {
        press(page_, "pack_new");
        runFor(20);
        return onTop<PackLinkSheet>();
    }

    AdminPackStockPage* page_ = nullptr;
};

TEST_F(PackStockPageTest, LinksAreListedByFilterSearchAndName) {
    // Two sound links and two broken ones: "gone" names a unit product that was never seeded, and
    // "zero" has a real unit but holds 0 of it.
    seed({listProduct("can", "เบียร์กระป๋อง", 40, {"885100"}, 1000),
          packOf("crate", "เบียร์ ลัง", "ลังใหญ่", "can", 24, {"885124"}, 2),
          packOf("six", "เบียร์ แพ็ค", "แพ็ค", "can", 6, {}, 3),
          packOf("gone", "กล่องหาย", "กล่อง", "missing", 10),
          packOf("zero", "ไม่มีจำนวน", "แพ็ค", "can", 0)});
    const CatalogIndex& index = catalog();
    // Calls the list function directly, so filter and search are checked before a page exists.
    auto ids = [&](PackFilter f, const QString& search) {
        QStringList out;
        for (const PackLink& l : packStockLinks(index, ledger(), f, search)) out << l.pack.id;
        return out;
    };
    // "zero" is missing although its unit exists: a link with quantity 0 does not count as one.
    EXPECT_EQ(ids(PackFilter::all, ""), (QStringList{"crate", "six"}));
    EXPECT_EQ(ids(PackFilter::crate, ""), (QStringList{"crate"}));  // inside "ลังใหญ่"
    EXPECT_EQ(ids(PackFilter::pack, ""), (QStringList{"six"}));
    EXPECT_TRUE(ids(PackFilter::box, "").isEmpty());  // its unit product left the index
    // The unit product's barcode finds every pack of it; a pack's only its own.
    EXPECT_EQ(ids(PackFilter::all, " 885100 "), (QStringList{"crate", "six"}));
    EXPECT_EQ(ids(PackFilter::all, "885124"), (QStringList{"crate"}));
    // This word stands only in the unit product's name, so a name search also reaches packs
    // through their unit.
    EXPECT_EQ(ids(PackFilter::all, "กระป๋อง"), (QStringList{"crate", "six"}));

    // The seeded stock was 2. The link built after this change carries 2.5, so a link shows the
    // ledger's stock at the time of the call.
    ledger().set("crate", 2.5);
    const PackLink crate = packStockLinks(index, ledger(), PackFilter::crate, "").first();
    EXPECT_EQ(crate.pack.stock, 2.5);
    // The card keeps the decimals of 2.5 and groups 1000 as 1,000.
    const PackLinkCard card = PackLinkCard::of(crate);
    EXPECT_EQ(card.badge, "ลังใหญ่");
    EXPECT_EQ(card.rule, "1 ลังใหญ่ = 24 ชิ้น · เบียร์กระป๋อง");
    EXPECT_EQ(card.packStock, "สต็อกลังใหญ่: 2.5");
    EXPECT_EQ(card.unitStock, "สต็อกชิ้น: 1,000");

    openPage();
    EXPECT_EQ(shownIds(), (QStringList{"crate", "six"}));
    // The chips act as a single choice: selecting one clears "all".
    press(page_, "pack_filter_crate");
    EXPECT_EQ(shownIds(), (QStringList{"crate"}));
    EXPECT_TRUE(child<PosChip>(page_, "pack_filter_crate")->isSelected());
    EXPECT_FALSE(child<PosChip>(page_, "pack_filter_all")->isSelected());
    // The text matches just the name of "zero", which is not a listed link, so the empty message
    // has to appear.
    page_->searchField()->setText("ไม่มี");
    EXPECT_EQ(child<QLabel>(page_, "pack_empty")->text(),
              "ยังไม่มีการผูกสต็อก\nกด “ผูกสต็อก” เพื่อเชื่อม ลัง/แพ็ค/กล่อง กับชิ้น");
    EXPECT_TRUE(child<QLabel>(page_, "pack_empty")->isVisible());
}

TEST_F(PackStockPageTest, RowsAroundTheEndRoomLeaveTheScrollBarSettled) {
    seed({listProduct("can", "เบียร์กระป๋อง", 40, {}, 1000)});
    openPage();
    auto* view = page_->findChild<PackLinkView*>();
    ASSERT_NE(view, nullptr);
    // Lives outside the callback so that ids go on counting between calls. A call for 5 rows after
    // one for 3 seeds only pack3 and pack4; a call for fewer rows adds nothing. Quantities start
    // at 2, since a pack of 0 would not be listed.
    int made = 0;
    expectEndRoomSettles(window.get(), view, [&](int rows) {
        QList<Product> packs;
        for (; made < rows; ++made)
            packs << packOf(QStringLiteral("pack%1").arg(made),
                            QStringLiteral("เบียร์ แพ็ค %1").arg(made), "แพ็ค", "can", made + 2);
        seed(packs);
        // Comes after the seeding, and the run that follows gives the open page time to take in
        // the new rows before they are measured.
        touchCatalog(cells());
        runFor(50);
    });
}

TEST_F(PackStockPageTest, TwoPacksOfOneUnitAndUnlinkingOneOfThem) {
    // Kept in a variable because the reload further down starts from the same unlinked products.
    const QList<Product> seeded{listProduct("u", "น้ำอัดลม", 15, {}, 48),
                                listProduct("a", "น้ำอัดลม ลัง", 300, {}, 2),
                                listProduct("b", "น้ำอัดลม แพ็ค", 80, {}, 5)};
    seed(seeded);
    openPage();
    // The first argument is the unit and the second the pack. Giving one product for both is
    // refused at once, with no link made.
    page_->saveLink(*catalog().byId("a"), *catalog().byId("a"), "ลัง", 24);
    EXPECT_EQ(noticeText(), "ห้ามผูกสินค้ากับตัวเอง");
    EXPECT_TRUE(page_->shown().isEmpty());

    page_->saveLink(*catalog().byId("u"), *catalog().byId("a"), "ลัง", 24);
    runFor(100);
    EXPECT_EQ(noticeText(), "ผูกแล้ว · 1 ลัง = 24 ชิ้น");
    page_->saveLink(*catalog().byId("u"), *catalog().byId("b"), "แพ็ค", 6);
    runFor(100);
    EXPECT_EQ(shownIds(), (QStringList{"a", "b"}));  // "ล" before "แ"
    // The unit holds a single breakPackId even with two packs pointing at it; after the second
    // link it names "b".
    EXPECT_EQ(catalog().byId("u")->breakPackId, std::optional<QString>("b"));
    EXPECT_EQ(catalog().byId("a")->unit, "ลัง");
    writePicture(window.get(), QStringLiteral("pack_list.png"));

    // Selling 2 of a pack of 24 takes 48 units (the ledger's rule).
    Sale sale;
    sale.id = "s1";
    sale.storeId = kStore;
    CartLine line;
    line.lineId = "l1";
    line.productId = "a";
    line.qty = 2;
    sale.lines = {line};
    ledger().applySale(sale);
    // Both stocks were seeded at exactly what the sale takes: 2 - 2 packs and 48 - 2 * 24 units,
    // so both end at 0.
    EXPECT_EQ(ledger().of("a"), 0.0);
    EXPECT_EQ(ledger().of("u"), 0.0);

    unlink(*catalog().byId("a"));
    EXPECT_EQ(shownIds(), (QStringList{"b"}));
    EXPECT_FALSE(catalog().byId("a")->packOfId.has_value());
    EXPECT_EQ(catalog().byId("a")->packQty, 0.0);
    // Unlinking "a" must not touch this field, because it names the other pack. It is cleared
    // further down, when "b" itself is unlinked.
    EXPECT_EQ(catalog().byId("u")->breakPackId, std::optional<QString>("b"));

    // Stored: a new catalog load keeps the link and the unlink.
    reloadCatalog(seeded);
    // The reloaded seeds hold no link for "b", so these values have to come from what the page
    // saved.
    EXPECT_EQ(catalog().byId("b")->packOfId, std::optional<QString>("u"));
    EXPECT_EQ(catalog().byId("b")->packQty, 6.0);
    EXPECT_FALSE(catalog().byId("a")->packOfId.has_value());
    EXPECT_EQ(catalog().byId("u")->breakPackId, std::optional<QString>("b"));

    unlink(*catalog().byId("b"));
    EXPECT_FALSE(catalog().byId("u")->breakPackId.has_value());
}

TEST_F(PackStockPageTest, BreakingPacksMovesBothStocksWithinThePackStock) {
    const QList<Product> seeded{listProduct("u", "ไข่ไก่", 5, {}, 10),
                                packOf("tray", "ไข่ไก่ แผง", "แพ็ค", "u", 12, {}, 2)};
    seed(seeded);
    openPage();
    // Just above the 2 in stock: the break is refused whole, not cut down to what is there.
    breakPacks(0, "2.0001");
    EXPECT_EQ(noticeText(), "สต็อกแพ็คไม่พอ (คงเหลือ 2)");
    EXPECT_EQ(ledger().of("tray"), 2.0);

    // Half a pack of 12 gives 6 units, so the tray goes from 2 to 1.5 and the eggs from 10 to 16.
    breakPacks(0, "0.5");
    EXPECT_EQ(noticeText(), "แตก 0.5 แพ็ค → ได้ 6 ชิ้น");
    EXPECT_EQ(ledger().of("tray"), 1.5);
    EXPECT_EQ(ledger().of("u"), 16.0);
    EXPECT_EQ(catalog().byId("u")->stock, 16.0);

    // Breaking exactly the remaining stock is allowed: 1.5 * 12 = 18, and 16 + 18 = 34.
    breakPacks(0, "1.5");  // all that is left
    EXPECT_EQ(ledger().of("tray"), 0.0);
    EXPECT_EQ(ledger().of("u"), 34.0);
    EXPECT_EQ(PackLinkCard::of(page_->shown().first()).unitStock, "สต็อกชิ้น: 34");

    // A cancelled or zero break changes nothing and says nothing.
    for (const char* n : {"0", "."}) {
        // A lone "." has no digits and is treated like 0. The helper has hidden the earlier
        // notice, so an empty text means that this break stayed silent.
        breakPacks(0, QString::fromLatin1(n), false);
        EXPECT_TRUE(noticeText().isEmpty()) << n;
    }
    page_->breakPack(page_->shown().first());
    runFor(20);
    writePicture(window.get(), QStringLiteral("pack_break.png"));
    press(topPage(), "pack_break_cancel");
    runFor(20);
    EXPECT_EQ(ledger().of("u"), 34.0);

    // The seeds still say 2 and 10, yet the ledger keeps 0 and 34: saved stock wins over the stock
    // in the loaded products.
    reloadCatalog(seeded);
    EXPECT_EQ(ledger().of("tray"), 0.0);
    EXPECT_EQ(ledger().of("u"), 34.0);
}

TEST_F(PackStockPageTest, TheLinkEditorChecksAndKeepsItsLabel) {
    // "dozen" carries a label that none of the three chips offers and a quantity large enough to
    // show whether digits are grouped.
    seed({listProduct("u", "ไข่ไก่", 5, {"885200"}, 10),
          listProduct("p", "ไข่ไก่ กล่อง", 60, {"885212"}),
          packOf("dozen", "ไข่ไก่ โหล", "โหล", "u", 1500)});
    openPage();
    PackLinkSheet* sheet = openAdd();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->label(), "แพ็ค");
    EXPECT_EQ(sheet->qtyField()->text(), "12");
    EXPECT_TRUE(child<PosChip>(sheet, QStringLiteral("pack_unit_แพ็ค"))->isSelected());
    // Saving before either product is chosen is refused, and the sheet stays open for the steps
    // below.
    press(sheet, "pack_save");
    EXPECT_EQ(noticeText(), "เลือกสินค้าแม่และสินค้าชิ้น");

    // The unit picker leaves out the pack and picks by barcode once.
    sheet->setPack(*catalog().byId("p"));
    // The pack has to be set first, since the picker leaves out whatever the sheet holds as its
    // pack.
    sheet->pickUnit();
    runFor(20);
    auto* picker = onTop<StockProductPicker>();
    ASSERT_NE(picker, nullptr);
    for (const StockPickRow& r : picker->list()->rows()->rows()) EXPECT_NE(r.product.id, "p");
    EXPECT_EQ(picker->list()->rows()->rows().first().subtitle, "ชิ้น · สต็อก 10");
    picker->chooseBarcode("999");
    EXPECT_EQ(noticeText(), "ไม่พบสินค้าบาร์โค้ด 999");
    EXPECT_EQ(picker->searchField()->text(), "999");
    // This barcode belongs to the chosen pack. It gets its own message instead of "not found", and
    // the picker stays open with the code in its search field.
    picker->chooseBarcode("885212");
    EXPECT_EQ(noticeText(), "สินค้าแม่และสินค้าชิ้นต้องเป็นคนละสินค้า");
    EXPECT_EQ(picker->searchField()->text(), "885212");
    picker->chooseBarcode("885200");
    // Repeats the code before events run, as a scanner might. If the repeat closed one more page,
    // the sheet would no longer be on top.
    picker->chooseBarcode("885200");
    runFor(20);
    EXPECT_EQ(onTop<PackLinkSheet>(), sheet);
    ASSERT_TRUE(sheet->unit().has_value());
    EXPECT_EQ(sheet->unit()->id, "u");
    EXPECT_EQ(child<QLabel>(sheet, "pack_qty_hint")->text(), "เช่น 1 แพ็ค = 12 ชิ้น");
    writePicture(window.get(), QStringLiteral("pack_link_sheet.png"));

    sheet->qtyField()->setText("0");
    press(sheet, "pack_save");
    EXPECT_EQ(noticeText(), "ใส่จำนวนให้มากกว่า 0");
    sheet->qtyField()->setText("10");
    // The preselected label counts as a choice, so the product is saved with it.
    press(sheet, "pack_save");  // no chip touched
    runFor(100);
    // Compares the pointer without following it, because the closed sheet may already be deleted.
    EXPECT_NE(onTop<PackLinkSheet>(), sheet);
    EXPECT_EQ(catalog().byId("p")->unit, "แพ็ค");
    EXPECT_EQ(catalog().byId("p")->packQty, 10.0);

    // An edit shows 1500 without grouping and keeps "โหล" without a chip.
    const PackLink dozen = [&] {
        for (const PackLink& l : page_->shown())
            if (l.pack.id == "dozen") return l;
        return PackLink{};
    }();
    page_->openEditLink(dozen);
    runFor(20);
    PackLinkSheet* edit = onTop<PackLinkSheet>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->qtyField()->text(), "1500");
    EXPECT_EQ(edit->label(), "โหล");
    for (const QString& chip : {QStringLiteral("pack_unit_ลัง"), QStringLiteral("pack_unit_แพ็ค"),
                                QStringLiteral("pack_unit_กล่อง")})
        EXPECT_FALSE(child<PosChip>(edit, chip)->isSelected()) << chip.toStdString();
    // Saving an untouched edit must not swap the label for a chip's. The notice groups the number
    // as 1,500 although the field shows plain digits.
    press(edit, "pack_save");
    runFor(100);
    EXPECT_EQ(catalog().byId("dozen")->unit, "โหล");
    EXPECT_EQ(catalog().byId("dozen")->packQty, 1500.0);
    EXPECT_EQ(noticeText(), "ผูกแล้ว · 1 โหล = 1,500 ชิ้น");
}

}  // namespace
}  // namespace korvanta
