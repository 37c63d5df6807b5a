/*
 * Drives the product list page on top of the editor's fixture: products go into the catalog and
 * stock figures into the ledger, touchCatalog announces the change, and running the event loop
 * lets the page rebuild its rows. The tests then read the shown ids, the summary line and the
 * model's roles, and work the chips, search field, category box and scan button as a user would.
 * Short lists settle after a brief run of the loop, while the large catalog and the thumbnails
 * also need the worker threads to be waited for.
 */
#include <QBuffer>
#include <QComboBox>
#include <QToolButton>

#include "app/core/ui/pos_chip.h"
#include "product_list_fixture.h"

namespace korvanta {
namespace {

using testing::expectEndRoomSettles;
using testing::listProduct;
using testing::ModelSignals;
using testing::ProductListTest;

// The edit time decides the default order, newest first. Only the day varies, so a higher day is a
// newer product.
Product at(Product p, int day) {
    p.updatedAt = platform::DateTime::local(2026, 1, day, 9, 0, 0);
    return p;
}

TEST_F(ProductListTest, OpensNewestFirstAndTheChipsPickKeyAndDirection) {
    // Stock differs between the ledger and the product's own field: the
    // list sorts and shows the ledger's.
    seed({at(listProduct("p_b", "Banana", 30, {}, 1), 2), listProduct("p_none", "cherry", 10),
          at(listProduct("p_a", "apple", 20, {}, 9), 3)});
    // The ledger swaps the order that the products' own fields, 1 and 9, would give, so sorting by
    // the field would fail the stock steps below.
    ledger().set("p_b", 50);
    ledger().set("p_a", 2);
    openList();
    // Without an edit time a product counts as the oldest.
    EXPECT_EQ(shownIds(), (QStringList{"p_a", "p_b", "p_none"}));
    EXPECT_EQ(summary(), QStringLiteral("เรียง: วันที่แก้ไข · มาก → น้อย · 3 รายการ"));

    struct Step {
        const char* chip;
        const char* summary;
        QStringList order;
    };
    // The steps run in order on one page and build on each other: a newly chosen chip starts in
    // its own direction, ascending for names but descending for price and stock, and pressing it
    // again flips it. No product here is given a unit of its own, and the unit step ends in the
    // order of seeding, not in the one left by the stock step.
    const Step steps[] = {
        // Names are compared lower-cased: "Banana" is not before "apple".
        {"product_sort_1", "เรียง: ชื่อ · น้อย → มาก · 3 รายการ", {"p_a", "p_b", "p_none"}},
        {"product_sort_1", "เรียง: ชื่อ · มาก → น้อย · 3 รายการ", {"p_none", "p_b", "p_a"}},
        {"product_sort_3", "เรียง: ราคาขาย · มาก → น้อย · 3 รายการ", {"p_b", "p_a", "p_none"}},
        {"product_sort_4", "เรียง: สต็อก · มาก → น้อย · 3 รายการ", {"p_b", "p_a", "p_none"}},
        {"product_sort_4", "เรียง: สต็อก · น้อย → มาก · 3 รายการ", {"p_none", "p_a", "p_b"}},
        {"product_sort_5", "เรียง: หน่วย · น้อย → มาก · 3 รายการ", {"p_b", "p_none", "p_a"}},
    };
    for (const Step& s : steps) {
        press(list, s.chip);
        EXPECT_EQ(summary(), QString::fromUtf8(s.summary)) << s.chip;
        EXPECT_EQ(shownIds(), s.order) << s.summary;
    }
    // The selected chip shows the direction, the others their kind.
    EXPECT_EQ(child<PosChip>(list, "product_sort_5")->materialIcon(), MaterialIcon(0xE5D8));
    EXPECT_EQ(child<PosChip>(list, "product_sort_4")->materialIcon(), MaterialIcon::inventory);

    // Looked up by id because each sort moves the rows.
    const int row = list->listModel()->rowOf("p_b");
    const QModelIndex index = list->listModel()->index(row);
    EXPECT_EQ(index.data(ProductListModel::DetailRole).toString(),
              QStringLiteral("30 · ชิ้น · สต็อก 50"));
    // 50 is the ledger's figure; the product itself was seeded with 1.
    EXPECT_EQ(index.data(ProductListModel::StockRole).toString(), QStringLiteral("คงเหลือ 50"));
    EXPECT_EQ(index.data(ProductListModel::PriceRole).toString(), QStringLiteral("฿30"));
}

TEST_F(ProductListTest, DetailLineNamesWhatTheProductHas) {
    Product full = listProduct("p_full", "ข้าว", 1234.5, {"885", "886"});
    full.cost = 1000.25;
    full.categoryName = QStringLiteral("ของแห้ง");
    full.unit = QStringLiteral("ถุง");
    full.hasVat = true;
    // Of the two barcodes just the first is named. 12.125 is exact in binary, so 12.13 shows that
    // numbers are cut to two decimals with the half rounded up.
    EXPECT_EQ(ProductListModel::detailOf(full, 12.125),
              QStringLiteral("1,234.5 · ต้นทุน 1,000.25 · ของแห้ง · ถุง · 885 · สต็อก 12.13 · VAT"));
    Product bare = listProduct("p_bare", "น้ำ", 7);
    bare.unit.clear();
    // Parts without a value vanish together with their separator, while a stock of zero is still
    // shown.
    EXPECT_EQ(ProductListModel::detailOf(bare, 0), QStringLiteral("7 · สต็อก 0"));
}

TEST_F(ProductListTest, SearchAndCategoryFilterAndTheirEmptyTexts) {
    openList();
    EXPECT_EQ(emptyText(), QStringLiteral("ยังไม่มีสินค้า"));

    Product drink = listProduct("p_drink", "โซดา", 15, {"8850001"});
    // The spaces do not reach the option's key, which is id:c1 below.
    drink.categoryId = QStringLiteral(" c1 ");
    drink.categoryName = QStringLiteral("เครื่องดื่ม");
    // The name contains the drink's barcode and the snack's own barcode begins with it, so a plain
    // substring search for 8850001 would list both.
    Product snack = listProduct("p_snack", "ขนม 8850001x", 10, {"88500011"});
    // Without a category id the trimmed name becomes the key, as in name:ขนม.
    snack.categoryName = QStringLiteral(" ขนม ");
    seed({drink, snack, listProduct("p_plain", "ถ่าน", 40)});
    touchCatalog(cells());
    runFor(20);
    EXPECT_EQ(shownIds().size(), 3);

    using Options = QList<std::pair<QString, QString>>;
    // The choice of everything comes first with an empty key and the one for products without a
    // category last. The named ones between them do not follow the seeding order, as the drink was
    // seeded before the snack.
    EXPECT_EQ(list->categoryOptions(), (Options{{"", "ทั้งหมด"},
                                                {"name:ขนม", "ขนม"},
                                                {"id:c1", "เครื่องดื่ม"},
                                                {"uncategorized", "ไม่มีหมวดหมู่"}}));

    // A barcode a product has exactly lists that product alone.
    type(list, "product_search", QStringLiteral(" 8850001 "));
    EXPECT_EQ(shownIds(), (QStringList{"p_drink"}));
    type(list, "product_search", QStringLiteral("ถ่านไฟ"));
    // The search text is longer than the name ถ่าน, so that name does not contain it.
    EXPECT_EQ(emptyText(), QStringLiteral("ไม่พบสินค้าตามเงื่อนไขที่เลือก"));
    // Cleared so that the category alone decides what is listed next.
    type(list, "product_search", QString());

    auto* box = child<QComboBox>(list, "product_category");
    box->setCurrentIndex(2);
    // Qt emits activated just for a choice made by the user, not for setCurrentIndex, so the test
    // has to emit it.
    Q_EMIT box->activated(2);
    EXPECT_EQ(list->categoryFilter(), QStringLiteral("id:c1"));
    EXPECT_EQ(shownIds(), (QStringList{"p_drink"}));

    // The filter's last product goes: the choice stays, named as empty.
    catalog().archive("p_drink");
    touchCatalog(cells());
    runFor(20);
    // The kept choice goes to the very end with its old key, which gives the box an entry to show
    // for the filter still in force.
    EXPECT_EQ(list->categoryOptions().constLast(),
              (std::pair<QString, QString>{"id:c1", "หมวดหมู่ที่เลือก (ไม่มีสินค้า)"}));
    EXPECT_EQ(box->currentText(), QStringLiteral("หมวดหมู่ที่เลือก (ไม่มีสินค้า)"));
    EXPECT_TRUE(shownIds().isEmpty());
    EXPECT_EQ(emptyText(), QStringLiteral("ไม่พบสินค้าตามเงื่อนไขที่เลือก"));
}

TEST_F(ProductListTest, CameraScanReplacesTheSearchAndClearsTheFilter) {
    Product snack = listProduct("p_snack", "ขนม", 10, {"0042"});
    snack.categoryName = QStringLiteral("ขนม");
    seed({snack, listProduct("p_other", "อื่น", 10, {"777"})});
    openList();
    list->setCategoryFilter("name:ขนม");
    type(list, "product_search", QStringLiteral("ขน"));

    // A scan of nothing but blanks counts as no scan: the scanner did run, but search text and
    // filter both stay.
    scanned = QStringLiteral("   ");
    press(list, "product_scan");
    runFor(20);
    EXPECT_EQ(scans, 1);
    EXPECT_EQ(list->searchField()->text(), QStringLiteral("ขน"));
    EXPECT_EQ(list->categoryFilter(), QStringLiteral("name:ขนม"));
    // The scanning state has to end without a usable code too.
    EXPECT_FALSE(list->scanning());

    scanned = QStringLiteral(" 777 ");
    press(list, "product_scan");
    runFor(20);
    EXPECT_EQ(list->searchField()->text(), QStringLiteral("777"));
    // The filter has to go along with the old search text: the product with barcode 777 has no
    // category, so the snack's filter would hide it.
    EXPECT_EQ(list->categoryFilter(), QString());
    EXPECT_EQ(shownIds(), (QStringList{"p_other"}));
    EXPECT_TRUE(child<QToolButton>(list, "product_scan")->isEnabled());
}

TEST_F(ProductListTest, CatalogChangesUpdateRowsInPlaceAndWaitWhileHidden) {
    seed({at(listProduct("p_1", "หนึ่ง", 10), 1), at(listProduct("p_2", "สอง", 20), 2)});
    openList();
    // Recording begins after the list has opened, so it covers just what the later changes do to
    // the model.
    ModelSignals seen(list->listModel());

    // A sale moves stock: the same rows repaint with the ledger's figure.
    ledger().set("p_1", 4);
    touchCatalog(cells());
    runFor(20);
    // A stock change leaves the edit times alone, and with them the order, so no row has to move.
    EXPECT_EQ(seen.structural(), 0);
    EXPECT_FALSE(seen.changed.isEmpty());
    EXPECT_EQ(list->listModel()->stockAt(list->listModel()->rowOf("p_1")), 4);

    // Another page on top: the list catches up only when shown again.
    auto* over = new QWidget;
    nav->pushPage(over);
    runFor(20);
    catalog().upsert(at(listProduct("p_3", "สาม", 30), 3));
    touchCatalog(cells());
    runFor(20);
    // The catalog already holds p_3, but the covered page has not taken it in.
    EXPECT_EQ(shownIds(), (QStringList{"p_2", "p_1"}));
    nav->currentRoute()->close();
    runFor(50);
    EXPECT_EQ(shownIds(), (QStringList{"p_3", "p_2", "p_1"}));
    // The new row came in without a model reset, which would make a view drop its selection.
    EXPECT_EQ(seen.resets, 0);
}

TEST_F(ProductListTest, RowsAroundTheEndRoomLeaveTheScrollBarSettled) {
    openList();
    auto* view = list->findChild<PosRowListView*>();
    ASSERT_NE(view, nullptr);
    // Lives outside the callback, so a later call goes on numbering where the last one stopped.
    int made = 0;
    expectEndRoomSettles(window.get(), view, [&](int rows) {
        // Holds just the products not made yet; a call asking for no more than made leaves it
        // empty.
        QList<Product> more;
        for (; made < rows; ++made)
            more << at(listProduct(QStringLiteral("p_%1").arg(made),
                                   QStringLiteral("น้ำ %1").arg(made), 10),
                       made + 1);
        seed(more);
        touchCatalog(cells());
        runFor(30);
    });
}

TEST_F(ProductListTest, ALargeCatalogIsOrderedOffTheLoopAndTheLatestKeystrokeWins) {
    QList<Product> many;
    // One above kWorkerCandidates, so that the list is large enough for its ordering to leave the
    // event loop.
    const int n = int(AdminProductsPage::kWorkerCandidates) + 1;
    for (int i = 0; i < n; ++i) {
        Product p = listProduct(QStringLiteral("p_%1").arg(i, 5, 10, QLatin1Char('0')),
                                QStringLiteral("สินค้า %1").arg(i, 5, 10, QLatin1Char('0')), 10);
        // The times are a millisecond apart in id order, so the last product made is the newest
        // and heads the list.
        p.updatedAt = platform::DateTime::fromMicros(qint64(i) * 1000);
        many.append(p);
    }
    catalog().replaceAll(many);
    touchCatalog(cells());
    openList();
    // Waiting for the workers alone is not enough, as their answer still has to be taken in by the
    // event loop. Both are repeated until nothing is pending.
    const auto settled = [this] {
        return runUntil([this] {
            platform::waitForWorkers();
            return !list->pending();
        });
    };
    ASSERT_TRUE(settled());
    EXPECT_EQ(list->listModel()->rowCount(), n);
    EXPECT_EQ(list->items().constFirst().id, QStringLiteral("p_20000"));

    // Every product matches the first keystroke, one the second: the
    // first's answer from the worker is dropped.
    type(list, "product_search", QStringLiteral("สินค้า"));
    // Shows that the first search is still under way when the second keystroke comes; otherwise
    // there would be no outdated answer to drop.
    EXPECT_TRUE(list->pending());
    type(list, "product_search", QStringLiteral("สินค้า 00001"));
    ASSERT_TRUE(settled());
    // Further turns of the loop give a late first answer the chance to arrive and spoil the rows
    // before they are checked.
    runFor(20);
    EXPECT_EQ(shownIds(), (QStringList{"p_00001"}));
    EXPECT_EQ(summary(), QStringLiteral("เรียง: วันที่แก้ไข · มาก → น้อย · 1 รายการ"));
}

TEST_F(ProductListTest, ThumbnailsComeFromDataUrlsAtThreeTimesTheirSize) {
    QImage red(400, 300, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    // Just the data URL holding a PNG yields a picture. The other rows have to come out with none,
    // whether the URL is of another kind, does not decode to an image or is absent.
    const struct {
        const char* id;
        QString url;
        bool picture;
    } cases[] = {
        {"p_photo", QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()),
         true},
        {"p_file", QStringLiteral("file:///etc/passwd"), false},
        {"p_broken", QStringLiteral("data:image/png;base64,bm90IGEgcGljdHVyZQ=="), false},
        {"p_none", QString(), false},
    };
    QList<Product> products;
    for (const auto& c : cases) {
        Product p = listProduct(c.id, QString::fromLatin1(c.id), 10);
        // The empty case leaves imageUrl unset instead of storing an empty text.
        if (!c.url.isEmpty()) p.imageUrl = c.url;
        products.append(p);
    }
    seed(products);
    openList();
    ProductListView* view = list->listView();
    // thumbFor may return before its picture is ready, so asking, waiting for the workers and
    // running the loop are repeated before the results are read below.
    for (int round = 0; round < 4; ++round) {
        for (int row = 0; row < list->listModel()->rowCount(); ++row) view->thumbFor(row);
        platform::waitForWorkers();
        runFor(20);
    }
    for (const auto& c : cases) {
        const QImage image = view->thumbFor(list->listModel()->rowOf(c.id));
        // To cover 132 × 132, the 400 × 300 picture is scaled by 132 / 300 = 0.44, which makes its
        // shorter side, the height, exactly 132.
        EXPECT_EQ(!image.isNull(), c.picture) << c.id;
        // Scaled down to cover 132 × 132, never more.
        if (c.picture) EXPECT_EQ(image.height(), 132) << c.id;
    }
}

TEST_F(ProductListTest, TappingARowOpensTheEditorForIt) {
    seed({listProduct("p_1", "หนึ่ง", 10)});
    openList();
    ProductListView* view = list->listView();
    testing::tapAt(view, view->tileRect(0).center());
    runFor(30);
    platform::Route* top = nav->currentRoute();
    ASSERT_NE(top, nullptr);
    // findChild searches below the widget but not the widget itself, so a page that is the editor
    // needs the cast that follows.
    auto* editor = top->widget()->findChild<ProductEditPage*>();
    if (!editor) editor = qobject_cast<ProductEditPage*>(top->widget());
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(editor->product().has_value());
    EXPECT_EQ(editor->product()->id, QStringLiteral("p_1"));
}

}  // namespace
}  // namespace korvanta
