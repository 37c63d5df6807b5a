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
bool LogCapture::contains(const QString& fragment) const { return count(fragment) > 0; }
int LogCapture::count(const QString& fragment) const {
    QMutexLocker lock(&mutex());
    int n = 0;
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
    t.replace(url, QStringLiteral("[URL]"));
    t.replace(bearer, QStringLiteral("[TOKEN]"));
    t.replace(jwt, QStringLiteral("[TOKEN]"));
    t.replace(apiKey, QStringLiteral("[API KEY]"));
    t.replace(uuid, QStringLiteral("[ID]"));
    return t;
}

QString redactDetails(const QString& text, int maxLength) {
    static const QRegularExpression socketUrl(QStringLiteral(R"(wss?://\S+)"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression keyParam(
        QStringLiteral(R"(\b(api[_-]?key|key|token|secret)=[^&\s]+)"),
        QRegularExpression::CaseInsensitiveOption);
    QString t = redactSecrets(text);
    t.replace(socketUrl, QStringLiteral("[URL]"));
    t.replace(keyParam, QStringLiteral("\\1=[redacted]"));
    if (t.size() > maxLength) t = t.left(maxLength);
    return t;
}

}  // namespace korvanta::platform
