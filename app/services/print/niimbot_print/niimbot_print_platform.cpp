/*
 * Sends the plug-in's calls over the method channel and turns the native answers into plain
 * results. Callers fetch the engine's current implementation from a per-engine slot, which starts
 * with the channel version and can be replaced. A platform error during a call is logged and
 * becomes a false, failed or empty answer; exceptions of other kinds reach whoever awaits the
 * task. The log entry carries the error's type and code, while the error's message goes only into
 * the result or to the callback.
 */
#include "app/services/print/niimbot_print/niimbot_print_platform.h"

#include <QFileInfo>

#include "platform/channels/method_channel.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::ChannelList;
using platform::ChannelMap;
using platform::ChannelValue;

namespace {

// The engine's slot for the replaceable instance.
struct NiimbotPrintPlatformSlot {
    // `current` is never null: it is filled here and setInstance refuses null, so instance() can
    // dereference it without a check.
    explicit NiimbotPrintPlatformSlot(platform::EngineContext& engine)
        : current(std::make_shared<MethodChannelNiimbotPrint>(engine.channels(), &engine)) {}
    std::shared_ptr<NiimbotPrintPlatform> current;
};

// Keeps an error without a message from showing as a blank text. The fallback is read as Latin-1,
// so it must not hold Thai.
QString messageOr(const platform::PlatformError& e, const char* fallback) {
    return e.message().isEmpty() ? QString::fromLatin1(fallback) : e.message();
}

}  // namespace

// The reference does not share ownership. A later setInstance drops the slot's hold on the object,
// so fetch the instance again for each use.
NiimbotPrintPlatform& NiimbotPrintPlatform::instance(platform::EngineContext& engine) {
    return *engine.get<NiimbotPrintPlatformSlot>().current;
}

void NiimbotPrintPlatform::setInstance(platform::EngineContext& engine,
                                       std::shared_ptr<NiimbotPrintPlatform> platform) {
    if (!platform)
        throw platform::ArgumentError(QStringLiteral("NiimbotPrintPlatform: must not be null"));
    engine.get<NiimbotPrintPlatformSlot>().current = std::move(platform);
}

QString LogHelper::entryText(const QString& operation) {
    return QStringLiteral("An error occurred when trying to ") + operation;
}

void LogHelper::error(const QString& operation, std::exception_ptr error,
                      const platform::EngineContext* engine, const char* file, int line,
                      const char* function) {
    // Built before the try block because the handler below still needs it when composing the full
    // text fails.
    const QString entry = entryText(operation);
    try {
        QString text = QStringLiteral("niimbot_print ");
        if (engine) text += engine->clock().now().toIso() + QLatin1Char(' ');
        // Only the file's name is kept, not the path the compiler recorded: "src/a/b.cpp" becomes
        // "b.cpp".
        text += QFileInfo(QString::fromUtf8(file)).fileName() + QLatin1Char(':') +
                QString::number(line) + QStringLiteral(" (") + QString::fromUtf8(function) +
                QStringLiteral("): ") + entry;
        if (error) {
            text += QStringLiteral(": ") + platform::errorTypeName(error);
            // Rethrowing is the way to look inside an exception_ptr. Errors of other kinds are
            // dropped by the catch-all, since their type name is already in the text.
            try {
                std::rethrow_exception(error);
            } catch (const platform::PlatformError& e) {
                text += QStringLiteral(" ") + e.code();
            } catch (...) {
            }
        }
        platform::debugLog(text);
    } catch (const std::exception& e) {
        platform::debugLog(entry + QStringLiteral(" \n Error: ") + platform::errorTypeName(e));
    }
}

NiimbotCallResult MethodChannelNiimbotPrint::connectAnswer(const ChannelValue& answer) {
    // An answer that is not text becomes an empty string, matches none of the known codes and ends
    // in the last case, as does an unknown code.
    const QString text = answer.isText() ? answer.toText() : QString();
    if (text == QLatin1String("connection_success"))
        return {true, QStringLiteral("Connection succeeded")};
    if (text == QLatin1String("connection_failed"))
        return {false, QStringLiteral("Connection failed")};
    if (text == QLatin1String("failed_pairing"))
        return {false, QStringLiteral("Unable to pair the device")};
    return {false, QStringLiteral("Printer model is not supported")};
}

