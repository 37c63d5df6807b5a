/*
 * Drives PlatformStore through its first start, the seed load, the pull of approved items and the
 * shop registry, on a test engine whose clock, delays, hangs and offline state the tests control.
 * SetUp puts a counting wrapper in front of the engine's database before store() builds the store,
 * so a pull can be judged by how many queries it sent. Results are read from the store's lists,
 * from the preference keys it writes, and from the query and notification counts. Tests that need
 * untouched preferences for each case build an engine of their own inside the loop.
 */
#include "app/services/platform/platform_store.h"

#include <QRegularExpression>

#include "app/services/platform/central_seed.h"
#include "app/services/sync/cloud/cloud_test_support.h"
#include "platform/prefs/preference_store.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

// A gzip stream of bytes, made without the code under test: qCompress gives
// a zlib stream (a 4-byte length, a 2-byte header, raw deflate, Adler-32),
// whose deflate part goes between a gzip header and trailer.
quint32 crc32Of(const QByteArray& data) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char ch : data) {
        // The cast matters where char is signed: a byte such as 0xFF would otherwise widen to
        // 0xFFFFFFFF and flip the upper 24 bits too.
        crc ^= quint8(ch);
        // The subtraction turns the low bit into a mask, all ones for 1 and zero for 0, so the
        // polynomial is mixed in only when a set bit is shifted out.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray gzip(const QByteArray& data) {
    const QByteArray z = qCompress(data, 6);
    // The length is given because the header contains zero bytes. Without it the text would end
    // after the first three.
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    // Skips the 4-byte length and 2-byte zlib header in front, and leaves out the 4-byte Adler-32
    // at the end: 6 + 4 = 10 bytes fewer than z.
    out.append(z.mid(6, z.size() - 10));
    auto le32 = [&out](quint32 v) {
        // Lowest byte first, as the gzip trailer wants it: 5000 is 0x1388 and is written as 88 13
        // 00 00.
        for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xFF));
    };
    // The trailer holds the checksum first and then the length, both taken from the uncompressed
    // data.
    le32(crc32Of(data));
    le32(quint32(data.size()));
    return out;
}

PlatformStore::SeedSource seedOf(const QByteArray& json) {
    // Compressed once and captured by value, so the source can be called again after this function
    // has returned.
    const QByteArray bytes = gzip(json);
    return [bytes] { return bytes; };
}

// The first entry uses the short keys and the second the long ones. Only the second has a picture,
// so a catalog made from this seed has an image count of 1.
const QByteArray kSeed = R"([
  {"i": "880001", "n": "น้ำดื่มจากชุดตั้งต้น", "u": "ขวด", "c": "เครื่องดื่ม"},
  {"id": "880002", "name": "สบู่ก้อน", "imageUrl": "https://img.example/soap.jpg"}
])";

const QString kApproved = QStringLiteral("centralCatalogApproved/");

QStringList idsOf(const QList<CentralProduct>& items) {
    QStringList out;
    for (const CentralProduct& p : items) out.append(p.id);
    return out;
}

template <typename R>
QStringList idsOfRecords(const QList<R>& items) {
    QStringList out;
    for (const R& r : items) out.append(r.id);
    return out;
}

// Returns the first match, so where an id occurs twice the earlier item is the one checked.
std::optional<CentralProduct> itemOf(const QList<CentralProduct>& items, const QString& id) {
    for (const CentralProduct& p : items)
        if (p.id == id) return p;
    return std::nullopt;
}

// The cloud client as the store sees it, counting the queries that reach it.
class CountingCloud : public CloudDatabase {
public:
    explicit CountingCloud(std::shared_ptr<CloudDatabase> inner) : inner_(std::move(inner)) {}
    int queries = 0;

