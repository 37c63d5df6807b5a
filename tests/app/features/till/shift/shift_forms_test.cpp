/*
 * Drives the shift forms through their widgets and checks what reaches the store, the shop feed
 * and the notice line. Two plain tests cover the helper functions; the others use the fixture,
 * where openShiftFlow shows the opening sheet while no shift is active and the closing sheet once
 * one is. Each form is started detached so that the test can press and type while it is up, then
 * run turns until the outcome shows. Expected texts depend on the fixture's fixed clock and on the
 * signed-in name.
 */
#include <QCalendarWidget>
#include <QComboBox>
#include <QKeyEvent>
#include <QPointer>

#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_period_dialogs.h"
#include "app/features/till/shift/shift_form_kit.h"
#include "app/services/sync/memory_sale_queue.h"
#include "shift_forms_fixture.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

// Key presses one character at a time, as a keyboard types them.
void typeKeys(QLineEdit* edit, const QString& text) {
    // Each character is its own event, so the field can refuse one and still take the next;
    // setText would put the whole string in at once.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(edit, &press);
    }
}

// The single cash payment equals the total, so the sale counts in full towards the cash expected
// in the drawer.
Sale cashSale(const char* id, DateTime at, double amount) {
    Sale s;
    s.id = QString::fromLatin1(id);
    s.receiptNo = QStringLiteral("R-") + s.id;
    s.storeId = QString::fromLatin1(kShiftShop);
    s.createdAt = at;
    s.total = amount;
    PaymentSplit p;
    p.method = PaymentMethod::cash;
    p.amount = amount;
    s.payments = {p};
    return s;
}

// Labels come back in the order the card shows them, so a comparison also checks the order. The
// form must already hold a SummaryCard, as the pointer is not checked.
QStringList cardLabels(CloseShiftSheet* form) {
    QStringList out;
    for (const auto& row : form->findChild<SummaryCard*>()->rows()) out.append(row.first);
    return out;
}

QString cardValue(CloseShiftSheet* form, const QString& label) {
    for (const auto& row : form->findChild<SummaryCard*>()->rows())
        if (row.first == label) return row.second;
    // A marker no real row would show, so an absent row can't be mistaken for one with an empty
    // value.
    return QStringLiteral("<none>");
}

