#pragma once
// The till's side of the host's customer-display window: open it, close it,
// ask whether it is open, over the host's "korvanta/customer_display"
// channel. Every host answer and failure becomes one result with a Thai
// text for the cashier; nothing raises to the caller.

#include <QCoro/QCoroFwd>
#include <QString>
#include <functional>

namespace korvanta::platform {
class EngineContext;
class ChannelValue;
}  // namespace korvanta::platform

namespace korvanta {

struct CustomerDisplayOpenResult {
    bool ok = false;
    QString message;
    // The host's reason code; "exception" when the call itself failed.
    QString reason;
    // Always false for a closing.
    bool needsOverlayPermission = false;
};

enum class CustomerDisplayCall { opening, closing };

// A host answer as the result of an opening or a closing. Throws for a map
// whose keys are not texts (the channel's maps always have text keys).
CustomerDisplayOpenResult customerDisplayResultOf(const platform::ChannelValue& answer,
                                                  CustomerDisplayCall call);

class CustomerDisplayLauncher {
public:
    static QCoro::Task<CustomerDisplayOpenResult> openSeparate(platform::EngineContext& ctx);
    static QCoro::Task<CustomerDisplayOpenResult> closeSeparate(platform::EngineContext& ctx);
};

// True only for a host answer that is exactly true; any failure is false.
QCoro::Task<bool> isSecondOpen(platform::EngineContext& ctx);
// The desktop has no permission to draw over other programs to ask for.
bool canDrawOverlay();
// Runs callback when a host calls "primaryWindowFocus" on this engine; one
// callback per engine, a later one replaces it. Served as a method handler,
// so the host's own handler of the channel stays.
void listenPrimaryWindowFocus(platform::EngineContext& ctx, std::function<void()> callback);

}  // namespace korvanta
