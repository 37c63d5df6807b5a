/*
 * Checks the path a product contribution takes from a shop's device to the central catalog. A
 * contribution is kept in a stored list, turned by centralSubmission into a small cleaned record,
 * and written to a document named after the digest of that record. The plain tests cover the
 * record, its id and what is refused or blanked; the fixture's tests drive the store against a
 * test cloud. There an upsert leaves its flush running, so virtual time has to move on, as the
 * fixture's run does, before a test looks for documents.
 */
#include "app/services/catalog/catalog_contribution.h"

#include "app/core/shop_scope/demo_shop.h"
#include "app/services/catalog/catalog_contribution_store.h"
#include "catalog_test_support.h"
#include "platform/async/workers.h"
#include "platform/crypto/crypto.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

// A second shop, for entries that must not be merged with those of the fixture's shop or held up
// by them.
const QString kOther = QStringLiteral("0898765432");
// Ends in a slash so that a digest can be appended as it is; submissionCount cuts the slash off
// again to get the collection path.
const QString kSubmissions = QStringLiteral("centralCatalogSubmissions/");

// The id comes from the store's own rule, so two calls with the same shop and barcode give the
// same id even when the names differ.
CatalogContribution contribution(const QString& shopId, const QString& barcode,
                                 const QString& name = QStringLiteral("กาแฟซอง"),
                                 std::optional<QString> image = std::nullopt) {
    CatalogContribution c;
    c.id = CatalogContributionStore::contributionId(barcode, name, shopId);
    c.barcode = barcode;
    c.name = name;
    c.category = QStringLiteral("เครื่องดื่ม");
    c.unit = QStringLiteral("ซอง");
    c.imageUrl = std::move(image);
    c.shopId = shopId;
    c.shopName = QStringLiteral("ร้าน ") + shopId;
    c.submittedAt = DateTime::local(2026, 12, 15, 9, 0, 0);
    // Does not reach the cloud in this form: the submission tests expect shop_edit in its place,
    // while bulk_upload goes through unchanged.
    c.source = QStringLiteral("auto_sync");
    return c;
}

// totalSize counts the whole text, prefix included: dataUrl(400000) is the 23 characters of the
// prefix and 399977 letters A. It must not be smaller than the prefix.
QString dataUrl(qsizetype totalSize) {
    const QString prefix = QStringLiteral("data:image/jpeg;base64,");
    return prefix + QString(totalSize - prefix.size(), u'A');
}

class ContributionTest : public CatalogStoreTest {
protected:
    CatalogContributionStore& queue() {
        return cloud.ctx().providers().read(catalogContributionStoreProvider);
    }
    void settle() { cloud.advance(0); }
    // Runs a task and then everything it left running (the flush).
    template <typename T>
    void run(QCoro::Task<T> task) {
        cloud.run(std::move(task));
        cloud.advance(100);
    }
    // Empty both when the contribution may not be submitted and when its document is absent. The
    // path depends on the content, so asking with an earlier form of a product finds the document
    // of that earlier form.
    std::optional<Json> submissionDoc(const CatalogContribution& c) {
        const auto sub = centralSubmission(c.toJson());
        if (!sub) return std::nullopt;
        return cloud.read(kSubmissions + centralSubmissionId(*sub));
    }
    // Takes the submission without a check, so c must be one that centralSubmission accepts.
    QString docPath(const CatalogContribution& c) {
        return kSubmissions + centralSubmissionId(*centralSubmission(c.toJson()));
    }
    int submissionCount() {
        // Counts the whole collection, whichever shop or engine wrote to it, and so also shows
        // documents that a lookup by path would miss.
        CloudQueryShape entry;
        entry.collectionPath = kSubmissions.chopped(1);
        return int(cloud.backend->query(entry).size());
    }
};

