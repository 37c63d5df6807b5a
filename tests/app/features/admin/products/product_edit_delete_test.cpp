// Deleting from the editor: who may, the cart check, the archive and the
// undo that outlives the page.

#include <QAbstractButton>

#include "platform/log/log.h"
#include "product_edit_fixture.h"

namespace korvanta {
namespace {

using testing::editorProduct;

class ProductEditDeleteTest : public testing::ProductEditTest {
protected:
    // The base signs in and binds the catalog first; seeding then also writes the product's patch,
    // which deleted() reads.
    void SetUp() override {
        ProductEditTest::SetUp();
        product = editorProduct(QStringLiteral("p1"), 10, {QStringLiteral("885")});
        seed({product});
    }
    // Presses delete and answers the question with yes or no.
    void confirm(bool yes) {
        // The call returns while the question is open, so the dialog can be found and answered
        // here. A failed ASSERT ends this helper but not the test.
        page->deleteProduct();
        QDialog* dialog = waitDialog(50);
        ASSERT_NE(dialog, nullptr);
        if (yes) {
            EXPECT_EQ(child<QAbstractButton>(dialog, "product_delete_confirm")->text(),
                      QStringLiteral("ลบสินค้า"));
            EXPECT_EQ(child<QLabel>(dialog, "product_delete_text")->text(),
                      QStringLiteral("ลบ “สินค้า p1” ออกจากรายการสินค้าและหน้าขายของร้านนี้\n"
                                     "ประวัติบิลเดิมยังอยู่"));
        }
        click(dialog, yes ? "product_delete_confirm" : "product_delete_cancel");
        runFor(100);
    }
    // Looks at the stored patch, not the catalog. The patch must exist, which the seeding ensures;
    // a patch without the flag counts as not deleted.
    bool deleted() { return patchOf(product.id)->value("deleted", false); }

    Product product;
};

TEST_F(ProductEditDeleteTest, OnlyTheShopsAdminsAndProductStaffSeeDelete) {
    struct Case {
        bool admin;
        bool right;
        const char* store;
        bool shown;
    };
    // Either being an admin or having the product right is enough, but only in the product's own
    // shop. The last row has both and still sees no button, because it is signed in elsewhere.
    for (const Case& c :
         {Case{false, true, kStore, true}, Case{true, false, kStore, true},
          Case{false, false, kStore, false}, Case{true, true, "0899999999", false}}) {
        signIn(QString::fromLatin1(c.store), c.admin);
        setRights(c.right ? allStaffPermissions() : StaffPermissionSet{});
        auto done = open(product);
        EXPECT_EQ(page->canDelete(), c.shown);
        EXPECT_EQ(child<QWidget>(page, "product_delete")->isVisible(), c.shown);
        // Closes the editor so that the next round finds its own page on top.
        nav->currentRoute()->close();
        runFor(20);
    }
    // A product still being created has nothing to delete.
    auto fresh = open(std::nullopt);
    EXPECT_FALSE(page->canDelete());
}

TEST_F(ProductEditDeleteTest, AProductInTheCartOrANoStaysAndAYesArchivesWithAnUndo) {
    CartLine line;
    line.productId = product.id;
    cart().setLines({line});
    auto done = open(product);
    // The cart is checked even after a yes; the refusal leaves the editor open and its result
    // pending.
    confirm(true);
    EXPECT_EQ(noticeText(), QStringLiteral("สินค้านี้อยู่ในตะกร้า กรุณานำออกจากตะกร้าก่อนลบ"));
    EXPECT_FALSE(done->done);
    // With the cart empty, the "no" is the only thing left that can keep the product.
    cart().setLines({});
    confirm(false);
    EXPECT_FALSE(done->done);
    EXPECT_TRUE(catalog().byId(product.id));

    confirm(true);
    ASSERT_TRUE(done->done);
    EXPECT_EQ(done->value, std::optional<bool>(true));
    EXPECT_FALSE(catalog().byId(product.id));
    // The barcode has to go too, or a scan could still find the deleted product.
    EXPECT_FALSE(catalog().byBarcode(QStringLiteral("885")));
    EXPECT_TRUE(deleted());
    ASSERT_TRUE(notices->current());
    EXPECT_EQ(notices->current()->text, QStringLiteral("ลบสินค้าแล้ว"));
    ASSERT_TRUE(notices->current()->action);
    EXPECT_EQ(notices->current()->action->label, QStringLiteral("เลิกทำ"));

    // Taken before the undo, which must raise it so that listeners learn of the returned product.
    const qint64 revision = cells().read(catalogRevisionProvider);
    notices->current()->action->onPressed();
    runFor(100);
    // Compares the whole product, so a field lost on the way through the archive would show.
    EXPECT_EQ(catalog().byId(product.id), std::optional<Product>(product));
    EXPECT_TRUE(catalog().byBarcode(QStringLiteral("885")));
    EXPECT_FALSE(deleted());
    EXPECT_GT(cells().read(catalogRevisionProvider), revision);
}

TEST_F(ProductEditDeleteTest, UndoAfterSwitchingShopsDoesNothing) {
    auto done = open(product);
    confirm(true);
    ASSERT_TRUE(done->done);
    // A copy, so the action can still be run whatever happens to the notice.
    const PosNoticeAction undo = *notices->current()->action;
    // The undo belongs to the shop it was made in. Under another session it must change neither
    // the stored patch nor the catalog.
    signIn(QStringLiteral("0899999999"));
    undo.onPressed();
    runFor(100);
    EXPECT_TRUE(deleted());
    EXPECT_FALSE(catalog().byId(product.id));
}

TEST_F(ProductEditDeleteTest, AFailedArchiveOrUndoSaysSoAndKeepsTheData) {
    // Set after the fixture has seeded, since the seeding writes to the same row.
    faults().refuseRowWrites(ShopProductPatchStore::keyFor(QString::fromLatin1(kStore)));
    auto done = open(product);
    confirm(true);
    EXPECT_EQ(noticeText(), QStringLiteral("ลบสินค้าไม่ได้ ข้อมูลเดิมยังอยู่"));
    EXPECT_FALSE(done->done);
    // The page must be usable again, because the retry below runs on this same editor.
    EXPECT_FALSE(page->isBusy());
    EXPECT_TRUE(catalog().byId(product.id));
    EXPECT_FALSE(deleted());

    faults().clear();
    confirm(true);
    ASSERT_TRUE(done->done);
    const PosNoticeAction undo = *notices->current()->action;
    // Refused again only after the archive went through, so that the undo alone fails.
    faults().refuseRowWrites(ShopProductPatchStore::keyFor(QString::fromLatin1(kStore)));
    // Has to exist before the undo runs in order to catch its log line.
    platform::LogCapture log;
    undo.onPressed();
    runFor(100);
    EXPECT_TRUE(noticeText().startsWith(QStringLiteral("เลิกทำไม่สำเร็จ: ")))
        << noticeText().toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("product delete undo failed: ")));
    EXPECT_FALSE(catalog().byId(product.id));
}

}  // namespace
}  // namespace korvanta
