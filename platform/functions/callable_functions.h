#pragma once
// Callable cloud functions by name, in one region. Request and reply data
// are JSON values (what crosses the wire of a callable is JSON, so numbers
// keep their integer or double kind and maps keep their key order); the
// request is a map, the reply is whatever the function answered (a map for
// every function of this system) and the callers validate it.

#include <QCoro/QCoroTask>
#include <QString>

#include "platform/errors/errors.h"
#include "platform/json/json.h"

namespace korvanta::platform {

// A failed call. Codes are the service's lower-case names ("not-found",
// "internal", "unauthenticated", "deadline-exceeded", ...); details is the
// function's details value (a map whose "reason" the callers read) or null.
class CallableError : public PlatformError {
public:
    CallableError(QString code, QString message = {}, Json details = nullptr);
    const Json& details() const noexcept { return details_; }
    // details["reason"] when details is a map with a text reason, else empty.
    QString reason() const;
    // "[functions/<code>] <message>"
    QString toString() const override;

private:
    Json details_;
};

class CallableFunctions {
public:
    virtual ~CallableFunctions() = default;
    virtual QString region() const = 0;
    // Fails with CallableError; a request that is not a map fails
    // "invalid-argument" without a call.
    virtual QCoro::Task<Json> call(QString name, Json data) = 0;
};

}  // namespace korvanta::platform
