#pragma once
// Callable functions served in-process: each name dispatches to a
// registered handler (tests register fakes; the shop cloud registers its
// own). A call takes a turn of the event loop before and after the handler,
// sees the caller's verified sign-in (when a sign-in client is given and a
// user is signed in) and is limited to kDefaultTimeoutMs.
//
// Errors: a name without a handler fails "not-found"; a CallableError from
// the handler reaches the caller as it is; any other failure of the handler
// is logged here and reaches the caller as "internal" with no detail, so
// server-side faults never leak their text to the device.

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/functions/callable_functions.h"
#include "platform/time/time_source.h"

namespace korvanta::platform {

class LocalAuth;

struct CallableAuthContext {
    QString uid;
    QString signInProvider;
    Json claims = Json::object();  // every claim of the caller's ID token
};

struct CallableRequest {
    QString name;
    Json data = Json::object();
    std::optional<CallableAuthContext> auth;
};

using CallableHandler = std::function<QCoro::Task<Json>(CallableRequest request)>;

class LocalCallableFunctions final : public CallableFunctions {
public:
    static constexpr qint64 kDefaultTimeoutMs = 70000;

    LocalCallableFunctions(QString region, Timers& timers,
                           std::shared_ptr<LocalAuth> auth = nullptr);
    ~LocalCallableFunctions() override;

    QString region() const override { return region_; }
    QCoro::Task<Json> call(QString name, Json data) override;

    void registerHandler(const QString& name, CallableHandler handler);
    void removeHandler(const QString& name);
    bool hasHandler(const QString& name) const { return handlers_.count(name) > 0; }
    int callCount(const QString& name) const;
    void setTimeoutMs(qint64 ms) { timeoutMs_ = ms; }

private:
    static QCoro::Task<Json> dispatch(CallableHandler handler, CallableRequest request);

    QString region_;
    Timers* timers_;
    std::shared_ptr<LocalAuth> auth_;
    std::map<QString, CallableHandler> handlers_;
    std::map<QString, int> calls_;
    qint64 timeoutMs_ = kDefaultTimeoutMs;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace korvanta::platform