// The list is the roster without repeats, then the session name if it is new. The current choice
// is put in front when it is not listed, even when it is only blanks, and the two defaults appear
// when no name is known.
TEST(ShiftFormKit, OpenerChoices) {
    struct Case {
        const char* name;
        QStringList roster;
        QString session;
        QString choice;
        QStringList expected;
    };
    const Case cases[] = {
        {"nothing known: the two defaults", {}, {}, "ผู้ดูแลระบบ", {"ผู้ดูแลระบบ", "แคชเชียร์"}},
        {"roster order without repeats, then the session",
         {"ก", "ข", "ก"},
         "ค",
         "ค",
         {"ก", "ข", "ค"}},
        {"the session already listed", {"ก", "ค"}, "ค", "ก", {"ก", "ค"}},
        {"a choice not listed goes first", {"ก"}, "ก", "  ", {"  ", "ก"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OpenShiftSheet::openerChoices(c.roster, c.session, c.choice), c.expected)
            << c.name;
}

TEST(ShiftFormKit, AmountsAndTheDrawerDifference) {
    // Blanks around the number and grouping commas are accepted, while empty text, words and
    // infinity give no value.
    EXPECT_EQ(readShiftAmount(QStringLiteral(" 1,000.5 ")), 1000.5);
    EXPECT_FALSE(readShiftAmount(QString()));
    EXPECT_FALSE(readShiftAmount(QStringLiteral("abc")));
    EXPECT_FALSE(readShiftAmount(QStringLiteral("inf")));
    // 400 nines is already beyond the largest double, about 1.8e308, so a plain conversion would
    // not give a finite amount.
    EXPECT_FALSE(readShiftAmount(QString(400, u'9') + QStringLiteral("e9")));
    // 0.1 + 0.2 counted as 0.30 is not short.
    EXPECT_EQ(drawerDifferenceSatang(0.30, 0.1 + 0.2), 0);
    // The result is counted minus expected in satang, 100 to the baht: 90 - 100 = -10 baht, or
    // -1000. A negative result means the drawer is short.
    EXPECT_EQ(drawerDifferenceSatang(90, 100), -1000);
    // The 59 seconds are dropped, not rounded up to 08:06.
    EXPECT_EQ(shiftDateTime(DateTime::local(2026, 3, 7, 8, 5, 59)),
              QStringLiteral("07/03/2026 08:05"));
}

TEST_F(ShiftFormsTest, MoneyFieldsKeepOnlyDigitsAndAPoint) {
    QWidget host;
    QLineEdit* field = shiftMoneyField(QStringLiteral("f"), &host);
    // The comma is refused on its own and the digits around it stay, which leaves 1000.
    typeKeys(field, QStringLiteral("1,000"));
    EXPECT_EQ(field->text(), QStringLiteral("1000"));
    // Two decimals are the limit, so the last 5 of .505 is refused.
    typeKeys(field, QStringLiteral(".505"));
    EXPECT_EQ(field->text(), QStringLiteral("1000.50"));
    field->clear();
    // Nine whole digits fit; the tenth, the 0, is refused.
    typeKeys(field, QStringLiteral("1234567890"));
    EXPECT_EQ(field->text(), QStringLiteral("123456789"));
    field->clear();
    // Inserted text is judged as a whole: 400 digits at once leave the field empty instead of
    // being cut to nine.
    field->insert(QString(400, u'9'));
    EXPECT_EQ(field->text(), QString());
}

// With nobody signed in, submit stores no shift, logs nothing and leaves the sheet up, although a
// default opener is selected.
TEST_F(ShiftFormsTest, OpenWithoutASessionOffersTheDefaultsAndDoesNothing) {
    open();
    platform::detach(showOpenShiftSheet(home), QStringLiteral("t"));
    auto* form = this->form<OpenShiftSheet>();
    ASSERT_TRUE(form);
    auto* opener = child<QComboBox>(form, "open_shift_opener");
    ASSERT_EQ(opener->count(), 2);
    EXPECT_EQ(opener->itemText(0), QStringLiteral("ผู้ดูแลระบบ"));
    EXPECT_EQ(opener->itemText(1), QStringLiteral("แคชเชียร์"));
    EXPECT_EQ(opener->currentText(), QStringLiteral("ผู้ดูแลระบบ"));
    press(form, "open_shift_submit");
    settle();
    EXPECT_FALSE(store().active());
    EXPECT_TRUE(logged().isEmpty());
    EXPECT_TRUE(form->isVisible());
}

TEST_F(ShiftFormsTest, OpenStaysBusyUntilStoredThenLogsAndCloses) {
    signIn();
    open();
    // Taken before the clock moves, so it is the 10:00 that the stored shift must carry.
    const DateTime opened = engine.ctx->clock().now();
    platform::detach(openShiftFlow(home, cells()), QStringLiteral("t"));
    auto* form = this->form<OpenShiftSheet>();
    ASSERT_TRUE(form);
    engine.time.advance(3600 * 1000);  // the start time was taken at opening
    // A blank opener falls back to the signed-in name, which is the name expected on the stored
    // shift below.
    form->choose(QStringLiteral("   "));
    auto* cash = child<QLineEdit>(form, "open_shift_cash");
    cash->clear();
    typeKeys(cash, QStringLiteral("1,000"));
    // The gate is closed before the press, so the write hangs and the busy state can be observed.
    store().gated = true;
    press(form, "open_shift_submit");
    settle();
    EXPECT_TRUE(form->isBusy());
    EXPECT_FALSE(child<QAbstractButton>(form, "open_shift_submit")->isEnabled());
    // Must be ignored: the store is checked below for exactly one shift.
    form->submit();  // a second submit while busy
    store().gate.complete();
    // The sheet may be destroyed as it closes.
    const QPointer<OpenShiftSheet> sheet(form);
    // Both conditions are needed, since the shift can be active in the store before the sheet has
    // gone. A destroyed sheet counts as closed, and the pointer is tested before it is used.
    runUntil([&] { return store().active().has_value() && (!sheet || !sheet->isVisible()); }, 100);
    ASSERT_TRUE(store().active());
    EXPECT_EQ(store().all().size(), 1);
    const CashShift shift = *store().active();
    EXPECT_EQ(shift.openedByName, QStringLiteral("สมศรี"));
    EXPECT_EQ(shift.openingCash, 1000);
    // The clock reads 11:00 by now, so this fails if the time is read at submit.
    EXPECT_EQ(shift.openedAt, opened);
    ASSERT_EQ(logged().size(), 1);
    EXPECT_EQ(logged()[0].type, ShopNotificationType::shiftToggle);
    EXPECT_EQ(logged()[0].title, QStringLiteral("เปิดกะ"));
    EXPECT_EQ(logged()[0].body, QStringLiteral("เงินตั้งต้น 1,000 บาท"));
    EXPECT_EQ(logged()[0].amount, 1000);
    EXPECT_EQ(logged()[0].actor, QStringLiteral("สมศรี"));
    EXPECT_EQ(noticeText(), QStringLiteral("เปิดกะแล้ว · เงินตั้งต้น 1,000"));
}

// A shift that becomes active while the opening sheet is up must not be doubled. The refusal gives
// a notice, keeps the sheet open and ready for use, and logs nothing.
TEST_F(ShiftFormsTest, AShiftPulledInMeanwhileRefusesTheOpen) {
    signIn();
    open();
    platform::detach(showOpenShiftSheet(home), QStringLiteral("t"));
    auto* form = this->form<OpenShiftSheet>();
    ASSERT_TRUE(form);
    // Goes straight to the store after the sheet is shown, so the sheet was opened when no shift
    // was active.
    openShiftNow();
    press(form, "open_shift_submit");
    runUntil([&] { return !noticeText().isEmpty(); }, 100);
    EXPECT_EQ(noticeText(), QStringLiteral("มีกะที่เปิดอยู่แล้ว"));
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isBusy());
    EXPECT_EQ(store().all().size(), 1);
    EXPECT_TRUE(logged().isEmpty());
}

TEST_F(ShiftFormsTest, StartTimeTakesBothPickersOrNothing) {
    signIn();
    open();
    platform::detach(showOpenShiftSheet(home), QStringLiteral("t"));
    auto* form = this->form<OpenShiftSheet>();
    ASSERT_TRUE(form);
    const DateTime first = form->startTime();

    form->pickStartTime();
    auto* date = waitDialog<PosDatePickerDialog>(50);
    ASSERT_TRUE(date);
    // The range runs from seven days before today to one day after it: 25 May to 2 June for a
    // clock on 1 June.
    EXPECT_EQ(date->calendar()->minimumDate(), QDate(2026, 5, 25));
    EXPECT_EQ(date->calendar()->maximumDate(), QDate(2026, 6, 2));
    date->calendar()->setSelectedDate(QDate(2026, 5, 31));
    date->confirm();
    auto* time = waitDialog<PosTimePickerDialog>(50);
    ASSERT_TRUE(time);
    // The time picker starts from the current start time, so hour row 10 stands for 10:00.
    EXPECT_EQ(time->hourBox()->currentIndex(), 10);
    // Closing without a value cancels the whole change; the date already confirmed, 31 May, must
    // not be kept by itself.
    time->closeWith({});
    settle();
    EXPECT_EQ(form->startTime(), first);

    form->pickStartTime();
    date = waitDialog<PosDatePickerDialog>(50);
    ASSERT_TRUE(date);
    date->calendar()->setSelectedDate(QDate(2026, 5, 31));
    date->confirm();
    time = waitDialog<PosTimePickerDialog>(50);
    ASSERT_TRUE(time);
    // Rows match values in both boxes, hour row 7 and minute row 30, which gives 07:30.
    time->hourBox()->setCurrentIndex(7);
    time->minuteBox()->setCurrentIndex(30);
    time->confirm();
    runUntil([&] { return form->startTime() != first; }, 50);
    EXPECT_EQ(form->startTime(), DateTime::local(2026, 5, 31, 7, 30, 0));
    EXPECT_EQ(child<QAbstractButton>(form, "open_shift_time")->text(),
              QStringLiteral("31/05/2026 07:30"));
}

TEST_F(ShiftFormsTest, CashMoves) {
    signIn();
    open();
    platform::detach(showCashMoveSheet(home, cells()), QStringLiteral("t"));
    // Without an active shift the call ends in a notice and no sheet is pushed.
    settle();
    EXPECT_EQ(noticeText(), QStringLiteral("ยังไม่ได้เปิดกะ — เปิดกะก่อนเบิกกะเงิน"));
    EXPECT_FALSE(this->form<CashMoveSheet>());

    const CashShift shift = openShiftNow();
    platform::detach(showCashMoveSheet(home, cells()), QStringLiteral("t"));
    auto* form = this->form<CashMoveSheet>();
    ASSERT_TRUE(form);
    auto* amount = child<QLineEdit>(form, "cash_move_amount");
    EXPECT_TRUE(amount->hasFocus());
    // Taking money out is the direction selected at the start, and the submit text names the
    // current direction.
    EXPECT_EQ(child<QAbstractButton>(form, "cash_move_submit")->text(),
              QStringLiteral("บันทึกเบิกออก"));
    // Zero counts as no amount, so the press gives the notice for a missing amount.
    amount->setText(QStringLiteral("0"));
    press(form, "cash_move_submit");
    EXPECT_EQ(noticeText(), QStringLiteral("กรุณาใส่จำนวนเงิน"));

    press(form, "cash_move_in");
    EXPECT_EQ(child<QAbstractButton>(form, "cash_move_submit")->text(),
              QStringLiteral("บันทึกใส่เข้า"));
    // setText skips the typing path and leaves the comma in, so it is the reading of the amount
    // that must turn this into 1250.5.
    amount->setText(QStringLiteral("1,250.5"));
    child<QPlainTextEdit>(form, "cash_move_note")->setPlainText(QStringLiteral("  ทอน  "));
    // The sheet may be deleted once it closes, so the wait below must not go through the raw
    // pointer.
    const QPointer<CashMoveSheet> sheet(form);
    press(form, "cash_move_submit");
    runUntil([&] { return !sheet || !sheet->isVisible(); }, 100);
    // Read again from the store, because the copy taken earlier does not show the new move.
    const CashShift updated = *store().byId(shift.id);
    ASSERT_EQ(updated.cashMoves.size(), 1);
    EXPECT_EQ(updated.cashMoves[0].kind, CashMoveKind::cashIn);
    EXPECT_EQ(updated.cashMoves[0].amount, 1250.5);
    EXPECT_EQ(updated.cashMoves[0].note, QStringLiteral("ทอน"));
    EXPECT_EQ(updated.cashMoves[0].staffName, QStringLiteral("สมศรี"));
    ASSERT_EQ(logged().size(), 1);
    EXPECT_EQ(logged()[0].title, QStringLiteral("ใส่เงินเข้ากะ"));
    EXPECT_EQ(logged()[0].body, QStringLiteral("1,250.5 บาท · ทอน"));
    EXPECT_EQ(logged()[0].amount, 1250.5);
    EXPECT_EQ(noticeText(), QStringLiteral("ใส่เข้า 1,250.5 บาท"));
}

// With 100 in the drawer and no sales, 110 reads as 10 over and 90 as 10 short. An empty count
// hides the line, and submitting it is refused with the shift still open.
TEST_F(ShiftFormsTest, CloseFormShowsTheDrawerDifference) {
    signIn();
    open();
    const CashShift shift = openShiftNow(100);
    platform::detach(openShiftFlow(home, cells()), QStringLiteral("t"));
    auto* form = this->form<CloseShiftSheet>();
    ASSERT_TRUE(form);
    // No rows for money in or out appear while the shift has no cash moves.
    EXPECT_EQ(cardLabels(form), (QStringList{"เงินตั้งต้น", "ยอดขายทั้งกะ", "จำนวนบิล", "รับเงินสด",
                                             "พร้อมเพย์", "ช่องทางอื่น", "เงินสดที่ควรมี"}));
    EXPECT_FALSE(child<QWidget>(form, "close_shift_moves")->isVisible());
    EXPECT_FALSE(child<QWidget>(form, "close_shift_difference")->isVisible());

    // Typing a count may change only the difference line; the summary must not be worked out again
    // for each edit, so this number has to stay the same through the loop.
    const int runs = form->summaryRuns();
    struct Case {
        const char* counted;
        const char* shown;
    };
    for (const Case& c :
         {Case{"100", "ตรงยอด"}, Case{"110", "เกิน 10"}, Case{"90", "ขาด 10"}, Case{"", ""}}) {
        child<QLineEdit>(form, "close_shift_counted")->setText(QString::fromUtf8(c.counted));
        settle(1);
        auto* line = child<QLabel>(form, "close_shift_difference");
        EXPECT_EQ(line->isVisible() ? line->text() : QString(), QString::fromUtf8(c.shown))
            << c.counted;
    }
    EXPECT_EQ(form->summaryRuns(), runs);

    press(form, "close_shift_submit");
    EXPECT_EQ(noticeText(), QStringLiteral("กรุณาใส่ยอดเงินนับในลิ้นชัก"));
    EXPECT_FALSE(store().byId(shift.id)->closedAt);
}

TEST_F(ShiftFormsTest, CloseFormFollowsSalesAndMovesAndCountsInSatang) {
    signIn();
    open();
    // 0.10 plus the 0.20 sale below is slightly more than 0.30 as doubles, so the line can say the
    // drawer matches only if the comparison is made in satang.
    const CashShift shift = openShiftNow(0.10);
    platform::detach(openShiftFlow(home, cells()), QStringLiteral("t"));
    auto* form = this->form<CloseShiftSheet>();
    ASSERT_TRUE(form);

    // The sale is stamped 10:00, inside a shift that began at 09:00, and it is queued while the
    // form is already open.
    run(cells().read(saleQueueProvider).enqueue(cashSale("a", engine.ctx->clock().now(), 0.20)));
    settle();
    EXPECT_EQ(cardValue(form, QStringLiteral("รับเงินสด")), QStringLiteral("0.2"));
    EXPECT_EQ(cardValue(form, QStringLiteral("จำนวนบิล")), QStringLiteral("1"));
    child<QLineEdit>(form, "close_shift_counted")->setText(QStringLiteral("0.30"));
    settle(1);
    EXPECT_EQ(textOf(form, "close_shift_difference"), QStringLiteral("ตรงยอด"));

    // A move from the form's own button lands in the form.
    press(form, "close_shift_cash_move");
    auto* moves = this->form<CashMoveSheet>();
    ASSERT_TRUE(moves);
    child<QLineEdit>(moves, "cash_move_amount")->setText(QStringLiteral("5"));
    press(moves, "cash_move_submit");
    // The closing form becomes visible again once the sheet above it has gone.
    runUntil([&] { return form->isVisible(); }, 100);
    settle();
    // Money out is shown with a minus sign, and no row for money in appears since there was none.
    EXPECT_EQ(cardValue(form, QStringLiteral("เบิกออก")), QStringLiteral("-5"));
    EXPECT_EQ(cardValue(form, QStringLiteral("ใส่เข้ากะ")), QStringLiteral("<none>"));
    EXPECT_TRUE(child<QWidget>(form, "close_shift_moves")->isVisible());
    EXPECT_EQ(textOf(form, "close_shift_move_text"), QStringLiteral("เบิกออก · สมศรี"));
    // The 5 taken out lowers the expected cash to 0.30 - 5 = -4.70, so the 0.30 still typed in the
    // field is now 5 over. The expected amount may be negative and is not held at zero.
    EXPECT_EQ(textOf(form, "close_shift_difference"), QStringLiteral("เกิน 5"));
    EXPECT_EQ(cardValue(form, QStringLiteral("เงินสดที่ควรมี")), QStringLiteral("-4.7"));
    (void)shift;
}

TEST_F(ShiftFormsTest, CloseStoresTheSummaryLogsAndShowsTheReport) {
    signIn();
    open();
    const CashShift shift = openShiftNow(100);
    run(cells().read(saleQueueProvider).enqueue(cashSale("a", engine.ctx->clock().now(), 50)));
    // False as the first argument records money put in, which the report lists as 20 in. The staff
    // fields are left empty, so that line carries no name.
    run(store().addCashMove(false, QStringLiteral("ทอน"), shift.id, {}, {}, 20));
    platform::detach(openShiftFlow(home, cells()), QStringLiteral("t"));
    auto* form = this->form<CloseShiftSheet>();
    ASSERT_TRUE(form);
    child<QLineEdit>(form, "close_shift_counted")->setText(QStringLiteral("160"));
    child<QPlainTextEdit>(form, "close_shift_note")->setPlainText(QStringLiteral(" เหรียญหาย "));
    press(form, "close_shift_submit");
    // The report follows only after the close has gone through, so the store can be read as soon
    // as it is up.
    auto* report = waitDialog<ShiftReportDialog>(200);
    ASSERT_TRUE(report);
    const CashShift closed = *store().byId(shift.id);
    EXPECT_EQ(closed.closingCashCounted, 160);
    EXPECT_EQ(closed.cashSales, 50);
    EXPECT_EQ(closed.salesCount, 1);
    // The note is stored without the blanks typed around it.
    EXPECT_EQ(closed.note, QStringLiteral("เหรียญหาย"));
    ASSERT_EQ(logged().size(), 1);
    EXPECT_EQ(logged()[0].title, QStringLiteral("ปิดกะ"));
    EXPECT_EQ(logged()[0].body, QStringLiteral("นับเงิน 160 บาท · เหรียญหาย"));
    EXPECT_EQ(logged()[0].amount, 160);

    QStringList lines;
    // The name prefix picks out the report lines and leaves titles and button texts aside.
    for (QLabel* l : report->findChildren<QLabel*>())
        if (l->objectName().startsWith(QStringLiteral("shift_report_line_")))
            lines.append(l->text());
    // Expected cash is 100 + 50 + 20 = 170, and 160 counted leaves -10.
    EXPECT_EQ(lines, (QStringList{"เปิด: 01/06/2026 09:00 · สมศรี", "ปิด: 01/06/2026 10:00 · สมศรี",
                                  "ยอดขาย 50 · 1 บิล", "ใส่เข้า 20", "· ใส่ 20 (ทอน)", "เงินสดที่ควรมี 170",
                                  "นับได้ 160", "ผลต่าง: -10"}));
    // Relies on the difference line being the last label found in the dialog; a shortage is drawn
    // in red.
    auto* diff = report->findChildren<QLabel*>().last();
    EXPECT_EQ(diff->palette().color(QPalette::WindowText), shiftRed());
    press(report, "shift_report_ok");
    settle();
    EXPECT_FALSE(dialogOpen());
}

TEST_F(ShiftFormsTest, ACloseTheDeviceRefusesToStoreShowsTheErrorAndNoReport) {
    signIn();
    open();
    const CashShift shift = openShiftNow(100);
    // Set after the shift is stored, so the opening write succeeds and the later write of the
    // close is the one refused.
    engine.prefs->faults().refuseWrites(QString::fromLatin1(ShiftStore::kStorageKey));
    platform::detach(openShiftFlow(home, cells()), QStringLiteral("t"));
    auto* form = this->form<CloseShiftSheet>();
    ASSERT_TRUE(form);
    child<QLineEdit>(form, "close_shift_counted")->setText(QStringLiteral("100"));
    press(form, "close_shift_submit");
    // The wait can also end by running out, so the text is checked again below and printed if it
    // does not match.
    runUntil([&] { return noticeText().contains(QStringLiteral("บันทึกข้อมูลในเครื่องไม่สำเร็จ")); }, 200);
    EXPECT_TRUE(noticeText().contains(QStringLiteral("บันทึกข้อมูลในเครื่องไม่สำเร็จ")))
        << noticeText().toStdString();
    EXPECT_FALSE(dialogOpen());
    EXPECT_FALSE(store().byId(shift.id)->closedAt);  // still open: a retry closes it
}

// Makes pictures only and checks no values; it is skipped when no output folder is set.
TEST_F(ShiftFormsTest, Pictures) {
    if (qgetenv("KORVANTA_SHOT_DIR").isEmpty()) GTEST_SKIP() << "KORVANTA_SHOT_DIR not set";
    signIn();
    for (const QSize size : {QSize(1280, 800), QSize(390, 844)}) {
        const QString tag = QStringLiteral("_%1x%2").arg(size.width()).arg(size.height());
        // Each size gets a fresh window, which needs the theme and the engine context before
        // anything is opened in it. The context and its store are kept, so the shift from the
        // first round is still active in the second.
        window = std::make_unique<QWidget>();
        PosTheme::applyTo(window.get());
        engine.ctx->attachTo(window.get());
        open(size.width(), size.height());
        platform::detach(showOpenShiftSheet(home), QStringLiteral("t"));
        shot(this->form<OpenShiftSheet>(), QStringLiteral("shift_open") + tag);
        // Each form is popped before the next one is shown, so that a picture holds one form at a
        // time.
        nav->pop();
        settle();
        const CashShift shift = store().active() ? *store().active() : openShiftNow(500);
        // True records money taken out. The moves add up over the rounds: expected cash is 500 -
        // 50 = 450 in the first and 400 in the second, so a count of 440 is 10 short, then 40
        // over.
        run(store().addCashMove(true, QStringLiteral("ทอน"), shift.id, {}, QStringLiteral("สมศรี"),
                                50));
        platform::detach(showCashMoveSheet(home, cells()), QStringLiteral("t"));
        shot(this->form<CashMoveSheet>(), QStringLiteral("shift_cash_move") + tag);
        nav->pop();
        settle();
        platform::detach(showCloseShiftSheet(home, shift), QStringLiteral("t"));
        auto* close = this->form<CloseShiftSheet>();
        child<QLineEdit>(close, "close_shift_counted")->setText(QStringLiteral("440"));
        settle();
        shot(close, QStringLiteral("shift_close") + tag);
        // Only this local copy is marked closed. The stored shift stays open, which the second
        // round needs.
        CashShift closed = *store().byId(shift.id);
        closed.closedAt = engine.ctx->clock().now();
        closed.closingCashCounted = 440;
        nav->pop();
        settle();
        platform::detach(showFormDialog(home,
                                        [closed, this] {
                                            return new ShiftReportDialog(closed,
                                                                         engine.ctx->clock().now());
                                        }),
                         QStringLiteral("t"));
        shot(waitDialog<ShiftReportDialog>(50), QStringLiteral("shift_report") + tag);
        nav->pop();
        settle();
    }
}

}  // namespace
