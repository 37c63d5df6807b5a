#pragma once
// Widget tests of the login page and its flows: the engine's router shown
// in a themed window on virtual time, the login page registered for
// "/login", the clock-ins read back from the feed, and helpers to wait
// for the gates and dialogs the flows open.

#include <memory>
#include <vector>

#include "app/core/providers/app_cells.h"
#include "app/features/auth/login_flows.h"
#include "app/features/auth/login_page.h"
#include "app/services/auth/shop_auth_store.h"
#include "app/services/notifications/notification_store.h"
#include "app/services/routing/app_router_cell.h"
#include "platform/json/json.h"
#include "support/screen_test.h"

namespace korvanta::testing {

// A clock-in as the feed holds it.
struct ClockIn {
    bool isAdmin;
    QString name;
    QString storeId;
    bool operator==(const ClockIn&) const = default;
};

inline ShopAuthAccount accountFor(const QString& storeId, const QString& password) {
    ShopAuthAccount a;
    a.storeId = a.phone = storeId;
    a.passwordHash = password.isEmpty() ? QString() : ShopAuthStore::hashPassword(password);
    a.shopName = QStringLiteral("ร้านทดสอบ");
    a.ownerName = QStringLiteral("สมชาย");
    a.createdAt = platform::DateTime::utcOf(2026, 1, 1);
    return a;
}

class LoginTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        registerLoginPages(*engine.ctx);
    }

    // Accounts stored before the page first loads them.
    void seed(const QList<ShopAuthAccount>& accounts) {
        platform::Json list = platform::Json::array();
        for (const ShopAuthAccount& a : accounts) list.push_back(a.toJson());
        EXPECT_TRUE(engine.run(engine.prefs->setString(QLatin1String(ShopAuthStore::kStorageKey),
                                                       platform::jsonDump(list))));
    }

    LoginServices& services() { return engine.ctx->get<LoginServices>(); }
    // The feed's clock-ins, oldest first.
    std::vector<ClockIn> clockIns() {
        std::vector<ClockIn> out;
        const QList<ShopNotification> rows =
            engine.ctx->providers().read(notificationStoreProvider).items();
        for (auto it = rows.crbegin(); it != rows.crend(); ++it)
            if (it->title == QStringLiteral("เข้างาน"))
                out.push_back(
                    {it->body.contains(QStringLiteral(" · ผู้ดูแล · ")), it->actor, it->storeId});
        return out;
    }
    ShopAuthStore& accounts() { return engine.ctx->get<ShopAuthStore>(); }
    SessionPtr session() { return engine.ctx->providers().read(sessionProvider); }

    // Shows the router (at "/login") in a window of w x h.
    LoginPage* open(int w = 1280, int h = 800) {
        router = &engine.ctx->providers().read(appRouterProvider);
        placeInWindow(router->navigator());
        showWindow(w, h);
        for (int i = 0; i < 5; ++i) step();
        return page();
    }
    LoginPage* page() { return router ? qobject_cast<LoginPage*>(router->currentPage()) : nullptr; }
    platform::Navigator* nav() { return router->navigator(); }

    // The dialog of type D on top of the navigator; null when none came.
    template <typename D = QDialog>
    D* waitDialog(int maxSteps = 1500) {
        return waitDialogOn<D>(nav(), maxSteps);
    }
    bool dialogShown() { return dialogRoute(nav()) != nullptr; }

    platform::Router* router = nullptr;
};

}  // namespace korvanta::testing
