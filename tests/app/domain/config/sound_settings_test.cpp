/*
 * Covers the table of sound clips and the shop settings that assign a clip and a switch to each
 * sales event. An event's stored clip id is kept as text and looked up in the table only when the
 * clip is needed, so an unknown id survives loading and saving and merely plays the fallback.
 * Missing or null values take the event's own defaults, while a wrong type anywhere fails the
 * whole read. toJson writes a fixed key order, which the tests check by position.
 */
#include "app/domain/models/sound_settings.h"

#include <gtest/gtest.h>

#include "config_json.h"
#include "platform/json/json.h"

using namespace korvanta;
using korvanta::platform::FormatError;
using korvanta::platform::jsonParse;

namespace {
using korvanta::testing::parse;
}  // namespace

TEST(PosSoundClip, TableHoldsEveryDefaultClipAndFallsBackToFx1) {
    const auto& all = PosSoundClip::all();
    // Adding a clip means updating this count, and the front and back checks pin the order of the
    // table.
    ASSERT_EQ(all.size(), 41);
    EXPECT_EQ(all.front().id, QStringLiteral("fx1"));
    EXPECT_EQ(all.back().id, QStringLiteral("member"));
    // byId never fails but returns fx1 for an unknown id, so comparing the ids is what reveals a
    // default clip missing from the table.
    for (const auto& [e, name] : kPosSoundEventNames)
        EXPECT_EQ(PosSoundClip::byId(defaultClipId(e)).id, defaultClipId(e)) << name;

    const auto& drawer = PosSoundClip::byId(QStringLiteral("drawer"));
    EXPECT_EQ(drawer.label, QStringLiteral("ลิ้นชัก"));
    EXPECT_EQ(drawer.assetPath, QStringLiteral("assets/sounds/drawer.wav"));
    EXPECT_EQ(PosSoundClip::byId(QStringLiteral("save1")).label, QStringLiteral("บันทึก"));

    // The lookup is exact: "FX1" differs in case and " fx2" has a leading space, so neither is
    // found. Trimming happens when the settings are read, not here.
    for (const char* unknown : {"nope", "FX1", " fx2", ""}) {
        const auto& c = PosSoundClip::byId(QString::fromLatin1(unknown));
        EXPECT_EQ(c.id, QStringLiteral("fx1")) << unknown;
        EXPECT_EQ(c.label, QStringLiteral("เสียง1"));
        EXPECT_EQ(c.assetPath, QStringLiteral("assets/sounds/fx1.wav"));
    }
}

TEST(ShopSoundSettings, EmptyMapIsTheDefaultAndWritesAllKeysInOrder) {
    const auto s = ShopSoundSettings::fromJson(Json::object());
    EXPECT_EQ(s, ShopSoundSettings());
    EXPECT_EQ(s.changeDue.clipId, QStringLiteral("click"));
    EXPECT_EQ(s.exactPay.clipId, QStringLiteral("success2"));
    EXPECT_EQ(s.memberPick.clipId, QStringLiteral("member"));

    const Json j = s.toJson();
    QStringList keys;
    // Collects the keys as written, because the checks below depend on position: the two general
    // settings come first, qtyUp is third and memberPick seventeenth.
    for (auto it = j.begin(); it != j.end(); ++it) keys << QString::fromStdString(it.key());
    ASSERT_EQ(keys.size(), 21);
    EXPECT_EQ(keys.first(), QStringLiteral("enabled"));
    EXPECT_EQ(keys[1], QStringLiteral("volume"));
    EXPECT_EQ(keys[2], QStringLiteral("qtyUp"));
    EXPECT_EQ(keys[16], QStringLiteral("memberPick"));
    EXPECT_EQ(keys.last(), QStringLiteral("speakExactPayment"));
    EXPECT_EQ(j["volume"].dump(), "1.0");
    EXPECT_EQ(j["voidSale"].dump(), R"({"enabled":true,"clipId":"void1"})");
    EXPECT_EQ(ShopSoundSettings::fromJson(j), s);
}

