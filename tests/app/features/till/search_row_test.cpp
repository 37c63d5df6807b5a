/*
 * Tests the search row in two parts. A table checks the pure layout calculation, which needs no
 * widget, and then a real row is placed on the till page and driven with taps, keys and window
 * widths. The row's box and the search share their text and mode, so keys sent through the hub
 * show in the box and a tap on the box changes the mode of the search. Keys arrive only after
 * registerKeys, and sizes are valid only after showAt has let the layout run.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/features/till/search/till_search_row.h"
#include "search_fixture.h"

namespace korvanta {
namespace {

using Metrics = TillSearchRow::Metrics;

// ---- layout rules ---------------------------------------------------------------

struct LayoutCase {
    const char* name;
    int row;
    // Given apart from the row width because it sets the box height: at scale 1 a 1000 wide row is
    // 64 high on a 1280 screen, while a 700 wide row on an 800 screen gets 56.
    int screen;
    // Large text raises the height only once it needs more room: 56 becomes 58 at scale 2, and 64
    // becomes 79 at scale 3. The button widths do not follow it, since they come from the label
    // widths.
    qreal scale;
    // The extra button takes room from the box, so a 380 wide row stacks with it and stays on one
    // line without it.
    bool keyboard;
    // A button has a minimum width and grows with its label beyond that. In a normal row a label
    // of 30 gives the minimum of 90, while 60 gives 108, which is the label plus 48.
    int scanLabel;
    int priceLabel;
    // On one line the box gets what the buttons and two gaps of 8 leave: 1280 - 90 - 148 - 16 =
    // 1026. Stacked, it gets the whole row. The icon goes when the box is narrow: it shows at 278
    // but not at 208.
    Metrics want;
};

class RowLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(RowLayoutTest, RowWidthDecidesButtonsStackingAndIcon) {
    const LayoutCase& c = GetParam();
    const Metrics m =
        TillSearchRow::metricsFor(c.row, c.screen, c.scale, c.keyboard, c.scanLabel, c.priceLabel);
    EXPECT_EQ(m.boxHeight, c.want.boxHeight);
    EXPECT_EQ(m.compact, c.want.compact);
    EXPECT_EQ(m.stacked, c.want.stacked);
    EXPECT_EQ(m.searchIcon, c.want.searchIcon);
    EXPECT_EQ(m.scanWidth, c.want.scanWidth);
    EXPECT_EQ(m.priceWidth, c.want.priceWidth);
    EXPECT_EQ(m.boxWidth, c.want.boxWidth);
}

// Metrics: boxHeight, compact, stacked, searchIcon, scanWidth, priceWidth, boxWidth.
INSTANTIATE_TEST_SUITE_P(
    Layout, RowLayoutTest,
    ::testing::Values(
        LayoutCase{
            "wideScreen", 1280, 1280, 1, false, 30, 70, {64, false, false, true, 90, 148, 1026}},
        LayoutCase{
            "narrowScreen", 700, 800, 1, false, 30, 70, {56, false, false, true, 90, 148, 446}},
        LayoutCase{"compact", 470, 800, 1, false, 20, 50, {56, true, false, true, 72, 104, 278}},
        LayoutCase{
            "compactNoIcon", 400, 800, 1, false, 20, 50, {56, true, false, false, 72, 104, 208}},
        LayoutCase{"stacked", 350, 800, 1, false, 20, 50, {56, true, true, true, 72, 104, 350}},
        LayoutCase{
            "stackedSmall", 200, 800, 1, false, 20, 50, {56, true, true, false, 72, 104, 200}},
        LayoutCase{
            "keyboardStacks", 380, 800, 1, true, 20, 50, {56, true, true, true, 72, 104, 380}},
        LayoutCase{
            "noKeyboardFits", 380, 800, 1, false, 20, 50, {56, true, false, false, 72, 104, 188}},
        LayoutCase{
            "longLabels", 1000, 1280, 1, false, 60, 120, {64, false, false, true, 108, 168, 708}},
        LayoutCase{
            "largeText", 1000, 800, 2, false, 30, 70, {58, false, false, true, 90, 148, 746}},
        LayoutCase{
            "hugeText", 1000, 1280, 3, false, 30, 70, {79, false, false, true, 90, 148, 746}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the widget -------------------------------------------------------------------

class SearchRowTest : public testing::SearchTest {
protected:
    void SetUp() override {
        SearchTest::SetUp();
        auto* layout = new QVBoxLayout(home);
        // Without margins the row is exactly as wide as the window, which the width checks rely
        // on.
        layout->setContentsMargins(0, 0, 0, 0);
        // keyboardSettings is left unset, so this row has no keyboard button.
        TillSearchRow::Actions actions;
        actions.customPrice = [this] { ++customPrices; };
        row = new TillSearchRow(*search, actions, home);
        layout->addWidget(row);
        layout->addStretch(1);
        QApplication::processEvents();
    }
    // The second round of events lets work posted during the first, such as another layout pass,
    // finish before anything is measured.
    void showAt(int width) {
        window->resize(width, 700);
        QApplication::processEvents();
        QApplication::processEvents();
    }
    // Passes the box to the style, so the answer is the caret width for this widget and not the
    // general one. Zero means that no caret is drawn.
    int caretWidth() {
        QLineEdit* box = row->box();
        return box->style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, box);
    }
    // Sends the events straight to the centre of the box. The release lists no pressed buttons, as
    // Qt reports it once the button is up.
    void tapBox() {
        QLineEdit* box = row->box();
        const QPointF at(box->width() / 2.0, box->height() / 2.0);
        QMouseEvent press(QEvent::MouseButtonPress, at, box->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(box, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, box->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(box, &release);
    }
    // Saves an image only when the directory variable is set; an ordinary run writes nothing.
    void picture(const char* name) {
        if (const QByteArray dir = qgetenv("KORVANTA_SHOT_DIR"); !dir.isEmpty())
            row->grab().save(QString::fromLocal8Bit(dir) + u'/' + QString::fromLatin1(name));
    }

    TillSearchRow* row = nullptr;
    int customPrices = 0;
};

TEST_F(SearchRowTest, TypingClearingAndTheFKeysDriveTheBoxAndItsMode) {
    registerKeys();
    showAt(1280);
    search->focusForScanner();
    EXPECT_EQ(caretWidth(), 0);
    // With this attribute off the box gets no input method, which goes with the hidden caret of
    // scanner mode. The tap below turns both back on.
    EXPECT_FALSE(row->box()->testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_EQ(row->box()->placeholderText(), QStringLiteral("ค้นหาชื่อสินค้า หรือสแกนบาร์โค้ด"));

    tapBox();
    EXPECT_TRUE(search->typingMode());
    EXPECT_TRUE(row->box()->hasFocus());
    EXPECT_EQ(caretWidth(), 2);
    EXPECT_TRUE(row->box()->testAttribute(Qt::WA_InputMethodEnabled));

    auto* clear = child<QToolButton>(row, "till_search_clear");
    EXPECT_FALSE(clear->isVisible());
    typeKeys(QStringLiteral("soap"));
    EXPECT_EQ(row->box()->text(), QStringLiteral("soap"));
    // The clear button is checked after the debounce, when the shelf query has also caught up with
    // the box.
    runFor(TillSearch::kQueryDebounceMs + 10);
    EXPECT_EQ(query(), QStringLiteral("soap"));
    EXPECT_TRUE(clear->isVisible());
    EXPECT_EQ(clear->toolTip(), QStringLiteral("ล้างช่องค้นหา"));

    clear->click();  // typing mode stays
    EXPECT_TRUE(row->box()->text().isEmpty());
    EXPECT_EQ(query(), QString());
    EXPECT_TRUE(search->typingMode());
    EXPECT_FALSE(clear->isVisible());

    pressKey(Qt::Key_Escape);
    EXPECT_TRUE(search->scannerMode());
    EXPECT_EQ(caretWidth(), 0);
    // The text gives the clear button something to remove, so the click shows that clearing keeps
    // the current mode here just as it did in typing mode.
    typeKeys(QStringLiteral("12"));  // captured in scanner mode
    EXPECT_EQ(row->box()->text(), QStringLiteral("12"));
    clear->click();  // scanner mode stays
    EXPECT_TRUE(search->scannerMode());
    pressKey(Qt::Key_F3);
    EXPECT_TRUE(search->typingMode());

    click(row, "till_search_custom_price");
    EXPECT_EQ(customPrices, 1);
    EXPECT_EQ(row->findChild<QToolButton*>(QStringLiteral("till_search_keyboard")), nullptr);
    EXPECT_TRUE(child<QWidget>(row, "till_search_icon")->isVisible());
}

TEST_F(SearchRowTest, NormalCompactAndStackedRows) {
    struct Width {
        int width;
        bool compact;
        bool stacked;
        bool icon;
        const char* file;
    };
    for (const Width w : {Width{1280, false, false, true, "till_search_row_1280.png"},
                          Width{470, true, false, true, "till_search_row_470.png"},
                          Width{300, true, true, true, "till_search_row_300.png"}}) {
        SCOPED_TRACE(w.width);
        showAt(w.width);
        search->onQueryChanged(QString());
        EXPECT_EQ(row->width(), w.width);
        EXPECT_EQ(row->metrics().compact, w.compact);
        EXPECT_EQ(row->metrics().stacked, w.stacked);
        auto* scan = child<QToolButton>(row, "till_search_scan");
        auto* price = child<QToolButton>(row, "till_search_custom_price");
        const int h = row->metrics().boxHeight;
        EXPECT_EQ(h, w.width >= 1200 ? 64 : 56);  // the window is the screen here
        if (w.stacked) {
            // Stacked, the box fills the first line and the buttons share the second, so the
            // height is two lines and one gap.
            EXPECT_EQ(row->height(), 2 * h + TillSearchRow::kGap);
            EXPECT_EQ(scan->y(), h + TillSearchRow::kGap);
            EXPECT_EQ(scan->x(), 0);
            // QRect::right() is x + width - 1, so a button that ends at the row's edge reports one
            // less than the row width.
            EXPECT_EQ(price->geometry().right(), row->width() - 1);
            // The buttons fill the second line in a ratio of about 2 to 3 instead of using the 72
            // and 104 that the metrics give; those would make 0.69, outside the tolerance.
            EXPECT_NEAR(double(scan->width()) / price->width(), 2.0 / 3.0, 0.02);
        } else {
            EXPECT_EQ(row->height(), h);
            EXPECT_EQ(scan->y(), 0);
            EXPECT_EQ(price->geometry().right(), row->width() - 1);
        }
        EXPECT_GE(scan->height(), h);
        EXPECT_EQ(child<QWidget>(row, "till_search_icon")->isVisible(), w.icon);
        picture(w.file);
    }
}

TEST_F(SearchRowTest, TheKeyboardSettingsButtonShowsOnlyWhenItsActionIsGiven) {
    int opened = 0;
    TillSearchRow::Actions actions;
    actions.keyboardSettings = [&] { ++opened; };
    // A second row over the same search, beside the one from SetUp. It has to join the page's
    // layout and have its events processed before its button is used.
    auto* withKeyboard = new TillSearchRow(*search, actions, home);
    home->layout()->addWidget(withKeyboard);
    QApplication::processEvents();
    auto* keyboardButton = child<QToolButton>(withKeyboard, "till_search_keyboard");
    EXPECT_EQ(keyboardButton->toolTip(), QStringLiteral("ตั้งค่าคีย์บอร์ด"));
    keyboardButton->click();
    EXPECT_EQ(opened, 1);
}

}  // namespace
}  // namespace korvanta
