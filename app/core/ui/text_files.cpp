/*
 * Moves text and bytes between the app and files the user picks, and cleans the names offered for
 * saving. pickTextFile shows a dialog, reads the choice with readWhole on a worker and hands the
 * bytes to decodeTextFile. Buffers held whole are saved by saveBytes, which asks with askPath and
 * writes with writeWhole on a worker; larger files go through askSaveFilePath, SavedFile and
 * rememberSaveFolder, in that order. Worker failures come back as values and become a StateError
 * afterwards, while a closed dialog gives none or false. Opening and saving share the folder kept
 * in FileDialogFolder.
 */
#include "app/core/ui/text_files.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSaveFile>
#include <QStringDecoder>
#include <QWidget>

#include "app/core/ui/file_dialogs.h"
#include "app/core/ui/platform_io.h"
#include "platform/async/workers.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::StateError;

namespace {

constexpr int kMaxNameBytes = 255;

// Looks at one UTF-16 unit at a time, which is enough because every refused character fits in one;
// surrogate pairs pass untouched.
bool refusedInName(QChar c) {
    const char16_t u = c.unicode();
    if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) return true;
    // Bidirectional overrides and isolates can disguise an extension.
    if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069)) return true;
    switch (u) {
        case '/':
        case '\\':
        case '<':
        case '>':
        case ':':
        case '"':
        case '|':
        case '?':
        case '*':
            return true;
        default:
            return false;
    }
}

// The gaps matter: 0x80-0xA0, 0xDB-0xDE and 0xFC-0xFF are not Thai characters, and the fixed
// offset in fromCodePage874 would give wrong ones for them.
bool isThaiInCodePage874(uchar b) { return (b >= 0xA1 && b <= 0xDA) || (b >= 0xDF && b <= 0xFB); }

// Needs bytes whose high values have all passed isThaiInCodePage874. The Thai block keeps the code
// page's order, so one offset serves: 0xA1 becomes U+0E01 and 0xFB becomes U+0E5B. Each byte gives
// exactly one QChar, so the uninitialized string is filled completely.
QString fromCodePage874(const QByteArray& bytes) {
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* dst = out.data();
    for (const char ch : bytes) {
        const uchar b = uchar(ch);
        *dst++ = b < 0x80 ? QChar(b) : QChar(char16_t(0x0E01 + (b - 0xA1)));
    }
    return out;
}

// Names for the log only; the user sees the Thai message. The return after the switch covers a
// value outside the listed ones.
QString fileErrorName(QFileDevice::FileError e) {
    switch (e) {
        case QFileDevice::NoError:
            return QStringLiteral("NoError");
        case QFileDevice::ReadError:
            return QStringLiteral("ReadError");
        case QFileDevice::WriteError:
            return QStringLiteral("WriteError");
        case QFileDevice::FatalError:
            return QStringLiteral("FatalError");
        case QFileDevice::ResourceError:
            return QStringLiteral("ResourceError");
        case QFileDevice::OpenError:
            return QStringLiteral("OpenError");
        case QFileDevice::AbortError:
            return QStringLiteral("AbortError");
        case QFileDevice::TimeOutError:
            return QStringLiteral("TimeOutError");
        case QFileDevice::UnspecifiedError:
            return QStringLiteral("UnspecifiedError");
        case QFileDevice::RemoveError:
            return QStringLiteral("RemoveError");
        case QFileDevice::RenameError:
            return QStringLiteral("RenameError");
        case QFileDevice::PositionError:
            return QStringLiteral("PositionError");
        case QFileDevice::ResizeError:
            return QStringLiteral("ResizeError");
        case QFileDevice::PermissionsError:
            return QStringLiteral("PermissionsError");
        case QFileDevice::CopyError:
            return QStringLiteral("CopyError");
    }
    return QStringLiteral("FileError");
}

// All or nothing: the old file (if any) stays until the new one is complete.
QFileDevice::FileError writeWhole(const QString& path, const QByteArray& bytes) {
    // QSaveFile writes to a temporary file and puts it in place on commit, so the early returns
    // leave the target as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.error();
    if (file.write(bytes) != bytes.size()) {
        // Read before cancelWriting, which sets an error of its own and would hide the cause. A
        // short write may leave NoError, which the caller takes for success, so it is reported as
        // WriteError.
        const auto e = file.error();
        file.cancelWriting();
        return e == QFileDevice::NoError ? QFileDevice::WriteError : e;
    }
    if (!file.commit())
        return file.error() == QFileDevice::NoError ? QFileDevice::WriteError : file.error();
    return QFileDevice::NoError;
}

// What the worker hands back: text counts only for Kind::text, and error only for
// Kind::unreadable.
struct ReadOutcome {
    enum class Kind { text, tooLarge, unreadable, undecodable } kind = Kind::text;
    QString text;
    QFileDevice::FileError error = QFileDevice::NoError;
};

