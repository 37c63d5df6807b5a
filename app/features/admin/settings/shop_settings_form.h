#pragma once
// The working copy the shop settings page edits: texts as typed, the two VAT
// flags and the logo. It turns back into settings only on a save, with the
// blanks and unreadable numbers falling back to what is stored.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "app/domain/models/session_records.h"
#include "app/domain/models/shop_settings.h"

namespace korvanta {

struct ShopSettingsForm {
    QString shopName;
    QString phone;
    QString address;
    QString taxCompanyName;
    QString taxId;
    QString branchName;
    QString footer;
    QString vatRatePercent;
    QString costPercent;
    bool vatEnabled = false;
    bool pricesIncludeVat = false;
    std::optional<QByteArray> logo;
    bool logoRemoved = false;

    // Limits of the stored logo.
    static constexpr int kLogoMaxSide = 384;
    static constexpr int kLogoMaxBytes = 61440;

    static ShopSettingsForm from(const ShopSettings& settings);
    // current with this form's fields; session names the shop when it has a
    // store id.
    ShopSettings applyTo(const ShopSettings& current, const StoreSession* session) const;
    bool logoShown() const { return !logoRemoved && logo && !logo->isEmpty(); }

    // 0.1 -> "10", 0.07 -> "7.00" (7.000000000000001 is not whole).
    static QString vatPercentText(double vatRate);
    // 80 -> "80", 72.5 -> "72.5".
    static QString costPercentText(double percent);
};

// The logo as it may be stored: the very bytes when they decode with a
// longer side of at most 384 and are at most 61,440 long (so a save of
// another field neither degrades nor re-sends it), else the codec's
// re-encoding within those limits. Throws the codec's errors when the bytes
// do not read as an image.
QCoro::Task<QByteArray> shopLogoWithinLimits(QByteArray bytes);

}  // namespace korvanta
