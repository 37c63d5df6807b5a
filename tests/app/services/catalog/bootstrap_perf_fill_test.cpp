// Large fills done in slices must leave the catalog exactly as one pass would.

#include <gtest/gtest.h>

#include "app/core/providers/app_cells.h"
#include "app/domain/build_settings.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/catalog/vesko_shop_seed.h"
#include "catalog_bootstrap_test_support.h"
#include "platform/async/workers.h"

namespace korvanta::testing {
namespace {

const QString kPartner = QString::fromLatin1(settings::kPartnerStoreId);

Product item(const QString& id, const QString& name, const QString& barcode, const QString& cat) {
    Product p;
    p.id = id;
    p.name = name;
    p.barcodes = {barcode};
    p.categoryId = cat;
    return p;
}

QStringList idsOf(const QList<Product>& products) {
    QStringList ids;
    for (const Product& p : products) ids << p.id;
    return ids;
}

// A catalog large enough to be freed on a worker, replaced by a small one:
// nothing of the old one may still answer a look-up or a search.
TEST(BootstrapPerfIndexReplace, ALargeCatalogReplacedLeavesNoTraceInAnyLookUp) {
    QList<Product> large;
    for (int i = 0; i < 6000; ++i)
        large << item(QStringLiteral("old%1").arg(i), QStringLiteral("ของเก่า %1").arg(i),
                      QStringLiteral("77%1").arg(100000 + i), QStringLiteral("c%1").arg(i % 7));
    const QList<Product> small = {
        item(QStringLiteral("a"), QStringLiteral("ของใหม่ ก"), QStringLiteral("8851"),
             QStringLiteral("c1")),
        item(QStringLiteral("b"), QStringLiteral("ของใหม่ ข"), QStringLiteral("0778851"),
             QStringLiteral("c1")),
    };

    CatalogIndex replaced;
    replaced.replaceAll(large);
    replaced.replaceAll(small);
    CatalogIndex fresh;
    fresh.replaceAll(small);

    EXPECT_EQ(idsOf(replaced.products()), idsOf(fresh.products()));
    EXPECT_FALSE(replaced.byId(QStringLiteral("old3")));
    EXPECT_FALSE(replaced.byBarcode(QStringLiteral("77100003")));
    EXPECT_EQ(idsOf(replaced.byCategory(QStringLiteral("c1"))),
              QStringList({QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_TRUE(replaced.byCategory(QStringLiteral("c2")).isEmpty());
    for (const QString& query :
         {QStringLiteral("ของ"), QStringLiteral("เก่า"), QStringLiteral("7788"),
          QStringLiteral("old"), QStringLiteral("8851")})
        EXPECT_EQ(idsOf(replaced.search(query)), idsOf(fresh.search(query))) << query.toStdString();
    platform::waitForWorkers();
}

class BootstrapPerfSeedTest : public BootstrapTest {
protected:
    void SetUp() override {
        BootstrapTest::SetUp();
        signIn(kPartner);
    }
};

// Enough rows that the fill is cut into several slices. Pairs of rows share
// a barcode key through leading zeros, and the last row repeats the first
// product's barcode: the key goes to whichever was upserted last.
TEST_F(BootstrapPerfSeedTest, ASeedFilledInSlicesKeepsRowOrderAndLastClaims) {
    constexpr int kRows = 6000;
    QList<ProductCsvRow> rows;
    for (int i = 0; i < kRows; ++i) {
        ProductCsvRow r;
        r.name = QStringLiteral("สินค้า %1").arg(i);
        r.barcode =
            i % 2 == 0 ? QStringLiteral("0%1").arg(1000000 + i) : QString::number(1000000 + i - 1);
        r.category = QStringLiteral("หมวด %1").arg(i % 5);
        r.stock = i;
        rows << r;
    }
    ProductCsvRow again = rows.first();
    again.name = QStringLiteral("สินค้าแรก ชื่อใหม่");
    again.stock = -1;
    rows << again;
    cells().read(veskoCatalogRowsLoaderProvider) =
        [rows](VeskoSeedCloudRead, QString) -> QCoro::Task<QList<ProductCsvRow>> {
        co_return rows;
    };

    cloud.run(bootstrap());
    ASSERT_TRUE(waitUntil([this] { return cells().read(catalogReadyProvider); }));

    const CatalogIndex& index = cells().read(catalogIndexProvider);
    ASSERT_EQ(index.length(), kRows);
    const QList<Product>& all = index.products();
    // The repeated product keeps its place and takes the later row.
    EXPECT_EQ(all.first().name, again.name);
    EXPECT_EQ(all.at(1).name, QStringLiteral("สินค้า 1"));
    EXPECT_EQ(all.last().name, QStringLiteral("สินค้า %1").arg(kRows - 1));
    EXPECT_EQ(index.byBarcode(QStringLiteral("1000000"))->name, again.name);
    EXPECT_EQ(index.byBarcode(QStringLiteral("1000002"))->name, QStringLiteral("สินค้า 3"));
    EXPECT_EQ(index.byBarcode(QStringLiteral("01000002"))->name, QStringLiteral("สินค้า 2"));
    EXPECT_EQ(index.byCategory(all.at(7).categoryId.value_or(QString())).size(), kRows / 5);
    EXPECT_EQ(cells().read(stockLedgerProvider).of(all.first().id), -1);
    EXPECT_EQ(cells().read(stockLedgerProvider).of(all.at(3).id), 3);

    // The same products in one pass give the same search answers.
    CatalogIndex onePass;
    onePass.bindStore(kPartner);
    onePass.replaceAll(all);
    for (const QString& query :
         {QStringLiteral("สินค้า 59"), QStringLiteral("100012"), QStringLiteral("ชื่อใหม่")})
        EXPECT_EQ(idsOf(index.search(query)), idsOf(onePass.search(query))) << query.toStdString();
    // Ends the background work after ready, which has nothing to show here.
    cells().set(sessionProvider, SessionPtr());
}

}  // namespace
}  // namespace korvanta::testing
