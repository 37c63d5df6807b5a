#pragma once
// What one rendering of the customer display derives from the snapshot and
// its engine's shop settings, and the display's number texts.

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "app/domain/models/customer_display_snapshot.h"

namespace korvanta {

// "#,##0.##": 2,345.5 and 100.
QString customerDisplayMoneyText(double amount);
// A whole quantity without decimals, else as money.
QString customerDisplayQuantityText(double qty);
// Standard base64 of a trimmed text; none for an empty or broken one.
std::optional<QByteArray> decodeDisplayBase64(const QString& text);
// The text up to the first " · ".
QString firstCaptionPart(const QString& message);

// The last logo text decoded, so a stream of snapshots of one shop decodes
// its logo once.
struct DisplayLogoCache {
    QString text;
    std::optional<QByteArray> bytes;
};

struct CustomerDisplayView {
    CustomerDisplayMoney money;
    QString shopName;
    // None: the brand mark shows.
    std::optional<QByteArray> logoBytes;
    QString memberChip;
    bool hasMember = false;
    QList<QByteArray> idleImages;

    static CustomerDisplayView of(const CustomerDisplaySnapshot& snapshot,
                                  const ShopSettings& settings, DisplayLogoCache* logos = nullptr);
};

}  // namespace korvanta
