// The category strip (chips, numbering, arrows, the position action, the
// glide of the scroll buttons), the search block over the till's search,
// and the product thumbnail with its placeholders.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include "app/features/common/thumbs/product_thumb.h"
#include "app/features/till/search/till_search.h"
#include "app/features/till/shelf/shelf_position_prompt.h"
#include "app/features/till/shelf/till_category_strip.h"
#include "app/features/till/shelf/till_search_block.h"
#include "app/features/till/shelf_order.h"
#include "app/services/bridge/android_keyboard.h"
#include "shelf_grid_fixture.h"

namespace korvanta {
namespace {

using testing::shelfItem;

// Runs the till's widgets in a window and checks both what they show and what they write into the
// provider cells. A strip test fills the categories first, then mounts the strip, and then taps
// chips or sets cells. Between an action and its check, step() or runUntil() lets the widgets
// catch up. Moves and rebuilds change which category stands at a place, so chips are fetched by
// index each time. The later fixture builds thumbnails in the same kind of window and waits for
// their decoding.
class StripScreen : public testing::ShelfGridTest {
public:
    // Gives category i the id "ci" and the sort number i * 10, so three categories carry 10, 20
    // and 30 and start in the order of their ids. Each gets one product of its own. A second call
    // replaces the whole list, which the one-category check below relies on.
    void categories(int count) {
        QList<Category> list;
        QList<Product> products;
        for (int i = 1; i <= count; ++i) {
            list << Category{QStringLiteral("c%1").arg(i), QString::fromLatin1(kStore),
                             QStringLiteral("หมวดที่ %1").arg(i), i * 10};
            products << shelfItem(i, 10, true, QStringLiteral("c%1").arg(i));
        }
        cells().set(categoriesProvider, list);
        fill(products);
    }
    // Call it once in a test, because it gives home its layout. The stretch under the strip takes
    // up the spare height. The default width suits a few chips, while the scroll test passes 700
    // to make the row overflow.
    TillCategoryStrip* mountStrip(int w = 1280) {
        notices = openNavigatorWithNotices(w, 300);
        strip = new TillCategoryStrip(*engine.ctx);
        auto* layout = new QVBoxLayout(home);
        layout->addWidget(strip);
        layout->addStretch(1);
        step();
        step();
        return strip;
    }
    void arrange(bool on) {
        cells().set(shelfArrangeModeProvider, on);
        step();
    }
    // Chips 0 and 1 are the fixed home and all chips, so with the starting order category cN sits
    // at index N + 1. An index past the end is not handled here, which is why tests assert the
    // size first.
    CatChip* chip(int i) { return strip->chips().at(i); }
    // Reads the derived category list and not the chips, so it shows what a move did to the data
    // even if the strip had not redrawn.
    QStringList order() {
        QStringList ids;
        for (const Category& c : cells().read(systemCategoriesProvider)) ids << c.id;
        return ids;
    }