    // Document reads, writes, transactions and listeners pass straight through and leave the count
    // alone.
    QCoro::Task<CloudDocumentSnapshot> getDocument(const QString& path,
                                                   CloudGetSource source) override {
        return inner_->getDocument(path, source);
    }
    QCoro::Task<CloudQuerySnapshot> getQuery(const CloudQueryShape& query,
                                             CloudGetSource source) override {
        // Counted before the call is passed on, so a query that then fails offline or hangs is
        // included.
        ++queries;
        // Runs for each query that passes through the wrapper, so a pull answered from the local
        // cache would fail whichever test made it.
        EXPECT_EQ(source, CloudGetSource::Server);
        return inner_->getQuery(query, source);
    }
    QCoro::Task<void> write(CloudWrite w) override { return inner_->write(std::move(w)); }
    QCoro::Task<void> commitBatch(std::vector<CloudWrite> writes) override {
        return inner_->commitBatch(std::move(writes));
    }
    QCoro::Task<void> runTransactionBody(CloudTransactionBody body,
                                         CloudTransactionOptions options) override {
        return inner_->runTransactionBody(std::move(body), options);
    }
    CloudListenerRegistration listenDocument(const QString& path, CloudDocumentListener onSnapshot,
                                             CloudErrorListener onError) override {
        return inner_->listenDocument(path, std::move(onSnapshot), std::move(onError));
    }
    CloudListenerRegistration listenQuery(const CloudQueryShape& query,
                                          CloudQueryListener onSnapshot,
                                          CloudErrorListener onError) override {
        return inner_->listenQuery(query, std::move(onSnapshot), std::move(onError));
    }

private:
    std::shared_ptr<CloudDatabase> inner_;
};

// One engine with a cloud client and a store on a seed of the test's own.
class PlatformStoreTest : public ::testing::Test {
protected:
    // The wrapper keeps the original database as its inner one and takes its place in the client.
    // This has to happen before a store sends its first query, or that query would go uncounted.
    void SetUp() override {
        counting = std::make_shared<CountingCloud>(cloud.client->database);
        cloud.client->database = counting;
    }
    // The seed matters only on the first call in a test. Later calls return the same store and
    // ignore the argument, so a test with its own seed must pass it the first time.
    PlatformStore& store(PlatformStore::SeedSource seed = seedOf(kSeed)) {
        if (!store_) {
            store_ = std::make_unique<PlatformStore>(cloud.ctx(), std::move(seed));
            // Connected after construction, so the count covers only what the store announces from
            // here on.
            QObject::connect(store_.get(), &ChangeNotifier::changed, [this] { ++notifications; });
        }
        return *store_;
    }
    PreferenceStore& prefs() { return *cloud.fixture->prefs; }
    // A missing key gives a default Json instead of a failure, so the size checks in the tests
    // then report the mismatch.
    Json stored(const char* key) {
        const auto text = prefs().getString(QLatin1String(key));
        return text ? jsonParse(*text) : Json();
    }
    void approve(const QString& id, Json data) { cloud.put(kApproved + id, data); }
    template <typename T>
    T run(QCoro::Task<T> task) {
        return cloud.run(std::move(task));
    }

    CloudEngine cloud;
    std::shared_ptr<CountingCloud> counting;
    int notifications = 0;
    // As the last member it is destroyed first, while the engine and the counter it works with
    // still exist.
    std::unique_ptr<PlatformStore> store_;
};

}  // namespace

// ---- first start ----------------------------------------------------------------

TEST_F(PlatformStoreTest, FirstStartOfflineTakesTheSampleRegistryAndTheSeed) {
    // Set before hydrate, so the pull that hydrate makes fails and the lists can only come from
    // the device.
    cloud.db->setOffline(true);
    PlatformStore& s = store();
    run(s.hydrate());

    EXPECT_EQ(idsOfRecords(s.shops()).size(), 4);
    EXPECT_TRUE(idsOfRecords(s.shops()).contains(QLatin1String(settings::kPartnerStoreId)));
    // The sample registry is written to the preferences too, not just held in memory.
    EXPECT_EQ(stored(PlatformStore::kShopsKey).size(), 4u);
    EXPECT_EQ(stored(PlatformStore::kBranchesKey).size(), 4u);
    EXPECT_EQ(idsOf(s.centralProducts()), (QStringList{"880001", "880002"}));
    EXPECT_EQ(s.centralImageCount(), 1);
    EXPECT_EQ(prefs().getInt(QLatin1String(PlatformStore::kSeedVersionKey)), 3);
    // A catalog taken from the seed is not copied into the preferences. Only the seed version is
    // recorded, in contrast to the built-in items of the next test.
    EXPECT_FALSE(prefs().containsKey(QLatin1String(PlatformStore::kCatalogKey)));
    EXPECT_FALSE(prefs().containsKey(QLatin1String(PlatformStore::kApprovedKey)));
    EXPECT_GT(notifications, 0);

    // The failed pull set no pull time: the next refresh asks again at once.
    const int before = counting->queries;
    EXPECT_EQ(before, 1);
    run(s.refreshApprovedCatalog());
    EXPECT_EQ(counting->queries, 2);
    // Hydrate ran once.
    run(s.hydrate());
    EXPECT_EQ(counting->queries, 2);
}

