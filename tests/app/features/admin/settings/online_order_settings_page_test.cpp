/*
 * Drives the online order settings page through its widgets and checks what a press leaves behind.
 * A test opens the page with openWith, presses buttons through press, then compares four places:
 * the notice, the snapshot on the customer display bridge, the settings held in memory and the
 * stored profile. Showing the QR changes the first three but not the profile, which takes a save.
 * Signing in and publishing the settings come before the page is built, so that it opens on them.
 */
#include "app/features/admin/settings/online_order_settings_page.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QUrl>

#include "app/core/shop_scope/demo_shop.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_save_button.h"
#include "app/domain/build_settings.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "platform/log/log.h"
#include "settings_page_test_support.h"

namespace korvanta {
namespace {

using testing::kSettingsShop;

// Distinctive text, so that a plain substring search finds it if it leaks into a log or a display
// payload.
const QString kToken = QStringLiteral("tok-SECRET-9f8e7d");

class OnlineOrderPageTest : public testing::SettingsPageTest {
public:
    OnlineOrderSettingsPage* openWith(const ShopSettings& settings,
                                      const QString& storeId = kSettingsShop) {
        signIn(owner, storeId);
        publish(settings);
        // The launcher stands in for opening a browser. It captures the fixture, so a test can
        // change launcherOpens or read opened after the page is built.
        return open<OnlineOrderSettingsPage>([this] {
            return new OnlineOrderSettingsPage(*engine.ctx, [this](const QUrl& url) {
                // Recorded before the result is returned, so an address the launcher refuses still
                // counts as asked for.
                opened << url.toString();
                return launcherOpens;
            });
        });
    }
    static QLineEdit* field(QWidget* page, const char* name) {
        return child<QLineEdit>(page, name);
    }
    // The enabled state belongs to the button inside the bar widget. A missing bar gives false
    // too, just like a disabled one.
    static bool barSaveEnabled(QWidget* page) {
        auto* bar = child<PosAppBarSaveButton>(page, "online_bar_save");
        return bar && bar->button()->isEnabled();
    }
    // The old notice is cleared first, so whatever notice() returns afterwards came from this
    // press. A failed ASSERT_TRUE leaves press alone; the calling test carries on.
    void press(QWidget* page, const char* name) {
        clearNotice();
        ASSERT_TRUE(click(page, name));
        runFor(300);
    }
    CustomerDisplaySnapshot shownOnDisplay() {
        return engine.ctx->providers().read(customerDisplayBridgeProvider).current();
    }

