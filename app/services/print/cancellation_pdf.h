#pragma once
// The A4 bill-cancellation note of a voided sale: a record of what was
// cancelled, when and why; neither a receipt nor a credit note.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include "app/services/print/pdf/pdf_fonts.h"

namespace korvanta {

struct Sale;

class CancellationPdf {
public:
    // Fails with a StateError (Thai) for a sale that is not voided or that
    // carries return data, or when a font cannot be read.
    static QCoro::Task<QByteArray> build(Sale sale, QString shopName,
                                         pdf::FontFiles fonts = defaultFonts());
    // The fonts of the note: only the regular Latin fallback.
    static pdf::FontFiles defaultFonts();
};

}  // namespace korvanta
