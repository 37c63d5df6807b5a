/*
 * Gives exceptions their text forms for logs and screens. The virtual toString() is the source for
 * what() and for errorText, and the overloads taking an exception_ptr rethrow it to reach the
 * exception inside before handing over to the reference overloads.
 */
#include "platform/errors/errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace korvanta::platform {

const char* Error::what() const noexcept {
    try {
        // Kept in a member because the caller receives a bare pointer; it holds until the next
        // what() on this object or its destruction. Building the text may throw, which a noexcept
        // function must not let out.
        what_ = toString().toStdString();
    } catch (...) {
        return "error";
    }
    return what_.c_str();
}

// Whole seconds are shown as seconds: 5000 gives "5 s", 1500 gives "1500 ms".
static QString describeLimit(qint64 ms) {
    if (ms % 1000 == 0) return QStringLiteral("%1 s").arg(ms / 1000);
    return QStringLiteral("%1 ms").arg(ms);
}

TimeoutError::TimeoutError(qint64 limitMs, QString message)
    : Error(message.isEmpty() ? QStringLiteral("Timed out after %1").arg(describeLimit(limitMs))
                              : std::move(message)),
      limitMs_(limitMs) {}

QString TimeoutError::toString() const {
    return QStringLiteral("TimeoutException after %1: %2").arg(describeLimit(limitMs_), message_);
}

QString PlatformError::toString() const { return QStringLiteral("[%1] %2").arg(code_, message_); }

QString errorText(const std::exception& e) {
    // A state error's message is the Thai text to show, without a prefix.
    if (auto* state = dynamic_cast<const StateError*>(&e)) return state->message();
    if (auto* own = dynamic_cast<const Error*>(&e)) return own->toString();
    return QString::fromUtf8(e.what());
}

QString errorText(std::exception_ptr e) {
    if (!e) return {};
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return errorText(ex);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString errorTypeName(const std::exception& e) {
    const char* raw = typeid(e).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled : raw);
    // __cxa_demangle allocates with malloc, hence free, which also accepts the null of a failed
    // call.
    std::free(demangled);
    return name;
}

QString errorTypeName(std::exception_ptr e) {
    try {
        // A null pointer skips the rethrow and ends at "unknown", as does a thrown value that is
        // no std::exception.
        if (e) std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return errorTypeName(ex);
    } catch (...) {
    }
    return QStringLiteral("unknown");
}

}  // namespace korvanta::platform
