#pragma once
// The rules of the text files the screens save and open (pickTextFile and
// downloadTextFile of platform_io.h): the plain name offered, the bytes
// written and the decoding of what is read.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

class QSaveFile;
class QWidget;

namespace korvanta {

inline constexpr qint64 kMaxTextFileBytes = 32LL * 1024 * 1024;

// A plain file name: path separators, control characters and characters the
// file systems refuse become "-"; a name of dots alone or nothing becomes
// "korvanta-file"; a name longer than 255 UTF-8 bytes loses the end of its
// stem.
QString safeFileName(const QString& name);

// UTF-8; a ".csv" name gets a byte-order mark in front of a text that has
// none, so spreadsheets read the Thai text as UTF-8.
QByteArray textFileBytes(const QString& fileName, const QString& text);

// UTF-8 (a leading byte-order mark kept), UTF-16 after its byte-order mark,
// or the Thai code page 874 when the bytes are not UTF-8 and every byte
// above 0x7F is a Thai character there; none otherwise.
std::optional<QString> decodeTextFile(const QByteArray& bytes);

// A file too large to hold whole, written in pieces: the place asked as
// shareFile asks it (none when the dialog is closed), the file written by
// SavedFile, then the folder remembered for the next dialog.
QCoro::Task<std::optional<QString>> askSaveFilePath(QWidget* context, QString fileName);
void rememberSaveFolder(QWidget* context, const QString& path);

// All or nothing on one thread at a time: the old file (if any) stays until
// commit(), and a file never committed leaves nothing. A failure throws
// shareFile's StateError.
class SavedFile {
public:
    explicit SavedFile(const QString& path);
    ~SavedFile();
    SavedFile(const SavedFile&) = delete;
    SavedFile& operator=(const SavedFile&) = delete;

    void write(const QByteArray& bytes);
    void commit();

private:
    [[noreturn]] void fail();
    std::unique_ptr<QSaveFile> file_;
};

}  // namespace korvanta