TEST_F(PlatformStoreTest, ASeedThatYieldsNothingGivesTheBuiltInItemsAndStoresThem) {
    cloud.db->setOffline(true);
    struct Case {
        const char* name;
        PlatformStore::SeedSource seed;
    };
    const Case cases[] = {
        {"empty list", seedOf("[]")},
        {"not gzip", [] { return QByteArray("[]"); }},
        {"missing asset", []() -> QByteArray { throw StateError(QStringLiteral("gone")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh engine for each case, so the catalog one case stores cannot be found by the
        // next.
        CloudEngine engine;
        engine.db->setOffline(true);
        PlatformStore s(engine.ctx(), c.seed);
        engine.run(s.hydrate());
        const QList<CentralProduct> items = s.centralProducts();
        ASSERT_EQ(items.size(), 4);
        const std::optional<CentralProduct> c3 = itemOf(items, QStringLiteral("c3"));
        ASSERT_TRUE(c3);
        EXPECT_EQ(c3->name, QStringLiteral("ไข่ไก่เบอร์ 2"));
        EXPECT_EQ(c3->category, QStringLiteral("ของสด"));
        EXPECT_EQ(c3->unit, QStringLiteral("ฟอง"));
        // Built-in items have no barcode and no update time, unlike seed items, which take their
        // id as barcode and the load time as stamp. That tells the two sources apart.
        EXPECT_TRUE(c3->barcode.isEmpty());
        EXPECT_FALSE(c3->updatedAt);
        const auto text =
            engine.fixture->prefs->getString(QLatin1String(PlatformStore::kCatalogKey));
        ASSERT_TRUE(text);
        EXPECT_EQ(jsonParse(*text).size(), 4u);
        // No seed version is recorded when the seed gave no items.
        EXPECT_FALSE(
            engine.fixture->prefs->containsKey(QLatin1String(PlatformStore::kSeedVersionKey)));
    }
}

TEST_F(PlatformStoreTest, StoredRegistryGetsThePartnerShopAndLosesTheRetiredOne) {
    const QString partner = QLatin1String(settings::kPartnerStoreId);
    const QString retired = QLatin1String(settings::kPartnerLegacyStoreId);
    Json shops = Json::array();
    for (const QString& id : {QStringLiteral("store_own"), retired}) {
        PlatformShop shop;
        shop.id = id;
        shop.name = id;
        shops.push_back(shop.toJson());
    }
    // An entry that is not an object must be dropped without losing its neighbours. Of the three
    // entries this one and the retired shop go and the partner shop is added, which leaves two.
    shops.push_back(Json("not a shop"));
    PlatformBranch branch;
    branch.id = QStringLiteral("br_own");
    branch.shopId = QStringLiteral("store_own");
    branch.isHeadquarters = true;
    run(prefs().setString(QLatin1String(PlatformStore::kShopsKey), jsonDump(shops)));
    run(prefs().setString(QLatin1String(PlatformStore::kBranchesKey),
                          jsonDump(Json::array({branch.toJson()}))));
    run(prefs().setString(QLatin1String(PlatformStore::kSettingsKey),
                          QStringLiteral(R"({"platformName":"แพลตฟอร์ม","maintenanceMode":true})")));

    PlatformStore& s = store();
    run(s.hydrate());
    QStringList ids = idsOfRecords(s.shops());
    // Sorted so that the check does not depend on where in the list the partner shop is inserted.
    ids.sort();
    EXPECT_EQ(ids, (QStringList{partner, QStringLiteral("store_own")}));
    EXPECT_EQ(stored(PlatformStore::kShopsKey).size(), 2u);
    EXPECT_EQ(idsOfRecords(s.branches()), QStringList{QStringLiteral("br_own")});
    EXPECT_EQ(s.settings().platformName, QStringLiteral("แพลตฟอร์ม"));
    EXPECT_TRUE(s.settings().maintenanceMode);
}

TEST_F(PlatformStoreTest, AnUnreadableKeyLeavesTheOthersAsStored) {
    PlatformBranch branch;
    branch.id = QStringLiteral("br_own");
    branch.shopId = QStringLiteral("store_own");
    // Valid JSON, but an object where a list is expected. The shops fall back to the four samples.
    run(prefs().setString(QLatin1String(PlatformStore::kShopsKey), QStringLiteral("{}")));
    run(prefs().setString(QLatin1String(PlatformStore::kBranchesKey),
                          jsonDump(Json::array({branch.toJson()}))));
    PlatformStore& s = store();
    run(s.hydrate());
    EXPECT_EQ(s.shops().size(), 4);
    EXPECT_EQ(idsOfRecords(s.branches()), QStringList{QStringLiteral("br_own")});
    // The one stored branch is still there: replacing the shops must not write the sample branches
    // over it.
    EXPECT_EQ(stored(PlatformStore::kBranchesKey).size(), 1u);
}

// ---- seed -------------------------------------------------------------------------

TEST_F(PlatformStoreTest, SeedEntriesAreReadByShortThenLongKeys) {
    // A short key wins over its long form, even when empty: in s1 the empty g hides imageUrl. A
    // null short key counts as missing, so l1 is read from id and name. Entries without an id or
    // with an empty name are skipped.
    const QByteArray json = R"([
      {"i": "a1", "n": ""},
      {"n": "ไม่มีรหัส"},
      "not an entry",
      {"i": "u1", "n": "หน่วยขีด", "u": "-"},
      {"i": "u2", "n": "หน่วยว่าง", "u": "  "},
      {"id": 8850999000001, "name": "รหัสตัวเลข", "unit": "แพ็ค"},
      {"i": "s1", "id": "long", "n": "สั้น", "name": "ยาว", "g": "", "imageUrl": "x"},
      {"i": null, "id": "l1", "n": null, "name": " ยาว ", "c": " ขนม "},
      {"i": "d1", "n": "ก่อน"},
      {"i": "d1", "n": "หลัง", "g": "data:image/jpeg;base64,AAAA"}
    ])";
    cloud.fixture->time.setNow(DateTime::utcOf(2026, 12, 15, 3, 0));
    PlatformStore& s = store(seedOf(json));
    // Three of the ten entries are skipped and seven are read. The result counts d1 twice, while
    // the list below holds six items because the later d1 replaces the earlier.
    EXPECT_EQ(run(s.loadTessaroSeedCatalog()), 7);
    const QList<CentralProduct> items = s.centralProductsUnsorted();
    EXPECT_EQ(idsOf(items), (QStringList{"u1", "u2", "8850999000001", "s1", "l1", "d1"}));
    // One stamp is shared by the whole load. It is the fixed clock time from above, converted to
    // local time.
    const DateTime stamp = items.first().updatedAt.value_or(DateTime());
    EXPECT_EQ(stamp, DateTime::utcOf(2026, 12, 15, 3, 0).toLocal());
    for (const CentralProduct& p : items) {
        EXPECT_EQ(p.barcode, p.id);
        EXPECT_EQ(p.updatedAt, stamp);
    }
    // A dash and a blank unit both count as no unit and get the default.
    EXPECT_EQ(itemOf(items, "u1")->unit, QStringLiteral("ชิ้น"));
    EXPECT_EQ(itemOf(items, "u2")->unit, QStringLiteral("ชิ้น"));
    EXPECT_EQ(itemOf(items, "8850999000001")->unit, QStringLiteral("แพ็ค"));
    EXPECT_EQ(itemOf(items, "s1")->name, QStringLiteral("สั้น"));
    EXPECT_FALSE(itemOf(items, "s1")->imageUrl);
    EXPECT_EQ(itemOf(items, "l1")->name, QStringLiteral("ยาว"));
    EXPECT_EQ(itemOf(items, "l1")->category, QStringLiteral("ขนม"));
    EXPECT_EQ(itemOf(items, "d1")->name, QStringLiteral("หลัง"));
    EXPECT_EQ(s.centralImageCount(), 1);
}

TEST_F(PlatformStoreTest, AFailedSeedLoadKeepsTheCatalogAndLogs) {
    QByteArray broken = gzip(kSeed);
    // The trailer is only 8 bytes long, so cutting 30 also removes the last 22 bytes of the
    // compressed data.
    broken.chop(30);
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"truncated stream", broken},
        {"not a list", gzip(R"({"i":"x","n":"y"})")},
        {"bad UTF-8", gzip("[{\"i\":\"x\",\"n\":\"\xff\xfe\"}]")},
        {"JSON syntax", gzip("[{\"i\":")},
    };
    PlatformStore& s = store();
    EXPECT_EQ(run(s.loadTessaroSeedCatalog()), 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so exactly one failure line has to come from that case
        // alone.
        LogCapture log;
        PlatformStore other(cloud.ctx(), [b = c.bytes] { return b; });
        const int before = notifications;
        // A failed load reports 0 items to its caller and does not throw.
        EXPECT_EQ(run(other.loadTessaroSeedCatalog()), 0);
        EXPECT_EQ(log.count(QStringLiteral("loadTessaroSeedCatalog failed: ")), 1);
        EXPECT_EQ(notifications, before);
    }
    // Inflating stops at the limit.
    EXPECT_THROW(gunzipLimited(gzip(QByteArray(5000, 'a')), 4096), FormatError);
    // The limit itself is still allowed: 4096 bytes pass where 5000 throw.
    EXPECT_EQ(gunzipLimited(gzip(QByteArray(4096, 'a')), 4096).size(), 4096);
}

