/*
 * Drives the real pay sheet inside a navigator, clicking buttons found by object name and reading
 * the result from the cart, the customer display and the route's future. open() pushes the sheet
 * and keeps that future in `closed`, which completes when the sheet leaves the navigator. Clicks
 * and state changes take effect partly in later tasks and events, so pump() comes before each
 * check that depends on them.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>

#include "app/core/ui/fonts.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/till/pay/pay_sheet.h"
#include "pay_fixture.h"
#include "pay_sheet_fixture.h"
#include "platform/router/navigator.h"

using namespace korvanta;
using namespace korvanta::testing;

namespace {

class PayPageTest : public PayFixture {
protected:
    void SetUp() override {
        PayFixture::SetUp();
        registerBundledFonts();
        window = std::make_unique<QWidget>();
        PosTheme::applyTo(window.get());
        nav = new platform::Navigator(window.get());
        nav->resize(900, 700);
        nav->pushPage(new QWidget);
        window->resize(900, 700);
        window->show();
    }
    void TearDown() override {
        // The widgets go first: the sheet was built on the fixture's context, which must outlive
        // it.
        window.reset();
        QApplication::processEvents();
        PayFixture::TearDown();
    }
    PaySheet* open() {
        PaySheet* sheet = quietPaySheet(*fx.ctx);
        closed = nav->push(sheet);
        pump();
        return sheet;
    }
    void pump() {
        // A settled task can post Qt events and an event can start another task, so the two are
        // alternated. One round could stop halfway through such a chain.
        for (int i = 0; i < 5; ++i) {
            fx.settle();
            QApplication::processEvents();
        }
    }
    static QAbstractButton* button(QWidget* w, const char* name) {
        auto* b = w->findChild<QAbstractButton*>(QString::fromLatin1(name));
        // ASSERT cannot be used in a function that returns a value, so a missing button is
        // recorded as a failure and null is still returned.
        EXPECT_NE(b, nullptr) << name;
        return b;
    }

    std::unique_ptr<QWidget> window;
    platform::Navigator* nav = nullptr;
    platform::SharedTask<platform::RouteResult> closed;
};

TEST_F(PayPageTest, ColumnTakesACashSaleAndClosesForTheNextCustomer) {
    ring({saleProduct(QStringLiteral("p1"), 100)});
    QPointer<PaySheet> sheet = open();
    ASSERT_TRUE(button(sheet, "pay_channel_cash"));
    ASSERT_TRUE(button(sheet, "pay_channel_member_credit"));
    // Looked up directly, because button() would count the expected absence as a failure.
    EXPECT_EQ(sheet->findChild<QAbstractButton*>(QStringLiteral("pay_clear_discount")), nullptr);
    // The amount is written straight into the state, so changed() has to be called by hand to tell
    // the sheet. 150 covers the bill of 100.
    sheet->state().amountText_ = QStringLiteral("150");
    sheet->changed();
    pump();
    if (const QByteArray dir = qgetenv("KORVANTA_SHOT_DIR"); !dir.isEmpty())
        window->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/pay_sheet_entry.png"));
    button(sheet, "confirm_pay_button")->click();
    pump();
    ASSERT_TRUE(sheet->state().done_) << sheet->state().message_.value_or(QString()).toStdString();
    if (const QByteArray dir = qgetenv("KORVANTA_SHOT_DIR"); !dir.isEmpty())
        window->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/pay_sheet_done.png"));
    QAbstractButton* next = button(sheet, "next_customer_button");
    ASSERT_TRUE(next);
    next->click();
    pump();
    EXPECT_TRUE(closed.isDone());
    EXPECT_EQ(shownOnDisplay().message, QStringLiteral("ยินดีต้อนรับ"));
}

TEST_F(PayPageTest, SystemBackIsTheSheetsOwnClose) {
    ring({saleProduct(QStringLiteral("p1"), 100)});
    open();
    // The navigator's refusal is the expected result: it does not pop the route itself. The sheet
    // answers the request by closing on its own, which shows in `closed` only after the pump.
    EXPECT_EQ(nav->maybePop(), platform::PopOutcome::refused);
    pump();
    EXPECT_TRUE(closed.isDone());
}

}  // namespace

namespace {

TEST_F(PayPageTest, ClearActionOnlyWithADiscountAndTheOrderPageClosesFirst) {
    ring({saleProduct(QStringLiteral("p1"), 100)});
    QPointer<PaySheet> sheet = open();
    till().setCartDiscount(10);
    pump();
    ASSERT_TRUE(button(sheet, "pay_clear_discount"));
    // The order page opens from the compact header.
    window->resize(390, 700);
    // The navigator has no layout tying it to the window, so both are resized.
    nav->resize(390, 700);
    pump();
    button(sheet, "mobile_pay_order_details")->click();
    pump();
    QWidget* order = window->findChild<QWidget*>(QLatin1String(PaySheet::kMobileOrderKey));
    ASSERT_NE(order, nullptr);
    // Searched under the order page only, since the sheet has a button of the same name and a
    // search from higher up could return that one.
    QAbstractButton* clear = button(order, "pay_clear_discount");
    ASSERT_TRUE(clear);
    clear->click();
    pump();
    EXPECT_EQ(cart().cartDiscount, 0);
    EXPECT_EQ(window->findChild<QWidget*>(QLatin1String(PaySheet::kMobileOrderKey)), nullptr);
    EXPECT_FALSE(closed.isDone());
    EXPECT_EQ(sheet->findChild<QAbstractButton*>(QStringLiteral("pay_clear_discount")), nullptr);
}

}  // namespace
