#include "platform/cloud/local_cloud_file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>

namespace korvanta::platform {

QString LocalCloudFileLock::lockFileOf(const QString& cloudFile) {
    return cloudFile + QStringLiteral(".lock");
}

LocalCloudFileLock::LocalCloudFileLock(const QString& cloudFile) {
    const QByteArray path = QFile::encodeName(lockFileOf(cloudFile));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        problem_ = QString::fromLocal8Bit(strerror(errno));
        return;
    }
    // flock belongs to the open file, so a second opener in this process is
    // refused as well.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        problem_ =
            errno == EWOULDBLOCK ? QStringLiteral("busy") : QString::fromLocal8Bit(strerror(errno));
        ::close(fd);
        return;
    }
    fd_ = fd;
}

LocalCloudFileLock::~LocalCloudFileLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace korvanta::platform
