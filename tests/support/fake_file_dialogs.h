#pragma once
// File dialogs that answer what the test says and remember what they were
// asked.

#include <QStringList>
#include <optional>
#include <stdexcept>

#include "app/core/ui/file_dialogs.h"

namespace korvanta::testing {

class FakeFileDialogs : public FileDialogs {
public:
    // What the next dialog answers; none is a closed dialog.
    std::optional<QString> answer;
    QStringList suggested;  // save: the path offered
    QStringList folders;    // open: the folder started in
    QList<QStringList> filters;

    QCoro::Task<std::optional<QString>> saveFile(QWidget*, QString, QString path) override {
        suggested << path;
        // co_return of a member would move out of it.
        std::optional<QString> copy = answer;
        co_return copy;
    }
    QCoro::Task<std::optional<QString>> openFile(QWidget*, QString, QString folder,
                                                 QStringList nameFilters) override {
        ++singleAsked;
        folders << folder;
        filters << nameFilters;
        std::optional<QString> copy = answer;
        co_return copy;
    }
    // What the next multi-file dialog answers; throws when failFiles is set.
    QStringList filesAnswer;
    bool failFiles = false;
    int filesAsked = 0;
    int singleAsked = 0;
    QCoro::Task<QStringList> openFiles(QWidget*, QString, QString folder,
                                       QStringList nameFilters) override {
        ++filesAsked;
        folders << folder;
        filters << nameFilters;
        if (failFiles) throw std::runtime_error("multi-file pick failed");
        QStringList copy = filesAnswer;
        co_return copy;
    }
};

}  // namespace korvanta::testing
