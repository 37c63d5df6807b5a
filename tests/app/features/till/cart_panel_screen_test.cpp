// The cart panel on screen: its buttons' enable rules, the lines and their
// steppers, the compact layout, the wholesale notice, the delivery and
// member-join flows; and pictures of the panel, the cart bar and the picker.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>

#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/core/ui/pos_button.h"
#include "app/features/common/member_join_qr_card.h"
#include "app/features/till/cart/cart_header_actions_layout.h"
#include "app/features/till/cart/cart_lines_model.h"
#include "app/features/till/cart/cart_lines_view.h"
#include "app/features/till/cart/cart_panel.h"
#include "app/features/till/cart/member_picker_sheet.h"
#include "app/features/till/cart/mobile_cart_bar.h"
#include "app/features/till/till_cells.h"
#include "app/features/till/till_money.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/members/member_operations.h"
#include "cart_panel_fixture.h"

namespace korvanta::testing {
namespace {

// Drives a real CartPanel in a test window and checks what a cashier would notice: button states,
// row texts, notices and what reaches the customer display. The fixture builds the panel with stub
// openers for the delivery quote, the member picker and the QR dialog, and with callbacks that
// just count. A test changes the cart or a cell or presses a child widget, lets the engine step,
// then reads the panel, the cells, the counters or the recorded pushes. The stubs answer from
// shared structs, so a quote has to be in place before the delivery row is pressed.
Product item(const QString& id, double price, bool byWeight = false) {
    Product p;
    p.id = id;
    p.name = id;
    p.price = price;
    p.hasVat = true;
    p.byWeight = byWeight;
    return p;
}

// Holds the stub answers and press counters that outlast a single panel. Tests call makePanel()
// themselves instead of getting a panel from SetUp, because some fill the cart first and others
// need another height or the real sheets.
class CartPanelTest : public CartScreenTest {
public:
    // The base set-up runs first because it creates the engine context and signs the shop in. The
    // notice host is kept since noticeText() returns an empty string for as long as it is null.
    void SetUp() override {
        CartScreenTest::SetUp();
        notices = openNavigatorWithNotices(340, 800);
    }

    // The panel as the home page's only content, at w x h.
    CartPanel* makePanel(int w = 340, int h = 800, bool realSheets = false) {
        CartPanel::Openers openers;
        auto quotes = quotes_;
        openers.deliveryQuote = [quotes](QWidget*,
                                         double) -> QCoro::Task<std::optional<DeliveryQuote>> {
            // With held set, the answer waits until the test completes it, which leaves room to
            // delete the panel in between. Otherwise next comes back at once, and an unset next
            // means no quote.
            if (quotes->held) co_return co_await *quotes->held;
            co_return quotes->next;
        };
        auto members = members_;
        openers.pickMember = [members](QWidget*) -> QCoro::Task<std::optional<Member>> {
            co_return members->next;
        };
        auto dialog = dialog_;
        openers.joinQrDialog = [dialog](QWidget*, QString link) -> QCoro::Task<void> {
            // The link is noted before the wait, so a test can check it while the dialog still
            // counts as open. Whatever the panel does after closing runs once the test completes
            // closed.
            dialog->links << link;
            co_await dialog->closed;
        };
        // With these two openers empty the panel brings up its own member picker and QR card. The
        // delivery quote stays stubbed in both modes.
        if (realSheets) {
            openers.pickMember = {};
            openers.joinQrDialog = {};
        }
        CartPanel::Actions actions;
        // The callbacks count and do nothing else, so after a hold press the cart still has its
        // lines.
        actions.pay = [this] { ++pays; };
        actions.hold = [this] { ++holds; };
        actions.showHeld = [this] { ++showHelds; };
        auto* panel = new CartPanel(*engine.ctx, actions, std::nullopt, openers, home);
        panel->setGeometry(0, 0, w, h);
        panel->show();
        step();
        step();
        return panel;
    }

