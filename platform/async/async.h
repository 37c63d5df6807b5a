#pragma once
// Asynchronous helpers shared by the whole program.
//
// Rules for every coroutine in the program:
// - Never capture a raw `this` across a co_await. Hold a QPointer, an
//   AliveToken or a shared_ptr, and check it after every resume.
// - Never run a nested event loop (QEventLoop::exec, QDialog::exec) in a
//   coroutine or a page: dialogs are opened with open() and their result
//   becomes a task.
// - Both engines share one event loop: a stall in one stalls the other.
// - Waiting goes through the engine's Timers (delay, withTimeout), never
//   through QTimer or QCoro::sleepFor directly, so tests run on virtual time.
//
// QCoro 0.8 tasks start eagerly, can be awaited once, and keep running to
// their end when the Task object is dropped; an exception nobody awaits is
// lost, so fire-and-forget work goes through detach(), which logs it.
// - A coroutine lambda's captures live in the closure object, not in the
//   coroutine frame: a capturing lambda called as a temporary dangles after
//   its first suspension. Pass such lambdas through runOwned(), which keeps
//   the closure in the frame, or pass the values as parameters.

#include <QCoro/QCoroTask>
#include <QString>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/time/time_source.h"

namespace korvanta::platform {

// Calls fn and keeps the closure alive until its coroutine ends.
template <typename F>
auto runOwned(F fn) -> std::invoke_result_t<F> {
    co_return co_await fn();
}

namespace detail {
template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Result shared by several awaiters.
template <typename T>
struct SharedState {
    bool done = false;
    std::optional<Stored<T>> value;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
    std::vector<std::function<void()>> listeners;

    void finish() {
        done = true;
        auto w = std::move(waiters);
        waiters.clear();
        auto l = std::move(listeners);
        listeners.clear();
        for (auto& f : l) f();
        for (auto h : w) h.resume();
    }
};

template <typename T>
struct SharedAwaiter {
    std::shared_ptr<SharedState<T>> state;
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
    T await_resume() const {
        if (state->error) std::rethrow_exception(state->error);
        if constexpr (!std::is_void_v<T>) return *state->value;
    }
};
}  // namespace detail

// A result several callers can await (a QCoro task can be awaited once).
template <typename T>
class SharedTask {
public:
    SharedTask() = default;
    explicit SharedTask(QCoro::Task<T>&& task)
        : state_(std::make_shared<detail::SharedState<T>>()) {
        drive(std::move(task), state_);
    }
    bool isValid() const { return bool(state_); }
    bool isDone() const { return state_ && state_->done; }
    bool hasError() const { return state_ && state_->error; }
    // Runs once the result is there (at once when it already is).
    void onDone(std::function<void()> fn) const {
        if (state_->done)
            fn();
        else
            state_->listeners.push_back(std::move(fn));
    }
    detail::SharedAwaiter<T> operator co_await() const { return {state_}; }
    // A fresh task for APIs that want a QCoro::Task.
    QCoro::Task<T> get() const {
        auto s = state_;
        co_return co_await detail::SharedAwaiter<T>{s};
    }
    bool sameAs(const SharedTask& o) const { return state_ == o.state_; }

private:
    template <typename>
    friend class Completer;
    explicit SharedTask(std::shared_ptr<detail::SharedState<T>> s) : state_(std::move(s)) {}

    static QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<detail::SharedState<T>> s) {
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
        s->finish();
    }
    std::shared_ptr<detail::SharedState<T>> state_;
};

// A result completed by hand (a callback, a dialog closing, a timer).
template <typename T>
class Completer {
public:
    Completer() : state_(std::make_shared<detail::SharedState<T>>()) {}
    bool isCompleted() const { return state_->done; }
    template <typename... A>
    bool complete(A&&... v) {
        if (state_->done) return false;
        state_->value.emplace(std::forward<A>(v)...);
        state_->finish();
        return true;
    }
    bool completeError(std::exception_ptr e) {
        if (state_->done) return false;
        state_->error = std::move(e);
        state_->finish();
        return true;
    }
    template <typename E>
    bool completeError(const E& e) {
        return completeError(std::make_exception_ptr(e));
    }
    SharedTask<T> future() const { return SharedTask<T>(state_); }
    detail::SharedAwaiter<T> operator co_await() const { return {state_}; }

private:
    std::shared_ptr<detail::SharedState<T>> state_;
};

