/*
 * Follows a membership request from the customer's device to the shop. submitJoin() files a
 * request document, pullPending() turns the shop's open requests into members, and markConsumed()
 * closes requests that an earlier pull has read, so a pull has to come first. watchPending()
 * reports whether something is waiting, and joinUrl() builds the link to the join page. The tests
 * write requests straight into the cloud when they need a particular shape, and read documents
 * back to see what was really stored.
 */
#include "app/services/members/member_join_cloud.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "app/core/shop_scope/demo_shop.h"
#include "app/services/catalog/cloud_product_image.h"
#include "app/services/members/member_point_card_access.h"
#include "app/services/sync/cloud/cloud_test_support.h"
#include "member_test_support.h"
#include "platform/json/json.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kJoinStore = QStringLiteral("0812345678");

class MemberJoinCloudTest : public ::testing::Test {
protected:
    CloudEngine cloud;

    // A template because submitting, pulling and marking return tasks of different types.
    template <typename T>
    QString failure(QCoro::Task<T> task) {
        try {
            cloud.run(std::move(task));
        } catch (const Error& e) {
            return e.message();
        }
        return QStringLiteral("(succeeded)");
    }
    Member join(const QString& phone, std::optional<QString> name = std::nullopt,
                const QString& storeId = QStringLiteral("0812345678")) {
        return cloud.run(MemberJoinCloud::submitJoin(cloud.ctx(), {storeId, phone, name}));
    }
    // Writes the document directly, bypassing submitJoin(), so tests can choose ids and store
    // incomplete or already consumed requests.
    void request(const QString& id, Json fields) {
        cloud.put(QStringLiteral("shopMemberJoins/") + id, fields);
    }
    // An open request as the shop would find it. The name has spaces around it and there is no
    // barcode, so the pull test can see the name trimmed and the barcode taken from the phone.
    Json pendingRequest(const char* id, const char* phone = "0891234567") {
        return mapOf({{"id", id},
                      {"storeId", "0812345678"},
                      {"phone", phone},
                      {"name", " นิด "},
                      {"pointCardHashes", Json::array({jsonText(QString(64, QLatin1Char('a')))})},
                      {"createdAt", "2026-12-14T09:00:00.000"},
                      {"consumed", false}});
    }
    // Sizes of the commits that reach the server, in order.
    void watchCommits() {
        cloud.backend->addObserver([this](const QStringList& paths) {
            if (!paths.isEmpty()) commits.push_back(int(paths.size()));
        });
    }
    std::vector<int> commits;
};

}  // namespace

TEST_F(MemberJoinCloudTest, SubmitFilesTheRequestWithThisDevicesCardHash) {
    const Member m = join(QStringLiteral("+66 81-234-5678"), QStringLiteral("  นิด "));
    // The pattern is anchored, so the whole id must be m_ and eight hex digits, with nothing
    // before or after.
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern("m_[0-9a-f]{8}"))
                    .match(m.id)
                    .hasMatch());
    // A phone keeps its country code and loses just the punctuation, unlike a store id, where
    // 66812345678 becomes 0812345678.
    EXPECT_EQ(m.phone, QStringLiteral("66812345678"));
    EXPECT_EQ(m.name, QStringLiteral("นิด"));
    // The card token itself stays in this device's preferences, under a key made of store id and
    // member id. The request carries its hash, which lets the shop recognise the card without
    // holding the token.
    const QString token =
        *cloud.fixture->prefs->getString(QStringLiteral("member_point_card_v1:0812345678:") + m.id);
    EXPECT_EQ(m.pointCardHashes, QStringList{CloudProductImage::hash(token)});

    const Json doc = *cloud.read(QStringLiteral("shopMemberJoins/") + m.id);
    EXPECT_EQ(doc["id"], m.id.toStdString());
    EXPECT_EQ(doc["storeId"], "0812345678");
    EXPECT_EQ(doc["phone"], "66812345678");
    EXPECT_EQ(doc["barcode"], "66812345678");
    EXPECT_EQ(doc["name"], "นิด");
    EXPECT_EQ(doc["consumed"], false);
    EXPECT_EQ(doc["pointCardHashes"], Json::array({CloudProductImage::hash(token).toStdString()}));
    EXPECT_EQ(doc["createdAt"], m.createdAt->toIso().toStdString());

    // A name of spaces is filed as null; the same phone twice files two requests.
    const Member again = join(QStringLiteral("0812345678"), QStringLiteral("   "), "66812345678");
    EXPECT_NE(again.id, m.id);
    EXPECT_FALSE(again.name.has_value());
    EXPECT_TRUE((*cloud.read(QStringLiteral("shopMemberJoins/") + again.id))["name"].is_null());
    EXPECT_EQ(cloud.backend->documentCount(), 2);
}

