#pragma once
// Widget tests of the accounting share page and the public viewer: a notice
// host around a navigator on virtual time, fake file dialogs writing real
// files in a temporary folder, a shop session and an in-process cloud on
// demand, and shares made through the real store.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

#include "app/core/cloud_bootstrap.h"
#include "app/core/providers/app_cells.h"
#include "app/core/ui/file_dialogs.h"
#include "app/core/ui/pos_notice.h"
#include "app/services/tax/accounting_share_store.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/cloud/local_cloud_database.h"
#include "support/fake_file_dialogs.h"
#include "support/screen_test.h"

namespace korvanta::testing {

inline const QString kShareShop = QStringLiteral("0812345678");
inline const QString kSharePassword = QStringLiteral("abcd1234");

class ShareScreenTest : public NavigatorScreenTest {
public:
    void SetUp() override {
        NavigatorScreenTest::SetUp();
        ASSERT_TRUE(files.isValid());
        dialogs = std::make_shared<FakeFileDialogs>();
        installFileDialogs(*engine.ctx, dialogs);
        host = openNavigatorWithNotices(1280, 800);
    }

    platform::ProviderContainer& cells() { return engine.ctx->providers(); }
    AccountingShareStore& shares() { return cells().read(accountingShareStoreProvider); }
    platform::DateTime now() { return engine.ctx->clock().now(); }

    void connectCloud() {
        backend = std::make_shared<platform::LocalCloudBackend>(engine.time);
        auto auth = std::make_shared<platform::LocalAuthBackend>(engine.time, QByteArray("k"));
        auto client = CloudClient::inProcess(*engine.ctx, backend, auth);
        engine.ctx->set<CloudClient>(client);
        db = std::dynamic_pointer_cast<platform::LocalCloudDatabase>(client->database);
    }
    void signIn(const QString& storeId = kShareShop) {
        StoreSession s;
        s.storeId = storeId;
        s.storeName = QStringLiteral("ร้านทดสอบ");
        s.staffId = QStringLiteral("owner");
        s.staffName = QStringLiteral("เจ้าของ");
        s.isAdmin = true;
        cells().set(sessionProvider, std::make_shared<const StoreSession>(s));
        runFor(20);
    }

    AccountingShareRequest request() {
        AccountingShareRequest r;
        r.storeId = kShareShop;
        r.shopName = QStringLiteral("ร้านทองดี");
        r.taxId = QStringLiteral("0105555012345");
        r.password = kSharePassword;
        r.sendAt = now();
        r.expiresAt = now().addDays(30);
        r.periodFrom = platform::DateTime::local(2026, 6, 1);
        r.periodTo = platform::DateTime::local(2026, 6, 30, 23, 59, 59);
        return r;
    }
    AccountingShare make(AccountingShareRequest r) { return engine.run(shares().create(r)); }

    template <typename Page, typename Make>
    Page* open(Make make) {
        Page* page = make();
        nav->pushPage(page);
        runFor(100);
        return page;
    }

    // Steps until done holds, for up to ms of real time: key derivations
    // run on workers.
    bool waitReal(const std::function<bool()>& done, int ms = 20000) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < ms) {
            step();
            QThread::msleep(2);
        }
        return done();
    }

    QString notice() const { return host->current() ? host->current()->text : QString(); }
    static QString text(QWidget* in, const char* label) {
        auto* l = child<QLabel>(in, label);
        return l ? l->text() : QString();
    }
    static bool has(QWidget* in, const char* name) {
        return in && in->findChild<QWidget*>(QLatin1String(name)) != nullptr;
    }
    // The next file dialog chooses this file of the temporary folder.
    QString answerWith(const QString& name) {
        const QString path = QDir(files.path()).filePath(name);
        dialogs->answer = path;
        return path;
    }
    static QByteArray readAll(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Writes the widget's picture, for a person to look at, into the folder
    // KORVANTA_TEST_PICTURES names (nothing without it).
    static void writePicture(QWidget* w, const QString& name) {
        const QString dir = qEnvironmentVariable("KORVANTA_TEST_PICTURES");
        if (dir.isEmpty()) return;
        QApplication::processEvents();
        QDir().mkpath(dir);
        w->grab().toImage().save(QDir(dir).filePath(name));
    }

    QTemporaryDir files;
    std::shared_ptr<FakeFileDialogs> dialogs;
    PosNoticeHost* host = nullptr;
    std::shared_ptr<platform::LocalCloudBackend> backend;
    std::shared_ptr<platform::LocalCloudDatabase> db;
};

}  // namespace korvanta::testing
