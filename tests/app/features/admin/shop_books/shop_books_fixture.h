/*
 * Sets up the shared ground for page tests: SetUp builds a local cloud on the engine's clock, puts
 * its client into the context and opens the navigator window. Nobody is signed in after that; a
 * test calls signIn, which replaces the session and lets open pages follow. Input helpers send Qt
 * events straight to a widget, while top() and notice() read what is showing now. client, db and
 * host are set only once SetUp has run.
 */
#pragma once
// A signed-in shop on a navigator with notices and an in-process cloud, for
// the expense, notification and online-order pages.

#include <QKeyEvent>
#include <QMouseEvent>

#include "app/core/cloud_bootstrap.h"
#include "app/core/providers/app_cells.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/cloud/local_cloud_database.h"
#include "support/screen_test.h"

namespace korvanta::testing {

inline const QString kBooksShop = QStringLiteral("0812345678");

class ShopBooksTest : public NavigatorScreenTest {
public:
    void SetUp() override {
        NavigatorScreenTest::SetUp();
        auto backend = std::make_shared<platform::LocalCloudBackend>(engine.time);
        auto auth = std::make_shared<platform::LocalAuthBackend>(engine.time, QByteArray("k"));
        client = CloudClient::inProcess(*engine.ctx, backend, auth);
        engine.ctx->set<CloudClient>(client);
        // The very database the client uses, so a fault injected here hits the pages' own pulls.
        db = std::dynamic_pointer_cast<platform::LocalCloudDatabase>(client->database);
        host = openNavigatorWithNotices(1100, 800);
    }
    void signIn(const QString& storeId = kBooksShop,
                const QString& staffName = QStringLiteral("สมศรี")) {
        // An empty storeId gives a session without a shop.
        StoreSession s;
        s.storeId = storeId;
        s.staffId = QStringLiteral("st_1");
        s.staffName = staffName;
        engine.ctx->providers().set(sessionProvider, std::make_shared<const StoreSession>(s));
        runFor(20);
    }
    QWidget* top() { return nav->currentRoute() ? nav->currentRoute()->widget() : nullptr; }
    QString notice() { return host->current() ? host->current()->text : QString(); }

    // Types text key by key, so the field's validator applies.
    static void keyIn(QWidget* edit, const QString& text) {
        for (const QChar ch : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(edit, &press);
        }
    }
    // A press and release at a point of a view's viewport.
    void tapAt(QWidget* viewport, QPoint at) {
        for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            // As Qt reports it, the button that changed is the left one in both events, but on
            // release it is no longer among those held down.
            QMouseEvent e(type, QPointF(at), viewport->mapToGlobal(QPointF(at)), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
            QApplication::sendEvent(viewport, &e);
        }
        runFor(50);
    }
    // The shown dialog named name, or null.
    static QDialog* shownDialog(const QString& name) {
        // allWidgets also lists hidden widgets, so a closed dialog of the same name is passed
        // over.
        for (QWidget* w : QApplication::allWidgets())
            if (w->objectName() == name && w->isVisible()) return qobject_cast<QDialog*>(w);
        return nullptr;
    }

    std::shared_ptr<CloudClient> client;
    std::shared_ptr<platform::LocalCloudDatabase> db;
    PosNoticeHost* host = nullptr;
};

}  // namespace korvanta::testing
