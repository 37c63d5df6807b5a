#pragma once
// The page that picks one of the shop's saved counter-service contacts,
// behind a cell so the counter screens' tests can answer for it.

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

// The contact book's selection sheet over the engine's cells.
std::unique_ptr<ServiceContactPicker> makeBookServiceContactPicker(
    platform::ProviderContainer& cells);

inline const platform::Provider<ServiceContactPicker> serviceContactPickerProvider{
    "serviceContactPicker",
    [](platform::Ref& ref) { return makeBookServiceContactPicker(ref.container()); }};

// Opens the cell's picker over context.
QCoro::Task<std::optional<ServiceContact>> showServiceContactPicker(
    QWidget* context, platform::ProviderContainer& cells, ShopServiceKind kind);

}  // namespace korvanta
