/*
 * Runs the position editor on its own, without the form page. A detached coroutine opens the
 * dialog and waits for its result, while the test drives the dialog with mouse events, button
 * clicks and direct calls to change(). Boxes are stored as fractions of the content from 0 to 1,
 * so checks convert between fractions, millimetres and pixels. The result arrives in a shared
 * Outcome, which may be read only after finished() has returned true.
 */
#include <QLabel>

#include "app/core/ui/pos_chip.h"
#include "platform/async/async.h"
#include "price_tag_test_support.h"

namespace korvanta {
namespace {

using testing::PriceTagScreenTest;

// Closing the editor leaves the form empty, which looks the same as not having finished yet, so a
// separate flag marks the end.
struct Outcome {
    bool done = false;
    std::optional<PriceTagFormConfig> form;
};

// The form and the shared pointer are taken by value and live in the coroutine, so they outlast
// the call to open() in the fixture. The context is a plain pointer and must stay alive until the
// editor closes.
QCoro::Task<void> runEditor(QWidget* context, PriceTagFormConfig form, double w, double h,
                            std::shared_ptr<Outcome> out) {
    // The form is stored before the flag is set, so a test that sees done can rely on the form
    // being in place.
    out->form = co_await PriceTagPositionEditor::open(context, form, w, h);
    out->done = true;
}

class PositionEditorTest : public PriceTagScreenTest {
public:
    // Each call makes a new Outcome, so the result of an earlier editor cannot be taken for this
    // one's. The null check uses EXPECT because ASSERT needs a function that returns void; callers
    // must therefore test the pointer themselves.
    PriceTagPositionEditor* open(const PriceTagFormConfig& form, double w = 50, double h = 30) {
        outcome = std::make_shared<Outcome>();
        platform::detach(runEditor(home, form, w, h, outcome), QStringLiteral("editor test"));
        PriceTagPositionEditor* e = editor();
        EXPECT_NE(e, nullptr);
        runFor(30);
        return e;
    }
    bool finished() {
        return runUntil([this] { return outcome->done; }, 200);
    }
    // Returns a copy, so a box read earlier keeps its values when the editor changes later. A
    // missing box fails the test and gives an empty box instead of a null dereference.
    static PriceTagFieldBox box(const PriceTagPositionEditor* e, PriceTagField f) {
        const PriceTagFieldBox* b = e->form().fieldBoxes.find(f);
        EXPECT_NE(b, nullptr);
        return b ? *b : PriceTagFieldBox{};
    }
    std::shared_ptr<Outcome> outcome;
};

TEST_F(PositionEditorTest, ScaleCanvasAndGridFollowTheContentSize) {
    // The scale is the smaller of two limits, the available width and a height of 360 pixels. For
    // 50×30 these are 928 / 50 = 18.56 and 360 / 30 = 12, so 12 wins; for 150×20 the width wins
    // with 928 / 150.
    EXPECT_DOUBLE_EQ(PriceTagPositionEditor::scaleFor(928, 50, 30), 12);
    EXPECT_DOUBLE_EQ(PriceTagPositionEditor::scaleFor(928, 150, 20), 928.0 / 150);
    // Lines lie 5 mm apart, which is 60 pixels at this scale, and both edges count: 600 / 60 + 1 =
    // 11 and 360 / 60 + 1 = 7.
    const QList<double> xs = PriceTagGrid::lines(12, 600);
    const QList<double> ys = PriceTagGrid::lines(12, 360);
    ASSERT_EQ(xs.size(), 11);
    ASSERT_EQ(ys.size(), 7);
    EXPECT_DOUBLE_EQ(xs.first(), 0);
    EXPECT_DOUBLE_EQ(xs.last(), 600);
    EXPECT_DOUBLE_EQ(ys.last(), 360);
    // A size off the 5 mm grid stops before its far edge.
    EXPECT_DOUBLE_EQ(PriceTagGrid::lines(10, 520).last(), 500);

    PriceTagPositionEditor* e = open(PriceTagFormConfig{});
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->width(), 960);
    EXPECT_EQ(e->canvas()->size(), QSize(600, 360));
    EXPECT_EQ(e->grid()->geometry(), e->canvas()->geometry());
    EXPECT_DOUBLE_EQ(e->grid()->scale(), 12);
    // The first visible field in order is selected and carries the handle.
    EXPECT_EQ(e->selected(), PriceTagField::shopName);
    QWidget* shop = e->canvas()->element(PriceTagField::shopName);
    ASSERT_NE(shop, nullptr);
    EXPECT_NE(shop->findChild<QWidget*>(QStringLiteral("price_tag_resize_handle")), nullptr);
    // Counting across the whole canvas proves that no other field carries a handle as well.
    EXPECT_EQ(e->canvas()->findChildren<QWidget*>(QStringLiteral("price_tag_resize_handle")).size(),
              1);
    // The editor's own form has free layout on and a box for all six fields from the start,
    // including the category, which is hidden by default.
    EXPECT_EQ(e->form().fieldBoxes.size(), 6);
    EXPECT_TRUE(e->form().freeLayout);
    shot(e, QStringLiteral("price_tag_editor_open"));
}

TEST_F(PositionEditorTest, DragsStopAtTheEdgesAndResizesKeepTheCorner) {
    PriceTagPositionEditor* e = open(PriceTagFormConfig{});
    ASSERT_NE(e, nullptr);
    QWidget* price = e->canvas()->element(PriceTagField::price);
    ASSERT_NE(price, nullptr);
    // Dragging a box starts by selecting it; far right and far up stop at the edges.
    drag(price, QPointF(5, 5), {QPointF(300, 0), QPointF(400, -500)});
    EXPECT_EQ(e->selected(), PriceTagField::price);
    // The two steps add up to 700 pixels right and 500 up on a 600×360 canvas, so both directions
    // run into a limit.
    PriceTagFieldBox b = box(e, PriceTagField::price);
    EXPECT_NEAR(b.x + b.width, 1.0, 1e-9);
    EXPECT_DOUBLE_EQ(b.y, 0);
    // QRect::right() is the last pixel inside the rectangle, one less than the edge, hence the
    // added 1.
    EXPECT_EQ(price->geometry().right() + 1, e->canvas()->width());

    // Shrinking far below the floor stops at 0.04 with the corner in place.
    e->change(PriceTagField::price, QPointF(-0.5, 0.3), false);
    // The move has taken the box away from the top-right corner, which leaves room to grow again
    // later. Its corner is noted here, because no resize below may shift it.
    b = box(e, PriceTagField::price);
    const double x = b.x, y = b.y;
    QWidget* handle = price->findChild<QWidget*>(QStringLiteral("price_tag_resize_handle"));
    drag(handle, QPointF(11, 11), {QPointF(-2000, -2000)});
    b = box(e, PriceTagField::price);
    // The floor is a fraction of the content, so on this canvas it is 24 pixels wide and 14.4
    // high.
    EXPECT_DOUBLE_EQ(b.width, 0.04);
    EXPECT_DOUBLE_EQ(b.height, 0.04);
    EXPECT_DOUBLE_EQ(b.x, x);
    EXPECT_DOUBLE_EQ(b.y, y);
    // Growing past the far edges stops on them, the corner still in place.
    e->change(PriceTagField::price, QPointF(5, 5), true);
    b = box(e, PriceTagField::price);
    EXPECT_NEAR(b.x + b.width, 1.0, 1e-9);
    EXPECT_NEAR(b.y + b.height, 1.0, 1e-9);
    EXPECT_DOUBLE_EQ(b.x, x);
    EXPECT_DOUBLE_EQ(b.y, y);
    shot(e, QStringLiteral("price_tag_editor_resized"));
}

TEST_F(PositionEditorTest, NudgesMoveByATenthOfAMillimetre) {
    PriceTagPositionEditor* e = open(PriceTagFormConfig{});
    ASSERT_NE(e, nullptr);
    // Moving left by a full content width always ends at 0, which gives a known start whatever the
    // default box is.
    e->change(PriceTagField::shopName, QPointF(-1, 0));
    ASSERT_DOUBLE_EQ(box(e, PriceTagField::shopName).x, 0);
    click(e, "price_tag_nudge_left");
    EXPECT_DOUBLE_EQ(box(e, PriceTagField::shopName).x, 0);
    auto* text = child<QLabel>(e, "price_tag_position_text");
    EXPECT_TRUE(text->text().startsWith(QStringLiteral("ชื่อร้าน · ซ้าย 0.0 มม. · บน ")))
        << text->text().toStdString();
    click(e, "price_tag_nudge_right");
    EXPECT_TRUE(text->text().startsWith(QStringLiteral("ชื่อร้าน · ซ้าย 0.1 มม. · บน ")))
        << text->text().toStdString();
    const double y = box(e, PriceTagField::shopName).y;
    click(e, "price_tag_nudge_down");
    // The step is 0.1 mm on either axis, but the box stores a fraction, so a vertical nudge on a
    // 30 mm high label adds 0.1 / 30.
    EXPECT_NEAR(box(e, PriceTagField::shopName).y - y, 0.1 / 30, 1e-12);
    EXPECT_TRUE(text->text().contains(QStringLiteral("\nกว้าง ")));
    EXPECT_TRUE(text->text().endsWith(QStringLiteral(" มม.")));

    // A chip selects its field.
    click(e, "price_tag_chip_barcode");
    EXPECT_EQ(e->selected(), PriceTagField::barcode);
    EXPECT_TRUE(text->text().startsWith(QStringLiteral("บาร์โค้ด · ")));
}

TEST_F(PositionEditorTest, HiddenFieldsKeepTheirBoxesAndNoFieldMeansNoControls) {
    PriceTagFormConfig form;
    form.fieldBoxes.set(PriceTagField::price, PriceTagFieldBox{0.5, 0.5, 0.3, 0.3});
    // withVisibility() returns a changed form, so its result has to be assigned. The box set above
    // must survive the hiding.
    form = form.withVisibility(PriceTagField::price, false);
    PriceTagPositionEditor* e = open(form);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->canvas()->element(PriceTagField::price), nullptr);
    EXPECT_EQ(e->findChild<PosChip*>(QStringLiteral("price_tag_chip_price")), nullptr);
    click(e, "price_tag_apply_positions");
    ASSERT_TRUE(finished());
    ASSERT_TRUE(outcome->form.has_value());
    // This points into the current outcome, which the next open() replaces, so it must not be used
    // after that.
    const PriceTagFieldBox* kept = outcome->form->fieldBoxes.find(PriceTagField::price);
    ASSERT_NE(kept, nullptr);
    EXPECT_DOUBLE_EQ(kept->x, 0.5);
    EXPECT_DOUBLE_EQ(kept->width, 0.3);

