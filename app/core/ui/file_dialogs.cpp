#include "app/core/ui/file_dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// Opens the dialog and answers the first selected file when it is accepted.
QCoro::Task<std::optional<QString>> runDialog(QFileDialog* dialog) {
    platform::Completer<std::optional<QString>> done;
    QPointer<QFileDialog> guard(dialog);
    QObject::connect(dialog, &QDialog::finished, dialog, [done, guard](int code) mutable {
        std::optional<QString> chosen;
        if (guard) {
            const QStringList files = guard->selectedFiles();
            if (code == QDialog::Accepted && !files.isEmpty() && !files.constFirst().isEmpty())
                chosen = files.constFirst();
            guard->deleteLater();
        }
        done.complete(chosen);
    });
    // Its window went away with it: the caller resumes on the next turn, not
    // inside the destructor.
    QObject::connect(dialog, &QObject::destroyed, [done]() mutable {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done]() mutable { done.complete(std::nullopt); },
            Qt::QueuedConnection);
    });
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    co_return co_await done;
}

class QtFileDialogs : public FileDialogs {
public:
    QCoro::Task<std::optional<QString>> saveFile(QWidget* parent, QString title,
                                                 QString suggestedPath) override {
        auto* dialog = new QFileDialog(parent ? parent->window() : nullptr, title);
        dialog->setObjectName(QStringLiteral("file_dialog_save"));
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        const QFileInfo suggested(suggestedPath);
        dialog->setDirectory(suggested.absolutePath());
        dialog->selectFile(suggested.fileName());
        return runDialog(dialog);
    }

    QCoro::Task<std::optional<QString>> openFile(QWidget* parent, QString title, QString folder,
                                                 QStringList nameFilters) override {
        auto* dialog = new QFileDialog(parent ? parent->window() : nullptr, title, folder);
        dialog->setObjectName(QStringLiteral("file_dialog_open"));
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setNameFilters(nameFilters);
        return runDialog(dialog);
    }
};

}  // namespace

std::shared_ptr<FileDialogs> makeQtFileDialogs() { return std::make_shared<QtFileDialogs>(); }

void installFileDialogs(platform::EngineContext& ctx, std::shared_ptr<FileDialogs> dialogs) {
    ctx.set<FileDialogs>(std::move(dialogs));
}

FileDialogs& fileDialogsOf(platform::EngineContext& ctx) {
    if (FileDialogs* installed = ctx.find<FileDialogs>()) return *installed;
    installFileDialogs(ctx, makeQtFileDialogs());
    return *ctx.find<FileDialogs>();
}

QString FileDialogFolder::current() const {
    if (!last_.isEmpty()) return last_;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return documents.isEmpty() ? QDir::homePath() : documents;
}

void FileDialogFolder::remember(const QString& chosenPath) {
    last_ = QFileInfo(chosenPath).absolutePath();
}

platform::EngineContext& fileDialogEngineOf(QWidget* context) {
    if (platform::EngineContext* ctx = platform::EngineContext::of(context)) return *ctx;
    throw platform::StateError(QStringLiteral("file dialog asked from outside an engine"));
}

}  // namespace korvanta
