/*
 * Asks the user for file paths through Qt dialogs and hands the answer back as a coroutine task.
 * fileDialogsOf picks the engine's FileDialogs, and QtFileDialogs sets up a new QFileDialog for
 * each request. Every such dialog ends in runDialogFiles, which shows it, waits for it and
 * releases it; runDialog narrows the list to one path. FileDialogFolder stands apart: callers pass
 * current() as the folder and call remember() with the chosen path themselves.
 */
#include "app/core/ui/file_dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QStandardPaths>

#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// Opens the dialog and answers the files selected when it is accepted, in
// the order chosen (none when it was closed).
QCoro::Task<QStringList> runDialogFiles(QFileDialog* dialog) {
    // Both handlers below hold a copy that completes the same result. After a normal close
    // finished completes it with the files, and the later deletion queues a second completion with
    // an empty list, so complete has to accept being called again.
    platform::Completer<QStringList> done;
    QPointer<QFileDialog> guard(dialog);
    QObject::connect(dialog, &QDialog::finished, dialog, [done, guard](int code) mutable {
        QStringList chosen;
        if (guard) {
            // Any other code leaves the list empty, which is how a cancelled dialog reads to the
            // caller.
            if (code == QDialog::Accepted)
                for (const QString& file : guard->selectedFiles())
                    if (!file.isEmpty()) chosen << file;
            // The dialog is still emitting finished here, so it can't be deleted on the spot.
            guard->deleteLater();
        }
        done.complete(chosen);
    });
    // Its window went away with it: the caller resumes on the next turn, not
    // inside the destructor.
    QObject::connect(dialog, &QObject::destroyed, [done]() mutable {
        // The application is the receiver because the dialog is already being destroyed, and a
        // call queued to it would be dropped with it.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done]() mutable { done.complete(QStringList()); },
            Qt::QueuedConnection);
    });
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    co_return co_await done;
}

// The first selected file when the dialog is accepted.
QCoro::Task<std::optional<QString>> runDialog(QFileDialog* dialog) {
    const QStringList files = co_await runDialogFiles(dialog);
    if (files.isEmpty()) co_return std::nullopt;
    co_return files.constFirst();
}

// The dialog's own words in Thai, whether or not Qt's translation is there.
void speakThai(QFileDialog* dialog) {
    dialog->setLabelText(QFileDialog::LookIn, QStringLiteral("ค้นหาใน:"));
    dialog->setLabelText(QFileDialog::FileName, QStringLiteral("ชื่อไฟล์:"));
    dialog->setLabelText(QFileDialog::FileType, QStringLiteral("ชนิดไฟล์:"));
    // The word depends on the accept mode, so setAcceptMode must come before speakThai; otherwise
    // a save dialog would get the word for open.
    dialog->setLabelText(QFileDialog::Accept, dialog->acceptMode() == QFileDialog::AcceptSave
                                                  ? QStringLiteral("บันทึก")
                                                  : QStringLiteral("เปิด"));
    dialog->setLabelText(QFileDialog::Reject, QStringLiteral("ยกเลิก"));
}

// Each call creates its own dialog. The methods are not coroutines themselves: they set the dialog
// up and return the task of the run function, which starts at once and so has the dialog open
// before they return.
class QtFileDialogs : public FileDialogs {
public:
    QCoro::Task<std::optional<QString>> saveFile(QWidget* parent, QString title,
                                                 QString suggestedPath) override {
        // The parent is the top-level window, not the asking widget, so the dialog survives that
        // widget being rebuilt but goes away with its window.
        auto* dialog = new QFileDialog(parent ? parent->window() : nullptr, title);
        dialog->setObjectName(QStringLiteral("file_dialog_save"));
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        // AnyFile allows a name that does not exist yet, which a new file needs.
        dialog->setFileMode(QFileDialog::AnyFile);
        // For /home/a/sales.csv the filter offered first is CSV, the default suffix is csv, the
        // dialog starts in /home/a and sales.csv is filled in. A bare file name resolves against
        // the working directory.
        const QFileInfo suggested(suggestedPath);
        dialog->setNameFilters(saveNameFilters(suggested.fileName()));
        // A name typed without its ending gets the type offered.
        if (const QString suffix = suggested.suffix(); !suffix.isEmpty())
            dialog->setDefaultSuffix(suffix);
        dialog->setDirectory(suggested.absolutePath());
        dialog->selectFile(suggested.fileName());
        speakThai(dialog);
        return runDialog(dialog);
    }

