/*
 * Checks how member documents of one shop are merged, compared and reduced to a change. The merge
 * takes the newer row of each member, then adds the differences of the events that the winning
 * side had not seen, so no award is lost when devices write apart. The fingerprint tells whether
 * two documents mean the same, and the change is what other tills receive after a write. The tests
 * build small JSON documents, pass the cloud side before the local side, and compare rows, order
 * and error messages.
 */
#include "app/services/members/member_cloud_payload.h"

#include <gtest/gtest.h>

#include <limits>

#include "member_test_support.h"
#include "platform/json/json.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kStore = QStringLiteral("0812345678");

// Keeps the order of the rows, so comparisons made with it check order as well as content.
QStringList idsOf(const Json& rows) {
    QStringList out;
    for (const Json& r : rows) out.append(qstr(r["id"].get<std::string>()));
    return out;
}

// Checks the count along the way, so a merge that leaves a duplicate row fails in each test that
// uses this.
Json only(const Json& merged) {
    EXPECT_EQ(merged["members"].size(), 1u);
    return merged["members"][0];
}

// 64 equal characters; with a, b or c they have the form of a hexadecimal hash, which the card
// test needs.
QString hash(char c) { return QString(64, QLatin1Char(c)); }

}  // namespace

TEST(MemberMergeTest, UnseenEventsCorrectTheWinningRowWhicheverSideWins) {
    struct Case {
        const char* cloudAt;
        const char* localAt;
        const char* winnerName;
    };
    // Worked example: the device last saw e1 and recorded e3; the cloud has e2.
    for (const Case& c : {Case{"2026-12-14T10:00:00", "2026-12-14T10:05:00", "device"},
                          Case{"2026-12-14T10:10:00", "2026-12-14T10:05:00", "cloud"}}) {
        SCOPED_TRACE(c.cloudAt);
        Json cloudRow = memberRow("m1", 100, 0, c.cloudAt);
        cloudRow["name"] = "cloud";
        Json localRow = memberRow("m1", 70, 0, c.localAt);
        localRow["name"] = "device";
        const Json cloud =
            mapOf({{"members", Json::array({cloudRow})},
                   {"pointsHistory",
                    Json::array({eventRow("e1", "m1", 0, 50), eventRow("e2", "m1", 50, 100)})}});
        const Json local =
            mapOf({{"members", Json::array({localRow})},
                   {"pointsHistory",
                    Json::array({eventRow("e1", "m1", 0, 50), eventRow("e3", "m1", 50, 70)})}});
        const Json merged = mergeMemberCloudPayload(kStore, cloud, local);
        const Json row = only(merged);
        // The device's row wins with 70 and lacks e2, worth 100 - 50 = 50. The cloud's row wins
        // with 100 and lacks e3, worth 70 - 50 = 20. Both ways give 120, so the choice of row
        // decides the name but not the balance.
        EXPECT_EQ(row["points"], 120);
        EXPECT_EQ(row["name"], c.winnerName);
        EXPECT_EQ(row["cloudSynced"], true);
        // The device's events come first, then those only the cloud has; e1, known to both,
        // appears once.
        EXPECT_EQ(idsOf(merged["pointsHistory"]), (QStringList{"e1", "e3", "e2"}));
        EXPECT_EQ(merged["memberIds"], Json::array({"m1"}));
    }
}

