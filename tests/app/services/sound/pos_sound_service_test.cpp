/*
 * Drives the point-of-sale sound service against fake players and fake speech on a test clock. The
 * fakes log what they are told, with lines such as "p0 play sounds/ting.wav 1" for player, action,
 * asset and volume, and the tests compare those logs. An awaited clip ends only when a test calls
 * finish() on its player or the service's own time limit passes, so tests either step through a
 * task by hand or use runEndingClips(). The service asks for the settings through a callback, so a
 * changed switch counts from the next call.
 */
#include "app/services/sound/pos_sound_service.h"

#include <gtest/gtest.h>

#include "sound_fakes.h"

namespace korvanta::testing {
namespace {

const QString kThanks = QStringLiteral("ขอบคุณที่มาอุดหนุนนะคะ");

class PosSoundServiceTest : public SoundFixture {
public:
    PosSoundServiceTest()
        : service(
              *engine.ctx, [this] { return settings; }, engine.ctx->find<SoundOutput>()) {
        runFor(200);  // the warm-up
    }
    // Runs a task, ending every awaited clip as soon as it starts.
    void runEndingClips(QCoro::Task<void> task) {
        // The task is started once and then polled. The loop gives up after 500 rounds of 10 ms,
        // so a task that never ends fails the check below and does not hang the test.
        platform::SharedTask<void> t(std::move(task));
        for (int i = 0; i < 500 && !t.isDone(); ++i) {
            for (FakePlayer* p : players->players)
                if (p->waiting()) p->finish();
            runFor(10);
        }
        ASSERT_TRUE(t.isDone());
    }

