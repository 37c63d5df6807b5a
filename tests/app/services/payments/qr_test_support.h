#pragma once
// Helpers of the QR payload tests: a body closed by its CRC element, and the
// message of the format error a parse throws.

#include <QString>

#include "app/services/payments/merchant_qr.h"
#include "platform/errors/errors.h"

namespace korvanta::testing {

inline QString withCrc(const QString& body) {
    const QString head = body + QStringLiteral("6304");
    return head + MerchantQr::crcText(head);
}

template <typename F>
QString formatErrorOf(F fn) {
    try {
        fn();
    } catch (const platform::FormatError& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

}  // namespace korvanta::testing
