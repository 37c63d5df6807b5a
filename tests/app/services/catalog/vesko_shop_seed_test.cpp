/*
 * Takes a shop's seed document, a gzipped and base64-encoded product CSV with its digest and row
 * count, through decoding, loading and the catalog boot. seedDoc builds a consistent document, and
 * tests damage one part of it to reach a given check. The decoder is called directly first, then
 * through the loader with a cloud read the test supplies and a copy kept in preferences, then
 * through the bootstrap of a signed-in shop. The boot fixture builds on the loader fixture, so a
 * boot test puts its document in the cloud before it starts the run.
 */
#include "app/services/catalog/vesko_shop_seed.h"

#include <gtest/gtest.h>

#include "app/core/providers/app_cells.h"
#include "app/domain/build_settings.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/vesko_layout_aliases.h"
#include "catalog_bootstrap_test_support.h"
#include "platform/compress/gzip.h"
#include "platform/crypto/crypto.h"

namespace korvanta::testing {
namespace {

// Used as the document's storeId, as the signed-in shop and as the document's name in the seed
// collection, so the three agree unless a case changes one of them.
const QString kPartner = QString::fromLatin1(settings::kPartnerStoreId);

// With no rows the join is empty, so the text is the header line followed by a blank line, which
// the no-rows case uses.
QString csvOf(const QStringList& rows) {
    return ProductCsv::headers().join(u',') + u'\n' + rows.join(u'\n') + u'\n';
}

// A seed document of the given file; the row count and digest as given or
// made to match.
platform::Json seedDoc(const QString& csv, std::optional<qint64> rowCount = std::nullopt,
                       QByteArray packed = {}) {
    // The digest covers these unpacked bytes and not the gzip, so a payload has to be inflated
    // before it can be compared.
    const QByteArray bytes = csv.toUtf8();
    platform::Json d = platform::Json::object();
    d["storeId"] = kPartner.toStdString();
    d["schema"] = kVeskoSeedSchema;
    // Bytes passed in replace the gzip alone. The digest and the default row count still come from
    // csv, so a caller who packs something else must set the digest too.
    if (packed.isEmpty()) packed = platform::gzipCompress(bytes);
    d["gzipBase64"] = platform::crypto::base64Encode(packed).toStdString();
    d["csvSha256"] = platform::crypto::sha256Hex(bytes).toStdString();
    // value_or evaluates its argument even when a count was given, so csv must be parseable in
    // each call. The empty text passed for the oversized document is, and yields no rows.
    d["rowCount"] = rowCount.value_or(qint64(ProductCsv::parse(csv).size()));
    return d;
}

const QString kTwoRows = csvOf({QStringLiteral("น้ำดื่ม,8850001,10,6,Drink,ขวด,24,1"),
                                QStringLiteral("ขนม,8850002,15,9,Snack,ซอง,12,0")});

// Each bad case breaks one property of an otherwise consistent document, so the message tells
// which group of checks stopped it: shop and schema, payload size, unpacking and digest, or the
// rows.
TEST(VeskoSeedDecode, ChecksTheDocumentInOrder) {
    const QString mismatch = QStringLiteral("แคตตาล็อกไม่ตรงร้าน");
    const QString size = QStringLiteral("ขนาดแคตตาล็อกไม่ถูกต้อง");
    const QString unchecked = QStringLiteral("ตรวจสอบไฟล์สินค้าไม่ผ่าน");
    const QString rows = QStringLiteral("ข้อมูลสินค้าไม่ครบหรือไม่ถูกต้อง");
    const platform::Json good = seedDoc(kTwoRows);
    // Changes a copy of good, so one case's edit does not reach the next.
    auto with = [&good](const char* key, platform::Json value) {
        platform::Json d = good;
        d[key] = std::move(value);
        return d;
    };
    // Zeros far past the size limit pack into a few kilobytes.
    const QByteArray zeros(kVeskoSeedMaxBytes + 1, '0');
    // The digest matches the zeros and the count of 1 fits the single row such text would give, so
    // the size limit is what is left to reject it. With the digest of the empty text the case
    // would fail for the wrong reason.
    const platform::Json bomb = [&] {
        platform::Json d = seedDoc(QString(), 1, platform::gzipCompress(zeros));
        d["csvSha256"] = platform::crypto::sha256Hex(zeros).toStdString();
        return d;
    }();
    struct Case {
        const char* name;
        platform::Json doc;
        QString error;  // empty: decodes
    };
    // Some cases sit close to valid input. AAAA is proper base64 for three zero bytes, which is no
    // gzip header. 2.0 equals the real count but is a JSON float, not an integer. 1e999 reads as
    // infinity, which the CSV parser keeps, so the decoder has to refuse it. The two negative
    // amounts also parse, and their row counts match.
    const Case cases[] = {
        {"valid", good, {}},
        {"another shop", with("storeId", "0811111111"), mismatch},
        {"another schema", with("schema", "catalog_seed_v2"), mismatch},
        {"no payload", with("gzipBase64", 5), size},
        {"payload too long", with("gzipBase64", std::string(kVeskoSeedMaxBase64 + 4, 'A')), size},
        {"not base64", with("gzipBase64", "@@@@"), unchecked},
        {"not gzip", with("gzipBase64", "AAAA"), unchecked},
        {"digest mismatch", with("csvSha256", std::string(64, '0')), unchecked},
        {"inflates past the limit", bomb, unchecked},
        {"row count off", with("rowCount", 3), rows},
        {"row count not integer", with("rowCount", 2.0), rows},
        {"no rows", seedDoc(csvOf({}), 0), rows},
        {"negative price", seedDoc(csvOf({QStringLiteral("ขนม,1,-1,0,,,0,")})), rows},
        {"negative cost", seedDoc(csvOf({QStringLiteral("ขนม,1,1,-2,,,0,")})), rows},
        {"infinite stock", seedDoc(csvOf({QStringLiteral("ขนม,1,1,0,,,1e999,")})), rows},
    };
    for (const Case& c : cases) {
        // Stays empty when nothing is thrown, so the one comparison at the end covers both
        // outcomes: a good case must not throw, and a bad case that decodes is caught as a missing
        // message.
        QString error;
        try {
            const QList<ProductCsvRow> got = decodeVeskoCatalogSnapshot(c.doc);
            EXPECT_EQ(got.size(), 2) << c.name;
        } catch (const platform::FormatError& e) {
            error = e.message();
        }
        EXPECT_EQ(error, c.error) << c.name;
    }
}

// Runs the loader with a cloud answer chosen by the test, beside the preferences entry that holds
// the device copy.
class VeskoSeedTest : public BootstrapTest {
protected:
    const QString key = QString::fromLatin1(kVeskoSnapshotKey);
    // A coroutine lambda's captures live in the lambda and not in the coroutine. This body reads
    // doc without suspending first, so the document is copied out while the lambda is still there.
    VeskoSeedCloudRead answer(std::optional<platform::Json> doc) {
        return [doc]() -> QCoro::Task<std::optional<platform::Json>> { co_return doc; };
    }
    // Returns the pending load whether or not it finished in time, so callers assert done before
    // they read value or error.
    std::shared_ptr<Pending<QList<ProductCsvRow>>> load(VeskoSeedCloudRead read,
                                                        std::optional<QString> id = {}) {
        auto p = start(loadVeskoProductRows(cloud.ctx(), std::move(read), std::move(id)));
        // Documents are decoded on a worker thread.
        waitUntil([&p] { return p->done; });
        return p;
    }
    // Stores the document as given, without checks. A failed assertion leaves this helper but not
    // the calling test.
    void keepOnDevice(const platform::Json& doc) {
        ASSERT_TRUE(cloud.run(prefs().setString(key, platform::jsonDump(doc))));
    }
};

// The four loads share one preferences entry, so their order matters: the first stores the
// document that the second falls back on.
TEST_F(VeskoSeedTest, KeepsOnlyACheckedCloudDocumentAndFallsBackToTheDeviceCopy) {
    const platform::Json fresh = seedDoc(kTwoRows);
    auto got = load(answer(fresh));
    ASSERT_TRUE(got->done);
    EXPECT_EQ(got->value->size(), 2);
    EXPECT_EQ(stored(key), fresh);

    // Holds one row where the stored document has two, so a size of 2 after the next load shows
    // that the rows came from the device.
    platform::Json damaged = seedDoc(csvOf({QStringLiteral("อื่น,9,1,1,,,1,")}));
    damaged["csvSha256"] = std::string(64, 'f');
    got = load(answer(damaged));
    ASSERT_TRUE(got->done);
    EXPECT_EQ(got->value->size(), 2);
    EXPECT_EQ(stored(key), fresh);

    // Only the exact partner id reads the device copy.
    got = load(answer(damaged), QStringLiteral(" ") + kPartner);
    ASSERT_TRUE(got->done);
    EXPECT_EQ(errorOf(got->error),
              QStringLiteral("ยังไม่มีข้อมูลสินค้าในเครื่อง กรุณาเชื่อมต่ออินเทอร์เน็ตแล้วลองอีกครั้ง"));

    // The document passes its own checks but belongs to the partner, so asking for another id
    // fails with the shop mismatch and not with the message about having no data on the device.
    got = load(answer(fresh), QStringLiteral("0811111111"));
    ASSERT_TRUE(got->done);
    EXPECT_EQ(errorOf(got->error), QStringLiteral("FormatException: แคตตาล็อกไม่ตรงร้าน"));
}

TEST_F(VeskoSeedTest, AHungCloudReadGivesUpAfterFiveSeconds) {
    keepOnDevice(seedDoc(kTwoRows));
    platform::Completer<std::optional<platform::Json>> hung;
    auto got = start(
        loadVeskoProductRows(cloud.ctx(), [hung]() -> QCoro::Task<std::optional<platform::Json>> {
            return platform::runOwned([hung]() -> QCoro::Task<std::optional<platform::Json>> {
                co_return co_await hung;
            });
        }));
    // One millisecond before the limit the load is still pending, and the next one ends the wait.
    // The device copy is then decoded on a worker thread, so done is awaited below and not
    // expected at once.
    cloud.advance(kVeskoSeedReadTimeoutMs - 1);
    EXPECT_FALSE(got->done);
    cloud.advance(1);
    ASSERT_TRUE(waitUntil([&got] { return got->done; }));
    EXPECT_EQ(got->value->size(), 2);
    // Lets the suspended read run to its end while the fixture still exists, after the load has
    // already given its result.
    hung.complete(std::nullopt);
    cloud.advance(0);
}

class VeskoShopBootTest : public VeskoSeedTest {
protected:
    void SetUp() override {
        BootstrapTest::SetUp();
        signIn(kPartner);
    }
    // Must run before the bootstrap starts, since the boot reads the document at this path.
    void putSeed(const platform::Json& doc) {
        cloud.put(QLatin1String(kVeskoSeedCollection) + u'/' + kPartner, doc);
    }
};

// The four rows become three products and two categories. Barcode 8850001 occurs twice and the
// later row wins, while Snack, snack with spaces and SNACK fold into one category that keeps the
// first spelling.
TEST_F(VeskoShopBootTest, SeedsProductsAndCategoriesFromTheCloudDocument) {
    putSeed(seedDoc(csvOf({
        QStringLiteral("ขนมเก่า,8850001,10,5,Snack,,3,"),
        QStringLiteral("ขนมใหม่,8850001,12,6, snack ,ซอง,4,1"),
        QStringLiteral("ขนมกล่อง,8850002,20,10,SNACK,กล่อง,5,0"),
        QStringLiteral("น้ำ,,7,3,Drink,ขวด,9,"),
    })));
    QStringList steps;
    cloud.run(bootstrap(std::nullopt, [&steps](const QString& s) { steps << s; }));
    // Waits for the member load as well as readiness, because the last expectation counts that
    // load.
    waitUntil([this] { return cells().read(catalogReadyProvider) && loads->members == 1; });

    EXPECT_EQ(cells().read(catalogBootstrapErrorProvider), std::nullopt);
    ASSERT_TRUE(cells().read(catalogReadyProvider));
    EXPECT_EQ(steps, QStringList({QStringLiteral("กำลังเตรียมแคตตาล็อก…"),
                                  QStringLiteral("กำลังโหลดสินค้าจากไฟล์ร้าน…")}));
    const QList<Category> cats = cells().read(categoriesProvider);
    ASSERT_EQ(cats.size(), 2);
    EXPECT_EQ(cats[0].name, QStringLiteral("Snack"));
    EXPECT_EQ(cats[0].sortOrder, 10);
    // The id is made from the trimmed lower-case name, so the three spellings share it.
    EXPECT_EQ(cats[0].id, stableVeskoCategoryId(QStringLiteral("snack"), kPartner));
    EXPECT_EQ(cats[1].name, QStringLiteral("Drink"));
    EXPECT_EQ(cats[1].sortOrder, 20);

    const CatalogIndex& index = cells().read(catalogIndexProvider);
    EXPECT_EQ(index.length(), 3);
    // A product with a barcode gets its id from the barcode, with the name left empty. The water
    // row has no barcode, so its name takes that place below.
    const std::optional<Product> later =
        index.byId(stableVeskoProductId(QStringLiteral("8850001"), {}, kPartner));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->name, QStringLiteral("ขนมใหม่"));
    EXPECT_EQ(later->categoryName, QStringLiteral("Snack"));
    EXPECT_TRUE(later->hasVat);
    EXPECT_FALSE(later->vatExempt);
    EXPECT_FALSE(later->showOnCashier);
    const std::optional<Product> water =
        index.byId(stableVeskoProductId({}, QStringLiteral("น้ำ"), kPartner));
    ASSERT_TRUE(water);
    EXPECT_TRUE(water->barcodes.isEmpty());
    // A blank VAT cell sets neither flag, unlike the 1 that made the product above a VAT item.
    EXPECT_FALSE(water->hasVat || water->vatExempt);
    // The log counts the rows read, so it says 4 although the index holds 3 products.
    EXPECT_TRUE(log.contains(
        QStringLiteral("vesko products seeded: 4 skus, 2 cats · patches=0 → ร้านทดสอบ")));
    EXPECT_EQ(loads->members, 1);
}

TEST_F(VeskoShopBootTest, ADocumentFailingItsChecksWithoutADeviceCopyFailsTheBoot) {
    platform::Json doc = seedDoc(kTwoRows);
    doc["csvSha256"] = std::string(64, '0');
    putSeed(doc);
    cloud.run(bootstrap());
    waitUntil([this] { return cells().read(catalogBootstrapErrorProvider).has_value(); });
    EXPECT_FALSE(cells().read(catalogReadyProvider));
    EXPECT_EQ(cells().read(catalogBootstrapErrorProvider),
              QStringLiteral("โหลดข้อมูลสินค้าของร้านไม่สำเร็จ กรุณาตรวจการเชื่อมต่อแล้วลองอีกครั้ง"));
    // The rejected document must not be stored, or a later boot would find it as its device copy.
    EXPECT_EQ(prefs().getString(key), std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("applyVeskoShopSeed failed: ")));
}

