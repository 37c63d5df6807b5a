#include "app/core/seams/customer_display_window.h"

#include <mutex>

#include "platform/log/log.h"

namespace korvanta {

QCoro::Task<bool> isSecondOpen(platform::EngineContext&) {
    // Polled every few seconds: say it once per process.
    static std::once_flag said;
    std::call_once(said, [] {
        platform::debugLog(QStringLiteral("CustomerDisplayWindow not available yet"));
    });
    co_return false;
}

}  // namespace korvanta
