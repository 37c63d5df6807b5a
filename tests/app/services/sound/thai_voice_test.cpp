/*
 * Exercises the Thai voice over the fake speech engine in two settings. The first fixture runs the
 * voice's calls on the event loop, so settling the engine and stepping its clock decide exactly
 * when start-up, retry and warm-up happen. The second gives the voice a real thread and a gate
 * that can hold the engine's construction, which shows the start limit and closing during a stuck
 * start. The speech log, shared with the fake, records what reached the engine in both.
 */
#include "app/services/sound/thai_voice.h"

#include <gtest/gtest.h>

#include "sound_fakes.h"

namespace korvanta::testing {
namespace {

using ThaiVoiceTest = SoundFixture;

// The speech engine is made on demand: neither blank text nor a stop is reason enough to make one.
TEST_F(ThaiVoiceTest, BlankTextAndStopStartNoEngine) {
    engine.run(speakThai(*engine.ctx, QStringLiteral("   ")));
    stopThai(*engine.ctx);
    EXPECT_EQ(speech->created, 0);
    EXPECT_EQ(speech->stops, 0);
    EXPECT_TRUE(speech->spoken.empty());
}

TEST_F(ThaiVoiceTest, StartsOnceWithThaiVoiceSettings) {
    speech->engines = {QStringLiteral("alpha"), QStringLiteral("beta Google TTS"),
                       QStringLiteral("gamma google")};
    ThaiVoice& voice = engine.ctx->get<ThaiVoice>();
    // Both ask before the start-up ran: they share it.
    platform::SharedTask<void> first(voice.speak(QStringLiteral(" สวัสดี ")));
    // Both tasks are kept unfinished, not run one after the other, so the second call arrives
    // while the first still waits for the start.
    platform::SharedTask<void> second(voice.speak(QStringLiteral("ขอบคุณ")));
    EXPECT_FALSE(first.isDone());
    engine.settle();
    EXPECT_TRUE(first.isDone());
    EXPECT_TRUE(second.isDone());
    EXPECT_EQ(speech->created, 1);
    EXPECT_EQ(speech->starts, 1);
    // Two names mention Google; the earlier one wins, and alpha is passed over although it is
    // listed first.
    EXPECT_EQ(speech->chosen, QStringLiteral("beta Google TTS"));
    EXPECT_NEAR(*speech->rate, -0.06, 1e-12);
    EXPECT_DOUBLE_EQ(*speech->pitch, 0.0);
    EXPECT_EQ(speech->setLanguages.first(), QStringLiteral("th-TH"));
    // The spaces around the first text are gone: the voice trims before it speaks.
    EXPECT_EQ(speech->texts(), (QStringList{QStringLiteral("สวัสดี"), QStringLiteral("ขอบคุณ")}));
    // Each speak cuts the one before.
    EXPECT_EQ(speech->stops, 2);
}

TEST_F(ThaiVoiceTest, LanguageFallsBackInOrder) {
    struct Case {
        QStringList offered;
        QString set;
    };
    // The underscore form is preferred to the bare th, and with nothing on offer th-TH is set all
    // the same.
    const Case cases[] = {
        {{QStringLiteral("th")}, QStringLiteral("th")},
        {{QStringLiteral("th_TH"), QStringLiteral("th")}, QStringLiteral("th_TH")},
        {{}, QStringLiteral("th-TH")}};
    for (const Case& c : cases) {
        SpeechLog log;
        log.languages = c.offered;
        // The log lives on the stack, so the pointer gets a deleter that does nothing. The fake is
        // declared after the log and therefore goes first.
        FakeTts tts(std::shared_ptr<SpeechLog>(&log, [](SpeechLog*) {}));
        ThaiVoice::applyThaiLanguage(tts);
        EXPECT_EQ(log.setLanguages, QStringList{c.set}) << c.set.toStdString();
    }
}

TEST_F(ThaiVoiceTest, UnacceptedSpeakIsAskedOnceMore220msLater) {
    // Three refusals are queued though only two are to be used: a third attempt would also be
    // refused, and would show up as a third utterance.
    speech->answers = {false, false, false};
    platform::SharedTask<void> t(speakThai(*engine.ctx, QStringLiteral("ชำระพอดี")));
    engine.settle();
    ASSERT_EQ(speech->spoken.size(), 1u);
    runFor(1000);
    EXPECT_TRUE(t.isDone());
    ASSERT_EQ(speech->spoken.size(), 2u);
    // The exact figure can be tested because runFor moves the clock in steps of 10 ms and 220
    // falls on a step.
    EXPECT_EQ(speech->spoken[1].atMs - speech->spoken[0].atMs, 220);
    EXPECT_EQ(speech->spoken[1].text, QStringLiteral("ชำระพอดี"));
}

TEST_F(ThaiVoiceTest, FailedStartTurnsSpeechOffForTheSession) {
    platform::LogCapture log;
    speech->failStart = true;
    engine.run(speakThai(*engine.ctx, QStringLiteral("หนึ่ง")));
    // From here a start would succeed, so continued silence proves that the failure is remembered
    // and not met again.
    speech->failStart = false;
    engine.run(speakThai(*engine.ctx, QStringLiteral("สอง")));
    engine.run(warmUpThaiTts(*engine.ctx));
    EXPECT_TRUE(speech->spoken.empty());
    EXPECT_TRUE(engine.ctx->get<ThaiVoice>().isOff());
    EXPECT_EQ(speech->created, 1);
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("thai voice start failed: no voice")});
}

