/*
 * Checks how a member's point card link comes about: a token kept in this device's preferences,
 * its hash registered on the member's row in the shop's cloud document, and a portal link that
 * carries the token itself. The fixture seeds that document, runs the coroutine against the fake
 * cloud, then reads the token and the hashes back to compare them. Tests of sharing and of the
 * time limit start the task without waiting for it and move the clock by hand, so there the order
 * of start, advance and release matters.
 */
#include "app/services/members/member_point_card_access.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "app/core/shop_scope/demo_shop.h"
#include "app/services/catalog/cloud_product_image.h"
#include "app/services/sync/cloud/cloud_test_support.h"
#include "member_test_support.h"
#include "platform/json/json.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kCardDoc = QStringLiteral("shopMembers/0812345678");

// The default ids match kCardDoc and row("m_1"). pointCardHashes stays empty, so prepare has to
// look at the cloud unless a test fills it in.
Member member(const QString& id = QStringLiteral("m_1"),
              const QString& storeId = QStringLiteral("0812345678")) {
    Member m;
    m.id = id;
    m.storeId = storeId;
    m.phone = QStringLiteral("0891234567");
    return m;
}

// Stands for another device's hash: the hashed text is a short number such as "7", which cannot
// equal a 32-character token made here.
QString hashOf(int i) { return CloudProductImage::hash(QString::number(i)); }

class PointCardTest : public ::testing::Test {
protected:
    CloudEngine cloud;

    PreferenceStore& prefs() { return *cloud.fixture->prefs; }
    // Reads the preference itself, since localToken would make a token where none is stored. An
    // absent token comes back as an empty string.
    QString tokenOf(const Member& m) {
        return prefs().getString(MemberPointCardAccess::tokenKey(m.storeId, m.id)).value_or("");
    }
    void putMembers(Json rows) {
        cloud.put(kCardDoc,
                  mapOf({{"members", std::move(rows)}, {"updatedAt", "2026-12-14T10:00"}}));
    }
    // The hash list is written even when empty, so a test can compare an untouched row with an
    // empty array.
    Json row(const char* id, Json hashes = Json::array()) {
        Json r = memberRow(id, 0, 0, "2026-12-14T10:00");
        r["pointCardHashes"] = std::move(hashes);
        return r;
    }
    QString prepare(const Member& m) {
        return cloud.run(MemberPointCardAccess::prepare(cloud.ctx(), m));
    }
    // Success yields a marker text instead of an empty string, so a wrongly accepted member shows
    // up plainly in the failed comparison.
    QString failure(const Member& m) {
        try {
            prepare(m);
        } catch (const Error& e) {
            return e.message();
        }
        return QStringLiteral("(succeeded)");
    }
    // The first call installs the observer and returns 0, so call it once before the action to be
    // counted. The flag keeps later calls from adding a second observer, which would count each
    // commit twice.
    int commits() {
        if (!observing_) {
            observing_ = true;
            cloud.backend->addObserver([this](const QStringList& paths) {
                if (!paths.isEmpty()) ++commits_;
            });
        }
        return commits_;
    }

private:
    bool observing_ = false;
    int commits_ = 0;
};

}  // namespace

TEST_F(PointCardTest, FirstCardRegistersTheHashAndTheNextReusesTheToken) {
    putMembers(Json::array({row("m_1"), row("m_2")}));
    Member m = member();
    const QString link = prepare(m);
    const QString token = tokenOf(m);
    // The ids and the token stand after '#', a part of the address that browsers do not send to
    // the server.
    EXPECT_EQ(link, QStringLiteral("https://korvanta.com/member/#s=0812345678&m=m_1&k=") + token);
    EXPECT_TRUE(MemberPointCardAccess::isWellFormedToken(token));
    Json doc = *cloud.read(kCardDoc);
    // The document receives the hash and not the token; the other member's row and the document's
    // updatedAt stay as seeded.
    EXPECT_EQ(doc["members"][0]["pointCardHashes"],
              Json::array({CloudProductImage::hash(token).toStdString()}));
    EXPECT_EQ(doc["members"][1]["pointCardHashes"], Json::array());
    EXPECT_EQ(doc["updatedAt"], "2026-12-14T10:00");

    // Not pulled since: the transaction finds the hash and writes nothing.
    commits();
    // Counting began after the first registration, so the 0 below speaks for this second
    // preparation alone.
    EXPECT_EQ(prepare(m), link);
    EXPECT_EQ(commits(), 0);

    // Listed on the member: no cloud call at all.
    m.pointCardHashes = {CloudProductImage::hash(token)};
    // A cloud call would now fail the preparation, so an unchanged link shows that the hash listed
    // on the member was enough.
    cloud.db->injectError("", CloudOps::all(), CloudErrorCode::Unavailable, -1);
    EXPECT_EQ(prepare(m), link);
    EXPECT_EQ(MemberPointCardAccess::pendingCount(cloud.ctx()), 0);
}

