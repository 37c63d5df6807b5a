/*
 * Checks how a shop's members and points history travel between a device and the shop's cloud
 * document. push() merges the device payload into the stored document and returns the merged data,
 * and pull() reads that document back. The tests seed and inspect the document directly through
 * the fixture's engine, so what a call returns can be compared with what the server holds. The
 * demo shop is answered without touching the server, while a device-only shop or an engine without
 * a cloud is refused with an error.
 */
#include "app/services/members/member_cloud_sync.h"

#include <gtest/gtest.h>

#include "app/core/shop_scope/demo_shop.h"
#include "app/services/sync/cloud/cloud_test_support.h"
#include "member_test_support.h"
#include "platform/json/json.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

// The path uses the normalised store id: 66812345678 loses its country code, gains a leading 0 and
// reaches this same document.
const QString kDoc = QStringLiteral("shopMembers/0812345678");

class MemberCloudSyncTest : public ::testing::Test {
protected:
    CloudEngine cloud;
    // Turns both outcomes into one string to compare: the error's text, or a marker when the task
    // finishes normally.
    QString failure(QCoro::Task<Json> task) {
        try {
            cloud.run(std::move(task));
        } catch (const Error& e) {
            return e.message();
        }
        return QStringLiteral("(succeeded)");
    }
};

// The balance of 70 agrees with the last event, which goes from 50 to 70. The merge test's cloud
// copy shares e1 but continues from 50 with its own e2, as when two devices work apart.
Json devicePayload() {
    return mapOf({{"members", Json::array({memberRow("m1", 70, 0, "2026-12-14T10:05:00")})},
                  {"memberIds", Json::array({"m1"})},
                  {"pointsHistory",
                   Json::array({eventRow("e1", "m1", 0, 50), eventRow("e3", "m1", 50, 70)})}});
}

}  // namespace

TEST_F(MemberCloudSyncTest, PushMergesIntoTheDocumentAndKeepsOtherFields) {
    cloud.put(kDoc, mapOf({{"members", Json::array({memberRow("m1", 100, 0, "2026-12-14T10:00")})},
                           {"pointsHistory", Json::array({eventRow("e1", "m1", 0, 50),
                                                          eventRow("e2", "m1", 50, 100)})},
                           {"reportCache", "kept"}}));
    // The store id as the shop may hold it, with the country code.
    const Json merged =
        cloud.run(MemberCloudSync::push(cloud.ctx(), "66812345678", devicePayload()));
    // The history decides the balance: e1 adds 50, e2 adds 50 and e3 adds 20, which makes 120.
    // Neither stored balance, 100 in the cloud or 70 on the device, is right after the merge.
    EXPECT_EQ(merged["members"][0]["points"], 120);
    // The schema mark belongs to the stored document and is not part of the result handed back to
    // the device.
    EXPECT_FALSE(merged.contains("schema"));

    const Json doc = *cloud.read(kDoc);
    EXPECT_EQ(doc["reportCache"], "kept");
    EXPECT_EQ(doc["schema"], "members_v1");
    EXPECT_EQ(doc["storeId"], "0812345678");
    EXPECT_TRUE(DateTime::tryParse(qstr(doc["updatedAt"].get<std::string>())).has_value());
    EXPECT_EQ(doc["members"][0]["points"], 120);
    // e1 is on both sides and is kept once, so two and two events leave three.
    EXPECT_EQ(doc["pointsHistory"].size(), 3u);

    const Json pulled = cloud.run(MemberCloudSync::pull(cloud.ctx(), "0812345678"));
    // The cloud keeps no key order.
    EXPECT_TRUE(sameIgnoringKeyOrder(pulled["members"], doc["members"]));
}

TEST_F(MemberCloudSyncTest, AConflictOrAnOversizedMergeWritesNothing) {
    // e9 takes 100 points away while the device's events add 50 and 20. The sum is 30 below zero,
    // so push() has to refuse and leave the document as it was.
    const Json before = mapOf({{"pointsHistory", Json::array({eventRow("e9", "m1", 100, 0)})}});
    cloud.put(kDoc, before);
    EXPECT_EQ(failure(MemberCloudSync::push(cloud.ctx(), "0812345678", devicePayload())),
              QStringLiteral("ยอดสมาชิกไม่พอหลังรวมรายการจากหลายเครื่อง"));
    // The cloud keeps no key order.
    EXPECT_TRUE(platform::sameIgnoringKeyOrder(*cloud.read(kDoc), before));

    Json big = devicePayload();
    Json row = memberRow("m2", 0, 0, "2026-12-14T10:00");
    row["name"] = jsonText(QString(800000, QLatin1Char('a')));
    big["members"].push_back(row);
    EXPECT_NE(failure(MemberCloudSync::push(cloud.ctx(), "0812345678", big)),
              QStringLiteral("(succeeded)"));
    EXPECT_TRUE(platform::sameIgnoringKeyOrder(*cloud.read(kDoc), before));
}

TEST_F(MemberCloudSyncTest, PullOfAMissingDocumentIsEmpty) {
    EXPECT_EQ(cloud.run(MemberCloudSync::pull(cloud.ctx(), "0812345678")), Json::object());
}

TEST_F(MemberCloudSyncTest, DemoShopStaysOnTheDevice) {
    const Json payload = devicePayload();
    EXPECT_EQ(cloud.run(MemberCloudSync::push(cloud.ctx(), DemoShop::storeId(), payload)), payload);
    EXPECT_EQ(cloud.run(MemberCloudSync::pull(cloud.ctx(), DemoShop::storeId())), Json::object());
    EXPECT_EQ(serverDocumentCount(cloud.backend), 0);
}

TEST_F(MemberCloudSyncTest, RefusalsBeforeAnyCloudCall) {
    cloud.makeDeviceOnly("0812345678");
    EXPECT_EQ(failure(MemberCloudSync::push(cloud.ctx(), "0812345678", devicePayload())),
              LocalShopCloudScope::deviceOnlyMessage());
    EXPECT_EQ(failure(MemberCloudSync::pull(cloud.ctx(), "0812345678")),
              LocalShopCloudScope::deviceOnlyMessage());

    // failure() runs tasks on the cloud engine, so this engine without a cloud needs its own try
    // block. ADD_FAILURE reports a push that returns normally.
    EngineFixture offline;
    EXPECT_THROW(offline.run(MemberCloudSync::pull(*offline.ctx, "0812345678")), StateError);
    try {
        offline.run(MemberCloudSync::push(*offline.ctx, "0812345678", devicePayload()));
        ADD_FAILURE();
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("คลาวด์ยังไม่พร้อม"));
    }
}

TEST_F(MemberCloudSyncTest, PullReadsTheServerAndRetriesOnce) {
    cloud.put(kDoc, mapOf({{"members", Json::array({memberRow("m1", 1, 0, "t")})}}));
    cloud.db->injectError("shopMembers", CloudOp::Get, CloudErrorCode::Unavailable, 1);
    const Json pulled = cloud.run(MemberCloudSync::pull(cloud.ctx(), "0812345678"));
    EXPECT_EQ(pulled["members"].size(), 1u);

    // One failed read is hidden by the retry above; two in a row use up both attempts and the
    // error reaches the caller.
    cloud.db->injectError("shopMembers", CloudOp::Get, CloudErrorCode::Unavailable, 2);
    EXPECT_NE(failure(MemberCloudSync::pull(cloud.ctx(), "0812345678")),
              QStringLiteral("(succeeded)"));
}
