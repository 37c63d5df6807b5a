/*
 * Checks the card that links a shop to Google and Apple sign-in, and the dialog that unlinks them.
 * The first test covers the rule for which address counts as linked; the others seed an account,
 * sign in the owner, push the card and press its buttons. Results are read in three places: the
 * notice, the labels on the card and the account in the store. The card is busy while its unlink
 * dialog is open, so the tests also check that it becomes free again.
 */
#include "app/features/admin/settings/shop_social_link_card.h"

#include <QLabel>
#include <QLineEdit>

#include "../security/security_test_support.h"

namespace korvanta {
namespace {

using testing::kSecShop;
using testing::kShopPassword;

TEST(SocialShortcutAddress, OnlyTheAddressAProviderSignedInWith) {
    ShopAuthAccount a;
    a.email = QStringLiteral(" owner@example.com ");
    EXPECT_EQ(socialShortcutAddress(nullptr, SocialShortcut::google), QString());
    // The owner's e-mail alone links neither provider.
    EXPECT_EQ(socialShortcutAddress(&a, SocialShortcut::google), QString());
    EXPECT_EQ(socialShortcutAddress(&a, SocialShortcut::apple), QString());
    // The provider's own address is what links it, and spaces around it are trimmed before it is
    // shown.
    a.googleEmail = QStringLiteral("owner@example.com ");
    EXPECT_EQ(socialShortcutAddress(&a, SocialShortcut::google),
              QStringLiteral("owner@example.com"));
    a.appleEmail = QStringLiteral(" me@icloud.com");
    EXPECT_EQ(socialShortcutAddress(&a, SocialShortcut::apple), QStringLiteral("me@icloud.com"));
    // An unlinked provider shows nothing although the account has an e-mail.
    a.googleLoginUnlinked = true;
    EXPECT_EQ(socialShortcutAddress(&a, SocialShortcut::google), QString());
    EXPECT_EQ(socialShortcutAddress(&a, SocialShortcut::apple), QStringLiteral("me@icloud.com"));
}

// The helpers below look widgets up in card, so a test has to call openCard() before using them.
class SocialCardTest : public testing::SecurityTest {
public:
    ShopSocialLinkCard* openCard(std::optional<ShopAuthAccount> a = std::nullopt) {
        // The account is stored and the owner signed in before the card is built, so its first
        // state already shows that account.
        seedShop(a);
        signIn(owner);
        return card = pushCard<ShopSocialLinkCard>();
    }
    // An owner who signed in with Google.
    ShopAuthAccount withEmail() {
        ShopAuthAccount a = account();
        a.email = QStringLiteral("owner@example.com");
        a.googleEmail = a.email;
        return a;
    }
    QString address(const char* name) {
        auto* l = card->findChild<QLabel*>(QString::fromLatin1(name));
        // A label that is not found gives an empty text, which differs from the "not linked" text,
        // so the two cannot be mistaken for each other.
        return l ? l->text() : QString();
    }
    QString buttonText(const char* name) {
        auto* b = card->findChild<QAbstractButton*>(QString::fromLatin1(name));
        return b ? b->text() : QString();
    }
    SocialShortcutUnlinkDialog* openUnlink(const char* button) {
        clearNotice();
        // An ASSERT cannot be used in a function that returns a value, so the click is only
        // expected here and the callers assert that the dialog is not null.
        EXPECT_TRUE(click(card, button));
        return waitDialog<SocialShortcutUnlinkDialog>(300);
    }
    void clearNotice() {
        host->hideCurrentSnackBar();
        // Lets the snack bar finish going away, so that a later wait for a notice is not ended by
        // the old one.
        QApplication::processEvents();
    }
    static QString text(QWidget* root, const char* name) {
        auto* l = root->findChild<QLabel*>(QString::fromLatin1(name));
        return l ? l->text() : QString();
    }
    ShopAuthAccountPtr stored() const {
        // Reads the account from the store at each call, so it shows what was really kept and not
        // what the card displays.
        return engine.ctx->get<ShopAuthStore>().byStoreId(kSecShop);
    }

