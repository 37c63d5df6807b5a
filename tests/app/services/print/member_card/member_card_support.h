/*
 * Supplies a ready member and link, and lets plain test code run coroutine tasks. Started launches
 * a task and keeps its value or exception in a shared state that can be looked at any time. finish
 * builds on it, turning the Qt event loop until the task is done and then returning or rethrowing
 * the outcome. Tests on virtual time use Started directly and drive the clock and the loop
 * themselves.
 */
#pragma once
// What the member card tests share: a member, a task runner for real and
// virtual time, and barcode reading.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QString>
#include <QThread>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/domain/models/member.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"

namespace korvanta::testing {

inline Member cardMember(const QString& phone = QStringLiteral("081-234-5678"),
                         std::optional<QString> name = QStringLiteral("สมชาย ใจดี")) {
    Member m;
    m.id = QStringLiteral("m-1");
    m.storeId = QStringLiteral("0812345678");
    m.phone = phone;
    m.name = std::move(name);
    m.barcode = MemberBarcode::phoneCode(phone);
    return m;
}

inline const QString kLink =
    QStringLiteral("https://korvanta.example/member/#s=0812345678&m=m-1&t=AbCdEf0123456789");

inline QCoro::Task<QString> answerLink(QString link) { co_return link; }

// A started task's outcome, looked at without waiting.
template <typename T>
struct Started {
    struct State {
        bool done = false;
        std::optional<platform::detail::Stored<T>> value;
        std::exception_ptr error;
    };
    // Shared with the running coroutine, so a Started may be destroyed before its task ends.
    std::shared_ptr<State> state = std::make_shared<State>();

    explicit Started(QCoro::Task<T> task) {
        // Task and state are passed as parameters, which are moved into the coroutine's frame.
        // Captures would die with this temporary lambda at the first suspension.
        [](QCoro::Task<T> t, std::shared_ptr<State> s) -> QCoro::Task<void> {
            try {
                if constexpr (std::is_void_v<T>) {
                    co_await std::move(t);
                    s->value.emplace();
                } else {
                    s->value.emplace(co_await std::move(t));
                }
            } catch (...) {
                s->error = std::current_exception();
            }
            // Set last, after the value or the error is in place, so done() implies that an
            // outcome can be read.
            s->done = true;
        }(std::move(task), state);
    }
    bool done() const { return state->done; }
    // The StateError's message, "" when it succeeded or failed otherwise.
    QString stateMessage() const {
        if (!state->error) return QString();
        try {
            std::rethrow_exception(state->error);
        } catch (const platform::StateError& e) {
            return e.message();
        } catch (...) {
        }
        return QString();
    }
    bool timedOut() const {
        if (!state->error) return false;
        try {
            std::rethrow_exception(state->error);
        } catch (const platform::TimeoutError&) {
            return true;
        } catch (...) {
        }
        return false;
    }
};

// Runs the event loop until the task ends (20 s at most); rethrows its error.
template <typename T>
T finish(QCoro::Task<T> task) {
    Started<T> started(std::move(task));
    // This deadline runs on the real clock, even when the task's own limits are on virtual time. A
    // hanging task becomes a test failure instead of a stuck run.
    QDeadlineTimer deadline(20000);
    while (!started.done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!started.done()) QThread::msleep(1);
    }
    if (!started.done()) throw std::runtime_error("task did not finish");
    if (started.state->error) std::rethrow_exception(started.state->error);
    if constexpr (!std::is_void_v<T>) return std::move(*started.state->value);
}

}  // namespace korvanta::testing
