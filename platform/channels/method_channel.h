#pragma once
// Named method channels of one engine. The App calls a channel by name
// ("korvanta/customer_display", …); the host registers the handlers on each
// engine's registry. Arguments and results are ChannelValues and cross as
// copies. A call nobody serves fails with MissingPluginError; a handler that
// fails reports a PlatformError{code, message} (any other exception it
// throws arrives as PlatformError "error").
//
// Handlers: fn(const MethodCall&) answering a QCoro::Task<ChannelValue>, a
// ChannelValue (or anything that converts to one) or nothing. A handler for
// one method of a channel is looked up before the channel's own handler.

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <map>
#include <type_traits>
#include <utility>

#include "platform/channels/channel_value.h"
#include "platform/errors/errors.h"

namespace korvanta::platform {

class EngineContext;

struct MethodCall {
    QString method;
    ChannelValue arguments;
};

using MethodHandler = std::function<QCoro::Task<ChannelValue>(const MethodCall&)>;

namespace detail {
template <typename T>
struct IsChannelTask : std::false_type {};
template <typename T>
struct IsChannelTask<QCoro::Task<T>> : std::true_type {};

QCoro::Task<ChannelValue> runValueHandler(std::function<ChannelValue(const MethodCall&)> fn,
                                          MethodCall call);

template <typename F>
MethodHandler toMethodHandler(F fn) {
    using R = std::invoke_result_t<F&, const MethodCall&>;
    if constexpr (IsChannelTask<R>::value) {
        return MethodHandler(std::move(fn));
    } else if constexpr (std::is_void_v<R>) {
        return [fn = std::move(fn)](const MethodCall& call) {
            return runValueHandler(
                [fn](const MethodCall& c) mutable {
                    fn(c);
                    return ChannelValue();
                },
                call);
        };
    } else {
        return [fn = std::move(fn)](const MethodCall& call) {
            return runValueHandler(
                [fn](const MethodCall& c) mutable { return ChannelValue(fn(c)); }, call);
        };
    }
}
}  // namespace detail

class ChannelRegistry {
public:
    ChannelRegistry() = default;
    ChannelRegistry(const ChannelRegistry&) = delete;
    ChannelRegistry& operator=(const ChannelRegistry&) = delete;

    // Serves every method of channel (replacing an earlier handler).
    template <typename F>
    void setHandler(const QString& channel, F fn) {
        handlers_[channel] = detail::toMethodHandler(std::move(fn));
    }
    // Serves one method of channel.
    template <typename F>
    void setMethodHandler(const QString& channel, const QString& method, F fn) {
        methodHandlers_[{channel, method}] = detail::toMethodHandler(std::move(fn));
    }
    // Removes the channel's handler and all its method handlers.
    void removeHandler(const QString& channel);
    bool hasHandler(const QString& channel) const;

    QCoro::Task<ChannelValue> invoke(const QString& channel, const QString& method,
                                     ChannelValue arguments = {});

private:
    std::map<QString, MethodHandler> handlers_;
    std::map<std::pair<QString, QString>, MethodHandler> methodHandlers_;
};

// The App's handle to one channel of one engine.
class MethodChannel {
public:
    MethodChannel(ChannelRegistry& registry, QString name)
        : registry_(&registry), name_(std::move(name)) {}
    MethodChannel(EngineContext& engine, QString name);

    const QString& name() const { return name_; }
    QCoro::Task<ChannelValue> invokeMethod(const QString& method,
                                           ChannelValue arguments = {}) const {
        return registry_->invoke(name_, method, std::move(arguments));
    }
    // Host side: serves this channel.
    template <typename F>
    void setMethodCallHandler(F fn) const {
        registry_->setHandler(name_, std::move(fn));
    }

private:
    ChannelRegistry* registry_;
    QString name_;
};

}  // namespace korvanta::platform