TEST_F(MemberJoinCloudTest, SubmitRefusals) {
    struct Case {
        QString storeId;
        QString phone;
        QString message;
    };
    // Eight digits are too few, sixteen are too many, and a text without digits is no phone at
    // all. These rows share one message, while an empty store id and the demo shop each have their
    // own.
    const QString badPhone = QStringLiteral("เบอร์โทรไม่ถูกต้อง");
    const std::vector<Case> cases = {
        {kJoinStore, QStringLiteral("12345678"), badPhone},
        {kJoinStore, QStringLiteral("1234567890123456"), badPhone},
        {kJoinStore, QStringLiteral("ไม่มีเบอร์"), badPhone},
        {QString(), QStringLiteral("0891234567"), QStringLiteral("ไม่พบร้านค้า")},
        {DemoShop::storeId(), QStringLiteral("0891234567"), DemoShop::cloudFeatureMessage()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phone.toStdString());
        EXPECT_EQ(failure(MemberJoinCloud::submitJoin(cloud.ctx(), {c.storeId, c.phone, {}})),
                  c.message);
    }
    // Marked after the loop, because the first three rows use this same shop and must meet the
    // phone check rather than this refusal.
    cloud.makeDeviceOnly(kJoinStore);
    EXPECT_EQ(failure(MemberJoinCloud::submitJoin(cloud.ctx(), {kJoinStore, "0891234567", {}})),
              LocalShopCloudScope::deviceOnlyMessage());
    // None of the refusals above may leave a request behind.
    EXPECT_EQ(cloud.backend->documentCount(), 0);

    // An engine without a cloud, which cloudAvailable() lets a caller find out before trying to
    // submit.
    EngineFixture offline;
    EXPECT_EQ(
        failureOf([&] {
            offline.run(MemberJoinCloud::submitJoin(*offline.ctx, {kJoinStore, "0891234567", {}}));
        }),
        QStringLiteral("ระบบคลาวด์ยังไม่พร้อม"));
    EXPECT_FALSE(MemberJoinCloud::cloudAvailable(*offline.ctx));
    EXPECT_TRUE(MemberJoinCloud::cloudAvailable(cloud.ctx()));
}

TEST_F(MemberJoinCloudTest, SubmitKeepsNothingWhenTheTokenCannotBeStored) {
    // The token has to be saved before the request is filed. In the other order a failed save
    // would leave a request in the cloud whose hash no device could match with a token.
    cloud.fixture->prefs->faults().refuseWrites(QStringLiteral("member_point_card_v1:"));
    EXPECT_EQ(failure(MemberJoinCloud::submitJoin(cloud.ctx(), {kJoinStore, "0891234567", {}})),
              QStringLiteral("บันทึก QR ไม่สำเร็จ"));
    EXPECT_EQ(cloud.backend->documentCount(), 0);
}

