#pragma once
// The process's resident memory, for the benchmarks that report what a
// result holds.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace korvanta::bench {

// A line of the process's status in MB; 0 where /proc is not there.
inline double statusMb(const QByteArray& field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

// Resident memory of the process in MB.
inline double residentMb() { return statusMb("VmRSS:"); }

// The highest resident memory since the last resetPeakMb() (or the start).
inline double peakMb() { return statusMb("VmHWM:"); }
// Starts the peak again from the resident size now; false where the
// system does not allow it (then peakMb() is the process's whole peak).
inline bool resetPeakMb() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

}  // namespace korvanta::bench
