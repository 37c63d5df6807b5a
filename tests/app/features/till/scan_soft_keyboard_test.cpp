/*
 * Checks which help text and settings page follow from a reported keyboard status, and what the
 * service of a plain test engine answers. The first test is a table over status values alone; the
 * second runs the service's coroutines on an engine, then installs another service in its place.
 */
#include <gtest/gtest.h>

#include "app/services/bridge/android_keyboard.h"
#include "support/engine_fixture.h"

namespace korvanta {
namespace {

struct HelpCase {
    const char* name;
    AndroidKeyboardStatus status;
    std::optional<QString> help;
    bool externalPage;
};

TEST(SoftKeyboardTest, HelpExplainsAMissingKeyboardAndTheScannerCountingAsOne) {
    const QString noTyping = QStringLiteral("เครื่องยังไม่ได้เปิดใช้คีย์บอร์ดสำหรับพิมพ์");
    const QString external =
        QStringLiteral("เครื่องสแกนถูกนับเป็นแป้นพิมพ์ภายนอก · เปิด “แสดงแป้นพิมพ์เสมือน” เพื่อพิมพ์ชื่อ");
    // The cases fix an order. A usable keyboard gives no help, even when the second value is
    // false. Next, a false second value gives the typing text, and only then does an attached
    // scanner give the external one, unless the fourth value is true. An unreported second value
    // does not count as false.
    const std::vector<HelpCase> cases = {
        {"nothing reported (the desktop)", {}, std::nullopt, false},
        {"usable wins over everything", {true, false, true, false}, std::nullopt, false},
        {"no typing keyboard", {false, false, true, false}, noTyping, false},
        {"scanner hides the keyboard", {false, true, true, false}, external, true},
        {"stays-on not reported", {false, std::nullopt, true, std::nullopt}, external, true},
        {"keyboard stays on", {false, true, true, true}, std::nullopt, false},
        {"no external keyboard", {false, true, false, false}, std::nullopt, false},
    };
    for (const HelpCase& c : cases) {
        EXPECT_EQ(c.status.help(), c.help) << c.name;
        EXPECT_EQ(c.status.needsExternalKeyboardSettings(), c.externalPage) << c.name;
    }
}

TEST(SoftKeyboardTest, TheDesktopReportsNothingAndOpensNoSettings) {
    testing::EngineFixture engine;
    AndroidKeyboard& keyboard = androidKeyboardOf(*engine.ctx);
    const AndroidKeyboardStatus status = engine.run(keyboard.status());
    EXPECT_EQ(status, AndroidKeyboardStatus{});
    EXPECT_FALSE(status.help());
    EXPECT_FALSE(engine.run(keyboard.openSettings(true)));
    EXPECT_FALSE(engine.run(keyboard.openSettings(false)));

    struct Opening : AndroidKeyboard {
        QCoro::Task<bool> openSettings(bool) override { co_return true; }
    };
    // The service is looked up again below, because the earlier reference is to the one being
    // replaced.
    installAndroidKeyboard(*engine.ctx, std::make_shared<Opening>());
    EXPECT_TRUE(engine.run(androidKeyboardOf(*engine.ctx).openSettings(false)));
}

}  // namespace
}  // namespace korvanta
