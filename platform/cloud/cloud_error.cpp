/*
 * Looks up the text name of a typed code and passes it to PlatformError beside the message, so
 * NotFound prints as "[cloud/not-found] ..." through toString().
 */
#include "platform/cloud/cloud_error.h"

#include "platform/json/json.h"

namespace korvanta::platform {

const char* cloudErrorCodeName(CloudErrorCode code) {
    return json::enumName(code, kCloudErrorCodeNames);
}

CloudError::CloudError(CloudErrorCode code, QString message)
    : PlatformError(QString::fromLatin1(cloudErrorCodeName(code)), std::move(message)),
      errorCode_(code) {}

QString CloudError::toString() const {
    return QStringLiteral("[cloud/%1] %2").arg(code(), message_);
}

}  // namespace korvanta::platform
