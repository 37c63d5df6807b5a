/*
 * Checks a printer's host and port, answering nothing for a good value and a Thai error text for a
 * bad one; the refused host goes into that text trimmed and shortened.
 */
#include "app/services/print/printer_host.h"

namespace korvanta {

QString quotedPrinterHost(const QString& host) {
    const QString t = host.trimmed();
    if (t.size() <= kMaxQuotedHostLength) return t;
    return t.left(kMaxQuotedHostLength) + QChar(0x2026);
}

std::optional<QString> printerHostError(const QString& host) {
    const QString t = host.trimmed();
    // Starting from the length test keeps the loop from running over an overlong host.
    bool ok = t.size() <= kMaxPrinterHostLength;
    for (qsizetype i = 0; ok && i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
             c == u'.' || c == u'-' || c == u':';
    }
    if (ok) return std::nullopt;
    return QStringLiteral("IP หรือชื่อโฮสต์ไม่ถูกต้อง: ") + quotedPrinterHost(t);
}

std::optional<QString> printerPortError(int port) {
    if (port >= 1 && port <= 65535) return std::nullopt;
    return QStringLiteral("พอร์ตไม่ถูกต้อง (1\u201365535)");
}

}  // namespace korvanta