    QStringList opened;
    bool launcherOpens = true;
};

TEST_F(OnlineOrderPageTest, AShopWithoutAnIdOpensOnThePlaceholderAndSavesItEmpty) {
    OnlineOrderSettingsPage* page = openWith(shop());
    // The sample ID is real text in the field, not QLineEdit's placeholder text, so the page
    // itself has to tell it from a typed ID.
    EXPECT_EQ(field(page, "online_line_id")->text(), QStringLiteral("@yourshop"));
    EXPECT_FALSE(child<QCheckBox>(page, "online_enabled")->isChecked());
    EXPECT_FALSE(barSaveEnabled(page));

    // The sample ID counts as no ID: the press is refused with a notice and the display stays
    // idle.
    press(page, "online_show_qr");
    EXPECT_EQ(notice(), QStringLiteral("กรอก LINE ID ของร้านก่อน"));
    EXPECT_EQ(shownOnDisplay().mode, CustomerDisplayMode::idle);

    // "บันทึกการตั้งค่า" saves without an edit too.
    press(page, "online_save");
    EXPECT_EQ(notice(), QStringLiteral("บันทึกการตั้งค่าออเดอร์ออนไลน์แล้ว"));
    // An ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->lineId, QString());
    EXPECT_EQ(current().lineId, QString());
}

// One typed ID takes two forms: "  myshop " goes to the display and the in-memory settings as
// "@myshop", but is stored as "myshop", trimmed and without the at sign.
TEST_F(OnlineOrderPageTest, AnIdIsSentWithItsAtButSavedAsTyped) {
    OnlineOrderSettingsPage* page = openWith(shop());
    field(page, "online_line_id")->setText(QStringLiteral("  myshop "));
    EXPECT_TRUE(page->hasUnsavedChanges());
    EXPECT_TRUE(barSaveEnabled(page));
    shots(QStringLiteral("online_orders"));

    press(page, "online_show_qr");
    EXPECT_EQ(notice(), QStringLiteral("ส่ง QR LINE ไปจอลูกค้าแล้ว — เปิดหน้าจอลูกค้าเพื่อแสดง"));
    const CustomerDisplaySnapshot sent = shownOnDisplay();
    EXPECT_EQ(sent.mode, CustomerDisplayMode::lineFriend);
    EXPECT_TRUE(sent.lines.isEmpty());
    EXPECT_EQ(sent.totalHint, 0);
    // The QR travels in promptPayPayload, here holding a LINE link instead of a payment; the mode
    // tells the two apart.
    EXPECT_EQ(sent.promptPayPayload,
              QLatin1String(settings::kLineWebHost) + QStringLiteral("/R/ti/p/@myshop"));
    EXPECT_EQ(sent.message, QStringLiteral("เพิ่มเพื่อน LINE @myshop"));
    // In memory only; the page still has its edit to save.
    EXPECT_EQ(current().lineId, QStringLiteral("@myshop"));
    EXPECT_FALSE(profileWritten());
    EXPECT_TRUE(page->hasUnsavedChanges());

    child<QCheckBox>(page, "online_enabled")->click();
    // The clickable button is a child of the bar widget, so it is looked up there by its own name
    // and the wait that press would do follows by hand.
    ASSERT_TRUE(
        click(child<PosAppBarSaveButton>(page, "online_bar_save"), "pos_app_bar_save_button"));
    runFor(300);
    EXPECT_EQ(stored()->lineId, QStringLiteral("myshop"));
    EXPECT_TRUE(stored()->onlineOrdersEnabled);
    EXPECT_FALSE(page->hasUnsavedChanges());
    EXPECT_FALSE(barSaveEnabled(page));
}

TEST_F(OnlineOrderPageTest, TheLiffLinkIsCopiedTrimmedAndTheSitesOpen) {
    OnlineOrderSettingsPage* page = openWith(shop());
    // The clipboard is shared by the whole application, so a known text is put there first;
    // finding it again shows that the refused copy left it alone.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    press(page, "online_copy_liff");
    EXPECT_EQ(notice(), QStringLiteral("ยังไม่มีค่าให้คัดลอก — กรอกข้อมูลก่อน"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

    field(page, "online_liff_id")->setText(QStringLiteral(" 1234567890-AbCdEfGh "));
    press(page, "online_copy_liff");
    EXPECT_EQ(notice(), QStringLiteral("คัดลอกลิงก์ LIFF แล้ว"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QLatin1String(settings::kLiffHost) + QStringLiteral("/1234567890-AbCdEfGh"));

    press(page, "online_open_oa");
    press(page, "online_open_liff_console");
    // Flipped for the third site alone. Its address still lands in opened, which is why the
    // console is expected twice.
    launcherOpens = false;
    press(page, "online_open_token_console");
    const QString console =
        QLatin1String(settings::kLineDevelopersUrl) + QStringLiteral("/console/");
    EXPECT_EQ(opened, (QStringList{QLatin1String(settings::kLineOaManagerUrl) + QLatin1Char('/'),
                                   console, console}));
    // A site that does not open is not reported.
    EXPECT_EQ(notice(), QString());
}

TEST_F(OnlineOrderPageTest, TheTokenStaysMaskedAndNeverReachesTheLogOrTheDisplay) {
    ShopSettings s = shop();
    s.lineId = QStringLiteral("@shop");
    s.lineChannelAccessToken = kToken;
    OnlineOrderSettingsPage* page = openWith(s);
    QLineEdit* token = field(page, "online_token");
    auto* toggle = child<PosButton>(page, "online_token_toggle");
    // The field holds the real token even while masked; the toggle changes the echo mode and its
    // own label, and that does not count as an edit.
    EXPECT_EQ(token->text(), kToken);
    EXPECT_EQ(token->echoMode(), QLineEdit::Password);
    EXPECT_EQ(toggle->text(), QStringLiteral("แสดง"));
    toggle->click();
    EXPECT_EQ(token->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(toggle->text(), QStringLiteral("ซ่อน"));
    toggle->click();
    EXPECT_EQ(token->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(page->hasUnsavedChanges());

    // Capturing starts before the token is edited, so both the QR press and the save are covered.
    platform::LogCapture log;
    // The new value still contains kToken, so the searches below would catch the old token as well
    // as the new one. The outer spaces must be gone after the save.
    token->setText(QStringLiteral(" ") + kToken + QStringLiteral("-2 "));
    press(page, "online_show_qr");
    // Searches the encoded snapshot instead of single fields, so the token would be found in
    // whichever encoded field held it.
    EXPECT_FALSE(shownOnDisplay().encode(0).contains(kToken));
    press(page, "online_save");
    EXPECT_EQ(notice(), QStringLiteral("บันทึกการตั้งค่าออเดอร์ออนไลน์แล้ว"));
    EXPECT_EQ(stored()->lineChannelAccessToken, kToken + QStringLiteral("-2"));
    // The credential store files the token under an entry derived from the shop's ID.
    EXPECT_EQ(secrets->entries().value(ShopProfileStore::tokenEntry(kSettingsShop)),
              kToken + QStringLiteral("-2"));
    EXPECT_FALSE(log.contains(kToken));
}

TEST_F(OnlineOrderPageTest, ARefusingCredentialStoreIsShownAndTheEditStaysUnsaved) {
    OnlineOrderSettingsPage* page = openWith(shop());
    // Made unavailable after the page has opened, so the save is what meets the failure.
    secrets->setUnavailable(true);
    field(page, "online_token")->setText(kToken);
    platform::LogCapture log;
    press(page, "online_save");
    EXPECT_EQ(notice(), platform::KeychainCredentialStore::unavailableMessage());
    EXPECT_TRUE(page->hasUnsavedChanges());
    EXPECT_TRUE(barSaveEnabled(page));
    // A refused token must stop the whole save: no profile may be written without it, and the edit
    // stays ready for another try.
    EXPECT_FALSE(profileWritten());
    EXPECT_FALSE(log.contains(kToken));
}

TEST_F(OnlineOrderPageTest, StaffWithoutTheRightAreRefused) {
    // openWith signs in the owner, so the steps are done by hand here. The page still opens for
    // the seller; the refusal comes on saving.
    signIn(seller);
    publish(shop());
    auto* page =
        open<OnlineOrderSettingsPage>([this] { return new OnlineOrderSettingsPage(*engine.ctx); });
    press(page, "online_save");
    EXPECT_EQ(notice(), QStringLiteral("ไม่มีสิทธิ์ตั้งค่าออเดอร์ออนไลน์ / LINE"));
    EXPECT_FALSE(profileWritten());
}

TEST_F(OnlineOrderPageTest, TheDemoShopSeesOnlyTheRestriction) {
    OnlineOrderSettingsPage* page =
        openWith(ShopSettings::freshFor(DemoShop::storeId()), DemoShop::storeId());
    EXPECT_TRUE(page->isDemo());
    EXPECT_NE(page->findChild<QWidget*>(QStringLiteral("demo_restricted_page")), nullptr);
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("online_line_id")), nullptr);
    // Called directly, so the methods themselves are shown to do nothing in the demo shop,
    // whatever widgets are on screen.
    page->save();
    page->showLineQrOnCustomerDisplay();
    runFor(200);
    EXPECT_EQ(notice(), QString());
    EXPECT_EQ(shownOnDisplay().mode, CustomerDisplayMode::idle);
}

}  // namespace
}  // namespace korvanta
