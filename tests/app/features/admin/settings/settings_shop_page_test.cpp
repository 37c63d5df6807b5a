/*
 * Checks the shop settings page and the form behind it: how typed texts become stored settings,
 * who may save them, and what happens to the logo. The form rules are tested without a page,
 * through ShopSettingsForm::from and applyTo. The page tests sign in and publish settings before
 * opening the page, then edit it, save and compare the notice with what was stored. A save may
 * have to wait for image work, so the helpers clear the old notice first and wait for a new one
 * instead of a fixed time.
 */
#include "app/features/admin/settings/settings_shop_page.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "settings_page_test_support.h"
#include "support/fake_file_dialogs.h"

namespace korvanta {
namespace {

// The notice for a shop that syncs to other devices; a shop kept on one device gets a different
// text.
const QString kSaved =
    QStringLiteral("บันทึกข้อมูลร้านแล้ว · ซิงค์ไปทุกเครื่องอัตโนมัติ (เครื่องอื่นกด「ซิงค์」หรือเปิดแอปใหม่)");
const QString kOwnerOnly = QStringLiteral("เจ้าของร้านเท่านั้นที่ตั้งค่าข้อมูลร้านและบัญชีได้");

// Encodes a w by h picture in memory at quality 80. The buffer writes straight into out, so the
// returned bytes are a complete image file as a picked logo would be.
QByteArray image(int w, int h, const char* format = "JPG") {
    QImage img(w, h, QImage::Format_RGB32);
    // Noise-free but not flat, so a re-encode would change the bytes.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, format, 80);
    return out;
}

// Asks the reader for the size of the encoded picture; bytes it cannot read give an invalid QSize,
// which equals none of the expected sizes.
QSize decodedSize(const QByteArray& bytes) {
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).size();
}

TEST(ShopSettingsFormRules, TypedTextsBecomeTheStoredSettings) {
    ShopSettings current = ShopSettings::freshFor(testing::kSettingsShop);
    current.shopName = QStringLiteral("ร้านเดิม");
    // The current rate of 0.1 and cost of 72.5 differ from every value typed below, so a case that
    // expects them proves that the old value was kept.
    current.vatRate = 0.1;
    current.approxCostPercent = 72.5;
    const struct {
        const char* what;
        // Plain function pointers are enough because the lambdas capture nothing.
        void (*edit)(ShopSettingsForm&);
        void (*check)(const ShopSettings&);
    } cases[] = {
        {"blank name keeps the current one", [](ShopSettingsForm& f) { f.shopName = "  "; },
         [](const ShopSettings& s) { EXPECT_EQ(s.shopName, QStringLiteral("ร้านเดิม")); }},
        {"name trimmed", [](ShopSettingsForm& f) { f.shopName = QStringLiteral(" ร้านใหม่ "); },
         [](const ShopSettings& s) { EXPECT_EQ(s.shopName, QStringLiteral("ร้านใหม่")); }},
        {"blank branch is the head office", [](ShopSettingsForm& f) { f.branchName = " "; },
         [](const ShopSettings& s) { EXPECT_EQ(s.branchName, QStringLiteral("สำนักงานใหญ่")); }},
        {"blank phone stays blank", [](ShopSettingsForm& f) { f.phone = "  "; },
         [](const ShopSettings& s) { EXPECT_EQ(s.phone, QString()); }},
        {"vat 7", [](ShopSettingsForm& f) { f.vatRatePercent = " 7 "; },
         [](const ShopSettings& s) { EXPECT_DOUBLE_EQ(s.vatRate, 0.07); }},
        {"vat 150 is capped", [](ShopSettingsForm& f) { f.vatRatePercent = "150"; },
         [](const ShopSettings& s) { EXPECT_DOUBLE_EQ(s.vatRate, 1.0); }},
        {"vat -5 is zero", [](ShopSettingsForm& f) { f.vatRatePercent = "-5"; },
         [](const ShopSettings& s) { EXPECT_DOUBLE_EQ(s.vatRate, 0.0); }},
        {"vat unreadable keeps the rate", [](ShopSettingsForm& f) { f.vatRatePercent = "abc"; },
         [](const ShopSettings& s) { EXPECT_DOUBLE_EQ(s.vatRate, 0.1); }},
        {"vat not finite keeps the rate", [](ShopSettingsForm& f) { f.vatRatePercent = "nan"; },
         [](const ShopSettings& s) { EXPECT_DOUBLE_EQ(s.vatRate, 0.1); }},
        {"cost 120 is capped", [](ShopSettingsForm& f) { f.costPercent = "120"; },
         [](const ShopSettings& s) { EXPECT_DOUBLE_EQ(s.approxCostPercent, 100); }},
        {"cost unreadable keeps it", [](ShopSettingsForm& f) { f.costPercent = "x"; },
         [](const ShopSettings& s) { EXPECT_DOUBLE_EQ(s.approxCostPercent, 72.5); }},
        {"removed logo stores none",
         [](ShopSettingsForm& f) {
             // The form holds logo bytes and the removed mark together; the mark wins and no logo
             // is stored.
             f.logo = QByteArray("JPEG");
             f.logoRemoved = true;
         },
         [](const ShopSettings& s) { EXPECT_FALSE(s.logoBytes); }},
    };
    // Set before the loop, so the removal case starts from settings that do have a logo.
    current.logoBytes = QByteArray("OLD");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new form made from the same settings, so no edit carries over into the
        // next case.
        ShopSettingsForm form = ShopSettingsForm::from(current);
        c.edit(form);
        // Without a session the form has no other shop id to take; the session's part is checked
        // after the loop.
        c.check(form.applyTo(current, nullptr));
    }