    QCoro::Task<std::optional<QString>> openFile(QWidget* parent, QString title, QString folder,
                                                 QStringList nameFilters) override {
        auto* dialog = new QFileDialog(parent ? parent->window() : nullptr, title, folder);
        dialog->setObjectName(QStringLiteral("file_dialog_open"));
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setNameFilters(nameFilters);
        speakThai(dialog);
        return runDialog(dialog);
    }

    QCoro::Task<QStringList> openFiles(QWidget* parent, QString title, QString folder,
                                       QStringList nameFilters) override {
        auto* dialog = new QFileDialog(parent ? parent->window() : nullptr, title, folder);
        dialog->setObjectName(QStringLiteral("file_dialog_open_files"));
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFiles);
        dialog->setNameFilters(nameFilters);
        speakThai(dialog);
        return runDialogFiles(dialog);
    }
};

}  // namespace

// The lower-cased last suffix decides: Report.CSV gives "ไฟล์ CSV (*.csv)" and then every file,
// while a name without a suffix gives only every file.
QStringList saveNameFilters(const QString& suggestedName) {
    const QString all = QStringLiteral("ทุกไฟล์ (*)");
    const QString suffix = QFileInfo(suggestedName).suffix().toLower();
    if (suffix.isEmpty()) return {all};
    static const QHash<QString, QString> kinds{
        {QStringLiteral("csv"), QStringLiteral("ไฟล์ CSV")},
        {QStringLiteral("pdf"), QStringLiteral("ไฟล์ PDF")},
        {QStringLiteral("txt"), QStringLiteral("ไฟล์ข้อความ")},
        {QStringLiteral("json"), QStringLiteral("ไฟล์ JSON")},
        {QStringLiteral("png"), QStringLiteral("รูปภาพ PNG")},
        {QStringLiteral("jpg"), QStringLiteral("รูปภาพ JPEG")},
        {QStringLiteral("xlsx"), QStringLiteral("ไฟล์ Excel")},
    };
    // A suffix outside the table is named after itself: a.tar.gz has the suffix gz and gives "ไฟล์
    // GZ (*.gz)".
    const QString kind = kinds.value(suffix, QStringLiteral("ไฟล์ ") + suffix.toUpper());
    return {kind + QStringLiteral(" (*.") + suffix + QLatin1Char(')'), all};
}

// Fallback for implementations that only provide openFile. The parameters are taken by value
// because the coroutine frame must keep its own copies while suspended; references could dangle by
// then.
QCoro::Task<QStringList> FileDialogs::openFiles(QWidget* parent, QString title, QString folder,
                                                QStringList nameFilters) {
    const std::optional<QString> one = co_await openFile(parent, title, folder, nameFilters);
    co_return one ? QStringList{*one} : QStringList();
}

std::shared_ptr<FileDialogs> makeQtFileDialogs() { return std::make_shared<QtFileDialogs>(); }

void installFileDialogs(platform::EngineContext& ctx, std::shared_ptr<FileDialogs> dialogs) {
    ctx.set<FileDialogs>(std::move(dialogs));
}

// The first call on an engine without dialogs installs the Qt ones, so later calls there find the
// same object.
FileDialogs& fileDialogsOf(platform::EngineContext& ctx) {
    if (FileDialogs* installed = ctx.find<FileDialogs>()) return *installed;
    installFileDialogs(ctx, makeQtFileDialogs());
    return *ctx.find<FileDialogs>();
}

QString FileDialogFolder::current() const {
    if (!last_.isEmpty()) return last_;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The platform may report no documents folder, as an empty string; the home folder then stands
    // in.
    return documents.isEmpty() ? QDir::homePath() : documents;
}

void FileDialogFolder::remember(const QString& chosenPath) {
    // Choosing /home/a/sales.csv stores /home/a. The path is made absolute now, so a later change
    // of working directory does not move it.
    last_ = QFileInfo(chosenPath).absolutePath();
}

platform::EngineContext& fileDialogEngineOf(QWidget* context) {
    if (platform::EngineContext* ctx = platform::EngineContext::of(context)) return *ctx;
    throw platform::StateError(QStringLiteral("file dialog asked from outside an engine"));
}

}  // namespace korvanta