    // Ends a dialog or quote that a test left pending, so that no opener is still suspended when
    // the engine goes down; the quote ends as if nothing was chosen. The checks skip what a test
    // has already completed. The base tear-down comes last because it takes the engine away.
    void TearDown() override {
        if (!dialog_->closed.isCompleted()) dialog_->closed.complete();
        if (quotes_->held && !quotes_->held->isCompleted()) quotes_->held->complete(std::nullopt);
        CartScreenTest::TearDown();
    }

    // Counts in cart order, oldest line first, which is the reverse of the rows on screen: with
    // two lines, index 0 is the line in row 1. The cart must have more than i lines.
    QString lineIdAt(int i) const { return cartNow().lines[i].lineId; }
    // Returns the controller's own state by reference, so a test that wants to edit it copies it
    // first and hands the copy to setCart().
    const CartState& cartNow() const { return tillController(engine.ctx->providers()).cart(); }

    // The row of a line, -1 when it shows none.
    static int rowOf(CartPanel* panel, const QString& lineId) {
        // A missing line is reported here, but the test goes on with -1, because an ASSERT cannot
        // be used in a function that returns a value.
        const int row = panel->lineModel()->rowOf(lineId);
        EXPECT_GE(row, 0) << lineId.toStdString();
        return row;
    }
    // Reads the row as the list shows it now. The result is a copy, so call it again after a
    // change.
    static CartLinesView::Shown shown(CartPanel* panel, const QString& lineId) {
        return panel->lineList()->shownAt(rowOf(panel, lineId));
    }
    // A tap on a line's stepper, where the person's finger goes.
    void tapStepper(CartPanel* panel, const QString& lineId, bool plus) {
        // The list paints its steppers instead of having a button widget for each, so the tap is
        // aimed at the rectangle the list reports and sent to the viewport, in whose coordinates
        // that rectangle lies.
        CartLinesView* list = panel->lineList();
        const int row = rowOf(panel, lineId);
        const QPoint at = (plus ? list->plusRect(row) : list->minusRect(row)).center();
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            // Qt reports the buttons still down after the event, hence the left button on the
            // press and none on the release.
            QMouseEvent e(type, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
            QApplication::sendEvent(list->viewport(), &e);
        }
    }
    // Looks the button up by object name at each call. Tests ask again after a change or a resize
    // rather than rely on a pointer from before it.
    static PosButton* button(CartPanel* panel, const char* name) {
        return child<PosButton>(panel, name);
    }

    // The answer to a press on the delivery row: next is used while held is null, and held wins
    // once it is set.
    struct Quotes {
        std::optional<DeliveryQuote> next;
        std::shared_ptr<platform::Completer<std::optional<DeliveryQuote>>> held;
    };
    struct Members {
        std::optional<Member> next;
    };
    // Each opening adds one link, so the size of the list also tells how many times the dialog was
    // opened.
    struct Dialog {
        QStringList links;
        platform::Completer<void> closed;
    };
    // The store is read for its effect alone, and given a step, before the members go in. The
    // second step lets the new members settle before a panel looks for them.
    void setMembers(const QList<Member>& members) {
        (void)cells().read(memberStoreProvider);
        step();
        for (const Member& m : members) upsertMember(cells(), m);
        step();
    }

