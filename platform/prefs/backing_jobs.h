#pragma once
// Completing a waiting caller from a writer-thread job's result; shared by
// the stores built on the preference backing.

#include "platform/async/async.h"
#include "platform/prefs/preference_backing.h"

namespace korvanta::platform {

template <typename T>
QCoro::Task<T> awaitResult(Completer<T> c) {
    co_return co_await c;
}

template <typename T>
auto completeWith(Completer<T> c) {
    return [c](JobResult<T> r) mutable {
        if (r.error)
            c.completeError(r.error);
        else
            c.complete(std::move(*r.value));
    };
}

}  // namespace korvanta::platform
