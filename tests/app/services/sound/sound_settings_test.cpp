/*
 * Checks how the sound settings travel between the preference store, the settings controller and
 * the cells that serve them to the program. Stored JSON is written under one key, then a
 * controller hydrates from it or saves over it, and the resulting state is compared with the raw
 * preference. The cases that go through the engine's providers also show that the sound service
 * follows the same state and is torn down with the context. One plain test pins the Thai event
 * labels.
 */
#include <gtest/gtest.h>

#include "app/services/sound/sound_cells.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"
#include "sound_fakes.h"

namespace korvanta::testing {
namespace {

using SoundSettingsTest = SoundFixture;

// Must equal the key the controller itself uses: the tests write and read the raw preference
// around it.
const QString kKey = QStringLiteral("pos_sound_settings_v2");

void store(EngineFixture& engine, const ShopSoundSettings& s) {
    EXPECT_TRUE(engine.run(engine.prefs->setString(kKey, platform::jsonDump(s.toJson()))));
}

TEST_F(SoundSettingsTest, HydrateLiftsAForgottenZeroVolume) {
    struct Case {
        bool enabled;
        double stored;
        double loaded;
    };
    // An enabled shop stored at 0.01 or 0.0 would be silent without anyone having muted it, so it
    // loads at 1.0. A disabled shop keeps its 0.0, and 0.3 counts as a chosen volume and stays.
    const Case cases[] = {{true, 0.01, 1.0}, {true, 0.0, 1.0}, {false, 0.0, 0.0}, {true, 0.3, 0.3}};
    for (const Case& c : cases) {
        ShopSoundSettings s;
        s.enabled = c.enabled;
        s.volume = c.stored;
        // A second field shows that lifting the volume leaves the rest of the stored settings
        // alone.
        s.holdBill.clipId = QStringLiteral("ting");
        store(engine, s);
        SoundSettingsController controller(*engine.prefs);
        engine.run(controller.hydrate());
        EXPECT_DOUBLE_EQ(controller.state().volume, c.loaded) << c.stored;
        EXPECT_EQ(controller.state().holdBill.clipId, QStringLiteral("ting"));
    }
}

TEST_F(SoundSettingsTest, UnreadableStoredValueKeepsDefaults) {
    // Three depths of damage: text that is no JSON, JSON that is not an object, and an object
    // whose field has the wrong type.
    for (const QString& bad : {QStringLiteral("{not json"), QStringLiteral("[1,2]"),
                               QStringLiteral("{\"enabled\":\"yes\"}")}) {
        EXPECT_TRUE(engine.run(engine.prefs->setString(kKey, bad)));
        SoundSettingsController controller(*engine.prefs);
        engine.run(controller.hydrate());
        EXPECT_EQ(controller.state(), ShopSoundSettings{}) << bad.toStdString();
    }
}

TEST_F(SoundSettingsTest, CellStartsWithDefaultsAndWritesOnlyOnSave) {
    auto& cells = engine.ctx->providers();
    EXPECT_EQ(cells.read(soundSettingsProvider), ShopSoundSettings{});
    // Work started by the first read gets its chance to run, so the missing preference below means
    // that reading alone stores nothing.
    engine.settle();
    EXPECT_FALSE(engine.prefs->getString(kKey).has_value());

    ShopSoundSettings next;
    next.volume = 0.4;
    next.speakChange = false;
    SoundSettingsController& controller = cells.notifier(soundSettingsProvider);
    platform::SharedTask<bool> saving(controller.save(next));
    // In force before the write ends.
    EXPECT_EQ(cells.read(soundSettingsProvider), next);
    EXPECT_EQ(cells.read(posSoundServiceProvider).settings(), next);
    EXPECT_TRUE(engine.run(saving.get()));
    const auto stored = engine.prefs->getString(kKey);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(ShopSoundSettings::fromJson(platform::jsonParse(*stored)), next);
}

TEST_F(SoundSettingsTest, RefusedWriteIsReportedAndKeepsTheNewState) {
    engine.prefs->faults().refuseWrites(kKey);
    SoundSettingsController controller(*engine.prefs);
    ShopSoundSettings next;
    next.enabled = false;
    EXPECT_FALSE(engine.run(controller.save(next)));
    EXPECT_EQ(controller.state(), next);
}

TEST_F(SoundSettingsTest, ServiceCellIsDisposedWithTheEngine) {
    auto& cells = engine.ctx->providers();
    engine.run(cells.read(posSoundServiceProvider).tap());
    ASSERT_EQ(players->players.size(), 4u);
    engine.ctx.reset();
    // The log outlives the context because the fixture shares it, so disposal is counted from its
    // lines and not by asking the players.
    int disposed = 0;
    for (const QString& l : players->lines) disposed += l.endsWith(QLatin1String("dispose"));
    EXPECT_EQ(disposed, 4);
}

TEST(SoundEventLabels, EveryEventHasItsThaiLabel) {
    QStringList labels;
    for (const auto& [event, name] : kPosSoundEventNames) labels << posSoundEventLabel(event);
    // Joining the labels in table order makes a missing, extra or swapped event fail as well as a
    // wrong text.
    EXPECT_EQ(labels.join(u','),
              QStringLiteral("เพิ่มจำนวนสินค้า,ลดจำนวนสินค้า,ลบสินค้า,ล้างตะกร้า,แจ้งลืมบันทึก,"
                             "บันทึกสำเร็จ,ชำระเงินเรียบร้อย,สแกนไม่พบสินค้า,พักบิล,เงินทอน,ชำระพอดี,"
                             "เรียกบิล,เปิดลิ้นชัก,ยกเลิกบิล,เลือกสมาชิก"));
}

}  // namespace
}  // namespace korvanta::testing
