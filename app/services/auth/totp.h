#pragma once
// Time-based one-time codes: SHA-1, six digits, 30-second steps, one step of
// tolerance each way; secrets in Base32 without padding.

#include <QByteArray>
#include <QString>

#include "platform/time/date_time.h"

namespace korvanta {

class Totp {
public:
    static QString generateSecret();
    static QString base32Encode(const QByteArray& bytes);
    // Throws FormatError "empty TOTP secret" / "invalid Base32 char: X".
    static QByteArray base32Decode(const QString& text);
    static bool verify(const QString& secret, const QString& code, const platform::DateTime& now);
    static QString codeAt(const QString& secret, const platform::DateTime& at);
    static QString otpauthUri(const QString& accountName, const QString& secret);
    static QString formatSecret(const QString& secret);

private:
    static QString hotp(const QByteArray& key, quint64 counter);
};

}  // namespace korvanta
