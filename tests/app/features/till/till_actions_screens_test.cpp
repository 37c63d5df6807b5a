/*
 * Drives the till page with simulated keys and button presses and checks the cart changes, dialogs
 * and keyboard focus that follow. Each test opens the page, acts, lets pending work settle and
 * then finds widgets by object name. A picture is saved on the way when an environment variable
 * names a folder; without it that step returns at once, so the checks do not depend on it.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>

#include "app/features/till/actions/till_action_dialogs.h"
#include "app/features/till/cart/cart_panel.h"
#include "app/features/till/status/till_status_header.h"
#include "till_actions_fixture.h"

using namespace korvanta;
using korvanta::testing::TillActionsTest;

namespace {

class TillActionsScreensTest : public TillActionsTest {
protected:
    // Saved when the run asks for pictures (KORVANTA_SHOT_DIR).
    void shot(const char* name) {
        const QByteArray dir = qgetenv("KORVANTA_SHOT_DIR");
        if (dir.isEmpty()) return;
        // Dialogs are windows of their own: drawn centred over the dimmed till.
        QPixmap picture = window->grab();
        // The painter draws on the grabbed copy, so the dimming and the dialog never touch the
        // real window.
        QPainter painter(&picture);
        if (QDialog* dialog = topDialog()) {
            painter.fillRect(picture.rect(), QColor(0, 0, 0, 90));
            const QPixmap d = dialog->grab();
            painter.drawPixmap((picture.width() - d.width()) / 2,
                               (picture.height() - d.height()) / 2, d);
        }
        // Painting must end before the save, so that the picture is finished and no longer in use
        // by the painter.
        painter.end();
        picture.save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QString::fromLatin1(name));
    }
    // Null when no dialog route is open or when its widget is not a QDialog, so callers check the
    // result before they press anything in it.
    QDialog* topDialog() {
        platform::Route* r = dialogRoute(rootNav());
        return r ? qobject_cast<QDialog*>(r->widget()) : nullptr;
    }
};

TEST_F(TillActionsScreensTest, TheKeyboardRunsTheTill) {
    product(QStringLiteral("p1"), 35, QStringLiteral("8850000000017"));
    open();
    typeCode(QStringLiteral("8850000000017"));
    key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    settle();
    ASSERT_EQ(till().cart().lines.size(), 1);
    key(Qt::Key_Plus, Qt::KeypadModifier, QStringLiteral("+"));
    EXPECT_EQ(till().cart().lines.first().qty, 2);

    // F4 parks the bill instead of dropping it: the cart empties here, and the recall below brings
    // p1 back.
    key(Qt::Key_F4);
    EXPECT_TRUE(till().cart().lines.isEmpty());
    ring(QStringLiteral("p2"), 12);
    key(Qt::Key_F6);
    settle();
    QDialog* dialog = topDialog();
    ASSERT_NE(qobject_cast<HeldBillsDialog*>(dialog), nullptr);
    shot("till_held_bills_dialog.png");
    press(dialog, "held_bill_recall_1");
    settle();
    // p2 was still in the cart when the first bill was recalled. The cart must end with p1 alone,
    // not a mix of both, with one bill on hold.
    ASSERT_EQ(till().cart().lines.size(), 1);
    EXPECT_EQ(till().cart().lines.first().productId, "p1");
    EXPECT_EQ(held().forStore(QString::fromLatin1(kStore)).size(), 1);

    // Back in scanner mode once the dialog has gone.
    EXPECT_TRUE(page()->search()->field()->hasFocus());
    key(Qt::Key_F1);
    EXPECT_EQ(world_->calculatorOpens, 1);
    key(Qt::Key_7, Qt::NoModifier, QStringLiteral("7"));
    key(Qt::Key_Escape);
    EXPECT_EQ(searchText(), "");
    engine.time.advance(600);
    key(Qt::Key_F9);
    EXPECT_TRUE(payOpen());
    closeTop();
    EXPECT_TRUE(page()->search()->field()->hasFocus());
}

TEST_F(TillActionsScreensTest, ShortcutHelpListsEveryKey) {
    open();
    page()->hooks().showShortcuts(*page());
    settle();
    QDialog* dialog = topDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_LE(dialog->width(), 840);
    EXPECT_EQ(child<QLabel>(dialog, "shortcuts_title")->text(), "คีย์ลัดคีย์บอร์ด");
    // The pattern is anchored at both ends, so a child whose name merely starts like a row's is
    // not counted.
    const QList<QWidget*> rows =
        dialog->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^shortcut_row_\\d+$")));
    ASSERT_EQ(rows.size(), 11);
    // These two checks read the shortcut table itself, not the dialog's labels, and so pin the
    // order of its entries.
    EXPECT_EQ(QString::fromUtf8(kTillShortcuts[3].keys), "F8 / F9 / Enter");
    EXPECT_EQ(QString::fromUtf8(kTillShortcuts[10].description), "เปิดรายการคีย์ลัดนี้");
    shot("till_shortcuts_help.png");
    press(dialog, "shortcuts_close");
    settle(6);
    EXPECT_EQ(topDialog(), nullptr);
}

TEST_F(TillActionsScreensTest, CartPageShowsTheLiveCart) {
    open(420, 820);
    ring(QStringLiteral("p1"), 35);
    page()->hooks().openCartPage(*page());
    settle();
    ASSERT_NE(window->findChild<CartPanel*>(QStringLiteral("till_cart_page_panel")), nullptr);
    // Rung while the cart page is already up, so the page has to follow a change made after it was
    // built.
    ring(QStringLiteral("p2"), 20);
    settle();
    shot("till_cart_page.png");
    auto* pay = window->findChild<QAbstractButton*>(QStringLiteral("cart_pay"));
    ASSERT_NE(pay, nullptr);
    pay->click();
    settle(6);
    // The panel must be gone from the window, not just covered: findChild would still find a
    // hidden one.
    EXPECT_EQ(window->findChild<CartPanel*>(QStringLiteral("till_cart_page_panel")), nullptr);
    EXPECT_TRUE(payOpen());
    closeTop();
}

}  // namespace
