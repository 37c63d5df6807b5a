/*
 * Sends the till's open, close and is-open requests to the host over one method channel and turns
 * what comes back into a result with text to show. Opening and closing take the same path: invoke,
 * then customerDisplayResultOf, which answers a bare boolean itself, hands a map to fromMap and
 * reads other values as a failure. A standard exception is logged and returned as a failed result
 * with the reason "exception". No state is kept between calls.
 */
#include "app/services/bridge/customer_display_launcher.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include "app/services/bridge/local_customer_display_bridge.h"
#include "platform/channels/method_channel.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::ChannelValue;

namespace {

const QString kOpened = QStringLiteral("เปิดจอลูกค้าแล้ว");
const QString kClosed = QStringLiteral("ปิดจอลูกค้าแล้ว");
const QString kOpenFailed = QStringLiteral("เปิดจอลูกค้าไม่สำเร็จ");
const QString kCloseFailed = QStringLiteral("ปิดจอลูกค้าไม่สำเร็จ");

QString channelName() { return QString::fromLatin1(kCustomerDisplayChannel); }

// A value written as text; empty for none.
QString written(const ChannelValue& v) {
    switch (v.type()) {
        case ChannelValue::Type::null:
            return {};
        case ChannelValue::Type::boolean:
            return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case ChannelValue::Type::integer:
            return QString::number(v.toInt());
        case ChannelValue::Type::real:
            return QString::number(v.toDouble());
        case ChannelValue::Type::text:
            return v.toText();
        default:
            return v.debugText();
    }
}

// Strict on type: the number 1 or the text "true" is neither exactly true nor exactly false, and
// neither is null.
bool isExactlyTrue(const ChannelValue& v) { return v.isBool() && v.toBool(); }
bool isExactlyFalse(const ChannelValue& v) { return v.isBool() && !v.toBool(); }

QString outcomeText(bool ok, CustomerDisplayCall call) {
    if (call == CustomerDisplayCall::opening) return ok ? kOpened : kOpenFailed;
    return ok ? kClosed : kCloseFailed;
}

CustomerDisplayOpenResult fromMap(const ChannelValue& answer, CustomerDisplayCall call) {
    const bool opening = call == CustomerDisplayCall::opening;
    CustomerDisplayOpenResult r;
    r.ok = isExactlyTrue(answer[QStringLiteral("ok")]);
    r.reason = written(answer[QStringLiteral("reason")]);
    r.message = written(answer[QStringLiteral("message")]).trimmed();
    // The host's own message wins; a missing or blank one gets the standard text, so the result is
    // not left without words.
    if (r.message.isEmpty()) r.message = outcomeText(r.ok, call);
    // A failed opening that comes with a display list gets this note. A map entry not marked
    // isDefault true counts as a second display: with id 0 marked and id 2 unmarked the note says
    // id=2, while an empty list gives the single-display text. Without a list nothing is added.
    if (opening && !r.ok && answer[QStringLiteral("displays")].isList()) {
        QStringList secondary;
        for (const ChannelValue& d : answer[QStringLiteral("displays")].toList())
            if (d.isMap() && !isExactlyTrue(d[QStringLiteral("isDefault")]))
                secondary << written(d[QStringLiteral("id")]);
        r.message += secondary.isEmpty()
                         ? QStringLiteral(" (ระบบเห็นจอเดียว — ตรวจสาย/ปิด Mirror)")
                         : QStringLiteral(" (พบจอรอง id=") + secondary.join(u',') + u')';
    }
    // A hint of "-" is treated as none, and a successful answer drops the hint altogether.
    const QString hint = written(answer[QStringLiteral("errorHint")]).trimmed();
    if (!r.ok && !hint.isEmpty() && hint != QLatin1String("-"))
        r.message += QStringLiteral("\n(") + hint + u')';
    if (opening) {
        const ChannelValue& c = answer[QStringLiteral("canOverlay")];
        // A false flag wins even when the window opened; the reason need_overlay counts unless the
        // flag is true.
        if (isExactlyFalse(c) || (r.reason == QLatin1String("need_overlay") && !isExactlyTrue(c)))
            r.needsOverlayPermission = true;
        else if (r.ok || (!r.message.toLower().contains(QLatin1String("sunmi")) &&
                          !r.message.contains(QStringLiteral("แสดงทับ"))))
            r.needsOverlayPermission = false;
        else
            r.needsOverlayPermission = !isExactlyTrue(c);
    }
    return r;
}

}  // namespace

CustomerDisplayOpenResult customerDisplayResultOf(const ChannelValue& answer,
                                                  CustomerDisplayCall call) {
    if (answer.isBool()) return {answer.toBool(), outcomeText(answer.toBool(), call), {}, false};
    if (answer.isMap()) return fromMap(answer, call);
    // Null, numbers, texts and lists are no known answer and read as a failure.
    return {false, outcomeText(false, call), {}, false};
}

QCoro::Task<CustomerDisplayOpenResult> CustomerDisplayLauncher::openSeparate(
    platform::EngineContext& ctx) {
    try {
        const ChannelValue answer =
            co_await ctx.channels().invoke(channelName(), QStringLiteral("openSecond"));
        // Converted inside the try, so an answer whose conversion throws also becomes the
        // exception result below.
        co_return customerDisplayResultOf(answer, CustomerDisplayCall::opening);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("customer display openSecond failed: ") +
                           platform::errorTypeName(e) + QStringLiteral(": ") +
                           platform::errorText(e));
    }
    co_return CustomerDisplayOpenResult{
        false, QStringLiteral("เปิดจอลูกค้าไม่สำเร็จ — ตรวจจอที่ 2 / ปิด Mirror แล้วลองใหม่"),
        QStringLiteral("exception"), false};
}

QCoro::Task<CustomerDisplayOpenResult> CustomerDisplayLauncher::closeSeparate(
    platform::EngineContext& ctx) {
    // Declared outside the try because the exception object ends with its handler, while the
    // result text still needs its message.
    QString error;
    try {
        const ChannelValue answer =
            co_await ctx.channels().invoke(channelName(), QStringLiteral("closeSecond"));
        co_return customerDisplayResultOf(answer, CustomerDisplayCall::closing);
    } catch (const std::exception& e) {
        error = platform::errorText(e);
        platform::debugLog(QStringLiteral("customer display closeSecond failed: ") +
                           platform::errorTypeName(e) + QStringLiteral(": ") + error);
    }
    co_return CustomerDisplayOpenResult{false, QStringLiteral("ปิดจอลูกค้าไม่สำเร็จ: ") + error,
                                        QStringLiteral("exception"), false};
}

QCoro::Task<bool> isSecondOpen(platform::EngineContext& ctx) {
    try {
        const ChannelValue answer =
            co_await ctx.channels().invoke(channelName(), QStringLiteral("isSecondOpen"));
        co_return isExactlyTrue(answer);
    } catch (...) {
        // Polled by the till's toggle: a host without the window reads as closed.
    }
    co_return false;
}

bool canDrawOverlay() { return true; }

void listenPrimaryWindowFocus(platform::EngineContext& ctx, std::function<void()> callback) {
    ctx.channels().setMethodHandler(channelName(), QStringLiteral("primaryWindowFocus"),
                                    [callback = std::move(callback)](const platform::MethodCall&) {
                                        // An empty callback makes the host's call do nothing
                                        // instead of throwing.
                                        if (callback) callback();
                                    });
}

}  // namespace korvanta
