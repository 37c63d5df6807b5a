/*
 * Drives the payment dialogs on a test navigator: card waiting, EDC settings, discount and coupon.
 * The last three are shown through showDialog, worked by object name, and checked by the value
 * their result settles to after a step. Card waiting gives no answer of its own; it is opened as a
 * guarded route that only its opener closes. A step has to follow each opening before the controls
 * are used.
 */
#include "app/features/till/pay/pay_dialogs.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "app/features/till/pay/pay_sheet_state.h"
#include "support/screen_test.h"

using namespace korvanta;
using namespace korvanta::testing;

namespace {

// Gives each test a fresh navigator, plus helpers to look for a label's text and to save a
// picture.
class PayDialogsTest : public NavigatorScreenTest {
protected:
    void SetUp() override {
        NavigatorScreenTest::SetUp();
        openNavigator(900, 700, true);
    }
    // Kept for review when a folder is given.
    void keep(QWidget* w, const char* name) {
        // An unset variable reads as empty, so ordinary runs write nothing. The folder must
        // already exist, since saving does not create it, and a failed save does not fail the
        // test.
        if (const QByteArray dir = qgetenv("KORVANTA_SHOT_DIR"); !dir.isEmpty())
            w->window()->grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') +
                                     QLatin1String(name));
    }
    // Looks through labels at any depth and compares the whole text, so a label that merely
    // contains it does not count.
    static bool shows(QWidget* w, const QString& text) {
        for (const QLabel* l : w->findChildren<QLabel*>())
            if (l->text() == text) return true;
        return false;
    }
};

TEST_F(PayDialogsTest, CardWaitingDialogStaysUntilTheChargeReturns) {
    for (const bool bolt : {false, true}) {
        SCOPED_TRACE(bolt);
        int cancels = 0;
        // Whether a cancel button appears depends on the callback: an empty function means a
        // terminal that can't be cancelled from here, and the button must be absent.
        QDialog* d = payCardWaitingDialog(
            bolt ? QStringLiteral("Beam Bolt+") : QStringLiteral("SCB EDC"),
            bolt ? std::function<void()>([&] { ++cancels; }) : std::function<void()>());
        platform::RouteSettings settings;
        settings.barrierDismissible = false;
        platform::Route* route = nav->openDialog(d, settings);
        // The guard refuses attempts to pop the route, and the barrier setting keeps a tap outside
        // from dismissing it. Together they hold the dialog while a charge is running.
        route->addPopEntry(std::make_shared<platform::PopGuard>(false));
        step();
        EXPECT_TRUE(
            shows(d, bolt ? QStringLiteral("รอ Beam Bolt+") : QStringLiteral("รอ SCB EDC")));
        EXPECT_TRUE(shows(d, QStringLiteral("กรุณารูด / เสียบ / แตะบัตรที่เครื่อง…")));
        EXPECT_EQ(d->findChild<QAbstractButton*>(QStringLiteral("pay_card_cancel")) != nullptr,
                  bolt);
        keep(d, bolt ? "pay_card_waiting_bolt.png" : "pay_card_waiting.png");
        EXPECT_EQ(nav->maybePopRoute(route), platform::PopOutcome::refused);
        if (bolt) {
            press(d, "pay_card_cancel");
            EXPECT_EQ(cancels, 1);
        }
        // Pressing cancel only calls the callback; the dialog stays on top until the charge ends,
        // which route->close() stands for here.
        EXPECT_EQ(dialogRoute(nav), route);
        route->close();
        step();
    }
}

TEST_F(PayDialogsTest, EdcSettingsQuestionAnswers) {
    const QString message = QStringLiteral("ยังไม่ได้เปิดใช้งาน KBank EDC ในการตั้งค่าร้าน");
    for (const auto& [button, answer] :
         {std::pair{"pay_edc_close", false}, std::pair{"pay_edc_open", true}}) {
        // Each button needs its own dialog, because a press settles the result and ends that
        // dialog.
        QDialog* d = payEdcSettingsDialog(message);
        auto result = nav->showDialog(d);
        step();
        EXPECT_TRUE(shows(d, message + QStringLiteral("\n\nเปิดหน้าตั้งค่า EDC ของร้านจากหน้าขายได้เลย")));
        if (answer) keep(d, "pay_edc_settings.png");
        press(d, button);
        step();
        ASSERT_TRUE(result.isDone());
        EXPECT_EQ(platform::resultAs<bool>(engine.run(result.get())), answer);
    }
}

TEST_F(PayDialogsTest, DiscountDialogSwitchesModeAndSavesTheComputedAmount) {
    QDialog* d = payDiscountDialog(250, QStringLiteral("25"));
    auto result = nav->showDialog(d);
    step();
    // Switching to percent converts the amount already entered: 25 of 250 is 10 percent, and the
    // approximate line turns it back into 25 baht.
    child<QAbstractButton>(d, "pay_discount_percent")->click();
    EXPECT_EQ(child<QLineEdit>(d, "pay_discount_field")->text(), QStringLiteral("10"));
    EXPECT_EQ(child<QLabel>(d, "pay_discount_approx")->text(),
              QStringLiteral("≈ 25 บาท (จากยอด 250)"));
    // 150 percent of 250 would be 375, so the saved amount is held to the full 250.
    type(d, "pay_discount_field", QStringLiteral("150"));
    press(d, "pay_discount_save");
    step();
    ASSERT_TRUE(result.isDone());
    EXPECT_EQ(platform::resultAs<double>(engine.run(result.get())), 250);
}

TEST_F(PayDialogsTest, CouponDialogAppliesOnEnter) {
    QDialog* d = payCouponDialog(QString());
    auto result = nav->showDialog(d);
    step();
    auto* field = child<QLineEdit>(d, "pay_coupon_field");
    field->setText(QStringLiteral("981234567890"));
    // Raises the signal of the Enter key directly, so the test needs no keyboard focus.
    Q_EMIT field->returnPressed();
    step();
    ASSERT_TRUE(result.isDone());
    EXPECT_EQ(platform::resultAs<QString>(engine.run(result.get())),
              QStringLiteral("981234567890"));
}

}  // namespace
