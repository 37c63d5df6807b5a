#include "host/data_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_backing.h"

namespace korvanta {

namespace {

DataFolderProblem problem(const QString& folder, const char* english, const QString& thai) {
    return {folder, QString::fromLatin1(english), thai};
}

bool looksLikeSqlite(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return true;  // unreadable: say so below, not "garbage"
    const QByteArray head = f.read(16);
    return head.isEmpty() || head == QByteArray("SQLite format 3\0", 16);
}

}  // namespace

OpenedDataFolder openDataFolder() {
    const QString folder = platform::dataDirectory();
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir())
        return {nullptr, problem(folder, "the data folder is a file, not a folder",
                                 QStringLiteral("ที่เก็บข้อมูลร้านเป็นไฟล์ ไม่ใช่โฟลเดอร์"))};
    if (!info.exists() && !QDir().mkpath(folder))
        return {nullptr, problem(folder, "the data folder cannot be created",
                                 QStringLiteral("สร้างโฟลเดอร์เก็บข้อมูลร้านไม่ได้"))};
    const QString file = platform::defaultPreferenceFilePath();
    const QFileInfo fileInfo(file);
    if (fileInfo.exists() && !fileInfo.isFile())
        return {nullptr, problem(folder, "the preference file is not a file",
                                 QStringLiteral("ไฟล์ข้อมูลร้านไม่ใช่ไฟล์"))};
    if (fileInfo.exists() && !looksLikeSqlite(file))
        return {
            nullptr,
            problem(folder, "the preference file is not a KORVANTA database; it was left as it is",
                    QStringLiteral("ไฟล์ข้อมูลร้านเสียหรือไม่ใช่ไฟล์ของ KORVANTA "
                                   "(ไม่ได้แก้ไขไฟล์นี้)"))};
    try {
        return {platform::openPreferenceBacking(file), std::nullopt};
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("data folder open failed: ") +
                           platform::errorTypeName(e));
    }
    if (!QFileInfo(folder).isWritable())
        return {nullptr, problem(folder, "the data folder is read-only",
                                 QStringLiteral("โฟลเดอร์เก็บข้อมูลร้านเขียนไม่ได้ (อ่านได้อย่างเดียว)"))};
    return {nullptr, problem(folder, "the preference file cannot be opened",
                             QStringLiteral("เปิดไฟล์ข้อมูลร้านไม่ได้"))};
}

}  // namespace korvanta
