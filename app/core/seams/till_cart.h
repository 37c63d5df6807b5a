#pragma once
// The till's cart as every screen, sign-in, boot and sign-out see it. The
// cell holds one cart notifier for the engine's life. The till module
// installs the factory of the real controller (TillCartFactory) before the
// cell is first read; without it the cell answers a cart that stays empty.

#include <functional>
#include <memory>

#include "app/domain/models/cart_state.h"
#include "platform/state/provider_container.h"
#include "platform/state/state_notifier.h"

namespace korvanta {

class TillCart : public platform::StateNotifier<CartState> {
public:
    TillCart() : platform::StateNotifier<CartState>(CartState{}) {}
    // Empties the cart. withGrace false leaves the till's priority alone;
    // playSound false stays silent.
    virtual void clearCart(bool withGrace = true, bool playSound = true) = 0;
};

class UnavailableTillCart : public TillCart {
public:
    void clearCart(bool withGrace = true, bool playSound = true) override;
};

// An engine service: how this engine's cell makes its cart.
struct TillCartFactory {
    std::function<std::unique_ptr<TillCart>(platform::Ref&)> make;
};

// The installed factory's cart, else the unavailable one.
std::unique_ptr<TillCart> createTillCart(platform::Ref& ref);

inline const platform::NotifierProvider<TillCart> tillCartProvider{"tillCart", createTillCart};

}  // namespace korvanta
