#pragma once
// Device-only shops: a shop registered on this device has no cloud
// authority, so every cloud call for it is refused. One per engine.

#include <QSet>
#include <QString>
#include <functional>
#include <memory>

#include "app/domain/store_id.h"
#include "platform/async/async.h"
#include "platform/cloud/cloud_database.h"

namespace korvanta::platform {
class AsyncKeyValueStore;
class EngineContext;
}  // namespace korvanta::platform

namespace korvanta {

// The storage contract shared by the device-only markers and the deletion
// fence: keys, read and write of texts.
class AccountDeletionFenceStorage {
public:
    virtual ~AccountDeletionFenceStorage() = default;
    virtual QCoro::Task<QStringList> keys() = 0;
    virtual QCoro::Task<std::optional<QString>> read(const QString& key) = 0;
    virtual QCoro::Task<void> write(const QString& key, const QString& value) = 0;
};

class AsyncAccountDeletionFenceStorage : public AccountDeletionFenceStorage {
public:
    explicit AsyncAccountDeletionFenceStorage(platform::AsyncKeyValueStore& store)
        : store_(store) {}
    QCoro::Task<QStringList> keys() override;
    QCoro::Task<std::optional<QString>> read(const QString& key) override;
    QCoro::Task<void> write(const QString& key, const QString& value) override;

private:
    platform::AsyncKeyValueStore& store_;
};

std::shared_ptr<AccountDeletionFenceStorage> createLocalShopCloudScopeStorage(
    platform::EngineContext& ctx);

class LocalShopCloudScope {
public:
    explicit LocalShopCloudScope(platform::EngineContext& ctx);

    static constexpr const char* kMarkerPrefix = "korvanta_local_shop_scope_v1_";
    static constexpr const char* kMarkerValue = "device_only_no_cloud_authority_v1";
    // The marker of a device shop that has joined a shop server.
    static constexpr const char* kJoinedValue = "joined_shop_server_v1";
    static QString deviceOnlyMessage();

    QCoro::Task<bool> isDeviceOnly(const QString& storeId);
    bool isKnownDeviceOnly(const QString& storeId) const;
    QCoro::Task<void> requireCloud(const QString& storeId);
    void requireKnownCloud(const QString& storeId) const;
    QCoro::Task<void> installForNewAccount(const QString& storeId);
    // The shops registered on this device that are still device-only.
    QCoro::Task<QStringList> deviceOnlyShops();
    // The shop has joined a shop server: from now on its cloud calls go out.
    QCoro::Task<void> leaveDeviceOnly(const QString& storeId);

    template <typename F>
    auto runCloud(const QString& storeId, F action) -> std::invoke_result_t<F> {
        co_await requireCloud(storeId);
        co_return co_await action();
    }

    // A gated cloud stream: opens only after the gate passes, and every event
    // passes the gate again; a refused event arrives as the gate's error.
    // Events keep their order. Dropping the handle ends the stream.
    class Watch;
    template <typename Event>
    using Opener = std::function<platform::CloudListenerRegistration(
        std::function<void(const Event&)>, platform::CloudErrorListener)>;
    template <typename Event>
    std::shared_ptr<Watch> watchCloud(const QString& storeId, Opener<Event> open,
                                      std::function<void(const Event&)> onEvent,
                                      std::function<void(std::exception_ptr)> onError);

    AccountDeletionFenceStorage& storage();

    class Watch {
    public:
        ~Watch() { registration.remove(); }
        platform::CloudListenerRegistration registration;
        platform::SerialChain chain;
        bool cancelled = false;
    };

private:
    static StoreId idOf(const QString& storeId);
    platform::EngineContext& ctx_;
    std::shared_ptr<AccountDeletionFenceStorage> storage_;
    QSet<StoreId> known_;
    platform::AliveToken alive_;
};

template <typename Event>
std::shared_ptr<LocalShopCloudScope::Watch> LocalShopCloudScope::watchCloud(
    const QString& storeId, Opener<Event> open, std::function<void(const Event&)> onEvent,
    std::function<void(std::exception_ptr)> onError) {
    auto watch = std::make_shared<Watch>();
    std::weak_ptr<Watch> weak = watch;
    auto alive = alive_.weak();
    // Each delivery passes the gate in arrival order on the watch's chain.
    auto deliver = [this, weak, alive, storeId, onEvent, onError](std::function<void()> pass) {
        auto w = weak.lock();
        if (!w) return;
        platform::detach(
            w->chain.run([this, weak, alive, storeId, pass, onError]() -> QCoro::Task<void> {
                try {
                    if (!alive) co_return;
                    co_await requireCloud(storeId);
                } catch (...) {
                    if (weak.lock() && onError) onError(std::current_exception());
                    co_return;
                }
                if (weak.lock()) pass();
            }),
            QStringLiteral("cloud watch"));
    };
    platform::detach(
        [](LocalShopCloudScope* self, platform::AliveToken::Weak alive, QString id,
           std::weak_ptr<Watch> weak, Opener<Event> open, std::function<void(const Event&)> onEvent,
           std::function<void(std::exception_ptr)> onError,
           decltype(deliver) deliver) -> QCoro::Task<void> {
            try {
                co_await self->requireCloud(id);
            } catch (...) {
                if (weak.lock() && onError) onError(std::current_exception());
                co_return;
            }
            auto w = weak.lock();
            if (!w || !alive) co_return;
            w->registration =
                open([deliver, onEvent](const Event& e) { deliver([onEvent, e] { onEvent(e); }); },
                     [deliver, onError](const platform::CloudError& err) {
                         deliver([onError, err] {
                             if (onError) onError(std::make_exception_ptr(err));
                         });
                     });
        }(this, alive, storeId, weak, std::move(open), std::move(onEvent), onError, deliver),
        QStringLiteral("cloud watch open"));
    return watch;
}

}  // namespace korvanta