TEST_F(PointCardTest, TheMemberMustBeOnceInTheDocumentOrHaveItsJoinRequest) {
    // The message asks the user to sync the member before printing the card.
    const QString syncFirst = QStringLiteral("กรุณาซิงค์สมาชิกให้สำเร็จก่อนพิมพ์บัตร");
    EXPECT_EQ(failure(member("m_9")), syncFirst);

    // With two rows of the same id there is no single row to register on, so this is refused just
    // like a missing member.
    putMembers(Json::array({row("m_1"), row("m_1")}));
    EXPECT_EQ(failure(member("m_1")), syncFirst);

    // Self-registered on this device: the request carries this device's hash.
    const Member joined = member("m_5");
    // Making the token first lets the join request list its hash; prepare later finds the same
    // stored token and so the same hash.
    const QString token =
        cloud.run(MemberPointCardAccess::localToken(cloud.ctx(), joined.storeId, joined.id));
    cloud.put(
        "shopMemberJoins/m_5",
        mapOf({{"id", "m_5"},
               {"storeId", "0812345678"},
               {"pointCardHashes", Json::array({CloudProductImage::hash(token).toStdString()})}}));
    commits();
    EXPECT_TRUE(prepare(joined).endsWith(QStringLiteral("&k=") + token));
    EXPECT_EQ(commits(), 0);

    // This request lists a hash that is not this device's, so the request alone does not entitle
    // the device to a link.
    cloud.put("shopMemberJoins/m_6",
              mapOf({{"id", "m_6"},
                     {"storeId", "0812345678"},
                     {"pointCardHashes", Json::array({hashOf(1).toStdString()})}}));
    EXPECT_EQ(failure(member("m_6")), syncFirst);
}

TEST_F(PointCardTest, ThirtyTwoDevicesAtMost) {
    Json hashes = Json::array();
    // The list is filled with 32 foreign hashes, so this device's own would be the 33rd and is
    // refused.
    for (int i = 0; i < 32; ++i) hashes.push_back(hashOf(i).toStdString());
    putMembers(Json::array({row("m_1", hashes)}));
    EXPECT_EQ(failure(member()), QStringLiteral("QR สมาชิกครบจำนวนแล้ว กรุณาติดต่อผู้ดูแล"));
    // The token made for the failed try stays for the next one.
    EXPECT_TRUE(MemberPointCardAccess::isWellFormedToken(tokenOf(member())));
}

TEST_F(PointCardTest, AMemberHoldingTheCountryCodeFormFindsItsRow) {
    putMembers(Json::array({row("m_1")}));
    // 66812345678 names the same shop as 0812345678: the prefix 66 takes the place of the leading
    // 0. The document is found under the 08 form, while the link keeps the form given.
    const Member m = member("m_1", "66812345678");
    const QString link = prepare(m);
    EXPECT_TRUE(link.contains(QStringLiteral("#s=66812345678&m=m_1&k=")));
    // The token stays under the ids as the member holds them.
    const QString token = tokenOf(m);
    // Without this check a missing token would go on as an empty string and its hash would be
    // compared.
    ASSERT_FALSE(token.isEmpty());
    EXPECT_EQ((*cloud.read(kCardDoc))["members"][0]["pointCardHashes"],
              Json::array({CloudProductImage::hash(token).toStdString()}));
}

TEST_F(PointCardTest, TokensAreWellFormedAndMalformedOnesReplaced) {
    const QString key = MemberPointCardAccess::tokenKey("0812345678", "m_1");
    EXPECT_EQ(key, QStringLiteral("member_point_card_v1:0812345678:m_1"));
    // One character short of the required 32, so localToken must replace it although a value is
    // stored.
    const QString shortToken(31, QLatin1Char('a'));
    cloud.run(prefs().setString(key, shortToken));
    const QString token =
        cloud.run(MemberPointCardAccess::localToken(cloud.ctx(), "0812345678", "m_1"));
    EXPECT_NE(token, shortToken);
    EXPECT_EQ(token.size(), 32);
    EXPECT_EQ(prefs().getString(key), token);
    EXPECT_EQ(cloud.run(MemberPointCardAccess::localToken(cloud.ctx(), "0812345678", "m_1")),
              token);

    // m_2 has no token yet, so one must be written; m_1's stored token would be returned without
    // touching the refused write. The error keeps a token that was not saved from being handed
    // out.
    prefs().faults().refuseWrites(QStringLiteral("member_point_card_v1:"));
    try {
        cloud.run(MemberPointCardAccess::localToken(cloud.ctx(), "0812345678", "m_2"));
        ADD_FAILURE();
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("บันทึก QR ไม่สำเร็จ"));
    }
}

