#pragma once
// The checks of a LAN printer's host and port, shared by the settings check
// and every connection.

#include <QString>
#include <optional>

namespace korvanta {

inline constexpr int kMaxPrinterHostLength = 253;
inline constexpr int kMaxQuotedHostLength = 64;

// The host (trimmed) as an error text quotes it: at most 64 characters,
// then "…".
QString quotedPrinterHost(const QString& host);

// A trimmed host of at most 253 letters, digits, ".", "-" and ":" (names,
// IPv4 and IPv6 addresses); none for a blank host (each caller has its own
// text for it). The text: "IP หรือชื่อโฮสต์ไม่ถูกต้อง: " + the quoted host.
std::optional<QString> printerHostError(const QString& host);

// 1..65535, else "พอร์ตไม่ถูกต้อง (1–65535)".
std::optional<QString> printerPortError(int port);

}  // namespace korvanta
