// The till menu editor on a navigator: its rows and their buttons, moves by
// button and by dragging the handle, and what it answers.

#include "app/features/till/till_menu_editor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollArea>

#include "app/core/ui/pos_button.h"
#include "platform/async/async.h"
#include "support/screen_test.h"

namespace korvanta {
namespace {

// done is kept apart from order because an empty order is also a valid answer: cancelling leaves
// nullopt, the same as before the editor closes.
struct Outcome {
    bool done = false;
    std::optional<QList<TillMenu>> order;
};

// The arguments are taken by value so the coroutine owns them while it waits on the dialog. done
// is set after order, so a test that sees done can read the answer.
QCoro::Task<void> runEditor(QWidget* context, QList<TillMenu> order, std::shared_ptr<Outcome> out) {
    out->order = co_await TillMenuEditor::open(context, order);
    out->done = true;
}

// Takes a global point and maps it to w, so a drop position outside the widget can be used. A
// release reports no buttons held, as Qt does when the last button goes up.
void mouse(QWidget* w, QEvent::Type type, QPointF global, Qt::MouseButton button) {
    const QPointF local = w->mapFromGlobal(global);
    QMouseEvent e(type, local, global, button,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button),
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

class TillMenuEditorTest : public testing::NavigatorScreenTest {
public:
    // A null dialog only records a failure here, since a function with a result cannot use ASSERT;
    // each test therefore asserts the pointer again before using it.
    TillMenuEditor* open(QList<TillMenu> order = defaultTillMenuOrder()) {
        openNavigator(1280, 800, true);
        outcome = std::make_shared<Outcome>();
        // Detached, because the editor answers only after the test has pressed something; waiting
        // for the answer here would block those presses.
        platform::detach(runEditor(home, std::move(order), outcome), QStringLiteral("editor test"));
        auto* e = waitDialog<TillMenuEditor>(200);
        EXPECT_NE(e, nullptr);
        runFor(30);
        return e;
    }
    bool finished() {
        return runUntil([this] { return outcome->done; }, 200);
    }
    // Object names end in the entry's stored name, so till_menu_up_ with TillMenu::sale finds
    // till_menu_up_sale.
    static PosButton* button(TillMenuEditor* e, const char* prefix, TillMenu entry) {
        return child<PosButton>(e, QLatin1String(prefix) + tillMenuName(entry));
    }
    std::shared_ptr<Outcome> outcome;
};

TEST_F(TillMenuEditorTest, EndButtonsAreDisabledAndDownThenSaveAnswersTheOrder) {
    TillMenuEditor* e = open();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->windowTitle(), QStringLiteral("จัดลำดับเมนูหน้าขาย"));
    EXPECT_EQ(e->list()->width(), 520);
    const int expectedHeight = TillMenuEditor::listHeightFor(
        QGuiApplication::primaryScreen()->availableGeometry().height());
    EXPECT_EQ(e->list()->height(), expectedHeight);
    // The samples are low, middle and high: 330 is 55 % of 600, while the same share would be 55
    // for 100 and 1100 for 2000, so the outer two show the height held at a lower and an upper
    // limit.
    EXPECT_EQ(TillMenuEditor::listHeightFor(100), 160);
    EXPECT_EQ(TillMenuEditor::listHeightFor(600), 330);
    EXPECT_EQ(TillMenuEditor::listHeightFor(2000), 480);

    EXPECT_FALSE(button(e, "till_menu_up_", TillMenu::sale)->isEnabled());
    EXPECT_TRUE(button(e, "till_menu_down_", TillMenu::sale)->isEnabled());
    EXPECT_TRUE(button(e, "till_menu_up_", TillMenu::thaiHelp)->isEnabled());
    EXPECT_FALSE(button(e, "till_menu_down_", TillMenu::thaiHelp)->isEnabled());
    EXPECT_EQ(button(e, "till_menu_down_", TillMenu::sale)->toolTip(),
              QStringLiteral("เลื่อน ขายสินค้า ลง"));
    EXPECT_EQ(button(e, "till_menu_up_", TillMenu::shift)->toolTip(),
              QStringLiteral("เลื่อน เปิด\u2013ปิดกะ ขึ้น"));
    EXPECT_EQ(child(e, "till_menu_handle_sale")->accessibleName(),
              QStringLiteral("ลากย้าย ขายสินค้า"));

    // A picture is saved only with this variable set; it is taken before the first press, so it
    // shows the default order.
    if (const QByteArray dir = qgetenv("KORVANTA_SHOT_DIR"); !dir.isEmpty())
        EXPECT_TRUE(
            e->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath("till_menu_editor.png")));