    // Null until mountStrip(). Adding it to the layout makes home its parent, so no test deletes
    // it.
    TillCategoryStrip* strip = nullptr;
};

TEST_F(StripScreen, ChipsSelectTheirShelfAndLeaveTheSearchAlone) {
    categories(3);
    mountStrip();
    // Three categories plus the two fixed chips. This asserts and does not just expect, since the
    // chip indexes below depend on it.
    ASSERT_EQ(strip->chips().size(), 5);
    EXPECT_EQ(chip(0)->label()->text(), QStringLiteral("หน้าแรก"));
    EXPECT_EQ(chip(1)->label()->text(), QStringLiteral("ทั้งหมด"));
    EXPECT_EQ(chip(2)->label()->text(), QStringLiteral("หมวดที่ 1"));
    EXPECT_TRUE(chip(0)->options().selected);
    // A search text is set before the tap so that the test can tell whether selecting a shelf
    // clears it.
    cells().set(shelfQueryProvider, QStringLiteral("นม"));
    tap(chip(3), chip(3)->label()->geometry().center());
    EXPECT_EQ(cells().read(shelfCategoryProvider), QStringLiteral("c2"));
    EXPECT_EQ(cells().read(shelfQueryProvider), QStringLiteral("นม"));
    EXPECT_TRUE(chip(3)->options().selected);
    // Outside arrange mode a long press does nothing and there are no arrows.
    tap(chip(1), chip(1)->label()->geometry().center(), CatChip::kLongPressMs);
    EXPECT_EQ(cells().read(shelfCategoryProvider), QStringLiteral("c2"));
    // A chip without arrows returns null here, unlike a disabled arrow, which exists and can be
    // asked for its state.
    EXPECT_FALSE(chip(2)->leftArrow());
    EXPECT_FALSE(dialogOpen());
}

TEST_F(StripScreen, ArrangeModeNumbersCategoriesAndGuardsTheEnds) {
    categories(3);
    mountStrip();
    arrange(true);
    EXPECT_EQ(chip(0)->label()->text(), QStringLiteral("หน้าแรก"));
    // The two fixed chips cannot be moved, so they get no arrows and no number even in arrange
    // mode.
    EXPECT_FALSE(chip(0)->leftArrow());
    EXPECT_FALSE(chip(1)->rightArrow());
    EXPECT_EQ(chip(2)->label()->text(), QStringLiteral("1. หมวดที่ 1"));
    EXPECT_EQ(chip(4)->label()->text(), QStringLiteral("3. หมวดที่ 3"));
    // At the ends of the row the arrow is still there but disabled: the first category cannot go
    // left and the last cannot go right.
    EXPECT_FALSE(chip(2)->leftArrow()->isEnabled());
    EXPECT_TRUE(chip(2)->rightArrow()->isEnabled());
    EXPECT_TRUE(chip(3)->leftArrow()->isEnabled());
    EXPECT_FALSE(chip(4)->rightArrow()->isEnabled());

    // Moves c1 one place to the right, from c1, c2, c3 to c2, c1, c3. The number in the label
    // follows the place, so c1 then shows as 2 at chip index 3.
    chip(2)->rightArrow()->click();
    step();
    EXPECT_EQ(order(), (QStringList{"c2", "c1", "c3"}));
    EXPECT_EQ(chip(3)->label()->text(), QStringLiteral("2. หมวดที่ 1"));

    // A lone category is first and last at once, so both of its arrows must be disabled.
    categories(1);
    step();
    ASSERT_EQ(strip->chips().size(), 3);
    EXPECT_FALSE(chip(2)->leftArrow()->isEnabled());
    EXPECT_FALSE(chip(2)->rightArrow()->isEnabled());
}

TEST_F(StripScreen, TheLabelOrALongPressAsksForAPositionInArrangeMode) {
    categories(4);
    mountStrip();
    arrange(true);
    tap(chip(2), chip(2)->label()->geometry().center());
    auto* dialog = waitDialogOn<MovePositionDialog>(nav, 20);
    ASSERT_TRUE(dialog);
    // The tap on the label opened the dialog instead of selecting c1, so the shelf is still the
    // home one.
    EXPECT_EQ(cells().read(shelfCategoryProvider), QStringLiteral("home"));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("ย้ายหมวดหมู่ \"หมวดที่ 1\""));
    EXPECT_EQ(dialog->field()->text(), QStringLiteral("1"));
    // Positions in the dialog count from 1. Entering 3 puts c1 at index 2, which turns c1, c2, c3,
    // c4 into c2, c3, c1, c4.
    dialog->field()->setText(QStringLiteral("3"));
    press(dialog, "move_position_confirm");
    runUntil([&] { return !dialogOpen(); }, 50);
    step();
    EXPECT_EQ(order(), (QStringList{"c2", "c3", "c1", "c4"}));

    // Chip 5 is c4, the fourth category. Pressing 3 pixels from the edge misses the label, so it
    // is the length of the press that opens the dialog.
    tap(chip(5), QPoint(3, chip(5)->height() / 2), CatChip::kLongPressMs);
    dialog = waitDialogOn<MovePositionDialog>(nav, 20);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->field()->text(), QStringLiteral("4"));
    press(dialog, "move_position_cancel");
    runUntil([&] { return !dialogOpen(); }, 50);
    EXPECT_EQ(order(), (QStringList{"c2", "c3", "c1", "c4"}));

