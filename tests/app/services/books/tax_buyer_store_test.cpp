/*
 * Pins down how a store of tax buyers uses the tax id as a buyer's identity within one shop. The
 * tests bring buyers in by saving, upserting, importing from sales or pulling from the cloud, then
 * compare the store's answers with the locally stored rows and the cloud document. Rows with the
 * same digits end up as one buyer, and the update time decides which one survives an upsert or a
 * pull.
 */
#include "app/services/tax/tax_buyer_store.h"

#include "books_test_support.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

class TaxBuyerStoreTest : public BooksTest {
protected:
    TaxBuyerStore& buyers() { return read(taxBuyerStoreProvider); }
    // saveForStore takes the address first, then the branch, the name, a value left empty here,
    // the shop and the tax id, so this helper reorders its arguments.
    TaxBuyer save(const QString& name, const QString& taxId, const QString& address = {}) {
        const TaxBuyer b = cloud.run(buyers().saveForStore(address, {}, name, {}, shop, taxId));
        tick();
        return b;
    }
};

// Bypasses saveForStore, so the test picks the id and the update time itself and can make a row
// older or newer than a saved one.
TaxBuyer buyer(const QString& id, const QString& name, const QString& taxId, DateTime at) {
    TaxBuyer b;
    b.id = id;
    b.storeId = QString::fromLatin1(kShop);
    b.name = name;
    b.taxId = taxId;
    b.updatedAt = at;
    return b;
}

QStringList namesOf(const QList<TaxBuyer>& list) {
    QStringList out;
    for (const TaxBuyer& b : list) out.append(b.name);
    return out;
}

// Dashes and spaces are dropped before a tax id is stored or compared: 0105-5550 12345 becomes the
// 13 digits 0105555012345. The second save therefore finds the first buyer, keeps its id and
// replaces its name with the trimmed new one.
TEST_F(TaxBuyerStoreTest, SavingByTaxIdKeepsOneBuyerAndItsId) {
    const TaxBuyer first = save(QStringLiteral("ร้านเดิม"), QStringLiteral("0105-5550 12345"));
    EXPECT_EQ(first.taxId, QStringLiteral("0105555012345"));
    EXPECT_TRUE(first.id.startsWith(QStringLiteral("tb_")));
    EXPECT_EQ(first.id.size(), 11);
    const TaxBuyer again = save(QStringLiteral(" ร้านใหม่ "), QStringLiteral("0105555012345"));
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(namesOf(buyers().forStore(shop)), (QStringList{QStringLiteral("ร้านใหม่")}));
    EXPECT_EQ(buyers().byTaxId(shop, QStringLiteral("0105 5550-12345"))->id, first.id);
    // A query without a single digit finds nobody.
    EXPECT_FALSE(buyers().byTaxId(shop, QStringLiteral("-")));
    EXPECT_EQ((*stored(QString::fromLatin1(TaxBuyerStore::kKey))).size(), 1u);
    EXPECT_EQ((*doc(QStringLiteral("shopTaxBuyers"), shop))["buyers"].size(), 1u);
}

// The first case lacks both a tax id and a name, so its message shows which check comes first; the
// second lacks only the name.
TEST_F(TaxBuyerStoreTest, SavingChecksTheTaxIdBeforeTheName) {
    struct Case {
        const char* taxId;
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {" - ", " ", "ต้องระบุเลขประจำตัวผู้เสียภาษี"},
        {"0105555012345", "  ", "ต้องระบุชื่อผู้ซื้อ / บริษัท"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            cloud.run(buyers().saveForStore({}, {}, QString::fromUtf8(c.name), {}, shop,
                                            QString::fromUtf8(c.taxId)));
            ADD_FAILURE() << "saved";
        } catch (const StateError& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
        }
    }
    EXPECT_TRUE(buyers().all().isEmpty());
}

// The 2020 row shares its tax id with a newer buyer and is not stored. upsert still answers with
// the row it was given, so the answer is no proof that the row was kept; byId is.
TEST_F(TaxBuyerStoreTest, AnUpsertOlderThanTheBuyerOfItsTaxIdGivesWay) {
    const TaxBuyer kept = save(QStringLiteral("ใหม่กว่า"), QStringLiteral("0105555012345"));
    const TaxBuyer older = buyer(QStringLiteral("tb_older"), QStringLiteral("เก่ากว่า"), kept.taxId,
                                 DateTime::local(2020, 1, 1));
    const TaxBuyer answer = cloud.run(buyers().upsert(older));
    EXPECT_EQ(answer, older);
    EXPECT_FALSE(buyers().byId(older.id));
    EXPECT_EQ(namesOf(buyers().forStore(shop)), (QStringList{QStringLiteral("ใหม่กว่า")}));
}

