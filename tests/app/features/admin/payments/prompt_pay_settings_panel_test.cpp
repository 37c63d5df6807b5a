/*
 * Checks how the PromptPay panel validates, stores and refuses its settings. A test signs in,
 * fills the shop settings cell, opens the panel, types into its fields and runs save to its end.
 * The result of save, the panel's error text and the cell are then compared, so a refusal must
 * show in the error and leave the cell as it was. Staff and the demo shop are refused on different
 * terms: staff get a reason, the demo shop gets none.
 */
#include "app/features/admin/payments/prompt_pay_settings_panel.h"

#include <QLineEdit>

#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/ui/demo_feature_notice.h"
#include "app/core/ui/pos_switch.h"
#include "app/services/settings/shop_profile_store.h"
#include "payment_settings_test_support.h"

namespace korvanta {
namespace {

using testing::kPayShop;

// Compared whole with the panel's error, so a change of wording there has to be made here too.
const char* const kInvalidId =
    "เลขรับเงินไม่ถูกต้อง — ใช้เบอร์ 10 หลัก เลขประชาชน/ภาษี 13 หลัก หรือ e-Wallet 15 หลัก";

class PromptPaySettingsPanelTest : public testing::PaymentSettingsTest {
public:
    // Pushes a new panel and lets it settle, so a test that fills the cell first finds those
    // values in the fields.
    PromptPaySettingsPanel* open() {
        panel = new PromptPaySettingsPanel(*engine.ctx);
        nav->pushPage(panel);
        runFor(20);
        return panel;
    }
    // Sets the cell directly, without the panel's checks. It also puts the built-in channels back,
    // so a channel renamed by an earlier save is lost, while the account name is kept.
    void storeShop(const QString& id, bool print = false) {
        ShopSettings s = engine.ctx->providers().read(shopSettingsProvider);
        s.storeId = kPayShop;
        s.promptPayId = id;
        s.printPromptPayOnSlip = print;
        s.paymentChannels = PaymentChannel::builtins();
        engine.ctx->providers().set(shopSettingsProvider, s);
    }
    ShopSettings shop() { return engine.ctx->providers().read(shopSettingsProvider); }
    // The built-in PromptPay channel with another name; all its other fields stay, so whole
    // channels can be compared.
    static PaymentChannel promptPay(const char* name = "พร้อมเพย์") {
        PaymentChannel c = *PaymentChannel::builtinById(QStringLiteral("promptpay"));
        c.name = QString::fromUtf8(name);
        return c;
    }
    // Drives the engine until the save has an answer; false means refused or failed.
    bool save(const PaymentChannel& c = promptPay()) { return engine.run(panel->save(c)); }

