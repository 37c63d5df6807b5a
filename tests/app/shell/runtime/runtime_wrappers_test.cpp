/*
 * Checks two runtimes that wrap the app's pages: one covers or banners them while a maintenance
 * switch is on, the other shows a demo banner and moves a demo shop to a new id at midnight. The
 * fixture drives both through shared state, writing the switch to an in-process cloud backend and
 * the session to a provider, then settles the engine until the widgets have caught up. The tests
 * read the outcome from label texts, grabbed pixels, clicks and the router's location.
 */
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/cloud_bootstrap.h"
#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/ui/ui_test_support.h"
#include "app/services/routing/app_router_cell.h"
#include "app/services/system/app_lifecycle.h"
#include "app/services/system/system_runtime_controller.h"
#include "app/shell/demo_daily_runtime.h"
#include "app/shell/korvanta_app.h"
#include "app/shell/system_runtime.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/json/json.h"

namespace korvanta {
namespace {

using platform::Json;

class RuntimeWrappersTest : public testing::UiTest {
protected:
    std::shared_ptr<platform::LocalCloudBackend> backend;

    void SetUp() override {
        UiTest::SetUp();
        engine.ctx->set(std::make_shared<AppLifecycle>(AppLifecycle::Manual{}));
        backend = std::make_shared<platform::LocalCloudBackend>(engine.time);
        auto auth = std::make_shared<platform::LocalAuthBackend>(engine.time, QByteArray("k"));
        engine.ctx->set<CloudClient>(CloudClient::inProcess(*engine.ctx, backend, auth));
    }
    // Commits straight to the backend behind the CloudClient and settles, so the runtime has seen
    // the switch on return. The path comes from the controller's constant, so the two can't drift
    // apart.
    void putSwitch(const Json& data) {
        platform::CloudWrite w;
        w.path = QString::fromLatin1(SystemRuntimeController::kSwitchPath);
        w.data = platform::CloudMap::fromJson(data);
        backend->commit({w});
        settleAll();
    }
    void signIn(const QString& storeId) {
        StoreSession s;
        s.storeId = storeId;
        s.storeName = QStringLiteral("ร้าน");
        s.staffId = QStringLiteral("st_1");
        engine.ctx->providers().set(sessionProvider, std::make_shared<const StoreSession>(s));
        settleAll();
    }
    // One settle may start work that needs another, so ten rounds run before Qt's queue is
    // drained; the checks that follow read widgets without waiting.
    void settleAll() {
        for (int i = 0; i < 10; ++i) engine.settle();
        QApplication::processEvents();
    }
    // Gives an empty string for a missing label and for a hidden one, so comparing with QString()
    // asserts that nothing is shown.
    QString labelText(const char* name) {
        auto* l = window->findChild<QLabel*>(QString::fromLatin1(name));
        return l && l->isVisibleTo(window.get()) ? l->text() : QString();
    }
};

TEST_F(RuntimeWrappersTest, MaintenanceCoversTheSignedOutPageAndBannersTheSignedInOne) {
    int clicks = 0;
    auto* page = new QPushButton(QStringLiteral("ขาย"));
    page->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);  // as routed pages do
    QObject::connect(page, &QPushButton::clicked, [&] { ++clicks; });
    auto* runtime = new SystemRuntime(*engine.ctx, page, window.get());
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(runtime);
    showWindow(800, 600);

    // The text "true" is not the boolean true, so the switch counts as off and nothing blocks.
    putSwitch(Json{{"maintenance", "true"}, {"message", "x"}});
    EXPECT_FALSE(runtime->view().isBlocking());
    EXPECT_EQ(labelText("system_maintenance_banner"), QString());

    // No message is sent this time, so the default text checked below has to fill in.
    putSwitch(Json{{"maintenance", true}});
    ASSERT_TRUE(runtime->view().isBlocking());
    EXPECT_EQ(labelText("system_maintenance_title"), QStringLiteral("ปิดปรับปรุงชั่วคราว"));
    EXPECT_EQ(labelText("system_maintenance_message"),
              QStringLiteral("กำลังปรับปรุงระบบ กรุณากลับมาอีกครั้ง"));
    EXPECT_EQ(labelText("system_maintenance_footer"), QStringLiteral("หน้านี้จะกลับมาเมื่อผู้ดูแลเปิดระบบ"));
    EXPECT_EQ(labelText("system_maintenance_banner"), QString());
    const QPoint onPage = page->mapTo(window.get(), page->rect().center());
    const QImage covered = testing::grabImage(window.get());
    EXPECT_EQ(testing::pixelAt(covered, 5, 5), QColor(Qt::white));
    EXPECT_EQ(testing::pixelAt(covered, 5, covered.height() - 5), QColor(Qt::white));
    // The topmost widget at the page's centre gets the click, as it would from a user; without a
    // cover this would be the page itself.
    QWidget* hit = window->childAt(onPage);
    ASSERT_NE(hit, nullptr);
    testing::click(hit, hit->mapFrom(window.get(), onPage));
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(page->isEnabled());  // no keyboard focus either

