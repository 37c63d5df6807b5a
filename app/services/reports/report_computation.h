#pragma once
// The one way report figures are computed: a change of the inputs only
// marks the figures stale; a shown page asks for them, and big inputs are
// computed on the sale-history workers from immutable snapshots, so the
// till never waits on an open report.

#include <QString>
#include <QtGlobal>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/async/workers.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"

namespace korvanta {

// Inputs up to this many sales are computed on the event loop.
inline constexpr qsizetype kReportInlineLimit = 2000;

// Runs independent parts of one computation at once, on the calling thread
// and the workers free now, and returns when all are done; the first part's
// error is thrown then. Each part writes only its own results, so the
// figures are the same as one after the other. Longest part first.
inline thread_local bool reportPartsInOrder = false;  // tests: in turn, on this thread
inline void runReportParts(const std::vector<std::function<void()>>& parts) {
    // Part p owns index p * kSpan: the chunks that hold those indices go to
    // whichever thread is free.
    constexpr qsizetype kSpan = 4096;
    const qsizetype n = qsizetype(parts.size());
    std::vector<std::exception_ptr> errors(parts.size());
    const auto run = [&](qsizetype from, qsizetype to) {
        for (qsizetype p = (from + kSpan - 1) / kSpan; p < n && p * kSpan < to; ++p) {
            try {
                parts[size_t(p)]();
            } catch (...) {
                errors[size_t(p)] = std::current_exception();
            }
        }
    };
    if (reportPartsInOrder)
        run(0, n * kSpan);
    else
        platform::forEachChunk(n * kSpan, run);
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
}

template <typename T>
class ReportComputation {
public:
    using Result = std::shared_ptr<const T>;
    // What one run reads, taken on the event loop: a function of immutable
    // snapshots (safe on a worker) and the number of sales it walks.
    struct Job {
        std::function<T()> compute;
        qsizetype size = 0;
    };

    explicit ReportComputation(std::function<Job()> prepare) {
        state_->prepare = std::move(prepare);
    }
    ~ReportComputation() {
        state_->alive = false;
        release(std::move(state_->result));
    }
    ReportComputation(const ReportComputation&) = delete;
    ReportComputation& operator=(const ReportComputation&) = delete;

    // Cheap: the next request() computes again, and a run still out is
    // dropped when it lands.
    void markStale() {
        state_->stale = true;
        ++state_->generation;
    }
    bool isStale() const { return state_->stale; }
    // A worker run is out.
    bool computing() const { return state_->running; }
    // The last result (null before the first); shared, never copied.
    const Result& value() const { return state_->result; }
    // Raised with every new result.
    quint64 revision() const { return state_->revision; }
    // Runs started so far (inline and on a worker).
    quint64 runs() const { return state_->runs; }
    // Told on the event loop whenever value() changed.
    void setOnReady(std::function<void()> onReady) { state_->onReady = std::move(onReady); }
    // Told on the event loop when a run failed (the figures stay stale).
    void setOnFailed(std::function<void()> onFailed) { state_->onFailed = std::move(onFailed); }

    // Computes when stale and no run is out; a run overtaken meanwhile is
    // followed by a new one when it lands.
    void request() { start(state_); }

private:
    struct State {
        std::function<Job()> prepare;
        std::function<void()> onReady;
        std::function<void()> onFailed;
        Result result;
        bool alive = true;
        bool stale = true;
        bool running = false;
        bool again = false;
        quint64 generation = 0;
        quint64 revision = 0;
        quint64 runs = 0;
    };

    // The pool frees untyped pointers; nothing is written through this.
    static void release(Result r) {
        platform::freeOnWorker(std::const_pointer_cast<T>(std::move(r)));
    }

    static void publish(const std::shared_ptr<State>& s, Result next) {
        Result old = std::exchange(s->result, std::move(next));
        release(std::move(old));
        ++s->revision;
        if (s->onReady) s->onReady();
    }

    // The old figures stay; the next request tries again.
    static void failed(const std::shared_ptr<State>& s, std::exception_ptr e) {
        platform::debugLog(QStringLiteral("report computation failed: ") +
                           platform::errorTypeName(e));
        s->stale = true;
        if (s->onFailed) s->onFailed();
    }

    static void start(const std::shared_ptr<State>& s) {
        if (!s->alive || !s->stale) return;
        if (s->running) {
            s->again = true;
            return;
        }
        Job job = s->prepare();
        const quint64 generation = s->generation;
        s->stale = false;
        ++s->runs;
        if (job.size < kReportInlineLimit) {
            try {
                publish(s, std::make_shared<const T>(job.compute()));
            } catch (...) {
                failed(s, std::current_exception());
            }
            return;
        }
        s->running = true;
        auto out = std::make_shared<Result>();
        auto error = std::make_shared<std::exception_ptr>();
        platform::runOnWorker(
            [compute = std::move(job.compute), out, error] {
                try {
                    *out = std::make_shared<const T>(compute());
                } catch (...) {
                    *error = std::current_exception();
                }
            },
            [s, out, error, generation] {
                s->running = false;
                if (!s->alive) {
                    release(std::move(*out));
                    return;
                }
                if (*error)
                    failed(s, *error);
                else if (generation == s->generation)
                    publish(s, std::move(*out));
                else
                    release(std::move(*out));
                if (std::exchange(s->again, false)) start(s);
            });
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A product id by pointer with its hash made once, for the per-product
// sums: equal exactly when the texts are (as QString's ==), without its
// general compare.
struct HashedIdKey {
    size_t hash;
    const QString* id;
    bool operator==(const HashedIdKey& o) const {
        return hash == o.hash && id->size() == o.id->size() &&
               std::memcmp(id->constData(), o.id->constData(),
                           std::size_t(id->size()) * sizeof(QChar)) == 0;
    }
};
struct HashedIdKeyHash {
    size_t operator()(const HashedIdKey& k) const { return k.hash; }
};

}  // namespace korvanta