// Volume is held to 0–1, so 3 becomes 1 and -1 becomes 0. A null gives the default of full volume.
TEST(ShopSoundSettings, VolumeIsClamped) {
    const struct {
        const char* json;
        double volume;
    } cases[] = {{R"({"volume":3})", 1},
                 {R"({"volume":-1})", 0},
                 {R"({"volume":null})", 1},
                 {R"({"volume":0.35})", 0.35}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(ShopSoundSettings::fromJson(parse(c.json)).volume, c.volume) << c.json;
}

TEST(ShopSoundSettings, EventConfigsTakeTheirDefaultClipWhenBlank) {
    // Each event shows one partial input: no clipId, a blank one, one with spaces around it, an
    // unknown one, and null for the whole event. A missing enabled is read as true, as saveOk
    // shows.
    const auto s = ShopSoundSettings::fromJson(parse(
        R"({"qtyDown":{"enabled":false},"saveOk":{"clipId":"   "},
            "scanMiss":{"clipId":" buzzer "},"holdBill":{"clipId":"gone_clip"},
            "voidSale":null})"));
    EXPECT_FALSE(s.qtyDown.enabled);
    EXPECT_EQ(s.qtyDown.clipId, QStringLiteral("fx2"));
    EXPECT_TRUE(s.saveOk.enabled);
    EXPECT_EQ(s.saveOk.clipId, QStringLiteral("fx6"));
    EXPECT_EQ(s.scanMiss.clipId, QStringLiteral("buzzer"));
    // An unknown clip is kept as stored and plays as fx1.
    EXPECT_EQ(s.holdBill.clipId, QStringLiteral("gone_clip"));
    EXPECT_EQ(s.holdBill.clip().id, QStringLiteral("fx1"));
    EXPECT_EQ(s.voidSale, EventSoundConfig::defaultFor(PosSoundEvent::voidSale));
}

TEST(ShopSoundSettings, WrongTypesFailTheWholeRead) {
    // An event that is a list or a bare true throws, whereas null for the same key gives the
    // default.
    for (const char* bad :
         {R"({"volume":"0.5"})", R"({"enabled":1})", R"({"speakChange":"no"})", R"({"qtyUp":[]})",
          R"({"qtyUp":true})", R"({"qtyUp":{"clipId":5}})", R"({"memberPick":{"enabled":"yes"}})"})
        EXPECT_THROW(ShopSoundSettings::fromJson(parse(bad)), FormatError) << bad;
}

TEST(ShopSoundSettings, WithEventChangesOnlyThatEvent) {
    const ShopSoundSettings base;
    // Differs from the defaults in its switch, so every replaced event is certain to change.
    const EventSoundConfig off{false, QStringLiteral("ting")};
    for (auto e : {PosSoundEvent::qtyUp, PosSoundEvent::memberPick, PosSoundEvent::openDrawer}) {
        const auto changed = base.withEvent(e, off);
        // Checks all events after each change, so a withEvent branch that writes to the wrong
        // member is caught. base stays untouched because withEvent returns a copy.
        for (const auto& [other, name] : kPosSoundEventNames) {
            if (other == e)
                EXPECT_EQ(changed.config(other), off) << name;
            else
                EXPECT_EQ(changed.config(other), base.config(other)) << name;
        }
        EXPECT_FALSE(changed == base);
    }
    // Reads the members directly, since a matching mix-up in both withEvent and config() would
    // pass the loop above.
    EXPECT_EQ(base.withEvent(PosSoundEvent::memberPick, off).memberPick, off);
    EXPECT_EQ(base.withEvent(PosSoundEvent::qtyUp, off).qtyUp, off);
}

TEST(ShopSoundSettings, EqualityCoversSwitchesAndVolume) {
    ShopSoundSettings a, b;
    b.speakExactPayment = false;
    EXPECT_FALSE(a == b);
    // Resets b first, so the volume is the only difference in the next check.
    b = a;
    b.volume = 0.5;
    EXPECT_FALSE(a == b);
    EXPECT_EQ(toString(PosSoundEvent::memberPick), QStringLiteral("PosSoundEvent.memberPick"));
}
