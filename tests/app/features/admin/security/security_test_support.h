#pragma once
// Widget tests of the shop security block: a window with a notice host
// around a navigator, the real owner accounts and staff roster on the
// preference file, and fakes behind the cards' identity operations: a cloud
// shop-password client whose callable functions the test answers (each call
// recorded), scripted Google and Apple sign-ins and a notifications flag.

#include <QDir>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/shop_scope/demo_shop.h"
#include "app/domain/build_settings.h"
#include "app/features/admin/security/security_rules.h"
#include "app/features/admin/security/settings_security_section.h"
#include "app/services/auth/shop_auth_store.h"
#include "app/services/auth/shop_password_auth_service.h"
#include "app/services/staff/staff_cells.h"
#include "app/services/staff/staff_store.h"
#include "platform/functions/callable_functions.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "support/screen_test.h"

namespace korvanta::testing {

inline const QString kSecShop = QStringLiteral("0812345678");
inline const QString kShopPassword = QStringLiteral("abcd");
inline const QString kOwnerPin = QStringLiteral("1234");
inline const QString kVersion = QStringLiteral("0f8b1c9e-5d2a-4c1b-9e7f-3a6d2b8c4e10");

struct RecordedCall {
    QString name;
    platform::Json data;
};

class SecurityTest : public NavigatorScreenTest {
public:
    void SetUp() override {
        NavigatorScreenTest::SetUp();
        host = openNavigatorWithNotices(1100, 900);
        ShopPasswordAuthBindings b;
        b.call = [this](QString name, platform::Json data) -> QCoro::Task<platform::Json> {
            calls.push_back({name, data});
            co_return answer(name, data);
        };
        b.currentUid = [this] { return cloudUid; };
        // A token names the uid it signs in.
        b.signInWithCustomToken = [this](QString token) -> QCoro::Task<std::optional<QString>> {
            cloudUid = token;
            co_return std::optional<QString>(token);
        };
        b.watchUid = [](std::function<void(const QString&)>, std::function<void()>) {
            return std::function<void()>([] {});
        };
        b.requireCloud = [](QString) -> QCoro::Task<void> { co_return; };
        b.isDeviceOnly = [this](QString) -> QCoro::Task<bool> { co_return deviceOnly; };
        passwordAuth = std::make_shared<ShopPasswordAuthService>(engine.ctx->timers(), b);
        SecurityServices& s = services();
        s.passwordAuth = [this] { return passwordAuth; };
        s.signInWithGoogle = [this]() -> QCoro::Task<std::optional<SocialAuthResult>> {
            ++socialSignIns;
            // A copy: a returned lvalue would be moved from.
            co_return std::optional<SocialAuthResult>(signInAnswer);
        };
        s.signInWithApple = s.signInWithGoogle;
        s.notificationsOptedIn = [this]() -> QCoro::Task<bool> { co_return optedIn; };
        s.setNotificationsOptedIn = [this](bool on) -> QCoro::Task<void> {
            optedIn = on;
            co_return;
        };
        SocialAuthResult google;
        google.provider = QStringLiteral("google");
        google.email = QStringLiteral("owner@example.com");
        google.uid = cloudUid;
        signInAnswer = google;
    }

    SecurityServices& services() { return engine.ctx->get<SecurityServices>(); }
    ShopAuthStore& accounts() { return engine.ctx->get<ShopAuthStore>(); }
    StaffStore& staff() { return engine.ctx->providers().read(staffStoreProvider); }

