// Flag changes take shortcuts: a flags-only copy keeps the upload text it
// was made from, and a persist takes the row it last wrote as stored while
// the file still holds that very text.

#include "sale_history_fixture.h"

using namespace korvanta;
using namespace korvanta::testing;

namespace {

struct Flags {
    bool synced, stock, printed;
};

}  // namespace

TEST(SalePerfFlags, AFlagsOnlyCopyEncodesAsAFreshRecordOfTheSameSale) {
    const SaleRef row = makeSaleRef(makeSale(QStringLiteral("F"), kShop, 3));
    const std::string upload = row->uploadText();  // cached before any copy
    for (const Flags f : {Flags{true, false, false}, Flags{false, true, false},
                          Flags{false, false, true}, Flags{true, true, true}}) {
        const SaleRef copy = withFlags(row, f.synced, f.stock, f.printed);
        Sale plain = row->sale();
        plain.cloudSynced = f.synced;
        plain.stockApplied = f.stock;
        plain.receiptPrinted = f.printed;
        const SaleRef fresh = makeSaleRef(plain);
        EXPECT_EQ(copy->uploadText(), fresh->uploadText());
        EXPECT_EQ(copy->uploadText(), upload);
        EXPECT_EQ(copy->json(), fresh->json());
        EXPECT_TRUE(sameUpload(copy, row));
    }
    Sale other = row->sale();
    other.setBuyerName(QStringLiteral("ร้านป้าแดง"));
    EXPECT_FALSE(sameUpload(withFlags(row, true, false, false), makeSaleRef(other)));
}

TEST(SalePerfFlags, AMarkOverARowRewrittenBesideTheQueueKeepsThatWritersFlag) {
    QueueEngine a;
    a.hydrate();
    const Sale k = makeSale(QStringLiteral("K"));
    a.run(a.q().enqueue(k));

    // Another writer sets the print flag on the stored row; the queue still
    // holds the text it wrote itself.
    Sale printed = k;
    printed.receiptPrinted = true;
    ASSERT_TRUE(a.run(a.rowsView().upsert(
        {platform::PreferenceRow{saleRowKeyText(saleKeyOf(k)), jsonOf(printed), 0}})));

    a.run(a.q().markSynced(QStringLiteral("K"), kShop, k));
    a.flush();
    EXPECT_TRUE(storedField(a, QStringLiteral("K"), "cloudSynced").get<bool>());
    EXPECT_TRUE(storedField(a, QStringLiteral("K"), "receiptPrinted").get<bool>());

    // Unchanged beside the queue, the row it wrote is taken as stored.
    a.run(a.q().markStockApplied(QStringLiteral("K"), kShop));
    a.flush();
    const platform::Json stored = storedRow(storedList(a), QStringLiteral("K"));
    EXPECT_TRUE(stored["cloudSynced"].get<bool>());
    EXPECT_TRUE(stored["receiptPrinted"].get<bool>());
    EXPECT_TRUE(stored["stockApplied"].get<bool>());
}

TEST(SalePerfFlags, ACopyOfAnEncodedRowDerivesItsTextsAsAFreshEncodingWould) {
    Sale rich = makeSale(QStringLiteral("R \"x\" ,\"cloudSynced\":true"), kShop, 2);
    rich.printPromptPayQr = true;
    rich.refundDocumentIds = {QStringLiteral("cn_1")};
    rich.setBuyerPhone(QStringLiteral(",\"stockApplied\":false"));
    for (const Sale& base : {makeSale(QStringLiteral("P")), rich}) {
        const SaleRef row = makeSaleRef(base);
        row->json();  // encoded once, as a stored row is
        for (const Flags f :
             {Flags{true, false, false}, Flags{false, true, true}, Flags{true, true, true}}) {
            const SaleRef copy = withFlags(row, f.synced, f.stock, f.printed);
            ASSERT_NE(copy->cachedJson(), nullptr);
            Sale plain = base;
            plain.cloudSynced = f.synced;
            plain.stockApplied = f.stock;
            plain.receiptPrinted = f.printed;
            const SaleRef fresh = makeSaleRef(plain);
            EXPECT_EQ(copy->json(), fresh->json());
            EXPECT_EQ(copy->uploadText(), fresh->uploadText());
            EXPECT_EQ(row->uploadText(), fresh->uploadText());
        }
    }
}
