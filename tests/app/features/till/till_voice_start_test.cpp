#include <gtest/gtest.h>

#include "app/services/sound/sound_cells.h"
#include "app/services/sound/sound_fakes.h"
#include "sale_fixture.h"

namespace korvanta::testing {
namespace {

// The till with the real sound service and a voice on its own thread whose
// engine construction hangs, as speech-dispatcher does without a server.
class TillVoiceStartTest : public SaleFixture {
protected:
    void SetUp() override {
        SaleFixture::SetUp();
        fx.ctx->set<SoundOutput>(std::make_shared<FakeSoundOutput>(players));
        voice = threadedVoice(fx, gate, speech);
        fx.ctx->set<ThaiVoice>(voice);
        const std::pair<QString, double> goods[] = {{QStringLiteral("8850000000011"), 60},
                                                    {QStringLiteral("8850000000028"), 40}};
        for (const auto& [code, price] : goods) {
            Product p = saleProduct(QStringLiteral("p") + code, price);
            p.barcodes = {code};
            catalog().upsert(p);
        }
    }
    void TearDown() override {
        gate->open();
        SaleFixture::TearDown();
    }

    // One customer as the pay sheet serves them: two scans, the amount due
    // spoken, cash taken, the result played and spoken.
    Sale sellTwoScans(double given) {
        PosSoundService& sound = cells().read(posSoundServiceProvider);
        EXPECT_TRUE(till().scanOrAdd(QStringLiteral("8850000000011")));
        EXPECT_TRUE(till().scanOrAdd(QStringLiteral("8850000000028")));
        till().prepareForPayment();
        platform::detach(sound.speakAmountDue(100), QStringLiteral("amount due"));
        const Sale sale = pay({cash(given)}, given - 100);
        platform::detach(sound.speakPaymentResult(sale.change), QStringLiteral("result"));
        for (int i = 0; i < 30; ++i) fx.time.advance(100);
        return sale;
    }

    std::shared_ptr<PlayerLog> players = std::make_shared<PlayerLog>();
    std::shared_ptr<SpeechLog> speech = std::make_shared<SpeechLog>();
    std::shared_ptr<BlockingGate> gate = std::make_shared<BlockingGate>();
    std::shared_ptr<ThaiVoice> voice;
};

TEST_F(TillVoiceStartTest, TillScansAndSellsWhileTheVoiceHangsAndAfterItsTimeOut) {
    platform::LogCapture log;
    // The sound service warms the voice up as it is made.
    (void)cells().read(posSoundServiceProvider);
    ASSERT_TRUE(gate->awaitHeld());

    const Sale first = sellTwoScans(150);
    EXPECT_FALSE(voice->isOff());  // still starting
    EXPECT_EQ(first.lines.size(), 2);
    EXPECT_EQ(first.total, 100);
    EXPECT_EQ(first.change, 50);
    ASSERT_TRUE(queue().get(first.id, kSaleShop));
    const qsizetype clips = players->plays().size();
    EXPECT_GE(clips, 2);  // payment and change, while the voice hangs

    for (qint64 t = 0; t <= ThaiVoice::kStartLimitMs; t += 100) fx.time.advance(100);
    EXPECT_TRUE(voice->isOff());

    const Sale second = sellTwoScans(100);
    ASSERT_TRUE(queue().get(second.id, kSaleShop));
    EXPECT_NE(second.receiptNo, first.receiptNo);
    EXPECT_EQ(second.change, 0);
    EXPECT_GT(players->plays().size(), clips);
    EXPECT_TRUE(cart().lines.isEmpty());

    EXPECT_EQ(gate->held(), 1);
    EXPECT_EQ(log.count(QStringLiteral("thai voice start failed")), 1);
    EXPECT_EQ(log.count(QStringLiteral("thai tts")), 0);
}

}  // namespace
}  // namespace korvanta::testing
