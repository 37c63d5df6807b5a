#include "platform/async/async.h"

namespace korvanta::platform {

namespace detail {

void logFailure(const QString& label, ErrorDescription describe, std::exception_ptr error) {
    debugLog(label + QStringLiteral(" failed: ") + describe(error));
}

}  // namespace detail

QCoro::Task<bool> awaitLogged(QCoro::Task<void> task, QString label, ErrorDescription describe) {
    try {
        co_await std::move(task);
        co_return true;
    } catch (...) {
        detail::logFailure(label, describe, std::current_exception());
    }
    co_return false;
}

void detach(QCoro::Task<void>&& task, const QString& what) {
    // A dropped task still runs to its end; awaitLogged keeps its failure.
    awaitLogged(std::move(task), what);
}

}  // namespace korvanta::platform
