// The counter-services screen: its opening and kind snapshots, the back and
// close rules, the held system back and the way back to the till.

#include <QLabel>
#include <QLineEdit>

#include "app/core/ui/keyboard_back_guard.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/features/till/counter/bill_page.h"
#include "app/features/till/counter/shop_services_page.h"
#include "app/features/till/counter/topup_page.h"
#include "app/features/till/services/service_picker.h"
#include "counter_fixture.h"

namespace korvanta::testing {
namespace {

// The heading and the three service names are joined by one line break. The tests compare the
// whole message with this text, so a changed separator fails them as much as a changed word.
const QString kOpening = QStringLiteral("บริการหน้าร้าน\nโอนเงิน · เติมเงิน · ชำระบิล");

// Plays the on-screen keyboard for the navigator observer. A test raises it with set(), and the
// observer lowers it through hideKeyboard(); both ways end in metricsChanged(), so listeners hear
// of each change.
class FakeKeyboard : public KeyboardInsetSource {
public:
    qreal bottomInset() const override { return inset; }
    void hideKeyboard() override {
        // Counted before set(0), because set() emits at once and a listener running inside that
        // signal should already see the new count.
        ++hides;
        set(0);
    }
    void set(qreal value) {
        // The value has to be stored before the signal goes out, as a slot that calls
        // bottomInset() from within it would otherwise read the old height.
        inset = value;
        Q_EMIT metricsChanged();
    }
    qreal inset = 0;
    int hides = 0;
};

// Opens the services screen on the test navigator with the overlay flag already raised. The tests
// then press its buttons and read three results: the screen's own state, the last snapshot pushed
// to the customer display, and whether the flag was lowered on leaving.
class CounterScreenTest : public CounterTest {
public:
    void SetUp() override {
        CounterTest::SetUp();
        // openScreen() does not raise this flag, so it is raised here; otherwise the checks that
        // leaving lowers it would prove nothing.
        cells().set(shopServicesOverlayOpenProvider, true);
    }
    // Without a kind the screen opens on the picker, with one on that kind's page. The tap sound
    // is replaced by a counter, which lets a test check that one press gives one sound.
    ShopServicesPage* openScreen(std::optional<ShopServiceKind> kind = std::nullopt) {
        auto* page = new ShopServicesPage(*engine.ctx, kind);
        page->setTapSound([this] { ++taps; });
        screen = open(page);
        step();  // the chosen page's own first frame
        return screen;
    }
    QString title() { return screen->appBar()->titleLabel()->text(); }
    // The pointer is tested first, because it is null once the screen has been popped and deleted.
    bool screenOnTop() { return screen && nav->currentRoute()->widget() == screen; }
    bool overlayOpen() { return cells().read(shopServicesOverlayOpenProvider); }

