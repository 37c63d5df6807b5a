/*
 * Answers the launcher the engine holds, or else one fallback shared by the whole process, whose
 * calls complete at once with a not-ok result and an empty message.
 */
#include "app/core/seams/customer_display_launcher.h"

#include <mutex>

#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

class UnavailableCustomerDisplayLauncher : public CustomerDisplayLauncher {
public:
    QCoro::Task<CustomerDisplayLaunchResult> openSeparate() override {
        say();
        co_return CustomerDisplayLaunchResult{};
    }
    QCoro::Task<CustomerDisplayLaunchResult> closeSeparate() override {
        say();
        co_return CustomerDisplayLaunchResult{};
    }

private:
    static void say() {
        // Static, so both calls and all engines share the flag: the line is logged once per
        // process, even when calls come from several threads.
        static std::once_flag said;
        std::call_once(said, [] {
            platform::debugLog(QStringLiteral("CustomerDisplayLauncher not available yet"));
        });
    }
};

}  // namespace

CustomerDisplayLauncher& CustomerDisplayLauncher::of(platform::EngineContext& ctx) {
    if (CustomerDisplayLauncher* installed = ctx.find<CustomerDisplayLauncher>()) return *installed;
    static UnavailableCustomerDisplayLauncher none;
    return none;
}

}  // namespace korvanta