TEST(MemberMergeTest, EachMembersUnseenEventsCorrectOnlyThatMember) {
    // Interleaved histories of three members, one event naming its member by
    // number; the device has seen only e1 and c1.
    Json seventh = eventRow("e4", "7", 30, 31);
    // The number 7 has to match the member whose id is the text "7".
    seventh["memberId"] = 7;
    const Json cloud =
        mapOf({{"members", Json::array({memberRow("m1", 10, 1.0, "2026-12-14T09:00"),
                                        memberRow("m2", 20, 0, "2026-12-14T09:00"),
                                        memberRow("7", 30, 0, "2026-12-14T09:00")})},
               {"pointsHistory",
                Json::array({eventRow("e1", "m1", 0, 10), eventRow("e2", "m2", 20, 25),
                             eventRow("e3", "m1", 10, 13), seventh, eventRow("e5", "m2", 25, 27)})},
               {"creditHistory",
                Json::array({eventRow("c1", "m1", 0, 1.0), eventRow("c2", "m2", 0, 0.5)})}});
    // The device's rows are an hour newer and win, so the corrections come from the cloud's events
    // that the device lacks.
    const Json local = mapOf({{"members", Json::array({memberRow("m1", 10, 1.0, "2026-12-14T10:00"),
                                                       memberRow("m2", 20, 0, "2026-12-14T10:00"),
                                                       memberRow("7", 30, 0, "2026-12-14T10:00")})},
                              {"pointsHistory", Json::array({eventRow("e1", "m1", 0, 10)})},
                              {"creditHistory", Json::array({eventRow("c1", "m1", 0, 1.0)})}});
    const Json merged = mergeMemberCloudPayload(kStore, cloud, local);
    std::map<std::string, std::pair<Json, Json>> balances;
    for (const Json& row : merged["members"])
        balances[row["id"].get<std::string>()] = {row["points"], row["creditBalance"]};
    // m1 gets e3, 10 + 3 = 13, and keeps its credit because c1 was seen. m2 gets e2 and e5, 20 + 5
    // + 2 = 27, and 0.5 credit from c2. Member 7 gets e4, 30 + 1 = 31.
    EXPECT_EQ(balances["m1"], std::make_pair(Json(13), Json(1.0)));
    EXPECT_EQ(balances["m2"], std::make_pair(Json(27), Json(0.5)));
    EXPECT_EQ(balances["7"], std::make_pair(Json(31), Json(0.0)));
}

TEST(MemberMergeTest, NewerRowChoice) {
    struct Case {
        const char* cloudAt;
        const char* localAt;
        const char* winner;
    };
    // The local row wins when it is strictly newer, or when its time can be read and the cloud's
    // cannot. A tie, an unreadable local time and two empty times leave the cloud's row.
    for (const Case& c :
         {Case{"2026-12-14T10:00:00", "2026-12-14T10:00:00", "cloud"},
          Case{"2026-12-14T10:00:00", "not a time", "cloud"},
          Case{"not a time", "2026-12-14T09:00:00", "local"},
          Case{"2026-12-14T10:00:00", "2026-12-14T09:59:59", "cloud"}, Case{"", "", "cloud"}}) {
        SCOPED_TRACE(std::string(c.cloudAt) + " / " + c.localAt);
        Json cloudRow = memberRow("m1", 1, 0, c.cloudAt);
        cloudRow["name"] = "cloud";
        Json localRow = memberRow("m1", 1, 0, c.localAt);
        localRow["name"] = "local";
        const Json merged =
            mergeMemberCloudPayload(kStore, mapOf({{"members", Json::array({cloudRow})}}),
                                    mapOf({{"members", Json::array({localRow})}}));
        EXPECT_EQ(only(merged)["name"], c.winner);
    }
}

TEST(MemberMergeTest, CreditIsReconciledInWholeSatang) {
    // The local row is newer and comes without a credit history, so both cloud events count as
    // unseen although one of them ends at the same 10.10.
    const Json local =
        mapOf({{"members", Json::array({memberRow("m1", 0, 10.10, "2026-12-14T11:00:00")})}});
    const Json cloud = mapOf(
        {{"members", Json::array({memberRow("m1", 0, 10.10, "2026-12-14T10:00:00")})},
         {"creditHistory",
          Json::array({eventRow("c1", "m1", 9.90, 10.10), eventRow("c2", "m1", 10.10, 10.20)})}});
    // 10.10 + 0.20 + 0.10: floating point would not land on 10.40 exactly.
    const Json merged = mergeMemberCloudPayload(kStore, cloud, local);
    // In satang the sum is 1010 + 20 + 10 = 1040, and one division at the end gives the double
    // nearest to 10.40, so an exact comparison is right here.
    EXPECT_EQ(only(merged)["creditBalance"].get<double>(), 10.40);
    EXPECT_EQ(jsonDump(only(merged)["creditBalance"]), QStringLiteral("10.4"));
}