TEST_F(PlatformStoreTest, TheBundledSeedLoads) {
    PlatformStore& s = store(PlatformStore::resourceSeed());
    const int count = run(s.loadTessaroSeedCatalog());
    // Only a lower bound and one known item are fixed here, so entries can be added to the bundled
    // seed without changing this test.
    EXPECT_GT(count, 100);
    const QList<CentralProduct> items = s.centralProducts();
    const std::optional<CentralProduct> water = itemOf(items, QStringLiteral("8850999111111"));
    ASSERT_TRUE(water);
    EXPECT_EQ(water->name, QStringLiteral("น้ำดื่ม 600ml"));
    EXPECT_EQ(water->barcode, QStringLiteral("8850999111111"));
    // centralProducts() returns the items in name order. Comparing neighbours this way round lets
    // equal names pass.
    for (qsizetype i = 1; i < items.size(); ++i) EXPECT_FALSE(items[i].name < items[i - 1].name);
}

// ---- approved items ----------------------------------------------------------------

TEST_F(PlatformStoreTest, ApprovedItemsAreLaidOverTheSeedAndCached) {
    Json doc = Json::object();
    // The same barcode as the first seed entry, under a different document id, so both items end
    // up in the list and their order can be compared.
    doc["barcode"] = "880001";
    doc["name"] = "น้ำดื่มที่อนุมัติ";
    approve(QStringLiteral("ap1"), doc);
    Json bare = Json::object();
    bare["name"] = "ไม่มีบาร์โค้ด";
    approve(QStringLiteral("ap2"), bare);
    // approvedAt is a server timestamp.
    CloudWrite stamp;
    // A merge adds the timestamp and keeps the name written just above.
    stamp.kind = CloudWrite::Kind::Merge;
    stamp.path = kApproved + QStringLiteral("ap2");
    stamp.data.set(QStringLiteral("approvedAt"),
                   CloudValue::timestamp(DateTime::utcOf(2026, 12, 1, 5, 0)));
    cloud.backend->commit({stamp});

    PlatformStore& s = store();
    run(s.hydrate());
    const QList<CentralProduct> all = s.centralProductsUnsorted();
    ASSERT_GE(all.size(), 2);
    // The approved item comes before the seed item of the same barcode.
    EXPECT_EQ(all.first().id, QStringLiteral("ap1"));
    // Both start at -1. If the seed item were missing, firstSeed would stay at -1 and the
    // comparison below would fail, since ap1 was found at index 0.
    qsizetype firstApproved = -1, firstSeed = -1;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all[i].barcode != QLatin1String("880001")) continue;
        if (all[i].id == QLatin1String("ap1") && firstApproved < 0) firstApproved = i;
        if (all[i].id == QLatin1String("880001") && firstSeed < 0) firstSeed = i;
    }
    EXPECT_LT(firstApproved, firstSeed);

    const std::optional<CentralProduct> ap2 = itemOf(all, QStringLiteral("ap2"));
    ASSERT_TRUE(ap2);
    // Without a barcode field the document id stands in, the unit gets the default, and approvedAt
    // becomes the update time in local time.
    EXPECT_EQ(ap2->barcode, QStringLiteral("ap2"));
    EXPECT_EQ(ap2->unit, QStringLiteral("ชิ้น"));
    EXPECT_EQ(ap2->updatedAt, DateTime::utcOf(2026, 12, 1, 5, 0).toLocal());
    EXPECT_EQ(stored(PlatformStore::kApprovedKey).size(), 2u);

    // The ready check reloads the thin seed and puts the approved items back
    // without pulling again within five minutes.
    run(s.ensureReady());
    // Still the one query that hydrate sent.
    EXPECT_EQ(counting->queries, 1);
    EXPECT_TRUE(itemOf(s.centralProducts(), QStringLiteral("ap1")));
    EXPECT_TRUE(itemOf(s.centralProducts(), QStringLiteral("880001")));

    // The next start has them offline from the cache.
    CloudEngine offline(cloud.backend, cloud.fixture.get());
    // This engine was given the same backend and fixture as the first, so its store finds the
    // cache the first one wrote. Being offline, it has no other source for ap2.
    offline.db->setOffline(true);
    PlatformStore again(offline.ctx(), seedOf(kSeed));
    offline.run(again.ensureReady());
    EXPECT_EQ(itemOf(again.centralProducts(), QStringLiteral("ap2"))->name,
              QStringLiteral("ไม่มีบาร์โค้ด"));
}

