#pragma once
// A wait bounded by a limit whose time-out has its own Thai text. Only the
// limit's own time-out is replaced: a time-out inside the work passes on
// with its message. The work goes on after the limit.

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <optional>

#include "platform/async/async.h"
#include "platform/errors/errors.h"

namespace korvanta {

template <typename T>
QCoro::Task<T> limitedWait(platform::Timers& timers, QCoro::Task<T> task, qint64 ms,
                           QString message) {
    using Stored = platform::detail::Stored<T>;
    struct Outcome {
        std::optional<Stored> value;
        std::exception_ptr error;
    };
    auto guarded = [](QCoro::Task<T> t) -> QCoro::Task<Outcome> {
        Outcome o;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                o.value.emplace();
            } else {
                o.value.emplace(co_await std::move(t));
            }
        } catch (...) {
            o.error = std::current_exception();
        }
        co_return o;
    }(std::move(task));
    std::optional<Outcome> outcome;
    try {
        outcome.emplace(co_await platform::withTimeout(timers, std::move(guarded), ms));
    } catch (const platform::TimeoutError&) {
        throw platform::StateError(message);
    }
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>) co_return std::move(*outcome->value);
}

}  // namespace korvanta
