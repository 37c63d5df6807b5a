#pragma once
// The cloud sign-in service as the App uses it. LocalAuth runs it
// in-process; a network client implements the same interface.
//
// Semantics every implementation keeps:
// - currentUser() is up to date as soon as an operation's task completes.
// - Auth-state listeners get a first event with the current state, then one
//   for every sign-in and sign-out, always from the event loop (never inside
//   the call that caused the change), in the order the changes happened.
// - Operations that need a signed-in user fail "no-current-user" without one.
// - A sensitive operation (deleting the user) fails "requires-recent-login"
//   when the last sign-in or re-authentication is too old.

#include <QCoro/QCoroTask>
#include <optional>

#include "platform/auth/auth_types.h"

namespace korvanta::platform {

class CloudAuth {
public:
    virtual ~CloudAuth() = default;

    virtual std::optional<AuthUser> currentUser() const = 0;
    // Empty when signed out.
    QString currentUid() const;

    virtual AuthListenerRegistration listenAuthState(AuthStateListener onChange,
                                                     AuthErrorListener onError = {}) = 0;
    // The uid of every auth-state event (empty when signed out).
    AuthListenerRegistration listenUid(AuthUidListener onUid, AuthErrorListener onError = {});

    // Re-reads the current user from the service.
    virtual QCoro::Task<void> reload() = 0;
    virtual QCoro::Task<IdTokenResult> idToken(bool forceRefresh = false) = 0;

    virtual QCoro::Task<AuthSignInResult> signInWithCustomToken(QString token) = 0;
    virtual QCoro::Task<AuthSignInResult> signInWithCredential(AuthCredential credential) = 0;
    virtual QCoro::Task<AuthSignInResult> signInWithProvider(AuthProviderRequest provider) = 0;
    // On the current user; an identity of another user fails "user-mismatch".
    virtual QCoro::Task<AuthSignInResult> reauthenticateWithCredential(
        AuthCredential credential) = 0;
    virtual QCoro::Task<AuthSignInResult> reauthenticateWithProvider(
        AuthProviderRequest provider) = 0;
    // Revokes the current user's Apple tokens.
    virtual QCoro::Task<void> revokeTokenWithAuthorizationCode(QString authorizationCode) = 0;
    // Deletes the signed-in user and signs out.
    virtual QCoro::Task<void> deleteCurrentUser() = 0;
    virtual QCoro::Task<void> signOut() = 0;
};

}  // namespace korvanta::platform
