/*
 * Drives the shop map picker and its tile source from outside. Most tests sign a member in, open
 * the picker, feed it mouse events, button presses or hand-emitted locator and tile signals, then
 * read back camera, selection, labels and notices. The fixture's switches and pointers (tilesFail,
 * lastTiles, locator and the like) are shared state: set a switch before the step that depends on
 * it, and read a pointer after the step that fills it. The picker works through queued events, so
 * a runFor usually stands between a signal and its check. The two tests at the end need no page
 * and work on the network tile source alone.
 */
#include "app/features/admin/location/shop_location_map_picker.h"

#include <QBuffer>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <cmath>

#include "app/core/ui/pos_button.h"
#include "app/domain/build_settings.h"
#include "app/features/common/map/slippy_map_widget.h"
#include "location_test_support.h"
#include "platform/log/log.h"
#include "support/loopback_http_server.h"

namespace korvanta {
namespace {

using testing::FakeTiles;

// Gives the tests three kinds of picker: one opened and laid out, one built but not laid out, and
// one pushed through the function that hands back an answer. Each signs the owner in first,
// because another member gets a notice in place of the map.
class ShopMapPickerTest : public testing::LocationPageTest {
public:
    ShopLocationMapPicker* openPicker(std::optional<MapLatLng> initial = std::nullopt) {
        signIn(owner);
        return open<ShopLocationMapPicker>([this, initial] {
            return new ShopLocationMapPicker(*engine.ctx, initial, locatorFactory());
        });
    }
    // A picker still waiting for its first layout.
    ShopLocationMapPicker* unlaidPicker() {
        // The page is returned without being pushed or given a parent, so the test that asks for
        // it has to delete it.
        signIn(owner);
        return new ShopLocationMapPicker(*engine.ctx, std::nullopt, locatorFactory());
    }
    // Also answers false when no child has that name, so an expected false cannot tell a disabled
    // button from a missing one. An expected true elsewhere for the same name is what proves the
    // button exists.
    static bool enabled(QWidget* page, const char* name) {
        auto* b = child<QWidget>(page, name);
        return b && b->isEnabled();
    }
    // Pushes the picker the way the location page does and answers what it
    // closed with, once it did.
    std::shared_ptr<testing::Started<std::optional<MapLatLng>>> pushPicker(
        std::optional<MapLatLng> initial) {
        // Goes through pickShopLocation instead of building the page, so the test sees what a
        // caller receives. The task is still running on return; done and value count after the
        // picker has closed.
        signIn(owner);
        return testing::startTask(pickShopLocation(home, *engine.ctx, initial, locatorFactory()));
    }
};

TEST_F(ShopMapPickerTest, WithoutAPointItOpensOnThailandWithNothingToConfirm) {
    ShopLocationMapPicker* picker = openPicker();
    SlippyMapWidget* map = picker->map();
    EXPECT_EQ(map->objectName(), QStringLiteral("shop_location_map"));
    EXPECT_EQ(map->center(), (MapLatLng{13.7563, 100.5018}));
    EXPECT_EQ(map->zoom(), 6);
    EXPECT_FALSE(shown(picker, "shop_location_pin"));
    EXPECT_FALSE(enabled(picker, "shop_map_confirm"));
    EXPECT_EQ(text(picker, "shop_map_coordinates"), QStringLiteral("ยังไม่ได้เลือกตำแหน่งร้าน"));

    // A tap selects the point under it; out-of-range points never.
    const QPointF at = map->positionOf({14.0, 101.0});
    // A press and a release at one spot, with no move between, make a tap. The spot comes from the
    // map's own projection, so it holds for whatever size the widget was laid out to. On release
    // the held buttons are already none, as Qt reports it.
    for (auto kind : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(kind, at, map->mapToGlobal(at), Qt::LeftButton,
                      kind == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
        QApplication::sendEvent(map, &e);
    }
    ASSERT_TRUE(picker->selected());
    // The point went to pixels and back, so it is compared with a small tolerance and not for
    // equality.
    EXPECT_NEAR(picker->selected()->lat, 14.0, 1e-6);
    EXPECT_NEAR(picker->selected()->lng, 101.0, 1e-6);
    // Latitude 91 lies past the pole, and NaN compares false with everything, so a plain range
    // check written the wrong way round would let it in. Both calls must leave the earlier
    // selection standing, not clear it.
    picker->select(91, 0);
    picker->select(0, std::nan(""));
    EXPECT_NEAR(picker->selected()->lat, 14.0, 1e-6);
    EXPECT_TRUE(enabled(picker, "shop_map_confirm"));
    // The pin's tip is the point.
    QWidget* pin = child(picker, "shop_location_pin");
    EXPECT_TRUE(pin->isVisibleTo(picker));
    EXPECT_EQ(pin->size(), QSize(44, 44));
    // The pin is 44 by 44 with its tip at the middle of the bottom edge, hence x + 22 and y + 44.
    // Widgets sit on whole pixels while the projection gives fractions, so one pixel of difference
    // is allowed.
    const QPointF tip = map->positionOf(*picker->selected());
    EXPECT_NEAR(pin->x() + 22, tip.x(), 1);
    EXPECT_NEAR(pin->y() + 44, tip.y(), 1);
}

TEST_F(ShopMapPickerTest, WithAPointConfirmingAtOnceAnswersIt) {
    gridOnly = true;
    const MapLatLng shop{13.7, 100.6};
    auto answer = pushPicker(shop);
    runFor(100);
    auto* picker = nav->findChild<ShopLocationMapPicker*>();
    ASSERT_TRUE(picker);
    // A given point sets the camera on itself at zoom 16, against zoom 6 without one, and counts
    // as selected from the start, so confirm works with no tap before it.
    EXPECT_EQ(picker->map()->center(), shop);
    EXPECT_EQ(picker->map()->zoom(), 16);
    EXPECT_TRUE(shown(picker, "shop_location_pin"));
    EXPECT_EQ(text(picker, "shop_map_coordinates"),
              QStringLiteral("หมุดร้าน: 13.700000, 100.600000"));
    writePicture(window.get(), QStringLiteral("shop_map_picker_grid.png"));
    press(picker, "shop_map_confirm");
    runFor(50);
    ASSERT_TRUE(answer->done);
    // Dereferencing value gives the optional the picker answered with; that inner optional says
    // whether a point was chosen.
    EXPECT_EQ(*answer->value, std::optional<MapLatLng>(shop));

    // Leaving by the navigator answers no point even though the picker opened with one selected,
    // so a caller can tell going back from confirming the same place.
    auto left = pushPicker(shop);
    runFor(100);
    nav->pop();
    runFor(50);
    ASSERT_TRUE(left->done);
    EXPECT_FALSE(*left->value);
}

TEST_F(ShopMapPickerTest, ZoomAndCentrePinWaitForTheMapAndZoomStopsAtItsLimits) {
    ShopLocationMapPicker* early = unlaidPicker();
    EXPECT_FALSE(early->mapReady());
    EXPECT_FALSE(enabled(early, "shop_map_zoom_in"));
    EXPECT_FALSE(enabled(early, "shop_map_pin_center"));
    // A zoom step before the first layout is dropped and not saved up: the zoom is still 6
    // afterwards.
    early->zoom(1);
    EXPECT_EQ(early->map()->zoom(), 6);
    // A position found before the map is ready is selected, the camera stays.
    early->gps();
    ASSERT_TRUE(locator);
    // The test plays the device by emitting the signal itself, which makes the coordinates exact
    // enough to compare for equality below.
    Q_EMIT locator->positionFound(13.9, 100.4);
    runFor(20);
    EXPECT_EQ(early->selected(), (MapLatLng{13.9, 100.4}));
    EXPECT_EQ(early->map()->center(), (MapLatLng{13.7563, 100.5018}));
    EXPECT_EQ(early->map()->zoom(), 6);
    delete early;

    ShopLocationMapPicker* picker = openPicker();
    ASSERT_TRUE(picker->mapReady());
    EXPECT_TRUE(enabled(picker, "shop_map_zoom_in"));
    // Twenty presses are more than the range needs. From 6 it takes 13 to reach 19, and the other
    // 7 must change nothing; going back, 16 presses reach 3 and the last 4 must change nothing.
    for (int i = 0; i < 20; ++i) press(picker, "shop_map_zoom_in");
    EXPECT_EQ(picker->map()->zoom(), 19);
    for (int i = 0; i < 20; ++i) press(picker, "shop_map_zoom_out");
    EXPECT_EQ(picker->map()->zoom(), 3);
    press(picker, "shop_map_pin_center");
    ASSERT_TRUE(picker->selected());
    EXPECT_NEAR(picker->selected()->lat, picker->map()->center().lat, 1e-9);

    // Once ready, a position moves the camera there at zoom 17.
    picker->gps();
    // Read before any event runs, so the button has to change its text within the gps call itself.
    EXPECT_EQ(child<PosButton>(picker, "shop_map_gps")->text(), QStringLiteral("กำลังหาตำแหน่ง…"));
    // The zoom stands at 3 here, so 17 shows that a found position sets the zoom outright and does
    // not merely step it.
    Q_EMIT locator->positionFound(13.8, 100.55);
    runFor(20);
    EXPECT_EQ(picker->map()->center(), (MapLatLng{13.8, 100.55}));
    EXPECT_EQ(picker->map()->zoom(), 17);
}

TEST_F(ShopMapPickerTest, DragGlideAndDoubleClickZoom) {
    ShopLocationMapPicker* picker = openPicker();
    SlippyMapWidget* map = picker->map();
    // Stamps each event with a time of the test's choosing, so the speed of a drag and the pause
    // before a release come from the numbers here and not from how fast the test runs.
    const auto send = [map](QEvent::Type kind, QPointF at, quint64 ms) {
        QMouseEvent e(kind, at, map->mapToGlobal(at), Qt::LeftButton,
                      kind == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
        e.setTimestamp(ms);
        QApplication::sendEvent(map, &e);
    };
    const MapLatLng start = map->center();
    send(QEvent::MouseButtonPress, {300, 300}, 1000);
    // Ten moves of 10 px, 10 ms apart: 100 px at 1 px per ms, the last one at 1100. The release
    // follows 5 ms later at the same place, so the hand is still in motion and a glide has to
    // start.
    for (int i = 1; i <= 10; ++i) send(QEvent::MouseMove, {300.0 + 10 * i, 300}, 1000 + 10 * i);
    send(QEvent::MouseButtonRelease, {400, 300}, 1105);
    const MapLatLng released = map->center();
    EXPECT_LT(released.lng, start.lng);  // dragged east: the map shows what lies west
    EXPECT_TRUE(map->isGliding());
    EXPECT_FALSE(picker->selected());  // a drag is no tap
    runFor(100);
    const MapLatLng gliding = map->center();
    EXPECT_LT(gliding.lng, released.lng);
    // Time enough for the glide to run out. The centre is then read twice, 100 ms apart, and
    // compared exactly, so even a slow leftover drift would show.
    runFor(3000);
    EXPECT_FALSE(map->isGliding());
    const MapLatLng stopped = map->center();
    runFor(100);
    EXPECT_EQ(map->center(), stopped);

    // A double click zooms one step; held and dragged, one per 60 px.
    const int zoom = map->zoom();
    // The full order in which Qt delivers a double click: press, release, double click, release.
    // The pair of taps together gives one zoom step.
    send(QEvent::MouseButtonPress, {300, 300}, 5000);
    send(QEvent::MouseButtonRelease, {300, 300}, 5050);
    send(QEvent::MouseButtonDblClick, {300, 300}, 5100);
    send(QEvent::MouseButtonRelease, {300, 300}, 5150);
    EXPECT_EQ(map->zoom(), zoom + 1);
    // Held and pulled down 130 px, which holds two full 60 px steps with 10 px left over, so the
    // zoom goes from +1 to +3. The double click adds no step of its own once it has been dragged.
    send(QEvent::MouseButtonDblClick, {300, 300}, 6000);
    send(QEvent::MouseMove, {300, 430}, 6100);
    send(QEvent::MouseButtonRelease, {300, 430}, 6150);
    EXPECT_EQ(map->zoom(), zoom + 3);
    // Pulling up zooms out: 65 px is one full step, from +3 down to +2.
    send(QEvent::MouseButtonDblClick, {300, 300}, 7000);
    send(QEvent::MouseMove, {300, 235}, 7100);
    send(QEvent::MouseButtonRelease, {300, 235}, 7150);
    EXPECT_EQ(map->zoom(), zoom + 2);

    // A drag that stops before the release stays where it is.
    send(QEvent::MouseButtonPress, {300, 300}, 9000);
    // 40 px in 10 ms is faster than the drag that glided above. The 490 ms of rest before the
    // release is what keeps the map still.
    send(QEvent::MouseMove, {340, 300}, 9010);
    send(QEvent::MouseButtonRelease, {340, 300}, 9500);
    EXPECT_FALSE(map->isGliding());
}

TEST_F(ShopMapPickerTest, PositionFailuresEndWithTheirTexts) {
    ShopLocationMapPicker* picker = openPicker();
    // Created before the first failure, since the log line checked below has to be written while
    // the capture is in place.
    platform::LogCapture log;
    picker->gps();
    Q_EMIT locator->failed(DeviceLocator::Failure::other, QStringLiteral("test"));
    runFor(20);
    EXPECT_EQ(notice(), QStringLiteral("หาตำแหน่งไม่สำเร็จ — แตะเลือกบนแผนที่ได้"));
    EXPECT_TRUE(log.contains(QStringLiteral("shop map GPS failed: ")));
    picker->gps();
    // No signal is emitted this time, so the picker's own limit is what ends the wait; the extra
    // 100 ms puts the check past it.
    runFor(ShopLocationMapPicker::kLocateLimitMs + 100);
    EXPECT_EQ(notice(), QStringLiteral("หาตำแหน่งนานเกินไป — แตะเลือกบนแผนที่ได้"));
    EXPECT_FALSE(picker->locating());
    // With the device's positioning off, the user is told to turn it on, a different text from the
    // general failure. None of the three endings selects a point.
    locator->enabled = false;
    picker->gps();
    runFor(20);
    EXPECT_EQ(notice(), QStringLiteral("เปิดตำแหน่ง (GPS) ของเครื่องก่อน หรือแตะเลือกบนแผนที่"));
    EXPECT_FALSE(picker->selected());
}

TEST_F(ShopMapPickerTest, FailingTilesShowOneBannerUntilARetry) {
    // Set before the picker opens, so that the first source it makes already fails.
    tilesFail = true;
    ShopLocationMapPicker* picker = openPicker();
    // Painting is what asks for tiles. Several are asked for, yet one banner stands for all their
    // failures, and failing by itself does not replace the source.
    picker->map()->repaint();
    runFor(20);
    EXPECT_TRUE(picker->tilesFailed());
    EXPECT_TRUE(shown(picker, "shop_map_tile_error"));
    EXPECT_GT(lastTiles->asked, 1);
    EXPECT_EQ(tileSources, 1);

    tilesFail = false;
    press(picker, "shop_map_retry");
    // The press alone, before any event runs, makes a second source, raises the generation from 0
    // to 1 and takes the failure back. Whether the new tiles arrive is checked after the repaint.
    EXPECT_EQ(tileSources, 2);
    EXPECT_EQ(picker->tileGeneration(), 1);
    EXPECT_FALSE(picker->tilesFailed());
    picker->map()->repaint();
    runFor(20);
    EXPECT_FALSE(shown(picker, "shop_map_tile_error"));
    EXPECT_GT(lastTiles->asked, 0);
}

// Failures of a source a retry replaced, queued before it or arriving late,
// leave the banner down; the new source's own failures bring it back.
TEST_F(ShopMapPickerTest, OnlyTheCurrentSourcesFailuresBringTheBannerBack) {
    const MapTileKey key{6, 50, 30};
    tilesFail = true;
    ShopLocationMapPicker* picker = openPicker();
    runFor(20);
    FakeTiles* first = lastTiles;
    Q_EMIT first->tileFailed(key);  // queued, then the retry comes first
    tilesFail = false;
    press(picker, "shop_map_retry");
    // Emits from the source the retry has replaced, so the test relies on that object living on
    // past the retry. Nothing but the sender tells these failures from current ones: the key is
    // the same throughout.
    for (int late = 0; late < 18; ++late) Q_EMIT first->tileFailed(key);
    runFor(20);
    EXPECT_FALSE(picker->tilesFailed());
    EXPECT_FALSE(shown(picker, "shop_map_tile_error"));

    FakeTiles* second = lastTiles;
    // Were this still the first source, the failure emitted next would prove nothing about a new
    // one.
    ASSERT_NE(second, first);
    Q_EMIT second->tileFailed(key);
    runFor(20);
    EXPECT_TRUE(picker->tilesFailed());
    EXPECT_TRUE(shown(picker, "shop_map_tile_error"));

    // A failure queued as the next retry starts does not count for it either,
    // and that retry's source can still raise the banner.
    press(picker, "shop_map_retry");
    Q_EMIT second->tileFailed(key);
    // tilesFail is false by now, so this source reports no failure unless the test emits one, and
    // the banner's state follows from the emissions here alone.
    FakeTiles* third = lastTiles;
    runFor(20);
    EXPECT_FALSE(shown(picker, "shop_map_tile_error"));
    Q_EMIT third->tileFailed(key);
    runFor(20);
    EXPECT_TRUE(shown(picker, "shop_map_tile_error"));
    EXPECT_EQ(picker->tileGeneration(), 2);
}

TEST_F(ShopMapPickerTest, OnlyTheOwnerPicks) {
    signIn(cashier);
    auto* picker = open<ShopLocationMapPicker>(
        [this] { return new ShopLocationMapPicker(*engine.ctx, std::nullopt, locatorFactory()); });
    EXPECT_TRUE(shown(picker, "shop_map_owner_notice"));
    EXPECT_FALSE(shown(picker, "shop_location_map"));

    ShopLocationMapPicker* mine = openPicker();
    EXPECT_TRUE(shown(mine, "shop_location_map"));
    // Another member signs in while it is open.
    signIn(cashier);
    // The page that was open all along swaps its map for the notice; it is not built again.
    EXPECT_TRUE(shown(mine, "shop_map_owner_notice"));
    // Calls select directly, past the hidden map, to show that the role is checked in the
    // selection too.
    mine->select(13.0, 100.0);
    EXPECT_FALSE(mine->selected());
}

TEST(MapTileSource, EveryRequestSaysWhoAsksAndFailuresAreReported) {
    testing::LoopbackHttpServer server;
    // The zoom is the first part of the path, so the test picks the outcome by key: zoom 5 gets a
    // 404, other zooms a small green PNG made in memory.
    server.setHandler([](const testing::LoopbackHttpServer::Request& r) {
        if (r.path.startsWith(QStringLiteral("/5/")))
            return testing::LoopbackHttpServer::Reply::json(404, "{}");
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::green);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        testing::LoopbackHttpServer::Reply reply;
        reply.body = png;
        reply.headers = {{"Content-Type", "image/png"}};
        return reply;
    });
    QTemporaryDir cache;
    // The cache folder is new and empty, so the first lookups have to go to the server.
    NetworkMapTileSource tiles(server.baseUrl() + QStringLiteral("/{z}/{x}/{y}.png"), cache.path());
    QList<MapTileKey> ready, failed;
    QObject::connect(&tiles, &MapTileSource::tileReady, [&](const MapTileKey& k) { ready << k; });
    QObject::connect(&tiles, &MapTileSource::tileFailed, [&](const MapTileKey& k) { failed << k; });
    // A tile not yet at hand gives an empty result and starts a request; the outcome comes later
    // as a signal. The same lookup at the end of the test finds the tile.
    EXPECT_FALSE(tiles.tile({6, 1, 2}));
    EXPECT_FALSE(tiles.tile({5, 1, 2}));
    // The two replies may come in either order, so the wait counts both lists together and the
    // checks then look at each on its own.
    ASSERT_TRUE(testing::pumpUntil([&] { return ready.size() + failed.size() == 2; }));
    EXPECT_EQ(ready, (QList<MapTileKey>{{6, 1, 2}}));
    EXPECT_EQ(failed, (QList<MapTileKey>{{5, 1, 2}}));
    // One request per key: the failed tile was not asked for again. The header check below
    // therefore covers the failed request too.
    ASSERT_EQ(server.requests().size(), 2u);
    for (const auto& r : server.requests())
        EXPECT_EQ(r.header("User-Agent"), QByteArray(settings::kMapUserAgent));
    EXPECT_TRUE(tiles.tile({6, 1, 2}));
}

// The shipped settings: OpenStreetMap's standard tiles, its credit page, and
// a User-Agent that names the program as the tile policy asks.
TEST(MapTileSource, TheShippedSettingsNameTheStandardTileServer) {
    const QString base = QStringLiteral("https://tile.openstreetmap.org");
    EXPECT_EQ(QString::fromUtf8(settings::kMapTileUrlTemplate), base + "/{z}/{x}/{y}.png");
    EXPECT_EQ(QString::fromUtf8(settings::kMapAttributionUrl),
              QStringLiteral("https://www.openstreetmap.org/copyright"));
    // The space after the version is part of the check: without it, a longer version that merely
    // starts with the same digits would pass.
    EXPECT_TRUE(QString::fromUtf8(settings::kMapUserAgent)
                    .startsWith(QStringLiteral("KORVANTA/") + QLatin1String(settings::kVersion) +
                                QLatin1Char(' ')))
        << settings::kMapUserAgent;
    // Only the address is made here; nothing is fetched.
    QTemporaryDir cache;
    NetworkMapTileSource tiles(QString::fromUtf8(settings::kMapTileUrlTemplate), cache.path());
    // A key lists zoom, x and y in that order, the same order as in the address.
    EXPECT_EQ(tiles.urlOf({14, 13003, 7645}), base + "/14/13003/7645.png");
}

}  // namespace
}  // namespace korvanta
