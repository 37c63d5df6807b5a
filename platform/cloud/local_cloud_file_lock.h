#pragma once
// A "local:" cloud file is one program's: the in-process server keeps every
// document in memory and writes it through, so a second program on the
// same file would overwrite the first one's documents unseen. The lock is
// an exclusive lock on "<file>.lock" beside it, held for the program's life
// and let go by the system when the program ends, even by a crash.

#include <QString>

namespace korvanta::platform {

class LocalCloudFileLock {
public:
    // Tries once; held() tells whether this program now holds the file.
    explicit LocalCloudFileLock(const QString& cloudFile);
    ~LocalCloudFileLock();
    LocalCloudFileLock(const LocalCloudFileLock&) = delete;
    LocalCloudFileLock& operator=(const LocalCloudFileLock&) = delete;

    bool held() const { return fd_ >= 0; }
    // Why it is not held: "busy" (another program holds it) or the system's
    // reason for failing to open the lock file.
    const QString& problem() const { return problem_; }
    static QString lockFileOf(const QString& cloudFile);

private:
    int fd_ = -1;
    QString problem_;
};

}  // namespace korvanta::platform
