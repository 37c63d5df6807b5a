/*
 * Turns till events into clips and payment amounts into spoken Thai. The event and tap methods
 * read the settings, then hand a clip to playClipId, which uses either a rotating pool player, so
 * that quick sounds can overlap, or one separate player whose end can be awaited. Speech stops
 * those players before it starts. After a wait the coroutines check the alive token before they
 * touch the service, because dispose may have run meanwhile. Failures of the settings reader, the
 * device and the players are caught here.
 */
#include "app/services/sound/pos_sound_service.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

#include "app/services/sound/thai_speech_words.h"
#include "app/services/sound/thai_voice.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

const QString kThankYou = QStringLiteral("ขอบคุณที่มาอุดหนุนนะคะ");
const QString kExactPayment = QStringLiteral("ชำระพอดี");

void ignoreFailure(ClipPlayer* player, void (*step)(ClipPlayer*)) {
    try {
        step(player);
    } catch (...) {
        // A player that cannot stop is silent already or plays on briefly.
    }
}

void stopQuietly(ClipPlayer* player) {
    ignoreFailure(player, [](ClipPlayer* p) { p->stop(); });
}

}  // namespace

PosSoundService::PosSoundService(platform::EngineContext& ctx, SettingsReader settings,
                                 SoundOutput* output)
    : ctx_(&ctx), settings_(std::move(settings)), output_(output) {
    configureAudioContext();
    platform::detach(warmUpThaiTts(ctx), QStringLiteral("thai tts warm-up"));
}

PosSoundService::~PosSoundService() { dispose(); }

// A missing reader and one that throws both give the default settings, so callers need no error
// path.
ShopSoundSettings PosSoundService::settings() const {
    try {
        return settings_ ? settings_() : ShopSoundSettings{};
    } catch (...) {
        return ShopSoundSettings{};
    }
}

// The clamp comes before the near-silent test: 1.7 gives 1.0, 0.3 stays 0.3, and both 0.03 and -2
// end at 1.0. NaN and infinities give 1.0 too.
double PosSoundService::effectiveVolume(double volume) {
    if (!std::isfinite(volume)) return 1.0;
    const double v = std::clamp(volume, 0.0, 1.0);
    return v < kMinVolume ? 1.0 : v;
}

// Turns a missing output or a null player into an error, so the pool and the sequential slot hold
// only real players.
std::unique_ptr<ClipPlayer> PosSoundService::makePlayer() {
    if (!output_) throw platform::StateError(QStringLiteral("no sound output"));
    auto player = output_->makePlayer();
    if (!player) throw platform::StateError(QStringLiteral("no clip player"));
    return player;
}

// Fills the pool on first use. If a player cannot be made, the ones already added stay and the
// next call goes on from there.
ClipPlayer* PosSoundService::acquirePoolPlayer() {
    while (int(pool_.size()) < kPoolSize) pool_.push_back(makePlayer());
    // Round robin: with four players the fifth clip gets index 4 % 4 = 0, the player used longest
    // ago, and cuts whatever it still plays.
    ClipPlayer* player = pool_[std::size_t(cursor_ % qint64(pool_.size()))].get();
    ++cursor_;
    return player;
}

// Kept apart from the pool so that quick taps cannot take the player somebody is waiting on.
ClipPlayer* PosSoundService::sequential() {
    if (!sequential_) sequential_ = makePlayer();
    return sequential_.get();
}

// The flag is set only on success, so a device without audio at start-up is tried again at the
// next clip.
void PosSoundService::configureAudioContext() {
    if (audioContextSet_) return;
    try {
        if (!output_) throw platform::StateError(QStringLiteral("no sound output"));
        output_->configureAudioContext();
        audioContextSet_ = true;
    } catch (...) {
        platform::debugLog(QStringLiteral("audio context setup failed: ") +
                           platform::redactDetails(platform::errorText(std::current_exception())));
    }
}

void PosSoundService::releasePlayersForTts() {
    for (auto& p : pool_) stopQuietly(p.get());
    if (sequential_) stopQuietly(sequential_.get());
}

