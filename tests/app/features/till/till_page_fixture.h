/*
 * Builds the setting in which till page tests drive the page by changing provider cells and then
 * settling. SetUp replaces the engine's context with one whose overrides lead rights, shift store
 * and cart to the test's versions, registers the page and signs in an owner. A test then calls
 * open(), which makes the router and notice host on first use, shows the window and goes to a
 * location. Changes to rights, shift or session reach the open page through the cells it watches,
 * so checks usually follow a settle().
 */
#pragma once
// A till page test engine: the router with the till page registered, a
// notice host around it, the rights, the shift and the foreground in the
// test's hands, and the real till controller.

#include <gtest/gtest.h>

#include <QApplication>
#include <QToolButton>
#include <memory>

#include "app/core/providers/app_cells.h"
#include "app/domain/models/customer_display_snapshot.h"
#include "app/features/till/till_controller.h"
#include "app/features/till/till_page.h"
#include "app/services/routing/app_router_cell.h"
#include "app/services/shift/shift_store.h"
#include "app/services/staff/staff_cells.h"
#include "app/services/system/app_lifecycle.h"
#include "platform/router/router.h"
#include "support/screen_test.h"

namespace korvanta::testing {

// The overridden staffPermissionsProvider watches this cell, so setRights also takes effect on a
// page that is already open.
inline const platform::StateProvider<StaffPermissionSet> tillPageRightsProvider{
    "tillPageRights", [](platform::Ref&) { return allStaffPermissions(); }};

// Holds the shift in a plain field: hydrate() loads nothing, so what setOpen() put there is not
// overwritten by stored data.
class TillPageShiftStore : public ShiftStore {
public:
    using ShiftStore::ShiftStore;
    QCoro::Task<void> hydrate() override { co_return; }
    std::optional<CashShift> active() const override { return shift; }
    // Opening again replaces the shift with a fresh one, and listeners are told even if the state
    // did not change.
    void setOpen(bool open) {
        shift.reset();
        if (open) shift = CashShift{};
        notifyListeners();
    }
    std::optional<CashShift> shift;
};

// The owner of a shop with a ready catalog.
inline void signInTillOwner(platform::ProviderContainer& cells, const QString& storeId) {
    StoreSession session;
    session.storeId = storeId;
    session.storeName = QStringLiteral("ร้านทดสอบ");
    session.staffId = QStringLiteral("s1");
    session.staffName = QStringLiteral("สมศรี");
    session.isAdmin = true;
    session.staffRole = StaffRole::owner;
    cells.set(sessionProvider, std::make_shared<const StoreSession>(session));
    ShopSettings settings;
    // The settings must name the session's shop. With another id the header does not take its name
    // from them.
    settings.storeId = storeId;
    settings.shopName = QStringLiteral("ร้านทดสอบ");
    cells.set(shopSettingsProvider, settings);
    cells.set(catalogReadyProvider, true);
}

class TillPageTest : public ScreenTest {
public:
    static constexpr const char* kStore = "0812345678";

    // The old context is settled before it is replaced. The new one is then given the engine's
    // prefs and kv and the lifecycle, and the page is registered and the owner signed in only
    // after the base SetUp has run.
    void SetUp() override {
        engine.settle();
        engine.ctx = std::make_unique<platform::EngineContext>(
            engine.time,
            std::vector<platform::Override>{
                staffPermissionsProvider.overrideWith(
                    [](platform::Ref& ref) { return ref.watch(tillPageRightsProvider); }),
                shiftStoreProvider.overrideWith(
                    [](platform::Ref& ref) -> std::unique_ptr<ShiftStore> {
                        return std::make_unique<TillPageShiftStore>(ref.engine());
                    }),
                tillCartProvider.overrideWith([](platform::Ref& ref) -> std::unique_ptr<TillCart> {
                    return std::make_unique<TillController>(ref, TillController::CouponDesk{},
                                                            [](PosSoundEvent) {});
                }),
            });
        engine.ctx->set(engine.prefs);
        engine.ctx->set(engine.kv);
        lifecycle = std::make_shared<AppLifecycle>(AppLifecycle::Manual{});
        engine.ctx->set(lifecycle);
        ScreenTest::SetUp();
        registerTillPage(*engine.ctx);
        signIn();
    }

    void signIn(const QString& storeId = QString::fromLatin1(kStore)) {
        signInTillOwner(cells(), storeId);
    }

    platform::ProviderContainer& cells() { return engine.ctx->providers(); }
    platform::Router& router() {
        platform::Router& r = cells().read(appRouterProvider);
        // The notice host needs the router's navigator, so it is created with the first call and
        // kept for later ones.
        if (!notices) {
            notices = new PosNoticeHost(r.navigator());
            placeInWindow(notices);
        }
        return r;
    }
    // The till at w x h.
    TillPage* open(int w = 1280, int h = 800, const QString& location = QStringLiteral("/till")) {
        platform::Router& r = router();
        showWindow(w, h);
        r.go(location);
        settle();
        return page();
    }
    // More than one till page can exist for a moment after a change of location, so the visible
    // one is picked. Null when none is shown; don't keep the pointer across a navigation.
    TillPage* page() {
        for (TillPage* p : window->findChildren<TillPage*>())
            if (p->isVisible()) return p;
        return nullptr;
    }
    void settle(int turns = 3) {
        for (int i = 0; i < turns; ++i) step(0);
    }
    // The cast holds because SetUp overrides the provider with exactly this type.
    TillPageShiftStore& shift() {
        return static_cast<TillPageShiftStore&>(cells().read(shiftStoreProvider));
    }
    void setRights(StaffPermissionSet rights) { cells().set(tillPageRightsProvider, rights); }
    // Inactive is reported first so that active arrives as a change, the way a real return to the
    // app does.
    void toForeground() {
        lifecycle->report(Qt::ApplicationInactive);
        lifecycle->report(Qt::ApplicationActive);
    }
    // Null also when the button exists but is hidden.
    QToolButton* button(const QString& objectName) {
        for (QToolButton* b : window->findChildren<QToolButton*>(objectName))
            if (b->isVisible()) return b;
        return nullptr;
    }

    std::shared_ptr<AppLifecycle> lifecycle;
    PosNoticeHost* notices = nullptr;
};

}  // namespace korvanta::testing
