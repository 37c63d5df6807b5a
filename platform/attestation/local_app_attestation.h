#pragma once
// In-process app attestation. Answers a fresh random token (valid for an
// hour, cached until then unless a new one is forced) after a turn of the
// event loop. For tests each step can be told to hang (until
// releaseHangs()), fail with a code, or, for the token, answer a blank one;
// the counters tell how many activations and fetches reached it.

#include <memory>

#include "platform/async/async.h"
#include "platform/attestation/app_attestation.h"
#include "platform/time/time_source.h"

namespace korvanta::platform {

struct LocalAttestationBehaviour {
    enum class Kind { Answer, Hang, Fail, Blank };
    Kind kind = Kind::Answer;
    QString code;  // for Fail

    static LocalAttestationBehaviour answer() { return {}; }
    static LocalAttestationBehaviour hang() { return {Kind::Hang, {}}; }
    static LocalAttestationBehaviour fail(QString code) { return {Kind::Fail, std::move(code)}; }
    static LocalAttestationBehaviour blank() { return {Kind::Blank, {}}; }
};

class LocalAppAttestation final : public AppAttestation {
public:
    static constexpr qint64 kTokenLifetimeSec = 3600;

    LocalAppAttestation(const Clock& clock, Timers& timers);
    ~LocalAppAttestation() override;

    QCoro::Task<void> activate() override;
    QCoro::Task<std::optional<QString>> token(bool forceRefresh = false) override;

    void setActivation(LocalAttestationBehaviour behaviour) { activation_ = std::move(behaviour); }
    void setToken(LocalAttestationBehaviour behaviour) { token_ = std::move(behaviour); }
    // Lets every hung step go on with the behaviour set now.
    void releaseHangs();

    bool isActivated() const { return activated_; }
    int activationCount() const { return activations_; }
    int tokenFetchCount() const { return fetches_; }

private:
    QCoro::Task<void> step(const LocalAttestationBehaviour& behaviour);

    const Clock* clock_;
    Timers* timers_;
    LocalAttestationBehaviour activation_;
    LocalAttestationBehaviour token_;
    Completer<void> hangs_;
    bool activated_ = false;
    int activations_ = 0;
    int fetches_ = 0;
    std::optional<QString> cached_;
    qint64 cachedUntilSec_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace korvanta::platform