    ShopSocialLinkCard* card = nullptr;
};

TEST_F(SocialCardTest, OnlyAProviderTheShopSignedInWithShowsAsLinked) {
    ShopAuthAccount a = withEmail();
    // The owner's e-mail is Apple's too, but the shop never signed in there.
    a.appleEmail.clear();
    openCard(a);
    EXPECT_EQ(address("social_google_address"), QStringLiteral("owner@example.com"));
    EXPECT_EQ(buttonText("social_link_google"), QStringLiteral("เปลี่ยน"));
    EXPECT_TRUE(shown(card, QStringLiteral("social_unlink_google")));
    EXPECT_EQ(address("social_apple_address"), QStringLiteral("ยังไม่ได้เชื่อม"));
    EXPECT_EQ(buttonText("social_link_apple"), QStringLiteral("เชื่อม"));
    // An unlinked provider has no unlink button at all; its link button reads "เชื่อม" instead of
    // "เปลี่ยน".
    EXPECT_EQ(card->findChild<QWidget*>(QStringLiteral("social_unlink_apple")), nullptr);
    shot(QStringLiteral("social_card"));
}

TEST_F(SocialCardTest, LinkingStoresTheAddressInLowerCase) {
    openCard();
    signInAnswer->email = QStringLiteral(" Owner@Example.COM ");
    clearNotice();
    click(card, "social_link_google");
    waitFor([this] { return !notice().isEmpty(); });
    EXPECT_EQ(notice(), QStringLiteral("เชื่อม Gmail แล้ว: owner@example.com"));
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->googleEmail, QStringLiteral("owner@example.com"));
    EXPECT_TRUE(stored()->appleEmail.isEmpty());
    // The notice can come before the card has redrawn its label, so the events run a little
    // longer.
    runFor(50);
    EXPECT_EQ(address("social_google_address"), QStringLiteral("owner@example.com"));
    EXPECT_FALSE(card->isBusy());

