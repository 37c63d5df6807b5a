/*
 * Builds a fresh engine for each test and swaps three of its providers: staff rights and
 * promotions follow cells that a test can set, and the cart provider makes a TillController with a
 * scripted coupon desk and a sound sink that appends to a list. SetUp settles the base fixture,
 * creates the engine, then puts in the stores, a session and shop settings, and attaches the
 * display bridge last. Tests act through the accessors, which look the controller and catalog up
 * in the container. TearDown ends a held coupon look-up and settles again.
 */
#pragma once
// A test engine holding the real till controller over a small catalog, with
// rights, promotions and the coupon look-ups in the test's hands, sounds
// and display pushes recorded, and the till scheduler on virtual time.

#include <gtest/gtest.h>

#include <QList>
#include <memory>

#include "app/core/providers/app_cells.h"
#include "app/domain/models/product.h"
#include "app/domain/models/promotion.h"
#include "app/domain/models/staff.h"
#include "app/features/till/till_cells.h"
#include "app/features/till/till_controller.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/members/member_cells.h"
#include "app/services/promo/promotion_cells.h"
#include "app/services/staff/staff_cells.h"
#include "platform/async/async.h"
#include "support/customer_display_probe.h"
#include "support/engine_fixture.h"

namespace korvanta::testing {

// Starts with all rights granted, so a test only narrows them where it needs to. The override in
// SetUp watches this cell, so a later set() reaches staffPermissionsProvider too.
inline const platform::StateProvider<StaffPermissionSet> testRightsProvider{
    "testRights", [](platform::Ref&) { return allStaffPermissions(); }};
inline const platform::StateProvider<QList<Promotion>> testPromotionsProvider{
    "testPromotions", [](platform::Ref&) { return QList<Promotion>(); }};

using RecordingBridge = DisplayRecorder;

// The coupon store's answers; a held answer waits for the test.
struct CouponAnswers {
    std::optional<QString> refusal;
    std::optional<IssuedCoupon> coupon;
    // Null means look-ups answer at once with the coupon field. Set it before the look-up begins,
    // since the desk tests it only on entry.
    std::shared_ptr<platform::Completer<std::optional<IssuedCoupon>>> heldLookup;
    int validations = 0;
};

inline Product product(const QString& id, double price, QStringList barcodes = {}) {
    Product p;
    p.id = id;
    p.name = id;
    p.price = price;
    p.hasVat = true;
    p.barcodes = std::move(barcodes);
    return p;
}

class TillFixture : public ::testing::Test {
protected:
    void SetUp() override {
        fx.settle();
        // The callbacks take their own shared pointers rather than this: fx is declared before
        // these members, so it is destroyed after them, and the engine may still hold the
        // callbacks then.
        auto sounds = sounds_;
        auto answers = answers_;
        fx.ctx = std::make_unique<platform::EngineContext>(
            fx.time,
            std::vector<platform::Override>{
                staffPermissionsProvider.overrideWith(
                    [](platform::Ref& ref) { return ref.watch(testRightsProvider); }),
                promotionsProvider.overrideWith(
                    [](platform::Ref& ref) { return ref.watch(testPromotionsProvider); }),
                tillCartProvider.overrideWith([sounds, answers](
                                                  platform::Ref& ref) -> std::unique_ptr<TillCart> {
                    TillController::CouponDesk desk;
                    desk.validateForRedeem = [answers](
                                                 QString, bool, QString,
                                                 double) -> QCoro::Task<std::optional<QString>> {
                        // Counted before the answer is given, so refused and accepted coupons both
                        // add one.
                        ++answers->validations;
                        co_return answers->refusal;
                    };
                    desk.lookup = [answers](QString,
                                            QString) -> QCoro::Task<std::optional<IssuedCoupon>> {
                        if (answers->heldLookup) co_return co_await *answers->heldLookup;
                        co_return answers->coupon;
                    };
                    return std::make_unique<TillController>(
                        ref, desk, [sounds](PosSoundEvent e) { sounds->append(e); });
                }),
            });
        fx.ctx->set(fx.prefs);
        fx.ctx->set(fx.kv);
        StoreSession session;
        // The session and the settings below name the same shop, shop_a; keep the two ids equal
        // when changing either.
        session.storeId = QStringLiteral("shop_a");
        session.storeName = QStringLiteral("ร้านเอ");
        cells().set(sessionProvider, std::make_shared<const StoreSession>(session));
        ShopSettings settings;
        settings.storeId = QStringLiteral("shop_a");
        settings.shopName = QStringLiteral("ร้านเอ");
        cells().set(shopSettingsProvider, settings);
        bridge_->attach(*fx.ctx);
    }

    void TearDown() override {
        // A held look-up must end before the engine does.
        if (answers_->heldLookup) answers_->heldLookup->complete(std::nullopt);
        // Runs what the completed look-up resumed while the engine still exists.
        fx.settle();
    }

    platform::ProviderContainer& cells() { return fx.ctx->providers(); }
    TillController& till() { return tillController(cells()); }
    // A reference, not a snapshot: copy the cart first to compare it before and after an action.
    const CartState& cart() { return till().cart(); }
    CatalogIndex& catalog() { return cells().read(catalogIndexProvider); }
    QList<PosSoundEvent>& sounds() { return *sounds_; }
    CouponAnswers& coupons() { return *answers_; }
    RecordingBridge& bridge() { return *bridge_; }

    void setRights(StaffPermissionSet rights) {
        cells().set(testRightsProvider, std::move(rights));
    }

    EngineFixture fx;

private:
    std::shared_ptr<QList<PosSoundEvent>> sounds_ = std::make_shared<QList<PosSoundEvent>>();
    std::shared_ptr<CouponAnswers> answers_ = std::make_shared<CouponAnswers>();
    std::shared_ptr<RecordingBridge> bridge_ = std::make_shared<RecordingBridge>();
};

}  // namespace korvanta::testing
