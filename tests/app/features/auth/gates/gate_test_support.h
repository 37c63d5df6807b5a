#pragma once
// Widget tests of the sign-in dialogs and gates: a themed window with a
// navigator inside a test engine on virtual time, optionally with an
// in-process cloud, and helpers to start a gate, wait for its dialog and
// read its answer.

#include <QLineEdit>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/core/cloud_bootstrap.h"
#include "platform/async/async.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/cloud/local_cloud_database.h"
#include "platform/json/json.h"
#include "support/screen_test.h"

namespace korvanta::testing {

template <typename T>
struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
};

class GateTest : public NavigatorScreenTest {
protected:
    void SetUp() override {
        NavigatorScreenTest::SetUp();
        openNavigator(1000, 800, /*withHome=*/true, /*keepMargins=*/true);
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

    template <typename T>
    T finish(const std::shared_ptr<Outcome<T>>& out, int maxSteps = 3000) {
        runUntil([&] { return out->done; }, maxSteps);
        if (!out->done) throw std::runtime_error("gate did not finish");
        if (out->error) std::rethrow_exception(out->error);
        return *out->value;
    }
    // Return pressed in the named field.
    static void enter(QWidget* parent, const char* field) {
        if (auto* edit = child<QLineEdit>(parent, field)) Q_EMIT edit->returnPressed();
        QApplication::processEvents();
    }

    std::shared_ptr<platform::LocalCloudBackend> backend;
    std::shared_ptr<CloudClient> client;
    std::shared_ptr<platform::LocalCloudDatabase> db;
};

}  // namespace korvanta::testing
