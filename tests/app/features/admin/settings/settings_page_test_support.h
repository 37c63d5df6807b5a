#pragma once
// Widget tests of the counter-service fees, customer-display images and
// online order settings screens: a themed window with a notice host around a
// navigator, a test engine on virtual time with an in-memory secure store,
// the shop's owner and a cashier with few rights, and helpers to sign in and
// read the notice shown.

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/providers/app_providers.h"
#include "app/core/ui/pos_notice.h"
#include "app/services/auth/shop_auth_store.h"
#include "app/services/settings/shop_profile_store.h"
#include "app/services/staff/staff_providers.h"
#include "app/services/staff/staff_store.h"
#include "platform/secure/secure_credential_store.h"
#include "support/screen_test.h"

namespace korvanta::testing {

inline const QString kSettingsShop = QStringLiteral("0812345678");

class SettingsPageTest : public NavigatorScreenTest {
public:
    void SetUp() override {
        NavigatorScreenTest::SetUp();
        engine.ctx->set<platform::SecureCredentialStore>(secrets);
        host = openNavigatorWithNotices(1000, 900);
        owner = put(staff(QStringLiteral("st_owner"), QStringLiteral("สมชาย"), StaffRole::owner));
        seller = put(staff(QStringLiteral("st_sell"), QStringLiteral("กานดา"), StaffRole::cashier,
                           StaffPermissionSet{StaffPermission::sell}));
    }

    static ShopStaff staff(const QString& id, const QString& name, StaffRole role,
                           std::optional<StaffPermissionSet> rights = std::nullopt) {
        ShopStaff s;
        s.id = id;
        s.storeId = kSettingsShop;
        s.name = name;
        s.role = role;
        s.pinHash = ShopAuthStore::hashPassword(QStringLiteral("1111"));
        s.permissions = rights;
        s.createdAt = platform::DateTime::local(2026, 1, 1, 9, 0, 0);
        return s;
    }
    ShopStaff put(const ShopStaff& row) {
        return engine.run(engine.ctx->providers().read(staffStoreProvider).upsert(row));
    }

    void signIn(const ShopStaff& who, const QString& storeId = kSettingsShop) {
        StoreSession s;
        s.storeId = storeId;
        s.storeName = QStringLiteral("ร้านทดสอบ");
        s.staffId = who.id;
        s.staffName = who.name;
        s.isAdmin = who.isAdmin();
        s.staffRole = who.role;
        engine.ctx->providers().set(sessionProvider, std::make_shared<const StoreSession>(s));
        runFor(20);
    }
    // The settings the page opens with: the shop's, named so the cloud
    // takes them.
    ShopSettings shop() const {
        ShopSettings s = ShopSettings::freshFor(kSettingsShop);
        s.shopName = QStringLiteral("ร้านทดสอบ");
        return s;
    }
    void publish(const ShopSettings& s) {
        engine.ctx->providers().set(shopSettingsProvider, s);
        runFor(20);
    }
    ShopSettings current() const { return engine.ctx->providers().read(shopSettingsProvider); }
    std::optional<ShopSettings> stored() {
        return engine.run(ShopProfileStore::load(*engine.ctx, kSettingsShop));
    }
    bool profileWritten() const {
        return engine.prefs->containsKey(ShopProfileStore::profileKey(kSettingsShop));
    }

    template <typename Page, typename Make>
    Page* open(Make make) {
        Page* page = make();
        nav->pushPage(page);
        runFor(100);
        return page;
    }

    // Steps, giving worker threads real time too, until done holds.
    bool waitFor(const std::function<bool()>& done, int maxSteps = 3000) {
        for (int i = 0; i < maxSteps; ++i) {
            if (done()) return true;
            step();
            QThread::msleep(1);
        }
        return done();
    }

    // PNGs of the window at 1280 x 800 and 390 x 844 under KORVANTA_SHOT_DIR
    // when set.
    void shots(const QString& name) {
        const QByteArray dir = qgetenv("KORVANTA_SHOT_DIR");
        if (dir.isEmpty()) return;
        const QSize before = window->size();
        for (const QSize size : {QSize(1280, 800), QSize(390, 844)}) {
            window->resize(size);
            runFor(50);
            window->grab().save(
                QDir(QString::fromLocal8Bit(dir))
                    .filePath(name +
                              QStringLiteral("_%1x%2.png").arg(size.width()).arg(size.height())));
        }
        window->resize(before);
        runFor(50);
    }

    QString notice() const { return host->current() ? host->current()->text : QString(); }
    void clearNotice() {
        host->hideCurrentSnackBar();
        QApplication::processEvents();
    }
    static QString text(QWidget* page, const QString& label) {
        auto* l = child<QLabel>(page, label);
        return l ? l->text() : QString();
    }
    static bool shown(QWidget* page, const QString& name) {
        QWidget* w = page->findChild<QWidget*>(name);
        return w && w->isVisibleTo(page);
    }

    std::shared_ptr<platform::MemoryCredentialStore> secrets =
        std::make_shared<platform::MemoryCredentialStore>();
    PosNoticeHost* host = nullptr;
    ShopStaff owner, seller;
};

}  // namespace korvanta::testing
