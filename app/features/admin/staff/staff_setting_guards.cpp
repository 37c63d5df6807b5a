#include "app/features/admin/staff/staff_setting_guards.h"

#include <QWidget>

#include "app/core/ui/pos_notice.h"
#include "app/services/staff/staff_cells.h"
#include "platform/state/provider_container.h"

namespace korvanta {

void showStaffNotice(QWidget* context, const QString& text, int durationMs) {
    PosNoticeMessenger* messenger = PosNotice::maybeOf(context);
    if (!messenger) return;
    PosSnackBar notice;
    notice.text = text;
    notice.durationMs = durationMs;
    messenger->showSnackBar(notice);
}

bool isCurrentShopOwner(platform::ProviderContainer& providers, const StoreSession* actor) {
    if (!providers.read(isShopOwnerProvider)) return false;
    if (!actor) return true;
    const SessionPtr current = providers.read(sessionProvider);
    return current && current->storeId == actor->storeId && current->staffId == actor->staffId;
}

bool allowShopOwnerSetting(platform::ProviderContainer& providers, QWidget* context,
                           const StoreSession* actor) {
    if (isCurrentShopOwner(providers, actor)) return true;
    showStaffNotice(context, QStringLiteral("เจ้าของร้านเท่านั้นที่ตั้งค่าข้อมูลร้านและบัญชีได้"));
    return false;
}

bool allowStaffSetting(platform::ProviderContainer& providers, QWidget* context,
                       StaffPermission right) {
    if (providers.read(staffPermissionsProvider).count(right)) return true;
    showStaffNotice(context, staffPermissionRefusal(right));
    return false;
}

}  // namespace korvanta
