#pragma once
// The frame every cloud call of the App runs in: a bounded retry loop with a
// time-out per attempt and jittered back-off, one forced credential refresh
// when the cloud refuses access, a shared in-flight read, named sync steps
// and the redaction of error texts before they are shown or logged.
//
// A time-out abandons the wait, never the work: an attempt that timed out may
// still complete later. Tasks handed to cloudRetry must therefore own what
// they touch (capture by value or shared_ptr, never a caller's locals).

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/state/engine_context.h"

namespace korvanta {

// Back-off and refresh limits of the retry loop.
inline constexpr qint64 kCloudRetryBaseDelayMs = 250;
inline constexpr qint64 kCloudRetryMaxDelayMs = 4000;
inline constexpr qint64 kCloudRetryRefreshTimeoutMs = 5000;
inline constexpr qint64 kCloudAccessRefreshReuseMs = 20000;
inline constexpr qint64 kCloudAccessStepTimeoutMs = 4000;
inline constexpr int kCloudDiagnosticMaxLength = 500;

using CloudAccessRefresh = std::function<QCoro::Task<bool>()>;

struct CloudRetryOptions {
    QString label = QStringLiteral("cloud");
    int maxAttempts = 3;
    qint64 timeoutMs = 12000;
    // When set, every attempt requires the shop's cloud scope before it
    // starts and again before its result is handed out.
    std::optional<QString> storeId;
    CloudAccessRefresh refreshAccess;
};

// Per-engine memory of the frame: the credential refresh in flight, the last
// completed refresh, and the random source of the back-off jitter.
class CloudFrameState {
public:
    CloudFrameState() = default;
    // A number in [0, 1); tests install a fixed one.
    std::function<double()> random;

    platform::SingleFlight<bool> refreshFlight;
    std::optional<bool> lastRefresh;
    qint64 lastRefreshAtMs = 0;
    platform::AliveToken alive;
};

// True for errors worth another attempt (network, overload, aborts).
bool isTransientCloudError(const std::exception& error);
bool isTransientCloudError(std::exception_ptr error);

// Forces fresh attestation and ID tokens; answers whether either came back.
// One refresh at a time per engine; a result is reused for 20 s.
QCoro::Task<bool> refreshCloudAccess(platform::EngineContext& ctx);
// refreshCloudAccess bound to the engine, for CloudRetryOptions::refreshAccess.
CloudAccessRefresh cloudAccessRefresh(platform::EngineContext& ctx);

// Redacts URLs, tokens, API keys and UUIDs and cuts to 500 characters (plus
// an ellipsis).
QString safeCloudDiagnostic(const QString& text);
// The redacted text of an error, for the error part of a log line.
QString cloudLogError(std::exception_ptr error);
QString cloudLogError(const std::exception& error);

// A failure inside a named step of a longer sync. Its text form is
// "<step>: <error text>".
class CloudSyncStepException : public platform::Error {
public:
    CloudSyncStepException(QString step, std::exception_ptr error);
    QString step;
    std::exception_ptr error;
};

namespace detail {

// The non-generic part of one cloudRetry call.
class CloudRetryLoop {
public:
    CloudRetryLoop(platform::EngineContext& ctx, CloudRetryOptions options);
    // Requires the cloud scope when a store id is given.
    QCoro::Task<void> requireScope();
    // Decides what follows a failed attempt: rethrows when the failure is
    // final, else waits (or refreshes) and returns for the next attempt.
    QCoro::Task<void> afterFailure(int attempt, std::exception_ptr error);
    // Only reached when maxAttempts is below 1.
    [[noreturn]] void exhausted() const;
    platform::Timers& timers() const;
    qint64 timeoutMs() const { return options_.timeoutMs; }
    int maxAttempts() const { return options_.maxAttempts; }

private:
    platform::EngineContext* ctx_;
    CloudRetryOptions options_;
    qint64 baseMs_ = kCloudRetryBaseDelayMs;
    bool refreshUsed_ = false;
};

}  // namespace detail

// Runs task (one call = one attempt) until it succeeds, at most maxAttempts
// times, each attempt limited to timeoutMs. Fails with the last error.
template <typename T>
QCoro::Task<T> cloudRetry(platform::EngineContext& ctx, std::function<QCoro::Task<T>()> task,
                          CloudRetryOptions options = {}) {
    detail::CloudRetryLoop loop(ctx, std::move(options));
    for (int attempt = 1; attempt <= loop.maxAttempts(); ++attempt) {
        co_await loop.requireScope();
        std::exception_ptr failure;
        if constexpr (std::is_void_v<T>) {
            bool ok = false;
            try {
                // runOwned keeps a copy of the task's closure alive for an
                // attempt that outlives this loop after a time-out.
                co_await platform::withTimeout(loop.timers(), platform::runOwned(task),
                                               loop.timeoutMs());
                ok = true;
            } catch (...) {
                failure = std::current_exception();
            }
            if (ok) {
                co_await loop.requireScope();
                co_return;
            }
        } else {
            std::optional<T> value;
            try {
                value.emplace(co_await platform::withTimeout(
                    loop.timers(), platform::runOwned(task), loop.timeoutMs()));
            } catch (...) {
                failure = std::current_exception();
            }
            if (value) {
                co_await loop.requireScope();
                co_return std::move(*value);
            }
        }
        co_await loop.afterFailure(attempt, failure);
    }
    loop.exhausted();
}

// Shares one document read between every caller (and every attempt of one
// retry loop) while it is in flight; the next call after it completes starts
// a new read. Copies share the same in-flight record.
template <typename T>
class PendingCloudRead {
public:
    explicit PendingCloudRead(std::function<QCoro::Task<T>()> read)
        : state_(std::make_shared<State>()) {
        state_->read = std::move(read);
    }

    QCoro::Task<T> call() const {
        platform::SharedTask<T> current = state_->inFlight;
        if (!current.isValid()) {
            current = platform::SharedTask<T>(platform::runOwned(state_->read));
            if (!current.isDone()) {
                state_->inFlight = current;
                std::weak_ptr<State> weak = state_;
                current.onDone([weak, current] {
                    if (auto s = weak.lock(); s && s->inFlight.sameAs(current))
                        s->inFlight = platform::SharedTask<T>();
                });
            }
        }
        return current.get();
    }
    // As a cloudRetry task.
    std::function<QCoro::Task<T>()> task() const {
        PendingCloudRead self = *this;
        return [self]() { return self.call(); };
    }
    bool isInFlight() const { return state_->inFlight.isValid(); }

private:
    struct State {
        std::function<QCoro::Task<T>()> read;
        platform::SharedTask<T> inFlight;
    };
    std::shared_ptr<State> state_;
};

// Waits for task; any failure not already named by an inner step becomes a
// CloudSyncStepException of this step.
template <typename T>
QCoro::Task<T> cloudSyncStep(QString step, QCoro::Task<T> task) {
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        try {
            co_await std::move(task);
            co_return;
        } catch (const CloudSyncStepException&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
    } else {
        std::optional<T> value;
        try {
            value.emplace(co_await std::move(task));
        } catch (const CloudSyncStepException&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        if (value) co_return std::move(*value);
    }
    throw CloudSyncStepException(std::move(step), failure);
}

}  // namespace korvanta
