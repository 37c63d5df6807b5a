/*
 * Exercises the delivery sheet from the fee rates to the quote it hands back. Plain tests cover
 * the fee formula and the map projection. The fixture tests store rates, shop pin and couriers,
 * then call open(), which waits until the sheet has loaded, and work it through pins, taps, keys
 * and buttons. run() awaits the sheet and fills answer, then answered. An unset answer means the
 * sheet was closed without a result, while a default DeliveryQuote means delivery was cleared.
 * Fakes stand in for the position source and the map tiles.
 */
#include "app/features/till/sheets/delivery_map_sheet.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <cmath>
#include <numbers>

#include "app/core/ui/pos_button.h"
#include "app/features/common/map/device_locator.h"
#include "app/features/common/map/slippy_map_widget.h"
#include "app/features/till/till_cells.h"
#include "app/services/delivery/delivery_courier_store.h"
#include "app/services/delivery/delivery_settings_store.h"
#include "till_sheets_fixture.h"

namespace korvanta {
namespace {

const MapLatLng kShop{13.7563, 100.5018};

// The point d km due north of the shop (along a meridian the haversine
// distance is exact).
MapLatLng northOfShop(double km) {
    // Distance over earth radius is the angle in radians, then turned into degrees: 3.26 km gives
    // about 0.0293 degrees. The radius has to agree with the one behind the sheet's distance, or
    // the checks to 1e-9 km would fail.
    return {kShop.lat + km / 6371.0 * 180.0 / std::numbers::pi, kShop.lng};
}

DeliveryMapSettings rates(double base, double perKm, double freeKm, double minFee) {
    DeliveryMapSettings r;
    r.baseFee = base;
    r.perKm = perKm;
    r.freeKm = freeKm;
    r.minFee = minFee;
    return r;
}

TEST(DeliveryFee, FromTheRatesRoundedToWholeBaht) {
    struct Case {
        DeliveryMapSettings rates;
        double km;
        double fee;
    };
    // The fee is base plus perKm for the distance beyond freeKm, rounded to whole baht and never
    // below minFee. For 3.26 km with 2 km free: 20 + 1.26 * 10 = 32.6, so 33. For 4.25 km: 42.5,
    // so the half goes up to 43. For 0.5 km with nothing free: 25, raised to 30.
    const QList<Case> cases = {
        {rates(20, 10, 2, 30), 1.5, 30},  {rates(20, 10, 2, 30), 2.0, 30},
        {rates(20, 10, 2, 30), 3.26, 33}, {rates(20, 10, 2, 30), 4.25, 43},
        {rates(20, 10, 0, 30), 3.46, 55}, {rates(20, 10, 0, 30), 0.5, 30},
    };
    for (const Case& c : cases) EXPECT_EQ(DeliveryMapSheet::feeFor(c.rates, c.km), c.fee) << c.km;
    // Without a distance the fee is 0; the minimum of 30 does not apply.
    EXPECT_EQ(DeliveryMapSheet::feeFor(rates(20, 10, 0, 30), std::nullopt), 0);
    EXPECT_EQ(DeliveryMapSheet::feeFieldText(45.5), QStringLiteral("45.50"));
    EXPECT_EQ(DeliveryMapSheet::feeFieldText(45), QStringLiteral("45"));
}

TEST(DeliveryMapProjection, WorldPixelsRoundTrip) {
    // Pixel coordinates depend on the zoom, so both directions must be given the same one.
    for (double zoom : {3.0, 14.0, 19.0}) {
        const QPointF w = map_projection::toWorld(kShop, zoom);
        const MapLatLng back = map_projection::fromWorld(w, zoom);
        EXPECT_NEAR(back.lat, kShop.lat, 1e-9);
        EXPECT_NEAR(back.lng, kShop.lng, 1e-9);
    }
    // The world's corner and centre.
    EXPECT_NEAR(map_projection::toWorld({0, 0}, 0).x(), 128, 1e-9);
    // At zoom 0 the world is one tile of 256 px, which puts latitude 0, longitude 0 at 128 on both
    // axes.
    EXPECT_NEAR(map_projection::toWorld({0, 0}, 0).y(), 128, 1e-9);
    EXPECT_NEAR(map_projection::toWorld({0, -180}, 1).x(), 0, 1e-9);
}

// A position source that never answers by itself. It only counts requests; the test emits
// positionFound or failed when it wants an outcome, and emitting nothing plays out the time limit.
class FakeLocator : public DeviceLocator {
public:
    explicit FakeLocator(bool enabled) : enabled_(enabled) {}
    bool serviceEnabled() const override { return enabled_; }
    void requestUpdate(int timeoutMs) override {
        ++requests;
        lastTimeout = timeoutMs;
    }
    int requests = 0;
    int lastTimeout = 0;

private:
    bool enabled_;
};

// Answers each tile at once with a plain image and records the keys asked for, so a test can check
// the zoom without any network.
class FakeTiles : public MapTileSource {
public:
    using MapTileSource::MapTileSource;
    std::optional<QImage> tile(const MapTileKey& key) override {
        asked.append(key);
        QImage image(256, 256, QImage::Format_RGB32);
        image.fill(QColor(0xCC, 0xE5, 0xCC));
        return image;
    }
    QList<MapTileKey> asked;
};

// Fixture that opens the sheet on a navigator and keeps its answer. The tests call setRates,
// setShopPin and setCouriers before open(), because the sheet loads while open() is waiting.
class DeliverySheetTest : public testing::TillSheetsTest {
public:
    void SetUp() override {
        TillSheetsTest::SetUp();
        notices = openNavigatorWithNotices(480, 900);
    }
    void TearDown() override {
        // Leave no sheet waiting on a search.
        while (nav && nav->canPop()) nav->pop();
        // Popping a sheet lets its waiting run() go on, and that writes to members of this
        // fixture, so it gets a turn before the base class tears down.
        step();
        TillSheetsTest::TearDown();
    }