TEST(CatalogContributionRecord, JsonFormAndDefaults) {
    CatalogContribution c = contribution(QStringLiteral("0812345678"), QStringLiteral("123"));
    const Json j = c.toJson();
    // Collected as a list and not as a set, so the order of the keys is checked as well.
    QStringList keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.append(QString::fromStdString(it.key()));
    EXPECT_EQ(keys, QStringList({"id", "barcode", "name", "category", "unit", "imageUrl", "shopId",
                                 "shopName", "submittedAt", "source"}));
    EXPECT_TRUE(j["imageUrl"].is_null());
    // The second argument replaces a time that cannot be read. The stored time is good here, so
    // the year 2000 must not show up in the result.
    EXPECT_EQ(CatalogContribution::fromJson(j, DateTime::local(2000)), c);

    const DateTime now = DateTime::local(2026, 12, 15, 12, 0, 0);
    // "yesterday" is not a time, so the passed now takes its place, and the absent unit and source
    // get their defaults.
    const CatalogContribution bare =
        CatalogContribution::fromJson(jsonParse(R"({"id":"x","submittedAt":"yesterday"})"), now);
    EXPECT_EQ(bare.unit, QStringLiteral("ชิ้น"));
    EXPECT_EQ(bare.source, QStringLiteral("shop_edit"));
    EXPECT_EQ(bare.submittedAt, now);
    EXPECT_FALSE(bare.imageUrl.has_value());
    // A missing field gets a default, but one of the wrong type throws. The hydrate test below
    // shows such an entry being dropped from a stored list.
    EXPECT_THROW(CatalogContribution::fromJson(jsonParse(R"({"id":"x","name":5})"), now),
                 FormatError);
}

// The barcode decides the id when trimming leaves anything of it; otherwise the trimmed and
// lower-cased name does. The b: and n: marks keep a barcode and a name with the same text apart.
TEST(CatalogContributionRecord, ContributionIdKeysByBarcodeOrName) {
    EXPECT_EQ(CatalogContributionStore::contributionId(QStringLiteral(" 8850999000001 "),
                                                       QStringLiteral("x"), QStringLiteral("s1")),
              QStringLiteral("contrib_s1_b:8850999000001"));
    EXPECT_EQ(CatalogContributionStore::contributionId(QString(), QStringLiteral(" Coffee Mix "),
                                                       QStringLiteral("s1")),
              QStringLiteral("contrib_s1_n:coffee mix"));
    EXPECT_EQ(CatalogContributionStore::contributionId(QStringLiteral("   "), QStringLiteral("AB"),
                                                       QStringLiteral("s1")),
              QStringLiteral("contrib_s1_n:ab"));
}

// The entry's id and time stay out of the submission, so the same product contributed at a later
// time still gives the same digest. Texts are trimmed, a missing photo becomes an empty string,
// and auto_sync turns into shop_edit.
TEST(CentralSubmission, BuildsTheEightEntriesInOrder) {
    CatalogContribution c = contribution(
        QStringLiteral("0812345678"), QStringLiteral(" 8850999000001 "), QStringLiteral("  ชา  "));
    c.unit = QStringLiteral(" ถุง ");
    const Json sub = *centralSubmission(c.toJson());
    EXPECT_EQ(jsonDump(sub),
              QStringLiteral(R"({"barcode":"8850999000001","name":"ชา","category":"เครื่องดื่ม",)"
                             R"("unit":"ถุง","imageUrl":"","shopId":"0812345678",)"
                             R"("shopName":"ร้าน 0812345678","source":"shop_edit"})"));
    // The digest of the compact text as it stands, non-ASCII unescaped.
    EXPECT_EQ(centralSubmissionId(sub), crypto::sha256Hex(jsonDump(sub)));

    // Too long a text is cut and does not refuse the submission: the name goes from 250 characters
    // to 200, the category from 150 to 100, the unit from 50 to 40 and the shop name from 300 to
    // 200.
    c.name = QString(250, u'ก');
    c.category = QString(150, u'c');
    c.unit = QString(50, u'u');
    c.shopName = QString(300, u'n');
    c.source = QStringLiteral("bulk_upload");
    const Json cut = *centralSubmission(c.toJson());
    EXPECT_EQ(jsonToText(cut["name"]).size(), 200);
    EXPECT_EQ(jsonToText(cut["category"]).size(), 100);
    EXPECT_EQ(jsonToText(cut["unit"]).size(), 40);
    EXPECT_EQ(jsonToText(cut["shopName"]).size(), 200);
    EXPECT_EQ(jsonToText(cut["source"]), QStringLiteral("bulk_upload"));

    Json noUnit = c.toJson();
    // toJson writes a unit key, so a record without one has to be made by hand.
    noUnit.erase("unit");
    EXPECT_EQ(jsonToText((*centralSubmission(noUnit))["unit"]), QStringLiteral("ชิ้น"));
}

