#include "engine_fixture.h"

#include <QDir>

namespace korvanta::testing {

EngineFixture::EngineFixture() : dir_(std::make_shared<QTemporaryDir>()) {
    backing = platform::openPreferenceBacking(
        QDir(dir_->path()).filePath(QStringLiteral("prefs.sqlite")));
    install();
}

EngineFixture::EngineFixture(const EngineFixture& other, const char* name)
    : backing(other.backing), dir_(other.dir_) {
    ctx = std::make_unique<platform::EngineContext>(time, std::vector<platform::Override>{},
                                                    QString::fromLatin1(name));
    install();
}

void EngineFixture::install() {
    prefs = std::make_shared<platform::PreferenceStore>(backing);
    kv = std::make_shared<platform::AsyncKeyValueStore>(backing);
    if (!ctx) ctx = std::make_unique<platform::EngineContext>(time);
    ctx->set(prefs);
    ctx->set(kv);
}

EngineFixture::~EngineFixture() {
    settle();
    ctx.reset();
    settle();
}

void EngineFixture::settle() {
    if (backing) backing->settle();
    platform::VirtualTimeSource::drain();
}

}  // namespace korvanta::testing
