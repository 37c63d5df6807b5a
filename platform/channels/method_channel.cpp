#include "platform/channels/method_channel.h"

#include "platform/state/engine_context.h"

namespace korvanta::platform {

namespace detail {
QCoro::Task<ChannelValue> runValueHandler(std::function<ChannelValue(const MethodCall&)> fn,
                                          MethodCall call) {
    co_return fn(call);
}
}  // namespace detail

namespace {
// Only platform failures cross a channel; anything else a handler throws
// arrives as a PlatformError with the code "error".
QCoro::Task<ChannelValue> runHandler(MethodHandler handler, MethodCall call) {
    try {
        co_return co_await handler(call);
    } catch (const PlatformError&) {
        throw;
    } catch (const MissingPluginError&) {
        throw;
    } catch (const std::exception& e) {
        throw PlatformError(QStringLiteral("error"), errorText(e));
    }
}
}  // namespace

void ChannelRegistry::removeHandler(const QString& channel) {
    handlers_.erase(channel);
    std::erase_if(methodHandlers_, [&](const auto& e) { return e.first.first == channel; });
}

bool ChannelRegistry::hasHandler(const QString& channel) const {
    if (handlers_.count(channel)) return true;
    for (const auto& [key, h] : methodHandlers_)
        if (key.first == channel) return true;
    return false;
}

QCoro::Task<ChannelValue> ChannelRegistry::invoke(const QString& channel, const QString& method,
                                                  ChannelValue arguments) {
    MethodHandler handler;
    if (auto it = methodHandlers_.find({channel, method}); it != methodHandlers_.end())
        handler = it->second;
    else if (auto ch = handlers_.find(channel); ch != handlers_.end())
        handler = ch->second;
    if (!handler) {
        // Thrown from a coroutine so that the caller sees it when it awaits.
        return [](QString m, QString c) -> QCoro::Task<ChannelValue> {
            throw MissingPluginError(QStringLiteral("No implementation found for method ") + m +
                                     QStringLiteral(" on channel ") + c);
            co_return ChannelValue();
        }(method, channel);
    }
    // The handler is copied into the call, so a handler replaced or removed
    // meanwhile does not end a running call.
    return runHandler(std::move(handler), MethodCall{method, std::move(arguments)});
}

MethodChannel::MethodChannel(EngineContext& engine, QString name)
    : registry_(&engine.channels()), name_(std::move(name)) {}

}  // namespace korvanta::platform