    StoreSession session;
    // The session's shop id is trimmed and replaces the one in the settings. A blank one is
    // ignored, and the id already in the settings stays.
    session.storeId = QStringLiteral(" 0899999999 ");
    EXPECT_EQ(ShopSettingsForm::from(current).applyTo(current, &session).storeId,
              QStringLiteral("0899999999"));
    session.storeId = QStringLiteral("  ");
    EXPECT_EQ(ShopSettingsForm::from(current).applyTo(current, &session).storeId,
              testing::kSettingsShop);
}

TEST(ShopSettingsFormRules, PercentagesOpenAsTheShopTypedThem) {
    // In a double 0.07 * 100 is slightly more than 7, so it is not a whole number and shows with
    // two decimals, while 0.1 * 100 is exactly 10 and shows without.
    EXPECT_EQ(ShopSettingsForm::vatPercentText(0.07), QStringLiteral("7.00"));
    EXPECT_EQ(ShopSettingsForm::vatPercentText(0.1), QStringLiteral("10"));
    EXPECT_EQ(ShopSettingsForm::vatPercentText(0), QStringLiteral("0"));
    EXPECT_EQ(ShopSettingsForm::costPercentText(72.5), QStringLiteral("72.5"));
    EXPECT_EQ(ShopSettingsForm::costPercentText(80), QStringLiteral("80"));
}

