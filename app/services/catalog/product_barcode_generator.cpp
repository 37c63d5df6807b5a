/*
 * Builds candidate codes and offers each to the caller's predicate until one is free; an empty
 * predicate accepts the first.
 */
#include "app/services/catalog/product_barcode_generator.h"

#include "platform/errors/errors.h"
#include "platform/ids/ids.h"

namespace korvanta {

namespace {

// Weights 1, 3, 1, 3 … from the left over the twelve digits.
QChar ean13CheckDigit(const QString& body) {
    int sum = 0;
    for (qsizetype i = 0; i < body.size(); ++i)
        sum += (body.at(i).unicode() - u'0') * (i % 2 == 0 ? 1 : 3);
    // The outer % 10 turns 10 into 0 when the sum ends in 0. Body 200000000000 sums to 2, giving
    // check digit 8.
    return QChar(u'0' + (10 - sum % 10) % 10);
}

}  // namespace

QString ProductBarcodeGenerator::generate(const std::function<bool(const QString&)>& isTaken) {
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const QString body = QStringLiteral("20") + platform::secureRandomDigits(10);
        const QString code = body + ean13CheckDigit(body);
        if (!isTaken || !isTaken(code)) return code;
    }
    throw platform::StateError(QStringLiteral("สร้างเลขที่ไม่ซ้ำไม่ได้ กรุณาลองใหม่"));
}

}  // namespace korvanta
