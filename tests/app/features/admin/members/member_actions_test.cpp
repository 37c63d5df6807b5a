/*
 * Follows one member, Cora, from the members list into her action page, the points and credit
 * pages and the card print dialog, and checks the page's join QR dialog as well. The fixture signs
 * in, seeds her and opens the list before each test. Pages are found as the widget of the
 * navigator's current route, while dialogs are awaited with waitDialog, so a test has to know
 * which of the two a choice opens. Closing either one must lead back to the list.
 */
#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>

#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/features/admin/members/member_action_page.h"
#include "app/features/admin/members/member_credit_sheet.h"
#include "app/features/admin/members/member_points_sheet.h"
#include "members_page_test_support.h"

namespace korvanta {
namespace {

using testing::kMembersShop;
using testing::MembersPageTest;

// findChildren searches the whole tree below the widget, so labels in nested layouts and tiles are
// included, hidden ones too.
QStringList labelTexts(QWidget* w) {
    QStringList texts;
    for (QLabel* l : w->findChildren<QLabel*>()) texts << l->text();
    return texts;
}

class MemberActionsTest : public MembersPageTest {
public:
    // The member is seeded and given time to settle before the page opens, so the list has her row
    // when a test taps it. The spaces around her name are there for the title checks.
    void SetUp() override {
        MembersPageTest::SetUp();
        signIn(owner);
        Member cora = member(QStringLiteral("m_cora"), QStringLiteral("0812000003"),
                             QStringLiteral("  Cora  "), 7);
        cora.creditBalance = 1250.5;
        seed({cora});
        runFor(200);
        page = openPage();
    }
    // Reads the store afresh on each call, so a copy taken earlier can be compared with it. The
    // member must be stored, as the optional is dereferenced unchecked.
    Member cora() { return *stored(QStringLiteral("m_cora")); }
    // Opens the action page of cora and closes it with word.
    void choose(const QString& word) {
        page->openMember(cora());
        runFor(50);
        auto* action = qobject_cast<MemberActionPage*>(nav->currentRoute()->widget());
        ASSERT_NE(action, nullptr);
        // Closes the action page with the word as its answer; the run after it lets the list's
        // flow open what was chosen.
        action->choose(word);
        runFor(50);
    }

    AdminMembersPage* page = nullptr;
};

TEST_F(MemberActionsTest, ActionPageShowsTheMemberAndOpensTheChosenSheet) {
    tapRow(page, QStringLiteral("m_cora"));
    runFor(50);
    auto* action = qobject_cast<MemberActionPage*>(nav->currentRoute()->widget());
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->title(), QStringLiteral("Cora"));
    const QStringList texts = labelTexts(action);
    for (const QString& line :
         {QStringLiteral("แต้มปัจจุบัน 7"), QStringLiteral("ยอดคงเหลือ 1,250.5 บาท"),
          QStringLiteral("บาร์โค้ด 0812000003 · ยิงที่หน้าขายได้")})
        EXPECT_TRUE(texts.contains(line)) << line.toStdString();
    // A name of spaces alone counts as no name, so the title falls back to the phone.
    EXPECT_EQ(MemberActionPage::titleOf(
                  member(QStringLiteral("x"), QStringLiteral("0899"), QStringLiteral("   "))),
              QStringLiteral("0899"));
    // Closing without a word is no choice: the list is on top again and no dialog follows.
    nav->currentRoute()->close();
    runFor(50);
    EXPECT_EQ(nav->currentRoute()->widget(), page);
    EXPECT_FALSE(dialogOpen());

    // Each choice opens its page of the member; the list is shown again after.
    choose(QStringLiteral("points"));
    auto* points = qobject_cast<MemberPointsPage*>(nav->currentRoute()->widget());
    ASSERT_NE(points, nullptr);
    EXPECT_EQ(points->title(), QStringLiteral("Cora"));
    nav->currentRoute()->close();
    runFor(50);
    choose(QStringLiteral("credit"));
    auto* credit = qobject_cast<MemberCreditPage*>(nav->currentRoute()->widget());
    ASSERT_NE(credit, nullptr);
    nav->currentRoute()->close();
    runFor(50);
    EXPECT_EQ(nav->currentRoute()->widget(), page);

