/*
 * Tests credit amounts from the typed text to the stored balance. The plain tests call newBalance
 * with a mode, a balance and a text; the others open the credit page of a seeded member, fill the
 * sheet and press save. A save is then checked in several places that must agree: the stored
 * member, the credit history, the shop notification feed and the notice shown to the user.
 * Balances are compared exactly, so a result that is not rounded to whole satang fails.
 */
#include "app/features/admin/members/member_credit_sheet.h"

#include <QLineEdit>

#include "app/core/ui/pos_button.h"
#include "member_sheets_test_support.h"

namespace korvanta {
namespace {

using testing::MemberSheetsTest;

TEST(MemberCreditAmount, ReadsAFiniteAmountAndRoundsTheBalanceToSatang) {
    using M = MemberBalanceMode;
    struct Case {
        M mode;
        double current;
        const char* amount;
        std::optional<double> balance;
    };
    const Case cases[] = {
        {M::set, 0, "1,250.5", 1250.5},
        {M::set, 0, " 0 ", 0},
        {M::add, 100, "0.5", 100.5},
        {M::sub, 50, "80", 0},
        // Floating subtraction gives 9.899999999999999.
        {M::sub, 10.10, "0.20", 9.90},
        {M::add, 0.1, "0.2", 0.3},
        {M::set, 0, "NaN", std::nullopt},
        {M::set, 0, "Infinity", std::nullopt},
        {M::set, 0, "-10", std::nullopt},
        {M::set, 0, "", std::nullopt},
        {M::set, 0, "12 บาท", std::nullopt},
        {M::set, 0, "1e400", std::nullopt},
        {M::add, 1.7e308, "1.7e308", std::nullopt},
    };
    // Commas and outer spaces are accepted, other text is not. Taking 80 from 50 stops at 0 and
    // does not go negative. 0.1 + 0.2 is 0.30000000000000004 in doubles and has to come back as
    // 0.3. 1e400 is too large for a double, and 1.7e308 added to itself overflows to infinity, so
    // the sum needs the finite check as well as the amount.
    for (const Case& c : cases) {
        const std::optional<double> got =
            MemberCreditSheet::newBalance(c.mode, c.current, QString::fromUtf8(c.amount));
        // Exact: a stored balance is the double of its whole satang.
        EXPECT_EQ(got, c.balance) << c.amount;
    }
}

class MemberCreditSheetTest : public MemberSheetsTest {
public:
    // Two members for the two ways a title is made: one with a name to trim, one with no name and
    // a balance of 10.10, which has no exact double.
    void SetUp() override {
        MemberSheetsTest::SetUp();
        Member cora = member(QStringLiteral("m_cora"), QStringLiteral("0812000003"),
                             QStringLiteral(" Cora "));
        cora.creditBalance = 1250.5;
        Member nameless =
            member(QStringLiteral("m_anon"), QStringLiteral("0899000009"), std::nullopt);
        nameless.creditBalance = 10.10;
        seed({cora, nameless});
    }
    // Points both fixture members at the newly opened page, so fill, saveNow and closed act on the
    // one opened last.
    MemberCreditPage* openCredit(const QString& id) {
        page = open<MemberCreditPage>(id);
        sheet = page->sheet();
        return page;
    }
    Member storedMember(const QString& id) { return *stored(id); }
    void fill(const QString& amount, MemberBalanceMode mode, const QString& note = {}) {
        sheet->setMode(mode);
        child<QLineEdit>(sheet, "credit_field")->setText(amount);
        child<QLineEdit>(sheet, "credit_note")->setText(note);
    }
    void saveNow() {
        press(sheet, "credit_save");
        runFor(50);
    }
    // Closed: the page is no longer the top of the stack.
    bool closed() const { return !page || nav->currentRoute()->widget() != page; }

