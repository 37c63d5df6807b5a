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

// Replaces, in this order, URLs by "[URL]", "Bearer <token>" by "[TOKEN]",
// JSON Web Tokens by "[TOKEN]", cloud web API keys by "[API KEY]" and UUIDs
// by "[ID]". Does not shorten the text.
QString redactSecrets(const QString& text);

// Text from outside as one plain line: C0 and C1 controls and the
// bidirectional embedding, override and isolate characters are dropped;
// line breaks and tabs become spaces (a CR LF pair one space).
QString plainDisplayText(const QString& text);

// Redacts what must not reach a user or a log (redactSecrets, plus
// key=value query parameters), makes it plainDisplayText and cuts it to
// maxLength characters.
QString redactDetails(const QString& text, int maxLength = 500);

}  // namespace korvanta::platform
