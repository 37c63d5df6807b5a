#pragma once
// The asynchronous key-value store: texts by key with no cache, kept in a
// table of its own in the preference backing's file. The preference store
// never lists these keys, so a rewrite of every preference (the purge of
// deleted shops) cannot touch them.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "platform/prefs/preference_backing.h"

namespace korvanta::platform {

class AsyncKeyValueStore {
public:
    explicit AsyncKeyValueStore(std::shared_ptr<PreferenceBacking> backing);

    // Every operation runs after the ones asked for before it, on any store
    // of the same backing. Reads fail with PlatformError when the file
    // cannot be read.
    QCoro::Task<QStringList> keys();  // sorted
    QCoro::Task<std::optional<QString>> read(const QString& key);
    // True once the value is durable.
    QCoro::Task<bool> write(const QString& key, const QString& value);
    // True once the key is durably absent (also when it was not there).
    QCoro::Task<bool> remove(const QString& key);

    // Tests: writes of matching keys answer false and store nothing.
    void refuseWrites(const QString& prefix) { refuseWrites_.append(prefix); }
    void clearFaults() { refuseWrites_.clear(); }
    const std::shared_ptr<PreferenceBacking>& backing() const { return backing_; }

private:
    bool refused(const QString& key) const;
    std::shared_ptr<PreferenceBacking> backing_;
    QStringList refuseWrites_;
};

}  // namespace korvanta::platform