    void setRates(const DeliveryMapSettings& r) {
        engine.run(DeliverySettingsStore::save(
            *engine.ctx, r, [] { return true; }, QString::fromLatin1(kStore)));
    }
    // Latitude and longitude are set or cleared together, so the settings never hold half a pin.
    void setShopPin(std::optional<MapLatLng> pin) {
        ShopSettings s = cells().read(shopSettingsProvider);
        s.shopLat = pin ? std::optional<double>(pin->lat) : std::nullopt;
        s.shopLng = pin ? std::optional<double>(pin->lng) : std::nullopt;
        cells().set(shopSettingsProvider, s);
    }
    void setCouriers(const QList<DeliveryCourier>& list) {
        engine.run(DeliveryCourierStore::save(*engine.ctx, QString::fromLatin1(kStore), list));
    }
    static DeliveryCourier courier(const char* id, const char* name, bool active = true) {
        DeliveryCourier c;
        c.id = QString::fromLatin1(id);
        c.storeId = QString::fromLatin1(kStore);
        c.name = QString::fromUtf8(name);
        c.commissionKind = CourierCommissionKind::percent;
        c.commissionValue = 30;
        c.active = active;
        return c;
    }

    // Opens the sheet with the fee on the bill; answers it once loaded.
    DeliveryMapSheet* open(double currentFee = 0, bool withLocator = true,
                           bool locatorEnabled = true) {
        DeliveryMapSheet::Options options;
        if (withLocator) {
            // The sheet may call this factory after open() has returned, so the flag is captured
            // by value rather than by reference.
            options.locator = [this, locatorEnabled] {
                auto made = std::make_unique<FakeLocator>(locatorEnabled);
                // A borrowed pointer: ownership goes out with the unique_ptr, so locator is usable
                // only while its owner keeps the object, and the next call of the factory replaces
                // it.
                locator = made.get();
                return std::unique_ptr<DeviceLocator>(std::move(made));
            };
        } else {
            // An empty pointer means that the device has no position source at all, which differs
            // from a source whose service is disabled.
            options.locator = [] { return std::unique_ptr<DeviceLocator>(); };
        }
        // The plain grid unless the test wants tiles.
        options.tiles = [this](QObject* parent) -> MapTileSource* {
            if (!withTiles) return nullptr;
            // The parent owns the tile source under Qt's object tree, so the fixture must not
            // delete it.
            tiles = new FakeTiles(parent);
            return tiles;
        };
        // Cleared before the new run starts; otherwise a test that opens a second sheet would see
        // the first one's answer and stop waiting too early.
        answered = false;
        answer.reset();
        platform::detach(run(currentFee, options), QStringLiteral("delivery test"));
        DeliveryMapSheet* sheet = nullptr;
        runUntil(
            [&] {
                // Looked up afresh on each check, because the sheet becomes the current route only
                // once the detached run() has pushed it.
                sheet = nav->currentRoute()->widget()->findChild<DeliveryMapSheet*>();
                return sheet && !sheet->loading();
            },
            200);
        // EXPECT only records the failure and null is still returned, so callers assert on the
        // pointer before using it.
        EXPECT_NE(sheet, nullptr);
        step();
        return sheet;
    }
    // The options are taken by value because this coroutine outlives the call of open(): its frame
    // needs its own copy, and a reference to open()'s local would dangle.
    QCoro::Task<void> run(double fee, DeliveryMapSheet::Options options) {
        answer = co_await openDeliveryMapSheet(home, fee, options);
        // Set last, so once answered is true the answer is final, even when it is unset.
        answered = true;
    }
    // Types key by key instead of calling setText, so the field's input filter sees each character
    // and the sheet treats the change as the user's own edit. The prefilled text is selected and
    // deleted first.
    void typeFee(DeliveryMapSheet* sheet, const QString& text) {
        QLineEdit* fee = child<QLineEdit>(sheet, "delivery_fee");
        fee->setFocus();
        fee->selectAll();
        QKeyEvent del(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QApplication::sendEvent(fee, &del);
        for (const QChar ch : text) {
            // The key code can be 0 because QLineEdit inserts the text carried by the event.
            QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(fee, &key);
        }
    }
    // Tries label, button and line edit in turn, so one helper reads whatever kind of widget has
    // the name. It returns a value, where ASSERT macros cannot be used, hence ADD_FAILURE and an
    // empty string.
    QString text(DeliveryMapSheet* sheet, const char* name) {
        if (auto* l = sheet->findChild<QLabel*>(QLatin1String(name))) return l->text();
        if (auto* b = sheet->findChild<QAbstractButton*>(QLatin1String(name))) return b->text();
        if (auto* e = sheet->findChild<QLineEdit*>(QLatin1String(name))) return e->text();
        ADD_FAILURE() << name;
        return {};
    }
    // The usual setup: 20 baht base, 10 per km after the first 2 km, at least 30, with the shop
    // pinned at kShop.
    void standardShop() {
        setRates(rates(20, 10, 2, 30));
        setShopPin(kShop);
    }

    FakeLocator* locator = nullptr;
    bool withTiles = false;
    FakeTiles* tiles = nullptr;
    bool answered = false;
    std::optional<DeliveryQuote> answer;
};

TEST_F(DeliverySheetTest, PinningPricesTheTripAndSavesTheQuote) {
    standardShop();
    setCouriers({courier("c1", "สมชาย")});
    DeliveryMapSheet* sheet = open();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(text(sheet, "delivery_fee_help"), QStringLiteral("แตะแผนที่หรือกดปักจุดส่ง"));
    EXPECT_EQ(text(sheet, "delivery_save"), QStringLiteral("บันทึกค่าส่ง"));
    EXPECT_EQ(sheet->map()->center(), kShop);
    // The only active courier is chosen.
    EXPECT_EQ(sheet->chosenCourierId(), QStringLiteral("c1"));

    const MapLatLng house = northOfShop(3.26);
    // 3.26 km is 1.26 km beyond the free distance: 20 + 12.6 = 32.6, shown and saved as 33.
    sheet->pinCustomerAt(house.lat, house.lng);
    EXPECT_EQ(noticeText(), QStringLiteral("บ้านลูกค้า · 3.26 กม. · ค่าส่ง 33 บาท"));
    EXPECT_EQ(notices->current()->durationMs, 3000);
    EXPECT_EQ(text(sheet, "delivery_fee"), QStringLiteral("33"));
    EXPECT_EQ(text(sheet, "delivery_summary"), QStringLiteral("ระยะ 3.26 กม. · ค่าส่ง 33 บาท"));
    EXPECT_EQ(text(sheet, "delivery_fee_help"),
              QStringLiteral("คำนวณจากระยะอัตโนมัติ · แก้ได้ถ้าต้องการ"));
    // The courier gets 30 percent of the rounded fee: 33 * 0.3 = 9.9, rounded to 10. The saved
    // quote carries the same 10.
    EXPECT_EQ(text(sheet, "delivery_courier_help"), QStringLiteral("คอมมิชชั่น 30% · ≈ 10 บาท"));
    EXPECT_EQ(text(sheet, "delivery_save"), QStringLiteral("ใช้ค่าส่ง 33 บาท"));
    writePicture(window.get(), QStringLiteral("delivery_with_pin.png"));

    press(sheet, "delivery_save");
    ASSERT_TRUE(runUntil([&] { return answered; }, 50));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->fee, 33);
    ASSERT_TRUE(answer->km);
    EXPECT_NEAR(*answer->km, 3.26, 1e-9);
    EXPECT_EQ(answer->courierId, QStringLiteral("c1"));
    EXPECT_EQ(answer->courierName, QStringLiteral("สมชาย"));
    EXPECT_EQ(answer->commission, 10);
}

TEST_F(DeliverySheetTest, ATapOnTheMapPinsThePointUnderIt) {
    standardShop();
    withTiles = true;
    DeliveryMapSheet* sheet = open();
    ASSERT_NE(sheet, nullptr);
    SlippyMapWidget* map = sheet->map();
    ASSERT_TRUE(map->isLaidOut());
    ASSERT_NE(tiles, nullptr);
    EXPECT_FALSE(tiles->asked.isEmpty());
    EXPECT_EQ(tiles->asked.first().z, 14);
    // The shop sits under the map's centre.
    const QPointF centre(map->width() / 2.0, map->height() / 2.0);
    EXPECT_NEAR(map->positionOf(kShop).x(), centre.x(), 1e-6);
    EXPECT_NEAR(map->positionOf(kShop).y(), centre.y(), 1e-6);

    // Widget y grows downwards, so -120 is a point north of the centre.
    const QPointF at = centre + QPointF(40, -120);
    QMouseEvent down(QEvent::MouseButtonPress, at, map->mapToGlobal(at), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QMouseEvent up(QEvent::MouseButtonRelease, at, map->mapToGlobal(at), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    // Press and release at the same position make a tap; the drag further down has a move in
    // between.
    QApplication::sendEvent(map, &down);
    QApplication::sendEvent(map, &up);
    ASSERT_TRUE(sheet->customerPin());
    // 256 px per tile at zoom 14: 120 px north is 120 / (256 * 2^14) of the
    // world's Mercator height.
    const QPointF world = map_projection::toWorld(kShop, 14) + QPointF(40, -120);
    const MapLatLng expected = map_projection::fromWorld(world, 14);
    EXPECT_NEAR(sheet->customerPin()->lat, expected.lat, 1e-9);
    EXPECT_NEAR(sheet->customerPin()->lng, expected.lng, 1e-9);
    // The expected point comes from the same projection helpers as the map, so a flipped
    // north-south axis could pass the checks above; this one would catch it.
    EXPECT_GT(sheet->customerPin()->lat, kShop.lat);
    const double km =
        DeliveryMapSettings::haversineKm(kShop.lat, kShop.lng, expected.lat, expected.lng);
    EXPECT_NEAR(*sheet->distanceKm(), km, 1e-9);
    // Compared through feeFor with the rates of standardShop(), since the tapped distance is not a
    // round figure.
    EXPECT_EQ(sheet->feeToSave(), DeliveryMapSheet::feeFor(rates(20, 10, 2, 30), km));
    writePicture(window.get(), QStringLiteral("delivery_tapped.png"));

    // A drag pans instead of pinning.
    const MapLatLng pinned = *sheet->customerPin();
    QMouseEvent grab(QEvent::MouseButtonPress, centre, map->mapToGlobal(centre), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    const QPointF far = centre + QPointF(100, 0);
    // For a move event Qt reports no triggering button, and the held button appears only in the
    // button state.
    QMouseEvent move(QEvent::MouseMove, far, map->mapToGlobal(far), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, far, map->mapToGlobal(far), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(map, &grab);
    QApplication::sendEvent(map, &move);
    QApplication::sendEvent(map, &release);
    EXPECT_EQ(*sheet->customerPin(), pinned);
    // The map content follows the pointer to the right, so its centre ends up west of the shop.
    EXPECT_LT(map->center().lng, kShop.lng);

    // The centre button pins the map's centre.
    press(sheet, "delivery_pin_center");
    // After the drag the centre is no longer the shop, so this pin shows that the button uses the
    // current view.
    EXPECT_NEAR(sheet->customerPin()->lng, map->center().lng, 1e-9);
}

TEST_F(DeliverySheetTest, TheFeeOnTheBillStaysUntilANewPin) {
    standardShop();
    // A fee already on the bill counts as typed by hand. The field shows two decimals, 45.50,
    // while the button text drops the trailing zero.
    DeliveryMapSheet* sheet = open(45.5);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(text(sheet, "delivery_fee"), QStringLiteral("45.50"));
    EXPECT_EQ(text(sheet, "delivery_fee_help"),
              QStringLiteral("แก้เองแล้ว — กดรีเฟรชเพื่อคำนวณจากแผนที่ใหม่"));
    EXPECT_EQ(text(sheet, "delivery_save"), QStringLiteral("ใช้ค่าส่ง 45.5 บาท"));
    // Refresh needs a pin first.
    EXPECT_FALSE(child<QAbstractButton>(sheet, "delivery_fee_refresh")->isEnabled());
    // Called directly because the disabled button would ignore a click; the method has its own
    // check for a missing pin.
    sheet->recalcFeeFromMap();
    EXPECT_EQ(noticeText(), QStringLiteral("แตะแผนที่หรือกดปักจุดส่งก่อน"));
    press(sheet, "delivery_save");
    ASSERT_TRUE(runUntil([&] { return answered; }, 50));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->fee, 45.5);
    // Saving without a pin is allowed here because a fee is present, but with no pin there is no
    // distance to report.
    EXPECT_FALSE(answer->km);
}

TEST_F(DeliverySheetTest, TypingThenRefreshRestoresTheComputedFee) {
    standardShop();
    DeliveryMapSheet* sheet = open();
    ASSERT_NE(sheet, nullptr);
    const MapLatLng house = northOfShop(4.25);
    sheet->pinCustomerAt(house.lat, house.lng);
    EXPECT_EQ(text(sheet, "delivery_fee"), QStringLiteral("43"));

    // Each character is judged alone: the comma and the letter are dropped, and so is the third 5,
    // being a third decimal. What remains is 120.55.
    typeFee(sheet, QStringLiteral("1,2a0.555"));
    // Only digits and a point, two decimals at most.
    EXPECT_EQ(text(sheet, "delivery_fee"), QStringLiteral("120.55"));
    EXPECT_TRUE(sheet->manual());
    EXPECT_EQ(sheet->feeToSave(), 120.55);
    EXPECT_EQ(text(sheet, "delivery_summary"), QStringLiteral("ระยะ 4.25 กม. · ค่าส่ง 120.55 บาท"));

    // Refresh gives up the typed fee and computes again from the pin still in place: 20 + 2.25 *
    // 10 = 42.5, so 43.
    press(sheet, "delivery_fee_refresh");
    EXPECT_FALSE(sheet->manual());
    EXPECT_EQ(text(sheet, "delivery_fee"), QStringLiteral("43"));
    EXPECT_EQ(sheet->feeToSave(), 43);
}

TEST_F(DeliverySheetTest, AFeeOfZeroAfterPinningAnswersZeroWithoutTheCourier) {
    standardShop();
    setCouriers({courier("c1", "สมชาย")});
    DeliveryMapSheet* sheet = open();
    ASSERT_NE(sheet, nullptr);
    const MapLatLng house = northOfShop(1.0);
    sheet->pinCustomerAt(house.lat, house.lng);
    // The pin at 1 km lies within the free distance and would cost the minimum of 30; the typed 0
    // must win over it.
    typeFee(sheet, QStringLiteral("0"));
    EXPECT_EQ(text(sheet, "delivery_save"), QStringLiteral("บันทึกค่าส่ง"));
    press(sheet, "delivery_save");
    ASSERT_TRUE(runUntil([&] { return answered; }, 50));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->fee, 0);
    // The only active courier is preselected on opening, but with a fee of 0 the quote carries
    // neither courier nor commission.
    EXPECT_FALSE(answer->courierId);
    EXPECT_FALSE(answer->commission);
}

TEST_F(DeliverySheetTest, SavingNeedsAPinAndClearAnswersNoDelivery) {
    standardShop();
    DeliveryMapSheet* sheet = open();
    ASSERT_NE(sheet, nullptr);
    press(sheet, "delivery_save");
    // With no fee and no pin, saving is refused with a notice and the sheet stays open.
    EXPECT_EQ(noticeText(), QStringLiteral("ปักหมุดบ้านลูกค้าก่อน — แตะแผนที่หรือกดปักจุดส่ง"));
    EXPECT_FALSE(answered);
    press(sheet, "delivery_clear");
    ASSERT_TRUE(runUntil([&] { return answered; }, 50));
    ASSERT_TRUE(answer);
    // Clear gives a quote that is present but empty, so the caller can tell it from closing the
    // sheet, which gives no quote.
    EXPECT_EQ(*answer, DeliveryQuote{});
}

TEST_F(DeliverySheetTest, TheCourierChoiceAtStart) {
    standardShop();
    // c3 is inactive and is left out. Two active couriers remain, so none is chosen automatically.
    setCouriers({courier("c1", "เอ"), courier("c2", "บี"), courier("c3", "ซี", false)});
    DeliveryMapSheet* sheet = open();
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->chosenCourierId());
    EXPECT_EQ(sheet->couriers().size(), 2);
    EXPECT_EQ(text(sheet, "delivery_courier_help"), QStringLiteral("เลือกคนส่งเพื่อบันทึกลงบิล"));
    auto* combo = child<QComboBox>(sheet, "delivery_courier");
    // One row for no courier plus the two active ones.
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("ไม่ระบุคนส่ง"));
    // The row is found by courier id, so the check does not depend on the order of the list.
    EXPECT_EQ(combo->itemText(combo->findData(QStringLiteral("c2"))), QStringLiteral("บี · 30%"));
    press(sheet, "delivery_close");
    ASSERT_TRUE(runUntil([&] { return answered; }, 50));
    EXPECT_FALSE(answer);

    // The till's current courier is kept while it is active.
    cells().set(deliveryCourierIdProvider, std::optional<QString>(QStringLiteral("c2")));
    sheet = open();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->chosenCourierId(), QStringLiteral("c2"));
    combo = child<QComboBox>(sheet, "delivery_courier");
    EXPECT_EQ(combo->currentIndex(), combo->findData(QStringLiteral("c2")));
}

TEST_F(DeliverySheetTest, WithoutAShopPinOnlyTheOwnerGetsAWayToTheSettings) {
    setRates(rates(20, 10, 2, 30));
    setShopPin(std::nullopt);
    setOwner(false);
    DeliveryMapSheet* sheet = open();
    ASSERT_NE(sheet, nullptr);
    auto* main = child<QAbstractButton>(sheet, "delivery_save");
    EXPECT_EQ(main->text(), QStringLiteral("รอเจ้าของร้านตั้งค่าตำแหน่ง"));
    EXPECT_FALSE(main->isEnabled());
    EXPECT_EQ(text(sheet, "delivery_banner_text"),
              QStringLiteral("ให้เจ้าของร้านตั้งค่าตำแหน่งร้านและเรทค่าส่งก่อน"));
    EXPECT_EQ(text(sheet, "delivery_help"), QStringLiteral("ยังไม่ได้ตั้งตำแหน่งร้าน / เรทค่าส่ง"));
    EXPECT_FALSE(child<QLineEdit>(sheet, "delivery_fee")->isEnabled());
    EXPECT_FALSE(child<QAbstractButton>(sheet, "delivery_pin_center")->isEnabled());
    writePicture(window.get(), QStringLiteral("delivery_without_pin.png"));
    // The map button is disabled, but this call reaches the sheet anyway and must be refused,
    // since without a shop position there is no distance to compute.
    sheet->pinCustomerAt(kShop.lat, kShop.lng);
    EXPECT_EQ(noticeText(), QStringLiteral("ยังไม่มีตำแหน่งร้าน — ไปตั้งค่า → ตำแหน่งร้าน ก่อน"));
    EXPECT_FALSE(sheet->customerPin());
    // For staff who are not the owner this only shows a notice, and the sheet stays open.
    sheet->openLocationSettings();
    EXPECT_EQ(noticeText(), QStringLiteral("ให้เจ้าของร้านตั้งค่าตำแหน่งร้านและเรทค่าส่งก่อน"));
    EXPECT_FALSE(answered);

    setOwner(true);
    sheet = nullptr;
    press(nav->currentRoute()->widget()->findChild<DeliveryMapSheet*>(), "delivery_close");
    ASSERT_TRUE(runUntil([&] { return answered; }, 50));
    sheet = open();
    ASSERT_NE(sheet, nullptr);
    main = child<QAbstractButton>(sheet, "delivery_save");
    EXPECT_EQ(main->text(), QStringLiteral("ไปตั้งค่าตำแหน่งร้าน"));
    EXPECT_TRUE(main->isEnabled());
    // The owner's way closes the sheet without an answer.
    main->click();
    ASSERT_TRUE(runUntil([&] { return answered; }, 50));
    EXPECT_FALSE(answer);
}

TEST_F(DeliverySheetTest, CurrentLocationNotices) {
    standardShop();
    // No position source at all.
    DeliveryMapSheet* sheet = open(0, false);
    ASSERT_NE(sheet, nullptr);
    press(sheet, "delivery_current_location");
    step();
    EXPECT_EQ(noticeText(), QStringLiteral("เปิดตำแหน่ง (GPS) ของเครื่องก่อน"));
    EXPECT_FALSE(sheet->locating());
    press(sheet, "delivery_close");
    ASSERT_TRUE(runUntil([&] { return answered; }, 50));

    // A source that never answers: the limit on virtual time.
    sheet = open();
    ASSERT_NE(sheet, nullptr);
    press(sheet, "delivery_current_location");
    ASSERT_NE(locator, nullptr);
    EXPECT_EQ(locator->requests, 1);
    EXPECT_TRUE(sheet->locating());
    EXPECT_FALSE(child<QAbstractButton>(sheet, "delivery_current_location")->isEnabled());
    // The two waits enclose the limit: the search still runs at 14.9 s and has been given up by
    // 15.1 s.
    runFor(14900);
    EXPECT_TRUE(sheet->locating());
    runFor(200);
    EXPECT_EQ(noticeText(), QStringLiteral("หาตำแหน่งนานเกินไป — ลองใหม่อีกครั้ง"));
    EXPECT_FALSE(sheet->locating());

    // Refused access, then a position.
    press(sheet, "delivery_current_location");
    // Each outcome, failure or position, has to end the search, or the next press would find the
    // button still disabled.
    Q_EMIT locator->failed(DeviceLocator::Failure::accessDenied, QStringLiteral("AccessError"));
    step();
    EXPECT_EQ(noticeText(), QStringLiteral("ไม่ได้รับอนุญาตใช้ตำแหน่ง — อนุญาตแล้วลองใหม่"));
    press(sheet, "delivery_current_location");
    Q_EMIT locator->failed(DeviceLocator::Failure::other, QStringLiteral("ClosedError"));
    step();
    EXPECT_EQ(noticeText(), QStringLiteral("หาตำแหน่งไม่สำเร็จ — อนุญาต GPS แล้วลองใหม่"));
    press(sheet, "delivery_current_location");
    Q_EMIT locator->positionFound(13.8, 100.6);
    step();
    EXPECT_EQ(noticeText(), QStringLiteral("เลื่อนไปตำแหน่งปัจจุบันแล้ว — แตะบ้านลูกค้าเพื่อคิดค่าส่ง"));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(sheet->map()->center(), (MapLatLng{13.8, 100.6}));
    EXPECT_EQ(sheet->map()->zoom(), 17);
    // Finding the device only moves the map and zooms in; the customer's house still has to be
    // tapped before a fee is computed.
    EXPECT_FALSE(sheet->customerPin());

    // A search still running when the sheet closes ends quietly.
    press(sheet, "delivery_current_location");
    press(sheet, "delivery_close");
    ASSERT_TRUE(runUntil([&] { return answered; }, 50));
    // Runs past the 15 s limit, so a timer left over from the closed sheet would fire within this
    // test.
    runFor(16000);
}

}  // namespace
}  // namespace korvanta
