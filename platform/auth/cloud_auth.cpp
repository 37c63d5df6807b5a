/*
 * Reduces the signed-in user to a uid on top of the virtual calls, with an empty string for signed
 * out in both methods.
 */
#include "platform/auth/cloud_auth.h"

namespace korvanta::platform {

QString CloudAuth::currentUid() const {
    const auto user = currentUser();
    return user ? user->uid : QString();
}

AuthListenerRegistration CloudAuth::listenUid(AuthUidListener onUid, AuthErrorListener onError) {
    return listenAuthState(
        [onUid = std::move(onUid)](const std::optional<AuthUser>& user) {
            onUid(user ? user->uid : QString());
        },
        std::move(onError));
}

}  // namespace korvanta::platform
