/*
 * Exercises list and map document sync between a device store and a test cloud, the table that
 * turns errors into Thai messages, and the runner that writes items in limited batches. The sync
 * tests seed the cloud and the local rows, run a pull or push to its end, then compare the
 * returned result, the local store and the cloud document. Callbacks write into shared records, so
 * a test can tell what was called as well as what was returned. Thai texts are compared word for
 * word or by prefix, so rewording a message breaks a test here.
 */
#include "app/services/sync/shop_cloud_sync.h"

#include "app/core/shop_scope/demo_shop.h"
#include "cloud_test_support.h"
#include "platform/json/json.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

Json parseCloud(const char* text) { return jsonParse(QString::fromUtf8(text)); }
// Leaving out the time omits the "at" key altogether instead of writing null; the merge test uses
// such rows as rows without a change time.
Json row(const char* id, const char* name, std::optional<const char*> at = std::nullopt) {
    Json r = Json::object();
    r["id"] = id;
    r["name"] = name;
    if (at) r["at"] = *at;
    return r;
}

class ShopCloudSyncTest : public ::testing::Test {
protected:
    CloudEngine cloud;
    LogCapture log;
    const QString shop = QString::fromLatin1(kShop);
    // Built from shop, so it must stay declared after it: members are initialised in declaration
    // order.
    const QString docPath = QStringLiteral("shopExpenses/") + shop;

    // Only the store id varies, and it is passed on as given, so tests can hand in a formatted
    // phone number or a placeholder. The collection name has to agree with docPath, where the
    // results are read back.
    ShopListDoc listDoc(const QString& storeId) {
        return ShopListDoc{QStringLiteral("shopExpenses"), QStringLiteral("expenses"),
                           QStringLiteral("expenses"), QStringLiteral("expenses_v1"), storeId};
    }

    // A device store: its rows and what apply handed it.
    struct LocalStore {
        // Both the input and the output of a pull: the read callback copies it and apply replaces
        // it.
        std::vector<Json> rows;
        // Counts apply calls, which tells "nothing applied" apart from "applied the same rows".
        int applied = 0;
    };
    // Shared ownership lets the callbacks hold their own reference instead of a pointer to the
    // fixture.
    std::shared_ptr<LocalStore> store = std::make_shared<LocalStore>();

    // Runs one list pull to completion against the shared store. An empty change-time function
    // means the merge gets no times to compare, which changes which row wins.
    ShopCloudSyncResult pull(const QString& storeId, ShopCloudSync::UpdatedAtOf at = {}) {
        auto s = store;
        return cloud.run(ShopCloudSync::pullListDoc(
            cloud.ctx(), listDoc(storeId), [s] { return s->rows; },
            [s](std::vector<Json> merged) -> QCoro::Task<void> {
                // The merged list replaces the old rows completely, so a second pull in the same
                // test starts from it unless the test resets the rows.
                s->rows = std::move(merged);
                ++s->applied;
                co_return;
            },
            std::move(at)));
    }
    // The change-time rule handed to pull; an empty optional stands for a row without a time.
    static std::optional<DateTime> atOf(const Json& r) { return json::lenientDate(r, "at"); }
    // A missing document and an empty list both give an empty vector, so a test that must tell
    // them apart has to read the document itself.
    std::vector<Json> cloudRows() {
        const auto d = cloud.read(docPath);
        if (!d) return {};
        return std::vector<Json>((*d)["expenses"].begin(), (*d)["expenses"].end());
    }
};