TEST(MemberMergeTest, PointsPastTheIntRangeAreKeptAndPastTheInt64RangeRefused) {
    const Json cloud =
        mapOf({{"members", Json::array({memberRow("m1", 2147483600LL, 0, "2026-12-14T11:00")})}});
    // An event the cloud has not seen adds 1,000.
    const Json local =
        mapOf({{"pointsHistory", Json::array({eventRow("e1", "m1", 2147483600LL, 2147484600LL)})}});
    const Json row = only(mergeMemberCloudPayload(kStore, cloud, local));
    // A balance past 2147483647 must stay an integer in the JSON and not turn into a
    // floating-point number.
    EXPECT_TRUE(row["points"].is_number_integer());
    EXPECT_EQ(row["points"].get<qint64>(), 2147484600LL);

    const qint64 max = std::numeric_limits<qint64>::max();
    const Json nearMax =
        mapOf({{"members", Json::array({memberRow("m1", max - 5, 0, "2026-12-14T11:00")})}});
    // max - 5 plus 10 is 5 past the largest qint64, so the merge has to refuse it instead of
    // wrapping to a negative balance.
    const Json past = mapOf({{"pointsHistory", Json::array({eventRow("e2", "m1", 0, 10)})}});
    EXPECT_EQ(failureOf([&] { mergeMemberCloudPayload(kStore, nearMax, past); }),
              QStringLiteral("points: ยอดแต้มไม่ถูกต้อง"));
}

TEST(MemberMergeTest, ABalanceBelowZeroFailsTheWholeMerge) {
    // The member stands at 0, so 5 points spent or a single satang of credit spent is enough to go
    // below zero.
    const Json local =
        mapOf({{"members", Json::array({memberRow("m1", 0, 0, "2026-12-14T11:00")})}});
    const Json negativePoints =
        mapOf({{"pointsHistory", Json::array({eventRow("e9", "m1", 10, 5)})}});
    const Json negativeCredit =
        mapOf({{"creditHistory", Json::array({eventRow("c9", "m1", 1.0, 0.99)})}});
    for (const Json& cloud : {negativePoints, negativeCredit}) {
        EXPECT_EQ(failureOf([&] { mergeMemberCloudPayload(kStore, cloud, local); }),
                  QStringLiteral("ยอดสมาชิกไม่พอหลังรวมรายการจากหลายเครื่อง"));
        // The type matters as well as the text: a balance that does not suffice is a StateError,
        // while malformed data below is a FormatError.
        EXPECT_THROW(mergeMemberCloudPayload(kStore, cloud, local), StateError);
    }
}

TEST(MemberMergeTest, DeletedMembersAndAliasesComeFromTheCloudOnly) {
    const Json aliases = mapOf({{"m2", "m1"}});
    const Json cloud = mapOf({{"members", Json::array({memberRow("m1", 5, 0, "2026-12-14T10:00")})},
                              {"deletedMemberIds", Json::array({"m2"})},
                              {"memberAliases", aliases},
                              {"pointsHistory", Json::array({eventRow("e1", "m2", 0, 5)})}});
    // The local side contradicts the cloud on each point: it has a newer row for m2, which the
    // cloud deleted, it lists m1 as deleted, and it brings its own alias. None of these may get
    // through.
    const Json local = mapOf({{"members", Json::array({memberRow("m2", 9, 0, "2026-12-15T10:00")})},
                              {"deletedMemberIds", Json::array({"m1"})},
                              {"memberAliases", mapOf({{"x", "y"}})},
                              {"pointsHistory", Json::array({eventRow("e2", "m2", 5, 9)})}});
    const Json merged = mergeMemberCloudPayload(kStore, cloud, local);
    EXPECT_EQ(idsOf(merged["members"]), QStringList{"m1"});
    EXPECT_EQ(merged["deletedMemberIds"], Json::array({"m2"}));
    EXPECT_EQ(merged["memberAliases"], aliases);
    // The events of the deleted member stay in the history, local ones first, though its row is
    // gone.
    EXPECT_EQ(idsOf(merged["pointsHistory"]), (QStringList{"e2", "e1"}));
    // The order of the keys is checked too. It is not alphabetical, so it depends on Json keeping
    // the order of insertion.
    QStringList keys;
    for (auto it = merged.begin(); it != merged.end(); ++it) keys.append(qstr(it.key()));
    EXPECT_EQ(keys, (QStringList{"members", "memberIds", "deletedMemberIds", "memberAliases",
                                 "pointsHistory", "creditHistory"}));
}

