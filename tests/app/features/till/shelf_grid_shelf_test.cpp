// The product shelf on screen: the size controls and a refused size write,
// the empty messages, the header's count texts, taps on tiles (add, pencil,
// arrows, the position prompt, long press), the arrange toggle and its
// notices, a 120-product session across the category strip, and the
// pictures of the shelf at its sizes, in arrange mode and compact.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QToolTip>
#include <cmath>

#include "app/core/shop_scope/device_settings_scope.h"
#include "app/features/admin/products/product_edit_page.h"
#include "app/features/common/thumbs/product_thumb.h"
#include "app/features/till/shelf/shelf_position_prompt.h"
#include "app/features/till/shelf/till_category_strip.h"
#include "app/features/till/shelf_order.h"
#include "app/services/media/product_image_loader.h"
#include "platform/log/log.h"
#include "shelf_grid_fixture.h"

namespace korvanta {
namespace {

using testing::shelfItem;

// Shortcuts that read through the mounted shelf and the open navigator, so a test has to mount
// before using them.
class ShelfScreen : public testing::ShelfGridTest {
public:
    QString emptyText() {
        QWidget* empty = shelf->emptyMessage();
        // Both a missing message and a missing label give an empty string, so comparing with the
        // expected text also proves that the message is there.
        if (!empty) return {};
        auto* label = empty->findChild<QLabel*>(QStringLiteral("product_shelf_empty_text"));
        return label ? label->text() : QString();
    }
    void pressArrange() {
        shelf->arrangeButton()->click();
        step();
    }
    // Gives null if no prompt turns up, so callers assert on it before use.
    MovePositionDialog* prompt() { return waitDialogOn<MovePositionDialog>(nav, 20); }
};

TEST(ShelfCountText, SearchHomeOtherShelfAndArrange) {
    // The cases fix the precedence: arrange mode wins, then a search, then the home shelf, then
    // the bare count. A query of blanks is no search, as the third case shows.
    EXPECT_EQ(ProductShelf::countText(QStringLiteral(" นม "), QStringLiteral("home"), 0, false),
              QStringLiteral("พบ 0 รายการ"));
    EXPECT_EQ(ProductShelf::countText(QString(), QStringLiteral("home"), 12, false),
              QStringLiteral("หน้าแคชเชียร์ 12 รายการ"));
    EXPECT_EQ(ProductShelf::countText(QStringLiteral("  "), QStringLiteral("all"), 3, false),
              QStringLiteral("3 รายการ"));
    EXPECT_EQ(ProductShelf::countText(QString(), QStringLiteral("drinks"), 3, true),
              QStringLiteral("โหมดย้ายตำแหน่ง — ใช้ลูกศรหรือแตะเลข"));
}

TEST_F(ShelfScreen, SizeControlsStopAtTheirBoundsAndARefusedWriteKeepsTheLevel) {
    fill(items(6));
    mountShelf();
    ShelfSizeControls* size = shelf->sizeControls();
    EXPECT_EQ(size->levelLabel()->text(), QStringLiteral("1"));
    EXPECT_FALSE(size->minusButton()->isEnabled());
    // The button is disabled, and click() on a disabled button does nothing, so the level must
    // still be 0. Levels count from 0 and the label from 1.
    size->minusButton()->click();
    step();
    EXPECT_EQ(shelf->level(), 0);
    const int columnsAt0 = view()->metrics().columns;
    // One click more than there are steps: four lead from level 0 to 4, and the fifth meets a
    // disabled button.
    for (int i = 0; i < 5; ++i) {
        size->plusButton()->click();
        step();
    }
    EXPECT_EQ(shelf->level(), 4);
    EXPECT_EQ(size->levelLabel()->text(), QStringLiteral("5"));
    EXPECT_FALSE(size->plusButton()->isEnabled());
    EXPECT_TRUE(size->minusButton()->isEnabled());
    // A higher level means larger tiles, so fewer fit side by side.
    EXPECT_LT(view()->metrics().columns, columnsAt0);
    // Shows that successful writes are silent, so the notice further down can only come from the
    // refused one.
    EXPECT_EQ(noticeText(), QString());

    // Refused only now, after the earlier steps were stored, so that a single write fails.
    engine.prefs->faults().refuseWrites(DeviceSettingsScope::shelfSizeKey(std::nullopt));
    size->minusButton()->click();
    runFor(200);
    EXPECT_EQ(noticeText(), QStringLiteral("จำขนาดรายการบนเครื่องไม่สำเร็จ กรุณาลองอีกครั้ง"));
    EXPECT_EQ(notices->current()->durationMs, 4000);
    // The shelf still goes from 4 to 3 and the label to "4": a failed write costs the memory of
    // the size, not the change on screen.
    EXPECT_EQ(shelf->level(), 3);
    EXPECT_EQ(size->levelLabel()->text(), QStringLiteral("4"));
}

TEST_F(ShelfScreen, EmptyMessagesByCatalogStateShelfAndSearch) {
    // Empty and not ready: the shelf must say it is loading, not that nothing was found.
    fill({}, false);
    mountShelf();
    EXPECT_EQ(emptyText(), QStringLiteral("กำลังโหลดสินค้า…"));

    // Home with an empty catalog is not the home hint.
    fill({});
    EXPECT_EQ(emptyText(), QStringLiteral("ไม่พบสินค้า"));

    // Products, none marked for the till.
    fill({shelfItem(1, 10, false), shelfItem(2, 10, false)});
    EXPECT_EQ(emptyText(), QStringLiteral("ยังไม่ได้เลือกสินค้าสำหรับหน้าแรก"));
    auto* hint =
        shelf->emptyMessage()->findChild<QLabel*>(QStringLiteral("product_shelf_empty_hint"));
    ASSERT_TRUE(hint);
    // Counts the products in the whole catalog, while the header's count below is for the home
    // shelf alone and stays at 0.
    EXPECT_EQ(hint->text(), QStringLiteral("มีสินค้าในระบบ 2 รายการ ค้นหาหรือสแกนบาร์โค้ดเพื่อขายได้"));
    EXPECT_EQ(shelf->countLabel()->text(), QStringLiteral("หน้าแคชเชียร์ 0 รายการ"));
    // The button changes the shelf's category cell, so both products appear and the empty message
    // goes away.
    press(shelf, "product_shelf_show_all");
    step();
    EXPECT_EQ(cells().read(shelfCategoryProvider), QStringLiteral("all"));
    EXPECT_EQ(shelf->emptyMessage(), nullptr);
    EXPECT_EQ(shelf->countLabel()->text(), QStringLiteral("2 รายการ"));
    EXPECT_EQ(model()->rowCount(), 2);

    // The shelf still has products, but a search without a match has to give the plain not-found
    // text and the search form of the count.
    cells().set(shelfQueryProvider, QStringLiteral("ไม่มีแน่นอน"));
    step();
    EXPECT_EQ(shelf->countLabel()->text(), QStringLiteral("พบ 0 รายการ"));
    EXPECT_EQ(emptyText(), QStringLiteral("ไม่พบสินค้า"));
}

TEST_F(ShelfScreen, TapsAddThePencilNeedsADoubleTapAndOnlyForTheShopsProducts) {
    Product other = shelfItem(3);
    // A different shop's id: the product is shown and can be sold, but must not be editable.
    other.storeId = QStringLiteral("0899999999");
    fill({shelfItem(1, 12.5), shelfItem(2), other});
    mountShelf();
    ASSERT_EQ(model()->rowCount(), 3);
    tapTile(0);
    tapTile(0, TileHit::add);
    // One from the tile's body and one from its add button.
    EXPECT_EQ(cartQty(QStringLiteral("p001")), 2);

    EXPECT_TRUE(view()->tileContext(0).canEdit);
    EXPECT_FALSE(view()->tileContext(2).canEdit);
    // An empty rectangle leaves nothing to hit, so the missing pencil is a matter of layout as
    // well as of the edit flag.
    EXPECT_TRUE(view()->tileLayout(2).pencil.isEmpty());

    auto tooltipAt = [&](QPoint at) {
        // Asks for the tooltip directly, without waiting for a hover. An empty result means that
        // none is visible.
        QHelpEvent help(QEvent::ToolTip, at, view()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view()->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(tooltipAt(centreOf(1, TileHit::add)), QStringLiteral("เพิ่ม สินค้า 2"));
    EXPECT_EQ(tooltipAt(centreOf(1, TileHit::pencil)), QStringLiteral("แตะสองครั้งเพื่อแก้ไข สินค้า 2"));
    // The tooltip is shared by the whole application, so it is put away before the taps that
    // follow.
    QToolTip::hideText();

    registerProductEditor(*engine.ctx);
    // Whether the pencil opened the editor (which is then closed again).
    auto editorOpened = [&] {
        // Closes the editor it finds, so the shelf is on top again and the next call reports a new
        // opening, not the old one.
        step();
        platform::Route* r = nav->currentRoute();
        const bool opened = r && qobject_cast<ProductEditPage*>(r->widget());
        if (opened) r->close();
        step();
        return opened;
    };
    // A single tap on the pencil must do nothing at all: it neither opens the editor nor falls
    // through to the tile and adds the product.
    tapTile(1, TileHit::pencil);
    EXPECT_EQ(cartQty(QStringLiteral("p002")), 0);
    EXPECT_FALSE(editorOpened());
    doubleTap(view()->viewport(), centreOf(1, TileHit::pencil));
    EXPECT_TRUE(editorOpened());
    // doubleTap begins with a full single tap, so this also shows that the first half added
    // nothing.
    EXPECT_EQ(cartQty(QStringLiteral("p002")), 0);
    // Enter on the pencil with the keyboard focus opens it too.
    view()->setFocus();
    view()->setFocusTile(1, TileFocusPart::pencil);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Key events go to the view itself, unlike the mouse events, which go to its viewport.
    QApplication::sendEvent(view(), &enter);
    EXPECT_TRUE(editorOpened());

    // A screen reader sees one button per tile and the pencil as one
    // labelled button whose activation opens the editor.
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(view());
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->childCount(), 3);
    QAccessibleInterface* tile = grid->child(1);
    EXPECT_EQ(tile->role(), QAccessible::Button);
    EXPECT_EQ(tile->text(QAccessible::Name), QStringLiteral("สินค้า 2 ฿10"));
    ASSERT_EQ(tile->childCount(), 1);
    QAccessibleInterface* pencil = tile->child(0);
    EXPECT_EQ(pencil->text(QAccessible::Name), QStringLiteral("แก้ไข สินค้า 2"));
    EXPECT_EQ(pencil->text(QAccessible::Description),
              QStringLiteral("แตะสองครั้งติดกันที่ปุ่มดินสอเพื่อแก้ไขสินค้า"));
    EXPECT_EQ(pencil->parent(), tile);
    // One press action is enough here; the double tap guards the pencil against stray touches, not
    // this route.
    pencil->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(editorOpened());
    EXPECT_EQ(grid->child(2)->childCount(), 0);  // another shop's product
    // The tile has no pencil child, yet pressing it still adds the product to the cart.
    grid->child(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(cartQty(QStringLiteral("p003")), 1);
}

TEST_F(ShelfScreen, ArrangeModeMovesByArrowAndByTypedPosition) {
    fill(items(5));
    mountShelf();
    pressArrange();
    EXPECT_TRUE(cells().read(shelfArrangeModeProvider));
    EXPECT_EQ(noticeText(), QStringLiteral("โหมดย้ายตำแหน่ง — สินค้าและหมวดหมู่"));
    EXPECT_EQ(notices->current()->durationMs, 1000);
    EXPECT_EQ(shelf->countLabel()->text(), QStringLiteral("โหมดย้ายตำแหน่ง — ใช้ลูกศรหรือแตะเลข"));
    // The first tile's back arrow and the last one's forward arrow do nothing.
    tapTile(0, TileHit::back);
    tapTile(4, TileHit::forward);
    // In arrange mode a tap on the body opens the position prompt, so this shows that the idle
    // arrows at both ends do not pass their tap on to the tile.
    EXPECT_FALSE(dialogOpen());
    EXPECT_EQ(shelfIds(), (QStringList{"p001", "p002", "p003", "p004", "p005"}));
    // A tap no longer adds, and no pencil shows.
    EXPECT_FALSE(view()->tileContext(0).canEdit);

    tapTile(0, TileHit::forward);
    EXPECT_EQ(shelfIds().mid(0, 2), (QStringList{"p002", "p001"}));
    // p001 now sits in row 1, so its back arrow undoes the move. Rows name places on the shelf,
    // not products.
    tapTile(1, TileHit::back);
    EXPECT_EQ(shelfIds().first(), QStringLiteral("p001"));

    // The position number opens the prompt; out-of-range entries keep it open.
    tapTile(0, TileHit::position);
    MovePositionDialog* dialog = prompt();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("ย้าย \"สินค้า 1\""));
    EXPECT_EQ(dialog->field()->text(), QStringLiteral("1"));
    // With five products the valid entries are 1 to 5: one value just below, one just above and
    // one with no number.
    for (const char* bad : {"0", "6", ""}) {
        dialog->field()->setText(QString::fromLatin1(bad));
        press(dialog, "move_position_confirm");
        EXPECT_TRUE(dialogOpen()) << bad;
        EXPECT_EQ(noticeText(), QStringLiteral("ใส่ตัวเลข 1–5")) << bad;
    }
    // Enter on an invalid entry is silent.
    notices->hideCurrentSnackBar();
    // The old notice has to be gone first, or the check for silence after Enter would read the one
    // left by the loop.
    step();
    dialog->field()->setText(QStringLiteral("9"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(dialog->field(), &enter);
    step();
    EXPECT_TRUE(dialogOpen());
    EXPECT_EQ(noticeText(), QString());
    // Blanks around the number are accepted. Positions count from 1, so entry 3 puts the product
    // at index 2.
    dialog->field()->setText(QStringLiteral(" 3 "));
    press(dialog, "move_position_confirm");
    // The dialog does not have to close within the same step, so the order is read once it is
    // gone.
    runUntil([&] { return !dialogOpen(); }, 50);
    step();
    EXPECT_EQ(shelfIds().indexOf(QStringLiteral("p001")), 2);
    // None of the taps on this product in arrange mode reached the cart.
    EXPECT_EQ(cartQty(QStringLiteral("p001")), 0);

    // Cancelling moves nothing.
    tapTile(4);
    // Opened by a tap on the tile's body this time, not on its position number.
    dialog = prompt();
    ASSERT_TRUE(dialog);
    press(dialog, "move_position_cancel");
    runUntil([&] { return !dialogOpen(); }, 50);
    EXPECT_EQ(shelfIds().indexOf(QStringLiteral("p001")), 2);

    pressArrange();
    EXPECT_FALSE(cells().read(shelfArrangeModeProvider));
    // Leaving arrange mode is what brings up the notice that the order is saved.
    EXPECT_EQ(noticeText(), QStringLiteral("บันทึกลำดับแล้ว — เปิดแอปใหม่ก็ยังอยู่"));
}

TEST_F(ShelfScreen, PhotosShowTheirPlaceholdersAndALongPressOpensThePreview) {
    using State = ProductTilePhoto::State;
    Product photo = shelfItem(1);
    photo.imageUrl = testing::pictureDataUrl();
    Product blank = shelfItem(2);
    // Blanks alone count as having no picture, so the tile shows its no-picture state without
    // trying a load.
    blank.imageUrl = QStringLiteral("   ");
    Product local = shelfItem(3);
    local.imageUrl = QStringLiteral("file:///etc/hostname");
    fill({photo, blank, local});
    mountShelf();
    // A local file is refused at once, without a load.
    EXPECT_EQ(view()->photoState(2), State::failed);
    // The result is not used: if decoding runs out of rounds, the next check fails and names the
    // state it found.
    untilDecoded([&] { return view()->photoState(0) == State::shown; });
    EXPECT_EQ(view()->photoState(0), State::shown);
    EXPECT_EQ(view()->photoState(1), State::none);  // "ยังไม่มีรูป"

    // Holds for exactly the long-press time, so the limit itself must already count as a long
    // press.
    tapTile(0, TileHit::photo, ProductThumb::kLongPressMs);
    auto* preview = waitDialogOn<ProductImagePreview>(nav, 20);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->windowTitle(), QStringLiteral("รูปสินค้า"));
    EXPECT_EQ(preview->size(), ProductImagePreview::sizeFor(QSize(1280, 800)));
    // The release that ends a long press must not count as a tap and add the product.
    EXPECT_EQ(cartQty(QStringLiteral("p001")), 0);
    // Zoom is clamped to 1 to 4: 9 becomes 4 and 0.2 becomes 1.
    preview->setZoom(9);
    EXPECT_EQ(preview->zoom(), 4);
    preview->setZoom(0.2);
    EXPECT_EQ(preview->zoom(), 1);
    press(preview, "product_preview_close");
    runUntil([&] { return !dialogOpen(); }, 50);

    // The arrange tile tries a blank address and fails to load it.
    pressArrange();
    EXPECT_EQ(view()->photoState(1), State::failed);  // "โหลดรูปไม่ได้"
    EXPECT_EQ(view()->photoState(2), State::failed);
}

TEST_F(ShelfScreen, A120ProductSessionAcrossTheStrip) {
    QList<Product> list;
    // Products 1 to 40 are on the home shelf, which gives the 40 rows there and 120 under all
    // products. i % 4 spreads them over c0 to c3, 30 in each.
    for (int i = 1; i <= 120; ++i)
        list << shelfItem(i, 10 + i, i <= 40, QStringLiteral("c%1").arg(i % 4));
    list[0].imageUrl = testing::pictureDataUrl(QColor(0xF2, 0xB1, 0x34));
    list[5].imageUrl = testing::pictureDataUrl(QColor(0x2B, 0x7A, 0xC9));
    fill(list);
    notices = openNavigatorWithNotices(1280, 800);
    auto* strip = new TillCategoryStrip(*engine.ctx);
    // Built here instead of by mountShelf, because the category strip has to share the page.
    // Assigning the fixture's pointer keeps view(), model() and tapTile() working.
    shelf = new ProductShelf(*engine.ctx);
    auto* layout = new QVBoxLayout(home);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->addWidget(strip);
    // The stretch gives the shelf all the height that the strip leaves over.
    layout->addWidget(shelf, 1);
    runFor(100);
    EXPECT_EQ(model()->rowCount(), 40);
    EXPECT_EQ(shelf->countLabel()->text(), QStringLiteral("หน้าแคชเชียร์ 40 รายการ"));
    // Only the tiles on screen are painted.
    EXPECT_GT(view()->lastPaintedTiles(), 0);
    EXPECT_LT(view()->lastPaintedTiles(), 40);
    picture(window.get(), "shelf_level0.png");

    tapTile(2);
    EXPECT_EQ(cartQty(QStringLiteral("p003")), 1);
    // The second chip stands for all products: tapping it takes the shelf from 40 rows to 120.
    CatChip* all = strip->chips().at(1);
    tap(all, all->rect().center());
    step();
    EXPECT_EQ(model()->rowCount(), 120);
    EXPECT_EQ(shelf->countLabel()->text(), QStringLiteral("120 รายการ"));

    pressArrange();
    step();
    picture(window.get(), "shelf_arrange.png");
    tapTile(0, TileHit::forward);
    EXPECT_EQ(shelfIds().mid(0, 2), (QStringList{"p002", "p001"}));
    pressArrange();
    // The order is kept per shelf, here under the key "all", because the move was made while that
    // shelf was showing.
    EXPECT_EQ(cells().read(shelfOrderByKeyProvider).value(QStringLiteral("all")).mid(0, 2),
              (QStringList{"p002", "p001"}));
    // Row 1 holds p001 after the move. That the tap adds it shows that tiles sell again once
    // arrange mode is off.
    tapTile(1);
    EXPECT_EQ(cartQty(QStringLiteral("p001")), 1);

    for (int i = 0; i < 4; ++i) shelf->sizeControls()->plusButton()->click();
    runFor(50);
    picture(window.get(), "shelf_level4.png");
    // Four clicks down undo the four up and bring the shelf back to level 0.
    for (int i = 0; i < 4; ++i) shelf->sizeControls()->minusButton()->click();
    runFor(50);
}

TEST_F(ShelfScreen, CompactShelfScrollsThePagePiecesWithTheTiles) {
    fill(items(30));
    auto* piece = new QLabel(QStringLiteral("ส่วนหัวของหน้า"));
    // A fixed height gives the checks below a known edge: the tiles have to start at 90 or lower.
    piece->setFixedHeight(90);
    piece->setAlignment(Qt::AlignCenter);
    mountShelf(390, 800, true, {piece});
    runFor(50);
    EXPECT_TRUE(shelf->isCompact());
    EXPECT_EQ(view()->metrics().columns, 2);
    const QRect first = view()->tileRect(0);
    EXPECT_GE(first.top(), 90);
    // 2.6 * 14 + 2 * 11 + 82 = 36.4 + 22 + 82 = 140.4, which rounds to a tile height of 140.
    EXPECT_EQ(first.height(), int(std::lround(2.6 * 14 + 2 * 11 + 82)));
    picture(window.get(), "shelf_compact.png");
    view()->verticalScrollBar()->setValue(200);
    step();
    // Tile rectangles are in viewport coordinates, so scrolling by 200 lifts them by 200. The
    // piece moves from 0 to -200 with them, which shows that the two share one scroll area.
    EXPECT_EQ(view()->tileRect(0).top(), first.top() - 200);
    EXPECT_EQ(piece->mapTo(view()->viewport(), QPoint(0, 0)).y(), -200);
    // The tap point is taken after the scroll, so a hit test that ignored the scroll offset would
    // miss p001.
    tapTile(0);
    EXPECT_EQ(cartQty(QStringLiteral("p001")), 1);
    // Arrange mode in the compact form: arrows and a prompt on the tile.
    pressArrange();
    tapTile(0, TileHit::forward);
    EXPECT_EQ(shelfIds().mid(0, 2), (QStringList{"p002", "p001"}));
    tapTile(0);
    MovePositionDialog* dialog = prompt();
    ASSERT_TRUE(dialog);
    // Cancelled so that the prompt does not stay open over the search that follows.
    press(dialog, "move_position_cancel");
    runUntil([&] { return !dialogOpen(); }, 50);

    // An empty shelf shows its message below the pieces, scrolling with them.
    cells().set(shelfQueryProvider, QStringLiteral("ไม่มีแน่นอน"));
    runFor(30);
    ASSERT_TRUE(shelf->emptyMessage());
    EXPECT_EQ(emptyText(), QStringLiteral("ไม่พบสินค้า"));
    // The message sits in the same leading widget as the pieces, which is why it scrolls with
    // them. Its top at 90 or more keeps it clear of the piece above.
    EXPECT_EQ(shelf->emptyMessage()->parentWidget(), view()->leadingWidget());
    EXPECT_GE(shelf->emptyMessage()->mapTo(view()->leadingWidget(), QPoint(0, 0)).y(), 90);
}

}  // namespace
}  // namespace korvanta