TEST_F(PlatformStoreTest, AFieldOfAnotherTypeFailsTheWholePull) {
    Json good = Json::object();
    good["name"] = "ดี";
    approve(QStringLiteral("a1"), good);
    Json bad = Json::object();
    bad["name"] = "เสีย";
    // A number where text is expected. One such document makes the pull fail as a whole, so the
    // correct a1 is not taken over or cached either.
    bad["unit"] = 5;
    approve(QStringLiteral("a2"), bad);

    PlatformStore& s = store();
    run(s.hydrate());
    EXPECT_FALSE(itemOf(s.centralProducts(), QStringLiteral("a1")));
    EXPECT_FALSE(prefs().containsKey(QLatin1String(PlatformStore::kApprovedKey)));
    EXPECT_EQ(counting->queries, 1);
    // A failed pull does not start the five-minute wait, so this refresh queries at once. The same
    // holds for the one after the document is mended, with no clock step in between.
    run(s.refreshApprovedCatalog());
    EXPECT_EQ(counting->queries, 2);

    // Mended, it goes through.
    bad["unit"] = "ซอง";
    approve(QStringLiteral("a2"), bad);
    run(s.refreshApprovedCatalog());
    EXPECT_EQ(itemOf(s.centralProducts(), QStringLiteral("a2"))->unit, QStringLiteral("ซอง"));
}

