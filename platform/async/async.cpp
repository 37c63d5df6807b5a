#include "platform/async/async.h"

namespace korvanta::platform {

void detach(QCoro::Task<void>&& task, const QString& what) {
    [](QCoro::Task<void> t, QString label) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const std::exception& e) {
            debugLog(label + QStringLiteral(" failed: ") + errorText(e));
        } catch (...) {
            debugLog(label + QStringLiteral(" failed: unknown error"));
        }
    }(std::move(task), what);
}

}  // namespace korvanta::platform
