/*
 * Turns a relative asset path into a file that exists, trying the Qt resources before the folders
 * around the program.
 */
#include "app/core/ui/asset_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace korvanta {

QString resolveAssetPath(const QString& assetPath) {
    if (assetPath.isEmpty()) return {};
    // Only paths inside the asset tree: no absolute paths, no way up.
    const QString clean = QDir::cleanPath(assetPath);
    // Cleaning comes first so that an inner ".." surfaces: "assets/../../x" becomes "../x" and is
    // refused.
    if (QDir::isAbsolutePath(clean) || clean.startsWith(QLatin1String(".."))) return {};
    QStringList candidates{QStringLiteral(":/") + clean};
    // The program's folder is known only once an application object exists.
    if (QCoreApplication::instance()) {
        const QDir app(QCoreApplication::applicationDirPath());
        candidates << app.filePath(QStringLiteral("../") + clean) << app.filePath(clean);
    }
    for (const QString& c : candidates)
        if (QFileInfo(c).isFile()) return c;
    return {};
}

}  // namespace korvanta
