/*
 * Gives a failed callable its text form and reads the reason out of its details, answering empty
 * text when the details are no map or hold no text there.
 */
#include "platform/functions/callable_functions.h"

#include "platform/json/json.h"

namespace korvanta::platform {

// Without a message the code in capitals stands in, so "not-found" reads "NOT-FOUND".
CallableError::CallableError(QString code, QString message, Json details)
    : PlatformError(code, message.isEmpty() ? code.toUpper() : std::move(message)),
      details_(std::move(details)) {}

QString CallableError::reason() const {
    if (!details_.is_object()) return {};
    auto it = details_.find("reason");
    if (it == details_.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

QString CallableError::toString() const {
    return QStringLiteral("[functions/%1] %2").arg(code(), message_);
}

}  // namespace korvanta::platform
