/*
 * Decides by generation number which bootstrap run may still write its results. The coordinator
 * and its runs share one state object that the runs hold weakly, so a run that outlives its
 * coordinator just stops being current. A new session key and a successful begin both raise the
 * generation, which ends the runs before it.
 */
#include "app/core/seams/catalog_bootstrap.h"

#include "platform/log/log.h"

namespace korvanta {

struct CatalogBootstrapRun::Shared {
    bool disposed = false;
    int generation = 0;
    std::optional<CatalogSessionKey> key;
};

bool CatalogBootstrapRun::isCurrent() const {
    const auto c = coordinator_.lock();
    return c && !c->disposed && c->key && generation_ >= 0 && c->generation == generation_;
}

CatalogSessionKey CatalogSessionKey::of(const StoreSession& session) {
    return {session.staffRole, session.staffId, session.storeId};
}

CatalogBootstrapCoordinator::CatalogBootstrapCoordinator()
    : shared_(std::make_shared<CatalogBootstrapRun::Shared>()) {}

CatalogBootstrapCoordinator::~CatalogBootstrapCoordinator() { dispose(); }

CatalogBootstrapRun CatalogBootstrapCoordinator::begin(const StoreSession& session) {
    // Refusing leaves the generation alone, so a run already under way stays current.
    if (shared_->disposed || !shared_->key || !(*shared_->key == CatalogSessionKey::of(session)))
        return CatalogBootstrapRun(shared_, -1);
    // With generation 3, this run gets 4 and the run holding 3 is no longer current.
    return CatalogBootstrapRun(shared_, ++shared_->generation);
}

void CatalogBootstrapCoordinator::sessionChanged(const StoreSession* session) {
    if (shared_->disposed) return;
    auto key = session ? std::optional(CatalogSessionKey::of(*session)) : std::nullopt;
    // A renamed copy of the same session (the settings load does that) is
    // not a new session.
    if (key == shared_->key) return;
    shared_->key = std::move(key);
    ++shared_->generation;
}

void CatalogBootstrapCoordinator::dispose() {
    shared_->disposed = true;
    // The generation stays; the flag and the missing key each end the runs.
    shared_->key.reset();
}

bool CatalogBootstrapCoordinator::disposed() const { return shared_->disposed; }
int CatalogBootstrapCoordinator::generation() const { return shared_->generation; }
std::optional<CatalogSessionKey> CatalogBootstrapCoordinator::sessionKey() const {
    return shared_->key;
}

CatalogPatchPreloadPtr UnavailableCatalogBootstrap::startCatalogPatchPreload(const StoreSession&) {
    return nullptr;
}

QCoro::Task<void> UnavailableCatalogBootstrap::bootstrapCatalog(StoreSession,
                                                                CatalogBootstrapRun run,
                                                                CatalogStepCallback,
                                                                CatalogPatchPreloadPtr,
                                                                CatalogScreenShown) {
    platform::debugLog(QStringLiteral("CatalogBootstrap not available yet"));
    // Keeps a run of an earlier session from marking the next one's catalog as ready.
    if (!run.isCurrent()) co_return;
    // Cleared before ready is set, so whoever reacts to ready finds no old error.
    providers_.set(catalogBootstrapErrorProvider, std::optional<QString>());
    providers_.set(catalogReadyProvider, true);
}

}  // namespace korvanta
