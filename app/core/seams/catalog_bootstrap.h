#pragma once
// Building the signed-in shop's catalog when a session opens: the
// coordinator that tells one bootstrap run from the next, the early pull of
// the shop's product changes and the bootstrap itself. The catalog module
// installs the real loading at start-up (installCatalogBootstrap); an
// engine without it answers one that counts the catalog as loaded at once.

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/providers/app_cells.h"
#include "app/domain/models/session_records.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

class CatalogBootstrapCoordinator;

// One bootstrap attempt; current while its coordinator is alive, not
// disposed, holds a session key and still has the run's generation.
class CatalogBootstrapRun {
public:
    CatalogBootstrapRun() = default;
    int generation() const { return generation_; }
    bool isCurrent() const;

private:
    friend class CatalogBootstrapCoordinator;
    struct Shared;
    CatalogBootstrapRun(std::weak_ptr<Shared> coordinator, int generation)
        : coordinator_(std::move(coordinator)), generation_(generation) {}
    std::weak_ptr<Shared> coordinator_;
    int generation_ = -1;
};

// What tells two sessions apart for the catalog: staff role, staff id,
// store id.
struct CatalogSessionKey {
    std::optional<StaffRole> staffRole;
    QString staffId;
    QString storeId;
    static CatalogSessionKey of(const StoreSession& session);
    bool operator==(const CatalogSessionKey&) const = default;
};

class CatalogBootstrapCoordinator {
public:
    CatalogBootstrapCoordinator();
    ~CatalogBootstrapCoordinator();
    CatalogBootstrapCoordinator(const CatalogBootstrapCoordinator&) = delete;
    CatalogBootstrapCoordinator& operator=(const CatalogBootstrapCoordinator&) = delete;

    // A run of the next generation when session is the coordinator's
    // session; otherwise (or once disposed) a run that is never current.
    CatalogBootstrapRun begin(const StoreSession& session);
    // A session of another key (none: signed out) ends every run begun so
    // far.
    void sessionChanged(const StoreSession* session);
    void dispose();

    bool disposed() const;
    int generation() const;
    std::optional<CatalogSessionKey> sessionKey() const;

private:
    std::shared_ptr<CatalogBootstrapRun::Shared> shared_;
};

// Follows the session cell.
inline const platform::Provider<CatalogBootstrapCoordinator> catalogBootstrapCoordinatorProvider{
    "catalogBootstrapCoordinator", [](platform::Ref& ref) {
        auto coordinator = std::make_shared<CatalogBootstrapCoordinator>();
        coordinator->sessionChanged(ref.read(sessionProvider).get());
        std::weak_ptr<CatalogBootstrapCoordinator> weak = coordinator;
        ref.listen(sessionProvider, [weak](const SessionPtr& next) {
            if (auto c = weak.lock()) c->sessionChanged(next.get());
        });
        ref.onDispose([weak] {
            if (auto c = weak.lock()) c->dispose();
        });
        return coordinator;
    }};

// The pending pull of a shop's product changes, handed to the bootstrap.
// The catalog module derives what it carries.
class CatalogPatchPreload {
public:
    virtual ~CatalogPatchPreload() = default;
};
using CatalogPatchPreloadPtr = std::shared_ptr<CatalogPatchPreload>;

// Each step text the bootstrap reports.
using CatalogStepCallback = std::function<void(const QString& text)>;
// Whether the screen that asked for the bootstrap is still shown; work left
// running in the background stops once it is not. Empty: always shown.
using CatalogScreenShown = std::function<bool()>;

class CatalogBootstrap {
public:
    virtual ~CatalogBootstrap() = default;
    // Starts the pull of the shop's product changes (none for the demo
    // shop); never fails (a failure is only logged).
    virtual CatalogPatchPreloadPtr startCatalogPatchPreload(const StoreSession& session) = 0;
    // Builds the session's catalog; in the end sets catalogReadyProvider
    // (possibly later than it returns) or catalogBootstrapErrorProvider.
    // Stops writing once run is no longer current.
    virtual QCoro::Task<void> bootstrapCatalog(StoreSession session, CatalogBootstrapRun run,
                                               CatalogStepCallback onStep,
                                               CatalogPatchPreloadPtr preload,
                                               CatalogScreenShown shown = {}) = 0;
};

// The bootstrap an engine's cell builds, installed by the catalog module.
struct CatalogBootstrapInstall {
    std::function<std::unique_ptr<CatalogBootstrap>(platform::EngineContext&)> make;
};

// No catalog to build: clears the error and sets catalog ready at once
// while the run is current.
class UnavailableCatalogBootstrap : public CatalogBootstrap {
public:
    explicit UnavailableCatalogBootstrap(platform::ProviderContainer& providers)
        : providers_(providers) {}
    CatalogPatchPreloadPtr startCatalogPatchPreload(const StoreSession& session) override;
    QCoro::Task<void> bootstrapCatalog(StoreSession session, CatalogBootstrapRun run,
                                       CatalogStepCallback onStep, CatalogPatchPreloadPtr preload,
                                       CatalogScreenShown shown = {}) override;

private:
    platform::ProviderContainer& providers_;
};

inline const platform::Provider<CatalogBootstrap> catalogBootstrapProvider{
    "catalogBootstrap", [](platform::Ref& ref) -> std::unique_ptr<CatalogBootstrap> {
        if (const auto* installed = ref.engine().find<CatalogBootstrapInstall>())
            return installed->make(ref.engine());
        return std::make_unique<UnavailableCatalogBootstrap>(ref.container());
    }};

}  // namespace korvanta