ReadOutcome readWhole(const QString& path) {
    ReadOutcome out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.kind = ReadOutcome::Kind::unreadable;
        out.error = file.error();
        return out;
    }
    if (file.size() > kMaxTextFileBytes) {
        out.kind = ReadOutcome::Kind::tooLarge;
        return out;
    }
    // A file that grew after the size check is cut off here, not read whole.
    const QByteArray bytes = file.read(kMaxTextFileBytes + 1);
    // The one byte asked for beyond the limit tells a full file from an oversized one: 33,554,432
    // bytes pass, 33,554,433 do not.
    if (bytes.size() > kMaxTextFileBytes) {
        out.kind = ReadOutcome::Kind::tooLarge;
        return out;
    }
    // Checked before decoding, because a read that broke off midway can still leave bytes that
    // decode cleanly and would pass for the whole file.
    if (file.error() != QFileDevice::NoError) {
        out.kind = ReadOutcome::Kind::unreadable;
        out.error = file.error();
        return out;
    }
    std::optional<QString> text = decodeTextFile(bytes);
    if (!text) {
        out.kind = ReadOutcome::Kind::undecodable;
        return out;
    }
    out.text = std::move(*text);
    return out;
}

QString unreadableText() {
    return QStringLiteral("อ่านไฟล์ไม่ได้ — บันทึกไฟล์เป็น CSV แบบ UTF-8 แล้วลองใหม่");
}

}  // namespace

QString safeFileName(const QString& name) {
    QString out = name;
    for (QChar& c : out)
        if (refusedInName(c)) c = QLatin1Char('-');
    // Trimming follows the replacement, so a leading tab has already become "-" and stays, while
    // plain spaces at the ends go.
    out = out.trimmed();
    // Names such as "." and ".." mean directories, not files.
    if (out.isEmpty() || out.count(QLatin1Char('.')) == out.size())
        return QStringLiteral("korvanta-file");
    if (out.toUtf8().size() > kMaxNameBytes) {
        // The ending is kept only if it has at most 16 units with its dot and does not start the
        // name; otherwise the whole name counts as stem. With 300 Thai letters and ".csv", at 3
        // bytes a letter, 83 letters remain: 249 + 4 = 253 bytes, as an 84th would make 256.
        const qsizetype dot = out.lastIndexOf(QLatin1Char('.'));
        const QString suffix = dot > 0 && out.size() - dot <= 16 ? out.mid(dot) : QString();
        QString stem = out.left(out.size() - suffix.size());
        while (!stem.isEmpty() && (stem + suffix).toUtf8().size() > kMaxNameBytes) {
            stem.chop(1);
            // Cutting the low half of a surrogate pair leaves the high half alone, which is not
            // valid text, so it goes too.
            if (!stem.isEmpty() && stem.back().isHighSurrogate()) stem.chop(1);
        }
        out = stem + suffix;
    }
    return out;
}

QByteArray textFileBytes(const QString& fileName, const QString& text) {
    const bool csv = fileName.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
    // The mark is not doubled when a text read by decodeTextFile, which keeps it, is saved again.
    if (csv && !text.startsWith(QChar(0xFEFF))) return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    return text.toUtf8();
}

std::optional<QString> decodeTextFile(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end count as an error; ConvertInitialBom keeps the
    // mark in the text.
    const auto flags =
        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom;
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder utf16(
            bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
            flags);
        QString text = utf16(bytes);
        // An odd length means the last unit has lost half its bytes.
        if (utf16.hasError() || bytes.size() % 2) return std::nullopt;
        return text;
    }
    // UTF-8 has to be tried before the code page, since some UTF-8 Thai also passes the code page
    // test: "ม" is E0 B8 A1, three bytes that are each a Thai character there. Empty input ends
    // here as empty text, not as none.
    QStringDecoder utf8(QStringConverter::Utf8, flags);
    QString text = utf8(bytes);
    if (!utf8.hasError()) return text;
    // A file that says it is UTF-8 and is not is damaged, not Thai.
    if (bytes.startsWith("\xEF\xBB\xBF")) return std::nullopt;
    for (const char ch : bytes)
        if (uchar(ch) >= 0x80 && !isThaiInCodePage874(uchar(ch))) return std::nullopt;
    return fromCodePage874(bytes);
}