    choose(QStringLiteral("card"));
    // The card choice opens a dialog and not a page, so it is awaited and later closed through
    // dialogRoute.
    QDialog* dialog = waitDialog(100);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->objectName(), QStringLiteral("member_print_dialog"));
    dialogRoute(nav)->close();
    runFor(50);
}

TEST_F(MemberActionsTest, DismissingThePrintDialogStoresNothing) {
    // A member whose card code was never filled in.
    Member blank = cora();
    blank.barcode.clear();
    // Puts the member into the list state with an empty card code, which is what the row tap then
    // works from.
    cells().set(membersProvider, QList<Member>{blank});
    runFor(20);
    const Member before = cora();
    // With true as the last argument the tap leads straight to the print dialog, without the
    // action page.
    tapRow(page, QStringLiteral("m_cora"), true);
    QDialog* dialog = waitDialog(100);
    ASSERT_NE(dialog, nullptr);
    dialogRoute(nav)->close();
    runFor(100);
    // Filling in the card code belongs to printing, so a dialog that is just closed must leave the
    // member equal and the code empty.
    EXPECT_EQ(cora(), before);
    EXPECT_EQ(listed().constFirst().barcode, QString());
    EXPECT_EQ(notice(), QString());
}

TEST_F(MemberActionsTest, ARefusedSlipPrintShowsThePrintersMessageAfterStoringTheCardCode) {
    Member blank = cora();
    blank.barcode.clear();
    cells().set(membersProvider, QList<Member>{blank});
    runFor(20);
    tapRow(page, QStringLiteral("m_cora"), true);
    QDialog* dialog = waitDialog(100);
    ASSERT_NE(dialog, nullptr);
    QWidget* slip = child(dialog, "member_print_slip");
    ASSERT_NE(slip, nullptr);
    // The option is a record tile; its tap is a press and release inside.
    QMouseEvent down(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    // Both events go straight to the tile at (5, 5) in its own coordinates; the release has to lie
    // inside it to count as a tap.
    QApplication::sendEvent(slip, &down);
    QApplication::sendEvent(slip, &up);
    ASSERT_TRUE(runUntil([&] { return !notice().isEmpty(); }, 500));
    EXPECT_EQ(notice(), QStringLiteral("พิมพ์บัตรไม่สำเร็จ: กรุณาเปิดและตั้งค่าเครื่องพิมพ์สลิปที่อุปกรณ์เชื่อมต่อ"));
    // The card code is filled from the phone before the printer is tried, so it stays although the
    // print fails.
    EXPECT_EQ(listed().constFirst().barcode, QStringLiteral("0812000003"));
}

TEST_F(MemberActionsTest, JoinQrShowsTheLinkAndCopiesItWithoutClosing) {
    press(page, "member_join_qr");
    QDialog* dialog = waitDialog(200);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->objectName(), QStringLiteral("member_join_qr_dialog"));
    const QString link = text(dialog, "member_join_qr_link");
    // Compares the end of the link alone, so the test does not depend on the host it is built
    // with.
    EXPECT_TRUE(link.endsWith(QStringLiteral("/m/") + kMembersShop)) << link.toStdString();
    auto* image = child<QLabel>(dialog, "member_join_qr_image");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixmap().size(), QSize(220, 220));

    press(dialog, "member_join_qr_copy");
    runFor(20);
    EXPECT_EQ(notice(), QStringLiteral("คัดลอกลิงก์แล้ว"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), link);
    // Copying must leave the dialog up; the close button is what ends it.
    EXPECT_TRUE(dialogOpen());
    press(dialog, "member_join_qr_close");
    runFor(50);
    EXPECT_FALSE(dialogOpen());
}

TEST_F(MemberActionsTest, JoinQrOfADeviceOnlyShopOpensNothing) {
    // Has to come before the press, as the shop's scope decides whether the QR dialog opens.
    engine.run(engine.ctx->get<LocalShopCloudScope>().installForNewAccount(kMembersShop));
    press(page, "member_join_qr");
    // Nothing is expected to show up, so there is no condition to wait for and a fixed time is run
    // instead.
    runFor(100);
    EXPECT_FALSE(dialogOpen());
    EXPECT_EQ(notice(), QString());
}

}  // namespace
}  // namespace korvanta