TEST_F(PlatformStoreTest, AnUnreadableCacheDoesNotStopThePull) {
    // JSON that breaks off in the middle. The pull still runs and replaces it with a readable list
    // of one item.
    run(prefs().setString(QLatin1String(PlatformStore::kApprovedKey), QStringLiteral("[{\"id\":")));
    Json doc = Json::object();
    doc["name"] = "ใหม่";
    approve(QStringLiteral("a1"), doc);
    PlatformStore& s = store();
    run(s.hydrate());
    EXPECT_TRUE(itemOf(s.centralProducts(), QStringLiteral("a1")));
    EXPECT_EQ(stored(PlatformStore::kApprovedKey).size(), 1u);
}

TEST_F(PlatformStoreTest, FullPagesAreFollowedByAnotherQuery) {
    struct Case {
        int documents;
        int queries;
    };
    // A page holds 500 documents, and a shorter one ends the pull. 499 therefore needs one query,
    // while 500 needs a second that comes back empty, and with 501 the second brings the last
    // document.
    for (const Case c : {Case{0, 1}, Case{499, 1}, Case{500, 2}, Case{501, 2}}) {
        SCOPED_TRACE(c.documents);
        CloudEngine engine;
        auto count = std::make_shared<CountingCloud>(engine.client->database);
        engine.client->database = count;
        std::vector<CloudWrite> writes;
        for (int i = 0; i < c.documents; ++i) {
            CloudWrite w;
            // The number is padded to four digits, so the ids sort in numeric order: d0002 comes
            // before d0010.
            w.path = kApproved + QStringLiteral("d%1").arg(i, 4, 10, QLatin1Char('0'));
            w.data.set(QStringLiteral("name"), QStringLiteral("สินค้า %1").arg(i));
            writes.push_back(std::move(w));
        }
        if (!writes.empty()) engine.backend->commit(writes);
        PlatformStore s(engine.ctx(), seedOf("[]"));
        engine.run(s.refreshApprovedCatalog());
        EXPECT_EQ(count->queries, c.queries);
        const auto text =
            engine.fixture->prefs->getString(QLatin1String(PlatformStore::kApprovedKey));
        // Even a pull that finds no documents writes the cache, as an empty list. After a failed
        // pull the key is absent.
        ASSERT_TRUE(text);
        EXPECT_EQ(jsonParse(*text).size(), size_t(c.documents));
    }
}