TEST_F(PointCardTest, PortalLinkRefusesIdsOfTheWrongForm) {
    const QString token(32, QLatin1Char('A'));
    EXPECT_EQ(memberPortalLink(cloud.ctx(), "0812345678", "m_1", token),
              QStringLiteral("https://korvanta.com/member/#s=0812345678&m=m_1&k=") + token);
    struct Case {
        QString store;
        QString member;
        QString token;
    };
    // Each case breaks one field. The one ending in a line break matters because in Perl-style
    // patterns '$' also matches just before a final newline.
    for (const Case& c :
         {Case{"0812345", "m_1", token}, Case{"0812345678", "m.1", token},
          Case{"0812345678", "", token}, Case{"0812345678", "m_1", token + "A"},
          Case{QString(41, QLatin1Char('1')), "m_1", token}, Case{"0812345678\n", "m_1", token}}) {
        SCOPED_TRACE(c.store.toStdString() + " " + c.member.toStdString());
        EXPECT_EQ(failureOf([&] { memberPortalLink(cloud.ctx(), c.store, c.member, c.token); }),
                  QStringLiteral("ข้อมูล QR บัตรสมาชิกไม่ถูกต้อง"));
    }
    // The same arguments gave a link above, so the refusal can come only from the shop being
    // device-only.
    cloud.makeDeviceOnly("0812345678");
    EXPECT_EQ(failureOf([&] { memberPortalLink(cloud.ctx(), "0812345678", "m_1", token); }),
              LocalShopCloudScope::deviceOnlyMessage());
}

TEST_F(PointCardTest, ConcurrentPreparationsShareOneRun) {
    int runs = 0;
    Completer<QString> gate;
    // The step stops at the gate, which keeps the first preparation pending while the second
    // arrives. Copies of a Completer share their state, so completing the outer one releases the
    // captured one.
    MemberPointCardAccess::Register step = [&runs, gate](Member) -> QCoro::Task<QString> {
        ++runs;
        co_return co_await gate;
    };
    auto first = start(MemberPointCardAccess::prepare(cloud.ctx(), member(), step));
    auto second = start(MemberPointCardAccess::prepare(cloud.ctx(), member(), step));
    cloud.advance(10);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(MemberPointCardAccess::pendingCount(cloud.ctx()), 1);
    gate.complete(QStringLiteral("link"));
    cloud.advance(10);
    ASSERT_TRUE(first->done && second->done);
    EXPECT_EQ(*first->value, QStringLiteral("link"));
    EXPECT_EQ(*second->value, QStringLiteral("link"));
    EXPECT_EQ(MemberPointCardAccess::pendingCount(cloud.ctx()), 0);

    Completer<QString> failing;
    MemberPointCardAccess::Register failStep = [&runs, failing](Member) -> QCoro::Task<QString> {
        ++runs;
        co_return co_await failing;
    };
    auto a = start(MemberPointCardAccess::prepare(cloud.ctx(), member(), failStep));
    auto b = start(MemberPointCardAccess::prepare(cloud.ctx(), member(), failStep));
    failing.completeError(StateError(QStringLiteral("x")));
    cloud.advance(10);
    // Up from 1 by a single run for two callers, and both receive that run's error.
    EXPECT_EQ(runs, 2);
    ASSERT_TRUE(a->error && b->error);
    EXPECT_EQ(errorOf(a->error), errorOf(b->error));
    // The next call starts afresh.
    EXPECT_EQ(
        cloud.run(MemberPointCardAccess::prepare(
            cloud.ctx(), member(), [](Member) -> QCoro::Task<QString> { co_return "again"; })),
        QStringLiteral("again"));
}

TEST_F(PointCardTest, AHangingTransactionEndsAtFifteenSeconds) {
    putMembers(Json::array({row("m_1")}));
    cloud.db->injectHang("shopMembers", CloudOps::all());
    auto run = start(MemberPointCardAccess::prepare(cloud.ctx(), member()));
    // 14900 ms is just under the limit; the next 200 make 15100 and pass it.
    cloud.advance(14900);
    EXPECT_FALSE(run->done);
    cloud.advance(200);
    ASSERT_TRUE(run->done);
    EXPECT_EQ(messageOf(run->error),
              QStringLiteral("สร้าง QR ไม่สำเร็จภายใน 15 วินาที กรุณาตรวจอินเทอร์เน็ตแล้วลองใหม่"));
    // The entry is gone although the run still hangs, so a retry does not join the stuck one.
    EXPECT_EQ(MemberPointCardAccess::pendingCount(cloud.ctx()), 0);
    // The abandoned run goes on to its end once the cloud answers.
    cloud.db->clearFaults();
    cloud.db->releaseHangs();
    for (int i = 0; i < 40; ++i) cloud.advance(1000);
}

TEST_F(PointCardTest, DemoAndOfflineRefusals) {
    EXPECT_EQ(failure(member("m_1", DemoShop::storeId())), DemoShop::cloudFeatureMessage());
    // A plain engine fixture, without the cloud that CloudEngine sets up, plays the offline
    // device.
    EngineFixture offline;
    EXPECT_EQ(
        failureOf([&] { offline.run(MemberPointCardAccess::prepare(*offline.ctx, member())); }),
        QStringLiteral("เชื่อมต่ออินเทอร์เน็ตเพื่อสร้าง QR บัตรสมาชิก"));
}
