/*
 * Checks the hub's tiles as real widgets: how many columns a grid picks for a width, where its
 * cells land, when a tap counts, and how items are paired into two-column rows. Most tests build
 * tiles with the tile helper, give a container a width together with the height it reports for
 * that width, and then read back geometry. Bundled fonts are registered before the widget tests,
 * since tile heights follow from the text. The column rule is a static function and is tested
 * without widgets.
 */
#include "app/features/admin/hub/admin_hub_tile.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <memory>

#include "app/core/ui/fonts.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/admin/hub/admin_hub_menu.h"

using namespace korvanta;

namespace {

// The tile comes back without a parent, so the caller must pass it on to a grid, a row or a smart
// pointer that will free it.
AdminHubTile* tile(const QString& title, const QString& subtitle = QStringLiteral("รายละเอียด"),
                   std::function<void()> onTap = {}) {
    return new AdminHubTile(MaterialIcon::label, title, subtitle, std::move(onTap));
}

QList<AdminHubTile*> tiles(int n) {
    QList<AdminHubTile*> out;
    for (int i = 0; i < n; ++i) out << tile(QStringLiteral("เมนู %1").arg(i));
    return out;
}

// Sends a press and a release at the same point. sendEvent delivers at once, so the tap callback
// has run by the time this returns. On release the pressed-buttons state is already empty, as Qt
// reports it.
void press(QWidget* w, QPoint at) {
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
}

class AdminHubTileTest : public ::testing::Test {
protected:
    void SetUp() override { registerBundledFonts(); }
};

}  // namespace

TEST(AdminHubTileGridColumnsTest, MinimumWidthOrResponsiveColumnsClampedToTheCap) {
    // With a minimum width the count is floor((width + 10) / (min + 10)), the 10 being the gap:
    // 739 gives 749 / 250 = 2 and 740 gives 750 / 250 = 3. Without one, the count steps up at 600
    // and 960. The result stays between 1 and 3 whatever the cap: a cap of 9 still gives 3, and a
    // cap of 0 gives 1.
    const struct {
        int width;
        int cap;
        std::optional<int> min;
        int columns;
    } cases[] = {
        {700, 3, 240, 2},   // floor(710 / 250)
        {1000, 3, 240, 3},  // floor(1010 / 250) = 4, capped
        {739, 3, 240, 2},          {740, 3, 240, 3},          {100, 3, 240, 1},
        {599, 3, std::nullopt, 1}, {600, 3, std::nullopt, 2}, {960, 3, std::nullopt, 3},
        {960, 2, std::nullopt, 2}, {2000, 9, 100, 3},         {500, 0, 100, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AdminHubTileGrid::columnsFor(c.width, c.cap, c.min), c.columns) << c.width;
}

TEST_F(AdminHubTileTest, GridFillsEqualCellsRowByRowWithTenPixelGaps) {
    auto grid = std::make_unique<AdminHubTileGrid>(tiles(4), 3, 240);
    grid->show();
    // No parent layout sizes the grid, so the test asks for the height that fits this width and
    // sets both itself.
    grid->resize(700, grid->heightForWidth(700));
    EXPECT_EQ(grid->columns(), 2);
    const auto t = grid->tiles();
    EXPECT_EQ(t[0]->geometry().topLeft(), QPoint(0, 0));
    EXPECT_EQ(t[1]->x(), 355);  // (700 - 10) / 2 + 10
    EXPECT_EQ(t[0]->width(), 345);
    EXPECT_EQ(t[2]->y(), t[0]->height() + 10);
    EXPECT_EQ(grid->heightForWidth(700),
              t[3]->geometry().bottom() + 1);  // nothing after the last row

    grid->resize(1000, grid->heightForWidth(1000));
    // Now (1000 + 10) / 250 gives 4, capped at 3, so the fourth tile wraps to the start of a
    // second row.
    EXPECT_EQ(grid->columns(), 3);
    EXPECT_EQ(t[3]->geometry().topLeft(), QPoint(0, t[0]->height() + 10));
    EXPECT_EQ(t[3]->width(), t[0]->width());  // the last row keeps the cell width
    EXPECT_GE(t[0]->height(), AdminHubTile::kMinHeight);
}

TEST_F(AdminHubTileTest, ATallTileRaisesItsWholeRowOnly) {
    QList<AdminHubTile*> list = tiles(3);
    // Index 1 puts the long tile in the first row beside a short one. At 520 wide there are two
    // columns of 255, so the subtitle has to wrap.
    list.insert(1, tile(QStringLiteral("ยาวมาก"),
                        QStringLiteral("บรรทัดที่หนึ่งยาวมากมากมากมาก บรรทัดที่สองยาวมากมากมากมาก "
                                       "บรรทัดที่สามยาวมากมากมากมาก")));
    auto grid = std::make_unique<AdminHubTileGrid>(list, 3, 240);
    grid->show();
    grid->resize(520, grid->heightForWidth(520));
    const auto t = grid->tiles();
    ASSERT_EQ(grid->columns(), 2);
    EXPECT_EQ(t[0]->height(), t[1]->height());
    EXPECT_GT(t[1]->height(), AdminHubTile::kMinHeight);
    EXPECT_EQ(t[2]->height(), AdminHubTile::kMinHeight);
    EXPECT_EQ(t[3]->height(), t[2]->height());
}

TEST_F(AdminHubTileTest, TheWholeCardRunsItsTapButAReleaseOutsideDoesNot) {
    int taps = 0;
    std::unique_ptr<AdminHubTile> t(tile(QStringLiteral("รายงาน"), {}, [&] { ++taps; }));
    t->resize(300, 88);
    press(t.get(), QPoint(290, 80));  // on the chevron corner
    // The point lies inside the 300 x 88 card but away from its text, so the tap belongs to the
    // card as a whole.
    EXPECT_EQ(taps, 1);
    QMouseEvent down(QEvent::MouseButtonPress, QPointF(10, 10), t->mapToGlobal(QPointF(10, 10)),
                     Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(t.get(), &down);
    // The release at x = 400 is beyond the 300 wide tile. Qt still sends it to the widget that
    // took the press, so the tile itself must check the position.
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(400, 10), t->mapToGlobal(QPointF(400, 10)),
                   Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(t.get(), &up);
    EXPECT_EQ(taps, 1);
}

TEST_F(AdminHubTileTest, TwoColumnRowsPairItemsAndPadEveryRow) {
    QList<QWidget*> items;
    for (int i = 0; i < 3; ++i) items << tile(QStringLiteral("รายการ %1").arg(i));
    const QList<QWidget*> rows = adminHubTwoColumnRows(items);
    ASSERT_EQ(rows.size(), 2);
    for (QWidget* row : rows) {
        row->show();
        row->resize(610, row->heightForWidth(610));
        // The extra 10 is padding below the tiles, and the last row has it too, unlike the grid,
        // which ends flush with its last tile.
        EXPECT_EQ(row->heightForWidth(610), AdminHubTile::kMinHeight + 10);
    }
    EXPECT_EQ(items[0]->parentWidget(), rows[0]);
    // Half of 610 less the gap is (610 - 10) / 2 = 300, so the second cell starts at 310.
    EXPECT_EQ(items[1]->geometry(), QRect(310, 0, 300, AdminHubTile::kMinHeight));
    // The odd last item keeps half the width beside an empty cell.
    EXPECT_EQ(items[2]->parentWidget(), rows[1]);
    EXPECT_EQ(items[2]->geometry(), QRect(0, 0, 300, AdminHubTile::kMinHeight));
    // The tiles are children of their rows and are freed with them, so items must not be deleted
    // as well.
    qDeleteAll(rows);
}