    // A QPointer turns null when the page is destroyed. The tests rely on that to see that a pop
    // really removed the screen, where a plain pointer would dangle.
    QPointer<ShopServicesPage> screen;
    int taps = 0;
};

TEST_F(CounterScreenTest, OpensOnThePickerWithTheOpeningSnapshot) {
    openScreen();
    EXPECT_EQ(title(), QStringLiteral("บริการหน้าร้าน"));
    EXPECT_FALSE(screen->chosenKind());
    EXPECT_EQ(shown().mode, CustomerDisplayMode::service);
    EXPECT_EQ(shown().message, kOpening);
    EXPECT_TRUE(shown().lines.isEmpty());
    EXPECT_EQ(shown().totalHint, 0);
    writePicture(screen, QStringLiteral("services_picker.png"));
}

TEST_F(CounterScreenTest, ChosenKindShowsItsPageTitleAndDetail) {
    struct Case {
        int tile;  // in the picker's order
        ShopServiceKind kind;
        const char* title;
        const char* detail;
    };
    const Case cases[] = {
        {1, ShopServiceKind::topup, "เติมเงินมือถือ", "กำลังกรอกรายการ…"},
        {2, ShopServiceKind::billPay, "ชำระบิล", "กำลังกรอกรายการ…"},
        {0, ShopServiceKind::transfer, "โอนเงิน", "อ่านรายละเอียดบนจอลูกค้าก่อนทำรายการ"},
    };
    openScreen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Emptied before the tap, so that first() below is the snapshot the choice itself caused
        // and not one left from the round before.
        bridge().pushes.clear();
        auto* picker = child<Picker>(screen, "services_picker");
        ASSERT_NE(picker, nullptr);
        picker->tiles().at(c.tile)->tap();
        EXPECT_EQ(screen->chosenKind(), c.kind);
        EXPECT_EQ(title(), QString::fromUtf8(c.title));
        ASSERT_FALSE(bridge().pushes.isEmpty());
        // The first push is checked and not the last, since the chosen page may push a snapshot of
        // its own right after the kind's.
        EXPECT_EQ(bridge().pushes.first().message,
                  QString::fromUtf8(c.title) + u'\n' + QString::fromUtf8(c.detail));
        screen->clearKind();
        step();  // the old page goes
    }
}

TEST_F(CounterScreenTest, RouteKindStartsOnThatPageAfterTheOpening) {
    openScreen(ShopServiceKind::topup);
    EXPECT_NE(qobject_cast<TopupPage*>(screen->currentBody()), nullptr);
    // Three pushes in a fixed order: the opening, the title with its detail, then the page's own
    // snapshot. The last one is why the mode below is already serviceTopup.
    ASSERT_GE(bridge().pushes.size(), 3);
    EXPECT_EQ(bridge().pushes[0].message, kOpening);
    EXPECT_EQ(bridge().pushes[1].message, QStringLiteral("เติมเงินมือถือ\nกำลังกรอกรายการ…"));
    EXPECT_EQ(shown().mode, CustomerDisplayMode::serviceTopup);
    writePicture(screen, QStringLiteral("services_topup.png"));
}

TEST_F(CounterScreenTest, BackOnAPageReturnsToThePickerThenClosesToTheTill) {
    openScreen(ShopServiceKind::billPay);
    press(screen, "services_back");
    EXPECT_EQ(taps, 1);
    EXPECT_FALSE(screen->chosenKind());
    EXPECT_EQ(title(), QStringLiteral("บริการหน้าร้าน"));
    EXPECT_EQ(shown().message, kOpening);
    EXPECT_TRUE(screenOnTop());
    EXPECT_TRUE(overlayOpen());

    press(screen, "services_back");
    // The flag and the idle snapshot are checked before step(), so they must change within the
    // press itself. The screen is only expected to be gone after the next frame.
    EXPECT_FALSE(overlayOpen());
    EXPECT_EQ(shown().mode, CustomerDisplayMode::idle);
    EXPECT_EQ(shown().message, QStringLiteral("ยินดีต้อนรับ"));
    step();
    EXPECT_FALSE(screen);  // popped off the root navigator
}

TEST_F(CounterScreenTest, CloseLeavesFromAnyPage) {
    for (auto kind : {std::optional<ShopServiceKind>(), std::optional(ShopServiceKind::topup),
                      std::optional(ShopServiceKind::billPay)}) {
        // Raised again in each round, because the close of the round before lowered it.
        cells().set(shopServicesOverlayOpenProvider, true);
        openScreen(kind);
        press(screen, "services_close");
        EXPECT_FALSE(overlayOpen());
        EXPECT_EQ(shown().mode, CustomerDisplayMode::idle);
        step();
        EXPECT_FALSE(screen);
    }
}

TEST_F(CounterScreenTest, LeavingWithServicesInTheCartShowsTheCart) {
    // The shop's own rule would add 7 % on top; the cart's VAT is passed instead.
    editSettings([](ShopSettings& s) {
        s.vatEnabled = true;
        s.pricesIncludeVat = false;
    });
    CartLine fee;
    fee.lineId = QStringLiteral("l1");
    fee.productId = QStringLiteral("svc_fee_topup_1");
    fee.name = QStringLiteral("ค่าบริการเติมเงิน");
    fee.unitPrice = 5.35;
    fee.qty = 1;
    // The price of 5.35 already holds this VAT: 5.00 for the service and 0.35, which is 7 % of
    // 5.00. Taxing the line again on top would give a different total.
    fee.serviceVatAmount = 0.35;
    till().addServiceLines({fee});
    runFor(500);  // the re-total
    // Taken from the cart before the screen opens, so the snapshot is compared with the cart's own
    // figure and not with one worked out in the test.
    const double vat = till().cart().vatAmount;
    openScreen();
    press(screen, "services_close");
    EXPECT_EQ(shown().mode, CustomerDisplayMode::cart);
    ASSERT_EQ(shown().lines.size(), 1);
    EXPECT_EQ(shown().vatAmount, vat);
    EXPECT_EQ(shown().netTotal, till().cart().displayTotal());
}

TEST_F(CounterScreenTest, OverlayFlagStaysFalseWhenSetAgainInTheSameFrame) {
    openScreen();
    press(screen, "services_close");
    cells().set(shopServicesOverlayOpenProvider, true);  // a late open in the same frame
    step();
    // The press had lowered the flag once and the line before step() raised it again, so the
    // screen has to lower it a second time by the end of the frame.
    EXPECT_FALSE(overlayOpen());
}

TEST_F(CounterScreenTest, CloseAfterTheScreenWentDoesNothing) {
    openScreen();
    const TransferWizardHooks hooks = screen->transferHooks();
    // Popped directly and not through the close button, so the flag stays raised. The copied hooks
    // now outlive their screen, and calling them must neither lower the flag nor push a snapshot.
    nav->pop();
    step();
    ASSERT_FALSE(screen);
    const qsizetype pushes = bridge().pushes.size();
    hooks.close();
    hooks.cancel();
    hooks.registerBack([] {});
    step();
    EXPECT_TRUE(overlayOpen());
    EXPECT_EQ(bridge().pushes.size(), pushes);
}

TEST_F(CounterScreenTest, DelegatedBackRunsInsteadUntilTheKindIsCleared) {
    openScreen(ShopServiceKind::transfer);
    const TransferWizardHooks hooks = screen->transferHooks();
    int wizardBacks = 0;
    // While a handler is registered, the back button runs it and leaves the kind alone. Clearing
    // the kind through cancel() must also drop the handler, or a later back would still go to it.
    hooks.registerBack([&wizardBacks] { ++wizardBacks; });
    press(screen, "services_back");
    EXPECT_EQ(wizardBacks, 1);
    EXPECT_EQ(screen->chosenKind(), ShopServiceKind::transfer);

    hooks.cancel();
    EXPECT_FALSE(screen->chosenKind());
    EXPECT_FALSE(screen->hasDelegatedBack());
    EXPECT_EQ(shown().message, kOpening);
}

TEST_F(CounterScreenTest, SystemBackHidesTheKeyboardFirst) {
    auto keyboard = std::make_shared<FakeKeyboard>();
    PosKeyboardNavigatorObserver observer(keyboard);
    observer.observe(*nav);
    openScreen(ShopServiceKind::topup);

    keyboard->set(300);
    EXPECT_EQ(nav->maybePop(), platform::PopOutcome::refused);
    EXPECT_GE(keyboard->hides, 1);
    EXPECT_EQ(screen->chosenKind(), ShopServiceKind::topup);

    // Waits 20 ms beyond the grace time, so the second back no longer counts towards the keyboard
    // that has just been hidden. Both backs are refused; only the second one clears the kind.
    runFor(PosKeyboardNavigatorObserver::kGraceMs + 20);
    EXPECT_EQ(nav->maybePop(), platform::PopOutcome::refused);  // held: the screen decides
    EXPECT_FALSE(screen->chosenKind());
    EXPECT_TRUE(screenOnTop());
    // The observer is a local of this test while the navigator lives on in the fixture, so it lets
    // go before the test body ends.
    observer.dispose();
}

TEST_F(CounterScreenTest, NewFeeSettingsReachTheOpenPageKeepingItsEntry) {
    openScreen(ShopServiceKind::billPay);
    QWidget* page = screen->currentBody();
    child<QLineEdit>(page, "bill_ref")->setText(QStringLiteral("R1"));
    editSettings([](ShopSettings& s) { s.serviceFees.billPayFee = 20; });
    // The same pointer shows that the page took the new fee in place. A rebuilt page would have
    // lost the typed R1.
    EXPECT_EQ(screen->currentBody(), page);
    EXPECT_EQ(child<QLineEdit>(page, "bill_ref")->text(), QStringLiteral("R1"));
    EXPECT_EQ(child<QLabel>(page, "bill_fee_text")->text(),
              QStringLiteral("ค่าบริการต่อบิล 20 (ตั้งค่าได้ที่ร้าน)"));
    EXPECT_EQ(shown().lines[1].listPrice, 20);
}

}  // namespace
}  // namespace korvanta::testing
