/*
 * Runs the till's actions, mostly through the page's hooks as its buttons would, and checks what
 * the cashier and the customer get to see. An action starts, settle() or a timed wait lets its
 * tasks go on, and the test reads the notice, the held bills, the saved menu order or the latest
 * display snapshot. Dialogs and pay sheets suspend an action until they close, so several tests
 * change the cart, the shop or the display in between. The fixture's world and launcher decide
 * what the outside steps answer.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>

#include "app/features/till/actions/till_action_dialogs.h"
#include "app/features/till/cart/cart_panel.h"
#include "app/features/till/cart/mobile_cart_bar.h"
#include "app/features/till/pay/pay_keys.h"
#include "app/features/till/sheets/thai_help_calculator.h"
#include "app/features/till/till_cells.h"
#include "app/services/bridge/customer_display_launcher.h"
#include "app/services/sync/till_runtime_cells.h"
#include "support/fake_escpos_printer.h"
#include "till_actions_fixture.h"

using namespace korvanta;
using korvanta::testing::TillActionsTest;

namespace {

class TillActionsOpsTest : public TillActionsTest {
protected:
    const TillPageHooks& hooks() { return page()->hooks(); }
    // Null when no dialog is on top and also when the dialog is of another kind, so a null result
    // is how the tests check that this one has closed.
    HeldBillsDialog* heldDialog() {
        platform::Route* r = dialogRoute(rootNav());
        return r ? qobject_cast<HeldBillsDialog*>(r->widget()) : nullptr;
    }
    // Pushes a snapshot as another screen would, with a shop name unlike the signed-in shop's. A
    // test can thus tell whether a later snapshot was built anew or merely kept.
    void showOnDisplay(CustomerDisplayMode mode, std::optional<QString> channel = std::nullopt) {
        CustomerDisplaySnapshot s;
        s.mode = mode;
        s.qrChannelId = channel;
        s.shopName = QStringLiteral("ร้านบนจอ");
        bridge_->pushLean(s);
    }
    CustomerDisplaySnapshot shown() { return bridge_->current(); }
    // Belongs to a shop that is not signed in, but sits in the same held list.
    HeldBill foreignBill() {
        HeldBill bill;
        bill.id = QStringLiteral("other");
        bill.storeId = QStringLiteral("0899999999");
        bill.heldAt = engine.time.now();
        CartLine line;
        line.lineId = QStringLiteral("x");
        line.name = QStringLiteral("อื่น");
        line.qty = 1;
        line.unitPrice = 999;
        bill.cart.lines = {line};
        return bill;
    }
};

// ---- pay ---------------------------------------------------------------------

TEST_F(TillActionsOpsTest, ClosingPayAfterASaleShowsTheWelcome) {
    open();
    ring(QStringLiteral("p1"), 100);
    hooks().openPay(*page());
    settle();
    ASSERT_TRUE(payOpen());
    // The sale ends: the cart empties and the display thanks the customer.
    till().clearCart(false, false);
    // The shop name pushed here has to be replaced by the signed-in shop's in the welcome, so the
    // check below shows that the snapshot is built fresh.
    showOnDisplay(CustomerDisplayMode::thankYou);
    closeTop();
    EXPECT_EQ(shown().mode, CustomerDisplayMode::idle);
    EXPECT_EQ(shown().message, "ยินดีต้อนรับ");
    EXPECT_EQ(shown().shopName, "ร้านทดสอบ");
    EXPECT_EQ(shown().changeAmount, 0);
    EXPECT_FALSE(cells().read(tillPriorityProvider).paymentOpen());
    EXPECT_TRUE(page()->search()->field()->hasFocus());

    // Closed without a sale: the display keeps what it shows.
    ring(QStringLiteral("p1"), 100);
    // The display says thank you here too, but the cart still has its line. That is the difference
    // from the first half, and it is what keeps the welcome away.
    hooks().openPay(*page());
    settle();
    showOnDisplay(CustomerDisplayMode::thankYou);
    // Counts pushes instead of comparing snapshots, so that pushing the same content again would
    // also be noticed.
    const int pushes = int(bridge_->pushes.size());
    closeTop();
    EXPECT_EQ(bridge_->pushes.size(), pushes);
    EXPECT_FALSE(cells().read(tillPriorityProvider).paymentOpen());
}

TEST_F(TillActionsOpsTest, AScanThatClosedTheResultIsTheNextBillsFirstLine) {
    open();
    product(QStringLiteral("water"), 10, QStringLiteral("8850999320014"));
    ring(QStringLiteral("p1"), 100);
    hooks().openPay(*page());
    settle();
    ASSERT_TRUE(payOpen());
    till().clearCart(false, false);
    // The sheet hands the scan over as it closes.
    engine.ctx->get<PayNextBillScan>().code = QStringLiteral("8850999320014");
    // Closing resumes the pay action, which looks the code up, adds the product to the emptied
    // cart and clears the stored code, so the next closing does not add it again.
    closeTop();
    settle();
    ASSERT_EQ(till().cart().lines.size(), 1);
    EXPECT_EQ(till().cart().lines.first().productId, QStringLiteral("water"));
    EXPECT_FALSE(engine.ctx->get<PayNextBillScan>().code);
    EXPECT_TRUE(page()->search()->field()->hasFocus());

    // The scanner's second read of the same label within its window is the
    // same scan: the till's duplicate guard still stands.
    typeCode(QStringLiteral("8850999320014"));
    // Engine time has not been advanced since the first read, so this one falls inside the
    // duplicate window and the quantity stays at 1.
    key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    settle();
    ASSERT_EQ(till().cart().lines.size(), 1);
    EXPECT_EQ(till().cart().lines.first().qty, 1);
}

// ---- hold and held bills -------------------------------------------------------

TEST_F(TillActionsOpsTest, HoldParksTheCartAndWordsItsTotal) {
    open();
    // An empty cart is refused with a notice, and no empty bill gets into the held list.
    hooks().holdBill(*page());
    EXPECT_EQ(noticeText(), "ไม่มีสินค้าในตะกร้าให้พักบิล");
    EXPECT_TRUE(held().state().isEmpty());

    ring(QStringLiteral("p1"), 100);
    ring(QStringLiteral("p2"), 50);
    // Both lines move into one held bill, 100 + 50 = 150, and the cart is empty afterwards.
    hooks().holdBill(*page());
    EXPECT_EQ(noticeText(), "พักบิลแล้ว 150 — กดปุ่มพักบิลอีกครั้งเพื่อเรียกบิล");
    EXPECT_EQ(noticeMs(), 4000);
    EXPECT_TRUE(till().cart().lines.isEmpty());
    ASSERT_EQ(held().state().size(), 1);
    EXPECT_EQ(held().state().first().cart.lines.size(), 2);
    EXPECT_TRUE(world_->sounds.contains(PosSoundEvent::holdBill));
}

TEST_F(TillActionsOpsTest, WithVatOnTopTheBarAndTheHeldBillsSayWhatTheCustomerPays) {
    // VAT at 0.07 is added on top of the prices: 100 becomes 107 on the bar, and the delivery fee
    // of 20 makes it 127.
    ShopSettings settings = cells().read(shopSettingsProvider);
    settings.vatEnabled = true;
    settings.vatRate = 0.07;
    settings.pricesIncludeVat = false;
    cells().set(shopSettingsProvider, settings);
    // Opened at phone width, where the page has the cart bar that is read below.
    open(400, 800);
    Product taxed = product(QStringLiteral("p1"), 100);
    // product() has already put an untaxed copy into the catalog, so the taxed one is stored over
    // it under the same id before it is sold.
    taxed.hasVat = true;
    cells().read(catalogIndexProvider).upsert(taxed);
    till().addProduct(taxed);
    settle();
    auto* bar = child<MobileCartBar>(page(), "till_cart_bar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->totalText(), QStringLiteral("฿107"));
    cells().set(deliveryFeeProvider, 20.0);
    EXPECT_EQ(bar->totalText(), QStringLiteral("฿127"));

    // A held bill keeps no delivery fee.
    hooks().holdBill(*page());
    EXPECT_EQ(noticeText(), "พักบิลแล้ว 107 — กดปุ่มพักบิลอีกครั้งเพื่อเรียกบิล");
    // Zero and not 20: after the hold the bar does not go on showing the delivery fee for an empty
    // cart.
    EXPECT_EQ(bar->totalText(), QStringLiteral("฿0"));
    hooks().openHeldBills(*page());
    settle();
    ASSERT_NE(heldDialog(), nullptr);
    EXPECT_EQ(child<QLabel>(heldDialog(), "held_bill_total")->text(), "107");
}

TEST_F(TillActionsOpsTest, HeldBillsDialogRecallsAndFollowsTheList) {
    open();
    hooks().openHeldBills(*page());
    EXPECT_EQ(noticeText(), "ยังไม่มีบิลที่พักไว้");
    // Another shop's bill is never offered here.
    held().add(foreignBill());
    // The held list is not empty now, but its only bill belongs to the other shop, so there is
    // nothing to offer and no dialog opens.
    hooks().openHeldBills(*page());
    settle();
    EXPECT_EQ(heldDialog(), nullptr);

    // Fixes the clock, since each row shows the time its bill was held.
    engine.time.setNow(platform::DateTime::local(2026, 6, 1, 9, 5));
    ring(QStringLiteral("p1"), 100);
    hooks().holdBill(*page());
    ring(QStringLiteral("p2"), 40);
    ring(QStringLiteral("p3"), 2);
    hooks().holdBill(*page());
    // Left in the cart on purpose: the recall has to do something with a bill that is still in
    // hand.
    ring(QStringLiteral("p4"), 7);
    // The two holds above made sounds as well; without them the list holds just what the recall
    // plays.
    world_->sounds.clear();

    key(Qt::Key_F6);
    settle();
    HeldBillsDialog* dialog = heldDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_LE(dialog->width(), 440);
    EXPECT_EQ(child<QLabel>(dialog, "held_bills_title")->text(), "บิลที่พักไว้ (2)");
    // Newest first, with its position, total and lines.
    QWidget* first = child(dialog, "held_bill_1");
    ASSERT_NE(first, nullptr);
    // The newest bill is the one with p2 and p3, 40 + 2 = 42, and it takes position 1 ahead of the
    // bill for 100.
    EXPECT_EQ(child<QLabel>(first, "held_bill_total")->text(), "42");
    EXPECT_EQ(child<QLabel>(first, "held_bill_line")->text(), "09:05 · 2 รายการ");
    EXPECT_EQ(child<QAbstractButton>(dialog, "held_bills_close")->toolTip(), "ปิด");

    // The cart in hand is parked before the recall: still two held.
    press(dialog, "held_bill_recall_1");
    // One bill leaves the list and the one in hand joins it, 2 - 1 + 1 = 2, while the cart gets
    // the two lines of the recalled bill. The sounds show the order: hold first, then recall.
    // Recalling first would mix the bills or lose the one in hand.
    settle();
    EXPECT_EQ(heldDialog(), nullptr);
    EXPECT_EQ(noticeText(), "เรียกบิลแล้ว");
    EXPECT_EQ(held().forStore(QString::fromLatin1(kStore)).size(), 2);
    EXPECT_EQ(till().cart().lines.size(), 2);
    EXPECT_EQ(world_->sounds,
              (QList<PosSoundEvent>{PosSoundEvent::holdBill, PosSoundEvent::recallBill}));

    // Live: a bill taken elsewhere while open leaves the list; none left
    // shows the empty line.
    hooks().openHeldBills(*page());
    settle();
    dialog = heldDialog();
    ASSERT_NE(dialog, nullptr);
    for (const HeldBill& b : held().forStore(QString::fromLatin1(kStore))) {
        // Taken straight from the list and not through the dialog, which has to notice by itself.
        // It stays open with no rows, so the test closes it at the end.
        held().take(b.id);
        settle();
    }
    EXPECT_EQ(dialog->shownCount(), 0);
    EXPECT_EQ(child<QLabel>(dialog, "held_bills_empty")->text(), "ไม่มีบิลที่พักไว้");
    closeTop();
}

// ---- menu editor and drawer ---------------------------------------------------

TEST_F(TillActionsOpsTest, MenuEditorSavesOnlyForTheSameShop) {
    open();
    QList<TillMenu> order = defaultTillMenuOrder();
    // Swapped so that the answer differs from the default; saving nothing would otherwise look the
    // same as saving it.
    std::swap(order[0], order[1]);
    world_->menuAnswer = order;
    hooks().openMenuEditor(*page());
    settle();
    EXPECT_EQ(noticeText(), "บันทึกลำดับเมนูบนเครื่องนี้แล้ว");
    EXPECT_EQ(cells().read(tillMenuOrderProvider(QString::fromLatin1(kStore))), order);

    // Cancelled, or the shop changed while the editor was open: nothing
    // saved, nothing said.
    notices->hideCurrentSnackBar();
    world_->menuAnswer.reset();
    hooks().openMenuEditor(*page());
    settle();
    EXPECT_EQ(noticeText(), "");
    world_->menuAnswer = defaultTillMenuOrder();
    // Changes the shop after the editor has opened and before it answers. The answer was made for
    // the first shop, so it must be written neither there nor under the new one.
    world_->duringMenu = [this] { signIn(QStringLiteral("0811111111")); };
    hooks().openMenuEditor(*page());
    settle();
    // All three calls reached the editor, so the missing notices come from what happened
    // afterwards and not from an editor that did not open.
    EXPECT_EQ(world_->menuOpens, 3);
    EXPECT_EQ(noticeText(), "");
    EXPECT_EQ(cells().read(tillMenuOrderProvider(QString::fromLatin1(kStore))), order);
    EXPECT_EQ(cells().read(tillMenuOrderProvider(QStringLiteral("0811111111"))),
              defaultTillMenuOrder());
}

TEST_F(TillActionsOpsTest, MenuSaveThatFailsKeepsTheOrder) {
    open();
    const QList<TillMenu> before = cells().read(tillMenuOrderProvider(QString::fromLatin1(kStore)));
    QList<TillMenu> order = before;
    std::swap(order[0], order[2]);
    world_->menuAnswer = order;
    // Refuses writes to keys with this prefix, so the save gets as far as the preferences and
    // fails there.
    engine.prefs->faults().refuseWrites(QStringLiteral("till_menu_order_v1_"));
    hooks().openMenuEditor(*page());
    // Gives the refused write time to come back. The failure has to reach the cashier as a notice,
    // and the order in use must stay the stored one, or the menu would jump back at the next
    // start.
    runFor(50);
    EXPECT_EQ(noticeText(), "บันทึกลำดับเมนูไม่สำเร็จ กรุณาลองอีกครั้ง");
    EXPECT_EQ(cells().read(tillMenuOrderProvider(QString::fromLatin1(kStore))), before);
}

TEST_F(TillActionsOpsTest, DrawerPlaysItsSoundAndShowsTheServiceMessage) {
    open();
    // A failed opening still plays the sound, and the service's message is shown word for word
    // because it carries the reason.
    world_->drawerResult = {false, QStringLiteral("เปิดลิ้นชักไม่สำเร็จ: เครื่องพิมพ์ไม่ตอบ")};
    hooks().openDrawer(*page());
    settle();
    EXPECT_TRUE(world_->sounds.contains(PosSoundEvent::openDrawer));
    EXPECT_EQ(noticeText(), "เปิดลิ้นชักไม่สำเร็จ: เครื่องพิมพ์ไม่ตอบ");
    EXPECT_EQ(noticeMs(), 2000);
}

TEST_F(TillActionsOpsTest, DrawerPulsesTheLanSlipPrinter) {
    korvanta::testing::FakeEscPosPrinter printer;
    TillActionServices real = services();
    // Without a drawer service of the test's own, the action uses its real path to the printer.
    // Registering again replaces the fakes from SetUp, and it is done before the page opens.
    real.drawer = nullptr;
    registerTillActions(*engine.ctx, real);
    ShopSettings settings = cells().read(shopSettingsProvider);
    // The slip printer is pointed at the fake device, so the bytes the real path sends can be read
    // back.
    settings.slipPrinter.device = printer.device();
    cells().set(shopSettingsProvider, settings);
    open();
    // This goes to a device, not to a fake that answers at once, so the test waits for the notice
    // instead of settling a fixed number of turns.
    hooks().openDrawer(*page());
    // The service's own words, after the pulse went out.
    ASSERT_TRUE(runUntil([&] { return !noticeText().isEmpty(); }, 500));
    EXPECT_TRUE(noticeText().startsWith(QStringLiteral("เปิดลิ้นชักแล้ว")))
        << noticeText().toStdString();
    printer.waitForClosed(int(printer.received().size()) + 1, 200);
    // The length is given because the sequence contains a zero byte; without it the QByteArray
    // would end after two bytes and the check would ask for less.
    EXPECT_TRUE(printer.received().join().contains(QByteArray("\x1bp\x00\x19\x19", 5)));
    EXPECT_EQ(noticeMs(), 2000);
}

// ---- customer display and Thai help -------------------------------------------

TEST_F(TillActionsOpsTest, DisplayToggleOpensClosesAndRunsOnceAtATime) {
    open();
    ring(QStringLiteral("p1"), 80);
    // The host cannot open it: the cart went to the display, no notice.
    platform::detach(hooks().toggleDisplay(*page()), QStringLiteral("test"));
    // The launcher's answer is still the empty default, which the action takes as not opened. The
    // cart is pushed all the same, so the snapshot shows its total of 80.
    settle();
    EXPECT_EQ(launcher_->opens, 1);
    EXPECT_EQ(noticeText(), "");
    EXPECT_EQ(shown().mode, CustomerDisplayMode::cart);
    EXPECT_EQ(shown().totalHint, 80);
    EXPECT_EQ(shown().shopName, "ร้านทดสอบ");

    launcher_->answer = true;
    // Holds the host's answer so that the second toggle comes while the first is still running. It
    // is dropped: opens goes from 1 to 2, not to 3.
    launcher_->gate.emplace();
    platform::detach(hooks().toggleDisplay(*page()), QStringLiteral("test"));
    platform::detach(hooks().toggleDisplay(*page()), QStringLiteral("test"));
    settle();
    EXPECT_EQ(launcher_->opens, 2);
    launcher_->release();
    settle();
    EXPECT_EQ(noticeText(), "เปิดจอลูกค้าแล้ว");
    EXPECT_EQ(noticeMs(), 2000);

    // Set by hand, since the faked open does not change it. The toggle asks this first, and that
    // answer turns the same hook into a close.
    world_->displayOpen = true;
    platform::detach(hooks().toggleDisplay(*page()), QStringLiteral("test"));
    settle();
    EXPECT_EQ(launcher_->closes, 1);
    EXPECT_EQ(noticeText(), "ปิดจอลูกค้าแล้ว");
    EXPECT_EQ(noticeMs(), 3000);
}

TEST_F(TillActionsOpsTest, APrimaryWindowFocusCallPutsTheScannerFocusBackOnAnIdleTill) {
    open();
    QLineEdit* box = page()->search()->field();
    auto* other = page()->findChild<QAbstractButton*>(QStringLiteral("till_rail_sale"));
    ASSERT_NE(other, nullptr);
    other->setFocusPolicy(Qt::StrongFocus);
    other->setFocus();
    ASSERT_FALSE(box->hasFocus());
    // Sends the call over the display channel, the same channel the launcher's handler answers,
    // and lets the page react.
    const auto focusCall = [&] {
        platform::detach(engine.ctx->channels().invoke(QString::fromLatin1(kCustomerDisplayChannel),
                                                       QStringLiteral("primaryWindowFocus")),
                         QStringLiteral("test"));
        settle();
    };
    // The services overlay has the keys while it is open.
    cells().set(shopServicesOverlayOpenProvider, true);
    // With the overlay open the focus has to stay on the button, or the box would take keys meant
    // for the overlay. The focus is set on the button before each call, so a change of the overlay
    // cannot be mistaken for the call's effect.
    settle();
    other->setFocus();
    focusCall();
    EXPECT_FALSE(box->hasFocus());
    cells().set(shopServicesOverlayOpenProvider, false);
    settle();
    other->setFocus();
    focusCall();
    EXPECT_TRUE(box->hasFocus());
    // The host's own handler of the channel is still there.
    launcher_->answer = true;
    // The question goes to the launcher and comes back with its answer, so the till listens on the
    // channel without taking the handler's place.
    EXPECT_TRUE(engine.run(isSecondOpen(*engine.ctx)));
}

TEST_F(TillActionsOpsTest, ThaiHelpGivesTheCartBackOnlyWhileItIsShown) {
    open();
    ring(QStringLiteral("p1"), 120);
    struct Case {
        const char* name;
        std::optional<CustomerDisplayMode> meanwhile;  // another screen's push
        std::optional<QString> channel;
        bool fails;
        bool restored;
    };
    // The cart comes back only if the display still shows the calculator mode and the Thai-help
    // channel together. The last two cases change one of the two each: a payment QR under the same
    // channel, then a calculator under another one. In both, another screen owns the display by
    // now, and putting the cart there would wipe it out.
    const Case cases[] = {
        {"still shown", std::nullopt, std::nullopt, false, true},
        {"dialog fails", std::nullopt, std::nullopt, true, true},
        {"other mode", CustomerDisplayMode::paymentQr, QStringLiteral("thai_help_6040"), false,
         false},
        {"other channel", CustomerDisplayMode::calculator, QStringLiteral("till_calc"), false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world_->thaiFails = c.fails;
        hooks().openThaiHelp(*page());
        settle();
        ASSERT_TRUE(world_->thaiAmount);
        // Stands for an amount typed in the dialog, 1,000 baht in satang. It has to reach the
        // display at once, while the dialog is still open.
        world_->thaiAmount(100000);
        EXPECT_EQ(shown().mode, CustomerDisplayMode::calculator);
        EXPECT_EQ(shown().qrChannelId, "thai_help_6040");
        EXPECT_EQ(shown().message, thaiHelpDisplayMessage(100000));
        if (c.meanwhile) showOnDisplay(*c.meanwhile, c.channel);
        // Taken before the dialog closes, so the cases without a restore can check that the whole
        // snapshot is untouched.
        const CustomerDisplaySnapshot before = shown();
        world_->thaiClose->complete();
        settle();
        // The next case gets a new completer when it opens the dialog. Left in place, the one from
        // the last case would be completed again in TearDown.
        world_->thaiClose.reset();
        if (c.restored) {
            // A dialog that ends with an error must give the display back as well, or the customer
            // would go on seeing the split instead of the cart.
            EXPECT_EQ(shown().mode, CustomerDisplayMode::cart);
            EXPECT_EQ(shown().totalHint, 120);
            EXPECT_EQ(shown().promoTotal, 120);
        } else {
            EXPECT_EQ(shown(), before);
        }
    }
}

// ---- hub and cart page ----------------------------------------------------------

TEST_F(TillActionsOpsTest, CartPageActionsLeaveThePageFirst) {
    // Opened at a narrow width, where the cart has a page of its own over the till.
    open(599, 800);
    ring(QStringLiteral("p1"), 30);
    hooks().openCartPage(*page());
    settle();
    auto* panel = window->findChild<CartPanel*>(QStringLiteral("till_cart_page_panel"));
    ASSERT_NE(panel, nullptr);
    auto* hold = window->findChild<QAbstractButton*>(QStringLiteral("cart_hold"));
    ASSERT_NE(hold, nullptr);
    hold->click();
    // More turns than usual, because the cart page has to close before the hold runs on the till
    // below it.
    settle(6);
    // Looks for any panel of that name, visible or not, so the cart page must be gone from the
    // window and not just hidden.
    EXPECT_EQ(window->findChild<CartPanel*>(QStringLiteral("till_cart_page_panel")), nullptr);
    EXPECT_EQ(held().state().size(), 1);
    EXPECT_TRUE(noticeText().startsWith(QStringLiteral("พักบิลแล้ว 30")));
}

TEST_F(TillActionsOpsTest, HubOpensOnlyWithASession) {
    open();
    // SetUp has signed the owner in, so the hook goes to the hub. Only the path of the new
    // location is compared.
    hooks().openHub(*page());
    settle();
    EXPECT_EQ(platform::parseLocation(router().location()).path, "/admin");
}

}  // namespace
