/*
 * Checks the screen that sets how points are earned. The shop stores points per baht, while the
 * form shows the inverse, baht per point, so the tests write a rate, read the field and preview,
 * and save back the other way. An editor's form is filled on opening and then belongs to the user;
 * a viewer's form follows the stored settings. The stored rate lives in a settings cell, which the
 * tests set before opening a page and read after saving.
 */
#include "app/features/admin/loyalty/settings_points_page.h"

#include <QKeyEvent>
#include <QLineEdit>

#include "app/features/admin/loyalty/loyalty_form_kit.h"
#include "app/services/settings/shop_profile_store.h"
#include "loyalty_page_test_support.h"
#include "platform/prefs/preference_store.h"

namespace korvanta {
namespace {

using testing::kLoyaltyShop;

class SettingsPointsPageTest : public testing::LoyaltyPageTest {
public:
    // Replaces the whole cell with fresh settings carrying this rate, as if another device had
    // changed it, and gives an open page time to redraw.
    void storeRate(double rate) {
        ShopSettings settings = ShopSettings::freshFor(kLoyaltyShop);
        settings.pointsPerBaht = rate;
        engine.ctx->providers().set(shopSettingsProvider, settings);
        runFor(20);
    }
    double storedRate() { return engine.ctx->providers().read(shopSettingsProvider).pointsPerBaht; }

