/*
 * Checks how answers from the customer-display host channel become results that a caller can show.
 * A table runs plain answers through customerDisplayResultOf; the launcher tests then put fake
 * handlers on the channel and follow opening, closing and isSecondOpen to the host and back. Host
 * failures come back as values rather than exceptions, and a listener for one method works beside
 * the channel-wide handler.
 */
#include "app/services/bridge/customer_display_launcher.h"

#include <gtest/gtest.h>

#include "app/services/bridge/local_customer_display_bridge.h"
#include "platform/channels/method_channel.h"
#include "support/engine_fixture.h"

namespace korvanta {
namespace {

using platform::ChannelList;
using platform::ChannelMap;
using platform::ChannelValue;
using testing::EngineFixture;

const QString kChannel = QString::fromLatin1(kCustomerDisplayChannel);

// An opening asks for overlay permission when canOverlay is false, when the reason is need_overlay
// and canOverlay is not true, or when the message holds the overlay phrase or the vendor name. The
// closing with the same phrase does not ask. Success does not matter: an opening with ok true can
// still ask.
TEST(CustomerDisplayResultTest, MapsEveryFormOfAnswer) {
    const auto open = CustomerDisplayCall::opening;
    const auto close = CustomerDisplayCall::closing;
    // The second screen counts as secondary because isDefault is false, the third because
    // isDefault is absent. Its id is text and is still listed, which gives id=2,3 in the message.
    const ChannelValue twoScreens =
        ChannelList{ChannelMap{{"id", 1}, {"isDefault", true}},
                    ChannelMap{{"id", 2}, {"isDefault", false}}, ChannelMap{{"id", "3"}}};
    const ChannelValue oneScreen = ChannelList{ChannelMap{{"id", 1}, {"isDefault", true}}};
    struct Case {
        const char* name;
        ChannelValue answer;
        CustomerDisplayCall call;
        CustomerDisplayOpenResult want;
    };
    // Expected values stand in the order ok, message, reason, overlay needed. Only a true ok
    // counts: the number 1 is a failure, while the reason 7 is turned into text. Without a message
    // from the host, the text follows from the call and ok, and a failed opening adds what the
    // displays list shows.
    const Case cases[] = {
        {"true opens", true, open, {true, "เปิดจอลูกค้าแล้ว", "", false}},
        {"false closes", false, close, {false, "ปิดจอลูกค้าไม่สำเร็จ", "", false}},
        {"reason kept, text by ok",
         ChannelMap{{"ok", false}, {"reason", "no_secondary"}},
         open,
         {false, "เปิดจอลูกค้าไม่สำเร็จ", "no_secondary", false}},
        {"message trimmed, ok only when exactly true",
         ChannelMap{{"ok", 1}, {"message", "  ไม่พบจอที่ 2 "}, {"reason", 7}},
         open,
         {false, "ไม่พบจอที่ 2", "7", false}},
        {"secondary screens listed",
         ChannelMap{{"ok", false}, {"displays", twoScreens}},
         open,
         {false, "เปิดจอลูกค้าไม่สำเร็จ (พบจอรอง id=2,3)", "", false}},
        {"only the default screen",
         ChannelMap{{"ok", false}, {"displays", oneScreen}},
         open,
         {false, "เปิดจอลูกค้าไม่สำเร็จ (ระบบเห็นจอเดียว — ตรวจสาย/ปิด Mirror)", "", false}},
        {"screens ignored for a closing",
         ChannelMap{{"ok", false}, {"displays", oneScreen}},
         close,
         {false, "ปิดจอลูกค้าไม่สำเร็จ", "", false}},
        {"hint appended",
         ChannelMap{{"ok", false}, {"errorHint", " สาย HDMI "}},
         close,
         {false, "ปิดจอลูกค้าไม่สำเร็จ\n(สาย HDMI)", "", false}},
        {"dash hint appends nothing",
         ChannelMap{{"ok", false}, {"errorHint", "-"}},
         open,
         {false, "เปิดจอลูกค้าไม่สำเร็จ", "", false}},
        {"no overlay allowed, even when ok",
         ChannelMap{{"ok", true}, {"canOverlay", false}},
         open,
         {true, "เปิดจอลูกค้าแล้ว", "", true}},
        {"need_overlay without canOverlay",
         ChannelMap{{"ok", true}, {"reason", "need_overlay"}},
         open,
         {true, "เปิดจอลูกค้าแล้ว", "need_overlay", true}},
        {"need_overlay with canOverlay true",
         ChannelMap{{"ok", false}, {"reason", "need_overlay"}, {"canOverlay", true}},
         open,
         {false, "เปิดจอลูกค้าไม่สำเร็จ", "need_overlay", false}},
        {"overlay text asks for it",
         ChannelMap{{"ok", false}, {"message", "อนุญาตแสดงทับก่อน"}},
         open,
         {false, "อนุญาตแสดงทับก่อน", "", true}},
        {"vendor name in any case asks for it",
         ChannelMap{{"ok", false}, {"message", "SUNMI display"}},
         open,
         {false, "SUNMI display", "", true}},
        {"overlay text on a closing",
         ChannelMap{{"ok", false}, {"message", "อนุญาตแสดงทับก่อน"}},
         close,
         {false, "อนุญาตแสดงทับก่อน", "", false}},
        {"a text answer", "yes", open, {false, "เปิดจอลูกค้าไม่สำเร็จ", "", false}},
        {"no answer", ChannelValue(), close, {false, "ปิดจอลูกค้าไม่สำเร็จ", "", false}},
    };
    for (const Case& c : cases) {
        const CustomerDisplayOpenResult got = customerDisplayResultOf(c.answer, c.call);
        EXPECT_EQ(got.ok, c.want.ok) << c.name;
        EXPECT_EQ(got.message, c.want.message) << c.name << ": " << got.message.toStdString();
        EXPECT_EQ(got.reason, c.want.reason) << c.name;
        EXPECT_EQ(got.needsOverlayPermission, c.want.needsOverlayPermission) << c.name;
    }
}

// gtest builds a new fixture for each test, so a handler set in one test is gone in the next.
class CustomerDisplayLauncherTest : public ::testing::Test {
protected:
    EngineFixture engine;
};

// Covers a channel that nobody serves and a handler that throws. Both give ok false with the
// reason exception, and isSecondOpen reads either one as closed instead of passing the error on.
TEST_F(CustomerDisplayLauncherTest, FailuresBecomeResultsAndReadAsClosed) {
    // No host handler at all.
    CustomerDisplayOpenResult opened =
        engine.run(CustomerDisplayLauncher::openSeparate(*engine.ctx));
    EXPECT_FALSE(opened.ok);
    EXPECT_EQ(opened.message, "เปิดจอลูกค้าไม่สำเร็จ — ตรวจจอที่ 2 / ปิด Mirror แล้วลองใหม่");
    EXPECT_EQ(opened.reason, "exception");
    EXPECT_FALSE(engine.run(isSecondOpen(*engine.ctx)));

    // A host that fails.
    engine.ctx->channels().setHandler(kChannel, [](const platform::MethodCall&) -> ChannelValue {
        throw platform::PlatformError(QStringLiteral("no_delegate"),
                                      QStringLiteral("AppDelegate missing"));
    });
    const CustomerDisplayOpenResult closed =
        engine.run(CustomerDisplayLauncher::closeSeparate(*engine.ctx));
    EXPECT_FALSE(closed.ok);
    // A failed closing carries the error's text after a fixed prefix. Only the prefix and the
    // platform message are compared, so the wording between them may change.
    EXPECT_TRUE(closed.message.startsWith(QStringLiteral("ปิดจอลูกค้าไม่สำเร็จ: ")));
    EXPECT_TRUE(closed.message.contains(QStringLiteral("AppDelegate missing")))
        << closed.message.toStdString();
    EXPECT_EQ(closed.reason, "exception");
    EXPECT_FALSE(closed.needsOverlayPermission);
    EXPECT_FALSE(engine.run(isSecondOpen(*engine.ctx)));
}

TEST_F(CustomerDisplayLauncherTest, CallsTheHostAndReadsOnlyExactlyTrueAsOpen) {
    QStringList calls;
    // The number 1 is not true, so the first isSecondOpen reads as closed. The handler holds this
    // variable by reference, so the second call sees the change without a new handler.
    ChannelValue openAnswer = 1;
    engine.ctx->channels().setHandler(kChannel, [&](const platform::MethodCall& call) {
        calls << call.method + u':' + call.arguments.debugText();
        if (call.method == QLatin1String("isSecondOpen")) return openAnswer;
        return ChannelValue(ChannelMap{{"ok", true}, {"message", "เปิดจอลูกค้าแล้วบน HDMI-1"}});
    });
    EXPECT_FALSE(engine.run(isSecondOpen(*engine.ctx)));
    openAnswer = true;
    EXPECT_TRUE(engine.run(isSecondOpen(*engine.ctx)));
    const CustomerDisplayOpenResult r =
        engine.run(CustomerDisplayLauncher::openSeparate(*engine.ctx));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "เปิดจอลูกค้าแล้วบน HDMI-1");
    engine.run(CustomerDisplayLauncher::closeSeparate(*engine.ctx));
    EXPECT_EQ(calls.size(), 4);
    // Calls 0 and 1 are the two isSecondOpen questions, which makes the opening call 2 and the
    // closing call 3. The opening sends a null argument; for the closing only the method name is
    // fixed.
    EXPECT_EQ(calls.value(2), ChannelValue().debugText().prepend(QStringLiteral("openSecond:")));
    EXPECT_TRUE(calls.value(3).startsWith(QStringLiteral("closeSecond:")));
}

// The second registration replaces the first callback instead of adding to it. The listener takes
// only its own method, so other calls on the same channel still reach the host handler.
TEST_F(CustomerDisplayLauncherTest, PrimaryWindowFocusRunsTheLatestCallbackBesideTheHostHandler) {
    int hostCalls = 0, first = 0, second = 0;
    engine.ctx->channels().setHandler(kChannel, [&](const platform::MethodCall&) {
        ++hostCalls;
        return ChannelValue(true);
    });
    listenPrimaryWindowFocus(*engine.ctx, [&] { ++first; });
    listenPrimaryWindowFocus(*engine.ctx, [&] { ++second; });
    const ChannelValue answer =
        engine.run(engine.ctx->channels().invoke(kChannel, QStringLiteral("primaryWindowFocus")));
    // The host handler would have answered true, so null shows that the listener took this call.
    // The one host call counted below comes from isSecondOpen.
    EXPECT_TRUE(answer.isNull());
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_TRUE(engine.run(isSecondOpen(*engine.ctx)));
    EXPECT_EQ(hostCalls, 1);
    EXPECT_TRUE(canDrawOverlay());
}

}  // namespace
}  // namespace korvanta
