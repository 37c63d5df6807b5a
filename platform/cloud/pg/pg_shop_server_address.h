#pragma once
// The shop server a till is joined to, kept in the data folder as a
// "postgres://" URI with no password (not a secret: the login and its
// password are the till's credentials, PgTillCredentials).

#include <QString>
#include <optional>

namespace korvanta::platform {

struct PgShopServerAddress {
    static constexpr const char* kFileName = "shop-server-address";
    // None when nothing is kept or what is kept is no valid URI.
    static std::optional<QString> load(const QString& dataDir);
    // Throws CloudError invalid-argument for a URI PgCloudTarget refuses,
    // StateError when the file cannot be written.
    static void save(const QString& dataDir, const QString& uri);
    static void forget(const QString& dataDir);
};

}  // namespace korvanta::platform