    // Declared before service, whose callback reads it: members are built in this order and
    // destroyed in reverse, so the settings outlive the service.
    ShopSoundSettings settings;
    PosSoundService service;
};

TEST_F(PosSoundServiceTest, MasterSwitchOffSilencesAllButPreview) {
    settings.enabled = false;
    engine.run(service.play(PosSoundEvent::qtyUp));
    engine.run(service.tap());
    engine.run(service.speakAmountDue(10));
    engine.run(service.speakThankYou());
    engine.run(service.previewChange());
    engine.run(service.speakPaymentResult(5));
    EXPECT_TRUE(players->plays().isEmpty());
    EXPECT_TRUE(speech->texts().isEmpty());
    // A preview is asked for explicitly, so it plays although the master switch is off.
    engine.run(service.preview(QStringLiteral("ting")));
    EXPECT_EQ(players->plays(), QStringList{QStringLiteral("p0 play sounds/ting.wav 1")});
}

TEST_F(PosSoundServiceTest, EventSwitchOffLeavesTapAndSpeech) {
    settings.qtyUp.enabled = false;
    engine.run(service.play(PosSoundEvent::qtyUp));
    EXPECT_TRUE(players->plays().isEmpty());
    engine.run(service.tap());
    EXPECT_EQ(players->plays(), QStringList{QStringLiteral("p0 play sounds/click.wav 1")});
    settings.paymentOk.enabled = false;
    settings.exactPay.enabled = false;
    // With both clips switched off the payment result is still spoken: the switch of an event
    // covers its clip and not the speech.
    runEndingClips(service.speakPaymentResult(0));
    EXPECT_EQ(speech->texts(), QStringList{QStringLiteral("ชำระพอดี ") + kThanks});
}

TEST_F(PosSoundServiceTest, VolumeRule) {
    struct Case {
        double stored;
        std::optional<double> given;
        const char* played;
    };
    // A stored volume below 0.05 plays at full volume, so 0.04 gives 1 while 0.05 stays 0.05. A
    // volume given with the call replaces the stored one and is capped at 1, as 1.3 shows.
    const Case cases[] = {{0.0, std::nullopt, "1"},     {0.04, std::nullopt, "1"},
                          {0.05, std::nullopt, "0.05"}, {0.5, 1.3, "1"},
                          {0.5, std::nullopt, "0.5"},   {1.0, 0.3, "0.3"}};
    for (const Case& c : cases) {
        settings.volume = c.stored;
        players->lines.clear();
        engine.run(service.playClipId(QStringLiteral("fx2"), c.given));
        // The fourth space-separated field of the log line is the volume.
        EXPECT_EQ(players->plays().join(u'|').section(u' ', 3), QLatin1String(c.played))
            << c.stored;
    }
}

TEST_F(PosSoundServiceTest, PaymentWithChangePlaysTwoClipsThenSpeaksOnce) {
    // Held as a running task and not run to its end, so the test can finish each clip itself and
    // look at the log in between.
    platform::SharedTask<void> t(service.speakPaymentResult(20));
    engine.settle();
    EXPECT_EQ(players->plays(), QStringList{QStringLiteral("p0 play sounds/fx7.wav 1")});
    player(0)->finish();
    engine.settle();
    EXPECT_EQ(players->plays().last(), QStringLiteral("p0 play sounds/click.wav 1"));
    players->lines.clear();
    player(0)->finish();
    engine.settle();
    EXPECT_EQ(players->lines.front(), QStringLiteral("p0 stop"));  // the awaited clip is cut
    EXPECT_TRUE(speech->texts().isEmpty());
    // Taken when the last clip was stopped. Speech has to follow 220 ms later, and the change and
    // the thanks are spoken as one text.
    const qint64 silenced = engine.time.elapsedMs();
    runFor(300);
    EXPECT_TRUE(t.isDone());
    EXPECT_EQ(speech->texts(), QStringList{QStringLiteral("เงินทอน ยี่สิบบาท ") + kThanks});
    EXPECT_EQ(speech->spoken.back().atMs - silenced, 220);
}

TEST_F(PosSoundServiceTest, ExactAndChangeThresholdAndSpeechSwitches) {
    // Change up to 0.0001 counts as exact payment; 0.00011 is already change and brings the second
    // clip and the other sentence.
    runEndingClips(service.speakPaymentResult(0.0001));
    EXPECT_EQ(players->plays().last(), QStringLiteral("p0 play sounds/success2.wav 1"));
    EXPECT_EQ(speech->texts().last(), QStringLiteral("ชำระพอดี ") + kThanks);
    runEndingClips(service.speakPaymentResult(0.00011));
    EXPECT_EQ(players->plays().last(), QStringLiteral("p0 play sounds/click.wav 1"));
    // Under half a satang of change still counts as change.
    EXPECT_EQ(speech->texts().last(), QStringLiteral("เงินทอน ศูนย์บาท ") + kThanks);
    settings.speakChange = settings.speakExactPayment = settings.speakThankYou = false;
    speech->spoken.clear();
    players->lines.clear();
    runEndingClips(service.speakPaymentResult(50));
    // The speech switches silence only the voice; both clips of a payment with change still play.
    EXPECT_EQ(players->plays().size(), 2);
    EXPECT_TRUE(speech->texts().isEmpty());
}

TEST_F(PosSoundServiceTest, UnendedClipWaitStopsAt1800ms) {
    const qint64 start = engine.time.elapsedMs();
    platform::SharedTask<void> t(service.play(PosSoundEvent::saveOk, true));
    // Nobody finishes the clip, so only the time limit can end the wait: still waiting at 1790 ms,
    // done by 1810 ms.
    runFor(1790);
    EXPECT_FALSE(t.isDone());
    runFor(20);
    EXPECT_TRUE(t.isDone());
    EXPECT_LE(engine.time.elapsedMs() - start, 1820);
    EXPECT_EQ(players->lines.back(), QStringLiteral("p0 stop"));
}

TEST_F(PosSoundServiceTest, PoolOfFourRotates) {
    for (int i = 0; i < 5; ++i) engine.run(service.play(PosSoundEvent::qtyUp));
    EXPECT_EQ(service.poolSize(), 4);
    EXPECT_EQ(players->players.size(), 4u);
    const QStringList plays = players->plays();
    ASSERT_EQ(plays.size(), 5);
    EXPECT_TRUE(plays[4].startsWith(QStringLiteral("p0 play")));
    // The fifth stops the first player before reusing it.
    const auto last = std::find(players->lines.rbegin(), players->lines.rend(), plays[4]);
    // The log is searched from its end, so two steps on in the reversed order is two lines before
    // the play.
    EXPECT_EQ(*(last + 2), QStringLiteral("p0 stop"));
}

TEST_F(PosSoundServiceTest, UnknownClipPlaysFx1AndFailuresStayQuiet) {
    // The id is in no clip table entry, so the fallback clip has to sound in place of silence.
    settings.qtyDown.clipId = QStringLiteral("zzz");
    engine.run(service.play(PosSoundEvent::qtyDown));
    EXPECT_EQ(players->plays(), QStringList{QStringLiteral("p0 play sounds/fx1.wav 1")});
    players->failPlay = true;
    // Tried both awaited and as a plain tap: a player that fails must not let an error reach the
    // sale in progress.
    EXPECT_NO_THROW(engine.run(service.play(PosSoundEvent::paymentOk, true)));
    EXPECT_NO_THROW(engine.run(service.tap()));
}

TEST_F(PosSoundServiceTest, AudioContextIsRetriedUntilSet) {
    EXPECT_TRUE(service.audioContextSet());
    players->failAudio = true;
    PosSoundService other(
        *engine.ctx, [this] { return settings; }, engine.ctx->find<SoundOutput>());
    EXPECT_FALSE(other.audioContextSet());
    // The failed setup is tried again by later sounds but does not hold them back, so this tap is
    // heard without the audio context.
    engine.run(other.tap());  // plays anyway
    EXPECT_FALSE(players->plays().isEmpty());
    players->failAudio = false;
    engine.run(other.tap());
    EXPECT_TRUE(other.audioContextSet());
}

TEST_F(PosSoundServiceTest, DisposeReleasesPlayers) {
    engine.run(service.tap());
    platform::SharedTask<void> waiting(service.play(PosSoundEvent::paymentOk, true));
    engine.settle();
    service.dispose();
    EXPECT_EQ(service.poolSize(), 0);
    int disposed = 0;
    for (const QString& l : players->lines) disposed += l.endsWith(QLatin1String("dispose"));
    EXPECT_EQ(disposed, 5);
    // The awaited play must end even though its player is gone; 1900 ms is past the limit of its
    // wait.
    runFor(1900);
    EXPECT_TRUE(waiting.isDone());
}

}  // namespace
}  // namespace korvanta::testing
