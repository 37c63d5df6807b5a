#pragma once
// A screen test engine for the counter services: the real till controller
// with the rights in the test's hands, a customer display that records what
// it shows and keeps one stored reply (a consume may be held open), a
// contact picker answering the test's contact, a signed-in shop and a
// navigator with a notice host.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <memory>

#include "app/core/providers/app_cells.h"
#include "app/domain/models/staff.h"
#include "app/features/common/service_contact_picker.h"
#include "app/features/till/till_cells.h"
#include "app/features/till/till_controller.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "app/services/staff/staff_cells.h"
#include "platform/async/async.h"
#include "support/customer_display_probe.h"
#include "support/screen_test.h"

namespace korvanta::testing {

inline const platform::StateProvider<StaffPermissionSet> counterRightsProvider{
    "counterRights", [](platform::Ref&) { return allStaffPermissions(); }};

using CounterBridge = DisplayRecorder;

class CounterPicker : public ServiceContactPicker {
public:
    QCoro::Task<std::optional<ServiceContact>> pick(QWidget*, ShopServiceKind kind) override {
        kinds.append(kind);
        co_return answer;
    }
    std::optional<ServiceContact> answer;
    QList<ShopServiceKind> kinds;
};

class CounterTest : public NavigatorScreenTest {
public:
    void SetUp() override {
        engine.settle();
        auto picker = picker_;
        auto noTill = noTill_;
        engine.ctx = std::make_unique<platform::EngineContext>(
            engine.time, std::vector<platform::Override>{
                             staffPermissionsProvider.overrideWith([](platform::Ref& ref) {
                                 return ref.watch(counterRightsProvider);
                             }),
                             serviceContactPickerProvider.overrideWith([picker](platform::Ref&) {
                                 return std::shared_ptr<ServiceContactPicker>(picker);
                             }),
                             tillCartProvider.overrideWith(
                                 [noTill](platform::Ref& ref) -> std::unique_ptr<TillCart> {
                                     if (*noTill) return std::make_unique<UnavailableTillCart>();
                                     return std::make_unique<TillController>(
                                         ref, TillController::CouponDesk{}, [](PosSoundEvent) {});
                                 }),
                         });
        engine.ctx->set(engine.prefs);
        engine.ctx->set(engine.kv);
        NavigatorScreenTest::SetUp();
        StoreSession session;
        session.storeId = QStringLiteral("0812345678");
        session.storeName = QStringLiteral("ร้านทดสอบ");
        cells().set(sessionProvider, std::make_shared<const StoreSession>(session));
        ShopSettings settings;
        settings.storeId = session.storeId;
        settings.shopName = QStringLiteral("ร้านทดสอบ");
        cells().set(shopSettingsProvider, settings);
        bridge_->attach(*engine.ctx);
        customer_ = std::make_unique<CustomerDisplayEngine>(engine);
        notices = openNavigatorWithNotices(900, 700);
    }

    void TearDown() override {
        // A held consume must end before the engine does.
        engine.prefs->faults().releaseWrites();
        NavigatorScreenTest::TearDown();
        customer_.reset();
    }

    platform::ProviderContainer& cells() { return engine.ctx->providers(); }
    TillController& till() { return tillController(cells()); }
    CounterBridge& bridge() { return *bridge_; }
    // The display engine, where the customer types.
    CustomerDisplayEngine& customer() { return *customer_; }
    CounterPicker& picker() { return *picker_; }
    const CustomerDisplaySnapshot& shown() { return bridge_->pushes.last(); }

    // Before the cart cell is first read: the cart is not the till's, so
    // adding to it fails.
    void withoutTill() { *noTill_ = true; }
    void setRights(StaffPermissionSet rights) {
        cells().set(counterRightsProvider, std::move(rights));
    }
    void editSettings(const std::function<void(ShopSettings&)>& edit) {
        ShopSettings s = cells().read(shopSettingsProvider);
        edit(s);
        cells().set(shopSettingsProvider, s);
    }

    // The page pushed on the navigator and its first frame run.
    template <typename P>
    P* open(P* page) {
        nav->pushPage(page);
        step();
        return page;
    }

    QString noticeText() const {
        if (!notices || !notices->current()) return {};
        return notices->current()->text;
    }
    int noticeMs() const {
        return notices && notices->current() ? notices->current()->durationMs : 0;
    }

    // Writes the widget's picture for a person to look at.
    static void writePicture(QWidget* w, const QString& name) {
        QApplication::processEvents();
        const QString dir = QDir::temp().filePath(QStringLiteral("korvanta_counter"));
        QDir().mkpath(dir);
        w->grab().toImage().save(QDir(dir).filePath(name));
    }

    PosNoticeHost* notices = nullptr;

private:
    std::shared_ptr<CounterBridge> bridge_ = std::make_shared<CounterBridge>();
    std::unique_ptr<CustomerDisplayEngine> customer_;
    std::shared_ptr<CounterPicker> picker_ = std::make_shared<CounterPicker>();
    std::shared_ptr<bool> noTill_ = std::make_shared<bool>(false);
};

}  // namespace korvanta::testing
