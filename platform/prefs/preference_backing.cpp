#include "platform/prefs/preference_backing.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QObject>
#include <QStandardPaths>
#include <chrono>

#include "platform/prefs/sqlite_connection.h"

namespace korvanta::platform {

QString dataDirectory() {
    const QString env = qEnvironmentVariable("KORVANTA_DATA_DIR");
    if (!env.isEmpty()) return env;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString defaultPreferenceFilePath() {
    return QDir(dataDirectory()).filePath(QStringLiteral("preferences.sqlite"));
}

PreferenceBacking::PreferenceBacking(QString path, std::unique_ptr<SqliteConnection> connection)
    : path_(std::move(path)), connection_(std::move(connection)), dispatcher_(new QObject) {
    writer_ = std::thread([this] { writerLoop(); });
}

PreferenceBacking::~PreferenceBacking() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    workCv_.notify_all();
    // The writer finishes every queued job first: a write that was asked for
    // is written even when nobody waits for its answer any more.
    writer_.join();
    connection_.reset();
    // Completions still queued for the dispatcher are dropped with it; their
    // closures only hold weak references and completers.
    dispatcher_->deleteLater();
}

void PreferenceBacking::openHoldGate(const std::shared_ptr<HoldGate>& gate) {
    {
        std::lock_guard lock(mutex_);
        gate->open = true;
    }
    workCv_.notify_all();
}

void PreferenceBacking::enqueue(std::function<void(SqliteConnection&)> run, JobOptions options) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(Job{std::move(run), std::move(options)});
    }
    workCv_.notify_all();
}

void PreferenceBacking::post(std::function<void()> fn) {
    ++*undelivered_;
    QMetaObject::invokeMethod(
        dispatcher_,
        [counter = undelivered_, fn = std::move(fn)]() mutable {
            --*counter;
            auto local = std::move(fn);
            local();
        },
        Qt::QueuedConnection);
}

void PreferenceBacking::writerLoop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            workCv_.wait(lock, [&] { return !queue_.empty() || stopping_; });
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
            running_ = true;
            if (job.options.gate && !job.options.gate->open && !stopping_) {
                parked_ = job.options.gate.get();
                idleCv_.notify_all();
                workCv_.wait(lock, [&] { return job.options.gate->open || stopping_; });
                parked_ = nullptr;
            }
        }
        if (job.options.delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(job.options.delayMs));
        job.run(*connection_);
        // Drop the closure here, before the thread is reported idle.
        job = Job();
        {
            std::lock_guard lock(mutex_);
            running_ = false;
        }
        idleCv_.notify_all();
    }
}

void PreferenceBacking::settle() {
    for (;;) {
        bool pending;
        {
            std::unique_lock lock(mutex_);
            idleCv_.wait(lock, [&] { return idleLocked(); });
            // Every completion of a finished job was counted before it was
            // reported idle.
            pending = undelivered_->load() > 0;
            if (!pending) return;
        }
        // Delivering may queue further jobs; go round until nothing is left.
        QCoreApplication::sendPostedEvents(dispatcher_, QEvent::MetaCall);
    }
}

std::shared_ptr<PreferenceBacking> openPreferenceBacking(const QString& filePath) {
    static std::mutex registryMutex;
    static QHash<QString, std::weak_ptr<PreferenceBacking>> registry;
    const QString path = QFileInfo(filePath).absoluteFilePath();
    std::lock_guard lock(registryMutex);
    if (auto existing = registry.value(path).lock()) return existing;
    auto connection = std::make_unique<SqliteConnection>(path);
    std::shared_ptr<PreferenceBacking> backing(new PreferenceBacking(path, std::move(connection)));
    registry.insert(path, backing);
    return backing;
}

}  // namespace korvanta::platform
