/*
 * Reads, replaces and removes whole texts in the preference store, turning a refused write or
 * removal into an error. A store that finds its text unreadable calls keepDamagedText first and
 * writes over the original only if a side key comes back. Parameters are taken by value because a
 * coroutine can outlive the arguments of its caller.
 */
#include "app/core/shop_scope/durable_text.h"

#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/shop_key_families.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

QCoro::Task<std::optional<QString>> readDurableText(platform::EngineContext& ctx, QString key) {
    // Answers from what the store has already loaded, without the reload that peekDurableText
    // does.
    co_return installedService<platform::PreferenceStore>(ctx).getString(key);
}

QCoro::Task<std::optional<QString>> peekDurableText(platform::EngineContext& ctx, QString key) {
    auto& prefs = installedService<platform::PreferenceStore>(ctx);
    co_await prefs.reload();
    co_return prefs.getString(key);
}

QCoro::Task<void> writeDurableText(platform::EngineContext& ctx, QString key, QString value) {
    auto& prefs = installedService<platform::PreferenceStore>(ctx);
    const bool written = co_await deletionGuardedSetString(ctx, prefs, key, value);
    // A refusal arrives as false, not as an exception; without this check the caller would take
    // the text for saved.
    if (!written) throw platform::StateError(QStringLiteral("บันทึกข้อมูลในเครื่องไม่สำเร็จ"));
}

QCoro::Task<void> removeDurableText(platform::EngineContext& ctx, QString key) {
    auto& prefs = installedService<platform::PreferenceStore>(ctx);
    const bool removed = co_await prefs.remove(key);
    if (!removed) throw platform::StateError(QStringLiteral("ลบข้อมูลในเครื่องไม่สำเร็จ"));
}

QCoro::Task<std::optional<QString>> keepDamagedText(platform::EngineContext& ctx, QString key,
                                                    QString text, QString label) {
    auto& prefs = installedService<platform::PreferenceStore>(ctx);
    const QString base =
        key + QLatin1String(kDamagedTextInfix) + QString::number(ctx.time().nowUtc().millis());
    QString side = base;
    // Two copies of one key within the same millisecond would share a name, so the second gets _2
    // and the third _3, and no earlier copy is overwritten.
    for (int n = 2; prefs.containsKey(side); ++n) side = base + u'_' + QString::number(n);
    bool kept = false;
    try {
        kept = co_await deletionGuardedSetString(ctx, prefs, side, text);
    } catch (...) {
        platform::debugLog(label + QStringLiteral(": damaged text not kept: ") +
                           platform::errorTypeName(std::current_exception()));
        // A throwing write ends like a refused one, so the caller has a single case to test for.
        // The log gets the label and error type, not the stored text.
        co_return std::nullopt;
    }
    if (!kept) {
        platform::debugLog(label + QStringLiteral(": damaged text not kept: write refused"));
        co_return std::nullopt;
    }
    platform::debugLog(label + QStringLiteral(": stored text unreadable, kept as ") + side);
    co_return side;
}

}  // namespace korvanta
