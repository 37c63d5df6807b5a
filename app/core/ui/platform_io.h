#pragma once
// Links and files from screens. On the desktop only links open; the three
// file operations exist for a browser build and fail here with the Thai
// messages the calling screens show.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace korvanta {

// Hands a link to the system; answers whether something opened it.
using UrlLauncher = std::function<bool(const QUrl&)>;
UrlLauncher systemUrlLauncher();

// Opens an https, http, mailto or tel link (blanks around it are dropped).
// Anything else fails with ArgumentError "Unsupported external URL"; a
// launcher that opens nothing with StateError "Unable to open external
// browser".
QCoro::Task<void> openUrl(QString text, UrlLauncher launcher = systemUrlLauncher());

// UnsupportedError "เลือกไฟล์รองรับบนเว็บเท่านั้น".
QCoro::Task<std::optional<QString>> pickTextFile();
// UnsupportedError "ดาวน์โหลดไฟล์รองรับบนเว็บเท่านั้น".
QCoro::Task<void> downloadTextFile(QString fileName, QString text);
// Throws UnsupportedError "เปิดลิงก์สมัครสมาชิกในเบราว์เซอร์เพื่อบันทึกรูป" at once.
void downloadMemberImage(const QByteArray& bytes, const QString& fileName);

}  // namespace korvanta