// A refused contribution gives no submission at all, unlike a bad photo, which just leaves the
// photo out. The cases walk the edges of the barcode's length: 3 and 64 characters pass, 2 and 65
// do not.
TEST(CentralSubmission, RefusesWhatMayNotLeaveTheDevice) {
    struct Case {
        const char* label;
        QString shop;
        QString barcode;
        QString name;
        bool built;
    };
    const QString shop = QStringLiteral("0812345678");
    const Case cases[] = {
        {"three characters", shop, QStringLiteral("abc"), QStringLiteral("n"), true},
        {"sixty-four", shop, QString(64, u'9'), QStringLiteral("n"), true},
        {"dot dash underscore", shop, QStringLiteral("A.b_c-1"), QStringLiteral("n"), true},
        {"two characters", shop, QStringLiteral("12"), QStringLiteral("n"), false},
        {"sixty-five", shop, QString(65, u'9'), QStringLiteral("n"), false},
        {"inner space", shop, QStringLiteral("885 0999"), QStringLiteral("n"), false},
        {"trailing newline", shop, QStringLiteral("8850999\n1"), QStringLiteral("n"), false},
        {"no barcode", shop, QString(), QStringLiteral("Coffee Mix"), false},
        {"blank name", shop, QStringLiteral("8850999000001"), QStringLiteral("  "), false},
        {"demo shop", DemoShop::storeId(), QStringLiteral("8850999000001"), QStringLiteral("n"),
         false},
    };
    for (const Case& k : cases) {
        const CatalogContribution c = contribution(k.shop, k.barcode, k.name);
        EXPECT_EQ(centralSubmission(c.toJson()).has_value(), k.built) << k.label;
    }
}

// A photo that fails a rule is replaced by an empty string and the rest is still submitted. Data
// URLs may have up to 400000 characters and https URLs up to 2048, both counted over the whole
// text.
TEST(CentralSubmission, KeepsOnlyAcceptablePhotos) {
    struct Case {
        const char* label;
        QString url;
        bool kept;
    };
    // The start of the long https cases has 20 characters, so 2048 - 20 letters bring the text
    // exactly to the limit.
    const Case cases[] = {
        {"jpeg data url at the limit", dataUrl(400000), true},
        {"png data url", QStringLiteral("data:image/png;base64,iVBORw0KGgo="), true},
        {"webp data url", QStringLiteral("data:image/webp;base64,UklGRg=="), true},
        {"one character over", dataUrl(400001), false},
        {"gif data url", QStringLiteral("data:image/gif;base64,R0lGOD=="), false},
        {"data url with a space", QStringLiteral("data:image/png;base64,iVBO Rw0="), false},
        {"data url without data", QStringLiteral("data:image/png;base64,"), false},
        {"https", QStringLiteral("https://img.example/p/1.jpg"), true},
        {"plain http", QStringLiteral("http://img.example/p/1.jpg"), false},
        {"no host", QStringLiteral("https:///p/1.jpg"), false},
        {"not a url", QStringLiteral("photo.jpg"), false},
        {"https of 2049", QStringLiteral("https://img.example/") + QString(2049 - 20, u'a'), false},
        {"https of 2048", QStringLiteral("https://img.example/") + QString(2048 - 20, u'a'), true},
    };
    for (const Case& k : cases) {
        const CatalogContribution c =
            contribution(QStringLiteral("0812345678"), QStringLiteral("8850999000001"),
                         QStringLiteral("n"), k.url);
        const Json sub = *centralSubmission(c.toJson());
        EXPECT_EQ(jsonToText(sub["imageUrl"]), k.kept ? k.url : QString()) << k.label;
    }
}

TEST_F(ContributionTest, OneEntryPerProductAndShopEachSentOnce) {
    const QString code = QStringLiteral("8850999000001");
    // These two share an id because shop and barcode are the same, so the second replaces the
    // first in the queue. Their names differ, so their submissions get different digests and a
    // document each.
    CatalogContribution first = contribution(shop, code, QStringLiteral("กาแฟ"));
    CatalogContribution later = contribution(shop, code, QStringLiteral("กาแฟ 3in1"));
    CatalogContribution elsewhere = contribution(kOther, code, QStringLiteral("กาแฟ 3in1"));
    run(queue().upsert(first));
    run(queue().upsert(later));
    run(queue().upsert(elsewhere));

    const QList<CatalogContribution> all = queue().contributions();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].id, QStringLiteral("contrib_") + shop + QStringLiteral("_b:") + code);
    EXPECT_EQ(all[0].name, QStringLiteral("กาแฟ 3in1"));
    EXPECT_EQ(all[1].shopId, kOther);
    // Stored, never pruned after sending.
    EXPECT_EQ(stored(QLatin1String(CatalogContributionStore::kListKey))->size(), 2u);

    const auto doc = submissionDoc(later);
    ASSERT_TRUE(doc);
    EXPECT_EQ(jsonToText((*doc)["status"]), QStringLiteral("pending"));
    EXPECT_EQ(jsonToText((*doc)["source"]), QStringLiteral("shop_edit"));
    EXPECT_TRUE(doc->contains("createdAt"));
    EXPECT_TRUE(submissionDoc(elsewhere));
    // The earlier form was sent before it was replaced.
    EXPECT_EQ(submissionCount(), 3);
    // The sent list goes by content and not by entry, so it holds three digests for the two
    // entries.
    EXPECT_EQ(prefs().getStringList(QLatin1String(CatalogContributionStore::kSentKey))->size(), 3);
}