    signIn(QStringLiteral("0812345678"));
    EXPECT_FALSE(runtime->view().isBlocking());
    EXPECT_EQ(labelText("system_maintenance_title"), QString());
    EXPECT_EQ(labelText("system_maintenance_banner"),
              QStringLiteral("กำลังปรับปรุงระบบ กรุณากลับมาอีกครั้ง · ร้านที่เปิดอยู่ยังขายและซิงค์ได้"));
    const QImage banner = testing::grabImage(window.get());
    EXPECT_EQ(testing::pixelAt(banner, 3, 3),
              QColor::fromRgba(SystemMaintenanceView::kBannerColor));
    // The banner keeps to its text; the page gets the rest of the height.
    auto* bannerLabel = window->findChild<QLabel*>(QStringLiteral("system_maintenance_banner"));
    EXPECT_LT(bannerLabel->height(), 80);
    EXPECT_EQ(page->mapTo(window.get(), QPoint(0, 0)).y(), bannerLabel->height());
    // With zero layout margins the two heights add up to the window's: a 40 px banner in a 600 px
    // window would leave the page 560.
    EXPECT_EQ(page->height(), window->height() - bannerLabel->height());
    testing::click(page, page->rect().center());
    EXPECT_EQ(clicks, 1);

    putSwitch(Json{{"maintenance", true}, {"message", "ปิดระบบ 22:00"}});
    EXPECT_EQ(labelText("system_maintenance_banner"),
              QStringLiteral("ปิดระบบ 22:00 · ร้านที่เปิดอยู่ยังขายและซิงค์ได้"));
    // A message left in place must not keep the banner up once the flag is false.
    putSwitch(Json{{"maintenance", false}, {"message", "ปิดระบบ 22:00"}});
    EXPECT_EQ(labelText("system_maintenance_banner"), QString());
}

TEST_F(RuntimeWrappersTest, DemoBannerAndDayRollInTheRoutedApp) {
    registerSystemRuntime(*engine.ctx);
    registerDemoDailyRuntime(*engine.ctx);
    auto* app = new KorvantaApp(*engine.ctx, window.get());
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(app);
    showWindow(1000, 700);
    auto* demo = app->findChild<DemoDailyRuntime*>();
    ASSERT_NE(demo, nullptr);
    ASSERT_NE(demo->findChild<SystemRuntime*>(), nullptr);  // the system runtime sits inside
    settleAll();
    EXPECT_FALSE(demo->isBannerShown());

    const QString before = DemoShop::newTrialStoreId(engine.time.nowUtc());
    signIn(before);
    engine.ctx->providers().set(catalogReadyProvider, true);
    platform::Router& router = engine.ctx->providers().read(appRouterProvider);
    router.go(QStringLiteral("/till"));
    settleAll();
    ASSERT_EQ(router.location(), QStringLiteral("/till"));
    ASSERT_TRUE(demo->isBannerShown());
    EXPECT_EQ(labelText("demo_banner"),
              QStringLiteral("เดโม่ส่วนตัว · เก็บข้อมูลในเครื่อง · เข้าใหม่เริ่มต้นใหม่ · คืนค่า 00:00 น."));
    const QImage demoShot = testing::grabImage(window.get());
    EXPECT_EQ(testing::pixelAt(demoShot, 2, 2), QColor(0xFF, 0xF3, 0xE0));

    const platform::DateTime now = engine.time.nowUtc();
    // Microseconds divided by 1000 give the milliseconds to advance: from 10:00Z, the 7 hours to
    // 17:00Z are 25,200,000 ms.
    engine.time.advance((DemoShop::nextMidnight(now).micros() - now.micros()) / 1000);  // 17:00Z
    settleAll();
    const SessionPtr after = engine.ctx->providers().read(sessionProvider);
    ASSERT_TRUE(after);
    // The first 18 characters give way to the new day's id, and whatever followed them in the old
    // id is carried over, so the trial keeps its own ending across the roll.
    EXPECT_EQ(after->storeId, DemoShop::dailyStoreId(engine.time.nowUtc()) + before.mid(18));
    // The roll also takes the app off /till and back to /boot, while the new id still counts as a
    // demo shop.
    EXPECT_EQ(router.location(), QStringLiteral("/boot"));
    EXPECT_TRUE(demo->isBannerShown());

    signIn(QStringLiteral("0812345678"));
    EXPECT_FALSE(demo->isBannerShown());
}

}  // namespace
}  // namespace korvanta
