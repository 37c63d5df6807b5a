/*
 * Checks how a payload is tied to one shop and kept under a size cap before syncing. Each scope
 * test feeds parsed JSON to a scope bound to 0812345678 and expects either a stamped copy or a
 * FormatError. The size tests call a separate free function that throws StateError, so the two
 * kinds of refusal can be told apart. No state passes from one test to the next.
 */
#include "app/services/sync/shop_payload_scope.h"

#include <gtest/gtest.h>

#include "app/domain/store_id.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "platform/json/json.h"

using namespace korvanta;
using namespace korvanta::platform;

namespace {

const QString kScopeMessage = QStringLiteral("ข้อมูลชุดนี้ไม่ตรงกับร้านที่กำลังซิงค์");

ShopPayloadScope scope() {
    return ShopPayloadScope(QStringLiteral("0812345678"), &StoreId::normalized);
}

Json parseScope(const char* text) { return jsonParse(QString::fromUtf8(text)); }

TEST(ShopPayloadScopeTest, BindsTheNormalisedIdAndRefusesAnEmptyOne) {
    // Separators go and the 66 prefix becomes a 0, so +66 81-234-5678 binds as 0812345678. An id
    // of only spaces and a dash already fails in the constructor.
    EXPECT_EQ(ShopPayloadScope(QStringLiteral("+66 81-234-5678"), &StoreId::normalized).storeId,
              QStringLiteral("0812345678"));
    EXPECT_THROW(ShopPayloadScope(QStringLiteral(" - "), &StoreId::normalized), FormatError);
}

TEST(ShopPayloadScopeTest, ValidatesEveryNestedStoreId) {
    // A missing storeId passes, but one that is present must be a string naming this shop: the
    // number 812345678 and blank text are refused. Only keys count, so an id quoted inside a note
    // is harmless.
    const std::pair<const char*, bool> cases[] = {
        {R"({"storeId":"+66 81-234-5678","id":"a"})", true},
        {R"({"id":"a","lines":[{"storeId":"0812345678"}]})", true},
        {R"({"id":"a","lines":[{"meta":{"storeId":"0899999999"}}]})", false},
        {R"({"storeId":812345678})", false},
        {R"({"storeId":""})", false},
        {R"({"storeId":"   "})", false},
        {R"([{"x":1},{"storeId":"0800000000"}])", false},
        {R"({"id":"a","note":"storeId 0899999999"})", true},
    };
    for (const auto& [text, ok] : cases) {
        if (ok) {
            EXPECT_NO_THROW(scope().validate(parseScope(text))) << text;
        } else {
            try {
                scope().validate(parseScope(text));
                // Reached only when validate did not throw; the failure is recorded and the loop
                // goes on to the remaining cases.
                ADD_FAILURE() << text;
            } catch (const FormatError& e) {
                EXPECT_EQ(e.message(), kScopeMessage);
            }
        }
    }
}

TEST(ShopPayloadScopeTest, RowsAreCopiedStampedAndIdlessRowsDropped) {
    const std::vector<Json> input = {
        parseScope(R"({"id":"a","storeId":"66812345678","n":1})"),
        parseScope(R"({"n":2})"),
        parseScope(R"({"id":"","n":3})"),
        parseScope(R"({"id":null,"n":4})"),
        parseScope(R"({"id":7,"n":5})"),
    };
    const std::vector<Json> before = input;
    const std::vector<Json> rows = scope().rows(input);
    // A missing, empty or null id drops the row, while the number 7 counts as an id. The assert
    // guards the indexing below.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], parseScope(R"({"id":"a","storeId":"0812345678","n":1})"));
    EXPECT_EQ(rows[1], parseScope(R"({"id":7,"n":5,"storeId":"0812345678"})"));
    EXPECT_EQ(input, before);

    // One element that is not an object fails the whole call, even after a good row.
    EXPECT_THROW(scope().rows({parseScope(R"({"id":"a"})"), Json(3)}), FormatError);
    // A foreign storeId is refused, not overwritten by the stamp.
    EXPECT_THROW(scope().rows({parseScope(R"({"id":"a","storeId":"0899999999"})")}), FormatError);
}

TEST(ShopPayloadScopeTest, DocumentSetsTheThreeKeys) {
    const Json doc =
        scope().document(parseScope(R"({"storeId":"x0812345678","schema":"old","a":1})"),
                         QStringLiteral("profile_v1"), QStringLiteral("2026-12-14T10:00:00.000"));
    EXPECT_EQ(
        doc,
        parseScope(
            R"({"storeId":"0812345678","schema":"profile_v1","a":1,"updatedAt":"2026-12-14T10:00:00.000"})"));
    EXPECT_THROW(scope().document(parseScope(R"({"a":{"storeId":"0800000000"}})"), {}, {}),
                 FormatError);
}

// {"k":"<n characters>"} is n + 8 bytes of JSON.
Json sized(qint64 bytes, const QString& unit = QStringLiteral("a")) {
    Json m = Json::object();
    const qint64 unitBytes = unit.toUtf8().size();
    // The division rounds down, so the size is exact only when the unit's byte length divides
    // bytes - 8.
    m["k"] = jsonText(QString(unit).repeated(int((bytes - 8) / unitBytes)));
    return m;
}

TEST(EnsureCloudPayloadFitsTest, AllowsExactlyTheCapAndReportsTheSizeBeyondIt) {
    EXPECT_EQ(jsonDumpUtf8(sized(716800)).size(), 716800u);
    EXPECT_NO_THROW(ensureCloudPayloadFits(sized(716800)));
    try {
        ensureCloudPayloadFits(sized(716801));
        ADD_FAILURE();
    } catch (const StateError& e) {
        // 716,801 bytes is just over 700 * 1024, and the message rounds up to 701 KB.
        EXPECT_EQ(e.message(),
                  QStringLiteral("ข้อมูลชุดนี้ใหญ่เกินขนาดซิงค์ที่ปลอดภัย (701 KB) — ข้อมูลในเครื่องยังอยู่ "
                                 "ต้องแยกข้อมูลก่อนส่ง ไม่ใช่ลบประวัติ"));
    }
    // Thai characters count three bytes each: 238,931 of them plus 8 bytes
    // of JSON is 716,801 bytes.
    Json thai = Json::object();
    thai["k"] = jsonText(QStringLiteral("ก").repeated(238931));
    EXPECT_THROW(ensureCloudPayloadFits(thai), StateError);
    // One character fewer gives 238,930 * 3 + 8 = 716,798 bytes, which fits.
    thai["k"] = jsonText(QStringLiteral("ก").repeated(238930));
    EXPECT_NO_THROW(ensureCloudPayloadFits(thai));
}

}  // namespace
