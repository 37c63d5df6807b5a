#include "app/core/seams/service_contact_picker.h"

#include "platform/log/log.h"

namespace korvanta {

QCoro::Task<std::optional<ServiceContact>> UnavailableServiceContactPicker::pick(QWidget*,
                                                                                 ShopServiceKind) {
    platform::debugLog(QStringLiteral("showServiceContactPicker not available yet"));
    co_return std::nullopt;
}

QCoro::Task<std::optional<ServiceContact>> InstallableServiceContactPicker::pick(
    QWidget* context, ShopServiceKind kind) {
    // Not a coroutine: the chosen picker's task is answered as it is.
    if (installed_) return installed_->pick(context, kind);
    return unavailable_.pick(context, kind);
}

void installServiceContactPicker(platform::ProviderContainer& cells,
                                 std::shared_ptr<ServiceContactPicker> picker) {
    if (auto* slot = dynamic_cast<InstallableServiceContactPicker*>(
            &cells.read(serviceContactPickerProvider)))
        slot->install(std::move(picker));
}

QCoro::Task<std::optional<ServiceContact>> showServiceContactPicker(
    QWidget* context, platform::ProviderContainer& cells, ShopServiceKind kind) {
    // Not a coroutine: the picker's task is answered as it is.
    return cells.read(serviceContactPickerProvider).pick(context, kind);
}

}  // namespace korvanta
