/*
 * Copies stored preferences from the old key prefix to the current one and leaves the old keys in
 * place. migrateIfNeeded() walks a list of keys taken at the start, passes over targets that exist
 * and awaits copyValue() for one key at a time. Once the flag is saved, later starts return early,
 * so a key skipped in that run is not tried again.
 */
#include "app/shell/startup/prefs_migration.h"

#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "platform/async/async.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"

namespace korvanta {

namespace {

// The short code of a failure: the fence's or the platform's machine code
// when it has one, else its type (the value being copied may hold secrets).
QString failureCode(const std::exception& e) {
    if (const auto* d = dynamic_cast<const AccountDeletionException*>(&e)) return d->code();
    if (const auto* p = dynamic_cast<const platform::PlatformError*>(&e)) return p->code();
    return platform::errorTypeName(e);
}

void skipped(const QString& key, const QString& code) {
    platform::debugLog(QStringLiteral("prefs migration skipped ") + key + QStringLiteral(": ") +
                       code);
}

// Key and value are taken by value because the coroutine must own them while the write is pending.
QCoro::Task<bool> copyValue(platform::EngineContext& ctx, platform::PreferenceStore& prefs,
                            QString key, platform::PreferenceValue value) {
    if (const auto* text = std::get_if<QString>(&value))
        co_return co_await deletionGuardedSetString(ctx, prefs, key, *text);
    co_return co_await prefs.setValue(key, value);
}

}  // namespace

QCoro::Task<void> PrefsBrandMigration::migrateIfNeeded(platform::EngineContext& ctx) {
    platform::PreferenceStore* prefs = nullptr;
    // Without a store the run ends here with no flag set, so a later start tries again.
    try {
        prefs = &installedService<platform::PreferenceStore>(ctx);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("prefs migration failed: ") + platform::errorText(e));
        co_return;
    }
    const QString flag = QLatin1String(kFlagKey);
    if (prefs->getBool(flag).value_or(false)) co_return;

    const QString legacy = QLatin1String(kLegacyPrefix);
    const QStringList keys = prefs->keys();
    for (const QString& key : keys) {
        if (!key.startsWith(legacy)) continue;
        // Only the prefix changes: "tavrino_theme" loses its first 8 characters and becomes
        // "korvanta_theme".
        const QString target = QLatin1String(kPrefix) + key.mid(legacy.size());
        // An existing target wins over the old value. This also makes a repeated run pass over
        // what an earlier one copied.
        if (prefs->containsKey(target)) continue;
        const std::optional<platform::PreferenceValue> value = prefs->value(key);
        if (!value) continue;
        try {
            const bool written = co_await copyValue(ctx, *prefs, target, *value);
            if (!written) skipped(key, QStringLiteral("not_written"));
        } catch (const std::exception& e) {
            skipped(key, failureCode(e));
        }
    }

    // A write that throws yields no value and counts as not saved; the next start then goes
    // through the keys again.
    const bool saved = (co_await platform::awaitLogged(prefs->setBool(flag, true),
                                                       QStringLiteral("prefs migration flag")))
                           .value_or(false);
    if (!saved) platform::debugLog(QStringLiteral("prefs migration flag not saved"));
}

}  // namespace korvanta
