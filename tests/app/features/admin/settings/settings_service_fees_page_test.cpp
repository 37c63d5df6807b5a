/*
 * Checks how service fees are edited, reset and saved, from the pure text rules of the tier editor
 * up to the whole page. The page holds a working value, read through fees(), which every edit
 * changes at once; the published settings, read through current(), and the stored ones, read
 * through stored(), follow only after a save. Most page tests sign a member in, publish fees, open
 * the page, edit through named widgets and then compare those values. Waiting after each action
 * matters, since dialogs and rows change through the event loop.
 */
#include "app/features/admin/settings/settings_service_fees_page.h"

#include <QCheckBox>
#include <QLineEdit>

#include "app/features/admin/settings/service_fees_card.h"
#include "settings_page_test_support.h"

namespace korvanta {
namespace {

using testing::kSettingsShop;

// Keeps the order it is given and does not sort, so an expected list written with it also states
// the order the page must produce.
QList<ServiceFeeTier> tiers(std::initializer_list<std::pair<double, double>> list) {
    QList<ServiceFeeTier> out;
    for (const auto& [upTo, fee] : list) out.append({upTo, fee});
    return out;
}

class ServiceFeesPageTest : public testing::SettingsPageTest {
public:
    // The member and the fees are in place before the page is built, so it opens on them. With
    // fees left out the page gets the defaults of ShopServiceFees, which is where the bill fee of
    // 15 in later tests comes from.
    SettingsServiceFeesPage* openAs(const ShopStaff& who, const ShopServiceFees& fees = {}) {
        signIn(who);
        ShopSettings s = shop();
        s.serviceFees = fees;
        publish(s);
        return open<SettingsServiceFeesPage>(
            [this] { return new SettingsServiceFeesPage(*engine.ctx); });
    }
    // Runs the tier editor reached by pressing opener, types both texts and
    // closes it with "บันทึก" (or "ยกเลิก").
    void editThrough(QWidget* page, const QString& opener, const QString& upTo, const QString& fee,
                     bool save = true) {
        // A failed ASSERT in this helper returns from the helper only; the calling test goes on
        // and fails at its own checks.
        ASSERT_TRUE(click(page, opener.toLatin1().constData()));
        QDialog* dialog = waitDialog();
        ASSERT_NE(dialog, nullptr);
        child<QLineEdit>(dialog, "fees_tier_up_to")->setText(upTo);
        child<QLineEdit>(dialog, "fees_tier_fee")->setText(fee);
        click(dialog, save ? "fees_tier_save" : "fees_tier_cancel");
        runUntil([this] { return !dialogOpen(); });
        // The dialog is gone by now; the short run lets the page rebuild its rows before a test
        // looks them up by name.
        runFor(20);
    }
    void saveAndSettle(SettingsServiceFeesPage* page) {
        // An old notice is cleared first, so that the text a test reads afterwards can only come
        // from this save.
        clearNotice();
        page->save();
        runFor(300);
    }
};

TEST(ServiceFeesCardRules, TheTierEditorsTextsAreReadAsPlainAmounts) {
    const QList<ServiceFeeTier> start = tiers({{1000, 15}});
    const struct {
        // Both texts must be acceptable for a tier to be placed. An amount up to must be above
        // zero, while a fee may be zero: "500" with "0" is placed, "0" with "5" is not.
        const char* upTo;
        const char* fee;
        bool placed;
    } cases[] = {
        {"500", "0", true},      {" 2,000 ", "7.50", true}, {"0", "5", false},
        {"-100", "5", false},    {"500", "-1", false},      {"", "5", false},
        {"500", "", false},      {"abc", "5", false},       {"inf", "5", false},
        {"1e400", "5", false},   {"500", "nan", false},     {"1234567890123", "5", false},
        {"500", "1.234", false}, {"1.2.3", "5", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.upTo) + " / " + c.fee);
        // The start list has one tier and the index -1 points at none of them, so an accepted tier
        // is added beside it and the result has two entries.
        const auto placed = ServiceFeesCard::placeTier(start, QString::fromLatin1(c.upTo),
                                                       QString::fromLatin1(c.fee), -1);
        ASSERT_EQ(placed.has_value(), c.placed);
        if (placed) EXPECT_EQ(placed->size(), 2);
    }
    // A whole number is written without decimals and any other with two, which is why 7.5 shows as
    // "7.50" in the table below.
    EXPECT_EQ(ServiceFeesCard::numberText(15), QStringLiteral("15"));
    EXPECT_EQ(ServiceFeesCard::numberText(7.5), QStringLiteral("7.50"));
}

TEST_F(ServiceFeesPageTest, TiersAreAddedSortedEditedAndDeleted) {
    ShopServiceFees fees;
    fees.topupTiers = tiers({{99, 3}, {999999, 5}});
    SettingsServiceFeesPage* page = openAs(owner, fees);
    EXPECT_EQ(text(page, "fees_topup_table_row_0_up_to"), QStringLiteral("99"));
    EXPECT_EQ(text(page, "fees_topup_table_row_1_up_to"), QStringLiteral("999999"));

    // Equal amounts are kept, the new one after the old.
    editThrough(page, "fees_topup_table_add", QStringLiteral("99"), QStringLiteral("7.5"));
    // The new {99, 7.5} sorts by its amount in front of 999999 and lands behind the existing {99,
    // 3}, so it becomes row 1.
    EXPECT_EQ(page->fees().topupTiers, tiers({{99, 3}, {99, 7.5}, {999999, 5}}));
    EXPECT_EQ(text(page, "fees_topup_table_row_1_fee"), QStringLiteral("7.50"));

    // Invalid input and a cancel change nothing.
    editThrough(page, "fees_topup_table_add", QStringLiteral("0"), QStringLiteral("1"));
    editThrough(page, "fees_topup_table_add", QStringLiteral("50"), QStringLiteral("1"), false);
    EXPECT_EQ(page->fees().topupTiers.size(), 3);

    // Editing the third tier to the smallest amount moves it to the top; the
    // editor starts with its values.
    ASSERT_TRUE(click(page, "fees_topup_table_row_2"));
    QDialog* dialog = waitDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(text(dialog, "fees_tier_title"), QStringLiteral("แก้ไขช่วงค่าบริการ"));
    EXPECT_EQ(child<QLineEdit>(dialog, "fees_tier_up_to")->text(), QStringLiteral("999999"));
    EXPECT_EQ(child<QLineEdit>(dialog, "fees_tier_fee")->text(), QStringLiteral("5"));
    child<QLineEdit>(dialog, "fees_tier_up_to")->setText(QStringLiteral("10"));
    click(dialog, "fees_tier_save");
    runUntil([this] { return !dialogOpen(); });
    runFor(20);
    // Only the amount was retyped. {999999, 5} becomes {10, 5}, keeps its fee of 5 and sorts in
    // front of both 99 tiers.
    EXPECT_EQ(page->fees().topupTiers, tiers({{10, 5}, {99, 3}, {99, 7.5}}));
    EXPECT_EQ(text(page, "fees_topup_table_row_0_up_to"), QStringLiteral("10"));

    // Deleting every tier leaves an empty table.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(click(page, "fees_topup_table_row_0_delete"));
    runFor(20);
    EXPECT_TRUE(page->fees().topupTiers.isEmpty());
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("fees_topup_table_row_0")), nullptr);
    // The two tables are separate: emptying the top-up tiers leaves the transfer tiers at their
    // defaults, and with no tiers at all the fee for 50 is zero.
    EXPECT_EQ(page->fees().transferTiers, ShopServiceFees::defaultTransferTiers());
    EXPECT_EQ(ShopServiceFees::feeFor(page->fees().topupTiers, 50), 0.0);

    // A new tier's editor opens empty.
    ASSERT_TRUE(click(page, "fees_transfer_table_add"));
    dialog = waitDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(text(dialog, "fees_tier_title"), QStringLiteral("เพิ่มช่วงค่าบริการ"));
    EXPECT_TRUE(child<QLineEdit>(dialog, "fees_tier_up_to")->text().isEmpty());
    click(dialog, "fees_tier_cancel");
    runUntil([this] { return !dialogOpen(); });
    // Adding, editing and deleting touched the working value only; nothing reaches the stored
    // profile without a save.
    EXPECT_FALSE(profileWritten());
}

