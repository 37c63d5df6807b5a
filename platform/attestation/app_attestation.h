#pragma once
// App attestation: the client proves to the cloud that its requests come
// from the genuine program, through the operating system's DeviceCheck
// provider. Activate once, then fetch tokens (cached until they run out,
// or new when forced). Failures carry codes with the prefix "app-check/".

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "platform/errors/errors.h"

namespace korvanta::platform {

class AttestationError : public PlatformError {
public:
    AttestationError(QString code, QString message = {});
};

class AppAttestation {
public:
    virtual ~AppAttestation() = default;
    // Activates the DeviceCheck provider. Activating again is harmless.
    virtual QCoro::Task<void> activate() = 0;
    // The current token, or nothing when the provider gave none.
    virtual QCoro::Task<std::optional<QString>> token(bool forceRefresh = false) = 0;
};

}  // namespace korvanta::platform
