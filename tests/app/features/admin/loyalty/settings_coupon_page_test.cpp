/*
 * Follows the receipt-coupon rule from the form to where it is kept. The tests type into the
 * fields, read the result as the page's draft and as preview lines, save it, and load it back
 * through the store. With an in-process cloud connected, a second engine on the same backend plays
 * another till. The cloud has to be connected, and any fault or clock set, before the page opens,
 * because the page loads its rule on opening.
 */
#include "app/features/admin/loyalty/settings_coupon_page.h"

#include <QLineEdit>
#include <QMouseEvent>

#include "app/core/cloud_bootstrap.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_chip.h"
#include "app/services/receipts/receipt_coupon_store.h"
#include "loyalty_page_test_support.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/cloud/local_cloud_database.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"

namespace korvanta {
namespace {

using testing::kLoyaltyShop;

// backend and db stay null until connectCloud has run; tests that skip it work on the device
// alone.
class SettingsCouponPageTest : public testing::LoyaltyPageTest {
public:
    // This engine gets an in-process cloud client on backend.
    void connectCloud() {
        // The backend is kept in the fixture because it is the one thing two tills share: a second
        // engine given the same pointer sees the same data. The database is kept as its concrete
        // type so that faults can be added to it.
        backend = std::make_shared<platform::LocalCloudBackend>(engine.time);
        auto auth = std::make_shared<platform::LocalAuthBackend>(engine.time, QByteArray("k"));
        auto client = CloudClient::inProcess(*engine.ctx, backend, auth);
        engine.ctx->set<CloudClient>(client);
        db = std::dynamic_pointer_cast<platform::LocalCloudDatabase>(client->database);
    }

