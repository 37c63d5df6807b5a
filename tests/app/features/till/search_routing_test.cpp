/*
 * Feeds codes and text to a TillSearch by direct submit, by key presses through the key hub and by
 * the camera page, and checks where each ends up: a cart line, the pay action, the quick-add
 * sheet, the coupon step, a notice or the shelf query. Time is virtual, so a test must advance it
 * itself, both to let posted work finish and to get past the windows that hold back repeated
 * codes, a late Enter and the shelf query. The products added in SetUp and the mode of the search,
 * scanner or typing, are the state the tests build on.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/features/common/scan/barcode_scan_sheet.h"
#include "app/features/till/search/quick_add_product_sheet.h"
#include "search_fixture.h"

namespace korvanta {
namespace {

using testing::searchProduct;
using testing::SearchTest;

const QString kRoutedEan = QStringLiteral("8850999320014");

// The two products give the tests a known barcode and known ids; a code that matches neither is
// what leads to quick add.
class SearchRoutingTest : public SearchTest {
protected:
    void SetUp() override {
        SearchTest::SetUp();
        catalog().upsert(searchProduct(QStringLiteral("p_water"), 10, {kRoutedEan}));
        catalog().upsert(searchProduct(QStringLiteral("p_soap"), 25, {QStringLiteral("4006381")}));
    }
    // Runs posted work and due timers for ms of virtual time.
    void wait(qint64 ms) { runFor(ms); }
    bool quickAddOpen() { return qobject_cast<QuickAddProductSheet*>(sheetBody()) != nullptr; }
    // Looks inside the page above the till, so it gives null both when the till is on top and when
    // another kind of page covers it.
    QWidget* sheetBody() {
        QWidget* page = pageOnTop();
        return page ? page->findChild<QuickAddProductSheet*>() : nullptr;
    }
};

// ---- guards through the routing --------------------------------------------------

TEST_F(SearchRoutingTest, ARepeatedCodeIsRoutedOnceWithinTheWindowOfTheLastAcceptance) {
    search->onQuerySubmit(kRoutedEan);
    wait(300);
    search->onQuerySubmit(kRoutedEan);  // refused: the box is cleared, focus kept
    step();
    EXPECT_EQ(qtyOf(QStringLiteral("p_water")), 1);
    EXPECT_TRUE(search->text().isEmpty());
    // The refused attempt at 300 ms must not restart the window. If it did, the next submit, only
    // some 300 ms after it, would be refused too and the quantity would stay 1.
    wait(300);  // 600 ms after the first acceptance
    search->onQuerySubmit(kRoutedEan);
    step();
    EXPECT_EQ(qtyOf(QStringLiteral("p_water")), 2);
    EXPECT_FALSE(pageOnTop());
}

TEST_F(SearchRoutingTest, EnterOnAnEmptyBoxOpensPayOnlyOnceNoScanIsRecent) {
    registerKeys();
    // pressKey sends to the focused widget, so the box needs the focus for Enter to arrive as it
    // would from a real keyboard.
    field->setFocus();
    search->onQuerySubmit(kRoutedEan);
    step();
    ASSERT_EQ(cart().lines.size(), 1);
    // The box is already empty here, so only the recent scan keeps this Enter from opening pay; a
    // scanner's late terminator would look the same. The same key 400 ms later does open it.
    wait(190);  // 200 ms after the submit
    pressKey(Qt::Key_Return);
    EXPECT_EQ(payOpened, 0);
    wait(400);
    pressKey(Qt::Key_Return);
    EXPECT_EQ(payOpened, 1);
}

// ---- the wedge through the key hub ----------------------------------------------

TEST_F(SearchRoutingTest, AWedgeBurstWithEnterAddsOnceAndLeavesAnEmptyFocusedScannerBox) {
    registerKeys();
    search->focusForScanner();
    typeKeys(kRoutedEan);
    EXPECT_EQ(search->text(), kRoutedEan);
    // The box holds the 13 digits once: the hub consumes each captured key, so the line edit does
    // not insert it a second time.
    EXPECT_EQ(field->text(), kRoutedEan);
    EXPECT_EQ(field->cursorPosition(), kRoutedEan.size());
    EXPECT_EQ(query(), QString());  // the shelf waits out the burst
    pressKey(Qt::Key_Return, QStringLiteral("\r"));
    // This one finds the box already emptied by the first, which is the case that would open pay
    // without the recent-scan guard.
    pressKey(Qt::Key_Return, QStringLiteral("\n"));  // a second terminator
    step();
    EXPECT_EQ(qtyOf(QStringLiteral("p_water")), 1);
    EXPECT_EQ(payOpened, 0);
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(field->hasFocus());
    EXPECT_TRUE(search->scannerMode());
    // Waits past the debounce to show that the submit also dropped the pending shelf query;
    // otherwise the barcode would filter the shelf after the box was cleared.
    wait(TillSearch::kQueryDebounceMs + 20);
    EXPECT_EQ(query(), QString());
    EXPECT_FALSE(keyboard.contains(true));
}

TEST_F(SearchRoutingTest, CaptureTakesTheLabelOfAControlTextAndLeavesTypingAndOtherFieldsAlone) {
    registerKeys();
    search->focusForScanner();
    // With Ctrl held a key's text is a control character, here 0x01 for A. The capture falls back
    // on the key code and takes "A".
    pressKey(Qt::Key_A, QStringLiteral("\x01"));
    EXPECT_EQ(search->text(), QStringLiteral("A"));
    pressKey(Qt::Key_Delete, QStringLiteral("\x7f"));  // not printable, not captured
    EXPECT_EQ(search->text(), QStringLiteral("A"));

    // Another field of the page has the focus: its keys are its own.
    auto* other = new QLineEdit(home);
    other->show();
    // Focus moves to a field the search does not own, so the digits must land there and the
    // captured "A" must stay as it was.
    other->setFocus();
    QApplication::processEvents();
    typeKeys(QStringLiteral("12"));
    EXPECT_EQ(other->text(), QStringLiteral("12"));
    EXPECT_EQ(search->text(), QStringLiteral("A"));

    // A dialog above the till: the till takes no key.
    auto* dialog = new QDialog;
    auto* dialogField = new QLineEdit(dialog);
    (void)new QVBoxLayout(dialog);
    // The layout made with the dialog as its parent is already installed on it, which is why
    // layout() can be used here.
    dialog->layout()->addWidget(dialogField);
    nav->openDialog(dialog);
    QApplication::processEvents();
    dialogField->setFocus();
    typeKeys(QStringLiteral("9"));
    pressKey(Qt::Key_Return);
    EXPECT_EQ(dialogField->text(), QStringLiteral("9"));
    EXPECT_EQ(search->text(), QStringLiteral("A"));
    EXPECT_TRUE(cart().lines.isEmpty());
}

TEST_F(SearchRoutingTest, InTypingModeTheBoxEditsItselfAndTheShelfFollowsAfterTheQuietTime) {
    registerKeys();
    search->onSearchFieldTap();
    ASSERT_TRUE(search->typingMode());
    typeKeys(QStringLiteral("wa"));
    EXPECT_EQ(field->text(), QStringLiteral("wa"));
    wait(100);
    typeKeys(QStringLiteral("t"));  // restarts the wait
    // The query arrives within 200 ms of the last key, as the end of this step shows. A wait still
    // counted from "wa" would therefore be over by now, so the empty query proves that "t"
    // restarted it.
    wait(100);
    EXPECT_EQ(query(), QString());
    wait(100);
    EXPECT_EQ(query(), QStringLiteral("wat"));
    search->onQueryChanged(QStringLiteral("  "));  // blank: at once
    EXPECT_EQ(query(), QString());

    search->onQueryChanged(QStringLiteral("so"));
    search->clearQuery();  // cancels the pending wait
    // Longer than the debounce, so a wait that survived clearQuery would have put "so" on the
    // shelf.
    wait(300);
    EXPECT_EQ(query(), QString());
    pressKey(Qt::Key_Escape);
    EXPECT_TRUE(search->scannerMode());
    pressKey(Qt::Key_F2);
    EXPECT_TRUE(search->typingMode());
}

// ---- the submit decision and the scan routing ----------------------------------------

struct SubmitCase {
    const char* name;
    QString text;
    // True taps the box first, which puts the search in typing mode; false leaves it in the mode
    // set up by the fixture.
    bool typing;
    // What the submit leads to.
    double waterQty;
    bool quickAdd;
    // The shelf query right after the submit, without waiting for the debounce: a submitted name
    // must not be delayed.
    QString queryAtOnce;
};

class SubmitTableTest : public SearchRoutingTest,
                        public ::testing::WithParamInterface<SubmitCase> {};

// In typing mode a known barcode or id is added, unknown digits such as "123" open quick add, and
// other text becomes the shelf query. In scanner mode the text is taken as a code, so the unknown
// "XYZ-9" opens quick add instead of filtering. Outer spaces are dropped: " water " gives "water".
TEST_P(SubmitTableTest, TheTextGoesWhereItBelongs) {
    const SubmitCase& c = GetParam();
    if (c.typing) search->onSearchFieldTap();
    search->onQuerySubmit(c.text);
    step();
    EXPECT_EQ(qtyOf(QStringLiteral("p_water")), c.waterQty);
    EXPECT_EQ(quickAddOpen(), c.quickAdd);
    EXPECT_EQ(query(), c.queryAtOnce);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Submit, SubmitTableTest,
    ::testing::Values(
        SubmitCase{"scannerBarcode", QStringLiteral(" 8850999320014 "), false, 1, false, {}},
        SubmitCase{"typingName", QStringLiteral(" water "), true, 0, false,
                   QStringLiteral("water")},
        SubmitCase{"typingKnownBarcode", QStringLiteral("8850999320014"), true, 1, false, {}},
        SubmitCase{"typingKnownId", QStringLiteral("p_water"), true, 1, false, {}},
        SubmitCase{"typingDigitsOnly", QStringLiteral("123"), true, 0, true, {}},
        SubmitCase{"scannerUnknownWord", QStringLiteral("XYZ-9"), false, 0, true, {}},
        SubmitCase{"blank", QStringLiteral("   "), false, 0, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SearchRoutingTest, CouponCodesGoToTheCouponStepEvenWhenAProductCarriesThem) {
    // The product carries both codes, so a routing that asked the catalog first would add it and
    // leave a cart line. The cart is empty, so the coupon step answers that goods are needed.
    catalog().upsert(searchProduct(QStringLiteral("p_trap"), 5,
                                   {QStringLiteral("981234567890"), QStringLiteral("CPN-1234")}));
    for (const QString& code : {QStringLiteral("981234567890"), QStringLiteral("CPN-1234")}) {
        SCOPED_TRACE(code.toStdString());
        wait(600);
        search->onQuerySubmit(code);
        step();
        EXPECT_TRUE(cart().lines.isEmpty());
        EXPECT_EQ(noticeText(), QString::fromUtf8(TillSearch::kCouponNeedsGoods));
        EXPECT_FALSE(pageOnTop());
    }
}

TEST_F(SearchRoutingTest, ACouponOnGoodsNamesItsDiscountOrTheRefusal) {
    // The goods go in through the controller, not the search, so the cart is not empty and the
    // search has accepted no code yet.
    till().scanOrAdd(kRoutedEan);
    IssuedCoupon coupon;
    coupon.code = QStringLiteral("981234567890");
    // The notice groups thousands and adds no trailing zero: 1250.5 reads "1,250.5". It names the
    // coupon's own amount, even though the cart holds goods for only 10.
    coupon.discountAmount = 1250.5;
    coupons().coupon = coupon;
    search->onQuerySubmit(QStringLiteral("981234567890"));
    step();
    EXPECT_EQ(noticeText(), QStringLiteral("ใช้คูปอง 981234567890 ลด 1,250.5 บาท"));
    EXPECT_EQ(cart().couponCode, std::optional<QString>(QStringLiteral("981234567890")));

    // The coupon desk reads the shared answers when it is called, so a change made here applies to
    // the next submit. The lookup could still return the coupon, but the refusal is what gets
    // shown.
    coupons().refusal = QStringLiteral("คูปองนี้ถูกใช้ไปแล้ว");
    wait(600);
    search->onQuerySubmit(QStringLiteral("CPN-5678"));
    step();
    EXPECT_EQ(noticeText(), QStringLiteral("คูปองนี้ถูกใช้ไปแล้ว"));
    EXPECT_TRUE(search->scannerMode());
}

// Any other unknown code in scanner mode would open quick add, so the missing page matters as much
// as the notice.
TEST_F(SearchRoutingTest, AnUnmatchedRetiredCardShowsItsNoticeAndOpensNoSheet) {
    search->onQuerySubmit(QStringLiteral("mbr123"));
    step();
    EXPECT_EQ(noticeText(), QString::fromUtf8(TillSearch::kRetiredCardNotice));
    EXPECT_FALSE(pageOnTop());
}

TEST_F(SearchRoutingTest, AKnownProductRefusedForAMissingRightIsNotOfferedAsNew) {
    StaffPermissionSet rights = allStaffPermissions();
    // The product is found but the cart refuses it. The routing must tell this from a code it does
    // not know, or staff would be asked to create a product that exists; the reason appears as the
    // till's flash message.
    rights.erase(StaffPermission::sell);
    setRights(rights);
    search->onQuerySubmit(kRoutedEan);
    step();
    EXPECT_TRUE(cart().lines.isEmpty());
    EXPECT_FALSE(pageOnTop());
    EXPECT_TRUE(cells().read(tillFlashMessageProvider).has_value());

    // An open-price product without the right to set prices, found by id.
    Product open = searchProduct(QStringLiteral("p_open"), 0);
    open.openPrice = true;
    catalog().upsert(open);
    rights = allStaffPermissions();
    rights.erase(StaffPermission::changePrice);
    setRights(rights);
    search->onQuerySubmit(QStringLiteral("p_open"));
    step();
    EXPECT_TRUE(cart().lines.isEmpty());
    EXPECT_FALSE(pageOnTop());
}

TEST_F(SearchRoutingTest, QuickAddOpensOnlyWhileTheTillIsOnTopAndItsProductGoesIntoTheCart) {
    // A page above the till: the code is dropped.
    auto* cover = new QWidget;
    nav->pushPage(cover);
    QApplication::processEvents();
    // The coroutine is detached rather than awaited, because with the till on top it may stay
    // suspended for as long as the sheet is open.
    platform::detach(search->handleScanCode(QStringLiteral("555")), QStringLiteral("scan"));
    step();
    EXPECT_EQ(pageOnTop(), cover);
    nav->pop();
    QApplication::processEvents();

    search->onSearchFieldTap();
    // The same code is sent again, so the wait keeps the repeat window from deciding the outcome.
    // Typing mode is entered first so that the final check sees a real return to scanner mode.
    wait(600);
    platform::detach(search->handleScanCode(QStringLiteral("555")), QStringLiteral("scan"));
    step();
    ASSERT_TRUE(quickAddOpen());
    auto* sheet = qobject_cast<QuickAddProductSheet*>(sheetBody());
    EXPECT_EQ(sheet->barcode(), QStringLiteral("555"));
    type(sheet, "quick_add_name", QStringLiteral("ขนมปัง"));
    type(sheet, "quick_add_price", QStringLiteral("15"));
    // The sheet looks its barcode up by itself; saving waits until that has ended.
    ASSERT_TRUE(runUntil([&] { return !sheet->lookingUp(); }));
    sheet->save();
    ASSERT_TRUE(runUntil([&] { return !pageOnTop(); }));
    ASSERT_EQ(cart().lines.size(), 1);
    EXPECT_EQ(cart().lines[0].name, QStringLiteral("ขนมปัง"));
    EXPECT_TRUE(search->scannerMode());
}

TEST_F(SearchRoutingTest, ClosingTheCameraWithoutACodeReturnsToScannerMode) {
    search->onSearchFieldTap();
    // Leaves text in the box so that the check below shows the chip tap clearing it before the
    // camera opens.
    search->onQueryChanged(QStringLiteral("abc"));
    auto done = std::make_shared<bool>(false);
    platform::detach(
        [](TillSearch* s, std::shared_ptr<bool> d) -> QCoro::Task<void> {
            // The tap's task completes only after the camera page has closed and its result is
            // handled. The search and the flag are passed as arguments because a coroutine copies
            // its parameters into its frame, while captures would die with the temporary lambda.
            co_await s->onScanChipTap();
            *d = true;
        }(search, done),
        QStringLiteral("chip"));
    step();
    EXPECT_TRUE(search->text().isEmpty());
    auto* camera = qobject_cast<BarcodeScanSheet*>(pageOnTop());
    ASSERT_NE(camera, nullptr);
    click(camera, "barcode_scan_close");
    ASSERT_TRUE(runUntil([&] { return *done; }));
    EXPECT_TRUE(search->scannerMode());
    EXPECT_TRUE(cart().lines.isEmpty());

    // A code read goes through the routing.
    *done = false;
    platform::detach(
        [](TillSearch* s, std::shared_ptr<bool> d) -> QCoro::Task<void> {
            co_await s->onScanChipTap();
            *d = true;
        }(search, done),
        QStringLiteral("chip"));
    step();
    camera = qobject_cast<BarcodeScanSheet*>(pageOnTop());
    ASSERT_NE(camera, nullptr);
    // The read code has spaces around it and still matches p_water, so the routing trims it as it
    // does submitted text.
    camera->onDetect({{QStringLiteral("EAN-13"), QStringLiteral(" 8850999320014 ")}});
    ASSERT_TRUE(runUntil([&] { return *done; }));
    EXPECT_EQ(qtyOf(QStringLiteral("p_water")), 1);
    // The frame source factory has run twice, once for each opening of the camera.
    EXPECT_EQ(cameraPages, 2);
}

// ---- focus and the soft keyboard --------------------------------------------------

TEST_F(SearchRoutingTest, AStaleKeyboardRequestIsVoidedByTheNextModeChange) {
    search->onSearchFieldTap();
    // The tap's keyboard request is still waiting for the next frame. Changing mode voids it, so
    // the step below must not show the keyboard; the second tap, left undisturbed, asks exactly
    // once.
    search->focusForScanner();  // before the next frame
    step();
    EXPECT_FALSE(keyboard.contains(true));
    search->onSearchFieldTap();
    step();
    EXPECT_EQ(keyboard.count(true), 1);
    EXPECT_TRUE(field->hasFocus());
}

TEST_F(SearchRoutingTest, IdleRestoreLeavesADialogsFieldAndTypingModeAlone) {
    auto* other = new QLineEdit(home);
    other->show();
    other->setFocus();
    QApplication::processEvents();
    search->restoreScannerFocusIfIdle();
    EXPECT_TRUE(other->hasFocus());

    // With no widget holding the focus the page counts as idle, and the box may take it.
    other->clearFocus();
    search->restoreScannerFocusIfIdle();
    EXPECT_TRUE(field->hasFocus());

    search->onSearchFieldTap();
    // An unchanged generation shows that the restore did nothing at all in typing mode, rather
    // than leaving it and coming back.
    const int generation = search->focusGeneration();
    search->restoreScannerFocusIfIdle();
    EXPECT_TRUE(search->typingMode());
    EXPECT_EQ(search->focusGeneration(), generation);
}

// Reports an attached keyboard that hides the on-screen one, the status that calls for the
// external keyboard page, and records which page was asked for.
class OpeningKeyboard : public AndroidKeyboard {
public:
    QCoro::Task<AndroidKeyboardStatus> status() override {
        AndroidKeyboardStatus s;
        s.keyboardUsable = false;
        s.externalKeyboardAttached = true;
        s.showsWithExternalKeyboard = false;
        co_return s;
    }
    QCoro::Task<bool> openSettings(bool externalPage) override {
        asked.append(externalPage);
        co_return true;
    }
    QList<bool> asked;
};

TEST_F(SearchRoutingTest, KeyboardSettingsThatCannotOpenSayWhereToGoAndOnesThatDoComeBackTyping) {
    // No service is installed yet, so openSettings answers false and the search can only show its
    // hint.
    engine.run(search->openKeyboardSettings());
    EXPECT_EQ(noticeText(), QString::fromUtf8(TillSearch::kKeyboardSettingsHint));
    EXPECT_FALSE(search->returningFromKeyboardSettings());

    auto keyboardService = std::make_shared<OpeningKeyboard>();
    installAndroidKeyboard(*engine.ctx, keyboardService);
    engine.run(search->openKeyboardSettings());
    // One request, with true: the page was chosen from the reported status.
    EXPECT_EQ(keyboardService->asked, QList<bool>{true});
    EXPECT_TRUE(search->returningFromKeyboardSettings());
    // The flag set by the successful opening makes this resume return to typing mode, and it is
    // used up by doing so.
    search->onAppResumed();
    EXPECT_TRUE(search->typingMode());
    EXPECT_FALSE(search->returningFromKeyboardSettings());
}

}  // namespace
}  // namespace korvanta
