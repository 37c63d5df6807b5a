#pragma once
// The page that picks one of the shop's saved counter-service contacts. The
// contact book module installs the real page at registration; without it
// the cell answers a picker that logs "showServiceContactPicker not
// available yet" and answers no contact.

#include <QCoro/QCoroTask>
#include <memory>
#include <optional>

#include "app/domain/models/service_fees.h"
#include "platform/state/provider_container.h"

class QWidget;

namespace korvanta {

class ServiceContactPicker {
public:
    virtual ~ServiceContactPicker() = default;
    // The chosen contact of that kind, or none when the page was closed.
    virtual QCoro::Task<std::optional<ServiceContact>> pick(QWidget* context,
                                                            ShopServiceKind kind) = 0;
};

class UnavailableServiceContactPicker : public ServiceContactPicker {
public:
    QCoro::Task<std::optional<ServiceContact>> pick(QWidget* context,
                                                    ShopServiceKind kind) override;
};

// Hands each pick to the installed picker, else to the unavailable one.
class InstallableServiceContactPicker : public ServiceContactPicker {
public:
    void install(std::shared_ptr<ServiceContactPicker> picker) { installed_ = std::move(picker); }
    QCoro::Task<std::optional<ServiceContact>> pick(QWidget* context,
                                                    ShopServiceKind kind) override;

private:
    std::shared_ptr<ServiceContactPicker> installed_;
    UnavailableServiceContactPicker unavailable_;
};

inline const platform::Provider<ServiceContactPicker> serviceContactPickerProvider{
    "serviceContactPicker", [](platform::Ref&) -> std::unique_ptr<ServiceContactPicker> {
        return std::make_unique<InstallableServiceContactPicker>();
    }};

// Installs picker behind the cell; a no-op when a test replaced the cell.
void installServiceContactPicker(platform::ProviderContainer& cells,
                                 std::shared_ptr<ServiceContactPicker> picker);

// Opens the cell's picker over context.
QCoro::Task<std::optional<ServiceContact>> showServiceContactPicker(
    QWidget* context, platform::ProviderContainer& cells, ShopServiceKind kind);

}  // namespace korvanta
