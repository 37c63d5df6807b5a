// The top-up and bill pages: their checks, the lines and request they add,
// the customer display while typing, replies from the display and contacts.

#include <QLabel>
#include <QLineEdit>

#include "app/core/ui/pos_chip.h"
#include "app/features/till/counter/bill_page.h"
#include "app/features/till/counter/topup_page.h"
#include "counter_fixture.h"

namespace korvanta::testing {
namespace {

// Drives the top-up and bill pages the way a cashier does, by filling named fields and pressing
// named buttons. The effects are then read from the till's cart, the service request cell, the
// snapshots pushed to the customer display and the current notice. Anything that shapes the page,
// such as fees or a missing till, is arranged before it opens. Adding fills the cart during the
// press, while the success notice waits for the next step(), so some checks come before that call
// and others after it. Replies typed on the customer display reach the page through its poll,
// which runFor() drives.
class CounterPagesTest : public CounterTest {
public:
    // The fees are read from the settings cell at the moment of opening, so editSettings() has to
    // come before this call.
    TopupPage* openTopup() {
        return open(new TopupPage(*engine.ctx, cells().read(shopSettingsProvider).serviceFees));
    }
    BillPage* openBill() {
        return open(new BillPage(*engine.ctx, cells().read(shopSettingsProvider).serviceFees));
    }
    QLineEdit* field(QWidget* page, const char* name) { return child<QLineEdit>(page, name); }
    // Returns a copy of the list. Keep an element by value, as a reference into the returned
    // temporary would dangle.
    QList<CartLine> lines() { return till().cart().lines; }
    QList<ServiceRequestRecord> requests() { return cells().read(serviceRequestsProvider); }
    // Compares addresses without touching the page, so it can also be asked about a page that has
    // already left the navigator.
    bool onTop(QWidget* page) { return nav->currentRoute()->widget() == page; }
    // The engine's own clock, not the wall clock. The page puts this value into the product ids,
    // which lets a test foretell them.
    qint64 nowMicros() { return engine.time.nowUtc().micros(); }
};

TEST_F(CounterPagesTest, TopupChecksPhoneAndAmount) {
    struct Case {
        const char* phone;
        const char* amount;
        const char* refusal;  // none: added at that amount
        double added;
    };
    // Each row breaks one field while the other is good. Eight phone digits are refused and nine
    // are enough. For the amount, 1.005 fails on its third decimal, while 1,500 passes with its
    // comma and is added as 1500.
    const Case cases[] = {
        {"08123456", "100", "ใส่เบอร์ที่ต้องการเติม", 0},  {"081234567", "100", nullptr, 100},
        {"0812345678", "", "ใส่ยอดเติม", 0},           {"0812345678", "abc", "ใส่ยอดเติม", 0},
        {"0812345678", "1e400", "ใส่ยอดเติม", 0},      {"0812345678", "inf", "ใส่ยอดเติม", 0},
        {"0812345678", "1000000000", "ใส่ยอดเติม", 0}, {"0812345678", "1.005", "ใส่ยอดเติม", 0},
        {"0812345678", "1,500", nullptr, 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.phone) + " / " + c.amount);
        // Empties the cart left by the previous round, so the count of two lines below belongs to
        // this round alone.
        till().clearCart(false, false);
        TopupPage* page = openTopup();
        field(page, "topup_phone")->setText(QString::fromUtf8(c.phone));
        field(page, "topup_amount")->setText(QString::fromUtf8(c.amount));
        press(page, "topup_add");
        step();
        if (c.refusal) {
            EXPECT_EQ(noticeText(), QString::fromUtf8(c.refusal));
            EXPECT_EQ(noticeMs(), 4000);
            EXPECT_TRUE(lines().isEmpty());
            EXPECT_TRUE(onTop(page));
            // A refusal leaves the typed text as it was, so the cashier can correct it.
            EXPECT_EQ(field(page, "topup_amount")->text(), QString::fromUtf8(c.amount));
            // A refused page is still on top and must be popped by hand, whereas an accepted one
            // has left by itself.
            nav->pop();
        } else {
            ASSERT_EQ(lines().size(), 2);
            EXPECT_EQ(lines()[0].unitPrice, c.added);
            EXPECT_FALSE(onTop(page));
        }
        step();
    }
}

TEST_F(CounterPagesTest, TopupAddsServiceAndFeeLinesThenLeaves) {
    // Opened first, so that finding it closed at the end is the page's doing and not the starting
    // state.
    cells().set(shopServicesOverlayOpenProvider, true);
    TopupPage* page = openTopup();
    field(page, "topup_phone")->setText(QStringLiteral("0812345678"));
    field(page, "topup_amount")->setText(QStringLiteral("100"));
    // Taken before the press and expected in both product ids. The shared suffix pairs the fee
    // with its service, and the match depends on the engine's clock standing still in between.
    const QString micros = QString::number(nowMicros());
    press(page, "topup_add");

    ASSERT_EQ(lines().size(), 2);
    const CartLine service = lines()[0];
    const CartLine fee = lines()[1];
    EXPECT_EQ(service.name, QStringLiteral("เติมเงิน AIS 0812345678"));
    EXPECT_EQ(service.productId, QStringLiteral("svc_topup_") + micros);
    EXPECT_EQ(service.unitPrice, 100);
    EXPECT_TRUE(service.vatExempt);
    EXPECT_FALSE(service.serviceVatAmount.has_value());
    EXPECT_EQ(fee.name, QStringLiteral("ค่าบริการเติมเงิน"));
    EXPECT_EQ(fee.productId, QStringLiteral("svc_fee_topup_") + micros);
    EXPECT_EQ(fee.unitPrice, 5);
    EXPECT_TRUE(fee.vatExempt);
    // An engaged zero, unlike the service line above, whose optional is empty. The fee line states
    // its VAT even when there is none.
    EXPECT_EQ(fee.serviceVatAmount, 0.0);
    for (const CartLine& l : till().cart().lines) {
        EXPECT_EQ(l.unit, QStringLiteral("รายการ"));
        EXPECT_EQ(l.qty, 1);
        // 36 characters is the length of a UUID written with hyphens.
        EXPECT_EQ(l.lineId.size(), 36);
    }
    EXPECT_NE(service.lineId, fee.lineId);

    ASSERT_EQ(requests().size(), 1);
    const ServiceRequestRecord r = requests()[0];
    EXPECT_TRUE(r.id.startsWith(QStringLiteral("sr_")));
    // The three characters of the prefix and ten more.
    EXPECT_EQ(r.id.size(), 13);
    EXPECT_EQ(r.storeId, QStringLiteral("0812345678"));
    EXPECT_EQ(r.kind, ShopServiceKind::topup);
    EXPECT_EQ(r.amount, 100);
    EXPECT_EQ(r.fee, 5);
    // No network chip was pressed, so AIS is the page's starting choice. For a top-up the record
    // keeps the network in bankName and the number in both accountNo and phone.
    EXPECT_EQ(r.bankName, QStringLiteral("AIS"));
    EXPECT_EQ(r.accountNo, QStringLiteral("0812345678"));
    EXPECT_EQ(r.phone, QStringLiteral("0812345678"));
    EXPECT_TRUE(r.customerName.isEmpty());

    EXPECT_FALSE(cells().read(shopServicesOverlayOpenProvider));
    // The cart is back on the customer display already during the press, before any frame has run.
    EXPECT_EQ(shown().mode, CustomerDisplayMode::cart);
    EXPECT_EQ(noticeText(), QString());  // after the frame, not before
    step();
    EXPECT_EQ(noticeText(), QStringLiteral("เพิ่มเติมเงินมือถือ 100 + ค่าบริการ 5"));
    EXPECT_FALSE(onTop(page));
}

TEST_F(CounterPagesTest, TopupFeeWithVatOnTop) {
    editSettings([](ShopSettings& s) {
        s.serviceFees.topupVatEnabled = true;
        s.serviceFees.feesIncludeVat = false;
        s.vatRate = 0.07;
    });
    TopupPage* page = openTopup();
    field(page, "topup_phone")->setText(QStringLiteral("0812345678"));
    field(page, "topup_amount")->setText(QStringLiteral("100"));
    press(page, "topup_add");
    step();
    ASSERT_EQ(lines().size(), 2);
    // The VAT goes on top of the fee, 5 + 5 * 0.07 = 5.35, and the request stores that same sum.
    // With VAT in it the line is no longer exempt, yet the notice still names the bare fee of 5.
    EXPECT_EQ(lines()[1].unitPrice, 5.35);
    EXPECT_EQ(lines()[1].serviceVatAmount, 0.35);
    EXPECT_FALSE(lines()[1].vatExempt);
    EXPECT_EQ(requests()[0].fee, 5.35);
    EXPECT_EQ(noticeText(), QStringLiteral("เพิ่มเติมเงินมือถือ 100 + ค่าบริการ 5"));
}

TEST_F(CounterPagesTest, WithoutTheSellRightNothingIsAddedAndThePageStays) {
    // Replaces the full set of rights the fixture starts with by one that does not include
    // selling.
    setRights({StaffPermission::viewHistory});
    cells().set(shopServicesOverlayOpenProvider, true);
    TopupPage* page = openTopup();
    field(page, "topup_phone")->setText(QStringLiteral("0812345678"));
    field(page, "topup_amount")->setText(QStringLiteral("100"));
    press(page, "topup_add");
    step();
    EXPECT_EQ(noticeText(), QStringLiteral("ไม่มีสิทธิ์ขายสินค้า"));
    EXPECT_EQ(noticeMs(), 4000);
    EXPECT_TRUE(lines().isEmpty());
    EXPECT_TRUE(requests().isEmpty());
    EXPECT_TRUE(onTop(page));
    // Unlike a failed add, a refusal for lack of rights leaves the overlay, the page and its text
    // as they were.
    EXPECT_TRUE(cells().read(shopServicesOverlayOpenProvider));
    EXPECT_EQ(field(page, "topup_phone")->text(), QStringLiteral("0812345678"));
}

TEST_F(CounterPagesTest, FailedAddStillLeavesWithoutTheSuccessNotice) {
    // The cart cell now builds a cart that is not a TillController, so the checks below use the
    // cells, the navigator and the notices and stay away from lines().
    withoutTill();
    cells().set(shopServicesOverlayOpenProvider, true);
    TopupPage* page = openTopup();
    field(page, "topup_phone")->setText(QStringLiteral("0812345678"));
    field(page, "topup_amount")->setText(QStringLiteral("100"));
    press(page, "topup_add");
    step();
    EXPECT_FALSE(cells().read(shopServicesOverlayOpenProvider));
    EXPECT_FALSE(onTop(page));
    // The page leaves as after a success, but a line that never reached the cart must not leave a
    // request behind.
    EXPECT_TRUE(requests().isEmpty());
    EXPECT_EQ(noticeText(), QString());
}

TEST_F(CounterPagesTest, SignedOutAddsNothing) {
    cells().set(sessionProvider, SessionPtr());
    BillPage* page = openBill();
    // All five fields hold valid values, so the missing session is the one thing left to refuse.
    // The first element spells out std::pair to give the braced ones after it their type.
    for (auto [name, text] : {std::pair{"bill_ref", "B1"},
                              {"bill_company", "การไฟฟ้า"},
                              {"bill_customer", "สมชาย"},
                              {"bill_phone", "0812345678"},
                              {"bill_amount", "500"}})
        field(page, name)->setText(QString::fromUtf8(text));
    press(page, "bill_add");
    // Read without a step(): a refusal shows during the press, while the success notice waits for
    // the frame.
    EXPECT_EQ(noticeText(), QStringLiteral("ยังไม่ได้เข้าสู่ระบบ"));
    EXPECT_TRUE(lines().isEmpty());
    EXPECT_TRUE(onTop(page));
}

TEST_F(CounterPagesTest, TopupMirrorsTheEntryOnTheDisplay) {
    TopupPage* page = openTopup();
    // Opening the page is enough to switch the display, before anything is typed.
    EXPECT_EQ(shown().mode, CustomerDisplayMode::serviceTopup);
    EXPECT_EQ(shown().message, QStringLiteral("เติมเงินมือถือ"));
    EXPECT_TRUE(shown().lines.isEmpty());
    press(page, "topup_network_True");
    field(page, "topup_phone")->setText(QStringLiteral("0812345678"));
    field(page, "topup_amount")->setText(QStringLiteral("50"));
    EXPECT_EQ(shown().message, QStringLiteral("เติมเงินมือถือ\nTrue · เบอร์ 0812345678"));
    ASSERT_EQ(shown().lines.size(), 2);
    EXPECT_EQ(shown().lines[0].listPrice, 50);
    EXPECT_EQ(shown().lines[1].listPrice, 3);
    // The fee for 50 is 3 under the default settings, where 100 on AIS costs 5, so the total is 50
    // + 3 = 53.
    EXPECT_EQ(shown().totalHint, 53);
    writePicture(page, QStringLiteral("topup_page.png"));
}

TEST_F(CounterPagesTest, DisplayReplyFillsThePage) {
    // The amount is written without padding: 25 gives "25", not "25.0" or "25.00", and 25.5 keeps
    // its single decimal.
    const std::pair<double, const char*> cases[] = {{25, "25"}, {25.5, "25.5"}};
    for (const auto& [amount, text] : cases) {
        SCOPED_TRACE(text);
        TopupPage* page = openTopup();
        customer().submitTopup(QStringLiteral("DTAC"), QStringLiteral("081234567890"), amount);
        // The reply waits in the store until the page polls, and one poll period is enough for it
        // to arrive.
        runFor(TopupPage::kPollMs);
        EXPECT_EQ(page->network(), QStringLiteral("DTAC"));
        // As received: the ten-digit limit is for typing only.
        EXPECT_EQ(field(page, "topup_phone")->text(), QStringLiteral("081234567890"));
        EXPECT_EQ(field(page, "topup_amount")->text(), QString::fromUtf8(text));
        EXPECT_EQ(noticeText(), QStringLiteral("ลูกค้ากรอกจากจอ 2 แล้ว · DTAC · 081234567890 · ") +
                                    QString::fromUtf8(text) + QStringLiteral(" บาท"));
        EXPECT_EQ(noticeMs(), 3000);
        EXPECT_EQ(shown().message, QStringLiteral("เติมเงินมือถือ\nDTAC · เบอร์ 081234567890"));
        nav->pop();
        step();
    }
}

TEST_F(CounterPagesTest, OneReplyFillsThePageOnceWhenTickAndSignalMeet) {
    TopupPage* page = openTopup();
    customer().submitTopup(QStringLiteral("AIS"), QStringLiteral("0812345678"), 30);
    // Holds the store's writes, so the consume started by the next poll cannot finish and the page
    // stays busy.
    holdStore(engine);
    runFor(TopupPage::kPollMs);
    EXPECT_TRUE(page->pollBusy());
    // The signal arrives while the first consume is still open, and the period after it lets a
    // timer tick fall due as well. If either started a second poll, the same reply could be
    // applied twice.
    bridge().bridge().replySignals().notifyListeners();
    runFor(TopupPage::kPollMs);
    EXPECT_TRUE(page->pollBusy());  // nothing polls beside the running one

    // The baseline for counting notices. The serial grows by one with the reply, and comparing
    // numbers catches a repeated notice whose text would look the same.
    const int shownBefore = notices->serial();
    engine.prefs->faults().releaseWrites();
    step();
    step();
    EXPECT_EQ(field(page, "topup_amount")->text(), QStringLiteral("30"));
    EXPECT_EQ(notices->serial(), shownBefore + 1);
    // Asks again after the reply was consumed. The poll has to end idle and without another
    // notice.
    bridge().bridge().replySignals().notifyListeners();
    runFor(TopupPage::kPollMs);
    EXPECT_FALSE(page->pollBusy());
    EXPECT_EQ(notices->serial(), shownBefore + 1);  // the reply was taken once
}

TEST_F(CounterPagesTest, TopupContactOutsideTheFourNetworks) {
    // The two numbers differ on purpose to show where each one goes: accountNo fills the phone
    // field, while phone names the contact in the notice.
    ServiceContact c;
    c.kind = ShopServiceKind::topup;
    c.phone = QStringLiteral("0811111111");
    c.accountNo = QStringLiteral("0899999999");
    c.bankName = QStringLiteral("Other Net");
    picker().answer = c;
    TopupPage* page = openTopup();
    press(page, "topup_contact");
    step();
    EXPECT_EQ(picker().kinds, QList<ShopServiceKind>{ShopServiceKind::topup});
    EXPECT_EQ(page->network(), QStringLiteral("Other Net"));
    // A network without a chip is kept as the page's choice, so no chip may look selected, not
    // even the one chosen at the start.
    for (const QString& net : TopupPage::networks())
        EXPECT_FALSE(child<PosChip>(page, QStringLiteral("topup_network_") + net)->isSelected());
    EXPECT_EQ(field(page, "topup_phone")->text(), QStringLiteral("0899999999"));
    EXPECT_EQ(noticeText(), QStringLiteral("เลือก 0811111111 แล้ว"));
    field(page, "topup_amount")->setText(QStringLiteral("20"));
    press(page, "topup_add");
    // The lines are there without a step(), since adding happens within the press. The unlisted
    // network goes into the line's name like the others.
    ASSERT_EQ(lines().size(), 2);
    EXPECT_EQ(lines()[0].name, QStringLiteral("เติมเงิน Other Net 0899999999"));
}

TEST_F(CounterPagesTest, BillChecksComeInOrder) {
    BillPage* page = openBill();
    struct Step {
        const char* field;
        const char* value;
        const char* refusal;
    };
    // The order of the rows matters. Values stay in the fields from one step to the next, so each
    // good one moves the refusal on to the next field. A reference of blanks counts as missing,
    // and the ninth phone digit turns the phone refusal into one about the amount.
    const Step steps[] = {
        {"bill_ref", "   ", "ใส่เลขบิลจากบาร์โค้ด"},  {"bill_ref", " INV-77 ", "ใส่ชื่อบริษัทที่จ่าย"},
        {"bill_company", "การประปา", "ใส่ชื่อลูกค้า"}, {"bill_customer", " สมหญิง ", "ใส่เบอร์ติดต่อ"},
        {"bill_phone", "08123456", "ใส่เบอร์ติดต่อ"}, {"bill_phone", "081234567", "ใส่ยอดบิล"},
        {"bill_amount", "abc", "ใส่ยอดบิล"},        {"bill_amount", "1e400", "ใส่ยอดบิล"},
        {"bill_amount", "1000000000", "ใส่ยอดบิล"},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(std::string(st.field) + " = " + st.value);
        field(page, st.field)->setText(QString::fromUtf8(st.value));
        press(page, "bill_add");
        EXPECT_EQ(noticeText(), QString::fromUtf8(st.refusal));
    }
    EXPECT_TRUE(lines().isEmpty());

    field(page, "bill_amount")->setText(QStringLiteral("1,250.50"));
    press(page, "bill_add");
    step();
    ASSERT_EQ(lines().size(), 2);
    // The reference was typed with spaces around it and is stored trimmed, as is the customer's
    // name below.
    EXPECT_EQ(lines()[0].name, QStringLiteral("ชำระบิล การประปา INV-77"));
    EXPECT_EQ(lines()[0].unitPrice, 1250.5);
    EXPECT_TRUE(lines()[0].productId.startsWith(QStringLiteral("svc_billPay_")));
    EXPECT_EQ(lines()[1].name, QStringLiteral("ค่าบริการชำระบิล"));
    EXPECT_EQ(lines()[1].unitPrice, 15);
    const ServiceRequestRecord r = requests()[0];
    EXPECT_EQ(r.kind, ShopServiceKind::billPay);
    EXPECT_EQ(r.customerName, QStringLiteral("สมหญิง"));
    // For a bill the company goes into accountName, apart from the customer, who has a field of
    // their own.
    EXPECT_EQ(r.accountName, QStringLiteral("การประปา"));
    EXPECT_EQ(r.billRef, QStringLiteral("INV-77"));
    EXPECT_EQ(r.phone, QStringLiteral("081234567"));
    // The typed 1,250.50 comes back grouped but without its trailing zero.
    EXPECT_EQ(noticeText(), QStringLiteral("เพิ่มชำระบิล 1,250.5 + ค่าบริการ 15"));
}

TEST_F(CounterPagesTest, BillDisplayAlwaysShowsAmountAndFee) {
    BillPage* page = openBill();
    EXPECT_EQ(shown().mode, CustomerDisplayMode::service);
    EXPECT_EQ(shown().message, QStringLiteral("ชำระบิล\nกรอกเลขบิล / บริษัท / ยอด"));
    // Both rows stand from the start with an amount of zero, unlike the top-up page, which shows
    // no rows until something is typed.
    ASSERT_EQ(shown().lines.size(), 2);
    EXPECT_EQ(shown().lines[0].name, QStringLiteral("ยอดบิล"));
    EXPECT_EQ(shown().lines[0].listPrice, 0);
    EXPECT_EQ(shown().lines[1].listPrice, 15);
    EXPECT_EQ(child<QLabel>(page, "bill_fee_text")->text(),
              QStringLiteral("ค่าบริการต่อบิล 15 (ตั้งค่าได้ที่ร้าน)"));

    field(page, "bill_ref")->setText(QStringLiteral("123"));
    // A reference on its own is labelled as a bill number. Once the company is known the label
    // goes and the two are joined.
    EXPECT_EQ(shown().message, QStringLiteral("ชำระบิล\nเลขบิล 123"));
    field(page, "bill_company")->setText(QStringLiteral("การไฟฟ้า"));
    EXPECT_EQ(shown().message, QStringLiteral("ชำระบิล\nการไฟฟ้า · 123"));
    // Counted just before the name is typed, so that any push it caused would show, even one with
    // the same message.
    const qsizetype pushes = bridge().pushes.size();
    field(page, "bill_customer")->setText(QStringLiteral("สมชาย"));
    EXPECT_EQ(bridge().pushes.size(), pushes);  // the name stays off the display
    writePicture(page, QStringLiteral("bill_page.png"));
}

TEST_F(CounterPagesTest, BillContactFillsOnlyWhatItHas) {
    // Without a customer name or phone in the contact, the name typed below has to survive the
    // choice.
    ServiceContact c;
    c.kind = ShopServiceKind::billPay;
    c.billRef = QStringLiteral("REF9");
    c.accountName = QStringLiteral("ทรูมูฟ");
    picker().answer = c;
    BillPage* page = openBill();
    field(page, "bill_customer")->setText(QStringLiteral("สมชาย"));
    press(page, "bill_contact");
    step();
    EXPECT_EQ(picker().kinds, QList<ShopServiceKind>{ShopServiceKind::billPay});
    EXPECT_EQ(field(page, "bill_ref")->text(), QStringLiteral("REF9"));
    EXPECT_EQ(field(page, "bill_company")->text(), QStringLiteral("ทรูมูฟ"));
    EXPECT_EQ(field(page, "bill_customer")->text(), QStringLiteral("สมชาย"));
    EXPECT_EQ(shown().message, QStringLiteral("ชำระบิล\nทรูมูฟ · REF9"));
    // This contact has no phone, so the notice names it by its company.
    EXPECT_EQ(noticeText(), QStringLiteral("เลือก ทรูมูฟ แล้ว"));
}

}  // namespace
}  // namespace korvanta::testing