TEST_F(ShopCloudSyncTest, FixedResultsForShopsThatDoNotSync) {
    // The demo and device-only shops report success with a note, while a missing shop id and a
    // missing cloud client report failure. The count is 0 in each case.
    EXPECT_EQ(pull(DemoShop::storeId()),
              (ShopCloudSyncResult{
                  true, QStringLiteral("โหมดเดโม่ · บันทึกข้อมูลในเครื่องนี้ ไม่ส่งข้อมูลทดลองขึ้นคลาวด์"), 0}));
    EXPECT_EQ(pull(QStringLiteral("--")),
              (ShopCloudSyncResult{false, QStringLiteral("ไม่พบรหัสร้าน"), 0}));
    // Has to come before the pull, since nothing in the number itself marks the shop as
    // device-only.
    cloud.makeDeviceOnly(QStringLiteral("0899999999"));
    EXPECT_EQ(pull(QStringLiteral("0899999999")),
              (ShopCloudSyncResult{
                  true, QStringLiteral("ร้านนี้ใช้บนเครื่องนี้ ข้อมูลยังไม่เชื่อมคลาวด์หรือเครื่องอื่น"), 0}));
    EXPECT_EQ(store->applied, 0);

    // An engine without a cloud client. It has its own context, so its tasks go through its own
    // run.
    EngineFixture bare;
    auto s = store;
    const ShopCloudSyncResult noClient = bare.run(ShopCloudSync::pullListDoc(
        *bare.ctx, listDoc(shop), [s] { return s->rows; },
        [](std::vector<Json>) -> QCoro::Task<void> { co_return; }));
    EXPECT_EQ(noClient, (ShopCloudSyncResult{false, QStringLiteral("คลาวด์ยังไม่พร้อมบนเครื่องนี้"), 0}));

    // Pushes of those shops write nothing and never fail.
    cloud.run(ShopCloudSync::pushListDoc(cloud.ctx(), listDoc(DemoShop::storeId()), {row("a", "x")},
                                         true));
    cloud.run(ShopCloudSync::pushListDoc(cloud.ctx(), listDoc(QStringLiteral("0899999999")),
                                         {row("a", "x")}, true));
    // Counts documents on the whole server, so a write to an unexpected path would be noticed too.
    EXPECT_EQ(serverDocumentCount(cloud.backend), 0);
    // The last argument decides whether a failure reaches the caller: with true the StateError
    // comes out, and without it the same push ends quietly. That is why the pushes above pass
    // true, to show that they really had no error.
    EXPECT_THROW(
        bare.run(ShopCloudSync::pushListDoc(*bare.ctx, listDoc(shop), {row("a", "x")}, true)),
        StateError);
    EXPECT_NO_THROW(
        bare.run(ShopCloudSync::pushListDoc(*bare.ctx, listDoc(shop), {row("a", "x")})));
}

TEST_F(ShopCloudSyncTest, PushWritesTheWholeScopedListDocument) {
    // The shop id is normalised before use: "+66 81 234 5678" becomes 0812345678, so the write
    // lands at docPath. Of the two rows sent, the one without an id is dropped.
    cloud.run(ShopCloudSync::pushListDoc(cloud.ctx(), listDoc(QStringLiteral("+66 81 234 5678")),
                                         {row("a", "x"), parseCloud(R"({"name":"no id"})")}, true));
    const auto d = cloud.read(docPath);
    ASSERT_TRUE(d);
    QStringList keys;
    for (const auto& [k, v] : d->items()) keys.append(qstr(k));
    keys.sort();  // the cloud keeps no key order
    // Compares the complete key set, so an extra field in the document fails here as well as a
    // lost one.
    EXPECT_EQ(keys, (QStringList{"expenses", "schema", "storeId", "updatedAt"}));
    EXPECT_EQ((*d)["storeId"], "0812345678");
    EXPECT_EQ((*d)["schema"], "expenses_v1");
    const QString updatedAt = qstr((*d)["updatedAt"].get<std::string>());
    EXPECT_TRUE(DateTime::tryParse(updatedAt));
    // The stamp must parse as a date yet carry no Z suffix.
    EXPECT_FALSE(updatedAt.endsWith(u'Z'));
    // The row was sent without a storeId; the push adds the shop's own to it.
    EXPECT_EQ((*d)["expenses"], parseCloud(R"([{"id":"a","name":"x","storeId":"0812345678"}])"));

    // A row of another shop fails the whole push before anything is written.
    EXPECT_THROW(cloud.run(ShopCloudSync::pushListDoc(
                     cloud.ctx(), listDoc(shop),
                     {row("b", "y"), parseCloud(R"({"id":"c","storeId":"0800000000"})")}, true)),
                 FormatError);
    // Still the single row of the first push. Row b was valid on its own but was not written
    // either, because the push is all or nothing.
    EXPECT_EQ(cloudRows().size(), 1u);
    // The log says FormatException although the C++ type is FormatError, so log searches need the
    // former.
    EXPECT_TRUE(log.contains(QStringLiteral("expenses push failed: FormatException: ")));
}

