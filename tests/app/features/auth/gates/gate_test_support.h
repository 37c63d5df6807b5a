#pragma once
// Widget tests of the sign-in dialogs and gates: a themed window with a
// navigator inside a test engine on virtual time, optionally with an
// in-process cloud, and helpers to start a gate, wait for its dialog and
// read its answer.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QVBoxLayout>
#include <memory>
#include <optional>

#include "app/core/cloud_bootstrap.h"
#include "app/core/ui/fonts.h"
#include "app/core/ui/pos_theme.h"
#include "app/services/auth/shop_auth_store.h"
#include "platform/async/async.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/cloud/local_cloud_database.h"
#include "platform/router/navigator.h"
#include "support/engine_fixture.h"

namespace korvanta::testing {

template <typename T>
struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
};

class GateTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerBundledFonts();
        engine.time.setNow(platform::DateTime::utcOf(2026, 6, 1, 3, 0));
        window = std::make_unique<QWidget>();
        PosTheme::applyTo(window.get());
        engine.ctx->attachTo(window.get());
        nav = new platform::Navigator(window.get());
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(nav);
        home = new QWidget;
        nav->pushPage(home);
        window->resize(1000, 800);
        window->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        window.reset();
        QApplication::processEvents();
        engine.settle();
    }

    // An in-process cloud client for the engine on a fresh backend.
    void withCloud() {
        backend = std::make_shared<platform::LocalCloudBackend>(engine.time);
        auto auth = std::make_shared<platform::LocalAuthBackend>(engine.time, QByteArray("k"));
        client = CloudClient::inProcess(*engine.ctx, backend, auth);
        engine.ctx->set<CloudClient>(client);
        db = std::dynamic_pointer_cast<platform::LocalCloudDatabase>(client->database);
    }
    void putCloud(const QString& path, const platform::Json& data) {
        platform::CloudWrite w;
        w.kind = platform::CloudWrite::Kind::Set;
        w.path = path;
        w.data = platform::CloudMap::fromJson(data);
        backend->commit({w});
    }

    template <typename T>
    std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task) {
        auto out = std::make_shared<Outcome<T>>();
        platform::detach(
            [](QCoro::Task<T> t, std::shared_ptr<Outcome<T>> o) -> QCoro::Task<void> {
                try {
                    o->value.emplace(co_await std::move(t));
                } catch (...) {
                    o->error = std::current_exception();
                }
                o->done = true;
            }(std::move(task), out),
            QStringLiteral("gate under test"));
        return out;
    }

    // One step of the world: the writer thread, posted events, 10 ms.
    void step(qint64 ms = 10) {
        engine.settle();
        engine.time.advance(ms);
        QApplication::processEvents();
    }
    // The dialog of type D on top of the navigator, after up to a few
    // seconds of virtual time; null when none came.
    template <typename D = QDialog>
    D* waitDialog(int maxSteps = 1500) {
        for (int i = 0; i < maxSteps; ++i) {
            if (platform::Route* r = nav->currentRoute();
                r && r->kind() == platform::RouteKind::dialog)
                if (auto* d = qobject_cast<D*>(r->widget())) return d;
            step();
        }
        return nullptr;
    }
    template <typename T>
    T finish(const std::shared_ptr<Outcome<T>>& out, int maxSteps = 3000) {
        for (int i = 0; !out->done && i < maxSteps; ++i) step();
        if (!out->done) throw std::runtime_error("gate did not finish");
        if (out->error) std::rethrow_exception(out->error);
        return *out->value;
    }
    // Lets detached work of a dialog (calls, pulls) run.
    void runFor(qint64 ms) {
        for (qint64 t = 0; t < ms; t += 10) step();
    }

    template <typename W = QWidget>
    static W* child(QWidget* parent, const char* name) {
        W* w = parent->findChild<W*>(QString::fromLatin1(name));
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
    static void enter(QWidget* parent, const char* field) {
        if (auto* edit = child<QLineEdit>(parent, field)) Q_EMIT edit->returnPressed();
        QApplication::processEvents();
    }

    EngineFixture engine;
    std::unique_ptr<QWidget> window;
    platform::Navigator* nav = nullptr;
    QWidget* home = nullptr;
    std::shared_ptr<platform::LocalCloudBackend> backend;
    std::shared_ptr<CloudClient> client;
    std::shared_ptr<platform::LocalCloudDatabase> db;
};

}  // namespace korvanta::testing