TEST(MemberMergeTest, RowsOfAnotherShopFormAreDroppedAndRowsWithoutAShopAreStamped) {
    Json unstamped = memberRow("m3", 1, 0, "2026-12-14T10:00");
    unstamped.erase("storeId");
    // The shop here is "0812345678". m1 belongs to another number, and m2 has the same number in
    // its international form; both are dropped, so a row's shop has to match as written. The row
    // without a shop is kept and given this one.
    const Json local =
        mapOf({{"members", Json::array({memberRow("m1", 1, 0, "2026-12-14T10:00", "0899999999"),
                                        memberRow("m2", 1, 0, "2026-12-14T10:00", "66812345678"),
                                        unstamped})}});
    const Json merged = mergeMemberCloudPayload(kStore, Json::object(), local);
    EXPECT_EQ(idsOf(merged["members"]), QStringList{"m3"});
    EXPECT_EQ(merged["members"][0]["storeId"], "0812345678");
    // Read back as a member: the barcode comes from the phone.
    EXPECT_EQ(merged["members"][0]["barcode"], "0891234567");
}

TEST(MemberMergeTest, MalformedPayloadsFailWithTheirFieldNamed) {
    struct Case {
        Json local;
        const char* message;
    };
    Json noId = memberRow("m1", 1, 0, "x");
    noId.erase("id");
    // In turn: text where a list belongs, a map where a list belongs, an entry that is not a map,
    // and a row without an id.
    const std::vector<Case> cases = {
        {mapOf({{"members", "m1"}}), "รูปแบบข้อมูลสมาชิก members ไม่ถูกต้อง"},
        {mapOf({{"creditHistory", mapOf({})}}), "รูปแบบข้อมูลสมาชิก creditHistory ไม่ถูกต้อง"},
        {mapOf({{"pointsHistory", Json::array({1})}}), "รูปแบบรายการ pointsHistory ไม่ถูกต้อง"},
        {mapOf({{"members", Json::array({noId})}}), "รายการ members ไม่มีรหัส"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureOf([&] { mergeMemberCloudPayload(kStore, Json::object(), c.local); }),
                  QString::fromUtf8(c.message));
        // The sides are swapped here, so a malformed document is refused when it comes from the
        // cloud as well.
        EXPECT_THROW(mergeMemberCloudPayload(kStore, c.local, Json::object()), FormatError);
    }
}

TEST(MemberMergeTest, CardHashesAreUnitedCloudFirst) {
    Json cloudRow = memberRow("m1", 1, 0, "2026-12-14T10:00");
    cloudRow["pointCardHashes"] = Json::array({jsonText(hash('a')), jsonText(hash('b'))});
    Json localRow = memberRow("m1", 1, 0, "2026-12-14T11:00");
    // The local row is newer and wins, yet the cloud's hashes are kept and come first. The shared
    // b appears once and the text that is no hash is dropped: a, b, c.
    localRow["pointCardHashes"] =
        Json::array({jsonText(hash('b')), jsonText(hash('c')), "not a hash"});
    const Json merged =
        mergeMemberCloudPayload(kStore, mapOf({{"members", Json::array({cloudRow})}}),
                                mapOf({{"members", Json::array({localRow})}}));
    EXPECT_EQ(only(merged)["pointCardHashes"],
              Json::array({jsonText(hash('a')), jsonText(hash('b')), jsonText(hash('c'))}));
}