    QPointer<MemberCreditPage> page;
    QPointer<MemberCreditSheet> sheet;
};

TEST_F(MemberCreditSheetTest, ShowsTheBalanceAndFollowsItWhileTheFieldStays) {
    openCredit(QStringLiteral("m_cora"));
    EXPECT_EQ(titleOf(page), QStringLiteral("Cora"));
    EXPECT_EQ(text(sheet, "credit_header"), QStringLiteral("0812000003 · ยอดปัจจุบัน 1,250.5 บาท"));
    EXPECT_EQ(child<QLineEdit>(sheet, "credit_field")->text(), QStringLiteral("1,250.5"));
    const struct {
        MemberBalanceMode mode;
        QString label;
    } labels[] = {{MemberBalanceMode::add, QStringLiteral("จำนวนที่เติม (บาท)")},
                  {MemberBalanceMode::sub, QStringLiteral("จำนวนที่หัก (บาท)")},
                  {MemberBalanceMode::set, QStringLiteral("ยอดเงินเซนต์ (บาท)")}};
    // Switching the mode changes the label; the amount in the field is left as it was, which the
    // check after the payment relies on.
    for (const auto& l : labels) {
        sheet->setMode(l.mode);
        EXPECT_EQ(text(sheet, "credit_field_label"), l.label);
    }
    EXPECT_TRUE(child(sheet, "credit_history_empty")->isVisible());
    EXPECT_EQ(text(sheet, "credit_history_count"), QStringLiteral("0 รายการ"));

    // A credit payment at the till: the header and history follow.
    adjustMemberCredit(cells(), QStringLiteral("m_cora"), QString(), QStringLiteral("redeem"),
                       1000);
    // The last argument is the new balance and not a difference: 1000 after 1250.5 gives a change
    // of -250.5 in the row below.
    runFor(30);
    EXPECT_EQ(text(sheet, "credit_header"), QStringLiteral("0812000003 · ยอดปัจจุบัน 1,000 บาท"));
    // The field is filled on opening and not refreshed later, so a balance change elsewhere cannot
    // overwrite what the user is typing.
    EXPECT_EQ(child<QLineEdit>(sheet, "credit_field")->text(), QStringLiteral("1,250.5"));
    const MemberCreditEvent e = sheet->history().constFirst();
    QWidget* row = child(sheet, QStringLiteral("credit_row_") + e.id);
    EXPECT_EQ(text(row, "member_history_title"), QStringLiteral("1,250.5 → 1,000  (-250.5)"));
    EXPECT_EQ(text(row, "member_history_detail"),
              QStringLiteral("01/06/2026 10:00 · ใช้จ่าย · st_owner"));
    EXPECT_EQ(text(sheet, "credit_history_count"), QStringLiteral("1 รายการ"));
    shot(QStringLiteral("member_credit_sheet"));

    // Once the member is gone the history of its id stays.
    cells().set(membersProvider, QList<Member>{});
    runFor(30);
    // Without a member the title falls back to a general one, the header is hidden and saving is
    // disabled. The history rows depend on the member id alone, so they remain.
    EXPECT_EQ(titleOf(page), QStringLiteral("เงินเซนต์"));
    EXPECT_FALSE(child(sheet, "credit_header")->isVisible());
    EXPECT_FALSE(child<PosButton>(sheet, "credit_save")->isEnabled());
    EXPECT_TRUE(child(sheet, QStringLiteral("credit_row_") + e.id)->isVisible());
    // An id with no member still opens a page, with 0 in the field.
    auto* missing = open<MemberCreditPage>(QStringLiteral("m_none"));
    EXPECT_EQ(child<QLineEdit>(missing->sheet(), "credit_field")->text(), QStringLiteral("0"));
}

TEST_F(MemberCreditSheetTest, SavingTheOpenedAmountWritesNoEventButIsPostedAndCloses) {
    // The field opens holding the current balance, so saving at once sets 1250.5 to 1250.5. That
    // adds nothing to the history, yet it is posted to the feed with an amount of 0.
    openCredit(QStringLiteral("m_cora"));
    saveNow();
    EXPECT_TRUE(closed());
    EXPECT_EQ(notice(), QStringLiteral("บันทึกเงินเซนต์แล้ว · ยอด 1,250.5 บาท"));
    EXPECT_TRUE(cells().read(memberCreditHistoryProvider).isEmpty());
    ASSERT_EQ(feed().size(), 1);
    const ShopNotification posted = feed().constFirst();
    EXPECT_EQ(posted.type, ShopNotificationType::creditPay);
    EXPECT_EQ(posted.title, QStringLiteral("เติมเงินเซนต์"));
    EXPECT_EQ(posted.body, QStringLiteral("Cora · คงเหลือ 1,250.5 บาท"));
    EXPECT_EQ(posted.amount, 0.0);

    // The same with a note writes an event with equal figures.
    openCredit(QStringLiteral("m_cora"));
    fill(QStringLiteral("1,250.5"), MemberBalanceMode::set, QStringLiteral(" ตรวจยอด "));
    saveNow();
    EXPECT_TRUE(closed());
    const QList<MemberCreditEvent> events = cells().read(memberCreditHistoryProvider);
    ASSERT_EQ(events.size(), 1);
    // The note is what makes the difference: it is trimmed and stored as the reason, though before
    // and after are the same.
    EXPECT_EQ(events[0].before, 1250.5);
    EXPECT_EQ(events[0].after, 1250.5);
    EXPECT_EQ(events[0].reason, QStringLiteral("ตรวจยอด"));
    EXPECT_EQ(events[0].source, QStringLiteral("manual"));
    // With a note the body has three parts, the note between the name and the balance.
    EXPECT_EQ(feed().constLast().body, QStringLiteral("Cora · ตรวจยอด · คงเหลือ 1,250.5 บาท"));
}

TEST_F(MemberCreditSheetTest, DeductingPastTheBalanceLeavesZeroAndPostsTheWholeBalance) {
    openCredit(QStringLiteral("m_cora"));
    fill(QStringLiteral("5,000"), MemberBalanceMode::sub);
    saveNow();
    EXPECT_TRUE(closed());
    // 1250.5 - 5000 would be -3749.5; the balance stops at 0.
    EXPECT_EQ(storedMember(QStringLiteral("m_cora")).creditBalance, 0.0);
    const ShopNotification posted = feed().constLast();
    EXPECT_EQ(posted.title, QStringLiteral("ตัดเงินเซนต์"));
    // The amount that really left the balance, not the 5,000 typed.
    EXPECT_EQ(posted.amount, 1250.5);
    EXPECT_EQ(notice(), QStringLiteral("บันทึกเงินเซนต์แล้ว · ยอด 0 บาท"));
}

TEST_F(MemberCreditSheetTest, ANamelessMemberIsPostedByPhoneAndKeepsWholeSatang) {
    openCredit(QStringLiteral("m_anon"));
    EXPECT_EQ(titleOf(page), QStringLiteral("0899000009"));
    fill(QStringLiteral("0.20"), MemberBalanceMode::sub);
    saveNow();
    // 10.10 - 0.20 gives 9.899999999999999 in doubles, so this exact comparison needs the rounded
    // balance to be the one stored.
    EXPECT_EQ(storedMember(QStringLiteral("m_anon")).creditBalance, 9.90);
    const MemberCreditEvent e = cells().read(memberCreditHistoryProvider).constFirst();
    EXPECT_EQ(e.after, 9.90);
    EXPECT_EQ(MemberCreditSheet::changeTitle(e), QStringLiteral("10.1 → 9.9  (-0.2)"));
    const ShopNotification posted = feed().constLast();
    EXPECT_EQ(posted.body, QStringLiteral("0899000009 · คงเหลือ 9.9 บาท"));
    // The posted difference is rounded too: 10.1 - 9.9 in doubles is not exactly 0.2.
    EXPECT_EQ(posted.amount, 0.2);
}

TEST_F(MemberCreditSheetTest, ARefusedAmountKeepsThePageAndTheBalance) {
    openCredit(QStringLiteral("m_cora"));
    // Both amounts are tried on the same page, as a refused save leaves it open. In add mode -10
    // is refused and not treated as a deduction of 10.
    for (const char* amount : {"NaN", "-10"}) {
        fill(QString::fromLatin1(amount), MemberBalanceMode::add);
        saveNow();
        EXPECT_EQ(notice(), QStringLiteral("ใส่จำนวนเงินเซนต์ให้ถูกต้อง")) << amount;
    }
    EXPECT_FALSE(closed());
    EXPECT_EQ(storedMember(QStringLiteral("m_cora")).creditBalance, 1250.5);
    EXPECT_TRUE(feed().isEmpty());
}

}  // namespace
}  // namespace korvanta