TEST_F(MemberJoinCloudTest, PullTakesPendingRequestsOfTheShopOnly) {
    request("m_1", pendingRequest("m_1"));
    Json consumed = pendingRequest("m_2");
    consumed["consumed"] = true;
    request("m_2", consumed);
    Json noPhone = pendingRequest("m_3");
    noPhone.erase("phone");
    request("m_3", noPhone);
    request("m_4", pendingRequest("m_4"));
    // Belongs to another shop, so the pull must not return it even though it has a phone and is
    // not marked consumed.
    request("m_5", mapOf({{"id", "m_5"}, {"storeId", "0899999999"}, {"phone", "0891234567"}}));

    // Of the five requests two remain: m_2 is consumed, m_3 has no phone and m_5 is another
    // shop's.
    const auto pending = cloud.run(MemberJoinCloud::pullPending(cloud.ctx(), "66812345678"));
    ASSERT_EQ(pending.size(), 2);
    EXPECT_EQ(pending[0].first, QStringLiteral("m_1"));
    EXPECT_EQ(pending[1].first, QStringLiteral("m_4"));
    const Member& m = pending[0].second;
    EXPECT_EQ(m.storeId, kJoinStore);
    EXPECT_EQ(m.phone, QStringLiteral("0891234567"));
    EXPECT_EQ(m.barcode, QStringLiteral("0891234567"));
    EXPECT_EQ(m.name, QStringLiteral("นิด"));
    EXPECT_EQ(m.points, 0);
    EXPECT_EQ(m.pointCardHashes.size(), 1);
    EXPECT_EQ(m.createdAt, DateTime::tryParse("2026-12-14T09:00:00.000"));

    // m_3 was read (so it may be consumed) but is not a member yet; m_5 was never read.
    EXPECT_EQ(failure(MemberJoinCloud::markConsumed(cloud.ctx(), {"m_1", "m_5"})),
              QStringLiteral("ยังยืนยันร้านของรายการสมัครสมาชิกไม่ได้"));
    // One unknown id refuses the whole call, so m_1 stays open although it was read properly.
    EXPECT_EQ((*cloud.read("shopMemberJoins/m_1"))["consumed"], false);
    // An empty id is skipped and does not count as unknown.
    cloud.run(MemberJoinCloud::markConsumed(cloud.ctx(), {"m_1", "", "m_3"}));
    const Json done = *cloud.read("shopMemberJoins/m_1");
    EXPECT_EQ(done["consumed"], true);
    EXPECT_TRUE(done.contains("consumedAt"));
    // Marking updates the document and keeps its other fields.
    EXPECT_EQ(done["phone"], "0891234567");
    // m_1 and m_3 are now closed, which leaves m_4.
    EXPECT_EQ(cloud.run(MemberJoinCloud::pullPending(cloud.ctx(), kJoinStore)).size(), 1);
}

TEST_F(MemberJoinCloudTest, PullOfDemoDeviceOnlyOrFailingReads) {
    request("m_1", pendingRequest("m_1"));
    // The demo shop and an empty id have nothing to pull, so they get an empty list and not an
    // error.
    EXPECT_TRUE(
        cloud.run(MemberJoinCloud::pullPending(cloud.ctx(), DemoShop::storeId())).isEmpty());
    EXPECT_TRUE(cloud.run(MemberJoinCloud::pullPending(cloud.ctx(), "")).isEmpty());
    cloud.db->injectError("shopMemberJoins", CloudOp::Query, CloudErrorCode::Unavailable, 2);
    // A failed read must surface as an error. An empty list here would look the same as having no
    // requests.
    EXPECT_NE(failure(MemberJoinCloud::pullPending(cloud.ctx(), kJoinStore)),
              QStringLiteral("(succeeded)"));
    cloud.makeDeviceOnly(kJoinStore);
    // m_1 is still in the cloud, but a device-only shop does not see it. Pulling answers empty
    // here, whereas submitJoin() refuses such a shop.
    EXPECT_TRUE(cloud.run(MemberJoinCloud::pullPending(cloud.ctx(), kJoinStore)).isEmpty());
}