TEST_F(ShopCloudSyncTest, OversizedPushFailsBeforeAnyNetworkCall) {
    cloud.db->setOffline(true);  // a network call would hang
    Json big = row("a", "x");
    // One row that is too large by itself: 720000 characters in a single field.
    big["blob"] = jsonText(QString(720000, u'x'));
    // One huge row, and a year of rows measured off the loop.
    std::vector<Json> many;
    // Here no row is large, but 400 rows of 2000 characters make 800000 in total, so the limit has
    // to apply to the sum.
    for (int i = 0; i < 400; ++i) {
        Json r = row("a", "x");
        r["id"] = std::to_string(i);
        r["blob"] = jsonText(QString(2000, u'x'));
        many.push_back(r);
    }
    for (const ShopCloudSync::Rows& rows : {ShopCloudSync::Rows{big}, ShopCloudSync::Rows(many)}) {
        try {
            cloud.run(ShopCloudSync::pushListDoc(cloud.ctx(), listDoc(shop), rows, true));
            // Reached only when the push returns normally; without it a push that did not throw
            // would pass unnoticed.
            ADD_FAILURE();
        } catch (const StateError& e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("ข้อมูลชุดนี้ใหญ่เกินขนาดซิงค์ที่ปลอดภัย (")));
            // The thrown text and the text for the user differ: the size error is translated into
            // one that says the data on the device is still there.
            EXPECT_EQ(ShopCloudSync::cloudErrorMessage(std::make_exception_ptr(e)),
                      QStringLiteral("ข้อมูลสินค้าหรือรูปใหญ่เกินขนาดที่คลาวด์รับได้ · ข้อมูลในเครื่องยังอยู่"));
        }
    }
    // A write made while offline would be waiting here, so zero shows the refusal came before the
    // database was used.
    EXPECT_EQ(cloud.db->pendingWriteCount(), 0);

    // A row of another shop among many fails the push as among few.
    many.resize(300);
    for (Json& r : many) r.erase("blob");
    many.push_back(parseCloud(R"({"id":"c","storeId":"0800000000"})"));
    EXPECT_THROW(cloud.run(ShopCloudSync::pushListDoc(cloud.ctx(), listDoc(shop), many, true)),
                 FormatError);
    EXPECT_EQ(cloud.db->pendingWriteCount(), 0);
}

TEST_F(ShopCloudSyncTest, MergeRulesWithAndWithoutChangeTimes) {
    // Cloud: a (older), b (newer), c (no time), e only in the cloud.
    Json doc = Json::object();
    doc["storeId"] = kShop;
    doc["expenses"] =
        Json::array({row("a", "cloud-a", "2026-12-01T00:00:00.000"),
                     row("b", "cloud-b", "2026-12-03T00:00:00.000"), row("c", "cloud-c"),
                     row("d", "cloud-d", "2026-12-02T00:00:00.000"), row("e", "cloud-e")});
    doc["schema"] = "expenses_v1";
    cloud.put(docPath, doc);
    store->rows = {row("a", "local-a", "2026-12-01T00:00:00.000"),
                   row("b", "local-b", "2026-12-02T00:00:00.000"),
                   row("c", "local-c", "2026-12-02T00:00:00.000"), row("d", "local-d")};

    // The count is the number of cloud rows, not of merged or changed ones: five here, and 0 in
    // the next test, where the cloud list is empty and two local rows are merged.
    EXPECT_EQ(pull(shop, atOf), ShopCloudSyncResult::success(5));
    QStringList names;
    for (const Json& r : store->rows) names.append(qstr(r["name"].get<std::string>()));
    // equal time keeps local; newer cloud wins; cloud without time loses;
    // cloud with time beats local without; cloud-only rows come last.
    EXPECT_EQ(names, (QStringList{"local-a", "cloud-b", "local-c", "cloud-d", "cloud-e"}));
    // Every local id is in the cloud: nothing pushed back although rows differ.
    EXPECT_EQ(cloudRows()[0]["name"], "cloud-a");

    // Without a change-time rule the cloud row wins.
    store->rows = {row("a", "local-a", "2026-12-09T00:00:00.000")};
    EXPECT_EQ(pull(shop), ShopCloudSyncResult::success(5));
    EXPECT_EQ(store->rows[0]["name"], "cloud-a");
}

