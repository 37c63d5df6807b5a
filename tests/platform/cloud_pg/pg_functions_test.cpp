// The server's SQL functions, called as tills of two shops on a throw-away
// cluster.
#include <gtest/gtest.h>
#include <unistd.h>

#include <limits>

#include "pg_cluster.h"
#include "platform/cloud/cloud_error.h"
#include "platform/cloud/pg/pg_cloud_value.h"
#include "platform/json/json.h"

using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

// Answers a complete JSON string with its quotes and escapes, ready to be joined into the
// hand-built requests below.
std::string text(const QString& s) { return pg::encodeJsonText(s).toStdString(); }

// Makes one write of a commit: op("set", "a/b", {{"x", 1}}) gives
// {"op":"set","path":"a/b","data":{"x":1}}. A delete carries no data member. The kind goes in
// unescaped, so it must be a plain word.
std::string op(const char* kind, const std::string& path, const CloudMap& data = {}) {
    std::string w =
        std::string(R"({"op":")") + kind + R"(","path":)" + text(QString::fromStdString(path));
    if (std::string(kind) != "delete") w += ",\"data\":" + pg::encodeCloudMap(data).toStdString();
    return w + "}";
}

// Joins items that are already JSON into an array; no items give "[]".
std::string list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out + "]";
}

// States which version of a document the client read before it committed; 0 states that the
// document was missing.
std::string read(const std::string& path, quint64 version) {
    return R"({"path":)" + text(QString::fromStdString(path)) +
           ",\"version\":" + std::to_string(version) + "}";
}

// Each test gets two new sessions, one for a till of each shop, but all tests share one cluster
// that is not emptied in between. Tests therefore write to collections of their own, and compare
// the change log with a head taken beforehand instead of with fixed numbers.
class PgFunctions : public ::testing::Test {
protected:
    void SetUp() override {
        a = sharedCluster().connect(kTillA);
        b = sharedCluster().connect(kTillB);
    }
    // A fresh client id per call keeps the tests apart.
    PgSession::Result commit(PgSession& s, const std::vector<std::string>& writes,
                             const std::vector<std::string>& reads = {}, std::string client = {},
                             quint64 seq = 1) {
        // The counter is static because the fixture object is new for each test. With an id and
        // sequence number used before, the server would take the call for a re-sent commit and
        // write nothing.
        if (client.empty()) client = "t" + std::to_string(++clients_);
        // Uses exec and not must, so that tests can look at the SQLSTATE of a refusal. No
        // transaction is open, so each call commits or rolls back by itself.
        return s.exec("SELECT korvanta.commit($1, $2, $3, $4)",
                      {client, std::to_string(seq), list(writes), list(reads)});
    }
    // A missing document gives nullopt, but a refused read throws through must; tests of denial
    // call exec directly instead.
    std::optional<CloudMap> get(PgSession& s, const std::string& path) {
        const auto r = s.must("SELECT body FROM korvanta.get($1)", {path});
        if (r.rows.empty()) return std::nullopt;
        return pg::decodeCloudMap(QByteArray::fromStdString(r.at(0)));
    }
    // A missing document counts as version 0, the same number that read() uses for it, so the
    // result can be passed on as a read version.
    quint64 version(PgSession& s, const std::string& path) {
        const auto r = s.must("SELECT version FROM korvanta.get($1)", {path});
        return r.rows.empty() ? 0 : std::stoull(r.at(0));
    }
    // Parses the first cell. A failed call has no rows, so at() throws here and the test stops
    // with an exception instead of going on with empty JSON.
    static Json json(const PgSession::Result& r) {
        return jsonParseUtf8(QByteArray::fromStdString(r.at(0)));
    }

    std::unique_ptr<PgSession> a, b;
    static inline int clients_ = 0;
};

const std::string kReceiptA = std::string("shopSales/") + kShopA + "/receipts/r1";

}  // namespace

