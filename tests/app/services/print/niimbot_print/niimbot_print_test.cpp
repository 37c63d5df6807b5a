/*
 * Runs the label printer plugin against a scripted Bluetooth adapter and a recorded method
 * channel, so no device is needed. A call passes the permission, adapter and data checks, then
 * goes out over the channel, and the reply is mapped to a success flag and a message. The fixture
 * holds the state the tests share: the list of recorded calls, the replaceable answer and the
 * adapter. Tests set the answer or the adapter state first, run the plugin method to its end, then
 * compare the result, the log and what reached the channel.
 */
#include "app/services/print/niimbot_print/niimbot_print.h"

#include <gtest/gtest.h>

#include "app/services/print/niimbot_print/niimbot_print_platform.h"
#include "platform/channels/method_channel.h"
#include "platform/log/log.h"
#include "support/engine_fixture.h"

namespace korvanta {
namespace {

using platform::ChannelValue;
using platform::MethodCall;

// Adapter states scripted by the test; `end` closes the stream at once.
class FakeAdapter : public BluetoothAdapterStateSource {
public:
    BluetoothAdapterState state = BluetoothAdapterState::on;
    bool end = false;
    // Reports the state before returning, so the waiting code sees its first value without a turn
    // of the event loop. The null result means there is no subscription to keep alive. With `end`
    // unset the stream stays open after one value, which makes a caller waiting for "on" use up
    // its time limit.
    std::shared_ptr<void> listen(std::function<void(BluetoothAdapterState)> onState,
                                 std::function<void()> onEnd) override {
        onState(state);
        if (end) onEnd();
        return nullptr;
    }
};

class DeniedPermissions : public PermissionsHelper {
public:
    // Finishes without suspending, so a test using it meets the refusal straight away.
    QCoro::Task<bool> bluetoothGranted() override { co_return false; }
};

// Sets just the size and the padding; orientation and alignments keep the defaults that the JSON
// test below relies on.
NiimbotLabelLayout layoutOf(double w, double h, double padding = 0) {
    NiimbotLabelLayout l;
    l.size = {w, h};
    l.padding = padding;
    return l;
}

// The three bytes are not a real image. The tests using this helper depend on the frame, so the
// content does not matter.
NiimbotElementList imageOf(NiimbotRect frame) {
    return {std::make_shared<NiimbotImageElement>(QByteArray("png"), frame)};
}

class NiimbotPrintTest : public ::testing::Test {
protected:
    // Declaration order matters: members are built from top to bottom, and `plugin` needs both the
    // context in `fx` and `adapter`. They are destroyed in reverse, so the plugin goes before the
    // context it refers to.
    testing::EngineFixture fx;
    // Shared with the plugin's helper, so a test can change `state` or `end` after the plugin has
    // been built.
    std::shared_ptr<FakeAdapter> adapter = std::make_shared<FakeAdapter>();
    NiimbotPrint plugin{*fx.ctx, BluetoothHelper(adapter)};
    QList<MethodCall> calls;
    // Replies null until a test replaces it. The handler reads this member at each call, so a new
    // function takes effect from the next call on.
    std::function<ChannelValue(const MethodCall&)> answer = [](const MethodCall&) {
        return ChannelValue();
    };