TEST_F(PlatformStoreTest, RefreshesShareARunningPullAndKeepFiveMinutesApart) {
    // The delay keeps the first pull in flight while the next two calls arrive.
    cloud.db->injectLatency(QStringLiteral("centralCatalogApproved"), CloudOp::Query, 1000);
    PlatformStore& s = store();
    auto first = start(s.refreshApprovedCatalog());
    auto second = start(s.refreshApprovedCatalog());
    run(s.refreshApprovedCatalog());
    // Only the third call was waited for. The first two are finished as well because all three
    // share one pull and its single query.
    EXPECT_TRUE(first->done && second->done);
    EXPECT_EQ(counting->queries, 1);

    run(s.refreshApprovedCatalog());
    // Four minutes after the pull a refresh is still held back. The extra minute below brings the
    // wait to five, and the next refresh sends a query.
    cloud.advance(4 * 60 * 1000);
    run(s.refreshApprovedCatalog());
    EXPECT_EQ(counting->queries, 1);
    cloud.advance(60 * 1000);
    run(s.refreshApprovedCatalog());
    EXPECT_EQ(counting->queries, 2);
}

TEST_F(PlatformStoreTest, APageThatTakesTooLongIsAbandoned) {
    cloud.db->injectHang(QStringLiteral("centralCatalogApproved"), CloudOp::Query);
    PlatformStore& s = store();
    run(s.refreshApprovedCatalog());
    // The query never answers, so run() can only return once the clock has reached the page
    // timeout.
    EXPECT_GE(cloud.nowMs(), PlatformStore::kApprovedPageTimeoutMs);
    EXPECT_FALSE(prefs().containsKey(QLatin1String(PlatformStore::kApprovedKey)));
    // Lets the abandoned query resume and finish while the store and engine still exist, before
    // the test is torn down.
    cloud.db->releaseHangs();
    cloud.advance(10);
}

// ---- registry ------------------------------------------------------------------

TEST_F(PlatformStoreTest, RegistrationPicksTheIdAndRecordsAHeadOffice) {
    struct Case {
        const char* name;
        QString phone;
        QString requested;
        QString id;  // a pattern
        QString phoneKept;
    };
    // A requested id wins over the phone and is trimmed. Otherwise a ten-digit phone gives the id
    // from its digits alone, so 081-234-5678 becomes 0812345678, while the shop keeps the dashes.
    // Eight digits are not enough, and the id is then store_ with eight hex digits.
    const Case cases[] = {
        {"ten digits with dashes", " 081-234-5678 ", QString(), "0812345678", "081-234-5678"},
        {"eight digits", "1234-5678", QString(), "store_[0-9a-f]{8}", "1234-5678"},
        {"requested id", "0899999999", "  shop_x ", "shop_x", "0899999999"},
        {"no phone", "", "shop_y", "shop_y", ""},
    };
    PlatformStore& s = store();
    run(s.hydrate());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PlatformShop shop =
            run(s.registerShop(QStringLiteral(" owner@example.com "), QStringLiteral(" ร้านใหม่ "),
                               QStringLiteral(" เจ้าของ "), c.phone, c.requested));
        // The pattern is anchored at both ends, so an id with anything before or after the
        // expected form does not match.
        EXPECT_TRUE(
            QRegularExpression(QRegularExpression::anchoredPattern(c.id)).match(shop.id).hasMatch())
            << shop.id.toStdString();
        EXPECT_EQ(shop.phone, c.phoneKept);
        EXPECT_EQ(shop.name, QStringLiteral("ร้านใหม่"));
        EXPECT_EQ(shop.ownerName, QStringLiteral("เจ้าของ"));
        EXPECT_EQ(shop.email, QStringLiteral("owner@example.com"));
        EXPECT_EQ(shop.pinHint, QStringLiteral("9364"));
        // Newest first.
        EXPECT_EQ(s.shops().first().id, shop.id);

        // The list also holds the sample branches and those of earlier cases, so it is filtered by
        // shop before counting.
        QList<PlatformBranch> own;
        for (const PlatformBranch& b : s.branches())
            if (b.shopId == shop.id) own.append(b);
        ASSERT_EQ(own.size(), 1);
        EXPECT_TRUE(own.first().id.startsWith(QLatin1String("br_")));
        // Three characters for br_ and eight after it.
        EXPECT_EQ(own.first().id.size(), 11);
        EXPECT_EQ(own.first().code, QStringLiteral("00000"));
        EXPECT_EQ(own.first().name, QStringLiteral("สำนักงานใหญ่"));
        EXPECT_EQ(own.first().managerName, QStringLiteral("เจ้าของ"));
        EXPECT_EQ(own.first().phone, c.phoneKept);
        EXPECT_TRUE(own.first().isHeadquarters);
        // Moves the clock on, so no two registrations happen at the same time.
        cloud.advance(1000);
    }
    // The four sample shops and the four registered here.
    EXPECT_EQ(stored(PlatformStore::kShopsKey).size(), 8u);
}

