/*
 * Checks how receipt numbers are written, read back and handed out. The first two tests call the
 * plain format and parse functions; the others run an issuer over a preference store in a
 * temporary file. The issuer counts in memory and writes each counter to the store in the
 * background, so the tests settle the store before they read a stored value or restart. A restart
 * opens a new store on the same file, and the test then builds a new issuer on it, which can learn
 * its position from the stored counter or from earlier receipt numbers.
 */
#include "app/services/sync/receipt_numbers.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"

using namespace korvanta;
using namespace korvanta::platform;

namespace {

// Runs an event loop until the task has its answer, so the tests can stay ordinary functions; T
// may also be void.
template <typename T>
T await(QCoro::Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}

const DateTime kDay = DateTime::local(2026, 12, 14, 10, 30);
const QString kShop = QStringLiteral("0812345678");

TEST(ReceiptNumber, FormatsDayTillAndSequence) {
    struct Case {
        int till;
        qint64 seq;
        const char* text;
    };
    // The number is the day as yymmdd, the till in two digits and the sequence in at least four.
    // Tills are clamped to 1 to 99, so -4 gives 01 and 150 gives 99, while sequence 10000 simply
    // makes the number one digit longer.
    for (const Case& c : {Case{12, 3, "261214120003"}, Case{3, 12, "261214030012"},
                          Case{0, 1, "261214010001"}, Case{-4, 1, "261214010001"},
                          Case{150, 9999, "261214999999"}, Case{3, 10000, "2612140310000"}})
        EXPECT_EQ(ReceiptNumber::fromDay(kDay, c.seq, c.till).value(), QString::fromLatin1(c.text));
    // The value's own fields: a UTC value late on the 14th stays the 14th.
    EXPECT_EQ(ReceiptNumber::dayKey(DateTime::utcOf(2026, 12, 14, 20)), QStringLiteral("261214"));
    EXPECT_EQ(ReceiptNumber::dayKey(DateTime::local(2001, 2, 3, 23, 59)), QStringLiteral("010203"));
}

TEST(ReceiptNumber, ParsesTheCurrentAndLegacyFormsOnly) {
    struct Case {
        const char* text;
        std::optional<ParsedReceiptNumber> parsed;
    };
    const auto p = [](const char* day, qint64 seq, int till) {
        return std::optional<ParsedReceiptNumber>(
            ParsedReceiptNumber{QString::fromLatin1(day), seq, till});
    };
    // Length decides between the digit forms: ten digits are day and sequence and count as till 1,
    // twelve or more have two till digits after the day, and eleven fit neither. Parsing does not
    // clamp, so till 00 comes back as 0.
    const Case cases[] = {
        {"261214030012", p("261214", 12, 3)},
        {"2612140310000", p("261214", 10000, 3)},  // after 9999
        {"261214009999999", p("261214", 9999999, 0)},
        {"2612140012", p("261214", 12, 1)},
        {"R-261214-7", p("261214", 7, 1)},
        {"R-261214-000123456", p("261214", 123456, 1)},
        {"R-261214-", std::nullopt},
        {" 261214030012", std::nullopt},
        {"261214030012 ", std::nullopt},
        {"26121403001", std::nullopt},
        {"261214-030012", std::nullopt},
        {"R-26121-77", std::nullopt},
        {"r-261214-7", std::nullopt},
        {"R-261214-9223372036854775808", std::nullopt},  // beyond 64 bits
        {"26121403"
         "9223372036854775808",
         std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReceiptNumber::parse(QString::fromLatin1(c.text)), c.parsed) << c.text;
    // Thai digits are not ASCII digits.
    EXPECT_EQ(ReceiptNumber::parse(QStringLiteral("๒๖๑๒๑๔๐๓๐๐๑๒")), std::nullopt);
    // The largest signed 64-bit value is still read; the table above has the next one up, which is
    // refused.
    EXPECT_EQ(ReceiptNumber::parse(QStringLiteral("R-261214-9223372036854775807"))->seq,
              9223372036854775807LL);
}

class IssuerTest : public ::testing::Test {
protected:
    // The order of these members matters: file is built from dir, and open() needs file when prefs
    // is initialised.
    QTemporaryDir dir;
    QString file = dir.filePath(QStringLiteral("preferences.sqlite"));
    std::unique_ptr<PreferenceStore> prefs = open();

    // The counter writes are detached: their answers arrive before the end.
    void TearDown() override { prefs->settle(); }

    std::unique_ptr<PreferenceStore> open() {
        return std::make_unique<PreferenceStore>(openPreferenceBacking(file));
    }
    // A restart: a fresh store view and a fresh issuer.
    void restart() {
        // Without settling first, the new store could read the file before the last counter is in
        // it. An issuer made on the old store must not be used afterwards.
        prefs->settle();
        prefs = open();
    }
    // Gives text so that a missing entry, "none", differs from a stored 0.
    QString stored(const QString& key) {
        return prefs->getInt(key) ? QString::number(*prefs->getInt(key)) : QStringLiteral("none");
    }
};

TEST_F(IssuerTest, CountsPerShopDayAndTillAndStoresTheCounter) {
    LogCapture log;
    ReceiptNumberIssuer issuer(*prefs);
    EXPECT_FALSE(issuer.hasCounter(kDay, kShop, 3));
    EXPECT_EQ(await(issuer.next(kDay, kShop, 3)), QStringLiteral("261214030001"));
    EXPECT_EQ(await(issuer.next(kDay, kShop, 3)), QStringLiteral("261214030002"));
    EXPECT_EQ(await(issuer.next(kDay, kShop, 4)), QStringLiteral("261214040001"));
    EXPECT_EQ(await(issuer.next(kDay, QStringLiteral("0899999999"), 3)),
              QStringLiteral("261214030001"));
    EXPECT_EQ(await(issuer.next(kDay.addDays(1), kShop, 3)), QStringLiteral("261215030001"));
    EXPECT_TRUE(issuer.hasCounter(kDay, kShop, 3));
    // Clamped like the number itself.
    EXPECT_EQ(await(issuer.next(kDay, kShop, 0)), QStringLiteral("261214010001"));
    // Till -7 finds the counter that till 0 created just above, as both are clamped to 1.
    EXPECT_TRUE(issuer.hasCounter(kDay, kShop, -7));

    prefs->settle();
    // In the keys the till is not padded, "_3" and not "_03", unlike in the printed number.
    EXPECT_EQ(issuer.counters.value(kShop + QStringLiteral("_261214_3")), 2);
    EXPECT_EQ(stored(QStringLiteral("korvanta_receipt_seq_v1_0812345678_261214_3")), "2");
    EXPECT_EQ(stored(QStringLiteral("korvanta_receipt_seq_v1_0812345678_261214_1")), "1");
    EXPECT_EQ(log.count(QStringLiteral("receipt counter write failed")), 0);

    // After a restart the stored counter carries on.
    restart();
    ReceiptNumberIssuer again(*prefs);
    EXPECT_EQ(await(again.next(kDay, kShop, 3)), QStringLiteral("261214030003"));
}

TEST_F(IssuerTest, OverlappingCallsGetConsecutiveNumbers) {
    ReceiptNumberIssuer issuer(*prefs);
    // Both calls are made before either is awaited, and b is awaited first. It still gets 0002, so
    // the sequence is taken at the call and not when the answer is collected.
    auto a = issuer.next(kDay, kShop, 2);
    auto b = issuer.next(kDay, kShop, 2);
    EXPECT_EQ(await(std::move(b)), QStringLiteral("261214020002"));
    EXPECT_EQ(await(std::move(a)), QStringLiteral("261214020001"));
}

TEST_F(IssuerTest, SeedingTakesTheHighestOfTheSameTillAndNeverLowers) {
    ReceiptNumberIssuer issuer(*prefs);
    // For till 3 only 7 and 5 count, so the next is 8; till 4's 50, the legacy numbers and the
    // junk are passed over. The day comes from each number itself, as the call takes none.
    issuer.seedFrom(
        {"261214030007", "261214040050", "R-261214-90", "2612140099", "junk", "261214030005"}, 3,
        kShop);
    EXPECT_EQ(await(issuer.next(kDay, kShop, 3)), QStringLiteral("261214030008"));
    issuer.seedFrom({"261214030002"}, 3, kShop);
    EXPECT_EQ(await(issuer.next(kDay, kShop, 3)), QStringLiteral("261214030009"));
    // The legacy forms count as till 1.
    issuer.seedFrom({"R-261214-90", "2612140099"}, 1, kShop);
    EXPECT_EQ(await(issuer.next(kDay, kShop, 1)), QStringLiteral("261214010100"));
    // Seeding wins over a lower stored counter: memory is no longer 0.
    ASSERT_TRUE(
        await(prefs->setInt(QStringLiteral("korvanta_receipt_seq_v1_0812345678_261215_3"), 4)));
    issuer.seedFrom({"261215030010"}, 3, kShop);
    EXPECT_EQ(await(issuer.next(kDay.addDays(1), kShop, 3)), QStringLiteral("261215030011"));
}

TEST_F(IssuerTest, NoNumberIsIssuedTwiceAfterSequence9999) {
    {
        ReceiptNumberIssuer issuer(*prefs);
        issuer.seedFrom({"261214039999"}, 3, kShop);
        EXPECT_EQ(await(issuer.next(kDay, kShop, 3)), QStringLiteral("2612140310000"));
    }
    // A restart whose stored counter was lost: the sale history alone seeds it.
    restart();
    ASSERT_TRUE(
        await(prefs->remove(QStringLiteral("korvanta_receipt_seq_v1_0812345678_261214_3"))));
    ReceiptNumberIssuer issuer(*prefs);
    // The sequences must be compared as numbers: as text "2612140310000" sorts before
    // "261214039999", and 10000 would be issued a second time.
    issuer.seedFrom({"261214039999", "2612140310000"}, 3, kShop);
    EXPECT_EQ(await(issuer.next(kDay, kShop, 3)), QStringLiteral("2612140310001"));
}

TEST_F(IssuerTest, AFailingStoreNeverFailsASale) {
    LogCapture log;
    prefs->faults().refuseWrites(QStringLiteral("korvanta_receipt_seq_v1_"));
    ReceiptNumberIssuer issuer(*prefs);
    // The second number still follows the first because the count in memory goes on without the
    // store.
    EXPECT_EQ(await(issuer.next(kDay, kShop, 3)), QStringLiteral("261214030001"));
    EXPECT_EQ(await(issuer.next(kDay, kShop, 3)), QStringLiteral("261214030002"));
    prefs->settle();
    // Each lost counter leaves one line.
    EXPECT_EQ(log.count(QStringLiteral("receipt counter write failed: not written")), 2);
    restart();
    ReceiptNumberIssuer again(*prefs);
    // Nothing was stored, so hydrating creates no counter, and without seeding from earlier
    // receipts the sequence starts at 1 again.
    await(again.hydratePersisted(kDay, kShop, 3));
    EXPECT_FALSE(again.hasCounter(kDay, kShop, 3));
    EXPECT_EQ(await(again.next(kDay, kShop, 3)), QStringLiteral("261214030001"));
}

TEST_F(IssuerTest, HydrateRaisesButNeverLowers) {
    ASSERT_TRUE(
        await(prefs->setInt(QStringLiteral("korvanta_receipt_seq_v1_0812345678_261214_3"), 40)));
    ReceiptNumberIssuer issuer(*prefs);
    await(issuer.hydratePersisted(kDay, kShop, 3));
    EXPECT_TRUE(issuer.hasCounter(kDay, kShop, 3));
    issuer.seedFrom({"261214030070"}, 3, kShop);
    // The seed has raised the counter from 40 to 70, and reading the store again must not pull it
    // back, so the next number is 71.
    await(issuer.hydratePersisted(kDay, kShop, 3));
    EXPECT_EQ(await(issuer.next(kDay, kShop, 3)), QStringLiteral("261214030071"));
}

}  // namespace
