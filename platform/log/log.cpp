/*
 * Writes debug lines to stderr, or into a process-wide list while a LogCapture exists, and cleans
 * text for logs and display. One mutex guards the list and the capture depth. redactDetails builds
 * on the other two cleaners, while debugLog does no redaction itself, so callers must clean a line
 * first.
 */
#include "platform/log/log.h"

#include <QMutex>
#include <QRegularExpression>
#include <cstdio>

namespace korvanta::platform {

namespace {
QMutex& mutex() {
    static QMutex m;
    return m;
}
// Number of live captures; like captured(), touch it only with mutex() held.
int& captureDepth() {
    static int depth = 0;
    return depth;
}
QStringList& captured() {
    static QStringList l;
    return l;
}
}  // namespace

void debugLog(const QString& line) {
    QMutexLocker lock(&mutex());
    if (captureDepth() > 0) {
        captured().append(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

LogCapture::LogCapture() {
    QMutexLocker lock(&mutex());
    // Depth 0 to 1 empties the list; 1 to 2 keeps it, so a nested capture also sees the outer
    // one's lines.
    if (captureDepth()++ == 0) captured().clear();
}
LogCapture::~LogCapture() {
    QMutexLocker lock(&mutex());
    if (--captureDepth() == 0) captured().clear();
}
QStringList LogCapture::lines() const {
    QMutexLocker lock(&mutex());
    return captured();
}
// Takes no lock here: count() does, and QMutex is not recursive, so a second lock would deadlock.
bool LogCapture::contains(const QString& fragment) const { return count(fragment) > 0; }
int LogCapture::count(const QString& fragment) const {
    QMutexLocker lock(&mutex());
    int n = 0;
    // Counts lines, not occurrences: a line holding the fragment twice adds 1.
    for (const auto& l : captured())
        if (l.contains(fragment)) ++n;
    return n;
}
void LogCapture::clear() {
    QMutexLocker lock(&mutex());
    captured().clear();
}

QString redactSecrets(const QString& text) {
    static const QRegularExpression url(QStringLiteral(R"(https?://[^\s\])]+)"),
                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bearer(QStringLiteral(R"(\bbearer\s+\S+)"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression jwt(
        QStringLiteral(R"(eyJ[A-Za-z0-9_-]*\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]*)"));
    static const QRegularExpression apiKey(QStringLiteral(R"(AIza[0-9A-Za-z_-]+)"));
    static const QRegularExpression uuid(QStringLiteral(
        R"([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})"));
    QString t = text;
    // URLs go first, so an id or token inside one vanishes with it instead of leaving the rest of
    // the address readable.
    t.replace(url, QStringLiteral("[URL]"));
    t.replace(bearer, QStringLiteral("[TOKEN]"));
    t.replace(jwt, QStringLiteral("[TOKEN]"));
    t.replace(apiKey, QStringLiteral("[API KEY]"));
    t.replace(uuid, QStringLiteral("[ID]"));
    return t;
}

QString plainDisplayText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        switch (c) {
            case u'\r':
                // Steps over the LF of a pair, so "a\r\nb" becomes "a b" with one space.
                if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
                [[fallthrough]];
            case u'\n':
            case u'\t':
            case u'\v':
            case u'\f':
            case 0x85:    // next line
            case 0x2028:  // line separator
            case 0x2029:  // paragraph separator
                out += u' ';
                continue;
            default:
                break;
        }
        // Tabs, line breaks and U+0085 also lie in these ranges; the switch must turn them into
        // spaces before this test would drop them.
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        const bool bidi = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
        if (!control && !bidi) out += QChar(c);
    }
    return out;
}

QString redactDetails(const QString& text, int maxLength) {
    static const QRegularExpression socketUrl(QStringLiteral(R"(wss?://\S+)"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression keyParam(
        QStringLiteral(R"(\b(api[_-]?key|key|token|secret)=[^&\s]+)"),
        QRegularExpression::CaseInsensitiveOption);
    QString t = redactSecrets(text);
    t.replace(socketUrl, QStringLiteral("[URL]"));
    // \1 keeps the parameter's name and the value ends at & or whitespace: "token=abc&x=1" becomes
    // "token=[redacted]&x=1".
    t.replace(keyParam, QStringLiteral("\\1=[redacted]"));
    t = plainDisplayText(t);
    // Cutting comes last, because a secret cut short earlier might no longer match its pattern.
    if (t.size() > maxLength) t = t.left(maxLength);
    return t;
}

}  // namespace korvanta::platform
