/*
 * Lets a plain synchronous test use coroutine code: a wrapper coroutine awaits the task and stores
 * its value or exception in locals of await(), which pumps events until the done flag is set.
 */
#pragma once
// Runs the event loop until a task ends; its exception is rethrown here.
// (QCoro::waitFor hangs when the task throws.)

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <exception>
#include <optional>
#include <type_traits>
#include <variant>

template <typename T>
T await(QCoro::Task<T>&& task) {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::optional<Stored> value;
    std::exception_ptr error;
    bool done = false;
    // Pointers are passed as parameters, not captured, because captures would die with the
    // temporary lambda while the coroutine is still suspended.
    [](QCoro::Task<T> t, std::optional<Stored>* v, std::exception_ptr* e,
       bool* d) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                v->emplace();
            } else {
                v->emplace(co_await std::move(t));
            }
        } catch (...) {
            *e = std::current_exception();
        }
        *d = true;
    }(std::move(task), &value, &error, &done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
}
