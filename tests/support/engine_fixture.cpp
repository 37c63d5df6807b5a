/*
 * Sets up an engine on virtual time over a preference file in a temporary directory, and runs its
 * pending work until it is quiet. A second engine can be built from a first, sharing its backing,
 * secrets and directory; both constructors finish in install().
 */
#include "engine_fixture.h"

#ifdef KORVANTA_TEST_APP_WORKERS
#include "platform/async/workers.h"
#endif

#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include "platform/secure/secure_credential_store.h"

namespace korvanta::testing {

EngineFixture::EngineFixture() : dir_(std::make_shared<QTemporaryDir>()) {
    backing = platform::openPreferenceBacking(
        QDir(dir_->path()).filePath(QStringLiteral("prefs.sqlite")));
    install();
}

EngineFixture::EngineFixture(const EngineFixture& other, const char* name)
    : backing(other.backing), secrets(other.secrets), dir_(other.dir_) {
    ctx = std::make_unique<platform::EngineContext>(time, std::vector<platform::Override>{},
                                                    QString::fromLatin1(name));
    install();
}

void EngineFixture::install() {
    prefs = std::make_shared<platform::PreferenceStore>(backing);
    kv = std::make_shared<platform::AsyncKeyValueStore>(backing);
    // The named constructor has already made its context, which must not be replaced.
    if (!ctx) ctx = std::make_unique<platform::EngineContext>(time);
    ctx->set(prefs);
    ctx->set(kv);
    // Tests never reach the system keychain; a test may install its own.
    if (!secrets) secrets = std::make_shared<platform::MemoryCredentialStore>();
    ctx->set<platform::SecureCredentialStore>(secrets);
}

// Pending work finishes while the context still exists; the second pass handles what its teardown
// queued.
EngineFixture::~EngineFixture() {
    settle();
    ctx.reset();
    settle();
}

void EngineFixture::settle() {
    QElapsedTimer waited;
    waited.start();
    for (;;) {
#ifdef KORVANTA_TEST_APP_WORKERS
        // Secret checks and other pure work finish on the pool; their answers
        // are then delivered by the drain below.
        platform::waitForWorkers();
#endif
        if (backing) backing->settle();
        platform::VirtualTimeSource::drain();
        // Without a busy check one pass is enough; with one, passes repeat until it reports idle
        // or 10 seconds of real time have gone.
        if (!realServerBusy || !realServerBusy() || waited.elapsed() > 10000) return;
        QThread::msleep(1);
    }
}

}  // namespace korvanta::testing
