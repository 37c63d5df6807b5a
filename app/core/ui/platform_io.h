#pragma once
// Links and files from screens. Text files are saved and opened through the
// engine's file dialogs (file_dialogs.h); saving a member image exists only
// in a browser and fails here with the Thai message the screens show.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

class QWidget;

namespace korvanta {

// Hands a link to the system; answers whether something opened it.
using UrlLauncher = std::function<bool(const QUrl&)>;
UrlLauncher systemUrlLauncher();

// Opens an https, http, mailto or tel link (blanks around it are dropped).
// Anything else fails with ArgumentError "Unsupported external URL"; a
// launcher that opens nothing with StateError "Unable to open external
// browser".
QCoro::Task<void> openUrl(QString text, UrlLauncher launcher = systemUrlLauncher());

// Asks for a ".csv" or ".txt" file and answers its text (text_files.h tells
// the decoding); none when the dialog is closed. Throws StateError
// "ไฟล์ใหญ่เกินไป (เกิน 32 MB)" above 32 MiB and "อ่านไฟล์ไม่ได้ — บันทึกไฟล์เป็น
// CSV แบบ UTF-8 แล้วลองใหม่" for a file it cannot read or decode. nameFilters
// replace the dialog's ".csv or .txt" choice (a share file is ".json").
QCoro::Task<std::optional<QString>> pickTextFile(QWidget* context, QStringList nameFilters = {});
// Offers fileName, made a plain name, in the last folder chosen in this
// engine (at first the documents folder) and writes the text as UTF-8, all
// or nothing. Answers false, writing nothing, when the dialog is closed.
// Throws StateError "บันทึกไฟล์ไม่สำเร็จ — ตรวจสิทธิ์โฟลเดอร์หรือพื้นที่ว่างแล้วลองใหม่"
// when the file cannot be written.
QCoro::Task<bool> downloadTextFile(QWidget* context, QString fileName, QString text);
// The desktop's share of a file (a PDF, say): offers fileName, made a plain
// name, like downloadTextFile and writes the bytes as they are. Answers
// whether a file was written; fails with the same StateError.
QCoro::Task<bool> shareFile(QWidget* context, QByteArray bytes, QString fileName);

}  // namespace korvanta
