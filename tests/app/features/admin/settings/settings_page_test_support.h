#pragma once
// Widget tests of the counter-service fees, customer-display images and
// online order settings screens: the loyalty screens' fixture with an
// in-memory secure store, a seller with few rights, the shop's settings and
// stored profile, waits that give worker threads time, and window pictures.

#include <QDir>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>

#include "../loyalty/loyalty_page_test_support.h"
#include "app/services/settings/shop_profile_store.h"
#include "platform/secure/secure_credential_store.h"

namespace korvanta::testing {

inline const QString& kSettingsShop = kLoyaltyShop;

// The loyalty screens' window, engine and staff, with the secure store and a
// seller holding only the right to sell.
class SettingsPageTest : public LoyaltyPageTest {
public:
    void SetUp() override {
        LoyaltyPageTest::SetUp();
        engine.ctx->set<platform::SecureCredentialStore>(secrets);
        seller = put(staff(QStringLiteral("st_sell"), QStringLiteral("ก้อย"), StaffRole::cashier,
                           StaffPermissionSet{StaffPermission::sell}));
    }
    // The loyalty sign-in, moved to storeId when it is another shop.
    void signIn(const ShopStaff& who, const QString& storeId = kSettingsShop) {
        LoyaltyPageTest::signIn(who);
        if (storeId == kSettingsShop) return;
        StoreSession moved = *engine.ctx->providers().read(sessionProvider);
        moved.storeId = storeId;
        engine.ctx->providers().set(sessionProvider, std::make_shared<const StoreSession>(moved));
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

    // Also for widgets that may be absent.
    static bool shown(QWidget* page, const QString& name) {
        QWidget* w = page->findChild<QWidget*>(name);
        return w && w->isVisibleTo(page);
    }

    ShopStaff seller;
    std::shared_ptr<platform::MemoryCredentialStore> secrets =
        std::make_shared<platform::MemoryCredentialStore>();
};

}  // namespace korvanta::testing
