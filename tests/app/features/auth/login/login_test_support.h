#pragma once
// Widget tests of the login page and its flows: the engine's router shown
// in a themed window on virtual time, the login page registered for
// "/login", a recorder in place of the clock-in seam, and helpers to wait
// for the gates and dialogs the flows open.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "app/core/providers/app_providers.h"
#include "app/core/routing/app_router.h"
#include "app/core/seams/staff_clock_in.h"
#include "app/core/ui/fonts.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/auth/login_flows.h"
#include "app/features/auth/login_page.h"
#include "app/services/auth/shop_auth_store.h"
#include "platform/router/navigator.h"
#include "support/engine_fixture.h"

namespace korvanta::testing {

struct ClockInRecorder : StaffClockIn {
    struct Entry {
        bool isAdmin;
        QString name;
        QString storeId;
        bool operator==(const Entry&) const = default;
    };
    void logStaffClockIn(bool isAdmin, QString name, QString storeId) override {
        entries.push_back({isAdmin, name, storeId});
    }
    std::vector<Entry> entries;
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

class LoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerBundledFonts();
        engine.time.setNow(platform::DateTime::utcOf(2026, 6, 1, 3, 0));
        window = std::make_unique<QWidget>();
        PosTheme::applyTo(window.get());
        engine.ctx->attachTo(window.get());
        clockIns = std::make_shared<ClockInRecorder>();
        engine.ctx->set<StaffClockIn>(clockIns);
        registerLoginPages(*engine.ctx);
    }
    void TearDown() override {
        window.reset();
        QApplication::processEvents();
        engine.settle();
    }

    // Accounts stored before the page first loads them.
    void seed(const QList<ShopAuthAccount>& accounts) {
        platform::Json list = platform::Json::array();
        for (const ShopAuthAccount& a : accounts) list.push_back(a.toJson());
        EXPECT_TRUE(engine.run(
            engine.prefs->setString(QLatin1String(ShopAuthStore::kStorageKey), platform::jsonDump(list))));
    }

    LoginServices& services() { return engine.ctx->get<LoginServices>(); }
    ShopAuthStore& accounts() { return engine.ctx->get<ShopAuthStore>(); }
    SessionPtr session() { return engine.ctx->providers().read(sessionProvider); }

    // Shows the router (at "/login") in a window of w x h.
    LoginPage* open(int w = 1280, int h = 800) {
        router = &engine.ctx->providers().read(appRouterProvider);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(router->navigator());
        window->resize(w, h);
        window->show();
        for (int i = 0; i < 5; ++i) step();
        return page();
    }
    LoginPage* page() { return router ? qobject_cast<LoginPage*>(router->currentPage()) : nullptr; }
    platform::Navigator* nav() { return router->navigator(); }

    // One step of the world: the writer thread, posted events, 10 ms.
    void step(qint64 ms = 10) {
        engine.settle();
        engine.time.advance(ms);
        QApplication::processEvents();
    }
    bool runUntil(const std::function<bool()>& done, int maxSteps = 1500) {
        for (int i = 0; i < maxSteps; ++i) {
            if (done()) return true;
            step();
        }
        return done();
    }
    // The dialog of type D on top of the navigator; null when none came.
    template <typename D = QDialog>
    D* waitDialog(int maxSteps = 1500) {
        D* found = nullptr;
        runUntil(
            [&] {
                platform::Route* r = nav()->currentRoute();
                if (r && r->kind() == platform::RouteKind::dialog) found = qobject_cast<D*>(r->widget());
                return found != nullptr;
            },
            maxSteps);
        return found;
    }
    bool dialogShown() {
        platform::Route* r = nav()->currentRoute();
        return r && r->kind() == platform::RouteKind::dialog;
    }

    template <typename W = QWidget>
    static W* child(QWidget* parent, const char* name) {
        W* w = parent ? parent->findChild<W*>(QString::fromLatin1(name)) : nullptr;
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    static void type(QWidget* parent, const char* field, const QString& text) {
        if (auto* edit = child<QLineEdit>(parent, field)) edit->setText(text);
    }
    static void press(QWidget* parent, const char* button) {
        if (auto* b = child<QAbstractButton>(parent, button)) b->click();
        QApplication::processEvents();
    }

    EngineFixture engine;
    std::unique_ptr<QWidget> window;
    platform::Router* router = nullptr;
    std::shared_ptr<ClockInRecorder> clockIns;
};

}  // namespace korvanta::testing
