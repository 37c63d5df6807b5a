/*
 * Stores a till's login as one short text, in the credential store when that works and otherwise
 * in a file. Saving tries the store first and writes the file when there is no store or it fails
 * with a StateError; loading asks in the same order. The text goes through encode and decode on
 * both routes, so the two places hold the same form. The coroutines share the Impl, which holds
 * the file's path and a store pointer it does not own.
 */
#include "platform/cloud/pg/pg_till_credentials.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/secure/secure_credential_store.h"

namespace korvanta::platform {

namespace {

// "login\npassword": a login is server-made ("kt_" and hex), the password
// base64url, so neither holds a line break.
QString encode(const PgTillLogin& l) {
    return l.login + QLatin1Char('\n') + QString::fromLatin1(l.password);
}

// The whole text must match, with one line break allowed at the end. A password of 31 characters,
// or a third line, gives none.
std::optional<PgTillLogin> decode(const QString& text) {
    static const QRegularExpression form(QRegularExpression::anchoredPattern(
        QStringLiteral("([A-Za-z0-9_]{1,63})\\n([A-Za-z0-9_-]{32,128})\\n?")));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;
    return PgTillLogin{m.captured(1), m.captured(2).toLatin1()};
}

}  // namespace

// The store must outlive every running call, since it is held as a plain pointer.
struct PgTillCredentials::Impl {
    SecureCredentialStore* store = nullptr;
    QString path;

    void writeFile(const QString& text) const {
        QSaveFile f(path);
        // Owner-only before a byte is written.
        if (!f.open(QIODevice::WriteOnly) ||
            !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
            f.write(text.toUtf8()) < 0 || !f.commit())
            throw StateError(QStringLiteral("บันทึกการเข้าสู่ระบบของเครื่องไม่สำเร็จ"));
    }
};

PgTillCredentials::PgTillCredentials(SecureCredentialStore* store, QString dataDir)
    : d(std::make_shared<Impl>()) {
    d->store = store;
    d->path = QDir(dataDir).filePath(QLatin1String(kFileName));
}

PgTillCredentials::~PgTillCredentials() = default;

QCoro::Task<void> PgTillCredentials::save(PgTillLogin login) {
    // Holds the Impl through the co_await, so the call can finish even if the PgTillCredentials is
    // destroyed meanwhile.
    auto self = d;
    const QString text = encode(login);
    // A login that load() could not read back is refused here, before either place is changed.
    if (!decode(text)) throw StateError(QStringLiteral("บันทึกการเข้าสู่ระบบของเครื่องไม่สำเร็จ"));
    bool stored = false;
    if (self->store) {
        try {
            co_await self->store->write(QLatin1String(kKey), text);
            // Reached only when the write did not throw. A StateError leads to the file; an
            // exception of another type goes to the caller.
            stored = true;
        } catch (const StateError&) {
            stored = false;
        }
    }
    if (stored) {
        // A file of an earlier login must not outlive it.
        QFile::remove(self->path);
        co_return;
    }
    self->writeFile(text);
    debugLog(QStringLiteral(
        "no credential service: the shop server login is kept in a file of the data folder "
        "(owner-only)"));
}

QCoro::Task<std::optional<PgTillLogin>> PgTillCredentials::load() {
    auto self = d;
    if (self->store) {
        std::optional<QString> kept;
        try {
            kept = co_await self->store->read(QLatin1String(kKey));
        } catch (const StateError&) {
            debugLog(QStringLiteral("shop server login: the credential store could not be read"));
        }
        // A value found in the store decides the answer, even when it does not decode; the file is
        // read only when the store is absent, failed or empty.
        if (kept) co_return decode(*kept);
    }
    QFile f(self->path);
    if (!f.exists()) co_return std::nullopt;
    if (!f.open(QIODevice::ReadOnly)) {
        debugLog(QStringLiteral("shop server login: its file could not be read"));
        co_return std::nullopt;
    }
    co_return decode(QString::fromUtf8(f.read(4096)));
}

QCoro::Task<void> PgTillCredentials::forget() {
    auto self = d;
    if (self->store) co_await self->store->remove(QLatin1String(kKey));
    // A file that is already gone counts as removed, so forgetting twice is no error here.
    if (QFile::exists(self->path) && !QFile::remove(self->path))
        throw StateError(QStringLiteral("ลบการเข้าสู่ระบบของเครื่องไม่สำเร็จ"));
}

}  // namespace korvanta::platform
