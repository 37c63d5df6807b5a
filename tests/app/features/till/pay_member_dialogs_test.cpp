/*
 * Opens a member dialog over the pay sheet and checks that leaving it puts everything back as it
 * was. Both tests note the hub's handler count with the sheet open, expect one fewer while the
 * dialog is up, and the first count again once it has gone. The customer display must return to
 * the cart, and `closed` must stay pending, because ending a dialog may not end the payment under
 * it.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>

#include "app/features/till/cart/member_picker_sheet.h"
#include "pay_keys_fixture.h"

using namespace korvanta;
using namespace korvanta::testing;

namespace {

class PayMemberDialogsTest : public PayScreenFixture {
protected:
    template <typename W>
    W* find(const char* name) {
        return window->findChild<W*>(QString::fromLatin1(name));
    }
};

TEST_F(PayMemberDialogsTest, SignUpDialogShowsTheLinkAndItsCloseEndsIt) {
    ring({saleProduct(QStringLiteral("p1"), 100)});
    PaySheet* sheet = open();
    const int keys = hub().handlerCount();
    sheet->state().showMemberJoinQr();
    pump();
    auto* dialog = find<QDialog>("pay_member_join_dialog");
    ASSERT_NE(dialog, nullptr);
    auto* link = dialog->findChild<QLabel*>(QStringLiteral("member_join_qr_link"));
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->text().endsWith(QStringLiteral("/m/0812345678")));
    EXPECT_EQ(shownOnDisplay().qrChannelId, QStringLiteral("member_join"));
    EXPECT_EQ(hub().handlerCount(), keys - 1);
    // A picture is taken only when the variable names a directory. Qt does not create missing
    // folders and the result of the save is ignored, so a failed save never fails the test.
    if (const QByteArray dir = qgetenv("KORVANTA_SHOT_DIR"); !dir.isEmpty())
        dialog->window()->grab().save(QString::fromLocal8Bit(dir) +
                                      QStringLiteral("/pay_member_join.png"));

    auto* close = dialog->findChild<QAbstractButton*>(QStringLiteral("member_join_qr_close"));
    ASSERT_NE(close, nullptr);
    close->click();
    pump();
    // findChild also finds hidden widgets, so a null result means the dialog was destroyed or
    // taken out of the window, not merely hidden.
    EXPECT_EQ(find<QDialog>("pay_member_join_dialog"), nullptr);
    EXPECT_EQ(hub().handlerCount(), keys);
    EXPECT_EQ(shownOnDisplay().mode, CustomerDisplayMode::cart);
    EXPECT_FALSE(closed.isDone());
}

TEST_F(PayMemberDialogsTest, PickerLeftWithBackKeepsTheBillAsItWas) {
    ring({saleProduct(QStringLiteral("p1"), 100)});
    PaySheet* sheet = open();
    const int keys = hub().handlerCount();
    sheet->state().pickMember();
    pump();
    auto* picker = window->findChild<MemberPickerSheet*>();
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(picker->listening());
    EXPECT_EQ(shownOnDisplay().mode, CustomerDisplayMode::memberPhone);
    EXPECT_EQ(hub().handlerCount(), keys - 1);
    nav->maybePop();
    pump();
    EXPECT_EQ(window->findChild<MemberPickerSheet*>(), nullptr);
    EXPECT_FALSE(cart().memberId);
    EXPECT_EQ(shownOnDisplay().mode, CustomerDisplayMode::cart);
    EXPECT_EQ(hub().handlerCount(), keys);
    EXPECT_FALSE(closed.isDone());
}

}  // namespace