    // A cancelled sign-in changes nothing and says nothing.
    signInAnswer.reset();
    clearNotice();
    click(card, "social_link_apple");
    // No notice is expected, so there is nothing to wait for and a fixed time has to do.
    runFor(200);
    EXPECT_EQ(notice(), QString());
    EXPECT_TRUE(stored()->appleEmail.isEmpty());
    EXPECT_EQ(address("social_apple_address"), QStringLiteral("ยังไม่ได้เชื่อม"));
    EXPECT_FALSE(card->isBusy());
}

TEST_F(SocialCardTest, UnlinkNeedsTheLocalPasswordAndLinkingAgainUndoesIt) {
    // The cloud knows the shop as device-password only.
    answerFor = [](const QString&, const platform::Json& data) {
        return platform::Json{{"storeId", data["storeId"]}, {"cloudPasswordEnabled", false}};
    };
    openCard(withEmail());
    SocialShortcutUnlinkDialog* dialog = openUnlink("social_unlink_google");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(card->isBusy());
    // While the dialog is open, every card button waits.
    EXPECT_FALSE(child<QAbstractButton>(card, "social_link_apple")->isEnabled());

    child<QLineEdit>(dialog, "social_unlink_password")->setText(QStringLiteral("wrong"));
    click(dialog, "social_unlink_confirm");
    // A wrong password keeps the dialog open with the typed text in place, so the owner can
    // correct it without starting again.
    waitFor([&] { return shown(dialog, QStringLiteral("social_unlink_error")); });
    EXPECT_EQ(text(dialog, "social_unlink_error"), QStringLiteral("รหัสผ่านร้านปัจจุบันไม่ถูกต้อง"));
    EXPECT_EQ(child<QLineEdit>(dialog, "social_unlink_password")->text(), QStringLiteral("wrong"));
    EXPECT_TRUE(dialogOpen());

    child<QLineEdit>(dialog, "social_unlink_password")->setText(kShopPassword);
    click(dialog, "social_unlink_confirm");
    // Both conditions are needed: the dialog must be closed and the result announced before the
    // account is read.
    waitFor([this] { return !dialogOpen() && !notice().isEmpty(); });
    EXPECT_EQ(notice(), QStringLiteral("ยกเลิกการเชื่อมเข้าร้านบนเครื่องนี้แล้ว"));
    ASSERT_TRUE(stored());
    EXPECT_TRUE(stored()->googleLoginUnlinked);
    runFor(50);
    EXPECT_EQ(address("social_google_address"), QStringLiteral("ยังไม่ได้เชื่อม"));
    EXPECT_FALSE(card->isBusy());
    // Neither the wrong password nor the right one may show up in the log.
    expectNothingLogged({QStringLiteral("wrong"), kShopPassword});

    clearNotice();
    click(card, "social_link_google");
    waitFor([this] { return !notice().isEmpty(); });
    // Linking again clears the unlinked mark, and the address appears on the card once more.
    EXPECT_FALSE(stored()->googleLoginUnlinked);
    EXPECT_EQ(address("social_google_address"), QStringLiteral("owner@example.com"));
}

TEST_F(SocialCardTest, WithoutAnyPasswordTheDialogOnlyExplains) {
    ShopAuthAccount none = withEmail();
    // With no password hash and no cloud password there is nothing to confirm the owner with, so
    // the dialog offers only a way out.
    none.passwordHash.clear();
    openCard(none);
    SocialShortcutUnlinkDialog* dialog = openUnlink("social_unlink_google");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QWidget*>(QStringLiteral("social_unlink_confirm")), nullptr);
    EXPECT_EQ(dialog->findChild<QWidget*>(QStringLiteral("social_unlink_password")), nullptr);
    shot(QStringLiteral("social_unlink_no_password"), dialog);
    click(dialog, "social_unlink_cancel");
    runUntil([this] { return !dialogOpen(); });
    runFor(50);
    // Cancelling has to free the card too, or its buttons would stay locked.
    EXPECT_FALSE(card->isBusy());
}

TEST_F(SocialCardTest, ACloudPasswordIsCheckedByTheServerNotTyped) {
    ShopAuthAccount cloud = withEmail();
    cloud.cloudPasswordEnabled = true;
    openCard(cloud);
    SocialShortcutUnlinkDialog* dialog = openUnlink("social_unlink_google");
    ASSERT_NE(dialog, nullptr);
    // With a cloud password the dialog has no password field, yet it still offers the confirm
    // button.
    EXPECT_EQ(dialog->findChild<QWidget*>(QStringLiteral("social_unlink_password")), nullptr);
    EXPECT_TRUE(shown(dialog, QStringLiteral("social_unlink_confirm")));

    // The account changes while the dialog is open: it no longer offers a confirm.
    engine.run(accounts().linkSocial(QStringLiteral("me@icloud.com"), std::nullopt, kSecShop));
    runFor(50);
    EXPECT_TRUE(shown(dialog, QStringLiteral("social_unlink_changed")));
    EXPECT_EQ(dialog->findChild<QWidget*>(QStringLiteral("social_unlink_confirm")), nullptr);
}

TEST_F(SocialCardTest, OnlyTheOwnerSeesTheCard) {
    openCard(withEmail());
    signIn(cashier);
    runFor(50);
    // isVisibleTo asks whether the card would show if its parent did, so the result does not
    // depend on the window being on screen. The card is hidden and not destroyed, and it returns
    // when the owner signs in again.
    EXPECT_FALSE(card->isVisibleTo(card->parentWidget()));
    signIn(owner);
    runFor(50);
    EXPECT_TRUE(card->isVisibleTo(card->parentWidget()));
}

}  // namespace
}  // namespace korvanta