TEST_F(PgFunctions, AShopReadsAndWritesOnlyItsOwnDocuments) {
    // The path of the accountingShares document names no shop, so its storeId field is the one
    // thing that can tie it to shop A. The other two carry the shop in the path, as a segment of
    // its own or in front of the "_" in the id.
    const CloudMap own{{"storeId", kShopA}, {"total", 1}};
    const std::string share = "accountingShares/tok-own-a";
    const std::string device = std::string("deviceHealth/") + kShopA + "_dev1";
    ASSERT_TRUE(
        commit(*a, {op("set", kReceiptA, own), op("set", share, own), op("set", device, own)})
            .ok());
    ASSERT_TRUE(get(*a, kReceiptA).has_value());
    ASSERT_TRUE(get(*a, share).has_value());

    // Shop B: denied on every path of A, whatever the family derives the shop from.
    for (const std::string& path :
         {kReceiptA, share, device, std::string("shopProfiles/") + kShopA}) {
        SCOPED_TRACE(path);
        // 42501 is PostgreSQL's insufficient_privilege. B is refused instead of being told that
        // nothing was found; the shopProfiles path gives the same answer, though this test never
        // writes it.
        EXPECT_EQ(b->exec("SELECT * FROM korvanta.get($1)", {path}).sqlState, "42501");
        EXPECT_EQ(commit(*b, {op("merge", path, CloudMap{{"x", 1}})}).sqlState, "42501");
        EXPECT_EQ(commit(*b, {op("delete", path)}).sqlState, "42501");
    }
    // Naming A's collection is refused for whole queries and for the list of changed documents
    // too, not just for single documents.
    EXPECT_EQ(b->exec("SELECT * FROM korvanta.query($1, null, null, null, null)",
                      {std::string("shopSales/") + kShopA + "/receipts"})
                  .sqlState,
              "42501");
    EXPECT_EQ(b->exec("SELECT * FROM korvanta.changed_in($1, 0, null, null, 10)",
                      {std::string("shopSales/") + kShopA + "/receipts"})
                  .sqlState,
              "42501");
    // A token document naming shop A cannot be made by B, nor moved to B by A.
    EXPECT_EQ(commit(*b, {op("set", "accountingShares/tok-b", own)}).sqlState, "42501");
    // A may write this document, but the new storeId would hand it to shop B, so the body after
    // the write counts as well as the one before. The next check has no storeId at all, which
    // leaves no shop to allow it for.
    EXPECT_EQ(commit(*a, {op("set", share, CloudMap{{"storeId", kShopB}})}).sqlState, "42501");
    EXPECT_EQ(commit(*a, {op("set", "accountingShares/tok-none", CloudMap{{"x", 1}})}).sqlState,
              "42501");
    // A query of a whole family answers only B's own rows.
    const auto shares = b->must(
        "SELECT count(*) FROM korvanta.query('accountingShares', '[]', "
        "'[{\"id\":true}]', null, null)");
    // Here the family as a whole is asked for, which is allowed; A's share is left out of the rows
    // and no error is raised.
    EXPECT_EQ(shares.at(0), "0");

    // B sees none of A's changes; A sees its own.
    EXPECT_EQ(json(b->must("SELECT korvanta.changes_since(0)"))["changes"].size(), 0u);
    // At least three and not exactly three, since other tests write for shop A on the same
    // cluster.
    EXPECT_GE(json(a->must("SELECT korvanta.changes_since(0)"))["changes"].size(), 3u);
    // No table rights, even to read.
    for (const char* table : {"documents", "changes", "tills", "state", "applied_commits"})
        EXPECT_EQ(b->exec(std::string("SELECT count(*) FROM korvanta.") + table).sqlState, "42501")
            << table;
    // An inner helper is closed to tills as the tables are: they may call only the functions meant
    // for them.
    EXPECT_EQ(b->exec("SELECT korvanta.deep_merge('{}', '{}')").sqlState, "42501");
    // The channels differ by shop.
    EXPECT_NE(a->must("SELECT (korvanta.channels())[1]").at(0),
              b->must("SELECT (korvanta.channels())[1]").at(0));
}

TEST_F(PgFunctions, ALoginThatIsNoTillIsUnauthenticated) {
    // The login exists as a role but has no row in the tills table. Connecting works, and it is
    // the functions that answer 28000, invalid_authorization_specification, which keeps an unknown
    // caller apart from a known till that asks for too much (42501).
    sharedCluster().addTill("till_nobody", "", false);
    auto s = sharedCluster().connect("till_nobody");
    EXPECT_EQ(s->exec("SELECT korvanta.changes_since(0)").sqlState, "28000");
    EXPECT_EQ(s->exec("SELECT * FROM korvanta.get($1)", {kReceiptA}).sqlState, "28000");

    // This till belongs to shop A and asks for a path of shop A, so the revocation alone can
    // explain the refusal.
    sharedCluster().addTill("till_revoked", kShopA, false);
    auto admin = sharedCluster().connect("postgres");
    admin->must("UPDATE korvanta.tills SET revoked = true WHERE login = 'till_revoked'");
    auto r = sharedCluster().connect("till_revoked");
    EXPECT_EQ(r->exec("SELECT * FROM korvanta.get($1)", {kReceiptA}).sqlState, "28000");
}