// Adds a fake file dialog and a temporary folder to the settings fixture, so a logo can be picked
// without a real dialog.
class ShopPageTest : public testing::SettingsPageTest {
public:
    void SetUp() override {
        // The base set-up runs first, and the fake dialogs go into the engine's context before any
        // test opens a page.
        SettingsPageTest::SetUp();
        installFileDialogs(*engine.ctx, dialogs);
    }
    SettingsShopPage* openAs(const ShopStaff& who, const ShopSettings& s) {
        signIn(who);
        publish(s);
        return open<SettingsShopPage>([this] { return new SettingsShopPage(*engine.ctx); });
    }
    void saveAndSettle(SettingsShopPage* page) {
        clearNotice();
        page->save();
        // Waits for the notice itself, because a save with an oversized logo takes longer than one
        // without. The test that follows can then read notice() and stored() at once.
        waitFor([this] { return !notice().isEmpty(); });
    }
    void pickAndSettle(SettingsShopPage* page, const QByteArray& bytes) {
        const QString path = files.filePath(QStringLiteral("logo.jpg"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        // The file is closed before the pick, so that all its bytes are on disk when the page
        // reads it.
        f.close();
        dialogs->answer = path;
        clearNotice();
        const std::optional<QByteArray> before = page->form().logo;
        page->pickLogo();
        // A pick ends in one of two ways: a notice when the picture cannot be read, or a changed
        // logo in the form. The earlier logo is remembered above to notice the second.
        waitFor([&] { return !notice().isEmpty() || page->form().logo != before; });
    }
    static void typeText(QWidget* page, const char* name, const QString& text) {
        // For the multi-line fields. A name that is not found is skipped without a failure here
        // and shows up later as a stored value that did not change.
        if (auto* edit = child<QPlainTextEdit>(page, name)) edit->setPlainText(text);
    }

    std::shared_ptr<testing::FakeFileDialogs> dialogs =
        std::make_shared<testing::FakeFileDialogs>();
    QTemporaryDir files;
};

// A shop kept on this device has no other device to sync to.
TEST_F(ShopPageTest, ADeviceOnlyShopsSaveNoticePromisesNoSync) {
    EXPECT_EQ(shopSettingsSavedNotice(true, false), kSaved);
    EXPECT_EQ(shopSettingsSavedNotice(true, true),
              QStringLiteral("บันทึกข้อมูลร้านแล้ว · เก็บไว้ในเครื่องนี้"));
    EXPECT_FALSE(shopSettingsSavedNotice(false, true).contains(QStringLiteral("เชื่อมต่อ")));

    // The shop is made a device-only one before the page opens and saves; otherwise the save would
    // end with the syncing notice.
    engine.run(engine.ctx->get<LocalShopCloudScope>().installForNewAccount(testing::kSettingsShop));
    SettingsShopPage* page = openAs(owner, shop());
    type(page, "shop_name", QStringLiteral("ร้านในเครื่อง"));
    saveAndSettle(page);
    EXPECT_EQ(notice(), shopSettingsSavedNotice(true, true));
}

TEST_F(ShopPageTest, TheOwnerEditsEveryFieldAndSavesIt) {
    ShopSettings s = shop();
    s.vatEnabled = false;
    s.vatRate = 0.07;
    s.pricesIncludeVat = true;
    SettingsShopPage* page = openAs(owner, s);
    ASSERT_TRUE(page->isOwnerPage());
    EXPECT_EQ(child<QLineEdit>(page, "shop_vat_rate")->text(), QStringLiteral("7.00"));
    // VAT off locks its rate and price switch, but both are still saved.
    EXPECT_FALSE(child<QLineEdit>(page, "shop_vat_rate")->isEnabled());
    EXPECT_FALSE(child<QCheckBox>(page, "shop_prices_include_vat")->isEnabled());

    type(page, "shop_name", QStringLiteral(" ร้านใหม่ "));
    typeText(page, "shop_address", QStringLiteral("1 ถนนสุขุมวิท\nกรุงเทพ "));
    type(page, "shop_phone", QStringLiteral("021234567"));
    type(page, "shop_tax_company", QStringLiteral("บริษัท ทดสอบ จำกัด"));
    type(page, "shop_tax_id", QStringLiteral("0105555555555"));
    // The emptied branch is expected back as the head office, as in the form rules.
    type(page, "shop_branch", QString());
    type(page, "shop_cost_percent", QStringLiteral("65"));
    typeText(page, "shop_footer", QStringLiteral("แล้วพบกันใหม่"));
    saveAndSettle(page);
    EXPECT_EQ(notice(), kSaved);
    std::optional<ShopSettings> saved = stored();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->shopName, QStringLiteral("ร้านใหม่"));
    // Only the ends of the address are trimmed: the space after the last word goes, the line break
    // inside stays.
    EXPECT_EQ(saved->address, QStringLiteral("1 ถนนสุขุมวิท\nกรุงเทพ"));
    EXPECT_EQ(saved->phone, QStringLiteral("021234567"));
    EXPECT_EQ(saved->taxDisplayName(), QStringLiteral("บริษัท ทดสอบ จำกัด"));
    EXPECT_EQ(saved->taxId, QStringLiteral("0105555555555"));
    EXPECT_EQ(saved->branchName, QStringLiteral("สำนักงานใหญ่"));
    EXPECT_EQ(saved->receiptFooter, QStringLiteral("แล้วพบกันใหม่"));
    EXPECT_DOUBLE_EQ(saved->approxCostPercent, 65);
    EXPECT_FALSE(saved->vatEnabled);
    EXPECT_TRUE(saved->pricesIncludeVat);
    // The rate has gone from 0.07 to the text "7.00" and back, so it is compared with a tolerance
    // and not for equality.
    EXPECT_NEAR(saved->vatRate, 0.07, 1e-12);
    // The typed texts stay as typed.
    EXPECT_EQ(child<QLineEdit>(page, "shop_name")->text(), QStringLiteral(" ร้านใหม่ "));

    // With VAT on, the rate and the price switch unlock. The click on the price switch turns the
    // stored true into false, so the second save must change all three values.
    child<QCheckBox>(page, "shop_vat_enabled")->click();
    EXPECT_TRUE(child<QLineEdit>(page, "shop_vat_rate")->isEnabled());
    type(page, "shop_vat_rate", QStringLiteral("10"));
    child<QCheckBox>(page, "shop_prices_include_vat")->click();
    saveAndSettle(page);
    saved = stored();
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->vatEnabled);
    EXPECT_FALSE(saved->pricesIncludeVat);
    EXPECT_DOUBLE_EQ(saved->vatRate, 0.1);
}