    // A short tap beside the label still selects.
    tap(chip(3), QPoint(2, chip(3)->height() / 2));
    // After the move the second category is c3, and that is the one at chip index 3.
    EXPECT_EQ(cells().read(shelfCategoryProvider), QStringLiteral("c3"));
    EXPECT_FALSE(dialogOpen());
}

TEST_F(StripScreen, ScrollButtonsGlideWithinTheRow) {
    categories(30);
    mountStrip(700);
    // The row must overflow by more than one 220 step, or the first glide would already be cut
    // short at the end.
    ASSERT_GT(strip->maxScrollOffset(), 300);
    strip->scrollLeftButton()->click();
    // At offset 0 there is nowhere to go on the left, so the click sets no target at all.
    EXPECT_FALSE(strip->scrollTarget());
    runFor(300);
    EXPECT_EQ(strip->scrollOffset(), 0);

    strip->scrollRightButton()->click();
    EXPECT_EQ(strip->scrollTarget(), 220);
    step(140);
    EXPECT_GT(strip->scrollOffset(), 110);  // ease-out: past half way at half time
    EXPECT_LT(strip->scrollOffset(), 220);
    // With the 140 already run this makes 340, past the full glide of 280. The offset must then be
    // exactly 220 and the target cleared.
    runFor(200);
    EXPECT_EQ(strip->scrollOffset(), 220);
    EXPECT_FALSE(strip->scrollTarget());

    // Only 50 pixels remain, so a full step of 220 would overshoot and the target is held at the
    // end of the row.
    strip->setScrollOffset(strip->maxScrollOffset() - 50);
    strip->scrollRightButton()->click();
    EXPECT_EQ(strip->scrollTarget(), strip->maxScrollOffset());
    runFor(300);
    EXPECT_EQ(strip->scrollOffset(), strip->maxScrollOffset());
    // A rebuild keeps the row where it was.
    const int before = strip->scrollOffset();
    arrange(true);
    EXPECT_EQ(strip->scrollOffset(), before);
    arrange(false);
    EXPECT_EQ(strip->scrollOffset(), before);
}

TEST(MovePositionParse, WholeNumbersInsideTheRangeOnly) {
    // With 5 places, 0 and 6 fall just outside the range. The others are empty, signed,
    // fractional, in exponent form, written with a non-Latin digit, followed by a letter, or too
    // large for an int.
    for (const char* bad : {"0", "6", "", " ", "-1", "2.0", "1e1", "٣", "3a", "99999999999"})
        EXPECT_FALSE(MovePositionDialog::parsePosition(QString::fromUtf8(bad), 5)) << bad;
    // Spaces around the number are dropped, and below a leading zero is accepted, with 5 itself
    // still inside the range.
    EXPECT_EQ(MovePositionDialog::parsePosition(QStringLiteral(" 3 "), 5), 3);
    EXPECT_EQ(MovePositionDialog::parsePosition(QStringLiteral("05"), 5), 5);
}

// A tablet whose typing keyboard is off; counts the settings it opens.
class OffKeyboard : public AndroidKeyboard {
public:
    QCoro::Task<AndroidKeyboardStatus> status() override {
        AndroidKeyboardStatus s;
        s.keyboardUsable = false;
        s.typingKeyboardEnabled = false;
        co_return s;
    }
    // Counts the call instead of opening anything, and reports success whatever the argument is.
    QCoro::Task<bool> openSettings(bool) override {
        ++opened;
        co_return true;
    }
    int opened = 0;
};

