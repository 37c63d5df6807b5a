/*
 * Answers activation and token requests in-process. Both go through step(), which takes a turn of
 * the event loop and may park them on the shared gate hangs_; they read the behaviour to follow
 * after that, so a change made while they wait takes effect. A token also needs an activation that
 * has succeeded by then.
 */
#include "platform/attestation/local_app_attestation.h"

#include "platform/crypto/crypto.h"
#include "platform/ids/ids.h"

namespace korvanta::platform {

namespace {

AttestationError gone() {
    return AttestationError(QStringLiteral("app-check/internal"),
                            QStringLiteral("The attestation client is gone."));
}

}  // namespace

LocalAppAttestation::LocalAppAttestation(const Clock& clock, Timers& timers)
    : clock_(&clock), timers_(&timers) {}

LocalAppAttestation::~LocalAppAttestation() = default;

void LocalAppAttestation::releaseHangs() {
    // The new gate is in place before the old one completes, so a step that hangs from here on
    // waits for the next release.
    Completer<void> released = hangs_;
    hangs_ = Completer<void>();
    released.complete();
}

QCoro::Task<void> LocalAppAttestation::step(const LocalAttestationBehaviour& behaviour) {
    // The client may be destroyed during either wait. behaviour refers to one of its members, so
    // each wait is followed by this check before anything is read.
    std::weak_ptr<int> alive = alive_;
    co_await delay(*timers_, 0);
    if (alive.expired()) throw gone();
    // Hung steps wait for a release and then follow what is set at that time.
    if (behaviour.kind == LocalAttestationBehaviour::Kind::Hang) {
        Completer<void> gate = hangs_;
        co_await gate;
        if (alive.expired()) throw gone();
    }
}

QCoro::Task<void> LocalAppAttestation::activate() {
    ++activations_;
    co_await step(activation_);
    if (activation_.kind == LocalAttestationBehaviour::Kind::Fail)
        throw AttestationError(activation_.code);
    activated_ = true;
}

QCoro::Task<std::optional<QString>> LocalAppAttestation::token(bool forceRefresh) {
    ++fetches_;
    co_await step(token_);
    if (!activated_)
        throw AttestationError(QStringLiteral("app-check/use-before-activation"),
                               QStringLiteral("Attestation is not activated."));
    // Hang falls to the default: a released fetch whose behaviour is still Hang gets a normal
    // token.
    switch (token_.kind) {
        case LocalAttestationBehaviour::Kind::Fail:
            throw AttestationError(token_.code);
        case LocalAttestationBehaviour::Kind::Blank:
            co_return QStringLiteral("  ");
        default:
            break;
    }
    // In whole seconds: a token made at 1000 is kept until 4600, so a call at 4599 gets it again
    // and one at 4600 gets a new one.
    const qint64 now = clock_->nowUtc().micros() / 1000000;
    if (forceRefresh || !cached_ || cachedUntilSec_ <= now) {
        cached_ = QStringLiteral("lac1.") + crypto::base64UrlEncode(secureRandomBytes(32), false);
        cachedUntilSec_ = now + kTokenLifetimeSec;
    }
    // A copy: QCoro's co_return moves from any lvalue it is given.
    std::optional<QString> token = cached_;
    co_return token;
}

}  // namespace korvanta::platform
