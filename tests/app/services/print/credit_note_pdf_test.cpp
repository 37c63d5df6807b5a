/*
 * Pins the two text formats of the credit note: whole satang shown as baht with two decimals and
 * grouped thousands, and instants shown as day/month/year on a clock seven hours ahead of UTC.
 */
#include "app/services/print/credit_note_pdf.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvanta {
namespace {

TEST(CreditNotePdfFormats, AmountsInSatang) {
    const std::pair<qint64, const char*> cases[] = {
        {0, "0.00"},
        {5, "0.05"},
        {-50, "-0.50"},
        {100, "1.00"},
        {99999, "999.99"},
        {150050, "1,500.50"},
        {-150050, "-1,500.50"},
        {123456789012, "1,234,567,890.12"},
        {std::numeric_limits<qint64>::min(), "-92,233,720,368,547,758.08"},
    };
    // The smallest qint64 has no positive counterpart in its type, so plainly negating it before
    // formatting would overflow.
    for (const auto& [satang, text] : cases)
        EXPECT_EQ(CreditNotePdf::amount(satang), QString::fromLatin1(text)) << satang;
}

TEST(CreditNotePdfFormats, DatesOnShopTime) {
    using platform::DateTime;
    // 17:30 UTC plus seven hours is 00:30 on the next day, so the date must move too.
    EXPECT_EQ(CreditNotePdf::date(DateTime::utcOf(2026, 12, 14, 17, 30)),
              QStringLiteral("15/12/2026 00:30"));
    EXPECT_EQ(CreditNotePdf::date(DateTime::utcOf(2026, 12, 31, 16, 59, 59)),
              QStringLiteral("31/12/2026 23:59"));
    // A device-local value is the same instant.
    EXPECT_EQ(CreditNotePdf::date(DateTime::utcOf(2027, 1, 2, 3, 4).toLocal()),
              QStringLiteral("02/01/2027 10:04"));
}

}  // namespace
}  // namespace korvanta
