#pragma once
// The credit-note document. Its two formatters are shared by the credit note,
// the cancellation note and the slips of the receipt printer.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QtGlobal>
#include <optional>

#include "app/services/print/pdf/pdf_fonts.h"
#include "platform/time/date_time.h"

namespace korvanta {

struct Sale;

class CreditNotePdf {
public:
    // The A4 credit note of a return sale, an original and a copy, each a
    // run of pages of its own. Fails with a StateError (Thai) for a sale
    // without return data or when a font cannot be read.
    static QCoro::Task<QByteArray> build(Sale sale, std::optional<QByteArray> logo,
                                         pdf::FontFiles fonts = {});

    // Satang as "#,##0.00" with a comma and a point; the sign is kept.
    static QString amount(qint64 satang);
    // Shop time (UTC + 7 h) as "dd/MM/yyyy HH:mm", Gregorian year.
    static QString date(const platform::DateTime& time);
};

}  // namespace korvanta
