#pragma once
// In-store EAN-13 codes for goods without a maker's barcode: "20", ten
// secure random digits and the check digit. The caller says which codes are
// taken (the product editor asks the catalog index).

#include <QString>
#include <functional>

namespace korvanta {

class ProductBarcodeGenerator {
public:
    static constexpr int kMaxAttempts = 100;

    // Throws StateError "สร้างเลขที่ไม่ซ้ำไม่ได้ กรุณาลองใหม่" after kMaxAttempts taken codes.
    static QString generate(const std::function<bool(const QString& code)>& isTaken);
};

}  // namespace korvanta
