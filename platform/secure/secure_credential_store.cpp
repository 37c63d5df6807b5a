/*
 * Stores, reads and deletes secrets through QtKeychain jobs wrapped as coroutines, beside an
 * in-memory counterpart that keeps them in a hash. A keychain call first asks serviceReachable(),
 * then builds a job with makeJob(), awaits it in runJob() and sorts the job's error code. A
 * missing service counts as "no entry" when reading or removing but is an error when writing, so a
 * secret that was not kept is reported. The job has to outlive the await, because its error and
 * text are read afterwards.
 */
#include "platform/secure/secure_credential_store.h"

#include <QObject>
#include <QStringList>
#include <memory>

#include "platform/async/async.h"
#include "platform/errors/errors.h"
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#endif
#include <qt6keychain/keychain.h>

namespace korvanta::platform {

SecureCredentialStore::~SecureCredentialStore() = default;

namespace {

// deleteLater() leaves the job alive until control is back in the event loop, so a coroutine that
// ends while the job's own code is on the stack does not free it there.
struct JobDeleter {
    void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};
using JobPtr = std::unique_ptr<QKeychain::Job, JobDeleter>;

template <typename J>
JobPtr makeJob(const QString& service, const QString& key) {
    auto* job = new J(service);
    // With auto-delete on, QtKeychain would delete the job after it finished, while JobPtr still
    // owns it and the callers still read error() from it.
    job->setAutoDelete(false);
    // Never keep a secret in a plain settings file.
    job->setInsecureFallback(false);
    job->setKey(key);
    return JobPtr(job);
}

// Starts the job and resumes once it has finished. The resumption is queued
// so the coroutine never runs inside QtKeychain's own signal emission.
QCoro::Task<void> runJob(QKeychain::Job* job) {
    Completer<void> done;
    // Connected before start() so that an early finish is not missed. The job is also the context
    // object, so a queued call is dropped if the job is destroyed first.
    QObject::connect(
        job, &QKeychain::Job::finished, job, [done](QKeychain::Job*) mutable { done.complete(); },
        Qt::QueuedConnection);
    job->start();
    co_await done;
}

// The service or its backend is missing, as on a headless Linux box.
bool noService(QKeychain::Error e) {
    return e == QKeychain::NoBackendAvailable || e == QKeychain::NotImplemented;
}

// QtKeychain reports a missing session bus only as "Unknown error", so on
// the free desktops look for a secret service on the bus first.
bool serviceReachable() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    const QStringList names = {
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("org.kde.kwalletd6"),
        QStringLiteral("org.kde.kwalletd5"), QStringLiteral("org.kde.kwalletd")};
    auto* iface = bus.interface();
    // A name that is only activatable counts too: D-Bus can start such a service on demand, so a
    // keyring that is not running yet is still usable.
    const QStringList activatable = iface->activatableServiceNames().value();
    for (const auto& n : names)
        if (iface->isServiceRegistered(n).value() || activatable.contains(n)) return true;
    return false;
#else
    return true;
#endif
}

StateError keychainError(const QString& what, const QKeychain::Job& job) {
    // The operation name picks the Thai wording for %1 and is shown as it stands in %2. Anything
    // but "read" or "write" gets the deletion wording.
    return StateError(
        QStringLiteral(
            "ที่เก็บรหัสลับของเครื่อง%1ไม่สำเร็จ (secure credential store: %2 failed: %3, code %4)")
            .arg(what == QLatin1String("read") ? QStringLiteral("อ่านข้อมูล")
                 : what == QLatin1String("write") ? QStringLiteral("บันทึกข้อมูล")
                                                  : QStringLiteral("ลบข้อมูล"),
                 what, job.errorString())
            .arg(int(job.error())));
}

}  // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service) : service_(std::move(service)) {}

QString KeychainCredentialStore::unavailableMessage() {
    return QStringLiteral(
        "เครื่องนี้ไม่มีที่เก็บรหัสลับของระบบ จึงบันทึกข้อมูลลับไม่ได้ "
        "(no secure credential store is available on this device; the secret was not saved)");
}

bool KeychainCredentialStore::isServiceAvailable() { return serviceReachable(); }

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(const QString& key) {
    // Without a service nothing can have been stored, so there is no entry.
    if (!serviceReachable()) co_return std::nullopt;
    // The key and service_ are used only before the await, here and in write() and remove(); keep
    // it so, because key is a reference that may not last through the suspension.
    auto job = makeJob<QKeychain::ReadPasswordJob>(service_, key);
    co_await runJob(job.get());
    const auto error = job->error();
    if (error == QKeychain::NoError)
        co_return static_cast<QKeychain::ReadPasswordJob*>(job.get())->textData();
    // noService() is still needed after the check above, because off the free desktops
    // serviceReachable() answers true without looking.
    if (error == QKeychain::EntryNotFound || noService(error)) co_return std::nullopt;
    throw keychainError(QStringLiteral("read"), *job);
}

QCoro::Task<void> KeychainCredentialStore::write(const QString& key, const QString& value) {
    if (!serviceReachable()) throw StateError(unavailableMessage());
    auto job = makeJob<QKeychain::WritePasswordJob>(service_, key);
    // The text has to be in place before runJob() starts the job.
    static_cast<QKeychain::WritePasswordJob*>(job.get())->setTextData(value);
    co_await runJob(job.get());
    const auto error = job->error();
    if (error == QKeychain::NoError) co_return;
    // The same message as the early check, so a missing service reads alike whichever test finds
    // it.
    if (noService(error)) throw StateError(unavailableMessage());
    throw keychainError(QStringLiteral("write"), *job);
}

QCoro::Task<void> KeychainCredentialStore::remove(const QString& key) {
    if (!serviceReachable()) co_return;  // no service holds no entry
    auto job = makeJob<QKeychain::DeletePasswordJob>(service_, key);
    co_await runJob(job.get());
    const auto error = job->error();
    if (error == QKeychain::NoError || error == QKeychain::EntryNotFound || noService(error))
        co_return;
    throw keychainError(QStringLiteral("remove"), *job);
}

QCoro::Task<std::optional<QString>> MemoryCredentialStore::read(const QString& key) {
    const auto it = entries_.constFind(key);
    if (it == entries_.cend()) co_return std::nullopt;
    co_return *it;
}

QCoro::Task<void> MemoryCredentialStore::write(const QString& key, const QString& value) {
    // Thrown before entries_ is touched, so a refused write leaves an older value under the key as
    // it was.
    if (unavailable_) throw StateError(KeychainCredentialStore::unavailableMessage());
    entries_.insert(key, value);
    co_return;
}

QCoro::Task<void> MemoryCredentialStore::remove(const QString& key) {
    entries_.remove(key);
    co_return;
}

}  // namespace korvanta::platform
