#pragma once
// The debug log: short English lines about background work. Tests capture it.

#include <QString>
#include <QStringList>
#include <functional>

namespace korvanta::platform {

void debugLog(const QString& line);

// Capturing the log in tests; the capture is process-wide and thread-safe.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    QStringList lines() const;
    bool contains(const QString& fragment) const;
    int count(const QString& fragment) const;
    void clear();
};

// Redacts what must not reach a user or a log (URLs, bearer and JWT tokens,
// API keys, UUIDs) and cuts the text to 500 characters.
QString redactDetails(const QString& text, int maxLength = 500);

}  // namespace korvanta::platform
