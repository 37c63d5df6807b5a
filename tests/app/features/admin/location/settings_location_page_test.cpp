/*
 * Checks the shop location page from its number helpers up to whole saves: who may see the
 * settings, how typed rates turn into stored ones, and how a pin from the device or the map picker
 * is kept. Rates and pin end up in the same delivery record, while the pin is also held in the
 * shop profile, so several tests read both places. The tests call the page's own methods, answer
 * through the fake locator or the picker, and run virtual time before looking at notices and
 * storage. The pin and the rates must not overwrite each other's unsaved or stored values.
 */
#include "app/features/admin/location/settings_location_page.h"

#include <QLineEdit>
#include <QStackedWidget>

#include "app/core/ui/demo_feature_notice.h"
#include "app/core/ui/pos_button.h"
#include "app/features/common/map/slippy_map_widget.h"
#include "app/services/delivery/delivery_settings_store.h"
#include "app/services/settings/shop_profile_store.h"
#include "location_test_support.h"
#include "platform/cloud/cloud_database.h"
#include "platform/log/log.h"

namespace korvanta {
namespace {

using testing::kLocationShop;

DeliveryMapSettings rates(double base, double perKm, double freeKm, double minFee) {
    DeliveryMapSettings r;
    r.baseFee = base;
    r.perKm = perKm;
    r.freeKm = freeKm;
    r.minFee = minFee;
    return r;
}

TEST(LocationNumbers, FeeExampleTextAndTypedValues) {
    // The fee is the base plus the rate for each kilometre beyond the free ones, rounded and
    // raised to the minimum. With 20, 7.5, 0 and 30, 3 km gives 20 + 22.5 = 42.5, so 43, where
    // rounding to even would give 42. With 5 free kilometres both distances cost only the base of
    // 20, which the minimum lifts to 30.
    const struct {
        DeliveryMapSettings rates;
        double at3, at5;
    } fees[] = {
        {DeliveryMapSettings{}, 50, 70},
        {rates(20, 7.5, 0, 30), 43, 58},  // 42.5 and 57.5, halves up
        {rates(20, 10, 5, 30), 30, 30},
    };
    for (const auto& c : fees) {
        EXPECT_EQ(SettingsLocationPage::exampleFee(c.rates, 3), c.at3);
        EXPECT_EQ(SettingsLocationPage::exampleFee(c.rates, 5), c.at5);
    }
    // Whole amounts show no decimals and others show two, so 12.5 becomes "12.50".
    const struct {
        double value;
        const char* text;
    } numbers[] = {{20, "20"}, {12.5, "12.50"}, {0, "0"}, {7.25, "7.25"}, {1250, "1250"}};
    for (const auto& c : numbers)
        EXPECT_EQ(SettingsLocationPage::fmtNum(c.value), QLatin1String(c.text)) << c.value;
    // The second argument, 9, is the fallback for text that gives no usable amount: empty,
    // negative, not a number, or too large for a double, as 1e400 is. Zero is a real amount and
    // must not fall back. Thousands commas and outer spaces are ignored.
    const struct {
        const char* text;
        double value;
    } typed[] = {{"1,250", 1250}, {" 12.5 ", 12.5}, {"", 9},  {"-3", 9},
                 {"abc", 9},      {"1e400", 9},     {"0", 0}, {"nan", 9}};
    for (const auto& c : typed)
        EXPECT_EQ(SettingsLocationPage::parseBaht(QLatin1String(c.text), 9), c.value) << c.text;
}

class SettingsLocationPageTest : public testing::LocationPageTest {
public:
    SettingsLocationPage* openAs(const ShopStaff& who, const QString& storeId = kLocationShop) {
        signIn(who, storeId);
        return open<SettingsLocationPage>(
            [this] { return new SettingsLocationPage(*engine.ctx, {locatorFactory()}); });
    }
    DeliveryMapSettings stored() {
        return engine.run(DeliverySettingsStore::load(*engine.ctx, kLocationShop));
    }
    void store(const DeliveryMapSettings& r) {
        // The callback answers true without looking at the session, so rates can be seeded before
        // openAs signs anyone in.
        engine.run(DeliverySettingsStore::save(
            *engine.ctx, r, [] { return true; }, kLocationShop));
    }
    static QLineEdit* field(QWidget* page, const char* name) {
        return child<QLineEdit>(page, name);
    }
    // Clears the old notice first, so what notice() returns afterwards comes from this save.
    void saveRates(SettingsLocationPage* page) {
        clearNotice();
        page->saveRates();
        runFor(200);
    }
};

TEST_F(SettingsLocationPageTest, TheDemoShopAndStaffSeeOnlyTheirTexts) {
    // The owner role is used here on purpose: the demo shop's restriction has to win even over an
    // owner, and it replaces the owner-only notice as well as the fields.
    SettingsLocationPage* demo = openAs(owner, DemoShop::storeId());
    auto* restricted = demo->findChild<DemoRestrictedPage*>();
    ASSERT_TRUE(restricted);
    EXPECT_TRUE(restricted->isVisibleTo(demo));
    EXPECT_FALSE(shown(demo, "location_owner_settings_notice"));
    EXPECT_FALSE(shown(demo, "location_per_km"));
    nav->pop();

    SettingsLocationPage* page = openAs(cashier);
    EXPECT_TRUE(shown(page, "location_owner_settings_notice"));
    EXPECT_EQ(text(page, "location_owner_settings_notice"),
              QStringLiteral("เจ้าของร้านเท่านั้นที่ตั้งค่าตำแหน่งร้านและเรทค่าส่งได้"));
    EXPECT_FALSE(shown(page, "location_per_km"));
    // Nothing was loaded for a cashier.
    EXPECT_TRUE(page->loading());
    // Calls the save directly, past the hidden fields, to show that the method itself refuses a
    // cashier. The missing prefs key proves it, as this test stores no rates beforehand.
    page->saveRates();
    runFor(50);
    EXPECT_FALSE(engine.prefs->containsKey(QLatin1String(DeliverySettingsStore::kShopKeyPrefix) +
                                           kLocationShop));
}

TEST_F(SettingsLocationPageTest, TheOwnersFieldsShowTheStoredRatesAndFeedTheExample) {
    // 12.5 is chosen so that the field's two-decimal form, "12.50", shows up on loading.
    store(rates(12.5, 10, 0, 30));
    SettingsLocationPage* page = openAs(owner);
    ASSERT_FALSE(page->loading());
    EXPECT_FALSE(shown(page, "location_owner_settings_notice"));
    EXPECT_EQ(field(page, "location_base_fee")->text(), QStringLiteral("12.50"));
    EXPECT_EQ(field(page, "location_per_km")->text(), QStringLiteral("10"));
    EXPECT_EQ(text(page, "location_status_title"), QStringLiteral("ยังไม่ได้ตั้งตำแหน่งร้าน"));

    // The example follows the typed text without a save: 20 + 3 × 10 = 50 and 20 + 5 × 10 = 70,
    // both above the minimum of 30.
    field(page, "location_base_fee")->setText(QStringLiteral("20"));
    EXPECT_EQ(text(page, "location_example_3"), QStringLiteral("3 กม.  →  50 บาท"));
    EXPECT_EQ(text(page, "location_example_5"), QStringLiteral("5 กม.  →  70 บาท"));
    EXPECT_EQ(text(page, "location_example_formula"),
              QStringLiteral("ค่าเริ่มต้น 20 + ระยะที่เกิน 0 กม. × 10 บาท · ขั้นต่ำ 30 บาท"));

    // The guard: digits, one point, 9 before it and 2 after.
    QLineEdit* perKm = field(page, "location_per_km");
    // Replaces the whole text through insert(), which obeys the field's input guard; setText()
    // would not be validated.
    const auto paste = [perKm](const QString& text) {
        perKm->selectAll();
        perKm->insert(text);
        return perKm->text();
    };
    // Unfit characters are dropped one by one and the rest is kept. Twelve digits are cut to nine,
    // "1,250.555x" loses its third decimal and the letter but keeps the comma, and in "1.2.3" only
    // the second point goes, leaving "1.23".
    EXPECT_EQ(paste(QStringLiteral("123456789012")), QStringLiteral("123456789"));
    EXPECT_EQ(paste(QStringLiteral("1,250.555x")), QStringLiteral("1,250.55"));
    EXPECT_EQ(paste(QStringLiteral("1.2.3")), QStringLiteral("1.23"));
    perKm->setText(QStringLiteral("1,250"));
    EXPECT_EQ(page->draftRates().perKm, 1250);
    // An emptied field counts the last saved value and shows it after a save.
    field(page, "location_min_fee")->clear();
    EXPECT_EQ(page->draftRates().minFee, 30);
    saveRates(page);
    EXPECT_EQ(field(page, "location_min_fee")->text(), QStringLiteral("30"));
    // The save rewrites the field from the stored number, so the typed "1,250" comes back without
    // its comma.
    EXPECT_EQ(field(page, "location_per_km")->text(), QStringLiteral("1250"));
    EXPECT_EQ(notice(), QStringLiteral("บันทึกเรทค่าส่งแล้ว · กม.ละ 1250 บาท · ซิงค์ไปทุกเครื่อง"));
    EXPECT_EQ(stored().perKm, 1250);
}

TEST_F(SettingsLocationPageTest, SavedRatesTakeTheProfilesPinElseKeepTheirOwn) {
    connectCloud();
    // The record starts with a pin of its own while the profile has none, so the first save shows
    // that saving rates does not erase it.
    DeliveryMapSettings before = rates(20, 10, 0, 30);
    before.shopLat = 13.5;
    before.shopLng = 100.25;
    store(before);

    SettingsLocationPage* page = openAs(owner);
    field(page, "location_per_km")->setText(QStringLiteral("7.5"));
    saveRates(page);
    EXPECT_EQ(stored().shopLat, 13.5);
    EXPECT_EQ(stored().shopLng, 100.25);
    EXPECT_EQ(stored().perKm, 7.5);

    // Once the profile has a pin, the next save copies it into the record in place of the old 13.5
    // and 100.25.
    setProfilePin(MapLatLng{13.75, 100.5});
    saveRates(page);
    EXPECT_EQ(stored().shopLat, 13.75);
    EXPECT_EQ(stored().shopLng, 100.5);

    // The shop's other devices get the four rates and no pin.
    const auto snap = engine.run(db->doc(QStringLiteral("shopProfiles/") + kLocationShop).get());
    ASSERT_TRUE(snap.exists);
    const platform::CloudValue* sent = snap.data.find(QStringLiteral("deliveryRates"));
    ASSERT_TRUE(sent && sent->isMap());
    const auto json = sent->toJson();
    // The exact count matters: with four entries and the four rate names present, there is no room
    // for a pin.
    EXPECT_EQ(json.size(), 4u);
    EXPECT_EQ(json.at("perKm").get<double>(), 7.5);
    EXPECT_TRUE(json.contains("baseFee") && json.contains("freeKm") && json.contains("minFee"));
}

TEST_F(SettingsLocationPageTest, AnOwnerChangeDuringTheSaveFailsIt) {
    SettingsLocationPage* page = openAs(owner);
    // The capture has to exist before the save starts in order to catch its failure line.
    platform::LogCapture log;
    clearNotice();
    // Called directly and not through the helper, which would run the time on and let the save
    // finish. Here it is still pending when the session changes to the cashier.
    page->saveRates();
    EXPECT_TRUE(page->saving());
    signIn(cashier);
    runFor(200);
    EXPECT_EQ(notice(), QStringLiteral("บันทึกเรทค่าส่งไม่สำเร็จ — ลองใหม่"));
    EXPECT_TRUE(log.contains(QStringLiteral("save delivery rates failed: ")));
    // The flag must be released on failure too, or the page would stay in its saving state.
    EXPECT_FALSE(page->saving());
}

TEST_F(SettingsLocationPageTest, APositionThatNeverComesLeavesTheStoredOneAlone) {
    struct Case {
        const char* name;
        bool serviceOn;
        std::optional<DeviceLocator::Failure> failure;  // none: no answer at all
        const char* notice;
    };
    const Case cases[] = {
        {"service off", false, std::nullopt, "เปิดตำแหน่ง (GPS) ของเครื่องก่อน"},
        {"refused", true, DeviceLocator::Failure::accessDenied,
         "ไม่ได้รับอนุญาตใช้ตำแหน่ง — อนุญาตแล้วลองใหม่"},
        {"no answer in 15 s", true, std::nullopt, "หาตำแหน่งนานเกินไป — ลองใหม่อีกครั้ง"},
        {"source error", true, DeviceLocator::Failure::other,
         "หาตำแหน่งไม่สำเร็จ — อนุญาต GPS แล้วลองใหม่"},
    };
    SettingsLocationPage* page = openAs(owner);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The factory copies this flag into the locator it makes, so it is set before the case's
        // page is opened.
        locatorOn = c.serviceOn;
        page = open<SettingsLocationPage>(
            [this] { return new SettingsLocationPage(*engine.ctx, {locatorFactory()}); });
        clearNotice();
        page->saveHere();
        // With the service off the page gives up at once and does not start waiting.
        EXPECT_EQ(page->locating(), c.serviceOn);
        // The signal is emitted on the locator made for this case's page, as the factory moves the
        // pointer on each time.
        if (c.failure) Q_EMIT locator->failed(*c.failure, QStringLiteral("test"));
        // The fake locator ignores its timeout, so in the unanswered case the page has to end the
        // wait itself. The extra 100 ms takes the clock just past that limit; the other cases need
        // only a short run.
        runFor(c.serviceOn && !c.failure ? SettingsLocationPage::kLocateLimitMs + 100 : 50);
        EXPECT_EQ(notice(), QString::fromUtf8(c.notice));
        EXPECT_FALSE(page->locating());
        EXPECT_FALSE(cells().read(shopSettingsProvider).hasShopLocation());
        EXPECT_FALSE(stored().shopLat);
    }
}

TEST_F(SettingsLocationPageTest, TheDevicesPositionGoesToTheProfileThenTheRecord) {
    store(rates(20, 10, 0, 30));
    SettingsLocationPage* page = openAs(owner);
    // Typed but not saved: stays out of the stored record.
    field(page, "location_per_km")->setText(QStringLiteral("99"));

    page->saveHere();
    ASSERT_TRUE(locator);
    EXPECT_EQ(locator->lastTimeout, SettingsLocationPage::kLocateLimitMs);
    // Latitude 91 lies beyond the pole, so this position must be dropped, yet the wait still has
    // to end so that another try can start.
    Q_EMIT locator->positionFound(91, 0);
    runFor(100);
    EXPECT_FALSE(page->locating());
    EXPECT_FALSE(cells().read(shopSettingsProvider).hasShopLocation());

    clearNotice();
    page->saveHere();
    Q_EMIT locator->positionFound(13.7, 100.6);
    runFor(200);
    EXPECT_EQ(notice(), QStringLiteral("บันทึกตำแหน่งร้านในตั้งค่าแล้ว"));
    const ShopSettings profile = cells().read(shopSettingsProvider);
    EXPECT_EQ(profile.shopLat, 13.7);
    EXPECT_EQ(profile.shopLng, 100.6);
    // The provider holds the profile in memory only; the prefs key shows that it was also written
    // to storage.
    EXPECT_TRUE(engine.prefs->containsKey(ShopProfileStore::profileKey(kLocationShop)));
    const DeliveryMapSettings record = stored();
    EXPECT_EQ(record.shopLat, 13.7);
    // Saving a position changes the stored record and not the draft: the rate stays 10 in storage,
    // while the typed 99 stays in its field for a later save.
    EXPECT_EQ(record.perKm, 10);
    EXPECT_EQ(field(page, "location_per_km")->text(), QStringLiteral("99"));
    EXPECT_EQ(text(page, "location_status_title"), QStringLiteral("บันทึกตำแหน่งร้านแล้ว"));
    EXPECT_EQ(text(page, "location_status_detail"), QStringLiteral("13.700000, 100.600000"));
}

TEST_F(SettingsLocationPageTest, ThePickersAnswerIsStoredAndLeavingItChangesNothing) {
    setProfilePin(std::nullopt);
    SettingsLocationPage* page = openAs(owner);
    page->chooseOnMap();
    runFor(50);
    EXPECT_TRUE(page->picking());
    // The button is disabled while a picker is open, so a second one cannot be stacked on it.
    EXPECT_FALSE(child<PosButton>(page, "shop_location_open_map")->isEnabled());
    auto* picker = nav->findChild<ShopLocationMapPicker*>();
    ASSERT_TRUE(picker);
    EXPECT_FALSE(picker->selected());
    // Leaving without confirm() must end the picking state and store nothing, even though the
    // picker was opened normally.
    nav->pop();
    runFor(50);
    EXPECT_FALSE(page->picking());
    EXPECT_FALSE(cells().read(shopSettingsProvider).hasShopLocation());

    page->chooseOnMap();
    runFor(50);
    // Looked up again, because each chooseOnMap() opens a new picker and the old pointer is no
    // longer valid after the pop.
    picker = nav->findChild<ShopLocationMapPicker*>();
    ASSERT_TRUE(picker);
    picker->select(14.0, 100.5);
    picker->confirm();
    runFor(200);
    EXPECT_FALSE(page->picking());
    // One coordinate is read from the profile and the other from the delivery record, so the
    // confirmed pin must have reached both.
    EXPECT_EQ(cells().read(shopSettingsProvider).shopLat, 14.0);
    EXPECT_EQ(stored().shopLng, 100.5);

    // The stored pin is the picker's starting point next time.
    page->chooseOnMap();
    runFor(50);
    picker = nav->findChild<ShopLocationMapPicker*>();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->selected(), (MapLatLng{14.0, 100.5}));
}

TEST_F(SettingsLocationPageTest, Pictures) {
    // Set before openAs, whose sign-in keeps the profile's other fields, so the page opens with
    // the pin in place.
    setProfilePin(MapLatLng{13.7563, 100.5018});
    SettingsLocationPage* page = openAs(owner);
    writePicture(window.get(), QStringLiteral("location_owner_1280x800.png"));
    // mapTo puts both fields into the page's coordinates, which makes them comparable whatever
    // their parents are. Equal heights mean that the wide layout has them in one row.
    EXPECT_EQ(child(page, "location_per_km")->mapTo(page, QPoint()).y(),
              child(page, "location_base_fee")->mapTo(page, QPoint()).y());
    window->resize(390, 844);
    runFor(50);
    writePicture(window.get(), QStringLiteral("location_owner_390x844.png"));
    // At 390 wide the fields are stacked, with the rate per kilometre above the base fee. The wait
    // after the resize lets the layout change before the positions are read.
    EXPECT_LT(child(page, "location_per_km")->mapTo(page, QPoint()).y(),
              child(page, "location_base_fee")->mapTo(page, QPoint()).y());
}

}  // namespace
}  // namespace korvanta