// Only boolean true is a success. Null and false give the general failure text; another value is a
// failure that explains itself, so the text "no paper" yields {false, "no paper"}.
NiimbotCallResult MethodChannelNiimbotPrint::printAnswer(const ChannelValue& answer) {
    if (answer.isBool() && answer.toBool()) return {true, QStringLiteral("Print succeeded")};
    if (answer.isNull() || answer.isBool()) return {false, QStringLiteral("Print failed")};
    return {false, answer.isText() ? answer.toText() : answer.debugText()};
}

QCoro::Task<bool> MethodChannelNiimbotPrint::isConnected() {
    // A QCoro task runs at once up to its first suspension, so the members are copied while the
    // object is sure to exist. After the co_await nothing reads `this`, which may have been
    // replaced meanwhile; registry and engine must still outlive the call. The other calls do the
    // same.
    auto* registry = registry_;
    auto* engine = engine_;
    try {
        const ChannelValue answer =
            co_await registry->invoke(kChannel, QStringLiteral("isConnected"));
        // Null or a value of another kind counts as not connected; isBool comes first so that
        // toBool is asked only of a boolean.
        co_return answer.isBool() && answer.toBool();
    } catch (const platform::PlatformError&) {
        LogHelper::error(QStringLiteral("isConnected"), std::current_exception(), engine);
    }
    co_return false;
}

QCoro::Task<NiimbotCallResult> MethodChannelNiimbotPrint::onStartConnect(
    BlueDeviceInfoModel device) {
    auto* registry = registry_;
    auto* engine = engine_;
    try {
        const ChannelValue answer = co_await registry->invoke(
            kChannel, QStringLiteral("onStartConnect"), device.toJsonText());
        co_return connectAnswer(answer);
    } catch (const platform::PlatformError& e) {
        LogHelper::error(QStringLiteral("onStartConnect"), std::current_exception(), engine);
        co_return NiimbotCallResult{false, messageOr(e, "Connection failed")};
    }
}

QCoro::Task<bool> MethodChannelNiimbotPrint::onDisconnect() {
    auto* registry = registry_;
    auto* engine = engine_;
    try {
        const ChannelValue answer =
            co_await registry->invoke(kChannel, QStringLiteral("onDisconnect"));
        co_return answer.isBool() && answer.toBool();
    } catch (const platform::PlatformError&) {
        LogHelper::error(QStringLiteral("onDisconnect"), std::current_exception(), engine);
    }
    co_return false;
}

QCoro::Task<QList<BlueDeviceInfoModel>> MethodChannelNiimbotPrint::onStartScan(
    int durationMs, std::function<void(QString)> onError) {
    auto* registry = registry_;
    auto* engine = engine_;
    ChannelValue answer;
    try {
        // The try block covers the channel call alone. Decoding the answer happens after it, so a
        // record that does not parse ends the task with its exception and no partial list.
        answer = co_await registry->invoke(kChannel, QStringLiteral("onStartScan"), durationMs);
    } catch (const platform::PlatformError& e) {
        LogHelper::error(QStringLiteral("onStartScan"), std::current_exception(), engine);
        // An empty std::function would throw when called. The callback runs before the task
        // completes, so the caller can tell a failed scan from one that found nothing, though both
        // give an empty list.
        if (onError) onError(messageOr(e, "Scan failed"));
        co_return QList<BlueDeviceInfoModel>{};
    }
    QList<BlueDeviceInfoModel> found;
    for (const ChannelValue& item : answer.toList())
        found.append(BlueDeviceInfoModel::fromJsonText(item.toText()));
    co_return found;
}

QCoro::Task<NiimbotCallResult> MethodChannelNiimbotPrint::onStartPrint(QStringList items,
                                                                       ChannelMap layout) {
    auto* registry = registry_;
    auto* engine = engine_;
    // Each element stays one JSON text inside the list, in the order given, and is not unpacked
    // into nested maps.
    ChannelList list;
    list.reserve(items.size());
    for (const QString& item : items) list.emplace_back(item);
    ChannelMap args{{QStringLiteral("items"), std::move(list)},
                    {QStringLiteral("layout"), std::move(layout)}};
    try {
        const ChannelValue answer =
            co_await registry->invoke(kChannel, QStringLiteral("onStartPrint"), std::move(args));
        co_return printAnswer(answer);
    } catch (const platform::PlatformError& e) {
        LogHelper::error(QStringLiteral("onStartPrint"), std::current_exception(), engine);
        co_return NiimbotCallResult{false, messageOr(e, "Print failed")};
    }
}

}  // namespace korvanta
