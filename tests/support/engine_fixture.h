#pragma once
// A test engine: a temporary data directory with its preference file, one
// virtual-time source for clock and timers, the preference store view and
// the asynchronous store installed in an EngineContext.

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <stdexcept>

#include "platform/async/async.h"
#include "platform/kvstore/async_key_value_store.h"
#include "platform/prefs/preference_backing.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

namespace korvanta::platform {
class MemoryCredentialStore;
}

namespace korvanta::testing {

class EngineFixture {
public:
    EngineFixture();
    // A second engine of the same process: shares the backing, nothing else.
    explicit EngineFixture(const EngineFixture& sameProcess, const char* name = "second");
    ~EngineFixture();

    platform::VirtualTimeSource time;
    std::shared_ptr<platform::PreferenceBacking> backing;
    std::shared_ptr<platform::PreferenceStore> prefs;
    std::shared_ptr<platform::AsyncKeyValueStore> kv;
    // The keychain stand-in, shared by the engines of one process.
    std::shared_ptr<platform::MemoryCredentialStore> secrets;
    std::unique_ptr<platform::EngineContext> ctx;

    // Lets the writer thread finish and delivers what is due, without moving
    // the clock; waits (in real time, bounded) while realServerBusy says a
    // real server still owes an answer.
    void settle();
    static inline bool (*realServerBusy)() = nullptr;
    // Settles (and advances virtual time by stepMs when nothing else moves)
    // until the task is done; throws when it never ends.
    template <typename T>
    T run(QCoro::Task<T> task, qint64 stepMs = 10, int maxSteps = 10000);

private:
    std::shared_ptr<QTemporaryDir> dir_;
    void install();
};

template <typename T>
T EngineFixture::run(QCoro::Task<T> task, qint64 stepMs, int maxSteps) {
    // The outcome lives on the heap and is owned by the driving coroutine
    // too: after a time-out the task may still finish (in a later settle, in
    // another test) and its driver then writes into this, never into the
    // frame of a run that has returned.
    struct Outcome {
        std::optional<platform::detail::Stored<T>> value;
        std::exception_ptr error;
        bool done = false;
    };
    const auto outcome = std::make_shared<Outcome>();
    [](QCoro::Task<T> t, std::shared_ptr<Outcome> out) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                out->value.emplace();
            } else {
                out->value.emplace(co_await std::move(t));
            }
        } catch (...) {
            out->error = std::current_exception();
        }
        out->done = true;
    }(std::move(task), outcome);
    for (int i = 0; !outcome->done && i < maxSteps; ++i) {
        settle();
        if (!outcome->done) time.advance(i < 3 ? 0 : stepMs);
    }
    if (!outcome->done) throw std::runtime_error("task did not finish");
    // A real server's notifications of what the task wrote reach the other
    // engines before the test goes on, as an in-process server's do.
    if (realServerBusy) settle();
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}

}  // namespace korvanta::testing