TEST_F(PgFunctions, ABatchWithAFailingWriteKeepsNothing) {
    const std::string base = std::string("shopSales/") + kShopA + "/batch/";
    // Each bad write comes with its SQLSTATE: P0002 for an update of a missing document, 42501 for
    // another shop's path, 22023 for a malformed request. The path ending in "odd/path" has five
    // segments, while a document's path has an even number, such as the four of a receipt.
    const std::vector<std::pair<std::string, std::string>> failing = {
        {op("update", base + "missing", CloudMap{{"x", 1}}), "P0002"},
        {op("set", std::string("shopSales/") + kShopB + "/batch/x", CloudMap{{"x", 1}}), "42501"},
        {op("set", base + "odd/path", CloudMap{{"x", 1}}), "22023"},
        {R"({"op":"replace","path":")" + base + R"(z","data":{}})", "22023"},
    };
    const auto head = [&] { return json(a->must("SELECT korvanta.changes_since(0)"))["head"]; };
    for (const auto& [bad, state] : failing) {
        SCOPED_TRACE(bad);
        const Json before = head();
        // The good write stands first, so a commit that merely stopped at the bad one would leave
        // "kept" behind.
        EXPECT_EQ(commit(*a, {op("set", base + "kept", CloudMap{{"x", 1}}), bad}).sqlState, state);
        EXPECT_FALSE(get(*a, base + "kept").has_value());
        // An unchanged head shows that the failed batch left no entry in the change log either.
        EXPECT_EQ(head(), before);
    }
    std::vector<std::string> tooMany;
    // 501 writes are one too many; after pop_back the remaining 500, n0 to n499, go through, which
    // fixes the limit at exactly 500 per commit.
    for (int i = 0; i < 501; ++i) tooMany.push_back(op("set", base + "n" + std::to_string(i)));
    EXPECT_EQ(commit(*a, tooMany).sqlState, "22023");
    tooMany.pop_back();
    EXPECT_TRUE(commit(*a, tooMany).ok());
    EXPECT_TRUE(get(*a, base + "n499").has_value());
}

TEST_F(PgFunctions, AReSentCommitIsAppliedOnce) {
    const std::string path = std::string("shopSales/") + kShopA + "/resent/r";
    ASSERT_TRUE(commit(*a, {op("set", path, CloudMap{{"n", 1}})}).ok());
    // The pair of client id and sequence number identifies this commit, so both are given
    // explicitly to let the test send the same one again.
    const auto first = commit(*a, {op("merge", path, CloudMap{{"n", 2}})}, {}, "client-x", 7);
    ASSERT_TRUE(first.ok()) << first.error;
    const Json j1 = json(first);
    // "applied" means that the commit had already been applied before this call, so it is false
    // the first time and true for the repeat.
    EXPECT_FALSE(j1["applied"].get<bool>());
    // A later value makes a second application visible: n goes 1, 2, 3, and merging the old commit
    // again would put it back to 2.
    ASSERT_TRUE(commit(*a, {op("set", path, CloudMap{{"n", 3}})}).ok());
    // The acknowledgement was lost; the client sends it again.
    const Json j2 = json(commit(*a, {op("merge", path, CloudMap{{"n", 2}})}, {}, "client-x", 7));
    EXPECT_TRUE(j2["applied"].get<bool>());
    // The repeat answers the version of the first run, so the client learns what its lost
    // acknowledgement would have told it.
    EXPECT_EQ(j2["version"], j1["version"]);
    EXPECT_EQ(get(*a, path)->value("n"), CloudValue(3));
    // Another till's client of the same id is another client.
    EXPECT_FALSE(json(commit(*b, {op("set", std::string("shopSales/") + kShopB + "/resent/r")}, {},
                             "client-x", 7))["applied"]
                     .get<bool>());
}