// An entry without a barcode, or with one that is too short, stays in the queue and is just not
// sent. Entries of the demo shop are not even stored, whether they come through upsert or
// upsertAll.
TEST_F(ContributionTest, UnsubmittableAndDemoContributions) {
    run(queue().upsert(contribution(shop, QString(), QStringLiteral(" Coffee Mix "))));
    run(queue().upsert(contribution(shop, QStringLiteral("12"))));
    run(queue().upsert(contribution(DemoShop::storeId(), QStringLiteral("8850999000001"))));
    run(queue().upsertAll({contribution(DemoShop::storeId(), QStringLiteral("8850999000002"))}));

    const QList<CatalogContribution> all = queue().contributions();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].id, QStringLiteral("contrib_") + shop + QStringLiteral("_n:coffee mix"));
    EXPECT_EQ(submissionCount(), 0);
    // Passing over an entry must not mark it as sent.
    EXPECT_TRUE(queue().sentDigests().isEmpty());
}

TEST_F(ContributionTest, AFailedSendStopsTheWalkAndTheNextFlushGoesOn) {
    QList<CatalogContribution> five;
    for (int i = 1; i <= 5; ++i)
        five.append(contribution(shop, QStringLiteral("885099900000") + QString::number(i)));
    // The fault sits on the third of five documents and is used up by one failure, so the later
    // flush gets through.
    cloud.db->injectError(docPath(five[2]), CloudOps::all(), CloudErrorCode::Unavailable, 1);
    run(queue().upsertAll(five));

    EXPECT_TRUE(submissionDoc(five[0]));
    EXPECT_TRUE(submissionDoc(five[1]));
    // The fourth and fifth have no fault of their own; they are missing because the walk ended at
    // the third.
    for (int i = 2; i < 5; ++i) EXPECT_FALSE(submissionDoc(five[i])) << i;
    EXPECT_EQ(queue().sentDigests().size(), 2);
    EXPECT_TRUE(log.contains(QStringLiteral("catalog contribution send failed")));

    // Documents the operator removed meanwhile show whether the first two go again.
    for (int i = 0; i < 2; ++i) {
        CloudWrite del;
        del.kind = CloudWrite::Kind::Delete;
        del.path = docPath(five[i]);
        cloud.backend->commit({del});
    }
    run(queue().flushPending());
    // The first two stay gone although they are still in the queue: a flush goes by the digests it
    // has recorded, not by what the cloud holds.
    EXPECT_FALSE(submissionDoc(five[0]));
    EXPECT_FALSE(submissionDoc(five[1]));
    for (int i = 2; i < 5; ++i) EXPECT_TRUE(submissionDoc(five[i])) << i;
    EXPECT_EQ(queue().sentDigests().size(), 5);
}

TEST_F(ContributionTest, AnUpsertDuringAFlushIsServedByOneMoreFlush) {
    const CatalogContribution a = contribution(shop, QStringLiteral("1000001"));
    const CatalogContribution b = contribution(shop, QStringLiteral("1000002"));
    const CatalogContribution c = contribution(shop, QStringLiteral("1000003"));
    run(queue().hydrate());
    // Holds the send of a, and with it the whole flush, until the fault is removed.
    const quint64 hang = cloud.db->injectHang(docPath(a), CloudOps::all());
    run(queue().upsert(a));
    ASSERT_FALSE(submissionDoc(a));
    // Both arrive while the first flush is stuck. Neither starts a send of its own, which is why
    // their documents are absent although no fault lies on them.
    run(queue().upsert(b));
    run(queue().upsert(c));
    EXPECT_FALSE(submissionDoc(b));
    EXPECT_FALSE(submissionDoc(c));

    cloud.db->removeFault(hang);
    // Once the send of a ends, b and c must go out without another call to the queue. If the store
    // did not remember them, they would wait for the next upsert.
    cloud.advance(100);
    EXPECT_TRUE(submissionDoc(a));
    EXPECT_TRUE(submissionDoc(b));
    EXPECT_TRUE(submissionDoc(c));
    EXPECT_EQ(queue().sentDigests().size(), 3);
}

