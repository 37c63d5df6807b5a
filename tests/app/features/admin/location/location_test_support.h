/*
 * Tests derive from one fixture that builds the engine, the staff rows and the navigator, then
 * push a page and drive it by hand. A test sets the public flags first, lets the page create its
 * locator or tile source through the factories, and then reads or emits through the raw pointers
 * those factories leave behind. Time is virtual, so work a page starts waits until the test runs
 * the engine on. Session and shop profile live in the context's providers, where signIn and
 * setProfilePin replace them under any page already open.
 */
#pragma once
// Widget tests of the location, map picker and courier pages: a notice host
// around a navigator, a test engine on virtual time, the shop's owner and a
// cashier in the real staff store, an in-process cloud on demand, a device
// locator the test answers and tile sources that fail on demand.

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <memory>

#include "app/core/cloud_bootstrap.h"
#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/ui/pos_notice.h"
#include "app/features/admin/location/shop_location_map_picker.h"
#include "app/features/common/map/device_locator.h"
#include "app/services/auth/shop_auth_store.h"
#include "app/services/staff/staff_cells.h"
#include "app/services/staff/staff_store.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/cloud/local_cloud_database.h"
#include "support/screen_test.h"

namespace korvanta::testing {

inline const QString kLocationShop = QStringLiteral("0812345678");

// Records each request but answers none: the test emits positionFound or failed itself. A request
// left alone stays open, which is how a page's own time limit can be tested.
class FakeLocator : public DeviceLocator {
public:
    explicit FakeLocator(bool enabled = true) : enabled(enabled) {}
    bool serviceEnabled() const override { return enabled; }
    void requestUpdate(int timeoutMs) override {
        ++requests;
        lastTimeout = timeoutMs;
    }
    bool enabled;
    int requests = 0;
    int lastTimeout = 0;
};

// Grid-coloured tiles, or none at all with failures reported.
class FakeTiles : public MapTileSource {
public:
    FakeTiles(bool failing, QObject* parent) : MapTileSource(parent), failing(failing) {}
    std::optional<QImage> tile(const MapTileKey& key) override {
        ++asked;
        if (failing) {
            // Emitted before tile() returns, so a directly connected listener runs while the
            // caller is still inside its request.
            Q_EMIT tileFailed(key);
            return std::nullopt;
        }
        QImage image(256, 256, QImage::Format_RGB32);
        image.fill(QColor(0xDD, 0xE8, 0xD5));
        return image;
    }
    bool failing;
    int asked = 0;
};

class LocationPageTest : public NavigatorScreenTest {
public:
    void SetUp() override {
        engine.settle();
        // The tile override goes in through the constructor, so the context is replaced, and the
        // prefs and key-value store have to be handed to the new one before the base SetUp runs.
        engine.ctx = std::make_unique<platform::EngineContext>(
            engine.time, std::vector<platform::Override>{
                             shopLocationMapTilesProvider.overrideWith([this](platform::Ref&) {
                                 return MapTileFactory([this](QObject* p) -> MapTileSource* {
                                     // The flags are read when a map asks for its source, so a
                                     // test may still change gridOnly or tilesFail after SetUp.
                                     // The count goes up even when gridOnly makes the answer null.
                                     ++tileSources;
                                     if (gridOnly) return nullptr;
                                     auto* t = new FakeTiles(tilesFail, p);
                                     lastTiles = t;
                                     return t;
                                 });
                             })});
        engine.ctx->set(engine.prefs);
        engine.ctx->set(engine.kv);
        NavigatorScreenTest::SetUp();
        host = openNavigatorWithNotices(1280, 800);
        owner = put(staff(QStringLiteral("st_owner"), QStringLiteral("สมชาย"), StaffRole::owner));
        cashier =
            put(staff(QStringLiteral("st_cash"), QStringLiteral("กานดา"), StaffRole::cashier));
    }
    void TearDown() override {
        // Leave no page waiting on a position.
        while (nav && nav->canPop()) nav->pop();
        // Gives the popped pages time to finish closing before the base teardown.
        runFor(20);
        NavigatorScreenTest::TearDown();
    }