    // The rate goes in before the page is built, because an editor does not take up later changes.
    SettingsPointsPage* openAs(const ShopStaff& who, double rate) {
        signIn(who);
        storeRate(rate);
        return open<SettingsPointsPage>([this] { return new SettingsPointsPage(*engine.ctx); });
    }
    static QLineEdit* field(SettingsPointsPage* page) {
        return child<QLineEdit>(page, "points_baht");
    }
    static QCheckBox* toggle(SettingsPointsPage* page) {
        return child<QCheckBox>(page, "points_enabled");
    }
    void saveAndSettle(SettingsPointsPage* page) {
        clearNotice();
        page->save();
        runFor(200);
    }
    static QStringList preview(SettingsPointsPage* page) {
        return {text(page, "points_preview_100"), text(page, "points_preview_250"),
                text(page, "points_preview_1000")};
    }
};

// Commas are dropped wherever they stand, so "1,2,5" reads as 125. Empty, negative and non-numeric
// text reads as 0, which the page treats as no usable value. For display, whole numbers lose their
// decimals and others keep two: 1 / 1.3 is 0.769 and shows as 0.77.
TEST_F(SettingsPointsPageTest, NumbersOfTheFieldAndTheNotes) {
    const struct {
        const char* text;
        double baht;
    } reads[] = {{"25", 25}, {" 12.5 ", 12.5}, {"1,000", 1000}, {"0", 0},
                 {"", 0},    {"abc", 0},       {"-5", 0},       {"1,2,5", 125}};
    for (const auto& r : reads)
        EXPECT_DOUBLE_EQ(SettingsPointsPage::bahtValue(QString::fromLatin1(r.text)), r.baht)
            << r.text;
    const struct {
        double value;
        const char* shown;
    } formats[] = {{1 / 0.04, "25"},  {12.5, "12.50"},     {1000, "1000"},
                   {1 / 1.3, "0.77"}, {1250.5, "1250.50"}, {0, "0"}};
    for (const auto& f : formats)
        EXPECT_EQ(formatLoyaltyNumber(f.value), QString::fromLatin1(f.shown)) << f.value;
}

TEST_F(SettingsPointsPageTest, AStoredRateOpensOnWithItsPreview) {
    // 0.04 points per baht is one point per 1 / 0.04 = 25 baht, which is what the field shows. The
    // preview then gives 100 / 25 = 4, 250 / 25 = 10 and 1000 / 25 = 40 points.
    SettingsPointsPage* page = openAs(owner, 0.04);
    EXPECT_EQ(page->title(), QStringLiteral("ตั้งค่าแต้ม"));
    EXPECT_TRUE(toggle(page)->isChecked());
    EXPECT_EQ(text(page, "points_enabled_subtitle"), QStringLiteral("คำนวณจากยอดสินค้าที่เปิดสะสมแต้ม"));
    EXPECT_EQ(field(page)->text(), QStringLiteral("25"));
    EXPECT_TRUE(field(page)->isEnabled());
    EXPECT_FALSE(field(page)->isReadOnly());
    EXPECT_FALSE(shown(page, "points_viewer_note"));
    ASSERT_TRUE(shown(page, "points_preview"));
    EXPECT_EQ(preview(page), (QStringList{QStringLiteral("ได้ 4 แต้ม"), QStringLiteral("ได้ 10 แต้ม"),
                                          QStringLiteral("ได้ 40 แต้ม")}));
    EXPECT_EQ(text(page, "points_remainder"), QStringLiteral("เศษที่ยังไม่ครบ 25 บาทจะไม่ปัดขึ้น"));
    EXPECT_TRUE(shown(page, "points_save"));
    EXPECT_TRUE(shown(page, "points_bar_save"));
    EXPECT_TRUE(shown(page, "points_members"));

    // A rate whose exact multiples land a hair low still counts them whole.
    field(page)->setText(QStringLiteral("1.3"));
    // 100 / 1.3 is 76.9, and the part of a point is dropped, not rounded up.
    EXPECT_EQ(preview(page)[0], QStringLiteral("ได้ 76 แต้ม"));
    field(page)->setText(QStringLiteral("2.5"));
    EXPECT_EQ(preview(page), (QStringList{QStringLiteral("ได้ 40 แต้ม"), QStringLiteral("ได้ 100 แต้ม"),
                                          QStringLiteral("ได้ 400 แต้ม")}));
    // Text that does not read hides the preview.
    field(page)->setText(QStringLiteral("."));
    EXPECT_FALSE(shown(page, "points_preview"));
}

TEST_F(SettingsPointsPageTest, NoRateOpensOffAndSavesZero) {
    SettingsPointsPage* page = openAs(owner, 0);
    EXPECT_FALSE(toggle(page)->isChecked());
    EXPECT_EQ(text(page, "points_enabled_subtitle"), QStringLiteral("ปิดไว้ — ไม่เพิ่มแต้มอัตโนมัติหลังขาย"));
    // The field offers 25 even while off, yet the rate taken from the form is 0, because the
    // switch outweighs the number.
    EXPECT_EQ(field(page)->text(), QStringLiteral("25"));
    EXPECT_FALSE(field(page)->isEnabled());
    EXPECT_FALSE(shown(page, "points_preview"));
    EXPECT_DOUBLE_EQ(page->pointsPerBaht(), 0);

    storeRate(0.5);
    // The editor's form is its own: a stored change does not overwrite it.
    EXPECT_FALSE(toggle(page)->isChecked());
    saveAndSettle(page);
    EXPECT_EQ(notice(), QStringLiteral("บันทึกแล้ว · ปิดสะสมแต้มอัตโนมัติ"));
    EXPECT_EQ(storedRate(), 0.0);
    // The rate has to reach the saved profile too; the cell alone would be lost with the running
    // program.
    const std::optional<ShopSettings> stored =
        engine.run(ShopProfileStore::load(*engine.ctx, kLoyaltyShop));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->pointsPerBaht, 0.0);
}

TEST_F(SettingsPointsPageTest, TypedBahtIsSavedAsItsInverse) {
    SettingsPointsPage* page = openAs(owner, 0.04);
    field(page)->setText(QStringLiteral("12.5"));
    EXPECT_EQ(text(page, "points_remainder"), QStringLiteral("เศษที่ยังไม่ครบ 12.50 บาทจะไม่ปัดขึ้น"));
    EXPECT_EQ(preview(page)[0], QStringLiteral("ได้ 8 แต้ม"));
    saveAndSettle(page);
    EXPECT_EQ(notice(), QStringLiteral("บันทึกแล้ว · ทุก 12.50 บาท ได้ 1 แต้ม"));
    EXPECT_EQ(noticeMs(), 4000);
    // 1 / 12.5 = 0.08 points per baht, which agrees with the 8 points previewed for 100 baht.
    EXPECT_DOUBLE_EQ(storedRate(), 0.08);

    field(page)->setText(QStringLiteral("1,000"));
    // At 1000 baht per point, sales of 100 and 250 earn a part of a point and show 0; exactly 1000
    // earns the first.
    EXPECT_EQ(preview(page), (QStringList{QStringLiteral("ได้ 0 แต้ม"), QStringLiteral("ได้ 0 แต้ม"),
                                          QStringLiteral("ได้ 1 แต้ม")}));
    saveAndSettle(page);
    EXPECT_EQ(notice(), QStringLiteral("บันทึกแล้ว · ทุก 1000 บาท ได้ 1 แต้ม"));
    EXPECT_DOUBLE_EQ(storedRate(), 0.001);

    // Only digits, "." and "," get into the field.
    field(page)->clear();
    field(page)->setFocus();
    // Sends one key at a time, since setText would not go through the filtering of typed keys. Of
    // "1a2-,5 .5" the letter, the minus and the space are dropped, leaving "12,5.5": the filter
    // looks at characters, not at whether they form a number.
    for (QChar c : QStringLiteral("1a2-,5 .5")) {
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field(page), &key);
    }
    EXPECT_EQ(field(page)->text(), QStringLiteral("12,5.5"));
}

TEST_F(SettingsPointsPageTest, TurningOnWithoutAValueFillsTwentyFive) {
    SettingsPointsPage* page = openAs(owner, 0);
    for (const char* before : {"", "0", "0.00"}) {
        SCOPED_TRACE(before);
        // Switched off first, so that the click below turns it on in each round.
        page->setEnabledByUser(false);
        field(page)->setText(QString::fromLatin1(before));
        toggle(page)->click();
        EXPECT_TRUE(page->enabled());
        EXPECT_EQ(field(page)->text(), QStringLiteral("25"));
        EXPECT_TRUE(field(page)->isEnabled());
    }
    // A value already there stays.
    page->setEnabledByUser(false);
    field(page)->setText(QStringLiteral("40"));
    toggle(page)->click();
    EXPECT_EQ(field(page)->text(), QStringLiteral("40"));
}

