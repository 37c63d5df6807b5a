#pragma once
// The desktop's save and open dialogs. Each engine has its own (tests install
// a fake); the Qt ones open a QFileDialog with open() and answer when it
// closes: no nested event loop.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QWidget;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // Offers suggestedPath (folder and file name); answers the path the user
    // chose, none when the dialog was closed.
    virtual QCoro::Task<std::optional<QString>> saveFile(QWidget* parent, QString title,
                                                         QString suggestedPath) = 0;
    // One existing file matching nameFilters ("ไฟล์ CSV (*.csv *.txt)"),
    // starting in folder; none when the dialog was closed.
    virtual QCoro::Task<std::optional<QString>> openFile(QWidget* parent, QString title,
                                                         QString folder,
                                                         QStringList nameFilters) = 0;
    // Several existing files matching nameFilters, in the order chosen; an
    // empty list when the dialog was closed. Dialogs that pick one file at a
    // time answer openFile's choice.
    virtual QCoro::Task<QStringList> openFiles(QWidget* parent, QString title, QString folder,
                                               QStringList nameFilters);
};

// The save dialog's file types: the suggested name's own ("ไฟล์ CSV (*.csv)"),
// then every file.
QStringList saveNameFilters(const QString& suggestedName);

std::shared_ptr<FileDialogs> makeQtFileDialogs();
void installFileDialogs(platform::EngineContext& ctx, std::shared_ptr<FileDialogs> dialogs);
// The engine's dialogs; the Qt ones when none were installed.
FileDialogs& fileDialogsOf(platform::EngineContext& ctx);

// The folder an engine's dialogs start in: the last one chosen there, else
// the user's documents folder.
class FileDialogFolder {
public:
    QString current() const;
    // Remembers the folder of a chosen file.
    void remember(const QString& chosenPath);

private:
    QString last_;
};

// The engine of the widget a file operation was asked from. Throws
// StateError when the widget belongs to none.
platform::EngineContext& fileDialogEngineOf(QWidget* context);

}  // namespace korvanta