    static ShopStaff staff(const QString& id, const QString& name, StaffRole role) {
        ShopStaff s;
        s.id = id;
        s.storeId = kLocationShop;
        s.name = name;
        s.role = role;
        s.pinHash = ShopAuthStore::hashPassword(QStringLiteral("1111"));
        s.createdAt = platform::DateTime::local(2026, 1, 1, 9, 0, 0);
        return s;
    }
    ShopStaff put(const ShopStaff& row) {
        return engine.run(engine.ctx->providers().read(staffStoreProvider).upsert(row));
    }
    platform::ProviderContainer& cells() { return engine.ctx->providers(); }

    // The profile is read, changed and written back, so a pin set earlier survives the sign-in.
    // Calling this again with a page open swaps the user under that page.
    void signIn(const ShopStaff& who, const QString& storeId = kLocationShop) {
        StoreSession s;
        s.storeId = storeId;
        s.storeName = QStringLiteral("ร้านทดสอบ");
        s.staffId = who.id;
        s.staffName = who.name;
        s.isAdmin = who.isAdmin();
        s.staffRole = who.role;
        cells().set(sessionProvider, std::make_shared<const StoreSession>(s));
        ShopSettings profile = cells().read(shopSettingsProvider);
        profile.storeId = storeId;
        profile.shopName = QStringLiteral("ร้านทดสอบ");
        cells().set(shopSettingsProvider, profile);
        runFor(20);
    }
    // Sets or clears both coordinates together, so the profile is not left with half a pin.
    void setProfilePin(std::optional<MapLatLng> pin) {
        ShopSettings s = cells().read(shopSettingsProvider);
        s.shopLat = pin ? std::optional<double>(pin->lat) : std::nullopt;
        s.shopLng = pin ? std::optional<double>(pin->lng) : std::nullopt;
        cells().set(shopSettingsProvider, s);
    }

    // This engine gets an in-process cloud client.
    void connectCloud() {
        // Needs the context from SetUp, and has to come before any save that should reach the
        // cloud. The cast leaves db null if the client's database is of another type.
        backend = std::make_shared<platform::LocalCloudBackend>(engine.time);
        auto auth = std::make_shared<platform::LocalAuthBackend>(engine.time, QByteArray("k"));
        auto client = CloudClient::inProcess(*engine.ctx, backend, auth);
        engine.ctx->set<CloudClient>(client);
        db = std::dynamic_pointer_cast<platform::LocalCloudDatabase>(client->database);
    }

    // A locator factory handing out `locator` (kept by the test).
    DeviceLocatorFactory locatorFactory() {
        return [this]() -> std::unique_ptr<DeviceLocator> {
            auto made = std::make_unique<FakeLocator>(locatorOn);
            // Ownership goes to the caller; this pointer only reaches the newest locator and must
            // not be used once its owner has dropped it. locatorOn is copied at creation, so a
            // later change does not touch a locator already made.
            locator = made.get();
            return made;
        };
    }

    template <typename Page, typename Make>
    Page* open(Make make) {
        Page* page = make();
        nav->pushPage(page);
        runFor(100);
        return page;
    }

    QString notice() const { return host->current() ? host->current()->text : QString(); }
    void clearNotice() {
        host->hideCurrentSnackBar();
        QApplication::processEvents();
    }
    // A missing label gives an empty string, so a comparison with the expected text fails instead
    // of crashing the test.
    static QString text(QWidget* page, const char* label) {
        auto* l = child<QLabel>(page, label);
        return l ? l->text() : QString();
    }
    static bool shown(QWidget* page, const char* name) {
        QWidget* w = child(page, name);
        // isVisibleTo ignores whether the page itself is on screen. A missing widget also counts
        // as not shown, so false does not tell a hidden widget from an absent one.
        return w && w->isVisibleTo(page);
    }
    // Writes the widget's picture for a person to look at.
    static void writePicture(QWidget* w, const QString& name) {
        QApplication::processEvents();
        const QString dir = QDir::temp().filePath(QStringLiteral("korvanta_location"));
        QDir().mkpath(dir);
        w->grab().toImage().save(QDir(dir).filePath(name));
    }

    PosNoticeHost* host = nullptr;
    ShopStaff owner, cashier;
    bool locatorOn = true;
    FakeLocator* locator = nullptr;
    bool tilesFail = false;
    bool gridOnly = false;  // the factory makes no source: the plain grid
    int tileSources = 0;
    FakeTiles* lastTiles = nullptr;
    std::shared_ptr<platform::LocalCloudBackend> backend;
    std::shared_ptr<platform::LocalCloudDatabase> db;
};

}  // namespace korvanta::testing
