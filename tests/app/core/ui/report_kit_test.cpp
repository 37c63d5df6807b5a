/*
 * Checks the layout arithmetic of the report card grid, its real placement of cards, and the link
 * between the period selector and the shared report period. The grid turns a width into a column
 * count, and from that into card widths and row heights, with gaps of 12. The selector both writes
 * the provider and follows it, so the last test goes through each direction in turn.
 */
#include "app/core/ui/report_kit.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/core/report_period.h"
#include "app/core/ui/pos_period_selector.h"
#include "ui_test_support.h"

namespace korvanta {
namespace {

using platform::DateTime;

// The card width is what the gaps leave, shared out evenly: (500 - 12) / 2 = 244 and (1000 - 24) /
// 3 = 325.33. For 504 the count is 516 / 252, rounded down to 2, and the width (504 - 12) / 2 =
// 246.
TEST(ReportCardGrid, ColumnsAndWidthsFollowTheMinimumCardWidth) {
    struct Case {
        int width, minWidth, maxColumns, columns;
        double cardWidth;
    };
    const Case cases[] = {
        {500, 240, 3, 2, 244},                  // (500 + 12) / 252 = 2
        {200, 240, 3, 1, 200},                  // never below one column
        {1000, 240, 3, 3, 325.33333333333331},  // clamped to the maximum
        {504, 240, 3, 2, 246},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const int columns = ReportCardGrid::columnsFor(c.width, c.minWidth, c.maxColumns);
        EXPECT_EQ(columns, c.columns);
        EXPECT_DOUBLE_EQ(ReportCardGrid::cardWidthFor(c.width, columns), c.cardWidth);
    }
}

class ReportKitTest : public testing::UiTest {};

TEST_F(ReportKitTest, TheGridPlacesCardsInRows12Apart) {
    QList<QWidget*> cards;
    for (int i = 0; i < 3; ++i) {
        auto* card = new QLabel(QStringLiteral("บัตร %1").arg(i));
        // A fixed height makes every row exactly 60, whatever the font.
        card->setFixedHeight(60);
        cards.append(card);
    }
    auto* grid = new ReportCardGrid(cards, 240, 3, window.get());
    // No layout manages the grid here, so its size is set by hand from its own height for that
    // width.
    grid->setGeometry(0, 0, 500, grid->heightForWidth(500));
    showWindow(500, 400);
    EXPECT_EQ(grid->columns(), 2);
    EXPECT_EQ(cards[0]->geometry(), QRect(0, 0, 244, 60));
    // The second card starts at 244 + 12 = 256, and the third wraps to the next row at 60 + 12 =
    // 72.
    EXPECT_EQ(cards[1]->geometry(), QRect(256, 0, 244, 60));
    EXPECT_EQ(cards[2]->geometry(), QRect(0, 72, 244, 60));
    EXPECT_EQ(grid->heightForWidth(500), 132);
    // At 200 there is one column, so three rows and two gaps give 204. Asking about another width
    // does not need the grid to be resized.
    EXPECT_EQ(grid->heightForWidth(200), 3 * 60 + 2 * 12);
}

// A card whose content grows after it was placed takes its row with it.
TEST_F(ReportKitTest, TheGridFollowsACardThatGrows) {
    auto* card = new QWidget;
    auto* column = new QVBoxLayout(card);
    auto* first = new QLabel(QStringLiteral("หนึ่ง"));
    first->setFixedHeight(40);
    column->addWidget(first);
    auto* grid = new ReportCardGrid({card}, 240, 3, window.get());
    auto* page = new QVBoxLayout(window.get());
    page->addWidget(grid);
    page->addStretch();
    showWindow(500, 400);
    // Read after showing, when the card has its first real height to compare with.
    const int before = card->height();

    auto* second = new QLabel(QStringLiteral("สอง"));
    second->setFixedHeight(50);
    column->addWidget(second);
    drain();
    // At least 50 more, since the column's own spacing may add to the new label's height.
    EXPECT_GE(card->height(), before + 50);
    EXPECT_GE(grid->height(), card->height());
}

TEST_F(ReportKitTest, ThePeriodSelectorWritesAndFollowsTheReportPeriod) {
    engine.time.setNow(DateTime::utcOf(2026, 6, 1, 3, 0));
    platform::ProviderContainer& cells = engine.ctx->providers();
    // Set before the selector is built, so its first period has to come from the provider.
    cells.set(reportPeriodProvider, ReportPeriod::month(QDate(2026, 3, 1)));
    auto* selector = new ReportPeriodSelector(*engine.ctx, window.get());
    showWindow(900, 300);
    EXPECT_EQ(selector->selector()->keyPrefix(), QStringLiteral("report"));
    EXPECT_EQ(selector->selector()->period().start(), QDate(2026, 3, 1));

    // From selector to provider: the choice can be read back at once.
    selector->selector()->selectUnit(ReportPeriodUnit::year);
    EXPECT_EQ(cells.read(reportPeriodProvider).unit(), ReportPeriodUnit::year);

    cells.set(reportPeriodProvider, ReportPeriod::month(QDate(2026, 5, 1)));
    // From provider to selector: the change is followed only once queued work has run.
    drain();
    EXPECT_EQ(selector->selector()->period().start(), QDate(2026, 5, 1));
}

}  // namespace
}  // namespace korvanta