    // The stubs copy these pointers, not the values behind them. A panel that is already built
    // therefore sees an answer the test sets later, and the answers stay alive for as long as a
    // stub holds them.
    std::shared_ptr<Quotes> quotes_ = std::make_shared<Quotes>();
    std::shared_ptr<Members> members_ = std::make_shared<Members>();
    std::shared_ptr<Dialog> dialog_ = std::make_shared<Dialog>();
    int pays = 0;
    int holds = 0;
    int showHelds = 0;
};

// Walks the hold button through its three states: disabled with no lines and no held bills,
// opening the held bills when there are some but no lines, and holding the cart when it has lines.
TEST_F(CartPanelTest, EmptyCartDisablesPayAndClearAndHoldOpensHeldBillsOnlyWhenThereAreSome) {
    CartPanel* panel = makePanel();
    EXPECT_FALSE(button(panel, "cart_pay")->isEnabled());
    EXPECT_FALSE(button(panel, "cart_clear")->isEnabled());
    EXPECT_FALSE(button(panel, "cart_hold")->isEnabled());
    EXPECT_EQ(textOf(child(panel, "cart_goods_row"), "summary_value"), QStringLiteral("฿0"));
    EXPECT_EQ(textOf(child(panel, "cart_vat_row"), "summary_label"), QStringLiteral("VAT"));
    EXPECT_EQ(textOf(child(panel, "cart_delivery_value"), "summary_value"), QStringLiteral("ไม่มี"));
    EXPECT_NE(panel->findChild<QWidget*>(QStringLiteral("cart_empty")), nullptr);

    // A bill held in another shop does not count.
    till().addProduct(item(QStringLiteral("a"), 10));
    // holdBill() hands back the bill and leaves the cart empty; the test stores the bill itself.
    // The empty cart is what makes the next press show the held bills instead of holding.
    cells().notifier(heldBillsProvider).add(till().holdBill());
    signIn(QStringLiteral("0899999999"));
    step();
    // The bill is still stored at this point: the count drops to 0 for the other shop and is 1
    // again after signing back in.
    EXPECT_EQ(panel->heldCount(), 0);
    signIn(QString::fromLatin1(kStore));
    step();
    ASSERT_EQ(panel->heldCount(), 1);
    PosButton* hold = button(panel, "cart_hold");
    EXPECT_TRUE(hold->isEnabled());
    EXPECT_EQ(hold->text(), QStringLiteral("พักบิล (1)"));
    hold->click();
    EXPECT_EQ(showHelds, 1);
    EXPECT_EQ(holds, 0);

    // With lines a press holds the bill and a long press shows the held ones.
    till().addProduct(item(QStringLiteral("b"), 10));
    // A new line leaves the totals dirty until a later re-total, so wait for that before using the
    // button.
    ASSERT_TRUE(runUntil([&] { return !cartNow().totalsDirty; }));
    step();
    hold = button(panel, "cart_hold");
    const QPointF at(10, 10);
    QMouseEvent down(QEvent::MouseButtonPress, at, hold->mapToGlobal(at), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(hold, &down);
    // The button stays down 10 ms longer than the long-press time, so the long press fires before
    // the release is sent.
    step(CartPanel::kLongPressMs + 10);
    QMouseEvent up(QEvent::MouseButtonRelease, at, hold->mapToGlobal(at), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(hold, &up);
    step();
    // One from the earlier click and one from the long press. Holds must still be 0, since the
    // release that ends a long press may not count as a click as well.
    EXPECT_EQ(showHelds, 2);
    EXPECT_EQ(holds, 0);
    hold->click();
    EXPECT_EQ(holds, 1);
}

// Row order follows when a line was added, not when it was last stepped, so a row does not slip
// from under the finger between two taps.
TEST_F(CartPanelTest, LinesShowNewestFirstAndSteppersKeepTheirPlace) {
    CartPanel* panel = makePanel();
    till().addProduct(item(QStringLiteral("old"), 10));
    till().addProduct(item(QStringLiteral("new"), 25));
    step();
    const QString older = lineIdAt(0);
    const QString newer = lineIdAt(1);
    const auto topRow = [&] { return panel->lineList()->shownAt(0).lineId; };
    EXPECT_EQ(topRow(), newer);
    EXPECT_TRUE(button(panel, "cart_pay")->isEnabled());
    EXPECT_TRUE(button(panel, "cart_clear")->isEnabled());

    tapStepper(panel, older, true);
    step();
    EXPECT_EQ(topRow(), newer);
    const CartLinesView::Shown old = shown(panel, older);
    // Two at 10 make 20, while the price text keeps the unit price. The badge adds up quantities,
    // not lines: 2 of the older and 1 of the newer give 3.
    EXPECT_EQ(old.texts.qty, QStringLiteral("2"));
    EXPECT_EQ(old.texts.total, QStringLiteral("฿20"));
    EXPECT_EQ(old.texts.price, QStringLiteral("10 ×"));
    EXPECT_EQ(child<QLabel>(panel, "cart_item_badge")->text(), QStringLiteral("3"));

    button(panel, "cart_hold")->click();
    EXPECT_EQ(holds, 1);
    EXPECT_EQ(showHelds, 0);

    button(panel, "cart_clear")->click();
    step();
    EXPECT_TRUE(cartNow().lines.isEmpty());
}

// Covers the three sources with one line each. The two lines without a catalog entry are put into
// the cart directly, with line ids set by hand so that they can be looked up later.
TEST_F(CartPanelTest, ThumbnailsUseTheLinesPictureElseTheCatalogsElseTheCartTile) {
    Product withPhoto = item(QStringLiteral("photo"), 10);
    withPhoto.imageUrl = QStringLiteral("data:image/png;base64,AAAA");
    cells().read(catalogIndexProvider).upsert(withPhoto);
    till().addProduct(withPhoto);
    CartLine own = CartLine::fromProduct(item(QStringLiteral("own"), 5), std::nullopt, false);
    own.lineId = QStringLiteral("own");
    // The blanks around the address are deliberate: the row has to show it trimmed.
    own.imageUrl = QStringLiteral(" https://img.example/own.png ");
    CartLine bare = CartLine::fromProduct(item(QStringLiteral("bare"), 5), std::nullopt, false);
    bare.lineId = QStringLiteral("bare");
    // Edits a copy and sets the whole cart, which keeps the line added through the controller at
    // index 0.
    CartState next = cartNow();
    next.lines << own << bare;
    till().setCart(next);
    CartPanel* panel = makePanel();
    // An empty address paints the red cart tile.
    const auto thumbOf = [&](const QString& id) { return shown(panel, id).imageUrl; };
    EXPECT_EQ(thumbOf(lineIdAt(0)), *withPhoto.imageUrl);
    EXPECT_EQ(thumbOf(QStringLiteral("own")), QStringLiteral("https://img.example/own.png"));
    EXPECT_TRUE(thumbOf(QStringLiteral("bare")).isEmpty());
}

// One tap moves a weighed line by 1, not by a fraction: 0.5 becomes 1.5. The quantity is then put
// back to 0.5, because only from there does a minus tap pass zero (0.5 - 1 = -0.5) and remove the
// line.
TEST_F(CartPanelTest, AWeighedLineStepsByWholeUnitsAndLeavesAtZero) {
    CartPanel* panel = makePanel();
    till().addProduct(item(QStringLiteral("rice"), 40, true));
    const QString id = lineIdAt(0);
    till().setQty(id, 0.5);
    step();
    tapStepper(panel, id, true);
    step();
    EXPECT_DOUBLE_EQ(cartNow().lines[0].qty, 1.5);
    till().setQty(id, 0.5);
    step();
    tapStepper(panel, id, false);
    step();
    EXPECT_TRUE(cartNow().lines.isEmpty());
}

// Guards the cost of a long cart. 15 is a loose ceiling for the rows that fit in the panel, far
// below the 60 lines in the model.
TEST_F(CartPanelTest, ManyLinesAreLaidOutAndPaintedOnlyAsTheyComeIntoView) {
    for (int i = 0; i < 60; ++i) till().addProduct(item(QStringLiteral("p%1").arg(i), 10 + i));
    CartPanel* panel = makePanel();
    CartLinesView* list = panel->lineList();
    ASSERT_NE(list, nullptr);
    // Taken after the panel was built, so the paint count covers the grab alone. The layout count
    // has no such start value and covers everything since the list was made.
    const int painted = list->rowsPainted();
    (void)panel->grab();
    EXPECT_EQ(list->count(), 60);
    EXPECT_GT(list->layoutsMade(), 0);
    EXPECT_LT(list->layoutsMade(), 15);
    EXPECT_GT(list->rowsPainted() - painted, 0);
    EXPECT_LT(list->rowsPainted() - painted, 15);
}

// Checks both sides of the limit: 459 is the last compact height and 460 the first full one. The
// pay button must still work after the move, so it is looked up again and pressed.
TEST_F(CartPanelTest, BelowFourHundredSixtyPixelsThePayButtonMovesToTheBottomBar) {
    till().addProduct(item(QStringLiteral("a"), 10));
    CartPanel* panel = makePanel(340, 459);
    EXPECT_TRUE(panel->compact());
    QWidget* bar = panel->findChild<QWidget*>(QStringLiteral("cart_bottom_bar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_NE(bar->findChild<PosButton*>(QStringLiteral("cart_pay")), nullptr);

    panel->resize(340, 460);
    step();
    step();
    EXPECT_FALSE(panel->compact());
    EXPECT_EQ(panel->findChild<QWidget*>(QStringLiteral("cart_bottom_bar")), nullptr);
    button(panel, "cart_pay")->click();
    EXPECT_EQ(pays, 1);
}

// The product has no wholesale tiers, so switching the mode cannot change its price, and that is
// the case the notice is for.
TEST_F(CartPanelTest, WholesaleThatChangesNoPriceSaysSoOnlyWhenSwitchedOn) {
    CartPanel* panel = makePanel();
    till().addProduct(item(QStringLiteral("a"), 10));
    step();
    child<QCheckBox>(panel, "cart_wholesale")->click();
    step();
    EXPECT_TRUE(cells().read(wholesaleModeProvider));
    EXPECT_EQ(noticeText(), QStringLiteral("สินค้าในตะกร้ายังไม่มีราคาส่ง ราคาเท่าเดิม"));
    EXPECT_EQ(notices->current()->durationMs, CartPanel::kWholesaleNoticeMs);
    // The first notice is taken down by hand; otherwise its text would still be there and hide
    // whether switching off adds one.
    notices->hideCurrentSnackBar();
    child<QCheckBox>(panel, "cart_wholesale")->click();
    step();
    EXPECT_FALSE(cells().read(wholesaleModeProvider));
    EXPECT_TRUE(noticeText().isEmpty());
}

// The raw numbers have more decimals than may be kept: the fee 55.004 has to be stored as 55, and
// 3.456 km has to read 3.46 in the notice.
TEST_F(CartPanelTest, DeliveryQuotesFillOrClearTheDeliveryCells) {
    CartPanel* panel = makePanel();
    quotes_->next = DeliveryQuote{.fee = 55.004,
                                  .km = 3.456,
                                  .courierId = QStringLiteral("c1"),
                                  .courierName = QStringLiteral("สมชาย"),
                                  .commission = 10};
    child<QAbstractButton>(panel, "cart_delivery_row")->click();
    step();
    EXPECT_DOUBLE_EQ(cells().read(deliveryFeeProvider), 55);
    EXPECT_EQ(cells().read(deliveryCourierNameProvider), QStringLiteral("สมชาย"));
    EXPECT_EQ(cells().read(deliveryCommissionProvider), 10.0);
    EXPECT_EQ(noticeText(), QStringLiteral("บันทึกค่าส่ง 55 บาท · 3.46 กม. · คนส่ง สมชาย"));
    step();
    EXPECT_EQ(textOf(child(panel, "cart_delivery_value"), "summary_value"), QStringLiteral("฿55"));

    // A zero fee means no delivery, even though this quote carries a distance and a courier. The
    // courier name cell must end up unset, not merely hold an empty string.
    quotes_->next = DeliveryQuote{.fee = 0, .km = 2, .courierName = QStringLiteral("x")};
    child<QAbstractButton>(panel, "cart_delivery_row")->click();
    step();
    EXPECT_DOUBLE_EQ(cells().read(deliveryFeeProvider), 0);
    EXPECT_FALSE(cells().read(deliveryKmProvider));
    EXPECT_FALSE(cells().read(deliveryCourierIdProvider));
    EXPECT_FALSE(cells().read(deliveryCourierNameProvider));
    EXPECT_FALSE(cells().read(deliveryCommissionProvider));
    EXPECT_EQ(noticeText(), QStringLiteral("ล้างค่าส่งแล้ว"));
}

// The quote is still pending when the panel is deleted, so the code that takes the answer may no
// longer touch the panel. The fee lives in a cell and is kept; no notice is shown.
TEST_F(CartPanelTest, AQuoteArrivingAfterThePanelWentIsStillStored) {
    quotes_->held = std::make_shared<platform::Completer<std::optional<DeliveryQuote>>>();
    CartPanel* panel = makePanel();
    child<QAbstractButton>(panel, "cart_delivery_row")->click();
    step();
    delete panel;
    quotes_->held->complete(DeliveryQuote{.fee = 30, .km = 1.5});
    step();
    EXPECT_DOUBLE_EQ(cells().read(deliveryFeeProvider), 30);
    EXPECT_EQ(cells().read(deliveryKmProvider), 1.5);
    EXPECT_TRUE(noticeText().isEmpty());
}

// Uses the real picker, so the member has to be in the store before the button is pressed.
TEST_F(CartPanelTest, CustomerButtonSetsThePickedMemberAndTheCloseIconClearsIt) {
    Member m;
    m.id = QStringLiteral("m_1");
    m.storeId = QString::fromLatin1(kStore);
    m.phone = QStringLiteral("0812345678");
    m.name = QStringLiteral("สมชายใจดี");
    m.points = 12;
    setMembers({m});
    CartPanel* panel = makePanel(340, 800, true);
    button(panel, "cart_customer")->click();
    step();
    step();
    // Searched from the window, because the sheet is not looked for inside the panel.
    auto* picker = window->findChild<MemberPickerSheet*>();
    ASSERT_NE(picker, nullptr);
    press(picker, "member_picker_row_m_1");
    step();
    step();
    EXPECT_EQ(cartNow().memberId, QStringLiteral("m_1"));
    EXPECT_EQ(cartNow().memberPoints, 12);
    // The name has nine characters; the button keeps the first four and adds an ellipsis.
    EXPECT_EQ(button(panel, "cart_customer")->text(), QStringLiteral("สมชา…"));
    EXPECT_EQ(button(panel, "cart_member_clear")->toolTip(), QStringLiteral("ยกเลิกสมาชิก"));
    button(panel, "cart_member_clear")->click();
    step();
    EXPECT_FALSE(cartNow().memberId);
    EXPECT_EQ(button(panel, "cart_customer")->text(), QStringLiteral("ลูกค้า"));
}

// The display shows the join QR while the dialog is open and the cart once it closes. Both pushes
// carry the same amount due, 100 for the item plus 20 for delivery.
TEST_F(CartPanelTest, MemberJoinQrGoesToTheDisplayAndTheCartComesBackAfterwards) {
    CartPanel* panel = makePanel();
    till().addProduct(item(QStringLiteral("a"), 100));
    cells().set(deliveryFeeProvider, 20.0);
    step();
    // Drops the pushes made for the new line and the fee, so what is found below came from the
    // button.
    bridge().pushes.clear();
    button(panel, "cart_join_qr")->click();
    step();
    ASSERT_EQ(dialog_->links.size(), 1);
    EXPECT_EQ(dialog_->links[0], QStringLiteral("https://korvanta.app/m/0812345678"));
    ASSERT_FALSE(bridge().pushes.isEmpty());
    const CustomerDisplaySnapshot qr = bridge().pushes.last();
    EXPECT_EQ(qr.mode, CustomerDisplayMode::paymentQr);
    EXPECT_EQ(qr.qrChannelId, QStringLiteral("member_join"));
    EXPECT_EQ(qr.message, QStringLiteral("สแกนสมัครสมาชิกร้าน"));
    EXPECT_EQ(qr.promptPayPayload, dialog_->links[0]);
    EXPECT_DOUBLE_EQ(qr.totalHint, 120);
    EXPECT_TRUE(qr.qrImageB64 && !qr.qrImageB64->isEmpty());

    // Closing the stub dialog resumes the panel's waiting task, which then pushes the cart again.
    dialog_->closed.complete();
    step();
    const CustomerDisplaySnapshot back = bridge().pushes.last();
    EXPECT_EQ(back.mode, CustomerDisplayMode::cart);
    EXPECT_DOUBLE_EQ(back.totalHint, 120);
    EXPECT_EQ(back.lines.size(), 1);
}

// Runs the real dialog from opening to its close button, which the stubbed test above cannot
// cover.
TEST_F(CartPanelTest, MemberJoinCardClosesItsDialog) {
    CartPanel* panel = makePanel(340, 800, true);
    button(panel, "cart_join_qr")->click();
    auto* card = waitDialogOn<QDialog>(nav, 50);
    ASSERT_NE(card, nullptr);
    auto* shown = card->findChild<MemberJoinQrCard*>();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(textOf(shown, "member_join_qr_link"),
              QStringLiteral("https://korvanta.app/m/0812345678"));
    QImage qr;
    // Decodes the image that was sent to the display, which proves it is a readable picture of the
    // expected size and not just some text.
    ASSERT_TRUE(
        qr.loadFromData(QByteArray::fromBase64(bridge().pushes.last().qrImageB64->toLatin1())));
    EXPECT_EQ(qr.width(), CartPanel::kJoinQrPngSize);
    press(shown, "member_join_qr_close");
    ASSERT_TRUE(runUntil([&] { return !dialogOpen(); }, 100));
    // The dialog is gone before the panel's task has necessarily finished, so give it time to push
    // the cart.
    runFor(50);
    EXPECT_EQ(bridge().pushes.last().mode, CustomerDisplayMode::cart);
}

TEST_F(CartPanelTest, MemberJoinQrIsSkippedOrNotRestoredWhenTheShopIsNotThere) {
    CartPanel* panel = makePanel();
    // Shop changed while the dialog was open: no restore.
    button(panel, "cart_join_qr")->click();
    step();
    ASSERT_EQ(dialog_->links.size(), 1);
    signIn(QStringLiteral("0899999999"));
    step();
    // Counted after the change of shop has settled, so that a push caused by signing in is not
    // taken for a restored cart.
    const qsizetype pushed = bridge().pushes.size();
    dialog_->closed.complete();
    step();
    EXPECT_EQ(bridge().pushes.size(), pushed);

    // Without a session nothing happens.
    cells().set(sessionProvider, SessionPtr());
    step();
    const qsizetype before = bridge().pushes.size();
    button(panel, "cart_join_qr")->click();
    step();
    // Still the one link from the first press: neither the dialog nor the display was touched.
    EXPECT_EQ(dialog_->links.size(), 1);
    EXPECT_EQ(bridge().pushes.size(), before);

    // A shop kept only on this device has no join link.
    signIn(QString::fromLatin1(kStore));
    auto& scope = engine.ctx->get<LocalShopCloudScope>();
    // The call is detached, so the test waits for the shop to be known as device-only before
    // pressing. It is the same shop whose first press opened the dialog, which leaves that mark as
    // the difference.
    platform::detach(scope.installForNewAccount(QString::fromLatin1(kStore)), "device only");
    ASSERT_TRUE(runUntil([&] { return scope.isKnownDeviceOnly(QString::fromLatin1(kStore)); }));
    const qsizetype ready = bridge().pushes.size();
    button(panel, "cart_join_qr")->click();
    step();
    EXPECT_EQ(dialog_->links.size(), 1);
    EXPECT_EQ(bridge().pushes.size(), ready);
}

// Besides writing pictures to look at, it checks the shrunken header and the mobile bar.
TEST_F(CartPanelTest, Pictures) {
    for (int i = 0; i < 12; ++i) {
        // Every third name is short and the others are long enough to wrap or be cut. The prices
        // run 12.5, 25 and so on to 150, 975 in all, which with the 40 delivery fee gives the
        // 1,015 on the bar below.
        Product p = item(i % 3 ? QStringLiteral("สินค้าทดสอบชื่อยาวมากสำหรับดูการตัดบรรทัด %1").arg(i)
                               : QStringLiteral("น้ำดื่ม %1").arg(i),
                         12.5 * (i + 1));
        till().addProduct(p);
    }
    till().setMember({.id = QStringLiteral("m_1"),
                      .phone = QStringLiteral("0812345678"),
                      .name = QStringLiteral("สมชายใจดี"),
                      .points = 12});
    cells().set(deliveryFeeProvider, 40.0);
    cells().set(promoGiftHintsProvider, QStringList{QStringLiteral("ซื้อครบ 500 รับน้ำดื่มฟรี 1 ขวด")});
    step();
    CartPanel* panel = makePanel(340, 800);
    writePicture(panel, QStringLiteral("cart_panel_340x800.png"));
    panel->resize(340, 440);
    step();
    step();
    writePicture(panel, QStringLiteral("cart_panel_340x440.png"));
    // Narrower than the header's natural width: the row shrinks to fit.
    panel->resize(250, 440);
    step();
    step();
    auto* header = panel->findChild<CartHeaderActionsLayout*>();
    ASSERT_NE(header, nullptr);
    EXPECT_LT(header->scale(), 1);
    // QRect::right() is the last pixel inside the rectangle, so a group that just fits ends at
    // width - 1.
    EXPECT_LE(header->trailing()->geometry().right(), header->width() - 1);
    writePicture(panel, QStringLiteral("cart_panel_250x440.png"));
    delete panel;

    int taps = 0;
    auto* bar = new MobileCartBar(
        cartNow(), tillAmountDue(cells()), [&taps] { ++taps; }, false, home);
    bar->setGeometry(0, 0, 380, 72);
    bar->show();
    EXPECT_EQ(bar->countText(), QStringLiteral("(") + QString::number(cartNow().itemCount()) +
                                    QStringLiteral(" รายการ)"));
    EXPECT_EQ(bar->totalText(), QStringLiteral("฿1,015"));  // the delivery fee included
    writePicture(bar, QStringLiteral("mobile_cart_bar.png"));
    const QPointF at(300, 30);
    QMouseEvent down(QEvent::MouseButtonPress, at, bar->mapToGlobal(at), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QMouseEvent up(QEvent::MouseButtonRelease, at, bar->mapToGlobal(at), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    // A press and a release at the same point make one tap, not two.
    QApplication::sendEvent(bar, &down);
    QApplication::sendEvent(bar, &up);
    EXPECT_EQ(taps, 1);
    auto* empty = new MobileCartBar(
        CartState{}, 0, [] {}, true, home);
    empty->setGeometry(0, 80, 380, 56);
    empty->show();
    EXPECT_TRUE(empty->boxDimmed());
    writePicture(empty, QStringLiteral("mobile_cart_bar_compact_empty.png"));
}

}  // namespace
}  // namespace korvanta::testing
