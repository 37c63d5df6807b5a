/*
 * Runs product import, export and the sample download from the list page's buttons and compares
 * the notice with what really changed: the catalog index, the stock ledger, the recorded
 * categories and the patches stored on the device. An import goes from file text to rows, from
 * rows to a plan, and then to an apply step that stores and publishes the result. Most tests drive
 * that whole path, while the bounds test calls the planner alone and two others hand a ready plan
 * to the apply step. The fixture leaves one product and one category in place, so the expected
 * totals include them.
 */
#include <cmath>
#include <limits>

#include "app/features/admin/products/product_import_plan.h"
#include "app/features/common/shelf_cells.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/csv/product_csv.h"
#include "product_list_fixture.h"

namespace korvanta {
namespace {

using testing::listProduct;
using testing::ProductListTest;

// Column order for the rows below: name, barcode, price, cost, category, unit, stock, VAT. Rows
// keep their empty cells as bare commas so that later values stay in their own column.
const QString kHeader = QStringLiteral("ชื่อสินค้า,บาร์โค้ด,ราคาขาย,ต้นทุน,หมวดหมู่,หน่วย,สต็อก,มีVAT\n");

class ProductFileTest : public ProductListTest {
public:
    // The base SetUp comes first because seeding and the cells depend on it, and the list opens
    // last so that it starts from the seeded data. The water has stock 5, VAT on and a unit other
    // than the default, so a test can tell a kept value from a reset one.
    void SetUp() override {
        ProductListTest::SetUp();
        Product water = listProduct("p_water", "น้ำดื่ม", 7, {"111"}, 5);
        water.hasVat = true;
        water.unit = QStringLiteral("ขวด");
        seed({water});
        cells().set(categoriesProvider,
                    QList<Category>{{"c_snack", QString::fromLatin1(kStore), "ขนม", 10}});
        openList();
    }
    // Exact match, capitals included, returning a copy of the first hit. It finds products made by
    // an import, whose ids a test cannot know beforehand.
    std::optional<Product> named(const QString& name) {
        for (const Product& p : catalog().products())
            if (p.name == name) return p;
        return std::nullopt;
    }
};

TEST_F(ProductFileTest, ImportMergesRowsInFileOrderEachSeeingTheOnesBefore) {
    // Row by row: bread is new, the second row updates it by barcode, Soap is new, soap updates it
    // by name, water is updated by name, the free row is skipped, and so is the last, because
    // 1e999 overflows a double. That gives 2 new, 3 updated, 2 skipped.
    importText(kHeader + QStringLiteral("ขนมปัง,222,20,12,เครื่องดื่ม,ก้อน,3,1\n"
                                        "ขนมปังใหญ่,222,25,, เครื่องดื่ม ,,7,\n"  // same new barcode
                                        "  Soap ,,15,,,,,\n"
                                        "soap,,16,,,,1,\n"    // same name, case and spaces aside
                                        "น้ำดื่ม,333,9,,,,2,\n"  // unknown barcode, known name
                                        "ของแถม,444,0,,แจก,,,\n"  // free: skipped, no category made
                                        "แพง,555,1e999,,,,,\n"));  // not a finite price
    EXPECT_EQ(noticeText(), QStringLiteral("นำเข้าแล้ว · ใหม่ 2 · อัปเดต 3 · ข้าม 2"));
    EXPECT_EQ(catalog().length(), 3);

    const QList<Category> categories = cells().read(categoriesProvider);
    // Both bread rows name the same category, one with spaces around it, yet one category is
    // added. The free row's category is not made, since a skipped row leaves no trace.
    ASSERT_EQ(categories.size(), 2);
    EXPECT_EQ(categories[1].name, QStringLiteral("เครื่องดื่ม"));
    // New categories go after the recorded ones: the highest order so far is 10, and the new one
    // gets 20.
    EXPECT_EQ(categories[1].sortOrder, 20);
    EXPECT_TRUE(categories[1].id.startsWith("c_"));
    EXPECT_EQ(categories[1].id.size(), 10);

    const std::optional<Product> bread = catalog().byBarcode("222");
    ASSERT_TRUE(bread);
    EXPECT_EQ(bread->name, QStringLiteral("ขนมปังใหญ่"));
    EXPECT_EQ(bread->price, 25);
    // Empty cells are not all treated alike. The second row's empty unit replaces the first row's
    // unit with the default piece, while its empty VAT cell keeps the value already there.
    EXPECT_EQ(bread->unit, QStringLiteral("ชิ้น"));
    EXPECT_EQ(bread->categoryId, categories[1].id);
    EXPECT_TRUE(bread->hasVat);  // the second row gave no VAT value
    EXPECT_FALSE(bread->vatExempt);
    EXPECT_TRUE(bread->earnPoints && bread->trackStock && bread->showOnCashier);
    // The file's stock replaces the old figure: the second row's 7, not 3 + 7.
    EXPECT_EQ(ledger().of(bread->id), 7);

    const std::optional<Product> soap = named("soap");
    ASSERT_TRUE(soap);
    EXPECT_EQ(soap->price, 16);
    EXPECT_EQ(ledger().of(soap->id), 1);

    const std::optional<Product> water = catalog().byId("p_water");
    // A barcode the product did not have goes in front of its old ones, and the old ones stay.
    EXPECT_EQ(water->barcodes, (QStringList{"333", "111"}));
    EXPECT_EQ(water->price, 9);
    EXPECT_TRUE(water->hasVat);
    EXPECT_EQ(ledger().of("p_water"), 2);
    EXPECT_TRUE(water->updatedAt.has_value());
    // The list follows the revision: the imported products are its newest.
    EXPECT_EQ(list->items().size(), 3);

    // Stored on the device: a fresh load finds them with the file's stock.
    const ProductPatchMap stored =
        engine.run(ShopProductPatchStore::loadAll(*engine.ctx, QString::fromLatin1(kStore)));
    const platform::Json* breadPatch = stored.find(bread->id);
    ASSERT_NE(breadPatch, nullptr);
    const std::optional<Product> reloaded = ShopProductPatchStore::productFromPatch(*breadPatch);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->stock, 7);
    EXPECT_EQ(reloaded->name, QStringLiteral("ขนมปังใหญ่"));
    const platform::Json* waterPatch = stored.find("p_water");
    ASSERT_NE(waterPatch, nullptr);
    // A changed stock is stored together with an adjustment id, not as a bare number.
    EXPECT_TRUE(waterPatch->contains("stockAdjustmentId"));
    EXPECT_EQ((*waterPatch)["stock"], 2);
    EXPECT_EQ((*waterPatch)["barcodes"], platform::Json::array({"333", "111"}));
}

// A file without a stock column still sets stock: water falls from 5 to 0 and its unit returns to
// the default. VAT is the exception and keeps its value. With no barcode column, water is matched
// by name.
TEST_F(ProductFileTest, MissingColumnsGiveNoStockPiecesAndKeepVat) {
    importText(QStringLiteral("ชื่อสินค้า,ราคาขาย\nน้ำดื่ม,10\nใหม่,5\n"));
    EXPECT_EQ(noticeText(), QStringLiteral("นำเข้าแล้ว · ใหม่ 1 · อัปเดต 1"));
    const Product water = *catalog().byId("p_water");
    EXPECT_EQ(ledger().of("p_water"), 0);
    EXPECT_EQ(water.unit, QStringLiteral("ชิ้น"));
    EXPECT_TRUE(water.hasVat);
    const Product made = *named("ใหม่");
    EXPECT_EQ(ledger().of(made.id), 0);
    EXPECT_FALSE(made.hasVat || made.vatExempt);
    EXPECT_TRUE(made.barcodes.isEmpty());
    EXPECT_FALSE(made.categoryId.has_value());
}

TEST_F(ProductFileTest, AFileOfFreeRowsChangesNothing) {
    // The one row has price 0 and names an unknown category. Skipping it must also skip making the
    // category.
    importText(kHeader + QStringLiteral("ของแถม,,0,,แจก,,,\n"));
    EXPECT_EQ(noticeText(), QStringLiteral("นำเข้าแล้ว · ใหม่ 0 · อัปเดต 0 · ข้าม 1"));
    EXPECT_EQ(cells().read(categoriesProvider).size(), 1);
    EXPECT_EQ(catalog().length(), 1);
}

TEST_F(ProductFileTest, ImportTakesTheTillsCategoriesTrimmedAndCaseAside) {
    // After a catalog load the recorded list is empty: the till names its
    // categories from the products.
    cells().set(categoriesProvider, QList<Category>{});
    // The category exists solely on this product, with nothing in the recorded list, so the import
    // has to find it through the names the till derives.
    Product tea = listProduct("p_tea", "ชาเขียว", 20);
    tea.categoryId = QStringLiteral("c_drinks");
    tea.categoryName = QStringLiteral("Drinks");
    seed({tea});
    touchCatalog(cells());
    importText(kHeader + QStringLiteral("โซดา,,15,,  drinks ,,,\n"));
    EXPECT_EQ(noticeText(), QStringLiteral("นำเข้าแล้ว · ใหม่ 1 · อัปเดต 0"));
    const Product soda = *named(QStringLiteral("โซดา"));
    // The row says "  drinks " in small letters, but the new product takes the existing id and the
    // existing spelling. Storing the file's text would split one category into two.
    EXPECT_EQ(soda.categoryId, std::optional<QString>(QStringLiteral("c_drinks")));
    EXPECT_EQ(soda.categoryName, std::optional<QString>(QStringLiteral("Drinks")));
    EXPECT_TRUE(cells().read(categoriesProvider).isEmpty());
    // Counted the way the import compares names, so a second entry differing in case or spaces
    // would be caught.
    int drinks = 0;
    for (const Category& c : cells().read(systemCategoriesProvider))
        drinks += c.name.trimmed().toLower() == QLatin1String("drinks");
    EXPECT_EQ(drinks, 1);
}

// Neither balm has a barcode, so the name is all an import can go by. Each row must use up one
// product: if both rows matched the first balm, it would end with the second row's values and the
// other would never be updated. The 3 updates are the two balms and the water.
TEST_F(ProductFileTest, ProductsOfOneNameKeepTheirOwnRowsThroughExportAndImport) {
    seed(
        {listProduct("p_balm1", "ยาหม่อง", 30, {}, 5), listProduct("p_balm2", "ยาหม่อง", 35, {}, 7)});
    touchCatalog(cells());
    dialogs->answer = path("out.csv");
    press(list, "product_export");
    ASSERT_TRUE(noticeShown());
    importText(readBack(path("out.csv")));
    EXPECT_EQ(noticeText(), QStringLiteral("นำเข้าแล้ว · ใหม่ 0 · อัปเดต 3"));
    EXPECT_EQ(ledger().of("p_balm1"), 5);
    EXPECT_EQ(ledger().of("p_balm2"), 7);
    EXPECT_EQ(catalog().byId("p_balm1")->price, 30);
    EXPECT_EQ(catalog().byId("p_balm2")->price, 35);
    EXPECT_EQ(catalog().length(), 3);
}

// The export sorts by exact name ("Balm" before "balm"), the catalog keeps
// its own order: each row finds the product of its very name first.
TEST_F(ProductFileTest, NamesThatDifferOnlyInCaseKeepTheirOwnRowsThroughExportAndImport) {
    struct Seeded {
        const char* id;
        const char* name;
        double price;
        double stock;
    };
    // The first two cases hold the same pair of names in opposite catalog order, so neither order
    // can pass by luck. The third adds a repeated exact name among other spellings, joining this
    // rule with the one for products of one name.
    const QList<QList<Seeded>> cases = {
        {{"p_lower", "balm", 30, 5}, {"p_upper", "Balm", 35, 7}},
        {{"p_upper2", "Balm", 35, 7}, {"p_lower2", "balm", 30, 5}},
        {{"p_a", "balm", 30, 5},
         {"p_b", "BALM", 40, 9},
         {"p_c", "balm", 31, 6},
         {"p_d", "Balm", 35, 7}},
    };
    // Starts at 1 for the water. The catalog is not emptied between cases, so the totals run 3, 5,
    // 9, and later cases also meet the same names left by earlier ones. Ids must therefore stay
    // distinct across all cases.
    int products = 1;
    for (const QList<Seeded>& seeded : cases) {
        SCOPED_TRACE(seeded.front().id);
        QList<Product> batch;
        for (const Seeded& p : seeded)
            batch.append(listProduct(p.id, p.name, p.price, {}, p.stock));
        seed(batch);
        products += int(batch.size());
        touchCatalog(cells());
        // Clears the previous round's notice, which would otherwise satisfy noticeShown() before
        // this export has finished.
        notices->hideCurrentSnackBar();
        dialogs->answer = path("out.csv");
        press(list, "product_export");
        ASSERT_TRUE(noticeShown());
        importText(readBack(path("out.csv")));
        EXPECT_EQ(noticeText(), QStringLiteral("นำเข้าแล้ว · ใหม่ 0 · อัปเดต %1").arg(products));
        for (const Seeded& p : seeded) {
            SCOPED_TRACE(p.id);
            const std::optional<Product> back = catalog().byId(QString::fromLatin1(p.id));
            ASSERT_TRUE(back.has_value());
            // The name is checked too, because an import writes the file's spelling: a row that
            // reached the wrong product would turn "balm" into "Balm".
            EXPECT_EQ(back->name, QString::fromLatin1(p.name));
            EXPECT_EQ(back->price, p.price);
            EXPECT_EQ(ledger().of(QString::fromLatin1(p.id)), p.stock);
        }
        EXPECT_EQ(catalog().length(), products);
    }
}

// Calls the planner directly, with no page, session or store, so each row tests the bounds and
// nothing else.
TEST(ProductImportBounds, RowsOutsideTheEditorsBoundsAreSkipped) {
    struct Case {
        double price, cost, stock;
        bool skipped;
    };
    // NaN makes every ordered comparison false, so a check of the form "value > limit" would let
    // it through. Price and stock each get a case for it.
    const double nan = std::nan("");
    // The first two cases sit on the limits and pass: price from 0.01 to 999999999.99, cost from 0
    // to 999999999.99, stock up to 999999999 either way. Each later case breaks one field and
    // leaves the others valid, so a failure points to one bound.
    const Case cases[] = {
        {999999999.99, 999999999.99, 999999999, false},
        {0.01, 0, -999999999, false},
        {1e300, 0, 0, true},
        {1000000000, 0, 0, true},
        {-5, 0, 0, true},
        {0, 0, 0, true},
        {10, -1, 0, true},
        {10, 1e10, 0, true},
        {10, 0, -1e300, true},
        {10, 0, 1e9, true},
        {10, 0, nan, true},
        {nan, 0, 0, true},
        {10, 0, std::numeric_limits<double>::infinity(), true},
    };
    for (const Case& c : cases) {
        ProductCsvRow row;
        row.name = QStringLiteral("ของ");
        row.price = c.price;
        row.cost = c.cost;
        row.stock = c.stock;
        // The base is empty, so a row that passes can match nothing and must count as new.
        const ProductImportPlan plan = planProductImport({row}, ProductImportBase{});
        EXPECT_EQ(plan.skipped, c.skipped ? 1 : 0) << c.price << " " << c.cost << " " << c.stock;
        EXPECT_EQ(plan.added, c.skipped ? 0 : 1);
    }
}

TEST_F(ProductFileTest, ImportEndsBeforeChangingAnythingOnEveryRefusal) {
    // Compared again after the refusals below: an import that fails must not even make the views
    // rebuild.
    const qint64 revision = cells().read(catalogRevisionProvider);

    // The quote before the name is never closed. The file is refused while being parsed, before
    // the confirmation dialog opens.
    writeFile(path("quote.csv"), kHeader + QStringLiteral("\"น้ำ,1,2\n"));
    dialogs->answer = path("quote.csv");
    press(list, "product_import");
    ASSERT_TRUE(noticeShown());
    EXPECT_EQ(noticeText(), QStringLiteral("เปิดไฟล์ไม่สำเร็จ: เครื่องหมายคำพูดใน CSV ไม่ครบ"));
    EXPECT_FALSE(dialogOpen());

    notices->hideCurrentSnackBar();
    QFile bad(path("bad.csv"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // Written as raw bytes because they are not valid UTF-8: each is a continuation byte with no
    // lead byte before it.
    bad.write("\x80\x81,\x82");
    bad.close();
    dialogs->answer = path("bad.csv");
    press(list, "product_import");
    ASSERT_TRUE(noticeShown());
    EXPECT_TRUE(noticeText().startsWith(QStringLiteral("เปิดไฟล์ไม่สำเร็จ: อ่านไฟล์ไม่ได้")))
        << noticeText().toStdString();

    notices->hideCurrentSnackBar();
    // A header with no rows under it is a readable file, so it gets its own notice instead of an
    // open error.
    writeFile(path("empty.csv"), kHeader);
    dialogs->answer = path("empty.csv");
    press(list, "product_import");
    ASSERT_TRUE(noticeShown());
    EXPECT_EQ(noticeText(), QStringLiteral("ไม่พบแถวสินค้าในไฟล์"));

    notices->hideCurrentSnackBar();
    // No answer stands for a file chooser that was dismissed. That ends quietly, so the test lets
    // some time pass instead of waiting for a notice.
    dialogs->answer = std::nullopt;
    press(list, "product_import");
    runFor(50);
    EXPECT_EQ(noticeText(), QString());
    EXPECT_FALSE(dialogOpen());

    // The file itself is good, and the import is dropped at the confirmation step, again without a
    // notice.
    importText(kHeader + QStringLiteral("ใหม่,,5,,,,,\n"), "product_import_cancel");
    EXPECT_EQ(noticeText(), QString());

    // The device refuses the write: the catalog stays as it was.
    faults().refuseRowWrites(ShopProductPatchStore::keyFor(QString::fromLatin1(kStore)));
    // The rows hold a new product, a new category and a price change, so a partly applied import
    // would show up in at least one of the four checks below.
    importText(kHeader + QStringLiteral("ใหม่,,5,,หมวดใหม่,,,\nน้ำดื่ม,,8,,,,,\n"));
    EXPECT_TRUE(noticeText().startsWith(QStringLiteral("นำเข้าไม่สำเร็จ: ")))
        << noticeText().toStdString();
    faults().clear();
    EXPECT_EQ(catalog().length(), 1);
    EXPECT_EQ(catalog().byId("p_water")->price, 7);
    EXPECT_EQ(cells().read(categoriesProvider).size(), 1);
    EXPECT_EQ(cells().read(catalogRevisionProvider), revision);

    // Signed out: nothing is asked.
    cells().set(sessionProvider, SessionPtr());
    // Import and export both stop before any file dialog when there is no session. The count is
    // compared with its earlier value because the imports above already opened some.
    const qsizetype asked = dialogs->folders.size();
    press(list, "product_import");
    press(list, "product_export");
    runFor(30);
    EXPECT_EQ(dialogs->folders.size(), asked);
    EXPECT_TRUE(dialogs->suggested.isEmpty());
}

TEST_F(ProductFileTest, AProductDeletedOnAnotherTillIsSkipped) {
    // Another till deleted it: the device holds its tombstone, this index
    // still lists it.
    Product gone = listProduct("p_gone", "ของเก่า", 12);
    seed({gone});
    engine.run(ShopProductPatchStore::archive(*engine.ctx, QString::fromLatin1(kStore), gone));
    // Both rows name the deleted product, and both are skipped. Neither may bring it back, change
    // its price or create a second product under its name, while the unrelated third row still
    // goes in.
    importText(kHeader + QStringLiteral("ของเก่า,,15,,,,,\nของเก่า,,16,,,,,\nใหม่,,5,,,,,\n"));
    EXPECT_EQ(noticeText(), QStringLiteral("นำเข้าแล้ว · ใหม่ 1 · อัปเดต 0 · ข้าม 2"));
    EXPECT_EQ(catalog().byId("p_gone")->price, 12);
}

// A plan of n new products in one new category, as the planner makes it.
std::shared_ptr<const ProductImportPlan> newProductsPlan(const QList<Category>& before, int n) {
    auto plan = std::make_shared<ProductImportPlan>();
    const Category added{"c_new", QStringLiteral("0812345678"), "ใหม่", 20};
    // Every field derives from i, so a test can work out what to expect: i = 60 gives barcode
    // 9000060, price 70 and stock 10.
    for (int i = 0; i < n; ++i) {
        Product p =
            listProduct(QStringLiteral("p_new_%1").arg(i), QStringLiteral("ใหม่ %1").arg(i), 10 + i,
                        {QStringLiteral("9%1").arg(i, 6, 10, QLatin1Char('0'))}, i % 50);
        p.categoryId = added.id;
        p.categoryName = added.name;
        plan->changes.append({p, true, 1, true});
    }
    // The plan carries the complete category list, old ones included, and not just the addition.
    plan->categories = before;
    plan->categories.append(added);
    plan->categoriesAdded = true;
    plan->added = n;
    return plan;
}

TEST_F(ProductFileTest, ALargeImportAppliedInSlicesEndsWithTheWholeFile) {
    // Three full slices and a remainder of 7, so the last slice is a short one.
    const int n = 3 * kImportApplyBatch + 7;
    auto plan = newProductsPlan(cells().read(categoriesProvider), n);
    const qint64 revision = cells().read(catalogRevisionProvider);
    int turns = 0;
    // The callback runs between slices and decides whether to go on: true continues, false stops.
    const QString notice = engine.run(applyProductImport(*engine.ctx, plan, {}, [&turns] {
        ++turns;
        return true;
    }));
    EXPECT_GE(turns, 3) << "the loop gets a turn between slices";
    EXPECT_EQ(notice, productImportNotice(n, 0, 0));
    EXPECT_EQ(catalog().length(), n + 1);
    // The first product, the first one of the second slice and the last one of the short slice:
    // the places where a slicing mistake would show.
    for (int i : {0, kImportApplyBatch, n - 1}) {
        const QString id = QStringLiteral("p_new_%1").arg(i);
        ASSERT_TRUE(catalog().byId(id)) << i;
        EXPECT_EQ(catalog().byBarcode(QStringLiteral("9%1").arg(i, 6, 10, QLatin1Char('0')))->id,
                  id);
        EXPECT_EQ(ledger().of(id), i % 50);
    }
    EXPECT_EQ(cells().read(categoriesProvider).size(), 2);
    // However many slices there are, the revision goes up by one. Raising it per slice would
    // rebuild the views over a half-applied import.
    EXPECT_EQ(cells().read(catalogRevisionProvider), revision + 1) << "views rebuild once";
}

TEST_F(ProductFileTest, AnImportApplyStoppedBetweenSlicesShowsWhatItAppliedAndNoMore) {
    const int n = 3 * kImportApplyBatch;
    auto plan = newProductsPlan(cells().read(categoriesProvider), n);
    const qint64 revision = cells().read(catalogRevisionProvider);
    bool signedIn = true;
    engine.run(applyProductImport(*engine.ctx, plan, {}, [&signedIn] {
        // The shop signs out during the first turn the loop gets.
        signedIn = false;
        return signedIn;
    }));
    // Less the water, this is what went in before the stop: at least one product and at most one
    // slice.
    const qsizetype applied = catalog().length() - 1;
    EXPECT_GT(applied, 0);
    EXPECT_LE(applied, kImportApplyBatch);
    EXPECT_EQ(cells().read(catalogRevisionProvider), revision + 1)
        << "what reached the index reaches the views";
    // The plan's new category is not published when the apply stops early.
    EXPECT_EQ(cells().read(categoriesProvider).size(), 1);
    // Gives any leftover slice time to run, to show that the stop is final and not a pause.
    runFor(100);
    EXPECT_EQ(catalog().length() - 1, applied);
}

TEST_F(ProductFileTest, ExportWritesEveryProductByNameWithTheLedgersStock) {
    // With its one product removed the catalog is empty, and the export says so before asking
    // where to save.
    catalog().remove("p_water");
    touchCatalog(cells());
    press(list, "product_export");
    runFor(30);
    EXPECT_EQ(noticeText(), QStringLiteral("ยังไม่มีสินค้าให้ส่งออก"));
    EXPECT_TRUE(dialogs->suggested.isEmpty());

    seed({listProduct("p_b", "b", 3), listProduct("p_B", "B", 2), listProduct("p_a", "a", 1)});
    // Makes the ledger differ from the stock the product was seeded with, so the 40 read back
    // below can have come only from the ledger.
    ledger().set("p_a", 40);
    touchCatalog(cells());

    notices->hideCurrentSnackBar();
    // Dismissing the save dialog ends quietly. The suggested name is recorded all the same, since
    // it is offered before the answer.
    dialogs->answer = std::nullopt;
    press(list, "product_export");
    runFor(30);
    EXPECT_EQ(noticeText(), QString());
    ASSERT_EQ(dialogs->suggested.size(), 1);
    EXPECT_TRUE(dialogs->suggested[0].endsWith(
        AdminProductsPage::exportFileName(engine.ctx->clock().now().toQDateTime())));
    EXPECT_TRUE(QFileInfo(dialogs->suggested[0]).fileName().startsWith("korvanta-products-2"));

    dialogs->answer = path("out.csv");
    press(list, "product_export");
    ASSERT_TRUE(noticeShown());
    EXPECT_EQ(noticeText(), QStringLiteral("ส่งออก 3 รายการแล้ว"));
    const QList<ProductCsvRow> rows = ProductCsv::parse(readBack(path("out.csv")));
    ASSERT_EQ(rows.size(), 3);
    // Code units: capitals first.
    EXPECT_EQ(rows[0].name, QStringLiteral("B"));
    EXPECT_EQ(rows[1].name, QStringLiteral("a"));
    EXPECT_EQ(rows[1].stock, 40);
    EXPECT_EQ(rows[2].name, QStringLiteral("b"));

    // A folder cannot be written as a file.
    notices->hideCurrentSnackBar();
    // Naming an existing directory makes opening the file fail on any platform, without needing
    // special permissions.
    dialogs->answer = dir.path();
    press(list, "product_export");
    ASSERT_TRUE(noticeShown());
    EXPECT_TRUE(noticeText().startsWith(QStringLiteral("ส่งออกไม่สำเร็จ: บันทึกไฟล์ไม่สำเร็จ")))
        << noticeText().toStdString();
}

TEST_F(ProductFileTest, ALargeExportWrittenInPiecesReadsAsOne) {
    QList<Product> many;
    QHash<QString, double> stock;
    for (int i = 0; i < 5000; ++i) {
        // Quotes and line breaks inside cells cross no piece's edge.
        Product p = listProduct(
            QStringLiteral("p_%1").arg(i),
            QStringLiteral("ชื่อ \"%1\"\nบรรทัด").arg(4999 - i, 4, 10, QLatin1Char('0')), i + 1);
        // Names count down as i goes up, so the export has to reverse the whole list. Padding to
        // four digits makes text order agree with number order.
        many.append(p);
        stock.insert(p.id, i % 7);
    }
    const QString whole = productExportText(many, stock);
    // Both lists are captured by value, so the worker thread owns its copies. The true asks for
    // the piecewise writing, which must give the same text as the plain call above.
    const QString pieces = engine.run(platform::onWorker<QString>(
        [many, stock] { return productExportText(many, stock, true); }));
    EXPECT_EQ(pieces, whole);
    // Each name holds a line break, so counting lines would give more than 5000. The parser has to
    // keep quoted breaks inside their cells.
    EXPECT_EQ(ProductCsv::parse(pieces).size(), 5000);
}

TEST_F(ProductFileTest, SampleIsSavedWithoutASession) {
    // Unlike import and export, the sample holds no shop data and works signed out.
    cells().set(sessionProvider, SessionPtr());
    dialogs->answer = path("sample.csv");
    press(list, "product_sample");
    ASSERT_TRUE(noticeShown());
    EXPECT_EQ(noticeText(), QStringLiteral("ดาวน์โหลดไฟล์ตัวอย่างแล้ว"));
    EXPECT_TRUE(dialogs->suggested[0].endsWith("korvanta-products-sample.csv"));
    EXPECT_EQ(ProductCsv::parse(readBack(path("sample.csv"))).size(), 3);

    notices->hideCurrentSnackBar();
    // The same directory trick as in the export test. The failure notice must name the download,
    // not the export.
    dialogs->answer = dir.path();
    press(list, "product_sample");
    ASSERT_TRUE(noticeShown());
    EXPECT_TRUE(noticeText().startsWith(QStringLiteral("ดาวน์โหลดไม่สำเร็จ: ")));
}

}  // namespace
}  // namespace korvanta