TEST_F(ShopPageTest, TheTaxRouteIsTheSamePage) {
    signIn(owner);
    publish(shop());
    // The tax page goes through the same saveAndSettle as the shop page and uses the same field
    // names.
    auto* page = open<SettingsTaxPage>([this] { return new SettingsTaxPage(*engine.ctx); });
    type(page, "shop_tax_id", QStringLiteral("0105555555555"));
    saveAndSettle(page);
    EXPECT_EQ(notice(), kSaved);
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->taxId, QStringLiteral("0105555555555"));
}

TEST_F(ShopPageTest, OnlyTheOwnerWhoOpenedThePageEditsIt) {
    SettingsShopPage* cashierPage = openAs(cashier, shop());
    EXPECT_TRUE(shown(cashierPage, "shop_owner_settings_notice"));
    // The save button is not created at all for a cashier, rather than created and hidden.
    EXPECT_EQ(cashierPage->findChild<QWidget*>(QStringLiteral("shop_save")), nullptr);
    // No security or social cards for a cashier either.
    EXPECT_EQ(cashierPage->findChild<QWidget*>(QStringLiteral("shop_security_cards")), nullptr);
    shots(QStringLiteral("settings_shop_cashier"));

    SettingsShopPage* page = openAs(owner, shop());
    EXPECT_TRUE(shown(page, "shop_save"));
    type(page, "shop_name", QStringLiteral("ร้านของคนอื่น"));
    // Another member signs in while the page is open: only the notice, and
    // a save started now is refused.
    signIn(manager);
    runFor(50);
    EXPECT_TRUE(shown(page, "shop_owner_settings_notice"));
    // Calls save() directly, as the button is no longer offered. The refusal therefore comes from
    // the save itself and not from the notice that covers the form.
    saveAndSettle(page);
    EXPECT_EQ(notice(), kOwnerOnly);
    EXPECT_FALSE(profileWritten());
    // The very member who opened it signs in again: theirs once more.
    signIn(owner);
    runFor(50);
    EXPECT_TRUE(page->isOwnerPage());
}

TEST_F(ShopPageTest, ASaveStartedBeforeTheSessionChangesIsRefused) {
    ShopSettings s = shop();
    s.logoBytes = image(2000, 2000);  // the save waits for the codec
    SettingsShopPage* page = openAs(owner, s);
    clearNotice();
    page->save();
    // The owner is still signed in when save() is called and the manager is by the time the codec
    // is done. The save must look at the session again after that wait, or the manager's session
    // would store the owner's edits.
    signIn(manager);
    waitFor([this] { return !notice().isEmpty(); });
    EXPECT_EQ(notice(), kOwnerOnly);
    EXPECT_FALSE(profileWritten());
}