TEST_F(ContributionTest, DeviceOnlyShopsAreSkippedNotStopping) {
    cloud.makeDeviceOnly(shop);
    // The device-only shop's entry comes first, so the other shop's document proves that the walk
    // went past it instead of stopping as it does after a failed send.
    run(queue().upsertAll({contribution(shop, QStringLiteral("2000001")),
                           contribution(kOther, QStringLiteral("2000002"))}));
    EXPECT_EQ(submissionCount(), 1);
    EXPECT_TRUE(submissionDoc(contribution(kOther, QStringLiteral("2000002"))));
    EXPECT_EQ(queue().contributions().size(), 2);
}

TEST_F(ContributionTest, TwoDevicesWriteOneDocument) {
    // A second engine on the same backend plays the other device, with a queue of its own.
    CloudEngine second(cloud.backend);
    const CatalogContribution c = contribution(shop, QStringLiteral("8850999000001"));
    run(queue().upsert(c));
    const Json first = *submissionDoc(c);

    auto& other = second.ctx().providers().read(catalogContributionStoreProvider);
    second.run(other.upsert(c));
    second.advance(100);
    EXPECT_EQ(submissionCount(), 1);
    // The second send leaves the document as the first wrote it, createdAt included, and still
    // counts as done on the second device.
    EXPECT_EQ(*submissionDoc(c), first);
    EXPECT_EQ(other.sentDigests().size(), 1);
}

// The send checks the shop itself, apart from the queue's own skipping, so a direct call is
// refused too.
TEST_F(ContributionTest, SendRefusesDeviceOnlyAndDemoShops) {
    cloud.makeDeviceOnly(shop);
    const Json own = *centralSubmission(contribution(shop, QStringLiteral("3000001")).toJson());
    EXPECT_THROW(cloud.run(sendCentralSubmission(cloud.ctx(), own)), StateError);
    // centralSubmission gives nothing for the demo shop, so a record is built for an ordinary shop
    // and its shopId is changed afterwards.
    Json demo = own;
    demo["shopId"] = jsonText(DemoShop::storeId());
    EXPECT_THROW(cloud.run(sendCentralSubmission(cloud.ctx(), demo)), StateError);
    EXPECT_EQ(submissionCount(), 0);
}

TEST_F(ContributionTest, HydrateReadsALargeListOnAWorkerAndSendsWhatIsUnsent) {
    Json list = Json::array();
    // Three photos of 100000 characters make the list long enough for the worker, while each photo
    // stays under its own limit and can be sent.
    for (int i = 0; i < 3; ++i) {
        CatalogContribution c = contribution(shop, QStringLiteral("400000") + QString::number(i),
                                             QStringLiteral("n"), dataUrl(100000));
        list.push_back(c.toJson());
    }
    // An empty id, a name of the wrong type and an entry that is no object: these are dropped one
    // by one and the three good entries are kept.
    list.push_back(jsonParse(R"({"id":"","name":"no id"})"));
    list.push_back(jsonParse(R"({"id":"x","name":7})"));
    list.push_back(Json(3));
    const QString text = jsonDump(list);
    // Guards the premise: if the inline limit were raised above this length, the test would no
    // longer reach the worker.
    ASSERT_GT(text.size(), CatalogContributionStore::kInlineDecodeMax);
    ASSERT_TRUE(
        cloud.run(prefs().setString(QLatin1String(CatalogContributionStore::kListKey), text)));

    int notified = 0;
    QObject::connect(&queue(), &ChangeNotifier::changed, [&] { ++notified; });
    platform::SharedTask<void> hydrating(queue().hydrate());
    // The decode runs on the pool in real time; the engine's steps do not wait for it.
    platform::waitForWorkers();
    run(hydrating.get());
    EXPECT_TRUE(queue().isHydrated());
    EXPECT_EQ(queue().contributions().size(), 3);
    // The three entries come in with a single notification, not one for each.
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(submissionCount(), 3);
}

// A broken list makes hydrate log and return normally, so it does not keep later contributions
// from being stored and sent.
TEST_F(ContributionTest, AnUnreadableListIsLoggedAndTheStoreStillWorks) {
    store(QLatin1String(CatalogContributionStore::kListKey), "{not json");
    run(queue().hydrate());
    EXPECT_TRUE(log.contains(QStringLiteral("catalog contributions hydrate failed: ")));
    run(queue().upsert(contribution(shop, QStringLiteral("5000001"))));
    EXPECT_EQ(queue().contributions().size(), 1);
    EXPECT_EQ(submissionCount(), 1);
}

}  // namespace
