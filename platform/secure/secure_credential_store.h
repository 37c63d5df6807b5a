#pragma once
// Secrets that must not sit in the preference store (the shop's
// messaging-channel access token): the operating system's credential store.
// There is no fallback to a file: where no credential service runs, a write
// fails.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <optional>

namespace korvanta::platform {

class SecureCredentialStore {
public:
    virtual ~SecureCredentialStore();
    // None when there is no entry (or no credential service to hold one).
    virtual QCoro::Task<std::optional<QString>> read(const QString& key) = 0;
    // Throws StateError when the secret could not be stored.
    virtual QCoro::Task<void> write(const QString& key, const QString& value) = 0;
    // Removing an entry that does not exist succeeds.
    virtual QCoro::Task<void> remove(const QString& key) = 0;
};

// The system keychain through QtKeychain (Secret Service or KWallet on
// Linux, the Keychain on macOS, the Credential Manager on Windows).
class KeychainCredentialStore : public SecureCredentialStore {
public:
    // service names this program's entries in the keychain.
    explicit KeychainCredentialStore(QString service);
    QCoro::Task<std::optional<QString>> read(const QString& key) override;
    QCoro::Task<void> write(const QString& key, const QString& value) override;
    QCoro::Task<void> remove(const QString& key) override;

    // False where no credential service runs (no session bus or no secret
    // service on it, on Linux).
    static bool isServiceAvailable();
    // Thai and English text of the error when no credential service runs.
    static QString unavailableMessage();

private:
    QString service_;
};

// In memory, for tests; can be told to behave like a box without a keychain.
class MemoryCredentialStore : public SecureCredentialStore {
public:
    QCoro::Task<std::optional<QString>> read(const QString& key) override;
    QCoro::Task<void> write(const QString& key, const QString& value) override;
    QCoro::Task<void> remove(const QString& key) override;

    void setUnavailable(bool unavailable) { unavailable_ = unavailable; }
    const QHash<QString, QString>& entries() const { return entries_; }

private:
    QHash<QString, QString> entries_;
    bool unavailable_ = false;
};

}  // namespace korvanta::platform