TEST_F(StripScreen, SearchBlockShowsTheKeyboardHelpOnlyInTypingModeWithAHelpText) {
    notices = openNavigatorWithNotices(1000, 400);
    auto* search = new TillSearch(home, *engine.ctx);
    int customPrice = 0;
    auto* block = new TillSearchBlock(*engine.ctx, *search, [&customPrice] { ++customPrice; });
    auto* layout = new QVBoxLayout(home);
    layout->addWidget(block);
    step();
    ASSERT_TRUE(block->searchRow());
    EXPECT_EQ(block->layout()->contentsMargins(), QMargins(12, 4, 12, 8));
    // The desktop's keyboard never has a help text.
    search->onSearchFieldTap();
    // Runs the task to its end, so that the help line is judged after the keyboard has answered.
    engine.run(search->openKeyboardSettings());
    block->refreshHelpLine();
    EXPECT_FALSE(block->helpLine());

    // The test keeps its own share of the keyboard, so it can still read the counter after handing
    // it to the engine.
    auto keyboard = std::make_shared<OffKeyboard>();
    installAndroidKeyboard(*engine.ctx, keyboard);
    engine.run(search->openKeyboardSettings());
    search->onSearchFieldTap();
    step();
    block->refreshHelpLine();
    ASSERT_TRUE(block->helpLine());
    EXPECT_EQ(
        block->helpLine()->findChild<QLabel*>(QStringLiteral("till_keyboard_help_text"))->text(),
        QStringLiteral("เครื่องยังไม่ได้เปิดใช้คีย์บอร์ดสำหรับพิมพ์"));
    // The openKeyboardSettings() call above may already have counted, so only the difference made
    // by the button is compared.
    const int before = keyboard->opened;
    press(block, "till_keyboard_help_open");
    runFor(50);
    EXPECT_EQ(keyboard->opened, before + 1);

    // Handing the focus back to the scanner ends typing mode. The help line must go without
    // another refreshHelpLine() call.
    search->focusForScanner();
    step();
    EXPECT_FALSE(block->helpLine());
}

class ThumbScreen : public testing::ShelfGridTest {
public:
    // Opens the window on the first call only, so several thumbnails can be made in one test. With
    // no placeholder factory the thumbnail falls back to its own ProductImageFallback.
    ProductThumb* thumb(const QString& url, ProductThumb::PlaceholderFactory placeholder = {}) {
        if (!nav) notices = openNavigatorWithNotices(400, 400);
        auto* t =
            new ProductThumb(url, QSize(240, 240), ThumbFit::cover, std::move(placeholder), home);
        t->setGeometry(10, 10, 120, 120);
        t->show();
        step();
        return t;
    }
};

TEST_F(ThumbScreen, PicturesLoadAndThePreviousOneStaysWhileTheNextLoads) {
    ProductThumb* t = thumb(testing::pictureDataUrl(Qt::red));
    ASSERT_TRUE(untilDecoded([&] { return t->state() == ProductThumb::State::shown; }));
    EXPECT_EQ(t->picture().pixelColor(0, 0), QColor(Qt::red));
    EXPECT_FALSE(t->placeholder());
    t->setUrl(testing::pictureDataUrl(Qt::blue));
    // Decoding may already be finished here, so the old picture is checked only while the new one
    // is still loading.
    if (t->state() == ProductThumb::State::loading)
        EXPECT_EQ(t->picture().pixelColor(0, 0), QColor(Qt::red));
    ASSERT_TRUE(untilDecoded([&] { return t->state() == ProductThumb::State::shown; }));
    EXPECT_EQ(t->picture().pixelColor(0, 0), QColor(Qt::blue));
}

TEST_F(ThumbScreen, RefusedAndBrokenAddressesShowThePlaceholder) {
    for (const char* url : {"file:///etc/hostname", "qrc:/assets/logo.png",
                            "data:image/png;base64,!!", "data:text/plain,hello", "   "}) {
        ProductThumb* t = thumb(QString::fromLatin1(url));
        // The outcome of the wait is not asserted here, because the next line checks the state and
        // names the address that went wrong.
        untilDecoded([&] { return t->state() == ProductThumb::State::failed; });
        EXPECT_EQ(t->state(), ProductThumb::State::failed) << url;
        auto* fallback = qobject_cast<ProductImageFallback*>(t->placeholder());
        ASSERT_TRUE(fallback) << url;
        EXPECT_EQ(fallback->text(), QStringLiteral("โหลดรูปไม่ได้"));
        // Removes the thumbnail from home before the next address is tried.
        delete t;
    }
    int made = 0;
    ProductThumb* own = thumb(QStringLiteral("file:///etc/passwd"), [&made](QWidget* parent) {
        ++made;
        return new QLabel(QStringLiteral("cart"), parent);
    });
    // The caller's factory must be used once, and its widget must stand in place of the standard
    // fallback.
    EXPECT_EQ(made, 1);
    EXPECT_EQ(qobject_cast<QLabel*>(own->placeholder())->text(), QStringLiteral("cart"));
}

}  // namespace
}  // namespace korvanta