    press(e, "till_menu_down_sale");
    // The row that moved keeps its buttons, now both enabled.
    EXPECT_TRUE(button(e, "till_menu_up_", TillMenu::sale)->isEnabled());
    // services has moved up to the first row, so now its up button is the disabled one.
    EXPECT_FALSE(button(e, "till_menu_up_", TillMenu::services)->isEnabled());
    press(e, "till_menu_save");
    ASSERT_TRUE(finished());
    ASSERT_TRUE(outcome->order);
    QList<TillMenu> expected = defaultTillMenuOrder();
    expected.swapItemsAt(0, 1);
    EXPECT_EQ(*outcome->order, expected);
}

TEST_F(TillMenuEditorTest, ResetThenCancelAnswersNothing) {
    QList<TillMenu> given = defaultTillMenuOrder();
    // Moves the last of the eleven entries to the front so that the reset has something to undo.
    given.move(10, 0);
    TillMenuEditor* e = open(given);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->order(), given);
    press(e, "till_menu_reset");
    EXPECT_EQ(e->order(), defaultTillMenuOrder());
    EXPECT_TRUE(dialogOpen());
    press(e, "till_menu_cancel");
    ASSERT_TRUE(finished());
    EXPECT_EQ(outcome->order, std::nullopt);
}

TEST_F(TillMenuEditorTest, EscapeClosesWithNothing) {
    TillMenuEditor* e = open();
    ASSERT_NE(e, nullptr);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(e, &esc);
    ASSERT_TRUE(finished());
    EXPECT_EQ(outcome->order, std::nullopt);
}

TEST_F(TillMenuEditorTest, DragFromTheHandleMovesTheRowWhereItIsDropped) {
    TillMenuEditor* e = open();
    ASSERT_NE(e, nullptr);
    QWidget* handle = child(e, "till_menu_handle_sale");
    QWidget* history = child(e, "till_menu_row_history");
    ASSERT_TRUE(handle && history);
    // Pressing on the row's label instead of the handle starts no drag.
    QWidget* row = child(e, "till_menu_row_sale");
    mouse(row, QEvent::MouseButtonPress, row->mapToGlobal(QPointF(200, 20)), Qt::LeftButton);
    // Released over another row, so a drag started by mistake would show as a changed order.
    mouse(row, QEvent::MouseButtonRelease, history->mapToGlobal(QPointF(200, 20)), Qt::LeftButton);
    EXPECT_EQ(e->order(), defaultTillMenuOrder());

    // Dropped on the third row: sale takes its place.
    const QPointF drop = history->mapToGlobal(QPointF(200, history->height() / 2.0));
    // All three events go to the handle though the drop point lies on another row, just as Qt
    // keeps sending the mouse to the widget that was pressed.
    mouse(handle, QEvent::MouseButtonPress, handle->mapToGlobal(QPointF(5, 5)), Qt::LeftButton);
    mouse(handle, QEvent::MouseMove, drop, Qt::LeftButton);
    mouse(handle, QEvent::MouseButtonRelease, drop, Qt::LeftButton);
    QList<TillMenu> expected = defaultTillMenuOrder();
    // Taking out sale and putting it back at index 2 gives services, history, sale.
    expected.move(0, 2);
    EXPECT_EQ(e->order(), expected);
    EXPECT_TRUE(button(e, "till_menu_up_", TillMenu::sale)->isEnabled());
    press(e, "till_menu_cancel");
    ASSERT_TRUE(finished());
}

}  // namespace
}  // namespace korvanta
