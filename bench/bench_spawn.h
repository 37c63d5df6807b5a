#pragma once
// The environment for a child program of a benchmark: this process's own,
// with the child's data folder and the offscreen platform in place of ours.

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

}  // namespace korvanta::bench
