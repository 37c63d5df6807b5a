#pragma once
// The credit-note document. Its two formatters are shared by the credit note,
// the cancellation note and the slips of the receipt printer.

#include <QString>
#include <QtGlobal>

#include "platform/time/date_time.h"

namespace korvanta {

class CreditNotePdf {
public:
    // Satang as "#,##0.00" with a comma and a point; the sign is kept.
    static QString amount(qint64 satang);
    // Shop time (UTC + 7 h) as "dd/MM/yyyy HH:mm", Gregorian year.
    static QString date(const platform::DateTime& time);
};

}  // namespace korvanta
