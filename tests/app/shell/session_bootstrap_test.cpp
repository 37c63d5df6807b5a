/*
 * Checks how the root widget starts the app: it paints a splash at once, picks up the saved
 * session while the engine runs, and then holds either the full app or only the customer display.
 * The initial route, set in the context before the widget is built, chooses between the two. A
 * test saves a session if it needs one, starts the root, and waits for readiness before it reads
 * the session and the child widgets.
 */
#include "app/shell/session_bootstrap.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include "app/core/providers/app_cells.h"
#include "app/services/auth/session_persistence.h"
#include "app/services/routing/app_router_cell.h"
#include "app/shell/korvanta_app.h"
#include "platform/log/log.h"
#include "support/engine_fixture.h"

namespace korvanta {
namespace {

using testing::EngineFixture;

class SessionBootstrapTest : public ::testing::Test {
protected:
    EngineFixture fx;

    // The route has to be in the context before the constructor runs, since
    // isCustomerDisplayOnly() is checked straight after it. The caller owns the root; as a local
    // of the test it is destroyed before fx, whose context it was built on.
    std::unique_ptr<SessionBootstrap> start(const QString& initialRoute = {}) {
        fx.ctx->set(std::make_shared<PlatformInitialRoute>(PlatformInitialRoute{initialRoute}));
        auto root = std::make_unique<SessionBootstrap>(*fx.ctx);
        fx.ctx->attachTo(root.get());
        root->resize(800, 600);
        return root;
    }
    // Turns the engine up to 2000 times, 10 ms of its clock each, so 20 s at most. A failed ASSERT
    // only leaves this helper; the test itself would go on.
    void waitReady(SessionBootstrap& root) {
        for (int i = 0; i < 2000 && !root.isReady(); ++i) {
            fx.settle();
            fx.time.advance(10);
        }
        ASSERT_TRUE(root.isReady());
        fx.settle();
        QApplication::processEvents();
    }
    // Samples the middle column but only 8 pixels from the top, so it reads the background near
    // the edge. grab() renders the widget even though it was never shown.
    QColor centre(QWidget& w) {
        QApplication::processEvents();
        const QImage img = w.grab().toImage();
        return img.pixelColor(img.width() / 2, 8);
    }
    static StoreSession shopSession() {
        StoreSession s;
        s.storeId = QStringLiteral("0812345678");
        s.storeName = QStringLiteral("ร้านทดสอบ");
        s.staffId = QStringLiteral("st_1");
        s.staffName = QStringLiteral("เจ้าของ");
        s.isAdmin = true;
        s.staffRole = StaffRole::owner;
        return s;
    }
};

TEST_F(SessionBootstrapTest, NoSavedSessionShowsWhiteSplashThenLogin) {
    auto root = start();
    EXPECT_FALSE(root->isReady());
    EXPECT_EQ(centre(*root), QColor(Qt::white));
    EXPECT_EQ(root->windowTitle(), QStringLiteral("KORVANTA"));
    waitReady(*root);
    EXPECT_NE(root->findChild<KorvantaApp*>(), nullptr);
    EXPECT_EQ(fx.ctx->providers().read(sessionProvider), nullptr);
    EXPECT_EQ(fx.ctx->providers().read(appRouterProvider).location(), QStringLiteral("/login"));
}

TEST_F(SessionBootstrapTest, SavedSessionLandsOnBootWithCatalogNotReady) {
    fx.run(fx.ctx->get<SessionPersistence>().saveShop(shopSession()));
    // Set to true first, so the false read below must come from the start-up and not from a
    // default.
    fx.ctx->providers().set(catalogReadyProvider, true);
    auto root = start();
    waitReady(*root);
    const SessionPtr session = fx.ctx->providers().read(sessionProvider);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->storeId, QStringLiteral("0812345678"));
    EXPECT_FALSE(fx.ctx->providers().read(catalogReadyProvider));
    fx.settle();
    QApplication::processEvents();
    EXPECT_EQ(fx.ctx->providers().read(appRouterProvider).location(), QStringLiteral("/boot"));
}

TEST_F(SessionBootstrapTest, CustomerDisplayLaunchShowsRedSplashThenOnlyTheDisplay) {
    fx.run(fx.ctx->get<SessionPersistence>().saveShop(shopSession()));
    // Blanks around the route must not keep it from being recognised.
    auto root = start(QStringLiteral(" /customer-display "));
    EXPECT_TRUE(root->isCustomerDisplayOnly());
    EXPECT_EQ(centre(*root), QColor(0xB7, 0x1C, 0x1C));
    EXPECT_EQ(root->windowTitle(), QStringLiteral("KORVANTA · จอลูกค้า"));
    waitReady(*root);
    EXPECT_EQ(root->findChild<KorvantaApp*>(), nullptr);
    EXPECT_NE(root->findChild<QWidget*>(QStringLiteral("customer_display_root")), nullptr);
    EXPECT_NE(fx.ctx->providers().read(sessionProvider), nullptr);
    // Unlike the full app, which starts with this flag false, the display has it true once ready.
    EXPECT_TRUE(fx.ctx->providers().read(catalogReadyProvider));
}

}  // namespace
}  // namespace korvanta