TEST(MemberFingerprintTest, OrderAndBookkeepingFieldsDoNotCount) {
    const Json a = mapOf(
        {{"members", Json::array({memberRow("m1", 1, 0, "t"), memberRow("m2", 2, 0, "t")})},
         {"memberIds", Json::array({"m1", "m2"})},
         {"pointsHistory", Json::array({eventRow("e1", "m1", 0, 1), eventRow("e2", "m2", 0, 2)})},
         {"deletedMemberIds", Json::array({"x", "y"})},
         {"storeId", "0812345678"},
         {"schema", "members_v1"},
         {"updatedAt", "2026-12-14T10:00:00.000"}});
    // The same fields inserted from last to first, so the row differs in key order alone.
    Json reversedRow = Json::object();
    const Json& row = a["members"][1];
    for (auto it = row.rbegin(); it != row.rend(); ++it) reversedRow[it.key()] = it.value();
    // Besides the changed order, this document lacks memberIds, storeId and schema, has another
    // updatedAt, and holds an empty creditHistory and memberAliases where the first has none. An
    // empty collection has to count the same as a missing one.
    const Json b = mapOf(
        {{"pointsHistory", Json::array({eventRow("e2", "m2", 0, 2), eventRow("e1", "m1", 0, 1)})},
         {"members", Json::array({reversedRow, a["members"][0]})},
         {"deletedMemberIds", Json::array({"y", "x"})},
         {"creditHistory", Json::array()},
         {"memberAliases", Json::object()},
         {"updatedAt", "2026-12-15T10:00:00.000"}});
    EXPECT_EQ(memberPayloadFingerprint(a), memberPayloadFingerprint(b));

    // The other direction: a changed balance or a new alias has to give a different fingerprint,
    // or a real change would pass unnoticed.
    Json c = a;
    c["members"][0]["points"] = 3;
    EXPECT_NE(memberPayloadFingerprint(a), memberPayloadFingerprint(c));
    Json d = a;
    d["memberAliases"] = mapOf({{"m9", "m1"}});
    EXPECT_NE(memberPayloadFingerprint(a), memberPayloadFingerprint(d));
}

// What one write changed, as the other tills are told it.
TEST(MemberChangeTest, CarriesTheChangedMembersWithAllTheirEvents) {
    const Json before =
        mapOf({{"members", Json::array({memberRow("m1", 50, 0, "2026-12-14T10:00:00"),
                                        memberRow("m2", 0, 0, "2026-12-14T10:00:00")})},
               {"pointsHistory", Json::array({eventRow("e1", "m1", 0, 50)})}});
    // Copies `before`, replaces the row with this id, appends the events and asks for the change
    // with room for 10 members. The row is moved from, so an id must occur only once in `before`.
    auto withChange = [&](const char* id, Json row, Json events) {
        Json after = before;
        for (Json& m : after["members"])
            if (m["id"] == id) m = std::move(row);
        for (Json& e : events) after["pointsHistory"].push_back(std::move(e));
        return memberCloudChange(kStore, before, after, 10);
    };

    // Two equal documents give an empty change, so a caller can tell that there is nothing to pass
    // on.
    EXPECT_TRUE(memberCloudChange(kStore, before, before, 10).empty());

    // An event alone names its member, who comes with every event of his.
    Json change = withChange("m1", memberRow("m1", 50, 0, "2026-12-14T10:00:00"),
                             Json::array({eventRow("e2", "m1", 50, 60)}));
    // The row itself is the same as before; the new event alone brings m1 into the change. The
    // older e1 comes along although the other tills may have it already.
    EXPECT_EQ(idsOf(change["members"]), QStringList{"m1"});
    EXPECT_EQ(idsOf(change["pointsHistory"]), (QStringList{"e1", "e2"}));

    // A row changed without events: only that member, none of the others' events.
    change = withChange("m2", memberRow("m2", 0, 0, "2026-12-14T11:00:00"), Json::array());
    EXPECT_EQ(idsOf(change["members"]), QStringList{"m2"});
    EXPECT_TRUE(change["pointsHistory"].empty());

    // A deletion alone is carried with no member.
    Json after = before;
    after["deletedMemberIds"] = Json::array({"m9"});
    change = memberCloudChange(kStore, before, after, 10);
    // The member list is present but empty, so a reader need not tell a missing list from an empty
    // one.
    EXPECT_TRUE(change["members"].empty());
    EXPECT_EQ(change["deletedMemberIds"], Json::array({"m9"}));

    // More members than a change may carry: the tills read the whole document.
    EXPECT_EQ(memberCloudChange(kStore, Json::object(), before, 1), mapOf({{"full", true}}));
}