TEST_F(TaxBuyerStoreTest, ImportAddsNewBuyersAndFillsOnlyAMissingAddress) {
    const TaxBuyer bare = save(QStringLiteral("ไม่มีที่อยู่"), QStringLiteral("1111111111111"));
    const TaxBuyer housed =
        save(QStringLiteral("มีที่อยู่"), QStringLiteral("2222222222222"), QStringLiteral("เดิม"));
    auto row = [](const char* taxId, const char* name, const char* address) {
        return SaleBuyerRow{QString::fromUtf8(address), QString::fromUtf8(name),
                            QString::fromUtf8(taxId)};
    };
    // In order: nine digits are too few, a blank name is refused, the third row fills an empty
    // address and the fourth leaves an existing one alone. 4444-444444444 cleans to 13 digits and
    // adds a buyer without an address, which the next row then fills. The empty row is skipped.
    const QList<SaleBuyerRow> rows{
        row("123456789", "เก้าหลัก", "ที่ใด"),
        row("3333333333333", "  ", "ที่ใด"),
        row("1111111111111", "ไม่มีที่อยู่", " ถนนใหม่ "),
        row("2222222222222", "มีที่อยู่", "ถนนอื่น"),
        row("4444-444444444", " บริษัท สี่ ", ""),
        row("4444444444444", "บริษัท สี่", "ซอยสี่"),
        SaleBuyerRow{},
    };
    // Only added buyers are counted; the two filled addresses do not raise the number.
    EXPECT_EQ(cloud.run(buyers().importFromSales(rows, shop)), 1);
    EXPECT_EQ(buyers().byId(bare.id)->address, QStringLiteral("ถนนใหม่"));
    EXPECT_EQ(buyers().byId(housed.id)->address, QStringLiteral("เดิม"));
    const auto added = buyers().byTaxId(shop, QStringLiteral("4444444444444"));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->name, QStringLiteral("บริษัท สี่"));
    EXPECT_EQ(added->address, QStringLiteral("ซอยสี่"));
    EXPECT_EQ(buyers().forStore(shop).size(), 3);
    EXPECT_EQ((*doc(QStringLiteral("shopTaxBuyers"), shop))["buyers"].size(), 3u);
}

// The local buyer and tb_cloud share a tax id, so the 2030 row wins and brings its own id with it.
// The row without a tax id is dropped in spite of its equally late date.
TEST_F(TaxBuyerStoreTest, APullDropsRowsWithoutATaxIdAndKeepsTheNewestOfEach) {
    const TaxBuyer local = save(QStringLiteral("เครื่องนี้"), QStringLiteral("0105555012345"));
    TaxBuyer newer = buyer(QStringLiteral("tb_cloud"), QStringLiteral("คลาวด์"), local.taxId,
                           DateTime::local(2030, 1, 1));
    TaxBuyer noTaxId = buyer(QStringLiteral("tb_blank"), QStringLiteral("ไม่มีเลข"), {},
                             DateTime::local(2030, 1, 1));
    putDoc(QStringLiteral("shopTaxBuyers"), shop,
           {{"buyers", Json::array({local.toJson(), newer.toJson(), noTaxId.toJson()})}});
    const TaxBuyerCloudSyncResult r = cloud.run(buyers().pullFromCloud(shop));
    // The 3 counts the rows read from the document, before the merge leaves one.
    EXPECT_EQ(r, (TaxBuyerCloudSyncResult{true, {}, 3}));
    EXPECT_EQ(buyers().lastCloudResult(), r);
    EXPECT_EQ(namesOf(buyers().forStore(shop)), (QStringList{QStringLiteral("คลาวด์")}));
    const auto saved = stored(QString::fromLatin1(TaxBuyerStore::kKey));
    ASSERT_EQ(saved->size(), 1u);
    EXPECT_EQ((*saved)[0]["id"], "tb_cloud");
}

TEST_F(TaxBuyerStoreTest, SearchMatchesWordsInAnyCaseAndTheTaxIdByDigits) {
    struct Entry {
        const char* name;
        const char* taxId;
        const char* address;
        const char* branch;
        const char* note;
    };
    // The first four entries hold corp in a different field each: name, address, branch and note.
    // Omega holds it nowhere.
    const Entry entries[] = {
        {"บริษัท Alpha CORP", "0105555000001", "", "", ""},
        {"Beta", "0205555000002", "12 ถนนบริษัท corp", "", ""},
        {"Gamma", "0305555000003", "", "สาขา Corp", ""},
        {"Delta", "0405555000004", "", "", "ติดต่อ บริษัท corp"},
        {"Omega", "0999999999999", "", "", ""},
    };
    for (const Entry& e : entries) {
        cloud.run(buyers().saveForStore(QString::fromUtf8(e.address), QString::fromUtf8(e.branch),
                                        QString::fromUtf8(e.name), {}, shop,
                                        QString::fromUtf8(e.taxId), QString::fromUtf8(e.note)));
        tick();
    }
    // The query is trimmed and compared without case, and the results run from the last saved to
    // the first.
    EXPECT_EQ(namesOf(buyers().search(shop, QStringLiteral(" cOrP "))),
              (QStringList{"Delta", "Gamma", "Beta", QStringLiteral("บริษัท Alpha CORP")}));
    EXPECT_EQ(namesOf(buyers().search(shop, QStringLiteral("บริษัท"))),
              (QStringList{"Delta", "Beta", QStringLiteral("บริษัท Alpha CORP")}));
    // Reduced to its digits, 0105 occurs only in the first entry's tax id.
    EXPECT_EQ(namesOf(buyers().search(shop, QStringLiteral("0105-"))),
              (QStringList{QStringLiteral("บริษัท Alpha CORP")}));
    EXPECT_EQ(buyers().search(shop, QString()).size(), 5);
    EXPECT_TRUE(buyers().search(kOtherShop, QString()).isEmpty());
}

}  // namespace