TEST_F(ThaiVoiceTest, WarmUpRunsOnceSilentlyAndRestoresVolume) {
    platform::SharedTask<void> t(warmUpThaiTts(*engine.ctx));
    engine.settle();
    // Looks at the raw utterances because texts() leaves out the blank one that the warm-up
    // speaks.
    ASSERT_EQ(speech->spoken.size(), 1u);
    EXPECT_EQ(speech->spoken[0].text, QStringLiteral(" "));
    EXPECT_DOUBLE_EQ(speech->spoken[0].volume, 0.0);
    // The warm-up waits on the virtual clock before it stops the engine and puts the volume back;
    // settling alone does not finish it.
    runFor(200);
    EXPECT_TRUE(t.isDone());
    EXPECT_EQ(speech->stops, 1);
    EXPECT_DOUBLE_EQ(speech->volume, 1.0);
    // A repeated warm-up ends without another utterance, so the count stays at one.
    engine.run(warmUpThaiTts(*engine.ctx));
    EXPECT_EQ(speech->spoken.size(), 1u);
}

}  // namespace
}  // namespace korvanta::testing

namespace korvanta::testing {
namespace {

// The voice on its own thread, as the program runs it.
class ThreadedVoiceTest : public ::testing::Test {
public:
    void TearDown() override {
        // A held construction returns now and its thread ends.
        gate->open();
    }
    // Lets virtual time pass in 100 ms steps, answers delivered between.
    void runFor(qint64 ms) {
        for (qint64 t = 0; t < ms; t += 100) {
            // Settling before each step delivers what is already due at the current time; the last
            // settle after the loop does the same for the final step.
            engine.settle();
            engine.time.advance(100);
        }
        engine.settle();
    }

    EngineFixture engine;
    // The voice's factory holds its own references to the gate and the log, so a thread released
    // late still finds both alive.
    std::shared_ptr<BlockingGate> gate = std::make_shared<BlockingGate>();
    std::shared_ptr<SpeechLog> speech = std::make_shared<SpeechLog>();
};

TEST_F(ThreadedVoiceTest, EngineIsMadeAndDrivenOffTheEventLoopThread) {
    gate->open();
    auto voice = threadedVoice(engine, gate, speech);
    platform::SharedTask<void> said(voice->speak(QStringLiteral("เงินทอน ยี่สิบบาท")));
    // The fake writes its log on the voice thread without a lock, so the log is read only once no
    // call is in flight.
    ASSERT_TRUE(settleVoice(engine, *voice));
    EXPECT_TRUE(said.isDone());
    EXPECT_TRUE(voice->hasEngine());
    EXPECT_EQ(speech->texts(), QStringList{QStringLiteral("เงินทอน ยี่สิบบาท")});
    ASSERT_NE(speech->madeOn, nullptr);
    EXPECT_NE(speech->madeOn, QThread::currentThread());
    // Construction and speaking must share one thread, not merely both avoid the event loop.
    EXPECT_EQ(speech->spokeOn, speech->madeOn);
}

TEST_F(ThreadedVoiceTest, StartThatNeverAnswersTurnsSpeechOffAfterTheLimit) {
    platform::LogCapture log;
    auto voice = threadedVoice(engine, gate, speech);
    platform::SharedTask<void> warm(voice->warmUp());
    platform::SharedTask<void> said(voice->speak(QStringLiteral("ยอดที่ต้องชำระ สิบบาท")));
    // The thread starts in real time while the limit runs on the virtual clock. Waiting here makes
    // sure the construction is really stuck before that clock moves.
    ASSERT_TRUE(gate->awaitHeld());
    // With the limit of 5000 ms this stops at 4900, where both calls must still be waiting; the
    // next 100 ms reach the limit exactly.
    runFor(ThaiVoice::kStartLimitMs - 100);
    EXPECT_FALSE(said.isDone());
    EXPECT_FALSE(voice->isOff());
    runFor(100);
    EXPECT_TRUE(warm.isDone());
    EXPECT_TRUE(said.isDone());
    EXPECT_TRUE(voice->isOff());
    // Off for the session: later calls end at once and make no engine.
    platform::SharedTask<void> later(voice->speak(QStringLiteral("ขอบคุณ")));
    EXPECT_TRUE(later.isDone());
    voice->stop();
    // One pass through the gate in total: neither the later speak nor the stop tried to make a
    // second engine.
    EXPECT_EQ(gate->held(), 1);
    EXPECT_EQ(log.lines(),
              QStringList{QStringLiteral("thai voice start failed: no answer within 5000 ms")});
    // The engine that comes late is never used.
    gate->open();
    ASSERT_TRUE(settleVoice(engine, *voice));
    runFor(100);
    // The count of one shows that the held construction did complete after the gate opened, yet
    // nothing was spoken with it.
    EXPECT_EQ(speech->created, 1);
    EXPECT_TRUE(speech->spoken.empty());
}

TEST_F(ThreadedVoiceTest, ClosingWhileTheStartIsHeldDoesNotWaitForIt) {
    auto voice = threadedVoice(engine, gate, speech);
    platform::SharedTask<void> said(voice->speak(QStringLiteral("ขอบคุณ")));
    ASSERT_TRUE(gate->awaitHeld());
    // Would hang for good if the close joined the held thread.
    voice.reset();
    engine.settle();
    // The gate is still shut here, so the caller's task is ended by the close and not by an answer
    // from the engine. It ends normally, without an error.
    EXPECT_TRUE(said.isDone());
    EXPECT_FALSE(said.hasError());
}

}  // namespace
}  // namespace korvanta::testing
