#pragma once
// The till's own cells: gift hints of the last re-total, the delivery data
// the cart panel edits, the counter services sold, and the wholesale switch
// of the shelf.

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "app/domain/models/service_fees.h"
#include "platform/state/provider_container.h"

namespace korvanta {

// Gift notes of the promotions that apply to the cart; replaced by every
// re-total and emptied by clearCart.
inline const platform::StateProvider<QStringList> promoGiftHintsProvider{
    "promoGiftHints", [](platform::Ref&) { return QStringList(); }};

// Baht; 0 without delivery.
inline const platform::StateProvider<double> deliveryFeeProvider{
    "deliveryFee", [](platform::Ref&) { return 0.0; }};

inline const platform::StateProvider<std::optional<double>> deliveryKmProvider{
    "deliveryKm", [](platform::Ref&) { return std::optional<double>(); }};

inline const platform::StateProvider<std::optional<QString>> deliveryCourierIdProvider{
    "deliveryCourierId", [](platform::Ref&) { return std::optional<QString>(); }};

inline const platform::StateProvider<std::optional<QString>> deliveryCourierNameProvider{
    "deliveryCourierName", [](platform::Ref&) { return std::optional<QString>(); }};

// The courier's commission in baht.
inline const platform::StateProvider<std::optional<double>> deliveryCommissionProvider{
    "deliveryCommission", [](platform::Ref&) { return std::optional<double>(); }};

// Newest first.
inline const platform::StateProvider<QList<ServiceRequestRecord>> serviceRequestsProvider{
    "serviceRequests", [](platform::Ref&) { return QList<ServiceRequestRecord>(); }};

// Scans and quantity changes price by the wholesale tiers while on.
inline const platform::StateProvider<bool> wholesaleModeProvider{
    "wholesaleMode", [](platform::Ref&) { return false; }};

}  // namespace korvanta
