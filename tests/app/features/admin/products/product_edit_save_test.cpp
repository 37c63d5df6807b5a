// Saving from the editor: what is refused, what is stored where, and the
// device write that must succeed before the catalog changes.

#include <QKeyEvent>
#include <QRegularExpression>

#include "app/features/common/shelf_cells.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "product_edit_fixture.h"

namespace korvanta {
namespace {

using testing::editorProduct;

// Key presses as the keyboard sends them, so the field's validator applies.
void typeInto(QLineEdit* edit, const QString& text) {
    // One event per character, so a character the field refuses is dropped alone and those after
    // it still arrive.
    for (const QChar c : text) {
        QKeyEvent down(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(edit, &down);
    }
}

// The tests open the page for a product or for none, fill fields by their names and let
// saveAndSettle() carry the save through. They then read the result from the catalog, the ledger,
// the stored patch and the notifications. The handle from open() tells how it went: it is done
// once the page has closed, so a handle not yet done means that the save was refused and the form
// is still there.
class ProductEditSaveTest : public testing::ProductEditTest {
protected:
    // The editor's save of product with edit applied to the open page.
    Product saveEdited(const Product& product, const std::function<void()>& edit = {}) {
        auto done = open(product);
        if (edit) edit();
        saveAndSettle();
        // A refused save explains itself in the notice, so that text is printed when this fails.
        EXPECT_TRUE(done->done) << noticeText().toStdString();
        // A missing product becomes an empty one, so the caller's checks fail with values to
        // compare instead of dereferencing nothing.
        return catalog().byId(product.id).value_or(Product{});
    }
};

TEST_F(ProductEditSaveTest, RefusalsLeaveTheFormAndWriteNothing) {
    seed({editorProduct(QStringLiteral("p1"), 10, {QStringLiteral("45678")}),
          editorProduct(QStringLiteral("p2"), 20, {QStringLiteral("222")})});
    struct Case {
        const char* name;
        const char* price;
        const char* barcode;
        const char* notice;
    };
    // Each row breaks one rule and keeps to the others, so the notice can only come from that
    // rule. A lone point reads as 0, and 0045678 clashes with the seeded 45678 because leading
    // zeros do not count.
    for (const Case& c :
         {Case{" ", "10", "", "ใส่ชื่อสินค้า"}, Case{"ขนม", "", "", "ใส่ราคาขายให้มากกว่า 0"},
          Case{"ขนม", ".", "", "ใส่ราคาขายให้มากกว่า 0"}, Case{"ขนม", "0", "", "ใส่ราคาขายให้มากกว่า 0"},
          Case{"ขนม", "5", "0045678", "บาร์โค้ดนี้ใช้กับสินค้าอื่นแล้ว กรุณาเปลี่ยนเลข"}}) {
        SCOPED_TRACE(c.notice);
        auto done = open(std::nullopt);
        fill("product_name", QString::fromUtf8(c.name));
        fill("product_price", QString::fromLatin1(c.price));
        fill("product_barcode", QString::fromLatin1(c.barcode));
        saveAndSettle();
        EXPECT_EQ(noticeText(), QString::fromUtf8(c.notice));
        EXPECT_FALSE(done->done);
        EXPECT_FALSE(page->isBusy());
        // The two seeded products; one more would mean that a refused form was stored.
        EXPECT_EQ(catalog().length(), 2);
        nav->currentRoute()->close();
        runFor(20);
        // Closing the page by its route answers false, whereas a successful save answers true.
        EXPECT_EQ(done->value, std::optional<bool>(false));
    }
    // Its own unchanged first barcode is not tested, even when shared.
    Product shared = editorProduct(QStringLiteral("p3"), 5, {QStringLiteral("222")});
    catalog().upsert(shared);
    EXPECT_EQ(saveEdited(shared).barcodes, QStringList{QStringLiteral("222")});
}

TEST_F(ProductEditSaveTest, ACodeTheEditedProductAlsoCarriesIsStillTestedAgainstTheOthers) {
    // Upserted last, the edited product owns the index's key of "777".
    seed({editorProduct(QStringLiteral("other"), 10, {QStringLiteral("0777")}),
          editorProduct(QStringLiteral("mine"), 10, {QStringLiteral("A"), QStringLiteral("777")})});
    auto done = open(*catalog().byId(QStringLiteral("mine")));
    fill("product_barcode", QStringLiteral("777"));
    saveAndSettle();
    EXPECT_EQ(noticeText(), QStringLiteral("บาร์โค้ดนี้ใช้กับสินค้าอื่นแล้ว กรุณาเปลี่ยนเลข"));
    EXPECT_FALSE(done->done);
    // Typed into the same page after the refusal, so this also shows that a refused save can be
    // corrected and repeated.
    fill("product_barcode", QStringLiteral("778"));
    saveAndSettle();
    EXPECT_TRUE(done->done);
}

TEST_F(ProductEditSaveTest, BarcodesAmountsAndSwitchesAsTheFormSays) {
    Product p = editorProduct(QStringLiteral("p1"), 10, {QStringLiteral("A"), QStringLiteral("B")});
    seed({p});
    EXPECT_EQ(saveEdited(p).barcodes, (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    // Read again from the catalog, so the next edit starts from what the first save stored.
    p = *catalog().byId(p.id);
    Product saved = saveEdited(p, [&] {
        // An emptied barcode field leaves both codes in place, while an emptied cost is stored as
        // 0. The promotion price is typed while its switch is on, and turning the switch off again
        // makes the saved one 0.
        fill("product_barcode", QStringLiteral(""));
        fill("product_cost", QString());
        setSwitch("product_promotion", true);
        fill("product_promo_price", QStringLiteral("8"));
        setSwitch("product_promotion", false);
    });
    EXPECT_EQ(saved.barcodes, (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(saved.cost, 0);
    EXPECT_EQ(saved.promoPrice, 0);
    // A typed code replaces A, the first one; B stays behind it.
    saved = saveEdited(saved, [&] { fill("product_barcode", QStringLiteral("C")); });
    EXPECT_EQ(saved.barcodes, (QStringList{QStringLiteral("C"), QStringLiteral("B")}));
    // The patch on the device holds what the index holds.
    EXPECT_EQ(ShopProductPatchStore::productFromPatch(*patchOf(p.id))->barcodes, saved.barcodes);
}

TEST_F(ProductEditSaveTest, ANewProductIsStoredEverywhereAndAnnounced) {
    auto done = open(std::nullopt);
    fill("product_name", QStringLiteral(" ขนมปัง "));
    fill("product_price", QStringLiteral("25"));
    // Empty stock is saved as 0 and empty category text as the general category, so neither stops
    // the save.
    fill("product_stock", QString());
    fill("product_category", QString());
    // Read before the save; afterwards it only has to be higher, whatever the number of steps.
    const qint64 revision = cells().read(catalogRevisionProvider);
    saveAndSettle();
    ASSERT_TRUE(done->done);
    EXPECT_EQ(done->value, std::optional<bool>(true));
    EXPECT_EQ(noticeText(), QStringLiteral("บันทึกสินค้าแล้ว"));
    ASSERT_EQ(catalog().length(), 1);
    const Product p = catalog().products().first();
    // The anchored pattern makes the whole id match, so a ninth hex digit would fail as well.
    EXPECT_TRUE(
        QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("p_[0-9a-f]{8}")))
            .match(p.id)
            .hasMatch());
    EXPECT_EQ(p.name, QStringLiteral("ขนมปัง"));
    EXPECT_EQ(p.stock, 0);
    EXPECT_EQ(p.categoryId, std::optional<QString>(QStringLiteral("c_misc")));
    EXPECT_EQ(p.categoryName, std::optional<QString>(QStringLiteral("ทั่วไป")));
    EXPECT_GT(cells().read(catalogRevisionProvider), revision);
    const std::optional<platform::Json> patch = patchOf(p.id);
    ASSERT_TRUE(patch);
    EXPECT_FALSE(patch->contains("stockAdjustmentId"));  // never for a new product
    EXPECT_EQ((*patch)["vatConfigured"], true);
    ASSERT_EQ(notes().size(), 1);
    EXPECT_EQ(notes()[0].type, ShopNotificationType::newProduct);
}

TEST_F(ProductEditSaveTest, AnUntouchedStockKeepsWhatSalesMovedAndATypedOneIsAnAdjustment) {
    Product p = editorProduct(QStringLiteral("p1"), 10);
    p.stock = 10;
    seed({p});
    auto done = open(p);
    // The page was opened with 10 in its stock field. As that field is not edited, the save must
    // keep the ledger's 7 and not write 10 back.
    ledger().set(p.id, 7);  // a sale while the page is open
    fill("product_price", QStringLiteral("12"));
    saveAndSettle();
    ASSERT_TRUE(done->done);
    EXPECT_EQ(ledger().of(p.id), 7);
    EXPECT_EQ(catalog().byId(p.id)->stock, 7);
    EXPECT_FALSE(patchOf(p.id)->contains("stockAdjustmentId"));

    // Typing a stock makes the text count: the ledger goes from 7 to 20 and the patch gets an
    // adjustment id.
    const Product saved = saveEdited(*catalog().byId(p.id), [&] { fill("product_stock", "20"); });
    EXPECT_EQ(saved.stock, 20);
    EXPECT_EQ(ledger().of(p.id), 20);
    const QString adjustment = platform::jsonToText((*patchOf(p.id))["stockAdjustmentId"]);
    EXPECT_FALSE(adjustment.isEmpty());
    // A later save with the stock untouched keeps that adjustment id.
    saveEdited(saved, [&] { fill("product_name", QStringLiteral("ใหม่")); });
    // The same id as before, since a save that only renames the product is not a new adjustment.
    EXPECT_EQ(platform::jsonToText((*patchOf(p.id))["stockAdjustmentId"]), adjustment);
}

TEST_F(ProductEditSaveTest, OnlyAPriceThatMovesOnTheSatangLogsAnAdjustment) {
    // Imported amounts may hold more decimals than a typed one.
    Product p = editorProduct(QStringLiteral("p1"), 10.125);
    p.cost = 4.005;
    seed({p});
    Product saved = saveEdited(p, [&] { fill("product_name", QStringLiteral("น้ำ")); });
    EXPECT_EQ(saved.price, 10.125);  // untouched fields keep what is stored
    EXPECT_EQ(saved.cost, 4.005);
    EXPECT_TRUE(notes().isEmpty());
    // The stored price moves from 10.125 to 10.13, but both read 10.13 in a notice, so nothing is
    // announced. The 10.12 that follows is a satang lower and is.
    saved = saveEdited(saved, [&] { fill("product_price", QStringLiteral("10.13")); });
    EXPECT_EQ(saved.price, 10.13);
    EXPECT_TRUE(notes().isEmpty());  // 10.13 as shown before and after
    saveEdited(saved, [&] { fill("product_price", QStringLiteral("10.12")); });
    ASSERT_EQ(notes().size(), 1);
    EXPECT_EQ(notes()[0].title, QStringLiteral("ปรับราคา"));
    EXPECT_EQ(notes()[0].body, QStringLiteral("น้ำ · 10.13 → 10.12 บาท"));
}

TEST_F(ProductEditSaveTest, ASaveChecksItsStockAndStartsTheExpiryScanOnlyWhenNearExpiry) {
    Product soon = editorProduct(QStringLiteral("p1"), 10);
    soon.expiresAt = platform::DateTime::local(2026, 7, 1);  // 30 days from the test's today
    soon.lowStockAlert = true;
    soon.stock = 2;
    Product later = editorProduct(QStringLiteral("p2"), 10);
    // One day later than the other product, 31 days ahead, which is just outside the near-expiry
    // range.
    later.expiresAt = platform::DateTime::local(2026, 7, 2);
    later.lowStockAlert = true;
    later.stock = 2;
    seed({soon, later});
    // The separator is part of the match, so a product whose name merely begins with this one is
    // not counted.
    const auto count = [&](ShopNotificationType type, const Product& p) {
        int n = 0;
        for (const ShopNotification& row : notes())
            if (row.type == type && row.body.startsWith(p.name + QStringLiteral(" · "))) ++n;
        return n;
    };
    // The scan is shop-wide: run after `later`, it would already find `soon`.
    saveEdited(later);
    EXPECT_EQ(count(ShopNotificationType::lowStock, later), 1);
    // The other product is already within range, so a count of 0 shows that this save started no
    // scan.
    EXPECT_EQ(count(ShopNotificationType::nearExpiry, soon), 0);
    saveEdited(soon);
    EXPECT_EQ(count(ShopNotificationType::lowStock, soon), 1);
    EXPECT_EQ(count(ShopNotificationType::nearExpiry, soon), 1);
    // The scan has run by now and still leaves out the product that is 31 days ahead.
    EXPECT_EQ(count(ShopNotificationType::nearExpiry, later), 0);
}

TEST_F(ProductEditSaveTest, CategoryTextResolvesOrMakesOneCategory) {
    cells().set(categoriesProvider,
                QList<Category>{{QStringLiteral("c_drinks"), QString::fromLatin1(kStore),
                                 QStringLiteral("Drinks"), 1}});
    Product p = editorProduct(QStringLiteral("p1"), 10);
    seed({p});
    // Matches the stored category apart from case and spaces, so the product takes its id and its
    // stored spelling.
    Product saved = saveEdited(p, [&] { fill("product_category", QStringLiteral(" drinks ")); });
    EXPECT_EQ(saved.categoryId, std::optional<QString>(QStringLiteral("c_drinks")));
    EXPECT_EQ(saved.categoryName, std::optional<QString>(QStringLiteral("Drinks")));
    saved = saveEdited(saved, [&] { fill("product_category", QStringLiteral(" ขนม ")); });
    const QList<Category> categories = cells().read(categoriesProvider);
    // One category from the start and one made by the second save, which shows that the first save
    // added none.
    ASSERT_EQ(categories.size(), 2);
    EXPECT_EQ(categories[1].name, QStringLiteral("ขนม"));
    EXPECT_EQ(categories[1].sortOrder, 500);
    // The product must point at the entry that was added to the list, not at an id of its own.
    EXPECT_EQ(saved.categoryId, std::optional<QString>(categories[1].id));
}

TEST_F(ProductEditSaveTest, VatIsChangedOnlyWhenTouched) {
    Product p = editorProduct(QStringLiteral("p1"), 10);
    seed({p});
    auto done = open(p);
    // The seeded product has no VAT setting yet, so the page shows its notice; it is then closed
    // without saving.
    EXPECT_TRUE(child<QWidget>(page, "product_vat_notice")->isVisible());
    nav->currentRoute()->close();
    runFor(20);
    EXPECT_FALSE(saveEdited(p).hasVat);
    // An untouched save must not mark VAT as configured, or the notice would no longer reflect
    // that nobody has decided.
    EXPECT_FALSE(patchOf(p.id)->contains("vatConfigured"));

    Product saved = saveEdited(p, [&] {
        press(page, "product_set_vat");
        // Checked inside the edit, so the notice has to go as soon as the button is pressed and
        // not after the save.
        EXPECT_FALSE(child<QWidget>(page, "product_vat_notice")->isVisible());
    });
    EXPECT_TRUE(saved.hasVat);
    EXPECT_EQ((*patchOf(p.id))["vatConfigured"], true);
    // Exempting the product also takes away the VAT that the previous save turned on.
    saved = saveEdited(saved, [&] { setSwitch("product_vat_exempt", true); });
    EXPECT_TRUE(saved.vatExempt);
    EXPECT_FALSE(saved.hasVat);
}

TEST_F(ProductEditSaveTest, TiersAreStoredOnlyWhileWholesaleIsOn) {
    Product p = editorProduct(QStringLiteral("p1"), 10);
    seed({p});
    auto done = open(p);
    setSwitch("product_wholesale", true);
    fill("product_tier_qty", QStringLiteral("10"));
    fill("product_tier_price", QStringLiteral("9"));
    page->addTier();
    fill("product_tier_qty", QStringLiteral("20"));
    fill("product_tier_price", QStringLiteral("9.5"));  // typed, not added
    // The save commits the pair still standing in the fields, so the notice counts 2 tiers
    // although addTier() ran once.
    saveAndSettle();
    ASSERT_TRUE(done->done);
    EXPECT_EQ(noticeText(), QStringLiteral("บันทึกแล้ว (ราคาส่ง 2 เรท)"));
    Product saved = *catalog().byId(p.id);
    EXPECT_EQ(saved.wholesaleTiers, (QList<WholesaleTier>{{10, 9}, {20, 9.5}}));

    saved = saveEdited(saved, [&] {
        // With no price beside it this quantity never becomes a tier, and the form still holds 2.
        fill("product_tier_qty", QStringLiteral("30"));  // a quantity alone
        setSwitch("product_wholesale", false);
        EXPECT_FALSE(child<QWidget>(page, "product_tiers_card")->isVisible());
        setSwitch("product_wholesale", true);
        EXPECT_TRUE(child<QWidget>(page, "product_tiers_card")->isVisible());
        // Switching wholesale off and on hides the card but keeps the tiers in the form. They are
        // left out only when the product is saved with the switch off, as happens next.
        EXPECT_EQ(page->form().tiers.size(), 2);
        setSwitch("product_wholesale", false);
    });
    EXPECT_TRUE(saved.wholesaleTiers.isEmpty());
    EXPECT_FALSE(saved.enableWholesale);
}

// ---- a device write that fails ----------------------------------------------------------

TEST_F(ProductEditSaveTest, AFailedDeviceWriteKeepsThePageAndChangesNothingInMemory) {
    Product p = editorProduct(QStringLiteral("p1"), 10);
    p.stock = 5;
    seed({p});
    const qint64 revision = cells().read(catalogRevisionProvider);

    // Deleted on another till: the stored patch is a tombstone.
    platform::Json tomb = *patchOf(p.id);
    tomb["deleted"] = true;
    ProductPatchMap marked;
    marked.set(p.id, tomb);
    // Writes the tombstone to the device alone. The catalog in memory still has the product, which
    // is how a page can be opened on it and the save be refused later.
    engine.run(ShopProductPatchStore::cacheCommittedStock(*engine.ctx, QString::fromLatin1(kStore),
                                                          marked));
    auto done = open(p);
    fill("product_price", QStringLiteral("99"));
    // Price and stock are both changed, so that the catalog's 10 and the ledger's 5 each show that
    // nothing was applied before the device write.
    fill("product_stock", QStringLiteral("1"));
    saveAndSettle();
    EXPECT_EQ(noticeText(), QStringLiteral("บันทึกสินค้าไม่สำเร็จ: สินค้านี้ถูกลบแล้ว กรุณาโหลดรายการใหม่"));
    EXPECT_FALSE(done->done);
    EXPECT_FALSE(page->isBusy());
    EXPECT_EQ(catalog().byId(p.id)->price, 10);
    EXPECT_EQ(ledger().of(p.id), 5);
    EXPECT_EQ(cells().read(catalogRevisionProvider), revision);
    EXPECT_TRUE(notes().isEmpty());
    // The refused save left the page open, so it is closed by hand before the next one opens.
    nav->currentRoute()->close();
    runFor(20);

    // A refused device write.
    Product q = editorProduct(QStringLiteral("p2"), 10);
    seed({q});
    // Refuses writes to the row that holds this store's patches until the faults are cleared.
    faults().refuseRowWrites(ShopProductPatchStore::keyFor(QString::fromLatin1(kStore)));
    done = open(q);
    fill("product_price", QStringLiteral("99"));
    saveAndSettle();
    // Only the start is compared, since the rest of the text is the reason given by the failed
    // write.
    EXPECT_TRUE(noticeText().startsWith(QStringLiteral("บันทึกสินค้าไม่สำเร็จ: ")))
        << noticeText().toStdString();
    EXPECT_FALSE(done->done);
    EXPECT_EQ(catalog().byId(q.id)->price, 10);
    faults().clear();
    saveAndSettle();  // the same form goes through once the device takes it
    EXPECT_TRUE(done->done);
    EXPECT_EQ(catalog().byId(q.id)->price, 99);
}

TEST_F(ProductEditSaveTest, NumberFieldsCutLongTypingAndTakeOnlyDigitsAndAPoint) {
    auto done = open(std::nullopt);
    auto* price = child<QLineEdit>(page, "product_price");
    price->setFocus();
    typeInto(price, QString(400, u'9'));
    // Of 400 digits the first nine are kept.
    EXPECT_EQ(price->text(), QString(9, u'9'));
    typeInto(price, QStringLiteral(".1234x-"));
    // A point and decimals still fit after nine digits, so the limit applies to the whole part.
    // The decimals stop at two, and the letter and the minus sign are dropped.
    EXPECT_EQ(price->text(), QString(9, u'9') + QStringLiteral(".12"));
    auto* stock = child<QLineEdit>(page, "product_stock");
    // A new product starts with 0 in this field, which would otherwise stand among the typed
    // digits.
    stock->clear();
    typeInto(stock, QStringLiteral("1a2.34567"));
    // Stock takes three decimals where the price takes two. The letter is skipped and the digits
    // around it join to 12.
    EXPECT_EQ(stock->text(), QStringLiteral("12.345"));
}

}  // namespace
}  // namespace korvanta
