/*
 * Builds the attestation error, whose message falls back to the code when empty.
 */
#include "platform/attestation/app_attestation.h"

namespace korvanta::platform {

AttestationError::AttestationError(QString code, QString message)
    : PlatformError(code, message.isEmpty() ? code : std::move(message)) {}

}  // namespace korvanta::platform