TEST_F(MemberJoinCloudTest, ConsumptionRunsInChunksOf400) {
    QStringList ids;
    // One more than a full chunk, so the split shows: 401 ids make a commit of 400 and a commit of
    // 1.
    for (int i = 0; i < 401; ++i) {
        const QString id = QStringLiteral("m_%1").arg(i, 4, 10, QLatin1Char('0'));
        request(id, pendingRequest(id.toUtf8().constData()));
        ids.append(id);
    }
    // Besides checking the count, this pull makes the ids known to markConsumed(), which refuses
    // ids that were not read.
    EXPECT_EQ(cloud.run(MemberJoinCloud::pullPending(cloud.ctx(), kJoinStore)).size(), 401);
    watchCommits();
    cloud.run(MemberJoinCloud::markConsumed(cloud.ctx(), ids));
    EXPECT_EQ(commits, (std::vector<int>{400, 1}));
    EXPECT_TRUE(cloud.run(MemberJoinCloud::pullPending(cloud.ctx(), kJoinStore)).isEmpty());
}

TEST_F(MemberJoinCloudTest, WatchTellsWhetherAnyRequestIsPending) {
    std::vector<bool> values;
    auto record = [&values](bool v) { values.push_back(v); };
    request("m_1", pendingRequest("m_1"));
    Json noPhone = pendingRequest("m_2");
    noPhone.erase("phone");
    {
        ListenerRegistration reg =
            MemberJoinCloud::watchPending(cloud.ctx(), kJoinStore, record, {});
        // The first value arrives through the engine's event loop, so time is moved in steps of 10
        // ms, at most 500 ms in total, until it is there.
        for (int i = 0; i < 50 && values.empty(); ++i) cloud.advance(10);
        ASSERT_FALSE(values.empty());
        EXPECT_TRUE(values.back());
        // Marking needs a pull first, also when the watch has already reported the request.
        cloud.run(MemberJoinCloud::pullPending(cloud.ctx(), kJoinStore));
        cloud.run(MemberJoinCloud::markConsumed(cloud.ctx(), {"m_1"}));
        cloud.advance(10);
        EXPECT_FALSE(values.back());
        // A request without a phone still counts as pending for the watch, although pullPending()
        // would not return it as a member.
        request("m_2", noPhone);
        cloud.advance(10);
        EXPECT_TRUE(values.back());
    }
    // The registration went out of scope above, which ends the watch, so the request added next
    // must not produce another value.
    const size_t seen = values.size();
    request("m_3", pendingRequest("m_3"));
    cloud.advance(10);
    EXPECT_EQ(values.size(), seen);

    values.clear();
    ListenerRegistration demo =
        MemberJoinCloud::watchPending(cloud.ctx(), DemoShop::storeId(), record, {});
    ListenerRegistration none = MemberJoinCloud::watchPending(cloud.ctx(), "", record, {});
    cloud.advance(100);
    // The demo shop reports false once and the empty id reports nothing, so the two watches
    // together leave a single value.
    EXPECT_EQ(values, std::vector<bool>{false});
    EXPECT_FALSE(none.isActive());
}

TEST_F(MemberJoinCloudTest, JoinUrlUsesTheNormalisedIdAndRefusesDeviceOnlyShops) {
    EXPECT_EQ(MemberJoinCloud::joinUrl(cloud.ctx(), "66812345678"),
              MemberJoinCloud::joinUrl(cloud.ctx(), "0812345678"));
    EXPECT_EQ(MemberJoinCloud::joinUrl(cloud.ctx(), "0812345678"),
              QStringLiteral("https://korvanta.app/m/0812345678"));
    cloud.makeDeviceOnly(kJoinStore);
    // joinUrl() is a plain function that throws directly, not a task, so it is wrapped in a
    // callable for failureOf() instead of going through the fixture's failure().
    EXPECT_EQ(failureOf([&] { MemberJoinCloud::joinUrl(cloud.ctx(), "0812345678"); }),
              LocalShopCloudScope::deviceOnlyMessage());
}