    PromptPaySettingsPanel* panel = nullptr;
};

TEST_F(PromptPaySettingsPanelTest, IdsAreCheckedAndStoredAsTyped) {
    signIn(owner);
    storeShop(QStringLiteral("0899999999"));
    open();
    // Blanks at the ends are dropped, while hyphens and blanks inside are stored as typed. An
    // empty id is accepted and clears the number. "0212345678" has ten digits and is still
    // refused, as are twelve digits or a letter.
    const struct {
        const char* typed;
        const char* stored;  // null: refused
    } cases[] = {
        {"", ""},
        {" 081-234-5678 ", "081-234-5678"},
        {"081 234 5678", "081 234 5678"},
        {"66812345678", "66812345678"},
        {"0066812345678", "0066812345678"},
        {"1234567890123", "1234567890123"},
        {"123456789012345", "123456789012345"},
        {"0212345678", nullptr},
        {"081234567890", nullptr},
        {"08a2345678", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Puts the old number back for each row, so a refused one can be told from the value saved
        // in the row before.
        storeShop(QStringLiteral("0899999999"));
        type(panel, "promptpay_receiver_id", QString::fromUtf8(c.typed));
        const bool saved = save();
        EXPECT_EQ(saved, c.stored != nullptr);
        EXPECT_EQ(shop().promptPayId,
                  c.stored ? QString::fromUtf8(c.stored) : QStringLiteral("0899999999"));
        // A save that works must leave no error text.
        EXPECT_EQ(panel->error(), c.stored ? QString() : QString::fromUtf8(kInvalidId));
    }
}

TEST_F(PromptPaySettingsPanelTest, SavesTheChannelInPlaceWithTheNameAndFlag) {
    signIn(owner);
    // The print flag starts off here, so the one click below turns it on.
    storeShop(QString());
    open();
    type(panel, "promptpay_receiver_id", QStringLiteral("0812345678"));
    type(panel, "promptpay_account_name", QStringLiteral("  ร้านสมชาย "));
    child<PosSwitch>(panel, "promptpay_print_default")->click();
    ASSERT_TRUE(save(promptPay("พร้อมเพย์ร้าน")));
    const ShopSettings s = shop();
    EXPECT_EQ(s.promptPayName, QStringLiteral("ร้านสมชาย"));
    EXPECT_TRUE(s.printPromptPayOnSlip);
    // Same size and the same index as in the built-ins: the channel was replaced where it stood,
    // not added at the end.
    ASSERT_EQ(s.paymentChannels.size(), PaymentChannel::builtins().size());
    EXPECT_EQ(s.paymentChannels[1], promptPay("พร้อมเพย์ร้าน"));

    // A channel the list lacks is not added.
    PaymentChannel other = promptPay();
    other.id = QStringLiteral("pay_pp");
    // The save still succeeds; the unknown id just finds no channel to replace.
    ASSERT_TRUE(save(other));
    EXPECT_FALSE(find(shop().paymentChannels, "pay_pp"));
}

TEST_F(PromptPaySettingsPanelTest, RefusalsComeInOrder) {
    signIn(owner);
    storeShop(QStringLiteral("0812345678"));
    open();
    // A blank name before a bad id.
    type(panel, "promptpay_receiver_id", QStringLiteral("02"));
    // "02" would be refused as an id, but the name is checked first and its message is the one
    // shown.
    EXPECT_FALSE(save(promptPay("   ")));
    EXPECT_EQ(panel->error(), QStringLiteral("กรอกชื่อช่องทางชำระเงิน"));

    type(panel, "promptpay_receiver_id", QStringLiteral("0898765432"));
    // Makes the device store refuse the shop profile, so a valid form fails at the write.
    engine.prefs->faults().refuseWrites(ShopProfileStore::profileKey(kPayShop));
    EXPECT_FALSE(save());
    EXPECT_EQ(panel->error(), QStringLiteral("บันทึกพร้อมเพย์ไม่สำเร็จ กรุณาลองใหม่"));
    // The cell must not show a number that was never written.
    EXPECT_EQ(shop().promptPayId, QStringLiteral("0812345678"));
    engine.prefs->faults().clear();
    // The typed number is still in the field, so a second try works without typing again.
    EXPECT_TRUE(save());
    EXPECT_EQ(panel->error(), QString());
}

TEST_F(PromptPaySettingsPanelTest, StaffSeeTheStoredValuesAndCannotSave) {
    signIn(cashier);
    storeShop(QStringLiteral("0812345678"), true);
    open();
    auto* id = child<QLineEdit>(panel, "promptpay_receiver_id");
    auto* print = child<PosSwitch>(panel, "promptpay_print_default");
    EXPECT_TRUE(child(panel, "promptpay_owner_settings_notice")->isVisibleTo(panel));
    EXPECT_TRUE(id->isReadOnly());
    EXPECT_TRUE(child<QLineEdit>(panel, "promptpay_account_name")->isReadOnly());
    EXPECT_FALSE(print->isEnabled());
    EXPECT_TRUE(print->isChecked());

    // A change of the cell while the panel is open reaches the read-only fields.
    storeShop(QStringLiteral("0898765432"), false);
    runFor(20);
    EXPECT_EQ(id->text(), QStringLiteral("0898765432"));
    EXPECT_FALSE(print->isChecked());

    // Even with nothing changed.
    EXPECT_FALSE(save());
    // The refusal comes from the signed-in role, so it holds even if the fields' read-only state
    // is passed by.
    EXPECT_EQ(panel->error(), QStringLiteral("เจ้าของร้านเท่านั้นที่ตั้งค่าพร้อมเพย์ได้"));
}

TEST_F(PromptPaySettingsPanelTest, TheDemoShopSeesTheNoticeAndNeverSaves) {
    signIn(owner, DemoShop::storeId());
    open();
    EXPECT_EQ(child<DemoFeatureNotice>(panel, "promptpay_demo")->featureTitle(),
              QStringLiteral("พร้อมเพย์"));
    // The form is not built at all, so there is nothing to type into.
    EXPECT_EQ(panel->findChild<QLineEdit*>(), nullptr);
    EXPECT_FALSE(save());
    // An owner is signed in here; it is the shop that stops the save, and without a message.
    EXPECT_EQ(panel->error(), QString());
}

}  // namespace
}  // namespace korvanta
