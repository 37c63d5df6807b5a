#include "app/core/ui/platform_io.h"

#include <QDesktopServices>

#include "platform/errors/errors.h"

namespace korvanta {

using platform::ArgumentError;
using platform::StateError;
using platform::UnsupportedError;

UrlLauncher systemUrlLauncher() {
    return [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

QCoro::Task<void> openUrl(QString text, UrlLauncher launcher) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    static const QStringList kSchemes{QStringLiteral("https"), QStringLiteral("http"),
                                      QStringLiteral("mailto"), QStringLiteral("tel")};
    if (text.trimmed().isEmpty() || !url.isValid() || !kSchemes.contains(url.scheme().toLower()))
        throw ArgumentError(QStringLiteral("Unsupported external URL"));
    if (!launcher || !launcher(url))
        throw StateError(QStringLiteral("Unable to open external browser"));
    co_return;
}

QCoro::Task<std::optional<QString>> pickTextFile() {
    throw UnsupportedError(QStringLiteral("เลือกไฟล์รองรับบนเว็บเท่านั้น"));
    co_return std::nullopt;
}

QCoro::Task<void> downloadTextFile(QString fileName, QString text) {
    (void)fileName;
    (void)text;
    throw UnsupportedError(QStringLiteral("ดาวน์โหลดไฟล์รองรับบนเว็บเท่านั้น"));
    co_return;
}

void downloadMemberImage(const QByteArray& bytes, const QString& fileName) {
    (void)bytes;
    (void)fileName;
    throw UnsupportedError(QStringLiteral("เปิดลิงก์สมัครสมาชิกในเบราว์เซอร์เพื่อบันทึกรูป"));
}

}  // namespace korvanta
