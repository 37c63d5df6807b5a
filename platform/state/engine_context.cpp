/*
 * Runs the lifetime of one engine: services and dispose hooks join a single teardown list as they
 * are added, and the destructor walks it backwards. Services also sit in a map by type for lookup.
 * Widgets reach the engine through a pointer kept as a dynamic property on a root object, which
 * of() finds by climbing the parents.
 */
#include "platform/state/engine_context.h"

#include <QVariant>

#include "platform/channels/method_channel.h"
#include "platform/log/log.h"

namespace korvanta::platform {

namespace {
constexpr char kEngineProperty[] = "korvanta_engine";
}

EngineContext::EngineContext(TimeSource& time, std::vector<Override> overrides, QString name)
    : name_(std::move(name)),
      time_(time),
      channels_(std::make_unique<ChannelRegistry>()),
      providers_(std::make_unique<ProviderContainer>(std::move(overrides), this)) {}

EngineContext::~EngineContext() {
    // Set first: from here no service can be created or hook added, while get() still answers
    // services not yet torn down.
    ending_ = true;
    providers_->dispose();
    while (!teardown_.empty()) {
        Teardown t = std::move(teardown_.back());
        teardown_.pop_back();
        if (t.hook) {
            try {
                t.hook();
            } catch (const std::exception& e) {
                debugLog(QStringLiteral("engine dispose failed: ") + errorText(e));
            }
            continue;
        }
        // The map's reference has to go too, or the reset below would not release the service. One
        // replaced by set() is no longer in the map.
        for (auto it = services_.begin(); it != services_.end(); ++it)
            if (it->second == t.service) {
                services_.erase(it);
                break;
            }
        t.service.reset();
    }
    services_.clear();
    // A root may outlive the engine; without this, of() would return a dangling pointer.
    for (const auto& root : roots_)
        if (root) root->setProperty(kEngineProperty, QVariant());
    channels_.reset();
}

void EngineContext::checkOpen() const {
    if (ending_) throw StateError(QStringLiteral("the engine is ending"));
}

void EngineContext::install(std::type_index key, std::shared_ptr<void> service) {
    services_[key] = service;
    teardown_.push_back({std::move(service), {}});
}

void EngineContext::onDispose(std::function<void()> fn) {
    checkOpen();
    teardown_.push_back({{}, std::move(fn)});
}

void EngineContext::attachTo(QObject* root) {
    if (!root) return;
    root->setProperty(kEngineProperty, QVariant::fromValue(static_cast<void*>(this)));
    roots_.append(QPointer<QObject>(root));
}

EngineContext* EngineContext::of(const QObject* object) {
    for (const QObject* o = object; o; o = o->parent()) {
        const QVariant v = o->property(kEngineProperty);
        if (v.isValid()) return static_cast<EngineContext*>(v.value<void*>());
    }
    return nullptr;
}

}  // namespace korvanta::platform
