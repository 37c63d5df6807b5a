/*
 * Decides whether a failed cloud call is worth another try and prepares that try. Errors are
 * sorted by type for time-outs and by words in their text for the rest: a permission error leads
 * to one refresh of the cloud access, a transient one to a growing random wait. For afterFailure,
 * returning means that the caller may try again, and throwing means that it must give up.
 * Refreshes share one running task and a recent result kept in CloudFrameState, so many failing
 * calls do not each start their own.
 */
#include "app/services/sync/cloud_retry.h"

#include <QStringList>
#include <cmath>

#include "app/core/cloud_bootstrap.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "platform/ids/ids.h"
#include "platform/log/log.h"

namespace korvanta {

using platform::EngineContext;
using platform::errorText;

namespace {

// The comparison is case-sensitive, so callers pass lowered text and the words must be written in
// lower case.
bool containsAny(const QString& lower, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (lower.contains(QLatin1String(w))) return true;
    return false;
}

// Finds the type by throwing the error again, so the pointer must not be null.
bool isTimeout(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::TimeoutError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Gives a value from 0 up to but not including 1. The span is 2^30, which a double holds exactly;
// a draw of 536870912 gives 0.5.
double defaultRandom() {
    constexpr quint32 kSpan = 1u << 30;
    return double(platform::secureRandomBelow(kSpan)) / double(kSpan);
}

// An attempt of the refresh that counts as false on any failure or time-out.
QCoro::Task<bool> boundedAccessStep(platform::Timers& timers, QCoro::Task<bool> step) {
    try {
        const bool ok =
            co_await platform::withTimeout(timers, std::move(step), kCloudAccessStepTimeoutMs);
        co_return ok;
    } catch (...) {
        platform::debugLog(QStringLiteral("cloud access refresh step failed (%1)")
                               .arg(platform::errorTypeName(std::current_exception())));
        co_return false;
    }
}

QCoro::Task<bool> freshIdToken(std::shared_ptr<platform::CloudAuth> auth) {
    // Holds its own share of the auth object across the wait. Nobody signed in counts as a failed
    // step, not as an error.
    if (!auth || !auth->currentUser()) co_return false;
    const platform::IdTokenResult token = co_await auth->idToken(true);
    co_return !token.token.isEmpty();
}

QCoro::Task<bool> runAccessRefresh(EngineContext& ctx) {
    auto& state = ctx.get<CloudFrameState>();
    // The state may be gone once the two steps end, so it is written only while this weak handle
    // still holds.
    const auto alive = state.alive.weak();
    CloudClient* client = cloudClient(ctx);
    std::shared_ptr<platform::CloudAuth> auth = client ? client->auth : nullptr;
    platform::Timers& timers = ctx.timers();
    // Both start at once; either fresh token is enough.
    QCoro::Task<bool> attestation = boundedAccessStep(timers, ensureAttestationReady(ctx, true));
    QCoro::Task<bool> identity = boundedAccessStep(timers, freshIdToken(std::move(auth)));
    // Both tasks are already running, so waiting for them in turn takes about as long as the
    // slower one, not the sum.
    const bool attested = co_await std::move(attestation);
    const bool identified = co_await std::move(identity);
    const bool result = attested || identified;
    if (alive) {
        // A failed refresh is remembered too, so calls within the reuse time get false without a
        // new attempt.
        state.lastRefresh = result;
        state.lastRefreshAtMs = ctx.clock().elapsedMs();
    }
    co_return result;
}

}  // namespace

// Matches words because errors reach this point as text: "HTTP 503" counts as transient through
// "503", while "permission-denied" contains none of the words.
bool isTransientCloudError(const std::exception& error) {
    const QString lower = errorText(error).toLower();
    return containsAny(
        lower, {"unavailable", "deadline-exceeded", "deadline_exceeded", "resource-exhausted",
                "resource_exhausted", "aborted", "cancelled", "network", "socket", "timeout",
                "timed out", "connection", "503", "500", "429"});
}

bool isTransientCloudError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return isTransientCloudError(e);
    } catch (...) {
        // Something thrown that is no std::exception has no text to judge, so it is not retried.
        return false;
    }
}

QCoro::Task<bool> refreshCloudAccess(EngineContext& ctx) {
    if (!cloudClient(ctx)) co_return false;
    auto& state = ctx.get<CloudFrameState>();
    // The kept result is used only while no refresh is running; otherwise the caller joins that
    // run and gets the newer answer. Age is measured on the elapsed clock.
    if (!state.refreshFlight.isRunning() && state.lastRefresh &&
        ctx.clock().elapsedMs() - state.lastRefreshAtMs < kCloudAccessRefreshReuseMs) {
        const bool reused = *state.lastRefresh;
        co_return reused;
    }
    platform::SharedTask<bool> run =
        state.refreshFlight.run([&ctx] { return runAccessRefresh(ctx); });
    const bool result = co_await run;
    co_return result;
}

