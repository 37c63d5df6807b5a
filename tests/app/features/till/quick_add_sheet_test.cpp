/*
 * Checks how the till turns a barcode, a name and two typed amounts into a new catalog product.
 * The rule tests call the margin, amount and product-building functions directly on plain values,
 * without opening a sheet. The sheet tests open the real widget, wait for its central look-up to
 * end, then type into fields found by object name and click save or close. The started task
 * carries the answer out: a product after a save, an empty optional after a close. A save is also
 * traced into the catalog, its revision, the stock ledger, the notifications and the patch store.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>

#include "app/features/common/shelf_cells.h"
#include "app/features/till/search/quick_add_product_sheet.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/sync/stock_ledger.h"
#include "search_fixture.h"
#include "support/loopback_http_server.h"

namespace korvanta {
namespace {

// ---- pure rules ---------------------------------------------------------------------

TEST(QuickAddRulesTest, MarginHintNeedsBothAmountsAndShowsOneDecimal) {
    struct Case {
        double cost, price;
        // Empty means that no hint may appear at all, which is expected as soon as either amount
        // is 0.
        std::optional<QString> text;
        bool loss;
    };
    // The percentage is taken against the cost, not the price: 80 to 100 is 20 / 80 = 25.0%, and 3
    // to 10 is 7 / 3 = 233.3%. A loss shows its size without a sign, 20 / 100 = 20.0%, and is told
    // apart by the wording and loss(). Equal amounts count as a profit of 0.0%.
    for (const Case& c : {Case{80, 100, QStringLiteral("กำไร 25.0%"), false},
                          Case{100, 80, QStringLiteral("ขาดทุน 20.0%"), true},
                          Case{100, 100, QStringLiteral("กำไร 0.0%"), false},
                          Case{3, 10, QStringLiteral("กำไร 233.3%"), false},
                          Case{0, 100, std::nullopt, false}, Case{80, 0, std::nullopt, false}}) {
        SCOPED_TRACE(c.cost);
        const std::optional<QuickAddMargin> m = quickAddMargin(c.cost, c.price);
        // Has to be fatal: if a hint came back where none is expected, the lines below would
        // dereference an empty text.
        ASSERT_EQ(m.has_value(), c.text.has_value());
        if (!m) continue;
        EXPECT_EQ(m->text(), *c.text);
        EXPECT_EQ(m->loss(), c.loss);
    }
    // Outer spaces are ignored, and text that gives no finite number counts as 0, "inf" included,
    // so it behaves like an empty field.
    for (const auto& [text, value] :
         {std::pair{"12.50", 12.5}, std::pair{" 7 ", 7.0}, std::pair{".", 0.0}, std::pair{"", 0.0},
          std::pair{"abc", 0.0}, std::pair{"inf", 0.0}})
        EXPECT_EQ(quickAddAmount(QString::fromLatin1(text)), value) << text;
}

TEST(QuickAddRulesTest, TheCategoryIsTheTillsOfThatNameElseANewOne) {
    const QList<Category> till{
        {QStringLiteral("c_drink"), QStringLiteral("0812345678"), QStringLiteral("เครื่องดื่ม"), 10},
        {QStringLiteral("c_ice"), QStringLiteral("0812345678"), QStringLiteral("Ice"), 20}};
    struct Case {
        const char* central;  // none: no central item
        const char* id;
        const char* name;
    };
    // The match ignores case and outer spaces and then takes the till's own id and spelling, so "
    // ice " becomes c_ice and "Ice". A name the till lacks is kept and gets newCategoryId. A blank
    // name and an absent central item both end at c_none.
    const Case cases[] = {
        {"เครื่องดื่ม", "c_drink", "เครื่องดื่ม"},
        {"  ice ", "c_ice", "Ice"},
        {"น้ำดื่ม+น้ำแข็ง", "c_new12345", "น้ำดื่ม+น้ำแข็ง"},
        {"  ", "c_none", "ไม่มี"},
        {nullptr, "c_none", "ไม่มี"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.central ? c.central : "no central item");
        QuickAddEntry entry;
        entry.storeId = QStringLiteral("0812345678");
        entry.name = QStringLiteral("น้ำ");
        entry.price = 10;
        entry.categories = till;
        // The id for a possible new category is supplied by the caller, which lets the test expect
        // a fixed value; it may appear in the unmatched row alone.
        entry.newCategoryId = QStringLiteral("c_new12345");
        if (c.central) {
            CentralProduct central;
            central.category = QString::fromUtf8(c.central);
            entry.central = central;
        }
        const Product p = quickAddProduct(entry);
        EXPECT_EQ(p.categoryId, std::optional<QString>(QString::fromUtf8(c.id)));
        EXPECT_EQ(p.categoryName, std::optional<QString>(QString::fromUtf8(c.name)));
    }
}

// The typed name beats the central one, and both name and barcode are trimmed, while unit, picture
// and category come from the central item. The entry lists no till categories, so even a familiar
// name has to take newCategoryId.
TEST(QuickAddRulesTest, TheProductTakesTheCentralItemsData) {
    CentralProduct central;
    central.name = QStringLiteral("น้ำดื่มกลาง");
    central.category = QStringLiteral("เครื่องดื่ม");
    central.unit = QStringLiteral("ขวด");
    central.imageUrl = QStringLiteral("https://img.example/water.jpg");
    QuickAddEntry entry;
    entry.id = QStringLiteral("p_12345678");
    entry.storeId = QStringLiteral("0812345678");
    entry.barcode = QStringLiteral(" 885 ");
    entry.name = QStringLiteral(" น้ำ ");
    entry.price = 12.5;
    // A negative cost must be stored as 0 and not carried into the product.
    entry.cost = -3;
    entry.central = central;
    entry.now = platform::DateTime::utcOf(2026, 6, 1, 3, 0);
    entry.newCategoryId = QStringLiteral("c_abcdef12");
    const Product p = quickAddProduct(entry);
    EXPECT_EQ(p.name, QStringLiteral("น้ำ"));
    EXPECT_EQ(p.barcodes, QStringList{QStringLiteral("885")});
    EXPECT_EQ(p.categoryId, std::optional<QString>(QStringLiteral("c_abcdef12")));
    EXPECT_EQ(p.categoryName, std::optional<QString>(QStringLiteral("เครื่องดื่ม")));
    EXPECT_EQ(p.unit, QStringLiteral("ขวด"));
    EXPECT_EQ(p.imageUrl, central.imageUrl);
    EXPECT_EQ(p.cost, 0);
    EXPECT_EQ(p.stock, 0);
    EXPECT_TRUE(p.trackStock && p.earnPoints && p.showOnCashier);
    EXPECT_FALSE(p.hasVat || p.openPrice || p.byWeight || p.enablePromo || p.online);
    EXPECT_EQ(p.updatedAt, std::optional<platform::DateTime>(entry.now));

    // Without central data, and a blank category from it.
    entry.barcode = QStringLiteral("  ");
    entry.central.reset();
    const Product bare = quickAddProduct(entry);
    // A barcode of spaces must give an empty list, not a list holding one blank code.
    EXPECT_TRUE(bare.barcodes.isEmpty());
    EXPECT_EQ(bare.categoryName, std::optional<QString>(QStringLiteral("ไม่มี")));
    EXPECT_EQ(bare.unit, QStringLiteral("ชิ้น"));
    EXPECT_FALSE(bare.imageUrl.has_value());
    // The entry lost its central item above, so the changed one has to be assigned again before it
    // counts.
    central.category = QStringLiteral("  ");
    entry.central = central;
    EXPECT_EQ(quickAddProduct(entry).categoryName, std::optional<QString>(QStringLiteral("ไม่มี")));
}

// ---- the sheet ----------------------------------------------------------------------

QString pngDataUrl() {
    // The whole PNG travels inside the URL as base64, so showing it needs no image server.
    QImage image(40, 200, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

// Adds the opened sheet to the search fixture. The pointer is renewed by open() and is not cleared
// when the sheet closes, so use it only while that sheet is up.
class QuickAddSheetTest : public testing::SearchTest {
protected:
    // Call this before open(), because the look-up is already running when open() returns.
    void useCentral() {
        // The data URL can be pasted into the JSON text as it is, since neither its prefix nor
        // base64 holds a quote or backslash.
        const QString seed =
            QStringLiteral(R"([{"i": "8850999320014", "n": "น้ำดื่มกลาง", "u": "ขวด",)"
                           R"( "c": "เครื่องดื่ม", "g": "%1"}])")
                .arg(pngDataUrl());
        setCentralSeed(seed.toUtf8());
    }
    // The task cannot be awaited here, as it ends when the sheet closes. One round of events lets
    // the page come up before the sheet is searched for in it.
    std::shared_ptr<testing::Started<std::optional<Product>>> open(const QString& barcode) {
        auto started = testing::startTask(openQuickAddProductSheet(home, barcode));
        QApplication::processEvents();
        sheet = pageOnTop() ? pageOnTop()->findChild<QuickAddProductSheet*>() : nullptr;
        return started;
    }
    bool lookedUp() {
        // A null sheet makes the wait fail instead of being dereferenced.
        return runUntil([&] { return sheet && !sheet->lookingUp(); });
    }
    QString status() { return child<QLabel>(sheet, "quick_add_status")->text(); }

    QuickAddProductSheet* sheet = nullptr;
};

TEST_F(QuickAddSheetTest, AKnownBarcodeFillsTheNameAndSavesAProductOnTheShelfAtOnce) {
    useCentral();
    auto answer = open(QStringLiteral(" 8850999320014 "));
    ASSERT_NE(sheet, nullptr);
    // Read without further pumping, while the look-up is still under way.
    EXPECT_EQ(status(), QString::fromUtf8(QuickAddProductSheet::kLookingUp));
    ASSERT_TRUE(lookedUp());
    EXPECT_EQ(status(), QString::fromUtf8(QuickAddProductSheet::kFoundCentral));
    EXPECT_EQ(child<QLineEdit>(sheet, "quick_add_name")->text(), QStringLiteral("น้ำดื่มกลาง"));
    auto* pictureLabel = child<QLabel>(sheet, "quick_add_picture");
    // The picture may arrive later than the look-up's status, so it has a wait of its own.
    ASSERT_TRUE(runUntil([&] { return !pictureLabel->pixmap().isNull(); }));
    EXPECT_EQ(pictureLabel->pixmap().height(), QuickAddProductSheet::kPictureHeight);
    // The fixed boxes stay "ไม่มี" whatever the central item says.
    EXPECT_EQ(child<QLineEdit>(sheet, "quick_add_unit_value")->text(), QStringLiteral("ไม่มี"));

    type(sheet, "quick_add_cost", QStringLiteral("8"));
    type(sheet, "quick_add_price", QStringLiteral("10"));
    // Cost 8 and price 10 give 2 / 8 = 25.0%.
    EXPECT_EQ(child<QLabel>(sheet, "quick_add_margin")->text(), QStringLiteral("กำไร 25.0%"));
    if (const QByteArray dir = qgetenv("KORVANTA_SHOT_DIR"); !dir.isEmpty())
        pageOnTop()->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/quick_add.png"));
    const qint64 revision = cells().read(catalogRevisionProvider);
    click(sheet, "quick_add_save");
    ASSERT_TRUE(testing::pumpUntil([&] { return answer->done; }));
    // Two layers: the outer optional is filled when the task ends, the inner one when a product
    // was saved. Both must hold before the double dereference.
    ASSERT_TRUE(answer->value && answer->value->has_value());
    const Product p = **answer->value;

    // The pattern is anchored, so an id with anything beyond eight hex digits fails.
    EXPECT_TRUE(
        QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("p_[0-9a-f]{8}")))
            .match(p.id)
            .hasMatch());
    EXPECT_EQ(p.storeId, QString::fromLatin1(kStore));
    EXPECT_EQ(p.barcodes, QStringList{QStringLiteral("8850999320014")});
    ASSERT_TRUE(p.categoryId);
    EXPECT_TRUE(p.categoryId->startsWith(QStringLiteral("c_")));
    // The central category is new to this till, so it must get an id of its own and not the
    // fallback for products without one.
    EXPECT_NE(*p.categoryId, QStringLiteral("c_none"));
    EXPECT_EQ(p.categoryName, std::optional<QString>(QStringLiteral("เครื่องดื่ม")));
    // The till's category chips show the new category, by its id.
    bool chip = false;
    for (const Category& c : cells().read(systemCategoriesProvider))
        chip = chip || (c.id == *p.categoryId && c.name == QStringLiteral("เครื่องดื่ม"));
    EXPECT_TRUE(chip);
    EXPECT_EQ(p.unit, QStringLiteral("ขวด"));
    EXPECT_TRUE(p.imageUrl && p.imageUrl->startsWith(QStringLiteral("data:image/png")));
    EXPECT_EQ(p.price, 10);
    EXPECT_EQ(p.cost, 8);

    // Written everywhere a product edit goes.
    ASSERT_TRUE(catalog().byBarcode(QStringLiteral("8850999320014")).has_value());
    EXPECT_GT(cells().read(catalogRevisionProvider), revision);
    EXPECT_EQ(cells().read(stockLedgerProvider).of(p.id), 0);
    ASSERT_EQ(notifications().size(), 1);
    EXPECT_EQ(notifications()[0].type, ShopNotificationType::newProduct);
    EXPECT_EQ(notifications()[0].title, QStringLiteral("เพิ่มสินค้าใหม่"));
    EXPECT_EQ(notifications()[0].body, QStringLiteral("น้ำดื่มกลาง · ราคา 10 บาท"));
    EXPECT_EQ(notifications()[0].amount, std::optional<double>(10));
    // The patch store's write runs in the background.
    EXPECT_TRUE(runUntil(
        [&] {
            // Each try loads the patches afresh, because the sheet's answer does not wait for this
            // write.
            return engine
                .run(ShopProductPatchStore::loadAll(*engine.ctx, QString::fromLatin1(kStore)))
                .contains(p.id);
        },
        50));
}

TEST_F(QuickAddSheetTest, ANameTypedBeforeTheLookupStaysAndAnUnknownBarcodeIsNewToTheCentral) {
    useCentral();
    auto answer = open(QStringLiteral("8850999320014"));
    // Typed with no wait after open(), so the look-up's result arrives when the name is already
    // filled and must not replace it.
    type(sheet, "quick_add_name", QStringLiteral("น้ำของร้าน"));
    ASSERT_TRUE(lookedUp());
    EXPECT_EQ(child<QLineEdit>(sheet, "quick_add_name")->text(), QStringLiteral("น้ำของร้าน"));
    click(sheet, "quick_add_close");
    ASSERT_TRUE(testing::pumpUntil([&] { return answer->done; }));
    EXPECT_FALSE(answer->value->has_value());

    // An empty barcode is accepted: the sheet reports the item as new, and the saved product has
    // no barcodes and the default unit.
    answer = open(QString());
    ASSERT_TRUE(lookedUp());
    EXPECT_EQ(status(), QString::fromUtf8(QuickAddProductSheet::kNewToCentral));
    EXPECT_FALSE(child<QLabel>(sheet, "quick_add_picture")->isVisible());
    type(sheet, "quick_add_name", QStringLiteral("ของใหม่"));
    type(sheet, "quick_add_price", QStringLiteral("5"));
    EXPECT_FALSE(child<QLabel>(sheet, "quick_add_margin")->isVisible());  // no cost
    click(sheet, "quick_add_save");
    ASSERT_TRUE(testing::pumpUntil([&] { return answer->done; }));
    ASSERT_TRUE(answer->value->has_value());
    EXPECT_TRUE((*answer->value)->barcodes.isEmpty());
    EXPECT_EQ((*answer->value)->unit, QStringLiteral("ชิ้น"));
}

TEST_F(QuickAddSheetTest, RefusalsLeaveTheFormAndStoreNothing) {
    auto answer = open(QStringLiteral("555"));
    ASSERT_TRUE(lookedUp());
    struct Step {
        QString name, price;
        bool right;
        const char* notice;
    };
    // "." reads as 0 and is refused like "0". The last row has a valid name and price, so the
    // missing right is the one thing left to refuse it.
    for (const Step& s :
         {Step{QStringLiteral("ขนม"), QStringLiteral("0"), true, QuickAddProductSheet::kNeedPrice},
          Step{QStringLiteral("ขนม"), QStringLiteral("."), true, QuickAddProductSheet::kNeedPrice},
          Step{QStringLiteral("  "), QStringLiteral("10"), true, QuickAddProductSheet::kNeedName},
          Step{QStringLiteral("ขนม"), QStringLiteral("10"), false,
               QuickAddProductSheet::kNoRight}}) {
        SCOPED_TRACE(s.notice);
        // Starts from the full set in every step, so a right removed for one row does not leak
        // into another.
        StaffPermissionSet rights = allStaffPermissions();
        if (!s.right) rights.erase(StaffPermission::products);
        setRights(rights);
        type(sheet, "quick_add_name", s.name);
        type(sheet, "quick_add_price", s.price);
        click(sheet, "quick_add_save");
        QApplication::processEvents();
        EXPECT_EQ(noticeText(), QString::fromUtf8(s.notice));
        // All rows share one sheet, so a refusal must leave it idle, open and with its text
        // untouched, spaces included.
        EXPECT_FALSE(sheet->saving());
        EXPECT_FALSE(answer->done);
        EXPECT_EQ(child<QLineEdit>(sheet, "quick_add_name")->text(), s.name);
    }
    EXPECT_EQ(catalog().length(), 0);
    EXPECT_TRUE(notifications().isEmpty());
}

TEST_F(QuickAddSheetTest, AmountFieldsTakeNineDigitsAndTwoDecimalsAtMost) {
    auto answer = open(QStringLiteral("555"));
    auto* price = child<QLineEdit>(sheet, "quick_add_price");
    // typeKeys is given no field, so the price field needs the focus first.
    price->setFocus();
    // Of the eleven leading digits the last two are dropped, then the point and two decimals are
    // taken and the third 9 is dropped. In the next input "e" and "-" are skipped, leaving 152.
    testing::SearchTest::typeKeys(QStringLiteral("12345678901.999"));
    EXPECT_EQ(price->text(), QStringLiteral("123456789.99"));
    price->clear();
    testing::SearchTest::typeKeys(QStringLiteral("1e5-2"));
    EXPECT_EQ(price->text(), QStringLiteral("152"));
    // Closing lets the task finish before the fixture is torn down.
    click(sheet, "quick_add_close");
    ASSERT_TRUE(testing::pumpUntil([&] { return answer->done; }));
}

}  // namespace
}  // namespace korvanta