    PriceTagFormConfig none;
    for (PriceTagField f : PriceTagFormConfig::defaultFieldOrder())
        none = none.withVisibility(f, false);
    e = open(none);
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(e->selected().has_value());
    EXPECT_TRUE(e->findChildren<PosChip*>().isEmpty());
    // The controls still exist without a selected field and are only hidden, so they are checked
    // with isVisibleTo(), not looked up as missing.
    EXPECT_FALSE(child<QLabel>(e, "price_tag_position_text")->isVisibleTo(e));
    EXPECT_FALSE(child<QWidget>(e, "price_tag_nudge_left")->isVisibleTo(e));
    shot(e, QStringLiteral("price_tag_editor_empty"));
    click(e, "price_tag_apply_positions");
    ASSERT_TRUE(finished());
    ASSERT_TRUE(outcome->form.has_value());
    EXPECT_TRUE(outcome->form->freeLayout);
    EXPECT_EQ(outcome->form->fieldBoxes.size(), 6);
}

TEST_F(PositionEditorTest, CloseReturnsNothingAndResetRestoresTheLayoutsBoxes) {
    PriceTagPositionEditor* e = open(PriceTagFormConfig{});
    ASSERT_NE(e, nullptr);
    e->change(PriceTagField::price, QPointF(0.2, 0.2));
    click(e, "price_tag_editor_close");
    ASSERT_TRUE(finished());
    EXPECT_FALSE(outcome->form.has_value());

    // Both layouts are tried at 60×40, so the reset has to follow the layout and size the editor
    // was opened with and not a fixed set of boxes.
    for (PriceTagLayoutStyle style :
         {PriceTagLayoutStyle::hotSale, PriceTagLayoutStyle::standard}) {
        PriceTagFormConfig form;
        form.layout = style;
        e = open(form, 60, 40);
        ASSERT_NE(e, nullptr);
        // One move and one resize give the reset both a changed position and a changed size to
        // undo.
        e->change(PriceTagField::price, QPointF(0.1, 0.1));
        e->change(PriceTagField::barcode, QPointF(-0.1, 0.05), true);
        click(e, "price_tag_reset_positions");
        const PriceTagBoxMap expected = PriceTagFreeLayout::defaults(form, 60, 40);
        for (const auto& [f, b] : expected.entries()) {
            const PriceTagFieldBox got = box(e, f);
            EXPECT_DOUBLE_EQ(got.x, b.x) << int(style) << " " << int(f);
            EXPECT_DOUBLE_EQ(got.y, b.y) << int(style) << " " << int(f);
            EXPECT_DOUBLE_EQ(got.width, b.width);
            EXPECT_DOUBLE_EQ(got.height, b.height);
        }
        // Each editor is closed and its end awaited before the next one opens, so that editor()
        // cannot find the old dialog.
        click(e, "price_tag_editor_close");
        ASSERT_TRUE(finished());
    }
}

}  // namespace
}  // namespace korvanta
