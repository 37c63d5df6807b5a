/*
 * Delivers sign-in states to listeners as queued events, so no listener runs inside add() or
 * notifyAll(). Each event carries its own copy of the state but finds its listener by id on
 * delivery, so a removal also silences events already queued.
 */
#include "platform/auth/auth_state_listeners.h"

#include <QMetaObject>

namespace korvanta::platform {

AuthStateListeners::AuthStateListeners() : context_(std::make_unique<QObject>()) {}

AuthStateListeners::~AuthStateListeners() = default;

AuthListenerRegistration AuthStateListeners::add(AuthStateListener onChange,
                                                 std::optional<AuthUser> current) {
    const quint64 id = next_++;
    listeners_[id] = std::move(onChange);
    post(id, std::move(current));
    std::weak_ptr<int> alive = alive_;
    // The registration can outlive this object, so it checks alive before it touches listeners_.
    // Erasing an id that is already gone does nothing.
    return AuthListenerRegistration([this, alive, id] {
        if (!alive.expired()) listeners_.erase(id);
    });
}

void AuthStateListeners::notifyAll(const std::optional<AuthUser>& state) {
    for (const auto& [id, fn] : listeners_) post(id, state);
}

void AuthStateListeners::post(quint64 id, std::optional<AuthUser> state) {
    std::weak_ptr<int> alive = alive_;
    QMetaObject::invokeMethod(
        context_.get(),
        [this, alive, id, state = std::move(state)] {
            if (alive.expired()) return;
            auto it = listeners_.find(id);
            if (it == listeners_.end()) return;
            // A copy: the listener may remove itself.
            AuthStateListener fn = it->second;
            if (fn) fn(state);
        },
        Qt::QueuedConnection);
}

}  // namespace korvanta::platform