TEST_F(ServiceFeesPageTest, TheBillFeeTakesOnlyPlainAmountsOfZeroOrMore) {
    SettingsServiceFeesPage* page = openAs(owner);
    auto* field = child<QLineEdit>(page, "fees_billpay");
    EXPECT_EQ(field->text(), QStringLiteral("15"));
    const struct {
        const char* typed;
        double fee;
    } cases[] = {{"0", 0},       {"-5", 0},      {"abc", 0}, {"inf", 0},
                 {"1e400", 0},   {"12.5", 12.5}, {"", 12.5}, {"99999999999999", 12.5},
                 {"1,000", 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        field->setText(QString::fromLatin1(c.typed));
        EXPECT_EQ(page->fees().billPayFee, c.fee);
        // The typed text stays while it is edited.
        EXPECT_EQ(field->text(), QString::fromLatin1(c.typed));
    }
    // The last good fee is what is saved, and the save does not throw on it.
    saveAndSettle(page);
    EXPECT_EQ(notice(), QStringLiteral("บันทึกค่าบริการแล้ว"));
    // Checked before the next line dereferences the optional.
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->serviceFees.billPayFee, 1000);
}

TEST_F(ServiceFeesPageTest, ResetRestoresTheSampleRatesKeepsTheSwitchesAndStoresNothing) {
    ShopServiceFees fees;
    fees.transferTiers = tiers({{500, 9}});
    fees.topupTiers = {};
    fees.billPayFee = 30;
    SettingsServiceFeesPage* page = openAs(owner, fees);
    // Each switch starts off, so one click turns it on. The top-up VAT switch is left alone to
    // show that the reset does not turn it on either.
    for (const char* name : {"fees_transfer_vat", "fees_billpay_vat", "fees_include_vat"})
        child<QCheckBox>(page, name)->click();
    EXPECT_EQ(text(page, "fees_include_vat_subtitle"), QStringLiteral("แยก VAT ออกจากค่าบริการเดิม"));
    ASSERT_TRUE(click(page, "fees_reset"));
    runFor(20);

    const ShopServiceFees& now = page->fees();
    // The defaults replace the single {500, 9} tier: nine tiers, from 15 for up to 1000 to 150 for
    // up to 30000. The emptied top-up list is filled again as well.
    EXPECT_EQ(now.transferTiers.size(), 9);
    EXPECT_EQ(now.transferTiers.first(), (ServiceFeeTier{1000, 15}));
    EXPECT_EQ(now.transferTiers.last(), (ServiceFeeTier{30000, 150}));
    EXPECT_EQ(now.topupTiers, tiers({{99, 3}, {999999, 5}}));
    EXPECT_EQ(now.billPayFee, 15);
    EXPECT_EQ(child<QLineEdit>(page, "fees_billpay")->text(), QStringLiteral("15"));
    EXPECT_TRUE(now.transferVatEnabled);
    EXPECT_FALSE(now.topupVatEnabled);
    EXPECT_TRUE(now.billPayVatEnabled);
    EXPECT_TRUE(now.feesIncludeVat);
    EXPECT_TRUE(child<QCheckBox>(page, "fees_include_vat")->isChecked());
    shots(QStringLiteral("service_fees"));

    EXPECT_FALSE(profileWritten());
    // The published fees are still the ones the page opened with, so a reset can be given up by
    // leaving without a save.
    EXPECT_EQ(current().serviceFees, fees);

    // The app-bar save stores the working value.
    auto* barSave = child<QWidget>(page, "fees_bar_save");
    ASSERT_NE(barSave, nullptr);
    clearNotice();
    // The button is looked up inside the fees_bar_save widget, since its own name is the general
    // one of the app bar.
    ASSERT_TRUE(click(barSave, "pos_app_bar_save_button"));
    runFor(300);
    EXPECT_EQ(notice(), QStringLiteral("บันทึกค่าบริการแล้ว"));
    EXPECT_EQ(current().serviceFees, now);
    EXPECT_EQ(stored()->serviceFees, now);
}

