#pragma once
// The process's resident memory, for the benchmarks that report what a
// result holds.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace korvanta::bench {

// Resident memory of the process in MB; 0 where /proc is not there.
inline double residentMb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

}  // namespace korvanta::bench