    void SetUp() override {
        fx.ctx->channels().setHandler(MethodChannelNiimbotPrint::kChannel,
                                      [this](const MethodCall& c) {
                                          // Recorded before the answer is made, so a call is still
                                          // listed when `answer` throws.
                                          calls.append(c);
                                          return answer(c);
                                      });
    }
    NiimbotCallResult connect() {
        // Starts with a success and a text that no expectation uses, so a callback that is not run
        // makes the comparison fail instead of passing by chance.
        NiimbotCallResult r{true, QStringLiteral("not called")};
        fx.run(plugin.onStartConnect(
            BlueDeviceInfoModel{QStringLiteral("B21"), QStringLiteral("AA:BB:CC:DD:EE:FF"), {}},
            [&](bool ok, QString m) {
                // `r` is a local captured by reference, so the callback has to run before `fx.run`
                // returns.
                r = {ok, m};
            }));
        return r;
    }
    NiimbotCallResult print(NiimbotElementList elements, NiimbotLabelLayout layout) {
        NiimbotCallResult r{true, QStringLiteral("not called")};
        fx.run(plugin.onStartPrint(std::move(elements), layout, [&](bool ok, QString m) {
            r = {ok, m};
        }));
        return r;
    }
};

TEST(NiimbotPrintModels, JsonFormsKeepTheirKeyOrderAndRealsWithAPoint) {
    // The length is given explicitly, so the array holds exactly 89 50 4E 47. In base64 the first
    // three bytes become "iVBO" and the last one "Rw==", which is the image data expected below.
    NiimbotImageElement e(QByteArray("\x89PNG", 4), NiimbotRect{0, 0, 48, 30});
    // The whole text is compared, which fixes the key order too. Frame values and threshold are
    // reals and keep ".0", while rotation and processing type are integers without a point.
    EXPECT_EQ(e.toJsonText(),
              QStringLiteral("{\"type\":\"image\",\"frame\":{\"x\":0.0,\"y\":0.0,\"width\":48.0,"
                             "\"height\":30.0},\"imageData\":\"iVBORw==\",\"rotation\":0,"
                             "\"processingType\":1,\"threshold\":127.0}"));

    // Unset fields are written as null, not left out.
    const BlueDeviceInfoModel none;
    EXPECT_EQ(none.toJsonText(), QStringLiteral("{\"deviceName\":null,\"deviceHardwareAddress\":"
                                                "null,\"connectionState\":null}"));
    const BlueDeviceInfoModel read = BlueDeviceInfoModel::fromJsonText(QStringLiteral(
        "{\"deviceName\":\"B21-1\",\"deviceHardwareAddress\":\"aa:bb\",\"connectionState\":2}"));
    EXPECT_EQ(read, (BlueDeviceInfoModel{QStringLiteral("B21-1"), QStringLiteral("aa:bb"), 2}));
    EXPECT_EQ(read.toJsonText(),
              QStringLiteral("{\"deviceName\":\"B21-1\",\"deviceHardwareAddress\""
                             ":\"aa:bb\",\"connectionState\":2}"));
    // A value of the wrong JSON type is an error and is not converted: a number is no name, and
    // the text "1" is no connection state.
    EXPECT_THROW(BlueDeviceInfoModel::fromJsonText(QStringLiteral("{\"deviceName\":5}")),
                 platform::FormatError);
    EXPECT_THROW(BlueDeviceInfoModel::fromJsonText(QStringLiteral("{\"connectionState\":\"1\"}")),
                 platform::FormatError);

    const auto map = layoutOf(48, 30).toMap();
    EXPECT_EQ(map.at(QStringLiteral("width")), ChannelValue(48.0));
    EXPECT_EQ(map.at(QStringLiteral("orientation")), ChannelValue("portrait"));
    EXPECT_EQ(map.at(QStringLiteral("horizontalAlignment")), ChannelValue("center"));
    EXPECT_EQ(map.at(QStringLiteral("verticalAlignment")), ChannelValue("center"));
    EXPECT_EQ(map.at(QStringLiteral("padding")), ChannelValue(0.0));

    // Index 0 must still be printed, so the text has to depend on whether an index is present and
    // not on its being non-zero. Without an index, as in the next case, that part is dropped.
    EXPECT_EQ(
        NiimbotPrintException(NiimbotPrintErrorCode::elementOutOfBounds,
                              QStringLiteral("Element frame exceeds the logical label bounds"), 0)
            .toString(),
        QStringLiteral("NiimbotPrintException(elementOutOfBounds, element 0): Element frame "
                       "exceeds the logical label bounds"));
    EXPECT_EQ(
        NiimbotPrintException(NiimbotPrintErrorCode::emptyElements, QStringLiteral("x")).toString(),
        QStringLiteral("NiimbotPrintException(emptyElements): x"));
}

TEST(NiimbotPrintValidation, LayoutAndElementFrames) {
    // Padding counts on both sides: 30 - 2 * 14.9 leaves 0.2 of the height, while 30 - 2 * 15
    // leaves nothing and is refused.
    EXPECT_TRUE(NiimbotPrint::validLayout(layoutOf(50, 30, 14.9)));
    EXPECT_FALSE(NiimbotPrint::validLayout(layoutOf(50, 30, 15)));
    EXPECT_FALSE(NiimbotPrint::validLayout(layoutOf(0, 30)));
    EXPECT_FALSE(NiimbotPrint::validLayout(layoutOf(50, 30, -1)));

    const auto layout = layoutOf(48, 30);
    // A frame that exactly fills the label is accepted; the bounds are inclusive.
    EXPECT_NO_THROW(NiimbotPrint::validateElements(imageOf({0, 0, 48, 30}), layout));
    // Frames that are malformed in themselves (negative origin, zero height, NaN) give
    // `invalidDimensions`; well-formed ones that reach past the label give `elementOutOfBounds`.
    // "too low" ends at 1 + 30 = 31 on a height of 30. "second" ends at 40 + 10 = 50 on a width of
    // 48 and must report index 1, since the first element fits. An empty list has no index to
    // report.
    struct Case {
        const char* name;
        NiimbotElementList elements;
        NiimbotPrintErrorCode code;
        std::optional<int> index;
    } cases[] = {
        {"empty", {}, NiimbotPrintErrorCode::emptyElements, std::nullopt},
        {"too wide", imageOf({0, 0, 48.5, 30}), NiimbotPrintErrorCode::elementOutOfBounds, 0},
        {"too low", imageOf({0, 1, 48, 30}), NiimbotPrintErrorCode::elementOutOfBounds, 0},
        {"negative x", imageOf({-1, 0, 10, 10}), NiimbotPrintErrorCode::invalidDimensions, 0},
        {"zero height", imageOf({0, 0, 10, 0}), NiimbotPrintErrorCode::invalidDimensions, 0},
        {"not finite", imageOf({0, 0, qQNaN(), 10}), NiimbotPrintErrorCode::invalidDimensions, 0},
        {"second",
         {imageOf({0, 0, 10, 10}).front(), imageOf({40, 0, 10, 10}).front()},
         NiimbotPrintErrorCode::elementOutOfBounds,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            NiimbotPrint::validateElements(c.elements, layout);
            // Records a failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const NiimbotPrintException& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(e.elementIndex(), c.index);
        }
    }
}

TEST_F(NiimbotPrintTest, ConnectAnswersMapToResults) {
    const std::pair<ChannelValue, NiimbotCallResult> table[] = {
        {"connection_success", {true, QStringLiteral("Connection succeeded")}},
        {"connection_failed", {false, QStringLiteral("Connection failed")}},
        {"failed_pairing", {false, QStringLiteral("Unable to pair the device")}},
        {"weird", {false, QStringLiteral("Printer model is not supported")}},
        {ChannelValue(), {false, QStringLiteral("Printer model is not supported")}},
    };
    for (const auto& [reply, expected] : table) {
        // The init-capture gives the lambda its own copy of the reply, so `answer` stays valid
        // after the loop has moved on.
        answer = [reply = reply](const MethodCall&) { return reply; };
        EXPECT_EQ(connect(), expected) << reply.debugText().toStdString();
    }
    // Stops the test here if nothing was recorded, because `back()` needs a non-empty list.
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_EQ(calls.back().method, QStringLiteral("onStartConnect"));
    // The device travels as one JSON text, not as a map, with the unset connection state as an
    // explicit null.
    EXPECT_EQ(calls.back().arguments,
              ChannelValue("{\"deviceName\":\"B21\",\"deviceHardwareAddress\":\"AA:BB:CC:DD:EE:"
                           "FF\",\"connectionState\":null}"));
}

TEST_F(NiimbotPrintTest, PrintSendsElementsAndLayoutAndReadsTheAnswer) {
    const std::pair<ChannelValue, NiimbotCallResult> table[] = {
        {true, {true, QStringLiteral("Print succeeded")}},
        {false, {false, QStringLiteral("Print failed")}},
        {ChannelValue(), {false, QStringLiteral("Print failed")}},
        {"paper jam", {false, QStringLiteral("paper jam")}},
    };
    for (const auto& [reply, expected] : table) {
        answer = [reply = reply](const MethodCall&) { return reply; };
        EXPECT_EQ(print(imageOf({0, 0, 48, 30}), layoutOf(48, 30)), expected);
    }
    // One channel call for each of the four prints, so nothing is sent twice or skipped.
    ASSERT_EQ(calls.size(), 4);
    const ChannelValue& args = calls.back().arguments;
    EXPECT_EQ(args[QStringLiteral("items")].toList().size(), 1u);
    // Each item is sent as JSON text, while the layout below is sent as a map that can be indexed.
    EXPECT_TRUE(args[QStringLiteral("items")].at(0).toText().startsWith(
        QStringLiteral("{\"type\":\"image\"")));
    EXPECT_EQ(args[QStringLiteral("layout")][QStringLiteral("height")], ChannelValue(30.0));
}

TEST_F(NiimbotPrintTest, BadPrintDataIsRefusedBeforeAnythingIsSent) {
    // The 20 x 20 frame would fit, so it is the padding of 15 on a height of 30 that is refused.
    EXPECT_EQ(print(imageOf({0, 0, 20, 20}), layoutOf(50, 30, 15)),
              (NiimbotCallResult{false, QStringLiteral("Invalid label dimensions or padding")}));
    EXPECT_EQ(print(imageOf({0, 0, 48.5, 30}), layoutOf(48, 30)),
              (NiimbotCallResult{
                  false, QStringLiteral("Element frame exceeds the logical label bounds")}));
    // The callback gets the bare message, without the exception's code and index.
    EXPECT_EQ(print({}, layoutOf(48, 30)),
              (NiimbotCallResult{false, QStringLiteral("Print data cannot be empty.")}));
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(NiimbotPrintTest, PreconditionsComeFirst) {
    // Must exist before the first call, so that the messages logged by that call are captured.
    platform::LogCapture log;
    adapter->state = BluetoothAdapterState::off;
    const qint64 before = fx.time.elapsedUs();
    EXPECT_EQ(connect(), (NiimbotCallResult{false, NiimbotPrint::kBluetoothOff}));
    // The stream stays open at "off", so the plugin waits out its limit of three seconds
    // (3,000,000 microseconds) in case Bluetooth comes on.
    EXPECT_GE(fx.time.elapsedUs() - before, 3'000'000);
    EXPECT_TRUE(log.contains(QStringLiteral("An error occurred when trying to bluetooth_status")));

    adapter->end = true;  // the stream ends: no need to wait out the limit
    const qint64 ended = fx.time.elapsedUs();
    EXPECT_EQ(print(imageOf({0, 0, 48, 30}), layoutOf(48, 30)).message,
              NiimbotPrint::kBluetoothOff);
    EXPECT_LT(fx.time.elapsedUs() - ended, 3'000'000);

    // The adapter is still off here, yet the error expected is the permission one.
    NiimbotPrint denied(*fx.ctx, BluetoothHelper(adapter), std::make_shared<DeniedPermissions>());
    QString error;
    EXPECT_TRUE(fx.run(denied.onStartScan([&](QString m) { error = m; })).isEmpty());
    EXPECT_EQ(error, NiimbotPrint::kNoPermission);
    EXPECT_TRUE(log.contains(QStringLiteral("trying to bluetooth_permission_status")));
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(NiimbotPrintTest, OneScanAtATime) {
    // Keeps the first scan's reply open until the test completes it, which is what lets a second
    // scan overlap.
    platform::Completer<ChannelValue> held;
    fx.ctx->channels().setMethodHandler(MethodChannelNiimbotPrint::kChannel,
                                        QStringLiteral("onStartScan"),
                                        [&](const MethodCall& c) -> QCoro::Task<ChannelValue> {
                                            // This handler answers in place of the fixture's one
                                            // for the scan, so it has to record the call itself.
                                            calls.append(c);
                                            co_return co_await held;
                                        });
    QList<BlueDeviceInfoModel> first;
    bool firstDone = false;
    // Started without waiting: `fx.run` would return only with the result, which cannot arrive
    // before `held` is completed.
    auto firstScan = platform::runOwned([&]() -> QCoro::Task<void> {
        first = co_await plugin.onStartScan({});
        firstDone = true;
    });
    // Lets the first scan run up to its wait on `held`, so the scanning flag is set when checked.
    fx.settle();
    ASSERT_TRUE(plugin.scanning());

    QString error;
    // The refused scan ends at once with an empty list and an error, and leaves the first one
    // pending.
    EXPECT_TRUE(fx.run(plugin.onStartScan([&](QString m) { error = m; })).isEmpty());
    EXPECT_EQ(error, QStringLiteral("Another scan is already in progress."));
    EXPECT_FALSE(firstDone);

    // The entry has no connection state key at all; a missing key is accepted like a null.
    held.complete(platform::ChannelList{ChannelValue(
        "{\"deviceName\":\"B21-1\",\"deviceHardwareAddress\":\"AA:BB:CC:DD:EE:FF\"}")});
    fx.settle();
    EXPECT_TRUE(firstDone);
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(first[0].deviceName, QStringLiteral("B21-1"));
    EXPECT_FALSE(plugin.scanning());
    // One recorded call shows that the refused scan did not reach the channel. The argument is a
    // plain number, 6000, although the caller passed none.
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].arguments, ChannelValue(6000));
}

TEST_F(NiimbotPrintTest, PlatformErrorsAreLoggedAndTurnedIntoFallbacks) {
    platform::LogCapture log;
    QString errorMessage;
    // `errorMessage` is captured by reference, so assigning it further down changes what the later
    // calls throw.
    answer = [&](const MethodCall&) -> ChannelValue {
        throw platform::PlatformError(QStringLiteral("native"), errorMessage);
    };
    EXPECT_FALSE(fx.run(plugin.isConnected()));
    EXPECT_FALSE(fx.run(plugin.onDisconnect()));
    EXPECT_EQ(connect(), (NiimbotCallResult{false, QStringLiteral("Connection failed")}));
    EXPECT_EQ(print(imageOf({0, 0, 48, 30}), layoutOf(48, 30)),
              (NiimbotCallResult{false, QStringLiteral("Print failed")}));
    QString scanError;
    EXPECT_TRUE(fx.run(plugin.onStartScan([&](QString m) { scanError = m; })).isEmpty());
    EXPECT_EQ(scanError, QStringLiteral("Scan failed"));
    // Each operation logs under its own method name, so a failure can be traced to the call that
    // caused it.
    for (const char* op :
         {"isConnected", "onDisconnect", "onStartConnect", "onStartPrint", "onStartScan"})
        EXPECT_TRUE(
            log.contains(QStringLiteral("An error occurred when trying to ") + QLatin1String(op)))
            << op;

    errorMessage = QStringLiteral("socket closed");
    EXPECT_EQ(connect(), (NiimbotCallResult{false, QStringLiteral("socket closed")}));
    // The platform's message goes to the caller and is kept out of the log.
    EXPECT_FALSE(log.contains(QStringLiteral("socket closed")));
}

TEST_F(NiimbotPrintTest, TheReplaceableInstanceIsUsed) {
    // Answers each method directly. The values differ from what the channel's null default reply
    // would give, so the results below show which instance was asked.
    struct Stub : NiimbotPrintPlatform {
        QCoro::Task<bool> isConnected() override { co_return true; }
        QCoro::Task<NiimbotCallResult> onStartConnect(BlueDeviceInfoModel) override {
            co_return NiimbotCallResult{true, QStringLiteral("stub")};
        }
        QCoro::Task<bool> onDisconnect() override { co_return true; }
        QCoro::Task<QList<BlueDeviceInfoModel>> onStartScan(int,
                                                            std::function<void(QString)>) override {
            co_return QList<BlueDeviceInfoModel>{};
        }
        QCoro::Task<NiimbotCallResult> onStartPrint(QStringList, platform::ChannelMap) override {
            co_return NiimbotCallResult{true, QString()};
        }
    };
    // The fixture built `plugin` before this line, yet it must use the stub, so the instance
    // cannot be fixed when the plugin is constructed.
    NiimbotPrintPlatform::setInstance(*fx.ctx, std::make_shared<Stub>());
    EXPECT_TRUE(fx.run(plugin.isConnected()));
    EXPECT_EQ(connect().message, QStringLiteral("stub"));
    EXPECT_TRUE(calls.isEmpty());
    // A null instance is refused with an exception instead of being stored.
    EXPECT_THROW(NiimbotPrintPlatform::setInstance(*fx.ctx, nullptr), platform::ArgumentError);
}

}  // namespace
}  // namespace korvanta
