#include "host/data_folder.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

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

// Narrows path to mode when it grants more; true when it changed. A path
// that is not there is left alone.
bool tighten(const QString& path, mode_t mode) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
    if ((st.st_mode & 0777 & ~mode) == 0) return false;
    if (::chmod(native.constData(), st.st_mode & 0777 & mode) != 0) {
        platform::debugLog(
            QStringLiteral("data folder permissions not tightened: errno %1").arg(errno));
        return false;
    }
    return true;
}

// The folder holds the owner's sign-in secret and the PIN hashes: only its
// user may read it.
void makePrivate(const QString& folder, const QString& file) {
    bool changed = tighten(folder, 0700);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        changed = tighten(file + QLatin1String(suffix), 0600) || changed;
    if (changed) platform::debugLog(QStringLiteral("data folder permissions tightened"));
}

}  // namespace

OpenedDataFolder openDataFolder() {
    // Every folder and file made from here on (the preference file and its
    // journals, the picture and map caches) is private to this user.
    ::umask(077);
    const QString folder = platform::dataDirectory();
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir())
        return {nullptr, problem(folder, "the data folder is a file, not a folder",
                                 QStringLiteral("ที่เก็บข้อมูลร้านเป็นไฟล์ ไม่ใช่โฟลเดอร์"))};
    if (!info.exists() && !QDir().mkpath(folder))
        return {nullptr, problem(folder, "the data folder cannot be created",
                                 QStringLiteral("สร้างโฟลเดอร์เก็บข้อมูลร้านไม่ได้"))};
    const QString file = platform::defaultPreferenceFilePath();
    makePrivate(folder, file);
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
