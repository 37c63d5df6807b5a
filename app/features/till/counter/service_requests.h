#pragma once
// The till's log of counter-service requests.

#include "app/domain/models/service_fees.h"
#include "platform/state/provider_container.h"

namespace korvanta {

// Puts the request first, clears the expired personal data of the older
// ones and remembers the customer in the contact book.
void appendServiceRequest(platform::ProviderContainer& cells, ServiceRequestRecord record);

}  // namespace korvanta