TEST_F(PlatformStoreTest, RegisteringAnExistingIdChangesNothing) {
    PlatformStore& s = store();
    run(s.hydrate());
    // Taken after hydrate, which writes both keys itself. The raw texts are compared, so even a
    // reordered or reformatted rewrite would be noticed.
    const QString shopsBefore = prefs().getString(QLatin1String(PlatformStore::kShopsKey)).value();
    const QString branchesBefore =
        prefs().getString(QLatin1String(PlatformStore::kBranchesKey)).value();
    const int notified = notifications;
    try {
        // store_demo is already in the sample registry. The phone is a full ten digits, yet the
        // taken id must lead to an error and not to an id made from the phone.
        run(s.registerShop(QString(), QStringLiteral("ร้าน"), QStringLiteral("เจ้าของ"),
                           QStringLiteral("0867654321"), QStringLiteral("store_demo")));
        ADD_FAILURE() << "registered twice";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("รหัสร้านนี้มีอยู่แล้ว: store_demo"));
    }
    EXPECT_EQ(prefs().getString(QLatin1String(PlatformStore::kShopsKey)), shopsBefore);
    EXPECT_EQ(prefs().getString(QLatin1String(PlatformStore::kBranchesKey)), branchesBefore);
    EXPECT_EQ(notifications, notified);
}

TEST_F(PlatformStoreTest, AShopKeepsOneHeadOfficeAndBranchesSortByShopThenHeadOffice) {
    PlatformStore& s = store();
    run(s.hydrate());
    PlatformBranch second;
    second.id = QStringLiteral("br_demo_new_hq");
    second.shopId = QStringLiteral("store_demo");
    second.code = QStringLiteral("00009");
    // The shop already has a head office, br_demo_hq. Saving this branch takes the flag from the
    // old one but keeps it in the list as an ordinary branch.
    second.isHeadquarters = true;
    run(s.upsertBranch(second));

    // Branches are grouped by shop with the head office first. The new one has the code 00009 and
    // still leads its shop, so the flag outranks the code.
    EXPECT_EQ(idsOfRecords(s.branches()), (QStringList{"br_baanrak_hq", "br_demo_new_hq",
                                                       "br_demo_hq", "br_demo_01", "br_demo_02"}));
    int heads = 0;
    for (const PlatformBranch& b : s.branches())
        if (b.shopId == QLatin1String("store_demo") && b.isHeadquarters) ++heads;
    EXPECT_EQ(heads, 1);
    // The stored list says the same.
    int storedHeads = 0;
    // Read from the preferences, so the old head office must also have been saved without its
    // flag, not just changed in memory.
    for (const Json& b : stored(PlatformStore::kBranchesKey))
        if (b["shopId"] == "store_demo" && b["isHeadquarters"] == true) ++storedHeads;
    EXPECT_EQ(storedHeads, 1);
}

TEST_F(PlatformStoreTest, TheCellStartsHydrateOnFirstRead) {
    // Nothing here waits for hydrate. Reading the provider starts it, and the clock step below
    // gives it time to finish.
    PlatformStore& s = cloud.ctx().providers().read(platformStoreProvider);
    cloud.advance(10);
    EXPECT_EQ(s.shops().size(), 4);
    // Far more than the two entries of kSeed: a store made by the provider loads the bundled seed.
    EXPECT_GT(s.centralProductCount(), 100);
}
