/*
 * Follows the member actions that hand over to something outside the sheet: the picker, the
 * sign-up QR dialog and the card printer. Each is a task that the tests hold open on a completer,
 * inspect halfway and then finish. While the picker or the QR dialog is up, the sheet's key
 * handler is off and the customer display shows a matching screen; afterwards the display returns
 * to the cart, and the keys return unless the sheet was closed meanwhile. Printing is guarded by a
 * busy flag and reports success or failure in the message.
 */
#include <gtest/gtest.h>

#include <QImage>

#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "pay_keys_fixture.h"

using namespace korvanta;
using namespace korvanta::testing;

namespace {

class PayMemberTest : public PayKeysFixture {
protected:
    QString message() { return s().message_.value_or(QString()); }
    CustomerDisplayMode lastMode() { return display().pushes.last().mode; }
};

TEST_F(PayMemberTest, PickerAskTheCustomersPhoneAndEveryEndingPutsTheCartBack) {
    ring({saleProduct(QStringLiteral("p1"), 100)});
    member(QStringLiteral("m1"), QStringLiteral("สมศรี"), 0);
    // The baseline for the whole test: one less while the picker is open, equal again after it
    // ends.
    const int keys = hub().handlerCount();

    heldPick = std::make_shared<platform::Completer<std::optional<Member>>>();
    auto picking = s().pickMemberTask();
    // Lets the task run up to the held picker; the display and the handler count are read in that
    // waiting state.
    fx.settle();
    const CustomerDisplaySnapshot asking = shownOnDisplay();
    EXPECT_EQ(asking.mode, CustomerDisplayMode::memberPhone);
    EXPECT_EQ(asking.message, QStringLiteral("พิมพ์เบอร์โทรศัพท์ของคุณ"));
    EXPECT_EQ(asking.shopName, QStringLiteral("ร้านมือถือ"));
    EXPECT_EQ(asking.totalHint, 100);
    EXPECT_EQ(keysDuringPick, keys - 1);
    heldPick->complete(std::nullopt);
    fx.run(std::move(picking));
    EXPECT_EQ(cart().memberId, QStringLiteral("m1"));
    EXPECT_EQ(shownOnDisplay().mode, CustomerDisplayMode::cart);
    EXPECT_EQ(hub().handlerCount(), keys);
    // The sound belongs to a member being picked; leaving the picker without one is silent and
    // keeps m1 attached.
    EXPECT_TRUE(played.isEmpty());

    // A failing picker gives the keys back and passes its failure on.
    heldPick = std::make_shared<platform::Completer<std::optional<Member>>>();
    picking = s().pickMemberTask();
    fx.settle();
    heldPick->completeError(platform::StateError(QStringLiteral("พัง")));
    // The display and the keys must be restored on the failure path too, or the sheet would stay
    // deaf to the keypad after one error.
    EXPECT_THROW(fx.run(std::move(picking)), platform::StateError);
    EXPECT_EQ(shownOnDisplay().mode, CustomerDisplayMode::cart);
    EXPECT_EQ(hub().handlerCount(), keys);

    // The sheet closed behind the picker: its keys stay off.
    heldPick = std::make_shared<platform::Completer<std::optional<Member>>>();
    picking = s().pickMemberTask();
    fx.settle();
    // The sheet goes away while the picker still waits. The late answer m2 must not reach the
    // cart, and the handler must not be put back for a dead sheet.
    s().dispose();
    Member other;
    other.id = QStringLiteral("m2");
    heldPick->complete(other);
    fx.run(std::move(picking));
    EXPECT_EQ(cart().memberId, QStringLiteral("m1"));
    EXPECT_EQ(hub().handlerCount(), keys - 1);
}

TEST_F(PayMemberTest, PickingTheAttachedMemberAgainRefreshesIt) {
    ring({saleProduct(QStringLiteral("p1"), 100)});
    Member m = member(QStringLiteral("m1"), QStringLiteral("สมศรี"), 0);
    m.points = 42;
    // The shop's list and the picked member both carry 42 points now. Picking the same id must
    // still write to the cart, or it would go on showing the older count.
    cells().set(membersProvider, QList<Member>{m});
    pickAnswer = m;
    fx.run(s().pickMemberTask());
    EXPECT_EQ(cart().memberId, QStringLiteral("m1"));
    EXPECT_EQ(cart().memberPoints, 42);
    EXPECT_EQ(played, QList<PosSoundEvent>{PosSoundEvent::memberPick});
    EXPECT_EQ(shownOnDisplay().mode, CustomerDisplayMode::cart);
    EXPECT_EQ(shownOnDisplay().memberPoints, 42);

    s().clearMember();
    EXPECT_FALSE(cart().memberId);
    EXPECT_EQ(shownOnDisplay().mode, CustomerDisplayMode::cart);
    EXPECT_FALSE(shownOnDisplay().memberName);
}

TEST_F(PayMemberTest, SignUpQrOnTheDisplayWhileItsDialogIsOpen) {
    ring({saleProduct(QStringLiteral("p1"), 100)});
    const int keys = hub().handlerCount();
    heldJoin = std::make_shared<platform::Completer<void>>();
    auto showing = s().showMemberJoinQrTask();
    fx.settle();
    ASSERT_EQ(joinLinks.size(), 1);
    const QString link = joinLinks[0];
    EXPECT_TRUE(link.endsWith(QStringLiteral("/m/0812345678"))) << link.toStdString();
    const CustomerDisplaySnapshot qr = shownOnDisplay();
    EXPECT_EQ(qr.mode, CustomerDisplayMode::paymentQr);
    EXPECT_EQ(qr.qrChannelId, QStringLiteral("member_join"));
    // The link travels in the field used for payment payloads; the channel id "member_join" is
    // what tells it from a payment.
    EXPECT_EQ(qr.promptPayPayload, link);
    EXPECT_EQ(qr.message, QStringLiteral("สแกนสมัครสมาชิกร้าน"));
    EXPECT_EQ(qr.shopName, resolveCustomerDisplayShopName(QStringLiteral("ร้าน 0812345678"),
                                                          QStringLiteral("ร้านมือถือ")));
    // Decodes the picture from its base64 text, which proves it is a readable image of 600 by 600
    // and not just a filled string.
    const QImage image =
        QImage::fromData(QByteArray::fromBase64(qr.qrImageB64.value_or(QString()).toLatin1()));
    EXPECT_EQ(image.size(), QSize(600, 600));
    EXPECT_EQ(keysDuringJoin, keys - 1);

    heldJoin->complete();
    fx.run(std::move(showing));
    EXPECT_EQ(hub().handlerCount(), keys);
    EXPECT_EQ(shownOnDisplay().mode, CustomerDisplayMode::cart);
}

TEST_F(PayMemberTest, SignUpQrNeedsAShopWithCloudUse) {
    ring({saleProduct(QStringLiteral("p1"), 100)});
    // Without a session there is no shop to link to, so the task ends quietly: no push and no
    // dialog.
    cells().set(sessionProvider, SessionPtr());
    const qsizetype pushes = display().pushes.size();
    fx.run(s().showMemberJoinQrTask());
    EXPECT_EQ(display().pushes.size(), pushes);
    EXPECT_TRUE(joinLinks.isEmpty());

    signIn(kSaleShop);
    // Marks the shop as device-only. Unlike the missing session, this is an error that is both
    // thrown and left in the sheet's message.
    fx.run(fx.ctx->get<LocalShopCloudScope>().installForNewAccount(kSaleShop));
    const qsizetype before = display().pushes.size();
    // Caught by hand, since the text of the error is checked as well as its type.
    try {
        fx.run(s().showMemberJoinQrTask());
        ADD_FAILURE() << "a device-only shop got a sign-up link";
    } catch (const platform::StateError& e) {
        EXPECT_EQ(e.message(), LocalShopCloudScope::deviceOnlyMessage());
    }
    EXPECT_EQ(display().pushes.size(), before);
    EXPECT_TRUE(joinLinks.isEmpty());
    EXPECT_EQ(message(), LocalShopCloudScope::deviceOnlyMessage());
}

TEST_F(PayMemberTest, MemberCardPrintsOnceAndSaysHowItWent) {
    ring({saleProduct(QStringLiteral("p1"), 100)});
    member(QStringLiteral("m1"), QStringLiteral("สมศรี"), 0);
    heldPrint = std::make_shared<platform::Completer<void>>();
    auto first = s().printSelectedMemberCardTask();
    fx.settle();
    EXPECT_TRUE(s().printingMemberCard_);
    // The first print is still held, so this call returns at once without printing; that is why a
    // single card is counted below.
    fx.run(s().printSelectedMemberCardTask());
    heldPrint->complete();
    fx.run(std::move(first));
    ASSERT_EQ(printedCards.size(), 1);
    EXPECT_EQ(printedCards[0].barcode, QStringLiteral("0899999999"));
    EXPECT_EQ(printedShopNames[0], resolveCustomerDisplayShopName(QStringLiteral("ร้าน 0812345678"),
                                                                  QStringLiteral("ร้านมือถือ")));
    EXPECT_EQ(message(), QStringLiteral("ส่งบัตรสมาชิกไปยังเครื่องพิมพ์สลิปแล้ว"));
    EXPECT_FALSE(s().printingMemberCard_);

    heldPrint.reset();
    printFails = QStringLiteral("พิมพ์บัตรสมาชิกผ่าน USB หรือ LAN เท่านั้น");
    fx.run(s().printSelectedMemberCardTask());
    EXPECT_EQ(message(), QStringLiteral("พิมพ์บัตรไม่สำเร็จ: พิมพ์บัตรสมาชิกผ่าน USB หรือ LAN เท่านั้น"));
    EXPECT_FALSE(s().printingMemberCard_);
    EXPECT_EQ(cart().memberId, QStringLiteral("m1"));

    // A member the shop does not know, and a finished sale: nothing printed.
    printFails.reset();
    cells().set(membersProvider, QList<Member>{});
    fx.run(s().printSelectedMemberCardTask());
    // Two, not three: the scripted printer records a card before it throws, so the failed print
    // counts and this call added nothing.
    EXPECT_EQ(printedCards.size(), 2);
    // Puts the member back, so that the finished sale is the one thing left to stop the last
    // print.
    member(QStringLiteral("m1"), QStringLiteral("สมศรี"), 0);
    type(QStringLiteral("100"));
    confirm();
    ASSERT_TRUE(s().done_);
    fx.run(s().printSelectedMemberCardTask());
    EXPECT_EQ(printedCards.size(), 2);
}

TEST_F(PayMemberTest, SlipPrinterThatIsOffIsNamed) {
    // The new state does not get the fixture's scripted desk, so the print runs into a slip
    // printer that was never set up.
    makeState();  // the engine's own member card printer
    ring({saleProduct(QStringLiteral("p1"), 100)});
    member(QStringLiteral("m1"), QStringLiteral("สมศรี"), 0);
    fx.run(s().printSelectedMemberCardTask());
    EXPECT_EQ(message(), QStringLiteral("พิมพ์บัตรไม่สำเร็จ: กรุณาเปิดและตั้งค่าเครื่องพิมพ์สลิปที่อุปกรณ์เชื่อมต่อ"));
}

}  // namespace