TEST_F(VeskoShopBootTest, ASessionChangeDuringTheFirstYieldStopsBeforeTheIndexIsFilled) {
    QList<ProductCsvRow> rows;
    for (int i = 0; i < 500; ++i) {
        ProductCsvRow r;
        r.name = QStringLiteral("สินค้า %1").arg(i);
        // Barcodes run from 8850000 to 8850499, so no two rows merge into one product.
        r.barcode = QString::number(8850000 + i);
        r.category = QStringLiteral("Snack");
        rows << r;
    }
    // Minus one means the rows are not loaded yet. The loader sets 0, and from then on the value
    // counts the calls to showing.
    auto loaded = std::make_shared<int>(-1);
    cells().read(veskoCatalogRowsLoaderProvider) =
        [rows, loaded](VeskoSeedCloudRead, QString) -> QCoro::Task<QList<ProductCsvRow>> {
        *loaded = 0;
        co_return rows;
    };
    // Checks after the rows: after the load, after the image cache, after
    // the first yield; the session changes at the last.
    auto* self = this;
    // Calls before the load leave the counter alone, and the third one after it clears the
    // session. The answer is true even then, so the run has to notice the changed session itself.
    auto showing = [self, loaded] {
        if (*loaded >= 0 && ++*loaded == 3) self->cells().set(sessionProvider, SessionPtr());
        return true;
    };
    // A copy, so the run keeps its session data after the provider is cleared.
    const StoreSession s = *cells().read(sessionProvider);
    const CatalogBootstrapRun run = cells().read(catalogBootstrapCoordinatorProvider).begin(s);
    cloud.run(bootstrapCatalog(CentralSyncCaller(cloud.ctx(), showing), s, run, {},
                               platform::SharedTask<void>()));
    cloud.advance(100);
    // Exactly 3 shows that the run stopped there, since a further check would have raised the
    // count.
    EXPECT_EQ(*loaded, 3);
    EXPECT_EQ(cells().read(catalogIndexProvider).length(), 0);
    EXPECT_TRUE(cells().read(categoriesProvider).isEmpty());
    EXPECT_FALSE(cells().read(catalogReadyProvider));
    // Being overtaken by a session change is not reported as a failed boot.
    EXPECT_EQ(cells().read(catalogBootstrapErrorProvider), std::nullopt);
}

}  // namespace
}  // namespace korvanta::testing