TEST_F(ShopCloudSyncTest, LocalRowsMissingInTheCloudArePushedBack) {
    // An empty cloud list with local rows: merged = local, pushed, count 0.
    Json doc = Json::object();
    doc["storeId"] = kShop;
    doc["expenses"] = Json::array();
    cloud.put(docPath, doc);
    store->rows = {row("a", "x"), row("b", "y")};
    EXPECT_EQ(pull(shop), ShopCloudSyncResult::success(0));
    EXPECT_EQ(store->applied, 1);
    // The push back is part of the pull: by the time it returns, both local rows are in the cloud.
    EXPECT_EQ(cloudRows().size(), 2u);

    // A missing document and no local rows: nothing at all.
    store->rows.clear();
    // The pull above raised the counter to 1, so it is reset to make the last check meaningful.
    store->applied = 0;
    EXPECT_EQ(pull(QStringLiteral("0811111111")), ShopCloudSyncResult::success(0));
    // A pull with nothing on either side must not leave an empty document behind.
    EXPECT_FALSE(cloud.read(QStringLiteral("shopExpenses/0811111111")));
    EXPECT_EQ(store->applied, 0);
}

TEST_F(ShopCloudSyncTest, CloudDocumentsOfAnotherShopOrShapeFailThePull) {
    Json doc = Json::object();
    doc["storeId"] = kShop;
    // A string where the list belongs. The pull turns this into a failed result and does not
    // throw.
    doc["expenses"] = "not a list";
    cloud.put(docPath, doc);
    EXPECT_EQ(pull(shop),
              (ShopCloudSyncResult{false, QStringLiteral("รูปแบบข้อมูลบนคลาวด์ไม่ถูกต้อง"), 0}));

    // The document's own storeId is right and only a row inside names another shop; that is enough
    // to refuse the whole pull.
    doc["expenses"] = Json::array({parseCloud(R"({"id":"a","storeId":"0800000000"})")});
    cloud.put(docPath, doc);
    store->rows = {row("z", "local")};
    EXPECT_EQ(pull(shop),
              (ShopCloudSyncResult{
                  false, QStringLiteral("รูปแบบข้อมูลไม่ถูกต้อง: ข้อมูลชุดนี้ไม่ตรงกับร้านที่กำลังซิงค์"), 0}));
    // Covers both pulls above: the local rows are not touched when the cloud data is refused.
    EXPECT_EQ(store->applied, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("expenses pull failed: ")));
}

TEST_F(ShopCloudSyncTest, ATimedOutReadIsSharedAndReportedWithItsLimit) {
    // The read gets no answer until the hangs are released, so only the time limit can end it.
    cloud.db->injectHang(docPath, CloudOp::Get);
    const ShopCloudSyncResult r = pull(shop);
    EXPECT_EQ(r, (ShopCloudSyncResult{false,
                                      QStringLiteral("หมดเวลารอคลาวด์ (8 วินาที) · ลองซิงค์ใหม่ได้"), 0}));
    // One retry line for two attempts: the first times out, the second starts after 250 ms, and
    // its timeout becomes the result.
    EXPECT_EQ(log.count(QStringLiteral("expenses.pull retry 1/2 after 250ms")), 1);
    cloud.db->releaseHangs();
}

