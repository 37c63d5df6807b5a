#pragma once
// The environment for a child program of a benchmark: this process's own,
// with the child's data folder and the offscreen platform in place of ours.

#include <fcntl.h>
#include <spawn.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <initializer_list>
#include <vector>

extern char** environ;

namespace korvanta::bench {

class ChildEnvironment {
public:
    // `alsoDrop`: further variables (NAME=) the child must not inherit.
    explicit ChildEnvironment(const QString& dataDir,
                              std::initializer_list<const char*> alsoDrop = {}) {
        for (char** e = environ; *e; ++e) {
            const QByteArray v(*e);
            bool drop = v.startsWith("KORVANTA_DATA_DIR=") || v.startsWith("QT_QPA_PLATFORM=");
            for (const char* name : alsoDrop) drop = drop || v.startsWith(name);
            if (!drop) vars_.push_back(v);
        }
        vars_.push_back("KORVANTA_DATA_DIR=" + QFile::encodeName(dataDir));
        vars_.push_back("QT_QPA_PLATFORM=offscreen");
        for (QByteArray& v : vars_) ptrs_.push_back(v.data());
        ptrs_.push_back(nullptr);
    }
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;

    char** envp() { return ptrs_.data(); }

private:
    std::vector<QByteArray> vars_;
    std::vector<char*> ptrs_;
};

// The child's standard output into a file (for shownRoute).
class ChildOutput {
public:
    explicit ChildOutput(const QString& file) : path_(QFile::encodeName(file)) {
        posix_spawn_file_actions_init(&actions_);
        posix_spawn_file_actions_addopen(&actions_, 1, path_.constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    ~ChildOutput() { posix_spawn_file_actions_destroy(&actions_); }
    ChildOutput(const ChildOutput&) = delete;
    ChildOutput& operator=(const ChildOutput&) = delete;
    const posix_spawn_file_actions_t* actions() const { return &actions_; }

private:
    QByteArray path_;
    posix_spawn_file_actions_t actions_;
};

// The location `korvanta --screenshot` says it saved ("LOCATION -> FILE"),
// or empty. The program prints the router's location after its redirects.
inline QString shownRoute(const QString& outputFile) {
    QFile f(outputFile);
    if (!f.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : f.readAll().split('\n'))
        if (const int arrow = line.indexOf(" -> "); arrow > 0)
            return QString::fromUtf8(line.left(arrow));
    return {};
}

}  // namespace korvanta::bench