QCoro::Task<std::optional<QString>> pickTextFile(QWidget* context, QStringList nameFilters) {
    if (nameFilters.isEmpty()) nameFilters = {QStringLiteral("ไฟล์ CSV หรือข้อความ (*.csv *.txt)")};
    platform::EngineContext& ctx = fileDialogEngineOf(context);
    FileDialogs& dialogs = fileDialogsOf(ctx);
    const QString folder = ctx.get<FileDialogFolder>().current();
    // The widget can be destroyed while the dialog or the worker is awaited; the guard then turns
    // null where the raw pointer would dangle.
    QPointer<QWidget> guard(context);
    const std::optional<QString> chosen =
        co_await dialogs.openFile(context, QStringLiteral("เลือกไฟล์"), folder, nameFilters);
    if (!chosen || chosen->isEmpty() || !guard) co_return std::nullopt;
    const QString path = *chosen;
    const ReadOutcome read = co_await platform::onWorker([path] { return readWhole(path); });
    switch (read.kind) {
        case ReadOutcome::Kind::text:
            break;
        case ReadOutcome::Kind::tooLarge:
            throw StateError(QStringLiteral("ไฟล์ใหญ่เกินไป (เกิน 32 MB)"));
        case ReadOutcome::Kind::unreadable:
            platform::debugLog(QStringLiteral("text file read failed: ") +
                               fileErrorName(read.error));
            throw StateError(unreadableText());
        case ReadOutcome::Kind::undecodable:
            throw StateError(unreadableText());
    }
    // The engine is looked up anew because the reference taken before the waits may no longer be
    // valid. Only a file that was read and decoded changes the remembered folder.
    if (platform::EngineContext* alive = platform::EngineContext::of(guard))
        alive->get<FileDialogFolder>().remember(path);
    co_return read.text;
}

namespace {

const QString kSharedSaveFailed = QStringLiteral("shared file save failed: ");

StateError saveFailed() {
    return StateError(QStringLiteral("บันทึกไฟล์ไม่สำเร็จ — ตรวจสิทธิ์โฟลเดอร์หรือพื้นที่ว่างแล้วลองใหม่"));
}

// The name is taken by value so that the coroutine owns it across the wait. An empty path counts
// as a closed dialog.
QCoro::Task<std::optional<QString>> askPath(QWidget* context, QString name) {
    platform::EngineContext& ctx = fileDialogEngineOf(context);
    FileDialogs& dialogs = fileDialogsOf(ctx);
    const QString suggested = QDir(ctx.get<FileDialogFolder>().current()).filePath(name);
    const std::optional<QString> chosen =
        co_await dialogs.saveFile(context, QStringLiteral("บันทึกไฟล์"), suggested);
    if (!chosen || chosen->isEmpty()) co_return std::nullopt;
    co_return chosen;
}

// False means only that no place was chosen; a failed write throws. Unlike pickTextFile, this goes
// on when the widget has gone during the dialog: the guard serves only to remember the folder.
QCoro::Task<bool> saveBytes(QWidget* context, QString name, QByteArray bytes, QString logLabel) {
    QPointer<QWidget> guard(context);
    const std::optional<QString> chosen = co_await askPath(context, name);
    if (!chosen) co_return false;
    const QString path = *chosen;
    const QFileDevice::FileError error =
        co_await platform::onWorker([path, bytes] { return writeWhole(path, bytes); });
    if (error != QFileDevice::NoError) {
        platform::debugLog(logLabel + fileErrorName(error));
        throw saveFailed();
    }
    rememberSaveFolder(guard, path);
    co_return true;
}

}  // namespace

QCoro::Task<std::optional<QString>> askSaveFilePath(QWidget* context, QString fileName) {
    return askPath(context, safeFileName(fileName));
}

void rememberSaveFolder(QWidget* context, const QString& path) {
    if (platform::EngineContext* alive = platform::EngineContext::of(context))
        alive->get<FileDialogFolder>().remember(path);
}

// If opening fails, fail() throws out of the constructor, so the destructor does not run and the
// unique_ptr alone frees the file.
SavedFile::SavedFile(const QString& path) : file_(std::make_unique<QSaveFile>(path)) {
    if (!file_->open(QIODevice::WriteOnly)) fail();
}

SavedFile::~SavedFile() {
    // Not committed: the partial file goes, the old one stays.
    if (file_->isOpen()) file_->cancelWriting();
}

void SavedFile::write(const QByteArray& bytes) {
    if (file_->write(bytes) != bytes.size()) fail();
}

void SavedFile::commit() {
    if (!file_->commit()) fail();
}

void SavedFile::fail() {
    const QFileDevice::FileError e = file_->error();
    platform::debugLog(kSharedSaveFailed +
                       fileErrorName(e == QFileDevice::NoError ? QFileDevice::WriteError : e));
    throw saveFailed();
}

QCoro::Task<bool> downloadTextFile(QWidget* context, QString fileName, QString text) {
    // Cleaned first because textFileBytes goes by the ending: "report.csv " loses its trailing
    // space and so gets the mark. The name offered decides this, not the one typed in the dialog.
    const QString name = safeFileName(fileName);
    return saveBytes(context, name, textFileBytes(name, text),
                     QStringLiteral("text file save failed: "));
}

QCoro::Task<bool> shareFile(QWidget* context, QByteArray bytes, QString fileName) {
    return saveBytes(context, safeFileName(fileName), std::move(bytes), kSharedSaveFailed);
}

}  // namespace korvanta