CloudAccessRefresh cloudAccessRefresh(EngineContext& ctx) {
    // Captures the context by reference, so it must outlive the returned function.
    return [&ctx] { return refreshCloudAccess(ctx); };
}

QString safeCloudDiagnostic(const QString& text) {
    // Secrets are removed before the text is cut, because one cut in half might no longer be
    // recognised. A shortened text is one character longer than the limit, for the ellipsis.
    QString t = platform::redactSecrets(text);
    if (t.size() > kCloudDiagnosticMaxLength) t = t.left(kCloudDiagnosticMaxLength) + QChar(0x2026);
    return t;
}

QString cloudLogError(std::exception_ptr error) { return safeCloudDiagnostic(errorText(error)); }
QString cloudLogError(const std::exception& error) { return safeCloudDiagnostic(errorText(error)); }

// The base class is built first, so the message reads both arguments before they are moved into
// the members.
CloudSyncStepException::CloudSyncStepException(QString stepLabel, std::exception_ptr inner)
    : platform::Error(stepLabel + QStringLiteral(": ") + errorText(inner)),
      step(std::move(stepLabel)),
      error(std::move(inner)) {}

namespace detail {

CloudRetryLoop::CloudRetryLoop(EngineContext& ctx, CloudRetryOptions options)
    : ctx_(&ctx), options_(std::move(options)) {}

platform::Timers& CloudRetryLoop::timers() const { return ctx_->timers(); }

QCoro::Task<void> CloudRetryLoop::requireScope() {
    if (!options_.storeId) co_return;
    const QString id = *options_.storeId;
    co_await ctx_->get<LocalShopCloudScope>().requireCloud(id);
}

QCoro::Task<void> CloudRetryLoop::afterFailure(int attempt, std::exception_ptr error) {
    // With maxAttempts 3, a failure at attempt 3 is rethrown without a refresh or a wait.
    const bool last = attempt >= options_.maxAttempts;
    if (!isTimeout(error)) {
        const QString lower = errorText(error).toLower();
        const bool permission =
            containsAny(lower, {"permission-denied", "permission_denied", "unauthenticated"});
        // Allowed once per loop and not on the last attempt, when no call would follow to use the
        // new access. The next try starts without a delay; a later permission error goes through
        // the transient test below.
        if (permission && !refreshUsed_ && options_.refreshAccess && !last) {
            bool refreshed = false;
            try {
                refreshed = co_await platform::withTimeout(
                    timers(), platform::runOwned(options_.refreshAccess),
                    kCloudRetryRefreshTimeoutMs);
            } catch (...) {
                platform::debugLog(
                    QStringLiteral("%1 access refresh failed (%2)")
                        .arg(options_.label, platform::errorTypeName(std::current_exception())));
                refreshed = false;
            }
            // The caller gets the original permission error, not the reason why the refresh
            // failed.
            if (!refreshed) std::rethrow_exception(error);
            refreshUsed_ = true;
            co_return;
        }
        if (!isTransientCloudError(error) || last) std::rethrow_exception(error);
    } else if (last) {
        std::rethrow_exception(error);
    }

    // The logged time is the upper bound of the coming wait; the random part is drawn afterwards.
    platform::debugLog(QStringLiteral("%1 retry %2/%3 after %4ms: %5")
                           .arg(options_.label)
                           .arg(attempt)
                           .arg(options_.maxAttempts)
                           .arg(baseMs_)
                           .arg(cloudLogError(error)));
    auto& state = ctx_->get<CloudFrameState>();
    double r = state.random ? state.random() : defaultRandom();
    // Must come before the clamp, which lets NaN through, and rounding NaN has no defined result.
    if (!std::isfinite(r)) r = 0.5;
    r = std::clamp(r, 0.0, 1.0);
    // Waits between half and all of the base: with 1000 ms and r = 0.5 the factor is 0.75, giving
    // 750000 microseconds or 750 ms. The spread keeps clients that failed together from returning
    // together.
    const qint64 waitUs = std::llround(double(baseMs_) * 1000.0 * (0.5 + 0.5 * r));
    baseMs_ = std::min(baseMs_ * 2, kCloudRetryMaxDelayMs);
    // Timers count whole milliseconds.
    co_await platform::delay(timers(), (waitUs + 500) / 1000);
}

void CloudRetryLoop::exhausted() const {
    throw platform::StateError(options_.label + QStringLiteral(" failed"));
}

}  // namespace detail

}  // namespace korvanta
