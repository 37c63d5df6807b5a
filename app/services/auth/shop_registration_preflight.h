#pragma once
// Registration refuses a store id while anything of an earlier shop with the
// same id is still on the device, and refuses as well when the device cannot
// be checked with certainty. Pure: it works on snapshots the caller takes.

#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

#include "platform/errors/errors.h"
#include "platform/prefs/preference_store.h"

namespace korvanta {

class LocalRegistrationPreflightException : public platform::StateError {
public:
    using StateError::StateError;
};

class LocalRegistrationPreflight {
public:
    static constexpr qsizetype kMaxEntries = 50000;
    static constexpr qsizetype kMaxRows = 100000;
    static constexpr qsizetype kMaxTextLength = 16777216;
    static constexpr qsizetype kMaxTotalLength = 33554432;

    static QString collisionMessage();
    static QString unreadableMessage();

    // The durable-store keys of a store; unreadable for an invalid id.
    static QStringList durableKeysFor(const QString& storeId);

    // durableTexts: every key of durableKeysFor with its value (none when
    // absent). preferences: every preference entry at the moment of the check.
    static void assertEmpty(const QMap<QString, std::optional<QString>>& durableTexts,
                            const QString& storeId,
                            const QMap<QString, platform::PreferenceValue>& preferences);
};

}  // namespace korvanta
