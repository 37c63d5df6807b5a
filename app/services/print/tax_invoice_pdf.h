#pragma once
// The A4 full tax invoice (tax invoice, receipt and delivery note in one):
// an original and a copy, each starting on a page of its own.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "app/services/print/pdf/pdf_fonts.h"
#include "platform/time/date_time.h"

namespace korvanta {

struct Sale;
struct ShopSettings;

enum class TaxInvoiceCopy { original, copy };
QString taxInvoiceCopyLabel(TaxInvoiceCopy copy);  // "ต้นฉบับ", "สำเนา"

class TaxInvoicePdf {
public:
    // The buyer texts are trimmed; the shop's logo wins over the fallback,
    // and empty bytes mean no logo. Fails with a StateError (Thai) when a
    // font cannot be read.
    static QCoro::Task<QByteArray> build(QString buyerAddress, QString buyerName,
                                         QString buyerTaxId, std::optional<QByteArray> fallbackLogo,
                                         Sale sale, ShopSettings settings,
                                         pdf::FontFiles fonts = {});

    // "#,##0.##" (en_US): at most two decimals, no trailing zeros.
    static QString money(double value);
    // "d/M/yyyy HH:mm" of the stored time as it reads.
    static QString date(const platform::DateTime& time);
};

}  // namespace korvanta
