#pragma once
// The Paotang wallet's bill-payment code.

#include <QString>

namespace korvanta {

class PaotangBillPaymentQr {
public:
    // A static Paotang payload; FormatError with the Thai message of the
    // first bad value. The wallet transaction code and reference 3 may be
    // empty.
    static QString build(const QString& billerId, const QString& shopCode,
                         const QString& walletTransactionCode, const QString& reference3);
    // The first 62/07 of the code; empty when absent or on any error.
    static QString readReference3(const QString& payload);
};

}  // namespace korvanta