TEST_F(SettingsPointsPageTest, AnEmptyOrZeroValueIsRefusedWhileOn) {
    SettingsPointsPage* page = openAs(owner, 0.04);
    // All four read as 0: "." is no number, and "0,0" becomes 00 without its comma. The typed text
    // stays for the user to correct, and the stored rate keeps its 0.04.
    for (const char* bad : {"", "0", ".", "0,0"}) {
        SCOPED_TRACE(bad);
        field(page)->setText(QString::fromLatin1(bad));
        saveAndSettle(page);
        EXPECT_EQ(notice(), QStringLiteral("ใส่จำนวนบาทต่อ 1 แต้มให้ถูกต้อง"));
        EXPECT_EQ(field(page)->text(), QString::fromLatin1(bad));
        EXPECT_DOUBLE_EQ(storedRate(), 0.04);
    }
}

TEST_F(SettingsPointsPageTest, ACashierReadsTheRuleAndFollowsOtherDevices) {
    SettingsPointsPage* page = openAs(cashier, 0.04);
    EXPECT_FALSE(page->mayEdit());
    EXPECT_EQ(page->title(), QStringLiteral("กติกาแต้มของร้าน"));
    EXPECT_TRUE(shown(page, "points_viewer_note"));
    EXPECT_EQ(text(page, "points_viewer_note"),
              QStringLiteral("ใช้กติกาแต้มที่เจ้าของร้านตั้งค่า · พนักงานเปลี่ยนการตั้งค่าไม่ได้"));
    EXPECT_TRUE(field(page)->isReadOnly());
    EXPECT_FALSE(toggle(page)->isEnabled());
    EXPECT_FALSE(shown(page, "points_save"));
    EXPECT_FALSE(shown(page, "points_bar_save"));
    // Cashiers do not hold the members right by default.
    EXPECT_FALSE(shown(page, "points_members"));

    // A rule saved on another device shows at the next redraw.
    storeRate(0.1);
    // 0.1 points per baht is 1 / 0.1 = 10 baht per point. Unlike the editor's form, this one takes
    // over a stored change while it is open; a rate of 0 then turns it off and brings back the 25.
    EXPECT_TRUE(toggle(page)->isChecked());
    EXPECT_EQ(field(page)->text(), QStringLiteral("10"));
    EXPECT_EQ(preview(page)[0], QStringLiteral("ได้ 10 แต้ม"));
    storeRate(0);
    EXPECT_FALSE(toggle(page)->isChecked());
    EXPECT_EQ(field(page)->text(), QStringLiteral("25"));
    EXPECT_FALSE(shown(page, "points_preview"));

    // A flip the viewer tries does not stick.
    toggle(page)->setEnabled(true);
    // The switch was enabled by force so that the click gets through. The page has to undo the
    // flip itself and not lean on the disabled widget.
    toggle(page)->click();
    EXPECT_FALSE(toggle(page)->isChecked());
    EXPECT_FALSE(page->enabled());
}

TEST_F(SettingsPointsPageTest, OnlyTheOwnerSavesAndIsToldBeforeTheRight) {
    // A manager without the points right still hears the owner rule first.
    put(staff(QStringLiteral("st_mgr"), QStringLiteral("มานี"), StaffRole::admin,
              StaffPermissionSet{StaffPermission::sell}));
    // This member fails both checks, being neither the owner nor a holder of the points right, so
    // the notice shows which check comes first.
    SettingsPointsPage* page = openAs(manager, 0.04);
    saveAndSettle(page);
    EXPECT_EQ(notice(), QStringLiteral("เจ้าของร้านเท่านั้นที่ตั้งค่าแต้มได้"));
    EXPECT_EQ(noticeMs(), 4000);
    EXPECT_DOUBLE_EQ(storedRate(), 0.04);

    // The owner signs in on the open screen and it becomes the editor.
    signIn(owner);
    // The open page works out again who may edit when the session changes, and its title and
    // buttons follow without it being reopened.
    EXPECT_TRUE(page->mayEdit());
    EXPECT_TRUE(shown(page, "points_save"));
    EXPECT_EQ(page->title(), QStringLiteral("ตั้งค่าแต้ม"));
}

TEST_F(SettingsPointsPageTest, AFailedSaveSaysSoAndKeepsTheForm) {
    SettingsPointsPage* page = openAs(owner, 0.04);
    // Set after opening and aimed at the profile's key, so it is the save's own write that fails.
    engine.prefs->faults().refuseWrites(QLatin1String(ShopProfileStore::kProfileKeyPrefix));
    field(page)->setText(QStringLiteral("20"));
    saveAndSettle(page);
    EXPECT_EQ(notice(), QStringLiteral("บันทึกไม่สำเร็จ — ลองใหม่อีกครั้ง"));
    EXPECT_EQ(noticeMs(), 4000);
    EXPECT_EQ(field(page)->text(), QStringLiteral("20"));
    // The cell keeps the old rate when the write fails, so the running program does not use a rate
    // that was not saved.
    EXPECT_DOUBLE_EQ(storedRate(), 0.04);
}

}  // namespace
}  // namespace korvanta
