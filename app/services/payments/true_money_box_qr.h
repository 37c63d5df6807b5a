#pragma once
// The TrueMoney box's bill-payment code: recognising a scanned one and
// building one from the shop and branch codes.

#include <QString>
#include <optional>

namespace korvanta {

class TrueMoneyBoxQr {
public:
    // The ids a TrueMoney box code carries: "01" and "30" before the 19
    // digits of its shop and branch codes.
    struct Ids {
        QString mid;
        QString shopId;
        bool operator==(const Ids&) const = default;
    };

    // None unless the code is a TrueMoney box code. Never raises.
    static std::optional<Ids> read(const QString& payload);
    // A static TrueMoney box payload; FormatError with the Thai message of
    // the first bad value.
    static QString build(const QString& billerId, const QString& shopCode,
                         const QString& branchCode);
};

}  // namespace korvanta
