#pragma once
// Which preference keys and which rows inside stored values belong to which
// shop, and the cleaning plan that removes every trace of fenced shops. The
// families of keys come from shop_key_families.h.

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <optional>

#include "platform/errors/errors.h"
#include "platform/prefs/preference_store.h"

namespace korvanta {

// Carries a lower-case machine code such as "store_deleted".
class AccountDeletionException : public platform::Error {
public:
    explicit AccountDeletionException(QString code) : Error(code), code_(std::move(code)) {}
    const QString& code() const noexcept { return code_; }
    QString toString() const override {
        return QStringLiteral("AccountDeletionException(") + code_ + u')';
    }

private:
    QString code_;
};

// One planned change: a new text, or nothing to remove the key.
using CleanupEntry = QPair<QString, std::optional<QString>>;
using CleanupPlan = QList<CleanupEntry>;
using PreferenceEntries = QList<QPair<QString, platform::PreferenceValue>>;

class AccountDeletionLocalCleanup {
public:
    // Exactly ten digits of Thai mobile form; nothing here normalises.
    static bool isValidStoreId(const QString& id);
    // The shops a key and its new value belong to. Structured families are
    // decoded (a value that cannot be read throws "local_cleanup_data_unreadable").
    static QSet<QString> storeScopes(const QString& key, const QString& value);
    // True when storeScopes would have to decode the value of this key.
    static bool isStructuredKey(const QString& key);
    // Pure: which keys to remove or rewrite so that nothing of the fenced
    // shops stays. Keys that need no change are not in the result.
    static CleanupPlan plan(const PreferenceEntries& entries, const QSet<QString>& fenced,
                            const QString& scope);

    static constexpr const char* kDeletionReceiptKey = "korvanta_account_deletion_receipt_v2";
};

}  // namespace korvanta