    SettingsCouponPage* openAs(const ShopStaff& who) {
        signIn(who);
        return open<SettingsCouponPage>([this] { return new SettingsCouponPage(*engine.ctx); });
    }
    // Switches the coupon on after opening, since the fields are disabled and the preview hidden
    // while it is off.
    SettingsCouponPage* openOn() {
        SettingsCouponPage* page = openAs(owner);
        page->setEnabledByUser(true);
        return page;
    }
    void saveAndSettle(SettingsCouponPage* page) {
        // Clears the old notice first, so the one read afterwards can only come from this save.
        clearNotice();
        page->save();
        runFor(200);
    }
    ReceiptCouponSettings stored() {
        // Asks the store and not the page, so it shows what was saved, whatever the form holds.
        return engine.run(ReceiptCouponStore::loadSettingsLocal(*engine.ctx, kLoyaltyShop));
    }
    void tap(QWidget* w) {
        const QPointF at(w->width() / 2.0, w->height() / 2.0);
        for (auto kind : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent e(kind, at, w->mapToGlobal(at), Qt::LeftButton,
                          kind == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
            QApplication::sendEvent(w, &e);
        }
        runFor(20);
    }
    static QLineEdit* edit(SettingsCouponPage* page, const char* name) {
        return child<QLineEdit>(page, name);
    }
    static QStringList preview(SettingsCouponPage* page) {
        QStringList lines;
        // The preview is five labels numbered from 0: amount to spend, discount, amount to redeem,
        // expiry and audience. The name's bytes are a temporary that lives until the whole
        // statement ends, long enough for the lookup.
        for (int i = 0; i < 5; ++i)
            lines << text(page, QStringLiteral("coupon_preview_%1").arg(i).toLatin1().constData());
        return lines;
    }

    std::shared_ptr<platform::LocalCloudBackend> backend;
    std::shared_ptr<platform::LocalCloudDatabase> db;
};

const char* const kFields[] = {"coupon_earn_min", "coupon_discount", "coupon_redeem_min",
                               "coupon_valid_days"};

// Spaces are trimmed, 0 is a real value, and anything above 3650 is cut to it, even a number too
// long for an integer. Empty, negative, fractional or non-numeric text falls back to 30.
TEST_F(SettingsCouponPageTest, DaysAndDates) {
    const struct {
        const char* text;
        int days;
    } cases[] = {
        {"30", 30}, {" 12 ", 12}, {"0", 0},    {"4000", 3650}, {"3650", 3650},
        {"", 30},   {"-3", 30},   {"1.5", 30}, {"abc", 30},    {"99999999999999999999999", 3650}};
    for (const auto& c : cases)
        EXPECT_EQ(SettingsCouponPage::parseDays(QString::fromLatin1(c.text)), c.days) << c.text;
    // Dates carry the Thai Buddhist year, 543 ahead: 2025 becomes 2568 and 2026 becomes 2569.
    EXPECT_EQ(SettingsCouponPage::fmtDate(platform::DateTime::local(2025, 4, 14, 23, 59, 59)),
              QStringLiteral("14/04/2568"));
    EXPECT_EQ(SettingsCouponPage::fmtDate(platform::DateTime::local(2026, 12, 1)),
              QStringLiteral("01/12/2569"));
}

TEST_F(SettingsCouponPageTest, OnlyTheRingShowsUntilTheRuleIsRead) {
    connectCloud();
    platform::CloudFault slow;
    // Delays reads of the shop's profile by five seconds, which holds the page in its loading
    // state long enough to look at it.
    slow.kind = platform::CloudFault::Kind::Latency;
    slow.path = QStringLiteral("shopProfiles");
    slow.ops = platform::CloudOps::reads();
    slow.latencyMs = 5000;
    db->addFault(slow);
    // Another till's rule is waiting in the cloud.
    ReceiptCouponSettings rule;
    rule.enabled = true;
    rule.discountAmount = 40;
    rule.validDays = 7;
    {
        // The other till lives in this block alone. It is gone before the page opens, so its rule
        // can reach the page through the shared backend and no other way.
        testing::EngineFixture other;
        auto auth = std::make_shared<platform::LocalAuthBackend>(other.time, QByteArray("k"));
        other.ctx->set<CloudClient>(CloudClient::inProcess(*other.ctx, backend, auth));
        other.run(ReceiptCouponStore::saveSettings(*other.ctx, rule, kLoyaltyShop));
    }

    SettingsCouponPage* page = openAs(owner);
    EXPECT_TRUE(page->isLoading());
    EXPECT_TRUE(shown(page, "coupon_loading"));
    EXPECT_FALSE(shown(page, "coupon_form"));
    EXPECT_FALSE(child(page, "coupon_bar_save")->isEnabled());
    EXPECT_FALSE(child(page, "coupon_save")->isEnabled());
    // A save during loading has to be ignored: the form does not hold the shop's rule yet, and
    // writing it would replace the one waiting in the cloud.
    page->save();
    runFor(50);
    EXPECT_FALSE(page->isSaving());

    ASSERT_TRUE(runUntil([&] { return !page->isLoading(); }));
    EXPECT_FALSE(shown(page, "coupon_loading"));
    EXPECT_TRUE(shown(page, "coupon_form"));
    EXPECT_TRUE(child(page, "coupon_bar_save")->isEnabled());
    EXPECT_TRUE(child(page, "coupon_save")->isEnabled());
    // The cloud copy wins.
    EXPECT_TRUE(child<QCheckBox>(page, "coupon_enabled")->isChecked());
    EXPECT_EQ(edit(page, "coupon_discount")->text(), QStringLiteral("40"));
    EXPECT_EQ(edit(page, "coupon_valid_days")->text(), QStringLiteral("7"));
    // Compares the whole rule, so the fields the other till left at their defaults must come
    // through the form unchanged as well.
    EXPECT_EQ(page->draft(), rule);
}

TEST_F(SettingsCouponPageTest, ARuleSavedOnOneTillIsWhatAnotherLoads) {
    connectCloud();
    SettingsCouponPage* page = openOn();
    edit(page, "coupon_earn_min")->setText(QStringLiteral("300"));
    edit(page, "coupon_discount")->setText(QStringLiteral("15"));
    page->chooseAudience(CouponAudience::membersOnly);
    saveAndSettle(page);
    EXPECT_EQ(notice(), QStringLiteral("บันทึกแล้ว · ซื้อครบ 300 ได้คูปองลด 15 บาท"));

    // This engine has its own device storage and shares just the backend, so what it loads was put
    // in the cloud by the page's save.
    testing::EngineFixture other;
    auto auth = std::make_shared<platform::LocalAuthBackend>(other.time, QByteArray("k"));
    other.ctx->set<CloudClient>(CloudClient::inProcess(*other.ctx, backend, auth));
    const ReceiptCouponSettings loaded =
        other.run(ReceiptCouponStore::loadSettings(*other.ctx, kLoyaltyShop));
    EXPECT_EQ(loaded, page->draft());
    EXPECT_EQ(loaded.audience, CouponAudience::membersOnly);
    EXPECT_EQ(loaded.discountAmount, 15);
}

TEST_F(SettingsCouponPageTest, OffDisablesTheFormYetSavesEveryValue) {
    SettingsCouponPage* page = openOn();
    EXPECT_FALSE(page->isLoading());
    EXPECT_TRUE(shown(page, "coupon_preview"));
    edit(page, "coupon_earn_min")->setText(QStringLiteral("800"));
    edit(page, "coupon_discount")->setText(QStringLiteral("20"));
    edit(page, "coupon_redeem_min")->setText(QStringLiteral("600"));
    edit(page, "coupon_valid_days")->setText(QStringLiteral("14"));
    // Picked while the coupon is still on; once it is off, a choice is ignored, as checked below.
    page->chooseAudience(CouponAudience::membersOnly);

    // Clicks the real checkbox, so the path from the widget to the form is covered and not just
    // the page's method.
    child<QCheckBox>(page, "coupon_enabled")->click();
    EXPECT_EQ(text(page, "coupon_enabled_subtitle"), QStringLiteral("ปิดอยู่ — ไม่พิมพ์คูปอง"));
    for (const char* name : kFields) EXPECT_FALSE(edit(page, name)->isEnabled()) << name;
    EXPECT_FALSE(child(page, "coupon_audience_anyone")->isEnabled());
    EXPECT_FALSE(child(page, "coupon_audience_members")->isEnabled());
    EXPECT_FALSE(shown(page, "coupon_preview"));
    // The choice holds while off.
    page->chooseAudience(CouponAudience::anyone);
    EXPECT_EQ(page->draft().audience, CouponAudience::membersOnly);

    saveAndSettle(page);
    EXPECT_EQ(notice(), QStringLiteral("บันทึกแล้ว · ปิดคูปองท้ายสลิป"));
    // Every field gets a value set by hand before the comparison, so a value lost by saving while
    // off would show.
    ReceiptCouponSettings expected;
    expected.enabled = false;
    expected.earnMinSpend = 800;
    expected.discountAmount = 20;
    expected.redeemMinSpend = 600;
    expected.validDays = 14;
    expected.audience = CouponAudience::membersOnly;
    EXPECT_EQ(stored(), expected);

    // Reopened and turned on, the values are back.
    SettingsCouponPage* again = openAs(owner);
    // The rule was saved as off, so the reopened page starts off and has to be switched on again.
    again->setEnabledByUser(true);
    EXPECT_EQ(edit(again, "coupon_earn_min")->text(), QStringLiteral("800"));
    EXPECT_EQ(text(again, "coupon_audience_line"), QStringLiteral("เฉพาะสมาชิก"));
    EXPECT_TRUE(child<PosChip>(again, "coupon_audience_members")->isSelected());
}

TEST_F(SettingsCouponPageTest, TheCouponValueMustBeAboveZeroOnlyWhileOn) {
    SettingsCouponPage* page = openOn();
    // An empty field and a typed 0 are different: empty stands for the default of 5 and saves,
    // while 0 stays 0 and is refused below.
    edit(page, "coupon_discount")->clear();
    EXPECT_EQ(page->draft().discountAmount, 5);
    saveAndSettle(page);
    EXPECT_EQ(notice(), QStringLiteral("บันทึกแล้ว · ซื้อครบ 500 ได้คูปองลด 5 บาท"));
    EXPECT_EQ(stored().discountAmount, 5);

    edit(page, "coupon_discount")->setText(QStringLiteral("0"));
    saveAndSettle(page);
    EXPECT_EQ(notice(), QStringLiteral("ใส่จำนวนส่วนลดคูปองให้มากกว่า 0"));
    EXPECT_EQ(noticeMs(), 4000);
    // The refused save wrote nothing; the 5 from the save before is still there.
    EXPECT_EQ(stored().discountAmount, 5);
    EXPECT_FALSE(page->isSaving());

    // The same 0 is accepted once the coupon is off, so a shop can switch it off without first
    // mending the amount.
    page->setEnabledByUser(false);
    saveAndSettle(page);
    EXPECT_EQ(notice(), QStringLiteral("บันทึกแล้ว · ปิดคูปองท้ายสลิป"));
    EXPECT_EQ(stored().discountAmount, 0);
    EXPECT_FALSE(stored().enabled);
}

TEST_F(SettingsCouponPageTest, FieldsFallBackAndDaysAreCapped) {
    SettingsCouponPage* page = openOn();
    // A lone point does not read as a number and an empty field holds none; both amounts fall back
    // to 500. The days follow the parsing rule: 4000 is cut to 3650.
    edit(page, "coupon_earn_min")->setText(QStringLiteral("."));
    edit(page, "coupon_redeem_min")->clear();
    edit(page, "coupon_valid_days")->setText(QStringLiteral("4000"));
    ReceiptCouponSettings d = page->draft();
    EXPECT_EQ(d.earnMinSpend, 500);
    EXPECT_EQ(d.redeemMinSpend, 500);
    EXPECT_EQ(d.validDays, 3650);
    saveAndSettle(page);
    EXPECT_EQ(stored().validDays, 3650);

    edit(page, "coupon_valid_days")->clear();
    saveAndSettle(page);
    EXPECT_EQ(stored().validDays, 30);

    // A tap on a field that reads as 0 selects it, so typing replaces it.
    for (const char* zero : {"0", "0.00"}) {
        QLineEdit* discount = edit(page, "coupon_discount");
        discount->setText(QString::fromLatin1(zero));
        tap(discount);
        EXPECT_EQ(discount->selectedText(), QString::fromLatin1(zero));
    }
    edit(page, "coupon_discount")->setText(QStringLiteral("15"));
    tap(edit(page, "coupon_discount"));
    // A value other than zero is left unselected, so a tap there does not put it at risk of being
    // typed over.
    EXPECT_EQ(edit(page, "coupon_discount")->selectedText(), QString());

    // 0 days: the coupon runs to the end of the day of the sale.
    engine.time.setNow(platform::DateTime::local(2026, 6, 1, 22, 0, 0).toUtc());
    // Typed after the clock was moved, so the preview is worked out for the new time. The sale is
    // at 22:00 local time on 1 June, and with 0 days the expiry is that same local day.
    edit(page, "coupon_valid_days")->setText(QStringLiteral("0"));
    EXPECT_EQ(preview(page)[3], QStringLiteral("หมดอายุ 01/06/2569"));
    saveAndSettle(page);
    EXPECT_EQ(stored().validDays, 0);
}

TEST_F(SettingsCouponPageTest, ThePreviewShowsTheDraft) {
    // The expiry below follows from this clock and the default 30 days: 15 March plus 16 days is
    // 31 March, and 14 more make 14 April 2025, written as 2568.
    engine.time.setNow(platform::DateTime::local(2025, 3, 15, 10, 30, 0).toUtc());
    SettingsCouponPage* page = openOn();
    EXPECT_EQ(
        preview(page),
        (QStringList{QStringLiteral("ซื้อครบ 500 บาท"), QStringLiteral("→ ได้คูปองลด 5 บาท"),
                     QStringLiteral("ใช้ได้เมื่อซื้อครบ 500 บาท"), QStringLiteral("หมดอายุ 14/04/2568"),
                     QStringLiteral("ทุกคน (สมาชิก + คนทั่วไป)")}));
    // The comma is dropped before reading, giving 1250.5. In texts a fraction shows two decimals,
    // 1250.50, while whole amounts such as 500 show none.
    edit(page, "coupon_earn_min")->setText(QStringLiteral("1,250.50"));
    EXPECT_EQ(page->draft().earnMinSpend, 1250.5);
    EXPECT_EQ(preview(page)[0], QStringLiteral("ซื้อครบ 1250.50 บาท"));
    page->chooseAudience(CouponAudience::membersOnly);
    EXPECT_EQ(preview(page)[4], QStringLiteral("เฉพาะสมาชิก"));
    saveAndSettle(page);
    EXPECT_EQ(notice(), QStringLiteral("บันทึกแล้ว · ซื้อครบ 1250.50 ได้คูปองลด 5 บาท"));
    EXPECT_EQ(stored().earnMinSpend, 1250.5);
}

TEST_F(SettingsCouponPageTest, RefusalsAndFailedSaves) {
    // Without the right: the guard's own notice.
    put(staff(QStringLiteral("st_cash"), QStringLiteral("กานดา"), StaffRole::cashier,
              StaffPermissionSet{StaffPermission::sell}));
    // The cashier's row was just replaced by one whose rights are limited to selling. The page
    // still opens and can be switched on; it is the save that gets refused.
    SettingsCouponPage* page = openAs(cashier);
    page->setEnabledByUser(true);
    saveAndSettle(page);
    EXPECT_EQ(notice(), QStringLiteral("ไม่มีสิทธิ์ตั้งค่าคูปองท้ายสลิป"));
    // The store still answers a default-built rule, so nothing of the refused save got through.
    EXPECT_EQ(stored(), ReceiptCouponSettings{});

    // A refused device write.
    signIn(owner);
    // The same page stays open across the change of member, so the save that follows passes the
    // rights check and gets as far as the device write.
    platform::LogCapture log;
    // Refuses writes by key prefix, so just the coupon settings fail and other preferences can
    // still be written.
    engine.prefs->faults().refuseWrites(QLatin1String(ReceiptCouponStore::kSettingsPrefix));
    saveAndSettle(page);
    EXPECT_EQ(notice(), QStringLiteral("บันทึกไม่สำเร็จ — ลองใหม่"));
    EXPECT_EQ(noticeMs(), 4000);
    EXPECT_TRUE(log.contains(QStringLiteral("save coupon settings: ")));
    // After a failed write the button must be usable again with its usual label, or the user could
    // not follow the notice and retry.
    EXPECT_FALSE(page->isSaving());
    EXPECT_TRUE(child(page, "coupon_save")->isEnabled());
    EXPECT_EQ(child<PosButton>(page, "coupon_save")->text(), QStringLiteral("บันทึกการตั้งค่าคูปอง"));
}

}  // namespace
}  // namespace korvanta
