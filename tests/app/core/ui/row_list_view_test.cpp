/*
 * Checks the empty room that a row list keeps below its last row, and that the scroll bar comes to
 * rest with it. Rows have a fixed height, so the full length is always rows times height plus the
 * room, and the scroll range is that length less the viewport. One test sweeps window heights
 * around the edge where the bar appears; the other changes rows and room on a live view.
 */
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "app/core/ui/pos_row_list_view.h"
#include "support/row_list_test.h"
#include "ui_test_support.h"

namespace korvanta {
namespace {

using testing::GeometryPasses;

// Gives every row the same height, so the expected lengths are simple products that no font or
// style can shift.
class FixedRows : public QStyledItemDelegate {
public:
    explicit FixedRows(int height) : height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {1, height_};
    }

private:
    int height_;
};

class RowListEndRoom : public testing::UiTest {
protected:
    PosRowListView* listOf(int rows, int rowHeight, int endRoom, bool uniform) {
        // Replacing the window deletes the previous view before the model is resized, so only the
        // new view ever sees this case's rows.
        window = std::make_unique<QWidget>();
        PosTheme::applyTo(window.get());
        engine.ctx->attachTo(window.get());
        model_.setRowCount(rows);
        model_.setColumnCount(1);
        auto* view = new PosRowListView(window.get());
        view->setUniformItemSizes(uniform);
        // In batched mode QListView lays out two rows at a time and goes on later from a timer, so
        // the geometry can still change after the window is shown. Adjust makes it lay out again
        // whenever it is resized.
        if (!uniform) {
            view->setLayoutMode(QListView::Batched);
            view->setBatchSize(2);
            view->setResizeMode(QListView::Adjust);
        }
        view->setItemDelegate(new FixedRows(rowHeight));
        view->setModel(&model_);
        view->setEndRoom(endRoom);
        auto* box = new QVBoxLayout(window.get());
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(view);
        return view;
    }
    // Shared by all views of a test; listOf sets its size anew for each case.
    QStandardItemModel model_;
};

struct RoomCase {
    int width;
    int rows;
    int rowHeight;
    int endRoom;
    bool uniform;
};

// Rows that fit the window only without the end room once toggled the scroll
// bar on every pass; each case is swept over window heights from "rows and
// room fit" to "rows alone overflow".
TEST_F(RowListEndRoom, ScrollBarSettlesAndTheRoomScrollsWithTheRows) {
    const RoomCase cases[] = {
        {1280, 5, 160, 80, true}, {1280, 6, 150, 80, true}, {1280, 4, 175, 88, true},
        {390, 5, 160, 80, true},  {390, 1, 96, 8, true},    {1280, 5, 160, 80, false},
        {390, 6, 150, 16, false},
    };
    for (const RoomCase& c : cases) {
        const int rowsHeight = c.rows * c.rowHeight;
        // For 5 rows of 160 with room 80 the heights are 799, 800, 801, 840, 879, 880 and 881. The
        // content is 880 long, so the bar is needed up to 879 and not from 880 on.
        for (const int height :
             {rowsHeight - 1, rowsHeight, rowsHeight + 1, rowsHeight + c.endRoom / 2,
              rowsHeight + c.endRoom - 1, rowsHeight + c.endRoom, rowsHeight + c.endRoom + 1}) {
            SCOPED_TRACE(::testing::Message()
                         << c.width << "x" << height << ", " << c.rows << " rows of " << c.rowHeight
                         << ", room " << c.endRoom << (c.uniform ? "" : ", batched"));
            PosRowListView* view = listOf(c.rows, c.rowHeight, c.endRoom, c.uniform);
            // Attached before the window is shown, so the very first layouts are counted too.
            GeometryPasses passes(view);
            showWindow(c.width, height);
            passes.during(c.uniform ? 0 : 150);
            EXPECT_LE(passes.passes, 8);
            // The first watch may see a few passes while things settle; this second one must see
            // none, which a bar that keeps toggling could not manage. Batched lists are watched
            // for longer because their rows arrive late.
            EXPECT_EQ(passes.during(c.uniform ? 0 : 150), 0);

            QScrollBar* bar = view->verticalScrollBar();
            const bool overflows = rowsHeight + c.endRoom > view->viewport()->height();
            EXPECT_EQ(bar->isVisible(), overflows);
            if (overflows) {
                EXPECT_EQ(bar->maximum(), rowsHeight + c.endRoom - view->viewport()->height());
                bar->setValue(bar->maximum());
                const QRect last = view->visualRect(model_.index(c.rows - 1, 0));
                // QRect::bottom() is the last pixel inside the row, hence the - 1. In a viewport
                // of 840 with room 80, the last row ends at pixel 759, and 840 - 1 - 759 = 80.
                EXPECT_EQ(view->viewport()->height() - 1 - last.bottom(), c.endRoom);
            }
        }
    }
}

// Rows added and taken away keep the room once, never twice.
TEST_F(RowListEndRoom, RoomCountsOnceAcrossNewLayouts) {
    PosRowListView* view = listOf(3, 100, 40, true);
    showWindow(1280, 200);
    QScrollBar* bar = view->verticalScrollBar();
    EXPECT_EQ(bar->maximum(), 300 + 40 - view->viewport()->height());
    model_.insertRows(3, 2);
    QApplication::processEvents();
    // A forced layout on top of the one the new rows caused; a room added on each pass would make
    // the range too long here.
    view->doItemsLayout();
    EXPECT_EQ(bar->maximum(), 500 + 40 - view->viewport()->height());
    view->setEndRoom(60);
    // The new room counts at once, without events being processed, and replaces the old 40 instead
    // of adding to it.
    EXPECT_EQ(bar->maximum(), 500 + 60 - view->viewport()->height());
    model_.removeRows(0, 4);
    QApplication::processEvents();
    view->doItemsLayout();
    // One row of 100 and the room of 60 make 160, which fits the window of 200, so nothing is left
    // to scroll.
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_FALSE(bar->isVisible());
}

}  // namespace
}  // namespace korvanta
