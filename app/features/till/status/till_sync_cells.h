#pragma once
// The phase of the till's manual sync, shared by the sync button and the
// run. Lives in the engine's container, so a till page opened later shows
// the last result.

#include <QString>
#include <optional>

#include "app/features/till/status/status_tones.h"
#include "platform/state/provider_container.h"
#include "platform/time/date_time.h"

namespace korvanta {

enum class TillSyncPhase { idle, syncing, ok, error };

struct TillSyncUi {
    TillSyncPhase phase = TillSyncPhase::idle;
    // Device-local time of the last complete sync.
    std::optional<platform::DateTime> lastSyncAt;

    TillSyncUi withPhase(TillSyncPhase next) const { return {next, lastSyncAt}; }
    bool operator==(const TillSyncUi&) const = default;
};

inline const platform::StateProvider<TillSyncUi> tillSyncUiProvider{
    "tillSyncUi", [](platform::Ref&) { return TillSyncUi{}; }};

// What the sync button shows.
enum class SyncIconKind { spinner, problem, save, sync };

struct SyncHeaderView {
    QString label;
    StatusTone tone = StatusTone::off;
    QString detail;
    SyncIconKind icon = SyncIconKind::sync;
    bool enabled = true;

    QString tooltip() const { return label + QStringLiteral(" · ") + detail; }
};

// pendingAllShops: the waiting bills of every shop on this device.
SyncHeaderView syncHeaderView(bool demo, int pendingAllShops, const TillSyncUi& ui);

}  // namespace korvanta
