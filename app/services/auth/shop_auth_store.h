#pragma once
// The device's owner accounts and the shop-id and secret rules every store
// shares.

#include <QString>

namespace korvanta {

class ShopAuthStore {
public:
    // Keeps the digits; a leading country code 66 of a longer number becomes 0.
    static QString normalizePhone(const QString& text);
    // Ten digits beginning 06..09 after normalising.
    static bool isValidThaiMobile(const QString& text);

    // "sha256:" + lower-case hex SHA-256 of the current prefix and the secret.
    static QString hashPassword(const QString& secret);
    // An empty hash matches nothing; an unlabelled hash is the legacy form.
    static bool verifySecret(const QString& secret, const QString& storedHash);
    // The legacy form, for verifying only.
    static QString legacyHash(const QString& secret);
};

}  // namespace korvanta