TEST_F(PgFunctions, AStaleReadVersionIsRefused) {
    const std::string path = std::string("shopSales/") + kShopA + "/tx/r";
    const std::string other = std::string("shopSales/") + kShopA + "/tx/other";
    // The document does not exist, so a claim to have read version 1 of it is stale. 40001 is
    // serialization_failure, the code that tells a client to run its transaction again.
    EXPECT_EQ(commit(*a, {op("set", other)}, {read(path, 1)}).sqlState, "40001");
    ASSERT_TRUE(commit(*a, {op("set", other)}, {read(path, 0)}).ok());  // read as missing
    ASSERT_TRUE(commit(*a, {op("set", path, CloudMap{{"n", 1}})}).ok());
    const quint64 v = version(*a, path);
    // The same claim of a missing document passed three lines earlier; since then the document was
    // created, so now it is refused. The checked document need not be one that the commit writes.
    EXPECT_EQ(commit(*a, {op("delete", other)}, {read(path, 0)}).sqlState, "40001");
    // Moves the document past v, which makes the read version in the next commit out of date.
    ASSERT_TRUE(commit(*a, {op("set", path, CloudMap{{"n", 2}})}).ok());
    EXPECT_EQ(commit(*a, {op("set", path, CloudMap{{"n", 9}})}, {read(path, v)}).sqlState, "40001");
    // Still 2 and not 9: the refused commit wrote nothing.
    EXPECT_EQ(get(*a, path)->value("n"), CloudValue(2));
    // With the version fetched just now, the same write is accepted.
    EXPECT_TRUE(
        commit(*a, {op("set", path, CloudMap{{"n", 9}})}, {read(path, version(*a, path))}).ok());
    // Versions a till may not read are not answered either.
    EXPECT_EQ(commit(*b, {}, {read(path, 0)}).sqlState, "42501");
}

