#pragma once
// A screen test engine for the cart panel and the member picker: the real
// till controller and held bills, a signed-in shop, and a customer display
// that records pushes and answers the member-phone replies the test queues
// (or holds one until the test answers it).

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <deque>
#include <memory>

#include "app/core/providers/app_cells.h"
#include "app/features/till/held_bills_notifier.h"
#include "app/features/till/till_controller.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "app/services/members/member_cells.h"
#include "app/services/staff/staff_cells.h"
#include "platform/async/async.h"
#include "support/customer_display_probe.h"
#include "support/screen_test.h"

namespace korvanta::testing {

using PhoneReplyBridge = DisplayRecorder;

class CartScreenTest : public NavigatorScreenTest {
public:
    static constexpr const char* kStore = "0812345678";

    void SetUp() override {
        engine.settle();
        engine.ctx = std::make_unique<platform::EngineContext>(
            engine.time,
            std::vector<platform::Override>{
                staffPermissionsProvider.overrideWith(
                    [](platform::Ref&) { return allStaffPermissions(); }),
                tillCartProvider.overrideWith([](platform::Ref& ref) -> std::unique_ptr<TillCart> {
                    return std::make_unique<TillController>(ref, TillController::CouponDesk{},
                                                            [](PosSoundEvent) {});
                }),
            });
        engine.ctx->set(engine.prefs);
        engine.ctx->set(engine.kv);
        registerHeldBills(*engine.ctx);
        NavigatorScreenTest::SetUp();
        signIn(QString::fromLatin1(kStore));
        bridge_->attach(*engine.ctx);
        customer_ = std::make_unique<CustomerDisplayEngine>(engine);
    }

    void TearDown() override {
        // A held look must end before the engine does.
        engine.prefs->faults().releaseWrites();
        NavigatorScreenTest::TearDown();
        customer_.reset();
    }

    // The display engine, where the customer types.
    CustomerDisplayEngine& customer() { return *customer_; }
    // The till asks for the customer's phone, as the pay sheet does.
    void askForPhone() {
        CustomerDisplaySnapshot ask;
        ask.mode = CustomerDisplayMode::memberPhone;
        bridge_->bridge().pushLean(ask);
    }

    void signIn(const QString& storeId) {
        StoreSession session;
        session.storeId = storeId;
        session.storeName = QStringLiteral("ร้านทดสอบ");
        cells().set(sessionProvider, std::make_shared<const StoreSession>(session));
        ShopSettings settings;
        settings.storeId = storeId;
        settings.shopName = QStringLiteral("ร้านทดสอบ");
        cells().set(shopSettingsProvider, settings);
    }

    platform::ProviderContainer& cells() { return engine.ctx->providers(); }
    TillController& till() { return tillController(cells()); }
    PhoneReplyBridge& bridge() { return *bridge_; }

    QString noticeText() const {
        if (!notices || !notices->current()) return {};
        return notices->current()->text;
    }
    static QString textOf(QWidget* parent, const char* name) {
        auto* label = child<QLabel>(parent, name);
        return label ? label->text() : QString();
    }

    // Writes the widget's picture for a person to look at.
    static QString writePicture(QWidget* w, const QString& name) {
        QApplication::processEvents();
        const QString dir = QDir::temp().filePath(QStringLiteral("korvanta_cart"));
        QDir().mkpath(dir);
        const QString path = QDir(dir).filePath(name);
        w->grab().toImage().save(path);
        return path;
    }

    PosNoticeHost* notices = nullptr;

private:
    std::shared_ptr<PhoneReplyBridge> bridge_ = std::make_shared<PhoneReplyBridge>();
    std::unique_ptr<CustomerDisplayEngine> customer_;
};

}  // namespace korvanta::testing
