#pragma once
// The till's cart as sign-in, boot and sign-out see it. The till module
// provides the real controller; until then the cell answers one with no
// cart to clear.

#include <memory>

#include "platform/state/provider_container.h"

namespace korvanta {

class TillController {
public:
    virtual ~TillController() = default;
    // Empties the cart. withGrace false leaves the till's priority alone;
    // playSound false stays silent.
    virtual void clearCart(bool withGrace = true, bool playSound = true) = 0;
};

class UnavailableTillController : public TillController {
public:
    void clearCart(bool withGrace = true, bool playSound = true) override;
};

inline const platform::Provider<TillController> tillCartProvider{
    "tillCart", [](platform::Ref&) -> std::unique_ptr<TillController> {
        return std::make_unique<UnavailableTillController>();
    }};

}  // namespace korvanta
