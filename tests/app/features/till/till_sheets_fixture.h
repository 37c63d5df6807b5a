/*
 * SetUp builds a fresh engine context with three providers overridden and puts prefs and kv back
 * into it before the base SetUp runs. A session and shop settings for one and the same store are
 * written next, and the recorder is attached last. Tests then act through till(), flip the owner
 * right with setOwner(), and read the outcome from bridge() and noticeText().
 */
#pragma once
// A screen test engine for the till's sheets: the real till controller with
// every right, the customer display recorded, a signed-in shop and the
// owner flag in the test's hands; a navigator with a notice host.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <memory>

#include "app/core/providers/app_cells.h"
#include "app/features/till/till_controller.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "app/services/staff/staff_cells.h"
#include "support/customer_display_probe.h"
#include "support/screen_test.h"

namespace korvanta::testing {

// The isShopOwnerProvider override watches this cell, so setOwner() takes effect in the middle of
// a test. It starts as true.
inline const platform::StateProvider<bool> sheetsOwnerProvider{"sheetsOwner",
                                                               [](platform::Ref&) { return true; }};

using SheetsBridge = DisplayRecorder;

class TillSheetsTest : public NavigatorScreenTest {
public:
    static constexpr const char* kStore = "0812345678";

    void SetUp() override {
        // Settles the old context before the assignment below destroys it.
        engine.settle();
        engine.ctx = std::make_unique<platform::EngineContext>(
            engine.time,
            std::vector<platform::Override>{
                staffPermissionsProvider.overrideWith(
                    [](platform::Ref&) { return allStaffPermissions(); }),
                isShopOwnerProvider.overrideWith(
                    [](platform::Ref& ref) { return ref.watch(sheetsOwnerProvider); }),
                tillCartProvider.overrideWith([](platform::Ref& ref) -> std::unique_ptr<TillCart> {
                    // The coupon desk is default-made and the sound callback does nothing, so
                    // these tests need neither.
                    return std::make_unique<TillController>(ref, TillController::CouponDesk{},
                                                            [](PosSoundEvent) {});
                }),
            });
        // The context above is new, so the fixture's own prefs and kv must be handed to it before
        // the base SetUp reads from it.
        engine.ctx->set(engine.prefs);
        engine.ctx->set(engine.kv);
        NavigatorScreenTest::SetUp();
        StoreSession session;
        session.storeId = QString::fromLatin1(kStore);
        session.storeName = QStringLiteral("ร้านทดสอบ");
        cells().set(sessionProvider, std::make_shared<const StoreSession>(session));
        ShopSettings settings;
        settings.storeId = QString::fromLatin1(kStore);
        settings.shopName = QStringLiteral("ร้านทดสอบ");
        cells().set(shopSettingsProvider, settings);
        bridge_->attach(*engine.ctx);
    }

    platform::ProviderContainer& cells() { return engine.ctx->providers(); }
    TillController& till() { return tillController(cells()); }
    SheetsBridge& bridge() { return *bridge_; }
    void setOwner(bool owner) { cells().set(sheetsOwnerProvider, owner); }

    // The text of the notice showing, or empty.
    QString noticeText() const {
        if (!notices || !notices->current()) return {};
        return notices->current()->text;
    }

    // Writes the widget's picture for a person to look at.
    static void writePicture(QWidget* w, const QString& name) {
        // Handles pending events first, so that posted layout work is in the picture.
        QApplication::processEvents();
        const QString dir = QDir::temp().filePath(QStringLiteral("korvanta_sheets"));
        QDir().mkpath(dir);
        w->grab().toImage().save(QDir(dir).filePath(name));
    }

    // Not owned here. While it is null, noticeText() answers an empty string.
    PosNoticeHost* notices = nullptr;

private:
    std::shared_ptr<SheetsBridge> bridge_ = std::make_shared<SheetsBridge>();
};

}  // namespace korvanta::testing