// A map pull has three outcomes: apply when the cloud document exists, seed when it is missing but
// the local map has content, and neither when both are absent.
TEST_F(ShopCloudSyncTest, MapPullAppliesSeedsOrDoesNothing) {
    const ShopMapDoc patches{QStringLiteral("shopProductPatches"), QStringLiteral("patches"),
                             QStringLiteral("product_patches_v1"), shop};
    // The optional inside the shared pointer stays empty until apply runs, so "never applied"
    // differs from "applied an empty map".
    auto applied = std::make_shared<std::optional<Json>>();
    auto seeded = std::make_shared<int>(0);
    auto local = std::make_shared<Json>(Json::object());
    auto pullMap = [&](const ShopMapDoc& d) {
        return cloud.run(ShopCloudSync::pullMapDoc(
            cloud.ctx(), d, [local] { return *local; },
            [applied](Json m) -> QCoro::Task<void> {
                *applied = std::move(m);
                co_return;
            },
            [seeded]() -> QCoro::Task<void> {
                ++*seeded;
                co_return;
            }));
    };
    // Missing document, empty local map: neither apply nor seed.
    EXPECT_EQ(pullMap(patches), ShopCloudSyncResult::success(0));
    EXPECT_FALSE(*applied);
    EXPECT_EQ(*seeded, 0);

    *local = parseCloud(R"({"patches":{}})");
    EXPECT_EQ(pullMap(patches), ShopCloudSyncResult::success(0));
    EXPECT_EQ(*seeded, 1);

    // Needed because the seed callback only counts and writes nothing; until this push the cloud
    // still has no document.
    cloud.run(ShopCloudSync::pushMapDoc(
        cloud.ctx(), patches, parseCloud(R"({"patches":{"p1":{"stock":3}}})"), false, true));
    EXPECT_EQ(pullMap(patches), ShopCloudSyncResult::success(1));
    // Stops the test if nothing was applied, since the next lines dereference the optional.
    ASSERT_TRUE(*applied);
    EXPECT_EQ((**applied)["schema"], "product_patches_v1");
    EXPECT_EQ((**applied)["patches"]["p1"]["stock"], 3);

    // A read that times out on both attempts names the step.
    cloud.db->injectHang(QStringLiteral("shopProductPatches"), CloudOp::Get);
    EXPECT_EQ(pullMap(patches).message,
              QStringLiteral("อ่านข้อมูลสินค้า: หมดเวลารอคลาวด์ (8 วินาที) · ลองซิงค์ใหม่ได้"));
    const ShopMapDoc profile{QStringLiteral("shopProfiles"), QStringLiteral("profile"),
                             QStringLiteral("p"), shop};
    // Two failures, one for each attempt, so the retry cannot rescue the read. The step name in
    // front of the message differs from the one above because the document differs.
    cloud.db->injectError(QStringLiteral("shopProfiles"), CloudOp::Get, CloudErrorCode::Unavailable,
                          2);
    EXPECT_EQ(
        pullMap(profile).message,
        QStringLiteral("อ่านข้อมูลร้าน: ติดต่อคลาวด์ไม่ได้ชั่วคราว (unavailable) · ตรวจการเชื่อมต่อแล้วลองใหม่"));
    cloud.db->releaseHangs();
}