    // The shop's owner account as stored before the store loads.
    ShopAuthAccount account(const QString& storeId = kSecShop) const {
        ShopAuthAccount a;
        a.storeId = a.phone = storeId;
        a.passwordHash = ShopAuthStore::hashPassword(kShopPassword);
        a.shopName = QStringLiteral("ร้านทดสอบ");
        a.ownerName = QStringLiteral("สมชาย");
        a.createdAt = platform::DateTime::utcOf(2026, 1, 2, 3, 4, 5);
        return a;
    }
    void seedAccounts(const QList<ShopAuthAccount>& list) {
        platform::Json out = platform::Json::array();
        for (const ShopAuthAccount& a : list) out.push_back(a.toJson());
        engine.run(engine.prefs->setString(QLatin1String(ShopAuthStore::kStorageKey),
                                           platform::jsonDump(out)));
        engine.run(accounts().hydrate());
    }
    ShopStaff member(const QString& id, StaffRole role, const QString& storeId = kSecShop,
                     bool active = true) {
        ShopStaff s;
        s.id = id;
        s.storeId = storeId;
        s.name = id == QLatin1String("st_owner") ? QStringLiteral("สมชาย") : id;
        s.role = role;
        s.pinHash = ShopAuthStore::hashPassword(kOwnerPin);
        s.active = active;
        s.createdAt = platform::DateTime::local(2026, 1, 1, 9, 0, 0);
        return engine.run(staff().upsert(s));
    }
    // One shop with its owner and a cashier.
    void seedShop(std::optional<ShopAuthAccount> a = std::nullopt) {
        seedAccounts({a ? *a : account()});
        owner = member(QStringLiteral("st_owner"), StaffRole::owner);
        cashier = member(QStringLiteral("st_cash"), StaffRole::cashier);
    }
    void signIn(const ShopStaff& who, const QString& storeId = kSecShop) {
        StoreSession s;
        s.storeId = storeId;
        s.storeName = QStringLiteral("ร้านทดสอบ");
        s.staffId = who.id;
        s.staffName = who.name;
        s.isAdmin = who.isAdmin();
        s.staffRole = who.role;
        engine.ctx->providers().set(sessionProvider, std::make_shared<const StoreSession>(s));
        runFor(30);
    }

    // A page holding one W of the engine, pushed on the navigator.
    template <typename W>
    W* pushCard() {
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        auto* card = new W(*engine.ctx, page);
        column->addWidget(card);
        column->addStretch(1);
        nav->pushPage(page);
        runFor(100);
        return card;
    }
    ShopSecurityCards* openBlock() { return block = pushCard<ShopSecurityCards>(); }

    // The answer of the fake cloud: answerFor when set, else unreachable.
    platform::Json answer(const QString& name, const platform::Json& data) {
        if (answerFor) return answerFor(name, data);
        throw platform::CallableError(QStringLiteral("unavailable"));
    }
    // The data of the last call of that name (null when none).
    const platform::Json& callNamed(const char* name) const {
        static const platform::Json none;
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->name == QLatin1String(name)) return it->data;
        return none;
    }
    int callsNamed(const char* name) const {
        int n = 0;
        for (const RecordedCall& c : calls) n += c.name == QLatin1String(name);
        return n;
    }

    // Steps, giving worker threads (the hash checks) real time too.
    bool waitFor(const std::function<bool()>& done, int maxSteps = 3000) {
        for (int i = 0; i < maxSteps; ++i) {
            if (done()) return true;
            step();
            QThread::msleep(1);
        }
        return done();
    }
    QString notice() const { return host->current() ? host->current()->text : QString(); }
    int noticeMs() const { return host->current() ? host->current()->durationMs : -1; }

    // PNG of the window (or of what) under KORVANTA_SHOT_DIR when set.
    void shot(const QString& name, QWidget* what = nullptr) {
        const QByteArray dir = qgetenv("KORVANTA_SHOT_DIR");
        if (dir.isEmpty()) return;
        runFor(50);
        (what ? what : window.get())
            ->grab()
            .save(QDir(QString::fromLocal8Bit(dir)).filePath(name + ".png"));
    }
    static bool shown(QWidget* root, const QString& name) {
        QWidget* w = root->findChild<QWidget*>(name);
        return w && w->isVisibleTo(root);
    }
    // No typed secret in any captured log line.
    void expectNothingLogged(const QStringList& secrets) const {
        for (const QString& line : log.lines())
            for (const QString& s : secrets) EXPECT_FALSE(line.contains(s)) << line.toStdString();
    }

    platform::LogCapture log;
    PosNoticeHost* host = nullptr;
    ShopSecurityCards* block = nullptr;
    std::shared_ptr<ShopPasswordAuthService> passwordAuth;
    std::function<platform::Json(const QString&, const platform::Json&)> answerFor;
    std::vector<RecordedCall> calls;
    QString cloudUid = QStringLiteral("google-owner-uid");
    bool deviceOnly = false;
    bool optedIn = true;
    std::optional<SocialAuthResult> signInAnswer;
    int socialSignIns = 0;
    ShopStaff owner, cashier;
};

}  // namespace korvanta::testing
