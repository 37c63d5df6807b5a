/*
 * Keeps one server URI in a small file of the data folder and checks it with
 * PgCloudTarget::fromUri both before writing and after reading. A damaged file therefore reads as
 * nothing kept, with a log line that leaves the content out.
 */
#include "platform/cloud/pg/pg_shop_server_address.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "platform/cloud/pg/pg_cloud_server.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"

namespace korvanta::platform {

namespace {
QString pathIn(const QString& dataDir) {
    return QDir(dataDir).filePath(QLatin1String(PgShopServerAddress::kFileName));
}
}  // namespace

std::optional<QString> PgShopServerAddress::load(const QString& dataDir) {
    QFile file(pathIn(dataDir));
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        debugLog(QStringLiteral("shop server address unreadable"));
        return std::nullopt;
    }
    // At most 4096 bytes are read, and a line break around the URI is trimmed before the check.
    const QString uri = QString::fromUtf8(file.read(4096)).trimmed();
    try {
        PgCloudTarget::fromUri(uri);
    } catch (const std::exception&) {
        debugLog(QStringLiteral("shop server address kept is not valid; ignored"));
        return std::nullopt;
    }
    return uri;
}

void PgShopServerAddress::save(const QString& dataDir, const QString& uri) {
    // Called for its exception alone: a refused URI leaves before the folder or the file is
    // touched.
    PgCloudTarget::fromUri(uri);
    QDir().mkpath(dataDir);
    // QSaveFile replaces the target at commit(), so a failed write leaves the earlier address in
    // place.
    QSaveFile file(pathIn(dataDir));
    if (!file.open(QIODevice::WriteOnly) || file.write(uri.trimmed().toUtf8()) < 0 ||
        !file.commit())
        throw StateError(QStringLiteral("shop server address not written"));
}

void PgShopServerAddress::forget(const QString& dataDir) { QFile::remove(pathIn(dataDir)); }

}  // namespace korvanta::platform
