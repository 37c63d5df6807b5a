/*
 * Runs callable functions in-process by passing each call to the handler registered under its
 * name. A call is checked, waits a turn of the loop, gets the signed-in user's verified claims,
 * and only then looks up its handler and runs it under the time limit. The client may be destroyed
 * while a call is suspended, so the call carries a weak handle to it and tests that before using
 * members again.
 */
#include "platform/functions/local_callable_functions.h"

#include "platform/async/async.h"
#include "platform/auth/local_auth.h"
#include "platform/json/json.h"
#include "platform/log/log.h"

namespace korvanta::platform {

namespace {

CallableError gone() {
    return CallableError(QStringLiteral("cancelled"),
                         QStringLiteral("The functions client is gone."));
}

}  // namespace

LocalCallableFunctions::LocalCallableFunctions(QString region, Timers& timers,
                                               std::shared_ptr<LocalAuth> auth)
    : region_(std::move(region)), timers_(&timers), auth_(std::move(auth)) {}

LocalCallableFunctions::~LocalCallableFunctions() = default;

// A second registration under a name replaces the first and leaves its call count as it was.
void LocalCallableFunctions::registerHandler(const QString& name, CallableHandler handler) {
    if (!handler) throw ArgumentError(QStringLiteral("handler: must not be empty"));
    handlers_[name] = std::move(handler);
}

void LocalCallableFunctions::removeHandler(const QString& name) { handlers_.erase(name); }

int LocalCallableFunctions::callCount(const QString& name) const {
    auto it = calls_.find(name);
    return it == calls_.end() ? 0 : it->second;
}

// Narrows what a handler can throw: a CallableError passes through, and the rest is logged and
// falls out of the try to the one "internal" error at the end.
QCoro::Task<Json> LocalCallableFunctions::dispatch(CallableHandler handler,
                                                   CallableRequest request) {
    // The handler copy lives in this frame, so replacing the registration
    // during the call cannot pull its closure away.
    try {
        co_return co_await handler(request);
    } catch (const CallableError&) {
        throw;
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("callable %1 failed: %2")
                     .arg(request.name, redactDetails(errorText(e))));
    } catch (...) {
        debugLog(QStringLiteral("callable %1 failed: unknown error").arg(request.name));
    }
    throw CallableError(QStringLiteral("internal"), QStringLiteral("INTERNAL"));
}

QCoro::Task<Json> LocalCallableFunctions::call(QString name, Json data) {
    if (data.is_null()) data = Json::object();
    if (!data.is_object())
        throw CallableError(QStringLiteral("invalid-argument"),
                            QStringLiteral("The request data must be a map."));
    // The weak handle expires with the client. The timers pointer is copied too, because the
    // members cannot be read once the client has gone.
    std::weak_ptr<int> alive = alive_;
    Timers* timers = timers_;
    co_await delay(*timers, 0);
    if (alive.expired()) throw gone();

    CallableRequest request{name, std::move(data), std::nullopt};
    if (auth_ && auth_->currentUser()) {
        // This copy keeps the sign-in client alive while its token is awaited, even if this object
        // ends meanwhile.
        std::shared_ptr<LocalAuth> auth = auth_;
        QString token;
        try {
            token = (co_await auth->idToken(false)).token;
        } catch (const std::exception& e) {
            throw CallableError(QStringLiteral("unauthenticated"), errorText(e));
        }
        if (alive.expired()) throw gone();
        const auto verified = auth->backend().verifyIdToken(token);
        if (!verified)
            throw CallableError(QStringLiteral("unauthenticated"),
                                QStringLiteral("The sign-in is not valid."));
        request.auth =
            CallableAuthContext{verified->uid, verified->signInProvider, verified->claims};
    }

    // The lookup comes after the waits, so a handler registered or removed in the meantime counts.
    auto it = handlers_.find(name);
    if (it == handlers_.end())
        throw CallableError(QStringLiteral("not-found"),
                            QStringLiteral("No function named ") + name + QLatin1Char('.'));
    // Counted before the handler runs, so a call that fails or times out counts, while one refused
    // earlier does not.
    ++calls_[name];
    const qint64 limit = timeoutMs_;
    Json reply;
    try {
        reply = co_await withTimeout(*timers, dispatch(it->second, std::move(request)), limit);
    } catch (const TimeoutError&) {
        throw CallableError(QStringLiteral("deadline-exceeded"),
                            QStringLiteral("DEADLINE-EXCEEDED"));
    }
    // From here on only locals are used, so the client may end during this wait without another
    // check.
    co_await delay(*timers, 0);
    // A reply is a copy: nothing the handler keeps can change it later.
    co_return reply;
}

}  // namespace korvanta::platform
