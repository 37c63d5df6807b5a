#pragma once
// Where a till keeps its login on the shop server: the secure credential
// store, or where none runs, a file of the data folder that only this user
// may read (0600), as a database client keeps its password file; one log
// line says so. The password never goes to a log line, an address or a
// screen.

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

#include "platform/cloud/pg/pg_cloud_server.h"

namespace korvanta::platform {

class SecureCredentialStore;

class PgTillCredentials {
public:
    static constexpr const char* kKey = "korvanta_shop_server_login";
    static constexpr const char* kFileName = "shop-server-login";

    // store may be null (no credential service at all); dataDir holds the file.
    PgTillCredentials(SecureCredentialStore* store, QString dataDir);
    ~PgTillCredentials();

    // Replaces what was kept. Fails (StateError) when neither place takes it.
    QCoro::Task<void> save(PgTillLogin login);
    // None when nothing is kept or what is kept is unreadable.
    QCoro::Task<std::optional<PgTillLogin>> load();
    // Both places emptied (leaving a shop server, or a revoked till).
    QCoro::Task<void> forget();

    struct Impl;

private:
    std::shared_ptr<Impl> d;
};

}  // namespace korvanta::platform
