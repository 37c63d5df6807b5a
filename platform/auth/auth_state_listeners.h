#pragma once
// The auth-state listeners of one CloudAuth, as cloud_auth.h promises them:
// a listener hears the state it was added with, then every change, each on
// a later turn of the event loop of the thread that made this, in order; a
// removed listener, or one whose registry is gone, hears nothing more.

#include <QObject>
#include <map>
#include <memory>
#include <optional>

#include "platform/auth/auth_types.h"

namespace korvanta::platform {

class AuthStateListeners {
public:
    AuthStateListeners();
    ~AuthStateListeners();
    AuthStateListeners(const AuthStateListeners&) = delete;
    AuthStateListeners& operator=(const AuthStateListeners&) = delete;

    AuthListenerRegistration add(AuthStateListener onChange, std::optional<AuthUser> current);
    void notifyAll(const std::optional<AuthUser>& state);

private:
    void post(quint64 id, std::optional<AuthUser> state);

    std::unique_ptr<QObject> context_;  // receiver of the posted events
    std::map<quint64, AuthStateListener> listeners_;
    quint64 next_ = 1;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace korvanta::platform
