/*
 * Publishes a shelf size level to listeners and keeps it as one integer preference. The
 * constructor starts the load; setLevel publishes at once and queues its write behind earlier
 * ones. A revision counter, raised by each setLevel, tells the load whether its stored value is
 * already out of date.
 */
#include "app/services/settings/device_shelf_size_store.h"

#include <algorithm>

#include "app/core/engine_services.h"
#include "app/core/shop_scope/device_settings_scope.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"

namespace korvanta {

namespace {

// Clamps in 64 bits before narrowing: a stored 4294967297 becomes 4, where a plain cast to int
// would give 1.
int clampLevel(qint64 level) {
    return int(std::clamp<qint64>(level, 0, DeviceShelfSizeStore::kMaxLevel));
}

QCoro::Task<void> writeLevel(platform::PreferenceStore* prefs, QString key, int level) {
    const bool written = co_await prefs->setInt(key, level);
    if (!written) throw platform::StateError(DeviceShelfSizeStore::notWrittenMessage());
}

}  // namespace

QString DeviceShelfSizeStore::notWrittenMessage() {
    return QStringLiteral("จำขนาดรายการบนเครื่องไม่สำเร็จ");
}

DeviceShelfSizeStore::DeviceShelfSizeStore(platform::EngineContext& ctx,
                                           std::optional<QString> storeId)
    : platform::StateNotifier<int>(0),
      prefs_(&installedService<platform::PreferenceStore>(ctx)),
      key_(DeviceSettingsScope::shelfSizeKey(storeId)) {
    // Started in the body, when the members that loadStored reads through this are initialised.
    ready_ = platform::SharedTask<void>(loadStored(prefs_, key_, alive_.weak(), this));
}

QCoro::Task<void> DeviceShelfSizeStore::loadStored(platform::PreferenceStore* prefs, QString key,
                                                   platform::AliveToken::Weak alive,
                                                   DeviceShelfSizeStore* self) {
    const int revision = self->revision_;
    try {
        const auto stored = prefs->getInt(key);
        // A level set meanwhile is newer than the stored one.
        if (alive && self->revision_ == revision && stored) self->setState(clampLevel(*stored));
    } catch (...) {
        platform::debugLog(QStringLiteral("shelf size load failed (%1)")
                               .arg(platform::errorTypeName(std::current_exception())));
    }
    co_return;
}

QCoro::Task<void> DeviceShelfSizeStore::setLevel(int level) {
    const int v = clampLevel(level);
    // Raised before the state changes, so a load that is still running sees the new revision and
    // drops its value.
    ++revision_;
    setState(v);
    // The queued write works on copies and not on this.
    platform::PreferenceStore* prefs = prefs_;
    const QString key = key_;
    return writes_.run([prefs, key, v]() { return writeLevel(prefs, key, v); });
}

}  // namespace korvanta
