#pragma once
// Checks the settings screens make before an owner-only or right-bound
// change. A refusal tells the user why with a top notice.

#include "app/domain/models/session_records.h"
#include "app/domain/models/staff.h"

class QWidget;

namespace korvanta::platform {
class ProviderContainer;
}

namespace korvanta {

// The refusals, shown for this long.
inline constexpr int kStaffGuardNoticeMs = 4000;

// False unless the signed-in member is the shop owner. With an actor (the
// session a screen was opened with), also false unless that very member is
// still the one signed in.
bool isCurrentShopOwner(platform::ProviderContainer& providers,
                        const StoreSession* actor = nullptr);

// isCurrentShopOwner; otherwise a notice on context. Pass null for a screen
// that is gone (a QPointer's value): it then shows nothing.
bool allowShopOwnerSetting(platform::ProviderContainer& providers, QWidget* context,
                           const StoreSession* actor);

// Whether the signed-in member holds right; otherwise a notice naming it.
bool allowStaffSetting(platform::ProviderContainer& providers, QWidget* context,
                       StaffPermission right);

// A top notice on context for kStaffGuardNoticeMs; nothing without a context
// or a notice host.
void showStaffNotice(QWidget* context, const QString& text, int durationMs = kStaffGuardNoticeMs);

}  // namespace korvanta