TEST_F(ServiceFeesPageTest, AnEmptiedTableIsStoredAndReadBackEmpty) {
    SettingsServiceFeesPage* page = openAs(owner);
    while (page->findChild<QWidget*>(QStringLiteral("fees_transfer_table_row_0"))) {
        // The ASSERT also ends the loop: if a click did nothing, row 0 would stay and the loop
        // would never finish.
        ASSERT_TRUE(click(page, "fees_transfer_table_row_0_delete"));
        runFor(20);
    }
    saveAndSettle(page);
    EXPECT_EQ(notice(), QStringLiteral("บันทึกค่าบริการแล้ว"));
    const std::optional<ShopSettings> reloaded = stored();
    ASSERT_TRUE(reloaded);
    // An empty list has to survive storing as an empty list. If it were read back as "not set",
    // the defaults would return and the shop would charge fees it had removed.
    EXPECT_TRUE(reloaded->serviceFees.transferTiers.isEmpty());
    EXPECT_EQ(reloaded->serviceFees.transferFee(500), 0.0);
    EXPECT_EQ(reloaded->serviceFees.topupTiers, ShopServiceFees::defaultTopupTiers());
}

TEST_F(ServiceFeesPageTest, StaffWithoutTheRightStoreNothing) {
    SettingsServiceFeesPage* page = openAs(seller);
    // The field can still be edited by this member; the right is checked when saving, not when
    // typing.
    child<QLineEdit>(page, "fees_billpay")->setText(QStringLiteral("20"));
    saveAndSettle(page);
    EXPECT_EQ(notice(), QStringLiteral("ไม่มีสิทธิ์ตั้งค่าค่าบริการ"));
    EXPECT_FALSE(profileWritten());
    // The published fee stays at 15 while the working fee is 20.
    EXPECT_EQ(current().serviceFees.billPayFee, 15);
    // The working value stays on screen.
    EXPECT_EQ(page->fees().billPayFee, 20);
}

}  // namespace
}  // namespace korvanta
