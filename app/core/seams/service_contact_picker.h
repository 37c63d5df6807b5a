#pragma once
// The page that picks one of the shop's saved counter-service contacts. The
// contact book module provides the real page; until then the cell answers a
// picker that logs "showServiceContactPicker not available yet" and answers
// no contact.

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

inline const platform::Provider<ServiceContactPicker> serviceContactPickerProvider{
    "serviceContactPicker", [](platform::Ref&) -> std::unique_ptr<ServiceContactPicker> {
        return std::make_unique<UnavailableServiceContactPicker>();
    }};

// Opens the cell's picker over context.
QCoro::Task<std::optional<ServiceContact>> showServiceContactPicker(
    QWidget* context, platform::ProviderContainer& cells, ShopServiceKind kind);

}  // namespace korvanta