TEST_F(ShopCloudSyncTest, MapPushMergesWhenAsked) {
    const ShopMapDoc profile{QStringLiteral("shopProfiles"), QStringLiteral("profile"),
                             QStringLiteral("profile_v1"), shop};
    cloud.put(QStringLiteral("shopProfiles/") + shop, parseCloud(R"({"other":1})"));
    // With the first flag true the fields are merged and "other" survives; the push with false
    // below replaces the document, and "other" is gone.
    cloud.run(
        ShopCloudSync::pushMapDoc(cloud.ctx(), profile, parseCloud(R"({"name":"A"})"), true, true));
    EXPECT_EQ((*cloud.read(QStringLiteral("shopProfiles/") + shop))["other"], 1);
    cloud.run(ShopCloudSync::pushMapDoc(cloud.ctx(), profile, parseCloud(R"({"name":"B"})"), false,
                                        true));
    const Json d = *cloud.read(QStringLiteral("shopProfiles/") + shop);
    EXPECT_FALSE(d.contains("other"));
    EXPECT_EQ(d["name"], "B");
    EXPECT_EQ(d["storeId"], kShop);

    // A fenced shop's push is refused by the deletion fence.
    cloud.run(cloud.ctx().get<AccountDeletionLocalFence>().install({shop}));
    EXPECT_THROW(cloud.run(ShopCloudSync::pushMapDoc(cloud.ctx(), profile,
                                                     parseCloud(R"({"name":"C"})"), false, true)),
                 std::exception);
    EXPECT_EQ((*cloud.read(QStringLiteral("shopProfiles/") + shop))["name"], "B");
}

TEST(CloudErrorMessageTest, FirstMatchingRowOfTheTable) {
    // Takes the error by value with its concrete type, because make_exception_ptr stores the
    // static type; a base-class parameter would slice it and match another row.
    auto msg = [](auto e) { return ShopCloudSync::cloudErrorMessage(std::make_exception_ptr(e)); };
    using C = CloudErrorCode;
    EXPECT_EQ(msg(TimeoutError(12000)), QStringLiteral("หมดเวลารอคลาวด์ (12 วินาที) · ลองซิงค์ใหม่ได้"));
    // Seconds are cut off, not rounded: 1999 ms gives 1. Below one second the result would be 0,
    // so for 500 ms the number is left out.
    EXPECT_EQ(msg(TimeoutError(1999)), QStringLiteral("หมดเวลารอคลาวด์ (1 วินาที) · ลองซิงค์ใหม่ได้"));
    EXPECT_EQ(msg(TimeoutError(500)), QStringLiteral("หมดเวลารอคลาวด์ · ลองซิงค์ใหม่ได้"));
    EXPECT_EQ(msg(CloudError(C::DeadlineExceeded, QStringLiteral("x"))),
              QStringLiteral("หมดเวลารอคลาวด์ (deadline-exceeded) · ลองซิงค์ใหม่ได้"));
    EXPECT_EQ(msg(CloudError(C::ResourceExhausted, QStringLiteral("x"))),
              QStringLiteral("คลาวด์จำกัดการใช้งาน (resource-exhausted) · ตรวจโควตาแล้วลองใหม่"));
    // The same code as the next case, told apart by its text. The size row must be tried before
    // the general invalid-argument row, or this message would never appear.
    EXPECT_EQ(msg(CloudError(C::InvalidArgument, QStringLiteral("Document exceeds 1048576 bytes"))),
              QStringLiteral("ข้อมูลสินค้าหรือรูปใหญ่เกินขนาดที่คลาวด์รับได้ · ข้อมูลในเครื่องยังอยู่"));
    EXPECT_EQ(msg(CloudError(C::InvalidArgument, QStringLiteral("bad"))),
              QStringLiteral("คลาวด์ไม่รับข้อมูลที่ส่ง · ตรวจรูปสินค้าและขนาดข้อมูล (invalid-argument)"));
    // Recognised by the text, since the type is a plain StateError; the member balance and offline
    // cases work the same way.
    EXPECT_EQ(msg(StateError(QStringLiteral("QuotaExceededError"))),
              QStringLiteral("พื้นที่เก็บข้อมูลเว็บเต็ม · ยังบันทึกในเครื่องไม่ได้"));
    EXPECT_EQ(msg(StateError(QStringLiteral("ยอดสมาชิกไม่พอ"))),
              QStringLiteral("ยอดสมาชิกชนกัน — ตรวจรายการแต้ม/เงินเชื่อ"));
    // Links inside an error text are replaced before the user sees it.
    EXPECT_EQ(msg(FormatError(QStringLiteral("see https://x.y/z"))),
              QStringLiteral("รูปแบบข้อมูลไม่ถูกต้อง: see [URL]"));
    EXPECT_EQ(msg(CloudError(C::PermissionDenied, QStringLiteral("rules"))),
              QStringLiteral("คลาวด์ปฏิเสธการเข้าถึงข้อมูล · ตรวจสิทธิ์ร้านและการยืนยันแอป"));
    EXPECT_EQ(msg(StateError(QStringLiteral("client is offline"))),
              QStringLiteral("ติดต่อคลาวด์ไม่ได้ชั่วคราว · ตรวจการเชื่อมต่อแล้วลองใหม่"));
    // A StateError matching no row shows its own text, trimmed. If nothing remains after trimming,
    // the general failure message is used.
    EXPECT_EQ(msg(StateError(QStringLiteral("  บิลผิด  "))), QStringLiteral("บิลผิด"));
    EXPECT_EQ(msg(StateError(QStringLiteral(" "))), QStringLiteral("ซิงค์คลาวด์ไม่สำเร็จ"));
    EXPECT_EQ(msg(std::runtime_error("odd")),
              QStringLiteral("ซิงค์คลาวด์ไม่สำเร็จ (std::runtime_error): odd"));
    // Each step adds its name in front, outermost first, and the innermost error picks the
    // message: 8000 ms becomes 8 seconds after both prefixes.
    EXPECT_EQ(msg(CloudSyncStepException(
                  QStringLiteral("อ่านข้อมูลร้าน"),
                  std::make_exception_ptr(CloudSyncStepException(
                      QStringLiteral("ใน"), std::make_exception_ptr(TimeoutError(8000)))))),
              QStringLiteral("อ่านข้อมูลร้าน: ใน: หมดเวลารอคลาวด์ (8 วินาที) · ลองซิงค์ใหม่ได้"));
}