TEST_F(PgFunctions, ValueKindsRoundTripAndWritesMergeAsTheContractSays) {
    const std::string path = std::string("shopSales/") + kShopA + "/kinds/k";
    // The last six digits are a fraction of a second, .123456, so a time cut to milliseconds would
    // not compare equal.
    const DateTime at = DateTime::fromMicros(1765681200123456, true);
    // Holds pairs that are easily confused: 3 and 3.0, keys that begin with $ beside real tagged
    // values, and bytes that are not text. The byte array is given its length because the literal
    // contains a zero byte, where it would otherwise end.
    const CloudMap body{{"i", 3},
                        {"d", 3.0},
                        {"big", 1e300},
                        {"tiny", 1e-7},
                        {"neg", -2.5},
                        {"max", std::numeric_limits<qint64>::max()},
                        {"t", "ข้อความ \"quoted\" \\ \n"},
                        {"b", true},
                        {"nil", nullptr},
                        {"when", CloudValue::timestamp(at)},
                        {"raw", CloudValue::bytes(QByteArray("\0\xff", 2))},
                        {"$tag", "escaped"},
                        {"$time", 1},
                        {"nested", CloudMap{{"l", CloudList{1, 2.0, "x", CloudMap{{"$$k", 1}}}}}}};
    ASSERT_TRUE(commit(*a, {op("set", path, body)}).ok());
    const CloudMap back = *get(*a, path);
    EXPECT_TRUE(back == body);
    // Checks the kind of each top-level field separately, so that 3.0 coming back as 3 is seen
    // even if the two compare equal.
    for (const auto& [k, v] : body) EXPECT_EQ(back.value(k).type(), v.type()) << k.toStdString();

    // Deep merge: maps key by key, lists and scalars replaced; update is top-level.
    ASSERT_TRUE(commit(*a, {op("merge", path,
                               CloudMap{{"nested", CloudMap{{"m", CloudMap{{"x", 1}}}}},
                                        {"when", CloudMap{{"now", "map"}}}})})
                    .ok());
    CloudMap merged = *get(*a, path);
    // The merge added "m" inside "nested" and left its sibling "l" alone with all four items.
    EXPECT_EQ(merged.value("nested").toMap().value("l").toList().size(), 4u);
    // A timestamp is stored as an object with a $time key, yet it merges as a single value: the
    // new map replaces it and is not mixed into it.
    EXPECT_EQ(merged.value("when").toMap().value("now"), CloudValue("map"));
    ASSERT_TRUE(
        commit(*a, {op("update", path, CloudMap{{"nested", CloudMap{{"only", true}}}})}).ok());
    merged = *get(*a, path);
    // An update replaces each top-level field it names, so "nested" holds just "only", and "l" and
    // "m" are gone.
    EXPECT_EQ(merged.value("nested").toMap().size(), 1);

    // The sentinel becomes the commit time, reported as the update time.
    const auto before = a->must(
                             "SELECT to_char(clock_timestamp() AT TIME ZONE 'UTC', "
                             "'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"')")
                            .at(0);
    // One sentinel sits at the top and one in an inner map, to show that the server replaces them
    // at any of these depths.
    const auto written =
        json(commit(*a, {op("set", path,
                            CloudMap{{"s", CloudValue::serverTimestamp()},
                                     {"deep", CloudMap{{"s", CloudValue::serverTimestamp()}}}})}));
    const CloudMap stamped = *get(*a, path);
    ASSERT_TRUE(stamped.value("s").isTimestamp());
    // One commit has one time, so both fields hold the same instant.
    EXPECT_EQ(stamped.value("s"), stamped.value("deep").toMap().value("s"));
    EXPECT_EQ(pg::formatCloudTime(stamped.value("s").toTimestamp()).toStdString(),
              written["written"][0]["updated"].get<std::string>());
    // Both texts have the same fixed width and run from year to microsecond, so comparing them as
    // strings compares the times. The earlier time came from the server's clock as well, so the
    // two can be compared.
    EXPECT_GE(pg::formatCloudTime(stamped.value("s").toTimestamp()).toStdString(), before);
}

TEST_F(PgFunctions, QueriesFilterOrderAndPageByKindAndValue) {
    const std::string coll = std::string("shopSales/") + kShopA + "/q";
    const CloudValue t1 = CloudValue::timestamp(DateTime::fromMicros(1000000, true));
    // One field holds different kinds on purpose, with 2 under "c" and 2.0 under "d" as a tie that
    // only the id can break.
    const std::vector<std::pair<std::string, CloudValue>> docs = {
        {"a", 1},   {"b", 2.5}, {"c", 2},       {"d", 2.0},
        {"e", "2"}, {"f", t1},  {"g", nullptr}, {"h", true}};
    std::vector<std::string> writes;
    for (const auto& [id, v] : docs)
        writes.push_back(op("set", coll + "/" + id, CloudMap{{"v", v}}));
    // Has no field v, so it shows what ordering by a missing field does: the document is left out
    // of each result ordered by v.
    writes.push_back(op("set", coll + "/none", CloudMap{{"other", 1}}));
    ASSERT_TRUE(commit(*a, writes).ok());

    // Runs one query and answers the bare ids in result order, each followed by a space. A missing
    // limit is sent as SQL NULL, while the default for after is the JSON text null.
    const auto ids = [&](const std::string& filters, const std::string& orders,
                         std::optional<int> limit = std::nullopt,
                         const std::string& after = "null") {
        const auto r = a->must(
            "SELECT path FROM korvanta.query($1, $2, $3, $4, $5)",
            {coll, filters, orders,
             limit ? std::optional<std::string>(std::to_string(*limit)) : std::nullopt, after});
        std::string out;
        for (const auto& row : r.rows) out += row[0]->substr(coll.size() + 1) + " ";
        return out;
    };
    const std::string byV = R"([{"f":["v"],"d":"asc"},{"id":true,"d":"asc"}])";
    // Kinds in the query order, numbers by value whatever their kind.
    EXPECT_EQ(ids("[]", byV), "g h a c d b f e ");
    // The exact reverse of the ascending result. Ascending order puts null (g) first, then the
    // boolean (h), the numbers (a, c, d, b), the timestamp (f) and the string (e); because the id
    // is descending here too, the tie turns from c d into d c.
    EXPECT_EQ(ids("[]", R"([{"f":["v"],"d":"desc"},{"id":true,"d":"desc"}])"), "e f b d c a h g ");
    // Range filters match only their own kind class; equality across int and double.
    EXPECT_EQ(ids(R"([{"f":["v"],"op":">=","v":2}])", byV), "c d b ");
    // null and true sort before every number, yet g and h do not match: "less than 2.0" looks at
    // numbers only.
    EXPECT_EQ(ids(R"([{"f":["v"],"op":"<","v":2.0}])", byV), "a ");
    // 2 and 2.0 are stored differently but are equal to a filter.
    EXPECT_EQ(ids(R"([{"f":["v"],"op":"==","v":2.0}])", byV), "c d ");
    EXPECT_EQ(ids(R"([{"f":["v"],"op":">","v":"1"}])", byV), "e ");
    // Filtering and ordering by id needs no field, so "none" appears here.
    EXPECT_EQ(ids(R"([{"id":true,"op":">","v":"f"}])", R"([{"id":true,"d":"asc"}])"), "g h none ");
    // Limit and start after (values of the orders, the id last).
    EXPECT_EQ(ids("[]", byV, 2, R"({"v":[2,"c"]})"), "d b ");
    // The orders run in opposite directions, so the start cannot be one plain comparison of pairs.
    // After 2 and "c" comes d, with an equal value and a greater id, then the smaller values a and
    // h; the limit of 3 cuts off g.
    EXPECT_EQ(ids("[]", R"([{"f":["v"],"d":"desc"},{"id":true,"d":"asc"}])", 3, R"({"v":[2,"c"]})"),
              "d a h ");
    // Client text is only ever a value.
    EXPECT_EQ(ids(R"([{"f":["v') OR true --"],"op":"==","v":1}])", byV), "");
    // An operator outside the known set is refused as a bad argument and is not pasted into the
    // SQL.
    EXPECT_EQ(a->exec("SELECT * FROM korvanta.query($1, $2, '[]', null, null)",
                      {coll, R"([{"f":["v"],"op":"; DROP","v":1}])"})
                  .sqlState,
              "22023");
}

TEST_F(PgFunctions, ChangesAreLoggedOncePerPathAndNotifiedByVersion) {
    // A session of its own, signed in as the same till as a, so the notification has to cross from
    // one connection to another.
    auto listener = sharedCluster().connect(kTillA);
    const std::string channel = listener->must("SELECT (korvanta.channels())[1]").at(0);
    // LISTEN takes an identifier; the channel name is the server's own text.
    listener->must("LISTEN \"" + channel + "\"");
    const Json since = json(a->must("SELECT korvanta.changes_since(0)"));
    // Taken before the commit, so that the log read from here on holds this test's change alone.
    const quint64 head = since["head"].get<quint64>();

    const std::string path = std::string("shopSales/") + kShopA + "/log/r";
    const Json done = json(
        commit(*a, {op("set", path, CloudMap{{"n", 1}}), op("merge", path, CloudMap{{"m", 1}})}));
    const quint64 v = done["version"].get<quint64>();
    const Json changes = json(a->must("SELECT korvanta.changes_since($1)", {std::to_string(head)}));
    // Two writes of one path in one commit leave a single entry, under the commit's version; the
    // reply's "written" list is reduced in the same way.
    ASSERT_EQ(changes["changes"].size(), 1u);
    EXPECT_EQ(changes["changes"][0]["version"].get<quint64>(), v);
    EXPECT_EQ(changes["changes"][0]["path"].get<std::string>(), path);
    EXPECT_EQ(done["written"].size(), 1u);

    PGnotify* n = nullptr;
    // Waits at most 5 seconds, 500 rounds of 10 ms. PQnotifies looks only at what has already been
    // read from the socket, so PQconsumeInput must come first in each round.
    for (int i = 0; i < 500 && !n; ++i) {
        PQconsumeInput(listener->raw());
        n = PQnotifies(listener->raw());
        if (!n) usleep(10000);
    }
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(std::string(n->relname), channel);
    // The message carries the new version and nothing else; the changes themselves are fetched
    // with changes_since.
    EXPECT_EQ(std::string(n->extra), std::to_string(v));
    // libpq allocated the notification, so it must be freed with libpq's own function.
    PQfreemem(n);
}

TEST_F(PgFunctions, APrunedChangeLogTellsTheClientToReadEverythingAgain) {
    const std::string path = std::string("shopSales/") + kShopA + "/pruned/r";
    const Json done = json(commit(*a, {op("set", path)}));
    const quint64 v = done["version"].get<quint64>();
    auto admin = sharedCluster().connect("postgres");
    // Ages every entry up to v by two days, so that prune() takes them for old without the test
    // having to wait. Entries of earlier tests are aged along with this one.
    admin->must("UPDATE korvanta.changes SET at = at - interval '2 days' WHERE version <= $1",
                {std::to_string(v)});
    admin->must("SELECT korvanta.prune()");
    // A client that had read up to v - 1 still needs the entry of v, which is no longer there. It
    // is told so, as an empty list would look as if nothing had changed.
    EXPECT_TRUE(
        json(a->must("SELECT korvanta.changes_since($1)", {std::to_string(v - 1)}))["pruned"]
            .get<bool>());
    // A client already at v has missed nothing, so it need not start again although the entries
    // before it are gone.
    const Json caughtUp = json(a->must("SELECT korvanta.changes_since($1)", {std::to_string(v)}));
    EXPECT_FALSE(caughtUp["pruned"].get<bool>());
    EXPECT_EQ(caughtUp["changes"].size(), 0u);
}

TEST_F(PgFunctions, PagedReceiptQueriesRunOnTheirOwnIndex) {
    // The plan the function runs, as auto_explain reports it to this session.
    auto s = sharedCluster().connect("postgres");
    s->must("LOAD 'auto_explain'");
    s->must("SET auto_explain.log_min_duration = 0");
    // Without this only the outer SELECT would be reported, and not the query that the function
    // runs inside.
    s->must("SET auto_explain.log_nested_statements = on");
    // The plans are sent at level LOG; lowering the threshold brings them to this client, where
    // the session collects them in notices.
    s->must("SET client_min_messages = log");
    // Whatever the table's size: the question is whether the index fits the shape.
    s->must("SET enable_seqscan = off");
    // This makes a sort look very costly but does not forbid it. If the index could not supply the
    // order, the plan would still contain a sort, and the check for "Sort Key" would find it.
    s->must("SET enable_sort = off");
    s->must(std::string("SET SESSION AUTHORIZATION ") + kTillA);
    const std::string receipts = std::string("shopSales/") + kShopA + "/receipts";
    // The shape of one page of receipts: from a date on, newest first, 50 at a time, continuing
    // after a given time and id. No rows need to match, since only the plan is looked at.
    s->must(
        "SELECT count(*) FROM korvanta.query($1, $2, $3, 50, $4)",
        {receipts, R"([{"f":["createdAt"],"op":">=","v":{"$time":"2026-03-01T00:00:00.000000Z"}}])",
         R"([{"f":["createdAt"],"d":"desc"},{"id":true,"d":"desc"}])",
         R"({"v":[{"$time":"2026-05-01T00:00:00.000000Z"},"r1"]})"});
    s->must("SELECT count(*) FROM korvanta.query($1, $2, $3, null, null)",
            {receipts, R"([{"f":["receiptNo"],"op":"==","v":"R1"}])", R"([{"id":true}])"});
    std::string plans;
    for (const auto& n : s->notices) plans += n;
    // Backward, because the newest come first: the index is read from its end, which saves a sort.
    EXPECT_NE(plans.find("Index Scan Backward using documents_created_at"), std::string::npos)
        << plans.substr(0, 4000);
    EXPECT_NE(plans.find("documents_receipt_no"), std::string::npos);
    EXPECT_EQ(plans.find("Sort Key"), std::string::npos);
}

TEST_F(PgFunctions, ChangedDocumentsComePageByPageInWriteOrderWithTheHead) {
    const std::string receipts = std::string("shopSales/") + kShopA + "/changed";
    // The cursor is a pair, the version and the id of the last row seen, and null pointers become
    // SQL NULL. It uses exec so that refusals can be checked; reading a cell of a failed call
    // throws.
    const auto changed = [&](PgSession& s, quint64 since, const char* afterVersion,
                             const char* afterId, int lim) {
        std::vector<std::optional<std::string>> params{
            receipts, std::to_string(since), std::nullopt, std::nullopt, std::to_string(lim)};
        if (afterVersion) params[2] = afterVersion;
        if (afterId) params[3] = afterId;
        return s.exec("SELECT path, version FROM korvanta.changed_in($1, $2, $3, $4, $5)", params);
    };
    // With a limit of 0 no documents come back, just the closing row that carries the head.
    const quint64 before = std::stoull(changed(*a, 0, nullptr, nullptr, 0).at(0, 1));
    ASSERT_TRUE(commit(*a, {op("set", receipts + "/b", CloudMap{{"n", 1}})}).ok());
    ASSERT_TRUE(commit(*a, {op("set", receipts + "/c", CloudMap{{"n", 1}}),
                            op("set", receipts + "/a", CloudMap{{"n", 1}})})
                    .ok());
    ASSERT_TRUE(commit(*a, {op("merge", receipts + "/b", CloudMap{{"n", 2}})}).ok());
    // Three commits were made, but b was written twice and is listed only at its newest version.
    // The order is therefore a and c from the second commit, then b from the third.
    const quint64 head = version(*a, receipts + "/b");

    // Two of three, then the rest after the cursor; the last row is the head.
    auto page = changed(*a, before, nullptr, nullptr, 2);
    // Two documents for the limit of 2, plus the head row, which does not count towards the limit.
    ASSERT_EQ(page.rows.size(), 3u);
    EXPECT_EQ(page.at(0, 0), receipts + "/a");
    EXPECT_EQ(page.at(1, 0), receipts + "/c");
    // Documents of one commit share its version, so the id decides between them, and the cursor
    // needs both parts to stop between a and c.
    EXPECT_EQ(page.at(0, 1), page.at(1, 1));
    // An empty path marks the head row, so it cannot be taken for a document.
    EXPECT_EQ(page.at(2, 0), "");
    EXPECT_EQ(std::stoull(page.at(2, 1)), head);
    // Copied out, because page is overwritten by the next call while the pointer into v is still
    // needed.
    const std::string v = page.at(1, 1);
    page = changed(*a, before, v.c_str(), "c", 2);
    ASSERT_EQ(page.rows.size(), 2u);
    EXPECT_EQ(page.at(0, 0), receipts + "/b");
    EXPECT_EQ(std::stoull(page.at(0, 1)), head);
    // Nothing is newer than the head, so the head row comes alone.
    EXPECT_EQ(changed(*a, head, nullptr, nullptr, 10).rows.size(), 1u);

    // B sees only the head of its own; bad requests are refused.
    EXPECT_EQ(changed(*b, 0, nullptr, nullptr, 10).sqlState, "42501");
    // A limit of 1001 is refused outright and not cut down to a smaller one.
    EXPECT_EQ(changed(*a, 0, nullptr, nullptr, 1001).sqlState, "22023");
    // Half a cursor, a version without an id, is refused too.
    EXPECT_EQ(changed(*a, 0, "1", nullptr, 10).sqlState, "22023");

    // On its own index, whatever the table's size.
    auto s = sharedCluster().connect("postgres");
    s->must("LOAD 'auto_explain'");
    s->must("SET auto_explain.log_min_duration = 0");
    s->must("SET auto_explain.log_nested_statements = on");
    s->must("SET client_min_messages = log");
    s->must("SET enable_seqscan = off");
    s->must("SET enable_sort = off");
    s->must(std::string("SET SESSION AUTHORIZATION ") + kTillA);
    // The rows are of no interest here; the call is made for the plan it leaves in notices.
    changed(*s, before, v.c_str(), "c", 2);
    std::string plans;
    for (const auto& n : s->notices) plans += n;
    EXPECT_NE(plans.find("documents_parent_version"), std::string::npos) << plans.substr(0, 4000);
    EXPECT_EQ(plans.find("Sort Key"), std::string::npos);
}

TEST(PgMigrations, RunningThemAgainChangesNothing) {
    auto admin = sharedCluster().connect("postgres");
    const auto before = admin->must("SELECT count(*), max(version) FROM korvanta_migrations");
    // The shared cluster was migrated when it started, so this is a second run and must succeed
    // without applying anything.
    EXPECT_EQ(sharedCluster().migrate(), 0);
    const auto after = admin->must("SELECT count(*), max(version) FROM korvanta_migrations");
    EXPECT_EQ(after.rows, before.rows);
    // One recorded row per file: none was skipped in the first run and none recorded twice in the
    // second.
    EXPECT_EQ(after.at(0), PgCluster::migrationCount());
    // The functions' owners are no superusers; every door (the tills' seven,
    // pairing's six, the public four, the certificate) is a definer with a
    // pinned path.
    EXPECT_EQ(admin
                  ->must("SELECT string_agg(rolsuper::text, ',') FROM pg_roles "
                         "WHERE rolname IN ('korvanta_owner', 'korvanta_admin')")
                  .at(0),
              "false,false");
    // prosecdef marks functions that run with their owner's rights. Such a function must not look
    // names up along the caller's search_path, where the caller's own objects could stand in for
    // the real ones; pg_temp is named last because it would otherwise be searched first. The
    // second count takes only the functions with that setting.
    const auto doors = admin->must(
        "SELECT count(*), count(*) FILTER (WHERE p.proconfig::text LIKE "
        "'%search_path=korvanta, pg_temp%') FROM pg_proc p JOIN pg_namespace n ON n.oid = "
        "p.pronamespace WHERE n.nspname = 'korvanta' AND p.prosecdef");
    // Seven, six, four and one make 18. A new function of this kind changes both numbers, and one
    // added without the pinned path changes only the first.
    EXPECT_EQ(doors.at(0, 0), "18");
    EXPECT_EQ(doors.at(0, 1), "18");
}
