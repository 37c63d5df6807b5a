#pragma once
// One engine's world: its time source, provider container, channel registry
// and every service that exists once per engine (write chains, memoised
// loads, known-id sets, caches, the cloud client, attestation status). Two
// engines in one process share nothing through here; nothing per engine may
// live in a static or a global.
//
// Services are keyed by type: get<T>() makes T on first use (with
// T(EngineContext&) when T has that constructor, else T()), set<T>()
// installs one (a fake in tests, the cloud client at start-up), find<T>()
// answers it or null. A service replaced by set() stays alive until the
// engine ends, so references handed out earlier stay valid.
//
// When the engine ends: the container's cells are disposed first, then the
// services and the engine's dispose hooks in reverse order of creation, then
// the channels.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <set>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/state/provider_container.h"
#include "platform/time/time_source.h"

namespace korvanta::platform {

class ChannelRegistry;

class EngineContext {
public:
    explicit EngineContext(TimeSource& time, std::vector<Override> overrides = {},
                           QString name = QStringLiteral("main"));
    ~EngineContext();
    EngineContext(const EngineContext&) = delete;
    EngineContext& operator=(const EngineContext&) = delete;

    const QString& name() const { return name_; }
    TimeSource& time() const { return time_; }
    Clock& clock() const { return time_; }
    Timers& timers() const { return time_; }
    ProviderContainer& providers() { return *providers_; }
    ChannelRegistry& channels() { return *channels_; }

    template <typename T>
    T& get() {
        if (T* existing = find<T>()) return *existing;
        checkOpen();
        const std::type_index key(typeid(T));
        if (creating_.count(key))
            throw StateError(QStringLiteral("engine service needs itself: ") +
                             QString::fromLatin1(typeid(T).name()));
        creating_.insert(key);
        std::shared_ptr<T> made;
        try {
            if constexpr (std::is_constructible_v<T, EngineContext&>)
                made = std::make_shared<T>(*this);
            else
                made = std::make_shared<T>();
        } catch (...) {
            creating_.erase(key);
            throw;
        }
        creating_.erase(key);
        install(key, made);
        return *made;
    }

    template <typename T>
    void set(std::shared_ptr<T> service) {
        checkOpen();
        if (!service) throw ArgumentError(QStringLiteral("service: must not be null"));
        install(std::type_index(typeid(T)), std::move(service));
    }

    template <typename T>
    T* find() const {
        auto it = services_.find(std::type_index(typeid(T)));
        return it == services_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    // Runs when the engine ends, after the cells, in reverse order of
    // registration among services and hooks.
    void onDispose(std::function<void()> fn);
    bool isEnding() const { return ending_; }

    // Lets widgets under root find this engine (EngineContext::of).
    void attachTo(QObject* root);
    // The engine of the nearest attached ancestor of object, or null.
    static EngineContext* of(const QObject* object);

private:
    void install(std::type_index key, std::shared_ptr<void> service);
    void checkOpen() const;

    struct Teardown {
        std::shared_ptr<void> service;
        std::function<void()> hook;
    };

    QString name_;
    TimeSource& time_;
    bool ending_ = false;
    std::unordered_map<std::type_index, std::shared_ptr<void>> services_;
    std::vector<Teardown> teardown_;
    std::set<std::type_index> creating_;
    QList<QPointer<QObject>> roots_;
    std::unique_ptr<ChannelRegistry> channels_;
    std::unique_ptr<ProviderContainer> providers_;
};

}  // namespace korvanta::platform
