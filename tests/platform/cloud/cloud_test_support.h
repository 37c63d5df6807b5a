#pragma once
// Running cloud tasks in tests, and the harness the contract tests run on:
// any CloudDatabase implementation provides two clients of one server, a
// network switch per client and the virtual time that drives them. A server
// may answer later, from another thread or a socket: the harness then waits
// in real time (bounded) until it has answered everything asked.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QThread>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "platform/cloud/cloud_database.h"
#include "platform/time/time_source.h"

namespace korvanta::platform::testing {

// A started task whose outcome can be looked at later.
template <typename T>
class Started {
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    explicit Started(QCoro::Task<T> task) : state_(std::make_shared<State>()) {
        drive(std::move(task), state_);
    }
    bool done() const { return state_->done; }
    bool failed() const { return state_->done && state_->error; }
    // The value; rethrows the task's error.
    Value get() const {
        if (!state_->done) throw std::runtime_error("task not finished");
        if (state_->error) std::rethrow_exception(state_->error);
        return *state_->value;
    }
    // The cloud error code, or nothing when it did not fail with one.
    std::optional<CloudErrorCode> errorCode() const {
        if (!failed()) return std::nullopt;
        try {
            std::rethrow_exception(state_->error);
        } catch (const CloudError& e) {
            return e.errorCode();
        } catch (...) {
            return std::nullopt;
        }
    }
    QString errorText() const { return failed() ? platform::errorText(state_->error) : QString(); }

private:
    struct State {
        bool done = false;
        std::optional<Value> value;
        std::exception_ptr error;
    };
    static QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<State> s) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                s->value.emplace();
            } else {
                s->value.emplace(co_await std::move(task));
            }
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
    }
    std::shared_ptr<State> state_;
};

template <typename T>
Started<T> start(QCoro::Task<T> task) {
    return Started<T>(std::move(task));
}

class CloudHarness {
public:
    virtual ~CloudHarness() = default;
    // Clients 0 and 1 share one server; each has its own cache.
    virtual CloudDatabase& client(int index) = 0;
    virtual void setOffline(int index, bool offline) = 0;
    virtual VirtualTimeSource& time() = 0;
    // True when the server has answered every call made so far (a server
    // that answers at once always is).
    virtual bool serverIdle() { return true; }

    // Real time the harness waits at most for a server's answers.
    static constexpr qint64 kRealWaitMs = 10000;

    CloudDatabase& db() { return client(0); }
    // Lets posted work and everything due now run, and waits for the
    // server's answers (and what they start) in real time, at most kRealWaitMs.
    void settle() {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            time().advance(0);
            if (serverIdle() || waited.elapsed() > kRealWaitMs) return;
            QThread::msleep(1);
        }
    }
    // Runs a task that needs no virtual time to pass and answers its value.
    template <typename T>
    auto run(QCoro::Task<T> task) {
        Started<T> s(std::move(task));
        settle();
        if (!s.done()) throw std::runtime_error("cloud task did not finish");
        return s.get();
    }
    // Runs a task that must fail; answers its code.
    template <typename T>
    CloudErrorCode failure(QCoro::Task<T> task, QString* text = nullptr) {
        Started<T> s(std::move(task));
        settle();
        if (!s.done()) throw std::runtime_error("cloud task did not finish");
        if (text) *text = s.errorText();
        const auto code = s.errorCode();
        if (!code) throw std::runtime_error("cloud task did not fail with a cloud error");
        return *code;
    }
};

struct CloudHarnessFactory {
    std::string name;
    std::function<std::unique_ptr<CloudHarness>()> make;
};
inline void PrintTo(const CloudHarnessFactory& f, std::ostream* os) { *os << f.name; }

}  // namespace korvanta::platform::testing

namespace korvanta::platform::testing {

// The contract every CloudDatabase implementation passes; instantiated with
// a factory per implementation.
class CloudContract : public ::testing::TestWithParam<CloudHarnessFactory> {
protected:
    void SetUp() override { h = GetParam().make(); }
    void TearDown() override { h.reset(); }
    CloudDatabase& db() { return h->db(); }
    CloudDatabase& other() { return h->client(1); }
    std::unique_ptr<CloudHarness> h;
};

inline std::string harnessName(const ::testing::TestParamInfo<CloudHarnessFactory>& info) {
    return info.param.name;
}

}  // namespace korvanta::platform::testing
