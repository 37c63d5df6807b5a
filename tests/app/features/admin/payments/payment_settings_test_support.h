#pragma once
// Widget tests of the payments settings page and its channels card: a
// notice host around a navigator, a test engine on virtual time with an
// in-process cloud, the shop's owner and a cashier (whose default rights
// hold the settings right) in the staff roster, and helpers to sign in,
// read the notice and find a channel.

#include <QApplication>
#include <memory>
#include <optional>

#include "app/core/cloud_bootstrap.h"
#include "app/core/providers/app_cells.h"
#include "app/core/ui/pos_notice.h"
#include "app/domain/models/payment_channel.h"
#include "app/services/auth/shop_auth_store.h"
#include "app/services/staff/staff_cells.h"
#include "app/services/staff/staff_store.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/cloud/local_cloud_database.h"
#include "support/screen_test.h"

namespace korvanta::testing {

inline const QString kPayShop = QStringLiteral("0812345678");

class PaymentSettingsTest : public NavigatorScreenTest {
public:
    void SetUp() override {
        NavigatorScreenTest::SetUp();
        backend = std::make_shared<platform::LocalCloudBackend>(engine.time);
        auto auth = std::make_shared<platform::LocalAuthBackend>(engine.time, QByteArray("k"));
        auto client = CloudClient::inProcess(*engine.ctx, backend, auth);
        engine.ctx->set<CloudClient>(client);
        db = std::dynamic_pointer_cast<platform::LocalCloudDatabase>(client->database);
        host = openNavigatorWithNotices(1280, 800);
        owner = put(staff(QStringLiteral("st_owner"), QStringLiteral("สมชาย"), StaffRole::owner));
        cashier =
            put(staff(QStringLiteral("st_cash"), QStringLiteral("กานดา"), StaffRole::cashier));
    }

    static ShopStaff staff(const QString& id, const QString& name, StaffRole role) {
        ShopStaff s;
        s.id = id;
        s.storeId = kPayShop;
        s.name = name;
        s.role = role;
        s.pinHash = ShopAuthStore::hashPassword(QStringLiteral("1111"));
        s.createdAt = platform::DateTime::local(2026, 1, 1, 9, 0, 0);
        return s;
    }
    ShopStaff put(const ShopStaff& row) {
        return engine.run(engine.ctx->providers().read(staffStoreProvider).upsert(row));
    }

    void signIn(const ShopStaff& who, const QString& storeId = kPayShop) {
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

    // The shop settings cell's channels, as another till's save would leave them.
    void setStored(QList<PaymentChannel> channels) {
        ShopSettings s = engine.ctx->providers().read(shopSettingsProvider);
        s.storeId = kPayShop;
        s.paymentChannels = std::move(channels);
        engine.ctx->providers().set(shopSettingsProvider, s);
    }
    QList<PaymentChannel> stored() {
        return engine.ctx->providers().read(shopSettingsProvider).paymentChannels;
    }

    QString notice() const { return host->current() ? host->current()->text : QString(); }
    void clearNotice() {
        host->hideCurrentSnackBar();
        QApplication::processEvents();
    }

    static QStringList ids(const QList<PaymentChannel>& list) {
        QStringList out;
        for (const PaymentChannel& c : list) out << c.id;
        return out;
    }
    static std::optional<PaymentChannel> find(const QList<PaymentChannel>& list, const char* id) {
        for (const PaymentChannel& c : list)
            if (c.id == QLatin1String(id)) return c;
        return std::nullopt;
    }
    // The built-ins without the given ids.
    static QList<PaymentChannel> builtinsWithout(const QStringList& drop) {
        QList<PaymentChannel> out;
        for (const PaymentChannel& c : PaymentChannel::builtins())
            if (!drop.contains(c.id)) out << c;
        return out;
    }

    std::shared_ptr<platform::LocalCloudBackend> backend;
    std::shared_ptr<platform::LocalCloudDatabase> db;
    PosNoticeHost* host = nullptr;
    ShopStaff owner, cashier;
};

}  // namespace korvanta::testing
