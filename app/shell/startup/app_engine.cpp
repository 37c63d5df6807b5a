/*
 * Assembles one engine: a clock, a context built on that clock, and two stores over one shared
 * backing. The clock is created first because the context is handed a reference to it.
 */
#include "app/shell/startup/app_engine.h"

#include "platform/kvstore/async_key_value_store.h"
#include "platform/prefs/preference_store.h"

namespace korvanta {

AppEngine::AppEngine(std::shared_ptr<platform::PreferenceBacking> backing, QString name)
    : backing_(std::move(backing)), time_(std::make_unique<platform::SystemTimeSource>()) {
    ctx_ = std::make_unique<platform::EngineContext>(*time_, std::vector<platform::Override>{},
                                                     std::move(name));
    // Installed in the constructor, so start-up steps such as the preference migration find the
    // store as soon as they get the context.
    ctx_->set(std::make_shared<platform::PreferenceStore>(backing_));
    ctx_->set(std::make_shared<platform::AsyncKeyValueStore>(backing_));
}

AppEngine::~AppEngine() {
    // Cells and services go before the clock they were made with.
    ctx_.reset();
    time_.reset();
}

}  // namespace korvanta