TEST_F(ShopPageTest, ALogoWithinTheLimitsIsSavedByteForByte) {
    ShopSettings s = shop();
    const QByteArray logo = image(200, 120);
    // Only a logo within the byte limit may be kept as it is, so the test first makes sure that
    // its own picture qualifies.
    ASSERT_LE(logo.size(), ShopSettingsForm::kLogoMaxBytes);
    s.logoBytes = logo;
    SettingsShopPage* page = openAs(owner, s);
    // A lossy picture encoded again at each save would get worse every time. Five saves with a new
    // footer each show that the bytes never change.
    for (int i = 0; i < 5; ++i) {
        typeText(page, "shop_footer", QStringLiteral("ขอบคุณ %1").arg(i));
        saveAndSettle(page);
        ASSERT_EQ(notice(), kSaved);
        ASSERT_TRUE(stored());
        EXPECT_EQ(stored()->logoBytes, logo) << "save " << i;
    }
    EXPECT_EQ(current().logoBytes, logo);
}

TEST_F(ShopPageTest, AnOversizedLogoIsBroughtWithinTheLimitsAtSave) {
    ShopSettings s = shop();
    s.logoBytes = image(2000, 2000);
    SettingsShopPage* page = openAs(owner, s);
    saveAndSettle(page);
    ASSERT_EQ(notice(), kSaved);
    ASSERT_TRUE(stored() && stored()->logoBytes);
    const QByteArray saved = *stored()->logoBytes;
    EXPECT_LE(saved.size(), ShopSettingsForm::kLogoMaxBytes);
    // Both sides come down from 2000 to 384, so the square shape is kept.
    EXPECT_EQ(decodedSize(saved), QSize(384, 384));
}

TEST_F(ShopPageTest, AnUnreadableStoredLogoStopsTheSaveUntilItIsRemoved) {
    ShopSettings s = shop();
    s.logoBytes = QByteArray("not an image");
    SettingsShopPage* page = openAs(owner, s);
    saveAndSettle(page);
    // The bytes cannot be decoded, so the save stops with a notice and writes nothing, not even
    // the other fields.
    EXPECT_EQ(notice(), QStringLiteral("อ่านโลโก้ไม่ได้ — กรุณาเลือกรูปใหม่"));
    EXPECT_FALSE(profileWritten());

    ASSERT_TRUE(click(page, "shop_logo_remove"));
    EXPECT_FALSE(shown(page, "shop_logo_remove"));
    saveAndSettle(page);
    EXPECT_EQ(notice(), kSaved);
    ASSERT_TRUE(stored());
    // No logo may be stored as an absent value or as empty bytes; both count as removed.
    EXPECT_FALSE(stored()->logoBytes && !stored()->logoBytes->isEmpty());
}

TEST_F(ShopPageTest, APickedLogoReplacesARemovedOneAndIsSaved) {
    ShopSettings s = shop();
    s.logoBytes = image(100, 100);
    SettingsShopPage* page = openAs(owner, s);
    ASSERT_TRUE(click(page, "shop_logo_remove"));

    pickAndSettle(page, QByteArray("garbage"));
    EXPECT_EQ(notice(), QStringLiteral("อ่านรูปไม่ได้ — ลองเลือกรูปอื่น"));
    // The failed pick does not undo the removal: the form still shows no logo.
    EXPECT_FALSE(page->form().logoShown());

    pickAndSettle(page, image(1600, 800));
    ASSERT_TRUE(page->form().logoShown());
    EXPECT_TRUE(shown(page, "shop_logo_remove"));
    const QByteArray picked = *page->form().logo;
    // The longer side sets the scale: 384 / 1600 = 0.24, and 800 * 0.24 = 192.
    EXPECT_EQ(decodedSize(picked), QSize(384, 192));
    shots(QStringLiteral("settings_shop_owner"));

    saveAndSettle(page);
    EXPECT_EQ(notice(), kSaved);
    ASSERT_TRUE(stored());
    // The pick has already brought the picture within the limits, so the save stores exactly the
    // bytes the form showed.
    EXPECT_EQ(stored()->logoBytes, picked);
}

}  // namespace
}  // namespace korvanta
