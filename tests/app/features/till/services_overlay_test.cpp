/*
 * Drives the shop services overlay, its money boxes, the service picker and the transfer step
 * helpers with synthetic key and mouse events, and checks geometry, texts and amounts. The
 * overlay's open state lives in a provider cell: the fixture turns it on before building the
 * overlay, and the tests read the same cell to see that the close button or Escape turned it off.
 * Settings reach the fee box through a cell too, so a published change has to show up in a box
 * that already exists. The fee rows and step order are plain functions, tested without a window.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QToolButton>

#include "app/core/providers/app_cells.h"
#include "app/core/routing/route_table.h"
#include "app/core/ui/pos_workspace.h"
#include "app/features/till/services/service_money_boxes.h"
#include "app/features/till/services/service_picker.h"
#include "app/features/till/services/shop_services_overlay.h"
#include "app/features/till/services/transfer_step_widgets.h"
#include "support/screen_test.h"

using namespace korvanta;
using korvanta::testing::ScreenTest;

namespace {

// Sends the press straight to the widget, with no release. sendEvent returns after the handler has
// run, so the caller can assert on the next line, and it leaves the stack event to this function.
void pressKey(QWidget* w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

// Press and release share one point, so the widget sees a click and not a drag. The release lists
// no held buttons, because by then the left button is already up.
void clickCentre(QWidget* w) {
    const QPointF at = QRectF(w->rect()).center();
    QMouseEvent down(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QMouseEvent up(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(w, &down);
    QApplication::sendEvent(w, &up);
}

class ServicesOverlayTest : public ScreenTest {
protected:
    // Sizes the window and turns the cell on before the overlay exists, so a later close shows as
    // the cell going from true to false. The window is the parent and deletes the overlay, so
    // tests must not.
    ShopServicesOverlay* open(int w, int h, const QString& location = shopServicesLocation()) {
        showWindow(w, h);
        cells().set(shopServicesOverlayOpenProvider, true);
        auto* overlay = new ShopServicesOverlay(*engine.ctx, location, window.get());
        overlay->show();
        step();
        return overlay;
    }
    platform::ProviderContainer& cells() { return engine.ctx->providers(); }
    bool isOpen() { return cells().read(shopServicesOverlayOpenProvider); }
};

TEST_F(ServicesOverlayTest, OpeningTakesTheFocusFirst) {
    auto* field = new QLineEdit(window.get());
    showWindow(800, 700);
    // A widget reports hasFocus() only inside the active window; without this the ASSERT below
    // could fail before anything is tested.
    QApplication::setActiveWindow(window.get());
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    // Starts as true so that a listener that never runs fails the last check instead of passing
    // it.
    bool focusWhenSet = true;
    // Samples the focus at the moment the cell changes. Looking only after the run could not tell
    // whether the field lost focus before or after the overlay was marked open.
    cells().listen(shopServicesOverlayOpenProvider, window.get(),
                   [&] { focusWhenSet = field->hasFocus(); });
    engine.run(openShopServicesSheet(cells()));
    EXPECT_TRUE(isOpen());
    EXPECT_FALSE(focusWhenSet);
}

TEST_F(ServicesOverlayTest, SmallWindowsGetTheWholeAreaLargeOnesACentredDialog) {
    struct Case {
        int w, h;
        QRect dialog;
    };
    // One side of 599 is enough to fill the area. At 1280x800 the dialog is 1000x720, centred by
    // (1280-1000)/2 = 140 and (800-720)/2 = 40. At 900x700 the width is 900 - 2*24 = 852, and the
    // height 630 is nine tenths of 700, as 720 is of 800, leaving 35 above and below.
    const Case cases[] = {
        {599, 800, QRect(0, 0, 599, 800)},
        {800, 599, QRect(0, 0, 800, 599)},
        {1280, 800, QRect(140, 40, 1000, 720)},
        // Never wider than the window less its margins.
        {900, 700, QRect(24, 35, 852, 630)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShopServicesOverlay::fillsArea(QSize(c.w, c.h)), c.w < 600 || c.h < 600);
        EXPECT_EQ(ShopServicesOverlay::dialogRect(QSize(c.w, c.h)), c.dialog) << c.w << "x" << c.h;
    }
    ShopServicesOverlay* overlay = open(1280, 800);
    EXPECT_EQ(overlay->size(), QSize(1280, 800));
    // The till behind shows through the scrim, dimmed.
    const QColor behind = window->grab().toImage().pixelColor(10, 10);
    // The sampled point (10, 10) lies outside the dialog, whose corner is at (140, 40). The two
    // bounds reject both an undimmed light page and an opaque dark cover.
    EXPECT_LT(behind.lightness(), 200);
    EXPECT_GT(behind.lightness(), 100);
    EXPECT_EQ(overlay->findChild<QWidget*>("shop_services_dialog")->geometry(),
              QRect(140, 40, 1000, 720));
    // Takes the width below 600 while the overlay is up, so the existing dialog has to switch from
    // centred to full area on resize.
    window->resize(599, 800);
    step();
    EXPECT_TRUE(overlay->fillsArea());
    EXPECT_EQ(overlay->findChild<QWidget*>("shop_services_dialog")->geometry(),
              QRect(0, 0, 599, 800));
}

TEST_F(ServicesOverlayTest, WithoutAServicesPageTheNotFoundPageShowsAndTheCashierCanLeave) {
    ShopServicesOverlay* overlay = open(1280, 800);
    // No page was registered for the services route in this test, so the overlay has to fall back
    // rather than hold a null page.
    ASSERT_NE(overlay->servicesPage(), nullptr);
    EXPECT_EQ(overlay->servicesPage()->objectName(), "not_found_page");
    EXPECT_TRUE(PosEmbeddedWorkspace::active(overlay->servicesPage()));
    auto* close = overlay->findChild<QToolButton*>("shop_services_close");
    ASSERT_NE(close, nullptr);
    EXPECT_TRUE(close->isVisible());
    close->click();
    EXPECT_FALSE(isOpen());

    // Closing turned the cell off but left this overlay object alive, so turning the cell on again
    // lets the same one serve the Escape check.
    cells().set(shopServicesOverlayOpenProvider, true);
    overlay->setFocus();
    pressKey(overlay, Qt::Key_Escape);
    EXPECT_FALSE(isOpen());
}

TEST_F(ServicesOverlayTest, ShowsTheRegisteredPageWithItsKind) {
    // Tells a builder that never ran ("none") from one that ran without a kind in its query (an
    // empty string).
    QString seenKind = QStringLiteral("none");
    // Registered before open(), so the route already has a page when the overlay asks for one. The
    // builder captures seenKind by reference and copies the query value out for the check at the
    // end.
    registerRoutePage(*engine.ctx, QString::fromLatin1(kShopServicesRoute),
                      [&](platform::EngineContext&, const platform::RouterState& s) -> QWidget* {
                          seenKind = s.queryParameter(QStringLiteral("kind"));
                          auto* page = new QLabel(QStringLiteral("services"));
                          page->setObjectName(QStringLiteral("fake_services_page"));
                          return page;
                      });
    ShopServicesOverlay* overlay = open(599, 800, shopServicesLocation(ShopServiceKind::topup));
    EXPECT_EQ(overlay->location(), "/till/services?kind=topup");
    EXPECT_EQ(overlay->servicesPage()->objectName(), "fake_services_page");
    EXPECT_EQ(seenKind, "topup");
}

// ---- money boxes --------------------------------------------------------------

QStringList labelsOf(const QList<ServiceMoneyRow>& rows) {
    QStringList out;
    for (const ServiceMoneyRow& r : rows) out << r.label;
    return out;
}

TEST(ServiceMoneyBoxes, FeeRowsFollowTheShopsVatRules) {
    struct Case {
        const char* name;
        bool vatOn;
        bool included;
        double vatRate;
        QList<double> amounts;
    };
    // With VAT on top, 15 * 0.07 = 1.05 and the total is 500 + 15 + 1.05 = 516.05. With VAT
    // included, 15 / 1.07 rounds to 14.02, the VAT is the remainder 15 - 14.02 = 0.98, and the
    // customer still pays 515. A rate of 0 gives the same three rows as the switch being off.
    const Case cases[] = {
        {"no VAT", false, false, 0.07, {500, 15, 515}},
        {"VAT switch on, rate 0", true, false, 0, {500, 15, 515}},
        {"VAT on top", true, false, 0.07, {500, 15, 1.05, 516.05}},
        {"fees include VAT", true, true, 0.07, {500, 14.02, 0.98, 515}},
    };
    for (const Case& c : cases) {
        ShopServiceFees fees;
        fees.billPayVatEnabled = c.vatOn;
        fees.feesIncludeVat = c.included;
        const QList<ServiceMoneyRow> rows =
            feeBoxRows(QStringLiteral("ยอดบิล"), 500, 15, ShopServiceKind::billPay, fees, c.vatRate);
        // Must stop the test on a mismatch, since the loop below indexes both lists with the same
        // i.
        ASSERT_EQ(rows.size(), c.amounts.size()) << c.name;
        for (int i = 0; i < rows.size(); ++i)
            EXPECT_NEAR(rows[i].amount, c.amounts[i], 1e-9) << c.name;
        // Three amounts mean there is no VAT row, and the fee's label then says that no VAT is
        // charged.
        if (c.amounts.size() == 3)
            EXPECT_EQ(labelsOf(rows), QStringList({"ยอดบิล", "ค่าบริการ (ไม่คิด VAT)", "รวมรับจากลูกค้า"}))
                << c.name;
        else
            EXPECT_EQ(labelsOf(rows),
                      QStringList({"ยอดบิล", "ค่าบริการก่อน VAT", "VAT ค่าบริการ", "รวมรับจากลูกค้า"}))
                << c.name;
        EXPECT_TRUE(rows.last().emphasised);
    }
}

TEST_F(ServicesOverlayTest, FeeBoxFollowsTheSettingsAndTheSummaryShowsWhatItIsGiven) {
    ShopSettings settings;
    settings.vatRate = 0.07;
    cells().set(shopSettingsProvider, settings);
    // Built while VAT on top-ups is off, so it starts with three rows: amount, fee and total.
    FeeBox box(*engine.ctx, QStringLiteral("ยอดเติม"), 100, 10, ShopServiceKind::topup);
    EXPECT_EQ(box.rows().size(), 3);
    settings.serviceFees.topupVatEnabled = true;
    // Changing the local settings does nothing until they are set in the cell. The same box then
    // has to grow a VAT row by itself: 10 * 0.07 = 0.7, total 110.7.
    cells().set(shopSettingsProvider, settings);
    ASSERT_EQ(box.rows().size(), 4);
    EXPECT_EQ(box.rows().last().amount, 110.7);

    // The summary never splits the fee itself: the wizard's total stands.
    MoneySummary summary(1000, ServiceFeeCharge{20, 1.4, 21.4}, 1021.4);
    EXPECT_EQ(labelsOf(summary.rows()),
              QStringList({"ยอดโอน", "ค่าบริการก่อน VAT", "VAT ค่าบริการ", "รวมรับจากลูกค้า"}));
    EXPECT_EQ(summary.rows().last().amount, 1021.4);
}

// ---- picker and steps ---------------------------------------------------------

TEST_F(ServicesOverlayTest, PickerHandsOnEachTilesKindAndTightensWhenLow) {
    QList<ShopServiceKind> picked;
    auto* picker = new Picker([&](ShopServiceKind k) { picked << k; }, window.get());
    placeInWindow(picker);
    showWindow(600, 700);
    step();
    ASSERT_EQ(picker->tiles().size(), 3);
    QStringList titles;
    // Titles and picks are gathered in one pass, so equal positions in the two lists tie each
    // title to the kind its tile hands on.
    for (Tile* t : picker->tiles()) {
        titles << t->title();
        clickCentre(t);
    }
    EXPECT_EQ(titles, QStringList({"โอนเงิน", "เติมเงินมือถือ", "ชำระบิล"}));
    EXPECT_EQ(picked, QList<ShopServiceKind>({ShopServiceKind::transfer, ShopServiceKind::topup,
                                              ShopServiceKind::billPay}));
    EXPECT_EQ(picker->tileMinHeight(), 88);
    // Only the height changes, from 700 to 400, so the smaller tiles come from the lack of height
    // and not of width.
    window->resize(600, 400);
    step();
    EXPECT_EQ(picker->tileMinHeight(), 72);
    EXPECT_EQ(picker->tileSpacing(), 10);
}

TEST(TransferSteps, TitlesNamesAndOrder) {
    EXPECT_EQ(xferStepTitle(XferStep::privacy), "1/9 ความเป็นส่วนตัว");
    EXPECT_EQ(xferStepTitle(XferStep::accountName), "6/9 ชื่อบัญชี");
    EXPECT_EQ(xferStepTitle(XferStep::confirmAgain), "9/9 ยืนยันอีกครั้ง");
    EXPECT_EQ(xferStepDebugText(XferStep::insertCard), "_XferStep.insertCard");
    EXPECT_EQ(previousXferStep(XferStep::privacy), std::nullopt);
    EXPECT_EQ(nextXferStep(XferStep::confirmAgain), std::nullopt);
    // Walking the order visits every step once, numbered 1..9.
    std::optional<XferStep> s = XferStep::privacy;
    QStringList names;
    // Stops when nextXferStep returns nullopt after the last step, while n counts along from 1.
    for (int n = 1; s; ++n, s = nextXferStep(*s)) {
        EXPECT_EQ(xferStepNumber(*s), n);
        // The enum counts from 0, so step n has the value n - 1 and its predecessor n - 2: for n =
        // 3 that is value 1. The first step has no predecessor, and value_or then gives the step
        // itself.
        EXPECT_EQ(previousXferStep(*s).value_or(*s), n == 1 ? *s : static_cast<XferStep>(n - 2));
        names << xferStepName(*s);
    }
    // Catches an order that ends early, which the checks inside the loop would not notice.
    EXPECT_EQ(names.size(), kXferStepCount);
    EXPECT_EQ(names.last(), "confirmAgain");
    StepHeader header(XferStep::review);
    EXPECT_EQ(header.text(), "8/9 ตรวจสอบ");
}

}  // namespace
