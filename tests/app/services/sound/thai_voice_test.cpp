#include "app/services/sound/thai_voice.h"

#include <gtest/gtest.h>

#include "sound_fakes.h"

namespace korvanta::testing {
namespace {

using ThaiVoiceTest = SoundFixture;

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
    speech->gate.emplace();
    ThaiVoice& voice = engine.ctx->get<ThaiVoice>();
    platform::SharedTask<void> first(voice.speak(QStringLiteral(" สวัสดี ")));
    platform::SharedTask<void> second(voice.speak(QStringLiteral("ขอบคุณ")));
    engine.settle();
    EXPECT_EQ(speech->created, 1);
    EXPECT_EQ(speech->starts, 1);
    speech->gate->complete();
    engine.settle();
    EXPECT_TRUE(first.isDone());
    EXPECT_TRUE(second.isDone());
    EXPECT_EQ(speech->created, 1);
    EXPECT_EQ(speech->chosen, QStringLiteral("beta Google TTS"));
    EXPECT_NEAR(*speech->rate, -0.06, 1e-12);
    EXPECT_DOUBLE_EQ(*speech->pitch, 0.0);
    EXPECT_EQ(speech->setLanguages.first(), QStringLiteral("th-TH"));
    EXPECT_EQ(speech->texts(), (QStringList{QStringLiteral("สวัสดี"), QStringLiteral("ขอบคุณ")}));
    // Each speak cuts the one before.
    EXPECT_EQ(speech->stops, 2);
}

TEST_F(ThaiVoiceTest, LanguageFallsBackInOrder) {
    struct Case {
        QStringList offered;
        QString set;
    };
    const Case cases[] = {
        {{QStringLiteral("th")}, QStringLiteral("th")},
        {{QStringLiteral("th_TH"), QStringLiteral("th")}, QStringLiteral("th_TH")},
        {{}, QStringLiteral("th-TH")}};
    for (const Case& c : cases) {
        SpeechLog log;
        log.languages = c.offered;
        FakeTts tts(std::shared_ptr<SpeechLog>(&log, [](SpeechLog*) {}));
        ThaiVoice::applyThaiLanguage(tts);
        EXPECT_EQ(log.setLanguages, QStringList{c.set}) << c.set.toStdString();
    }
}

TEST_F(ThaiVoiceTest, UnacceptedSpeakIsAskedOnceMore220msLater) {
    speech->answers = {false, false, false};
    platform::SharedTask<void> t(speakThai(*engine.ctx, QStringLiteral("ชำระพอดี")));
    engine.settle();
    ASSERT_EQ(speech->spoken.size(), 1u);
    runFor(1000);
    EXPECT_TRUE(t.isDone());
    ASSERT_EQ(speech->spoken.size(), 2u);
    EXPECT_EQ(speech->spoken[1].atMs - speech->spoken[0].atMs, 220);
    EXPECT_EQ(speech->spoken[1].text, QStringLiteral("ชำระพอดี"));
}

TEST_F(ThaiVoiceTest, FailedStartIsSilentAndTriedAgainLater) {
    speech->failStart = true;
    engine.run(speakThai(*engine.ctx, QStringLiteral("หนึ่ง")));
    EXPECT_TRUE(speech->spoken.empty());
    EXPECT_FALSE(engine.ctx->get<ThaiVoice>().hasEngine());
    speech->failStart = false;
    engine.run(speakThai(*engine.ctx, QStringLiteral("สอง")));
    EXPECT_EQ(speech->created, 2);
    EXPECT_EQ(speech->texts(), QStringList{QStringLiteral("สอง")});
}

TEST_F(ThaiVoiceTest, WarmUpRunsOnceSilentlyAndRestoresVolume) {
    platform::SharedTask<void> t(warmUpThaiTts(*engine.ctx));
    engine.settle();
    ASSERT_EQ(speech->spoken.size(), 1u);
    EXPECT_EQ(speech->spoken[0].text, QStringLiteral(" "));
    EXPECT_DOUBLE_EQ(speech->spoken[0].volume, 0.0);
    runFor(200);
    EXPECT_TRUE(t.isDone());
    EXPECT_EQ(speech->stops, 1);
    EXPECT_DOUBLE_EQ(speech->volume, 1.0);
    engine.run(warmUpThaiTts(*engine.ctx));
    EXPECT_EQ(speech->spoken.size(), 1u);
}

}  // namespace
}  // namespace korvanta::testing
