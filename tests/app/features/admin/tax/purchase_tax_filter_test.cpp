/*
 * Checks the functions that select and order purchase tax entries and that propose earlier
 * suppliers by tax id. Entries are built in memory by small helpers and passed in as lists, so no
 * store, page or clock takes part. Results are compared as lists of ids, which covers both the
 * selection and its order.
 */
#include "app/features/admin/tax/purchase_tax_filter.h"

#include <gtest/gtest.h>

#include "app/core/report_period.h"

namespace korvanta {
namespace {

using platform::DateTime;

// The defaults give a supplier without a tax id at branch 00000, so a case spells out just the
// fields it depends on. An empty created means the entry has no entry time.
PurchaseTaxEntry entry(QString id, DateTime invoice, std::optional<DateTime> created,
                       QString supplier = QStringLiteral("ร้านผัก"), QString taxId = {},
                       QString branch = QStringLiteral("00000")) {
    PurchaseTaxEntry e;
    e.id = std::move(id);
    e.storeId = QStringLiteral("s1");
    e.invoiceDate = invoice;
    e.createdAt = created;
    e.supplierName = std::move(supplier);
    e.supplierTaxId = std::move(taxId);
    e.branchCode = std::move(branch);
    return e;
}

// Reduces a result to its ids in order, so one comparison covers content and order and a failure
// prints something readable.
QStringList ids(const QList<PurchaseTaxEntry>& list) {
    QStringList out;
    for (const auto& e : list) out << e.id;
    return out;
}

// Jan 5 (morning and late evening), Jan 6, one without createdAt.
QList<PurchaseTaxEntry> ledger() {
    // Invoiced at 23:59 but entered a day before b, whose invoice time is 0:01 on the same date.
    // Sorting by the full invoice time would put b first; sorting by day and then entry order puts
    // a first.
    auto a = entry("a", DateTime::local(2025, 1, 5, 23, 59), DateTime::local(2025, 1, 7, 9),
                   "acme co.", "0105512345678", "00077");
    a.invoiceNo = "INV-77";
    auto b = entry("b", DateTime::local(2025, 1, 5, 0, 1), DateTime::local(2025, 1, 8, 9),
                   "Fresh Farm", "3100500000001");
    b.description = "ผักสด";
    auto c = entry("c", DateTime::local(2025, 1, 6, 12), std::nullopt, "Big Mart");
    // Shares its entry time with a, so entry order between the two must be decided by id, and its
    // December date tests the lower edge of the month.
    auto d = entry("d", DateTime::local(2024, 12, 31, 12), DateTime::local(2025, 1, 7, 9), "Zed");
    return {a, b, c, d};
}

TEST(PurchaseTaxFilterTest, PeriodQueryAndSortTable) {
    // Both ends are the same date. Entries at 0:01 and 23:59 must both match, so the end day
    // counts in full.
    const auto day5 = ReportPeriod(QDate(2025, 1, 5), QDate(2025, 1, 5));
    const auto jan = ReportPeriod::month(QDate(2025, 1, 20));
    // The query is trimmed and compared without regard to case: "  ACME " finds "acme co.". Period
    // and query must both match: "big" would find c, but c is dated 6 January and the period is
    // the 5th, so the result is empty.
    struct Case {
        const char* name;
        ReportPeriod period;
        QString query;
        PurchaseTaxSort sort;
        QStringList expected;
    } cases[] = {
        // Day order; same day by entry order (a entered before b).
        {"all time by date",
         ReportPeriod::allTime(),
         "",
         PurchaseTaxSort::invoiceDate,
         {"d", "a", "b", "c"}},
        // No createdAt first; a and d entered at the same time: by id.
        {"all time by entry",
         ReportPeriod::allTime(),
         "",
         PurchaseTaxSort::entryOrder,
         {"c", "a", "d", "b"}},
        {"one day, any time of day", day5, "", PurchaseTaxSort::invoiceDate, {"a", "b"}},
        {"month drops december", jan, "", PurchaseTaxSort::invoiceDate, {"a", "b", "c"}},
        {"upper-case query finds lower-case supplier",
         ReportPeriod::allTime(),
         "  ACME ",
         PurchaseTaxSort::invoiceDate,
         {"a"}},
        {"invoice number folded",
         ReportPeriod::allTime(),
         "inv-77",
         PurchaseTaxSort::invoiceDate,
         {"a"}},
        {"tax id as stored", ReportPeriod::allTime(), "31005", PurchaseTaxSort::invoiceDate, {"b"}},
        {"description", ReportPeriod::allTime(), "ผัก", PurchaseTaxSort::invoiceDate, {"b"}},
        {"branch as stored", ReportPeriod::allTime(), "00077", PurchaseTaxSort::invoiceDate, {"a"}},
        {"period and query together", day5, "big", PurchaseTaxSort::invoiceDate, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids(filterPurchaseTaxEntries(ledger(), c.period, c.query, c.sort)), c.expected)
            << c.name;
    }
}

TEST(PurchaseTaxFilterTest, EntryOrderCountsMissingCreatedAtAsLocalEpoch) {
    // The id "z" sorts after the "a" of the others, so it would lose a tie. A negative result
    // against the entry one microsecond later can thus come from the time alone.
    const auto none = entry("z", DateTime::local(2025, 1, 1), std::nullopt);
    // One microsecond after local midnight of 1970 comes after; before it, first.
    const auto after = entry("a", DateTime::local(2025, 1, 1), DateTime::local(1970).addMicros(1));
    const auto before =
        entry("a", DateTime::local(2025, 1, 1), DateTime::local(1970).addMicros(-1));
    EXPECT_LT(comparePurchaseTaxEntryOrder(none, after), 0);
    EXPECT_GT(comparePurchaseTaxEntryOrder(none, before), 0);
    const auto same = entry("a", DateTime::local(2025, 1, 1), DateTime::local(1970));
    EXPECT_GT(comparePurchaseTaxEntryOrder(none, same), 0);  // equal times: by id
}

// Suppliers are offered newest entry first. The entry under edit is left out before duplicates are
// merged: once dup is excluded, e0, which it had replaced, appears again.
TEST(PurchaseTaxFilterTest, SuppliersByTaxId) {
    QList<PurchaseTaxEntry> all;
    // Seven documents of tax ids starting 010, entered one day apart.
    const char* taxIds[] = {"0105512345678", "0-1055-12345-67-8", "0105599999999", "0105511111111",
                            "0105522222222", "0105533333333",     "0105544444444"};
    for (int i = 0; i < 7; ++i) {
        // Entry i is created on 1 + i January, which makes e6 the newest of the seven.
        all << entry(QStringLiteral("e%1").arg(i), DateTime::local(2025, 1, 1),
                     DateTime::local(2025, 1, 1 + i), QStringLiteral("ผู้ขาย %1").arg(i), taxIds[i]);
    }
    // Same tax id and branch as e0, entered later: it replaces e0.
    all << entry("dup", DateTime::local(2025, 1, 1), DateTime::local(2025, 2, 1), "ผู้ขายใหม่",
                 "0105512345678");
    all << entry("other", DateTime::local(2025, 1, 1), DateTime::local(2025, 3, 1), "อื่น",
                 "3100500000001");

    // Two digits are too few to propose anything, although many entries would match.
    EXPECT_TRUE(suppliersByTaxId(all, "01", std::nullopt).isEmpty());
    // The dashes do not count, which leaves the three digits 010. Seven suppliers remain after dup
    // has replaced e0, and the list stops at five, so e2 and e1 fall off the end.
    EXPECT_EQ(ids(suppliersByTaxId(all, "0-1-0", std::nullopt)),
              (QStringList{"dup", "e6", "e5", "e4", "e3"}));
    // The entry under edit is never offered; the dashed id matches by digits.
    EXPECT_EQ(ids(suppliersByTaxId(all, "01055123", QStringLiteral("dup"))),
              (QStringList{"e1", "e0"}));
    EXPECT_TRUE(suppliersByTaxId(all, "999", std::nullopt).isEmpty());
}

}  // namespace
}  // namespace korvanta