// Resumes after ms on the given timers.
struct DelayAwaiter {
    Timers* timers;
    qint64 ms;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        timers->singleShot(ms, [h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};
inline DelayAwaiter delay(Timers& timers, qint64 ms) { return {&timers, ms}; }

template <typename T>
void forward(Completer<T> to, SharedTask<T> from);

// Waits for task at most ms. On time-out it throws TimeoutError(ms) and
// abandons only the wait: the operation goes on and may still finish later.
// Something must still end it (its answer, a completer its owner completes):
// an operation nothing ever resumes stays suspended, frame and all, for good.
// The timers belong to the engine and outlive its tasks.
template <typename T>
QCoro::Task<T> withTimeout(Timers& timers, QCoro::Task<T> task, qint64 ms) {
    SharedTask<T> inner(std::move(task));
    if (inner.isDone()) co_return co_await inner;
    Completer<T> result;
    const TimerId timer =
        timers.singleShot(ms, [result, ms]() mutable { result.completeError(TimeoutError(ms)); });
    Timers* t = &timers;
    inner.onDone([result, inner, timer, t] {
        if (!result.isCompleted()) t->cancel(timer);
        forward(result, inner);
    });
    co_return co_await result;
}

// The text of a failure in a log line: errorText, or a redacting form.
using ErrorDescription = QString (*)(std::exception_ptr);

namespace detail {
void logFailure(const QString& label, ErrorDescription describe, std::exception_ptr error);
}  // namespace detail

// Awaits task and answers whether it succeeded. A failure ends here: it is
// logged as "<label> failed: <error>" and never rethrown.
QCoro::Task<bool> awaitLogged(QCoro::Task<void> task, QString label,
                              ErrorDescription describe = errorText);

// The value form: the task's value, or none once its failure is logged.
template <typename T>
requires(!std::is_void_v<T>) QCoro::Task<std::optional<T>> awaitLogged(
    QCoro::Task<T> task, QString label, ErrorDescription describe = errorText) {
    try {
        co_return co_await std::move(task);
    } catch (...) {
        detail::logFailure(label, describe, std::current_exception());
    }
    co_return std::nullopt;
}

// Keeps a started coroutine alive to its end and logs its failure as
// "<what> failed: <error>".
void detach(QCoro::Task<void>&& task, const QString& what);
template <typename T>
void detach(QCoro::Task<T>&& task, const QString& what) {
    detach([](QCoro::Task<T> t) -> QCoro::Task<void> { co_await std::move(t); }(std::move(task)),
           what);
}

// Mutual exclusion by chaining: each action starts after the previous one
// ended (success or failure). An action on an idle chain starts at once,
// synchronously. The tail is dropped when the chain goes idle.
class SerialChain {
public:
    template <typename F>
    auto run(F&& fn) -> std::invoke_result_t<F> {
        using TaskT = std::invoke_result_t<F>;
        SharedTask<void> prev = slot_->tail;
        Completer<void> mine;
        SharedTask<void> tail = mine.future();
        slot_->tail = tail;
        std::weak_ptr<Slot> weak = slot_;
        tail.onDone([weak, tail] {
            if (auto s = weak.lock(); s && s->tail.sameAs(tail)) s->tail = SharedTask<void>();
        });
        return runAfter<TaskT>(std::move(prev), std::forward<F>(fn), std::move(mine));
    }
    bool isIdle() const { return !slot_->tail.isValid(); }

private:
    template <typename TaskT, typename F>
    static TaskT runAfter(SharedTask<void> prev, F fn, Completer<void> mine) {
        struct Release {
            Completer<void> c;
            ~Release() { c.complete(); }
        } release{std::move(mine)};
        if (prev.isValid() && !prev.isDone()) co_await prev;
        co_return co_await fn();
    }
    struct Slot {
        SharedTask<void> tail;
    };
    std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
};

// Callers share one in-flight run; cleared when it ends, success or failure,
// so the next call runs again.
template <typename T>
class SingleFlight {
public:
    template <typename F>
    SharedTask<T> run(F&& fn) {
        if (slot_->current.isValid() && !slot_->current.isDone()) return slot_->current;
        SharedTask<T> t(runOwned(std::forward<F>(fn)));
        if (!t.isDone()) {
            slot_->current = t;
            std::weak_ptr<Slot> weak = slot_;
            t.onDone([weak, t] {
                if (auto s = weak.lock(); s && s->current.sameAs(t)) s->current = SharedTask<T>();
            });
        }
        return t;
    }
    bool isRunning() const { return slot_->current.isValid() && !slot_->current.isDone(); }
    void reset() { slot_->current = SharedTask<T>(); }

private:
    struct Slot {
        SharedTask<T> current;
    };
    std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
};

// Liveness guard for objects that are not QObjects: a coroutine keeps a
// weak token and checks it after every resume.
class AliveToken {
public:
    AliveToken() : token_(std::make_shared<int>(0)) {}
    AliveToken(const AliveToken&) = delete;
    AliveToken& operator=(const AliveToken&) = delete;
    class Weak {
    public:
        Weak() = default;
        bool alive() const { return !token_.expired(); }
        explicit operator bool() const { return alive(); }

    private:
        friend class AliveToken;
        explicit Weak(std::weak_ptr<int> t) : token_(std::move(t)) {}
        std::weak_ptr<int> token_;
    };
    Weak weak() const { return Weak(token_); }
    // Invalidates every outstanding Weak (e.g. on sign-out).
    void renew() { token_ = std::make_shared<int>(0); }

private:
    std::shared_ptr<int> token_;
};

template <typename T>
void forward(Completer<T> to, SharedTask<T> from) {
    // Awaiting a finished shared task never suspends, so this runs inline.
    [](Completer<T> c, SharedTask<T> src) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await src;
                c.complete();
            } else {
                c.complete(co_await src);
            }
        } catch (...) {
            c.completeError(std::current_exception());
        }
    }(std::move(to), std::move(from));
}

}  // namespace korvanta::platform
