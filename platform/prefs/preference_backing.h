#pragma once
// The process-wide backing of the preference store and of the asynchronous
// key-value store: one SQLite file (WAL, synchronous=FULL) and the one
// writer thread that touches it. Jobs run in the order they were queued;
// each job's completion is delivered on the event loop of the thread that
// opened the backing, so a large value never stalls that loop.

#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

class QObject;

namespace korvanta::platform {

class SqliteConnection;

// KORVANTA_DATA_DIR when set, else the platform's application-data folder.
QString dataDirectory();
// The preference file inside dataDirectory().
QString defaultPreferenceFilePath();

// A job's outcome as it reaches the event loop.
template <typename T>
struct JobResult {
    std::optional<T> value;
    std::exception_ptr error;
};

class PreferenceBacking {
public:
    ~PreferenceBacking();
    PreferenceBacking(const PreferenceBacking&) = delete;
    PreferenceBacking& operator=(const PreferenceBacking&) = delete;

    const QString& filePath() const { return path_; }

    // Tests: blocks until the writer thread is idle (or parked on a held
    // write) and every completion has been delivered, including those of
    // jobs queued by the completions themselves. Call on the event-loop thread.
    void settle();

    // ---- for the stores built on the backing ----
    // Parks a job until it is opened (tests: a write held in flight).
    struct HoldGate {
        bool open = false;
    };
    std::shared_ptr<HoldGate> makeHoldGate() { return std::make_shared<HoldGate>(); }
    void openHoldGate(const std::shared_ptr<HoldGate>& gate);

    struct JobOptions {
        std::shared_ptr<HoldGate> gate;
        int delayMs;
    };

    // Runs work(connection) on the writer thread after every job queued
    // before; then done(result) on the event loop. An exception of work
    // arrives as result.error. Neither closure may own the backing.
    template <typename Work, typename Done>
    void submit(Work work, Done done, JobOptions options = {nullptr, 0}) {
        using R = std::invoke_result_t<Work&, SqliteConnection&>;
        enqueue(
            [this, work = std::move(work), done = std::move(done)](SqliteConnection& c) mutable {
                auto result = std::make_shared<JobResult<R>>();
                try {
                    result->value.emplace(work(c));
                } catch (...) {
                    result->error = std::current_exception();
                }
                post([done = std::move(done), result]() mutable { done(std::move(*result)); });
            },
            std::move(options));
    }

    // Frees what it holds on the writer thread: dropping a 50 MB text costs
    // the event loop tens of milliseconds.
    void dispose(std::shared_ptr<void> garbage) {
        enqueue([g = std::move(garbage)](SqliteConnection&) {}, {});
    }

    // Runs work on the writer thread and waits for it (start-up loads).
    template <typename Work>
    auto runBlocking(Work work) -> std::invoke_result_t<Work&, SqliteConnection&> {
        using R = std::invoke_result_t<Work&, SqliteConnection&>;
        std::mutex m;
        std::condition_variable cv;
        bool finished = false;
        JobResult<R> result;
        enqueue(
            [&](SqliteConnection& c) {
                try {
                    result.value.emplace(work(c));
                } catch (...) {
                    result.error = std::current_exception();
                }
                std::lock_guard lock(m);
                finished = true;
                cv.notify_all();
            },
            {});
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return finished; });
        if (result.error) std::rethrow_exception(result.error);
        return std::move(*result.value);
    }

private:
    friend std::shared_ptr<PreferenceBacking> openPreferenceBacking(const QString& filePath);
    PreferenceBacking(QString path, std::unique_ptr<SqliteConnection> connection);

    struct Job {
        std::function<void(SqliteConnection&)> run;
        JobOptions options;
    };
    void enqueue(std::function<void(SqliteConnection&)> run, JobOptions options);
    void post(std::function<void()> fn);
    void writerLoop();
    // Parked counts as idle only while its gate is still closed, so a
    // release is never mistaken for idleness.
    bool idleLocked() const { return (queue_.empty() && !running_) || (parked_ && !parked_->open); }

    QString path_;
    std::unique_ptr<SqliteConnection> connection_;
    QObject* dispatcher_;  // lives on the opening thread; receives completions

    std::mutex mutex_;
    std::condition_variable workCv_;
    std::condition_variable idleCv_;
    std::deque<Job> queue_;
    bool running_ = false;
    HoldGate* parked_ = nullptr;  // the gate the running job waits on
    bool stopping_ = false;
    // Completions posted but not yet run; shared with the posted closures,
    // which may run after the backing is gone.
    std::shared_ptr<std::atomic<int>> undelivered_ = std::make_shared<std::atomic<int>>(0);
    std::thread writer_;
};

// The backing of that file: the same object for as long as any store holds
// it, so both engines and the host share one writer. Call on the event-loop
// thread. Throws PlatformError when the file cannot be opened.
std::shared_ptr<PreferenceBacking> openPreferenceBacking(const QString& filePath);

}  // namespace korvanta::platform