QCoro::Task<void> PosSoundService::playClipId(QString clipId, std::optional<double> volume,
                                              bool waitForEnd) {
    // These are taken before any suspension. The engine's timers are reached through their own
    // pointer, so the timer can be cancelled even when the service is gone.
    PosSoundService* self = this;
    platform::AliveToken::Weak alive = alive_.weak();
    platform::Timers* timers = &ctx_->timers();
    ClipPlayer* player = nullptr;
    platform::Completer<void> ended;
    bool started = false;
    try {
        self->configureAudioContext();
        // The clip path loses its leading folder: "assets/sounds/fx1.wav" becomes
        // "sounds/fx1.wav".
        const PosSoundClip& clip = PosSoundClip::byId(clipId);
        // The players' sources are rooted at the asset folder.
        const QString source = clip.assetPath.mid(int(qstrlen("assets/")));
        const double v = effectiveVolume(volume ? *volume : self->settings().volume);
        player = waitForEnd ? self->sequential() : self->acquirePoolPlayer();
        // Stopping before the new handler is set keeps the end of the old clip from counting as
        // the end of this one.
        stopQuietly(player);
        player->setVolume(v);
        // Set before play, so an end or a failure reported during the start is not missed.
        if (waitForEnd) player->onCompleted([ended]() mutable { ended.complete(); });
        player->play(source, v);
        started = true;
    } catch (...) {
        if (player) player->onCompleted({});
        platform::debugLog(QStringLiteral("pos sound play failed (") + clipId +
                           QStringLiteral("): ") +
                           platform::redactDetails(platform::errorText(std::current_exception())));
    }
    if (!started || !waitForEnd) co_return;
    // Running out of time is no error: the clip is cut below.
    const platform::TimerId timer =
        timers->singleShot(kClipWaitMs, [ended]() mutable { ended.complete(); });
    // Resumes at the clip's end or after 1800 ms, whichever comes first.
    co_await ended;
    timers->cancel(timer);
    // The alive check must stay first, as it guards the read of sequential_. A different or empty
    // slot means the player pointer is no longer valid.
    if (!alive || self->sequential_.get() != player) co_return;
    player->onCompleted({});
    stopQuietly(player);
}

QCoro::Task<void> PosSoundService::play(PosSoundEvent event, bool waitForEnd) {
    const ShopSoundSettings s = settings();
    const EventSoundConfig& config = s.config(event);
    if (!s.enabled || !config.enabled) co_return;
    co_await playClipId(config.clipId, s.volume, waitForEnd);
}

// A tap is no till event, so only the main switch can mute it.
QCoro::Task<void> PosSoundService::tap() {
    const ShopSoundSettings s = settings();
    if (!s.enabled) co_return;
    co_await playClipId(QStringLiteral("click"), s.volume, false);
}

// Ignores the switches, so a clip can be heard while sounds are off.
QCoro::Task<void> PosSoundService::preview(QString clipId, std::optional<double> volume) {
    co_await playClipId(std::move(clipId), volume ? *volume : settings().volume, false);
}

// Clips are silenced even when the text turns out empty. Callers check the switches.
QCoro::Task<void> PosSoundService::say(QString text) {
    releasePlayersForTts();
    if (text.isEmpty()) co_return;
    co_await speakThai(*ctx_, std::move(text));
}

QCoro::Task<void> PosSoundService::speakAmountDue(double amount) {
    const ShopSoundSettings s = settings();
    if (!s.enabled || !s.speakAmountDue) co_return;
    co_await say(amountDueSpeech(amount));
}

QCoro::Task<void> PosSoundService::speakPaymentResult(double change) {
    const ShopSoundSettings s = settings();
    if (!s.enabled) co_return;
    PosSoundService* self = this;
    platform::AliveToken::Weak alive = alive_.weak();
    // The negated test matters for NaN: it compares false, so it counts as change. 0.00005 and -5
    // are exact payments, 20 is change.
    platform::Timers* timers = &ctx_->timers();
    // A change that is not a number has no words; it is not an exact payment.
    const bool withChange = !(change <= kExactTolerance);
    // Both clips are awaited so they do not overlap. At worst the speech starts after about 1800 +
    // 1800 + 220 = 3820 ms; a disabled event adds no wait.
    co_await self->play(PosSoundEvent::paymentOk, true);
    if (!alive) co_return;
    co_await self->play(withChange ? PosSoundEvent::changeDue : PosSoundEvent::exactPay, true);
    if (!alive) co_return;
    self->releasePlayersForTts();
    co_await platform::delay(*timers, kSpeechGapMs);
    if (!alive) co_return;
    QStringList phrases;
    if (!withChange && s.speakExactPayment) phrases << kExactPayment;
    if (withChange && s.speakChange) {
        if (const QString words = changeSpeech(change); !words.isEmpty()) phrases << words;
    }
    if (s.speakThankYou) phrases << kThankYou;
    if (phrases.isEmpty()) co_return;
    // The phrases go out as one text, so the thanks cannot cut off the change. say is not used
    // because the players were already stopped before the gap.
    co_await speakThai(*self->ctx_, phrases.join(u' '));
}

QCoro::Task<void> PosSoundService::speakThankYou() {
    const ShopSoundSettings s = settings();
    if (!s.enabled || !s.speakThankYou) co_return;
    co_await say(kThankYou);
}

// Speaks a sample change of 20 and needs only the main switch, not speakChange.
QCoro::Task<void> PosSoundService::previewChange() {
    if (!settings().enabled) co_return;
    co_await say(changeSpeech(20));
}

QCoro::Task<void> PosSoundService::previewExactPayment() {
    if (!settings().enabled) co_return;
    co_await say(kExactPayment);
}

void PosSoundService::dispose() {
    // Renewed first, so coroutines still waiting find the token dead and leave the players alone.
    // A second call, from the destructor, finds nothing left to dispose.
    alive_.renew();
    for (auto& p : pool_) ignoreFailure(p.get(), [](ClipPlayer* q) { q->dispose(); });
    pool_.clear();
    if (sequential_) ignoreFailure(sequential_.get(), [](ClipPlayer* q) { q->dispose(); });
    sequential_.reset();
}

}  // namespace korvanta