// ---- bounded batches ------------------------------------------------------------

struct BatchLog {
    // Sizes in call order, noted before a batch can fail, so failed chunks are included.
    QList<int> batchSizes;
    // Counts attempts, including one that throws.
    int singles = 0;
    QStringList errors;
};

class BoundedBatchSyncTest : public ::testing::Test {
protected:
    EngineFixture f;
    std::shared_ptr<BatchLog> record = std::make_shared<BatchLog>();

    // Syncs the numbers 0 to count - 1 and returns the ids reported as written, each being its
    // number as text.
    QStringList run(int count, std::function<QCoro::Task<void>(QList<int>)> batch,
                    std::function<QCoro::Task<void>(int)> one) {
        QList<int> items;
        for (int i = 0; i < count; ++i) items.append(i);
        auto rec = record;
        return f.run(boundedBatchSync<int>(
            *f.ctx, items,
            [rec](std::exception_ptr e) {
                rec->errors.append(errorText(e));
                // True asks for the chunk to be retried as single writes; false ends the run.
                return errorText(e).contains(QLatin1String("invalid-argument"));
            },
            std::move(batch), std::move(one), [](const int& i) { return QString::number(i); }));
    }
    std::function<QCoro::Task<void>(QList<int>)> batches(bool fail) {
        auto rec = record;
        return [rec, fail](QList<int> chunk) -> QCoro::Task<void> {
            rec->batchSizes.append(int(chunk.size()));
            if (fail) throw CloudError(CloudErrorCode::InvalidArgument, QStringLiteral("bad item"));
            // Makes the lambda a coroutine, so the throw above is kept in the task and surfaces
            // when it is awaited, not at the call.
            co_return;
        };
    }
    // The given item fails; -1 matches no item, so every single write succeeds.
    std::function<QCoro::Task<void>(int)> singles(int bad) {
        auto rec = record;
        return [rec, bad](int i) -> QCoro::Task<void> {
            ++rec->singles;
            if (i == bad)
                throw CloudError(CloudErrorCode::InvalidArgument, QStringLiteral("bad item"));
            co_return;
        };
    }
};

