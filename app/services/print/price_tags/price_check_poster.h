#pragma once
// The A5 sign that invites customers to check prices themselves: the shop
// name, a QR code of the shop's public price-check link, two steps and the
// link in small print.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include "app/services/print/pdf/pdf_fonts.h"

namespace korvanta {

class PriceCheckPoster {
public:
    // Regular faces only; fails with a StateError (Thai) when a font cannot
    // be read.
    static QCoro::Task<QByteArray> build(QString shopName, QString url,
                                         pdf::FontFiles fonts = regularFonts());

    static pdf::FontFiles regularFonts();
};

}  // namespace korvanta
