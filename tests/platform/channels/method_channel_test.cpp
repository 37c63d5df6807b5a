/*
 * Checks that a call made through a MethodChannel reaches a handler registered on the engine, and
 * that its result or failure comes back to the caller. A test builds an engine over virtual time,
 * registers a handler if it needs one, and starts a detached coroutine that records what happened
 * in a CallOutcome. Handlers that answer at once let the outcome be read straight after the start,
 * while the delayed one needs the clock moved by hand. Failures are kept as exception pointers and
 * thrown again, so that their type and fields can be checked.
 */
#include "platform/channels/method_channel.h"

#include <gtest/gtest.h>

#include "platform/async/async.h"
#include "platform/state/engine_context.h"

using namespace korvanta::platform;

namespace {

const QString kDisplay = QStringLiteral("korvanta/customer_display");

struct CallOutcome {
    bool done = false;
    ChannelValue value;
    std::exception_ptr error;
};

// Channel, method and arguments come by value because the coroutine frame then holds its own
// copies, even when the caller passes temporaries. The outcome is a bare pointer, so it has to
// outlive the call.
QCoro::Task<void> call(MethodChannel channel, QString method, ChannelValue args, CallOutcome* out) {
    try {
        out->value = co_await channel.invokeMethod(method, std::move(args));
    } catch (...) {
        out->error = std::current_exception();
    }
    // Set after success and failure alike, so done alone does not mean the call worked.
    out->done = true;
}

// Mixes kinds and nesting on purpose: text, a double, an integer, a list with a null entry, and
// bytes. The explicit length 6 keeps the zero byte, where a length taken from the C string would
// stop after four.
ChannelValue snapshot() {
    return ChannelMap{
        {QStringLiteral("mode"), QStringLiteral("cart")},
        {QStringLiteral("total"), 125.5},
        {QStringLiteral("count"), 3},
        {QStringLiteral("lines"),
         ChannelList{ChannelMap{{QStringLiteral("name"), QStringLiteral("น้ำดื่ม")}}, ChannelValue(),
                     true}},
        {QStringLiteral("logo"), QByteArray("\x89PNG\0\x01", 6)},
    };
}

}  // namespace

TEST(MethodChannel, ACallNobodyServesThrowsMissingPlugin) {
    VirtualTimeSource time;
    EngineContext engine(time);
    MethodChannel channel(engine, kDisplay);
    CallOutcome out;
    detach(call(channel, QStringLiteral("show"), {}, &out), QStringLiteral("test"));
    ASSERT_TRUE(out.done);
    ASSERT_TRUE(out.error);
    try {
        // An exception of another type is not caught here, and leaves the body as a failed test.
        std::rethrow_exception(out.error);
    } catch (const MissingPluginError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("No implementation found for method show on channel "
                                              "korvanta/customer_display"));
    }
}

TEST(MethodChannel, NestedValuesArriveAsEqualCopies) {
    VirtualTimeSource time;
    EngineContext engine(time);
    ChannelValue received;
    engine.channels().setHandler(kDisplay, [&](const MethodCall& c) {
        received = c.arguments;
        return ChannelMap{{QStringLiteral("ok"), true}, {QStringLiteral("echo"), c.arguments}};
    });
    CallOutcome out;
    const ChannelValue sent = snapshot();
    detach(call(MethodChannel(engine, kDisplay), QStringLiteral("push"), sent, &out),
           QStringLiteral("test"));
    ASSERT_TRUE(out.done);
    ASSERT_FALSE(out.error);
    EXPECT_EQ(received, sent);
    EXPECT_EQ(received[QStringLiteral("lines")].at(0)[QStringLiteral("name")].toText(),
              QStringLiteral("น้ำดื่ม"));
    // Six bytes mean the zero inside did not cut the value short.
    EXPECT_EQ(received[QStringLiteral("logo")].toBytes().size(), 6);
    EXPECT_TRUE(out.value[QStringLiteral("ok")].toBool());
    EXPECT_EQ(out.value[QStringLiteral("echo")], sent);
    // Integers and doubles stay apart.
    EXPECT_NE(ChannelValue(3), ChannelValue(3.0));
    EXPECT_EQ(received[QStringLiteral("count")].toDouble(), 3.0);
    EXPECT_TRUE(received[QStringLiteral("missing")].isNull());
}

TEST(MethodChannel, HandlerFailuresArriveAsPlatformErrors) {
    VirtualTimeSource time;
    EngineContext engine(time);
    engine.channels().setMethodHandler(
        kDisplay, QStringLiteral("open"), [](const MethodCall&) -> ChannelValue {
            throw PlatformError(QStringLiteral("no_display"), QStringLiteral("ไม่พบจอที่สอง"));
        });
    engine.channels().setMethodHandler(
        kDisplay, QStringLiteral("crash"),
        [](const MethodCall&) -> ChannelValue { throw std::runtime_error("boom"); });
    struct Case {
        const char* method;
        const char* code;
    };
    // The first case keeps the handler's own code; the second shows a plain std::runtime_error
    // turned into a PlatformError with the code "error".
    for (const Case c : {Case{"open", "no_display"}, Case{"crash", "error"}}) {
        CallOutcome out;
        detach(call(MethodChannel(engine, kDisplay), QString::fromLatin1(c.method), {}, &out),
               QStringLiteral("test"));
        ASSERT_TRUE(out.done);
        ASSERT_TRUE(out.error);
        try {
            std::rethrow_exception(out.error);
        } catch (const PlatformError& e) {
            EXPECT_EQ(e.code(), QString::fromLatin1(c.code)) << c.method;
        }
    }
    // A method with no handler of its own on a channel without one.
    CallOutcome out;
    detach(call(MethodChannel(engine, kDisplay), QStringLiteral("close"), {}, &out),
           QStringLiteral("test"));
    ASSERT_TRUE(out.error);
    EXPECT_THROW(std::rethrow_exception(out.error), MissingPluginError);
}

TEST(MethodChannel, AsynchronousHandlersAnswerLater) {
    VirtualTimeSource time;
    EngineContext engine(time);
    Timers* timers = &engine.timers();
    engine.channels().setHandler(kDisplay, [timers](const MethodCall& c) {
        // The inner lambda captures nothing and takes its data as parameters. Captures live in the
        // lambda object, which is gone once this statement ends, while parameters are copied into
        // the coroutine frame and survive the delay.
        return [](Timers* t, MethodCall call) -> QCoro::Task<ChannelValue> {
            co_await delay(*t, 200);
            co_return QStringLiteral("done ") + call.method;
        }(timers, c);
    });
    CallOutcome out;
    detach(call(MethodChannel(engine, kDisplay), QStringLiteral("poll"), {}, &out),
           QStringLiteral("test"));
    // The handler is still waiting in its delay, so the caller is suspended too until the clock
    // has moved by 200.
    EXPECT_FALSE(out.done);
    time.advance(200);
    ASSERT_TRUE(out.done);
    EXPECT_EQ(out.value.toText(), QStringLiteral("done poll"));
}