TEST_F(BoundedBatchSyncTest, ChunksOfFourHundredInOrder) {
    const QStringList ids = run(1000, batches(false), singles(-1));
    EXPECT_EQ(record->batchSizes, (QList<int>{400, 400, 200}));
    EXPECT_EQ(ids.size(), 1000);
    EXPECT_EQ(ids.first(), QStringLiteral("0"));
    EXPECT_EQ(ids.last(), QStringLiteral("999"));
    EXPECT_EQ(record->singles, 0);
}

TEST_F(BoundedBatchSyncTest, AFailedChunkFallsBackToAtMostTwentySingleWrites) {
    // The 30 items form one chunk, which fails. Items 0 to 19 are then tried singly; item 3 fails
    // without stopping the rest, which leaves 19 ids, and items 20 to 29 are not tried.
    const QStringList ids = run(30, batches(true), singles(3));
    EXPECT_EQ(record->singles, 20);
    QStringList expected;
    for (int i = 0; i < 20; ++i)
        if (i != 3) expected.append(QString::number(i));
    EXPECT_EQ(ids, expected);
}

TEST_F(BoundedBatchSyncTest, AnErrorWithoutFallBackEndsTheRun) {
    auto rec = record;
    auto unavailable = [rec](QList<int> chunk) -> QCoro::Task<void> {
        rec->batchSizes.append(int(chunk.size()));
        throw CloudError(CloudErrorCode::Unavailable, QStringLiteral("down"));
        // Never reached, but without it the lambda would not be a coroutine and its throw would
        // escape at the call.
        co_return;
    };
    EXPECT_TRUE(run(900, unavailable, singles(-1)).isEmpty());
    // 900 items would need three chunks; the run ends after the first, because "unavailable" is
    // not an error the classifier sends to single writes.
    EXPECT_EQ(record->batchSizes, (QList<int>{400}));
    EXPECT_EQ(record->singles, 0);
}

TEST_F(BoundedBatchSyncTest, PastTheBudgetTheWriteFailsWithSyncBudget) {
    VirtualTimeSource* time = &f.time;
    auto rec = record;
    auto slow = [rec, time](QList<int> chunk) -> QCoro::Task<void> {
        rec->batchSizes.append(int(chunk.size()));
        // Waits on the fixture's virtual clock, so the test takes no real 20 seconds. The captures
        // live in the lambda, not in the coroutine frame, so they are used before the wait and not
        // after it.
        co_await delay(*time, 20000);
    };
    const QStringList ids = run(1000, slow, singles(-1));
    // The first chunk lands at 20 s; the second runs out of budget at 25 s.
    EXPECT_EQ(ids.size(), 400);
    EXPECT_EQ(record->batchSizes, (QList<int>{400, 400}));
    ASSERT_EQ(record->errors.size(), 1);
    EXPECT_TRUE(record->errors.first().contains(QStringLiteral("sync budget")))
        << record->errors.first().toStdString();
    // Leaves 100 ms of slack above the 25 s budget.
    EXPECT_LE(f.time.elapsedMs(), 25100);
    // The chunk the budget gave up on still ends on its own time.
    f.time.advance(20000);
    EXPECT_EQ(record->batchSizes, (QList<int>{400, 400}));
}

TEST_F(BoundedBatchSyncTest, NeverThrows) {
    QList<int> items{1, 2};
    auto boom = [](QList<int>) -> QCoro::Task<void> {
        throw std::runtime_error("boom");
        co_return;
    };
    // The batch throws and then the classifier throws as well; neither may escape. The single
    // write would succeed, so the empty result also shows that no fallback ran.
    const QStringList ids = f.run(boundedBatchSync<int>(
        *f.ctx, items, [](std::exception_ptr) -> bool { throw std::runtime_error("x"); }, boom,
        [](int) -> QCoro::Task<void> { co_return; },
        [](const int& i) { return QString::number(i); }));
    EXPECT_TRUE(ids.isEmpty());
}

}  // namespace
