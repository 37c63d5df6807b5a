// Pairing codes, till logins, revocation and the public pages' door, on the
// throw-away cluster: the pairing and public logins call the functions as
// a till's program and a public page would.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QThread>
#include <chrono>

#include "pg_cluster.h"

using namespace korvanta::testing;

namespace {

// Every code and password the tests saw: none may reach the server's log.
std::vector<std::string>& secretsSeen() {
    // Function-local, so it is built on first use and outlives each fixture: gtest makes a new
    // fixture object per test, and a member would lose the earlier tests' secrets before the log
    // test reads them.
    static std::vector<std::string> all;
    return all;
}

// login and password are empty when the server returned NULL for them, as a refused redeem does
// for the login.
struct Redeemed {
    std::string status, login, password;
};

// SetUp resets only the refusals. Codes, tills and documents that a test leaves behind stay in the
// cluster for the tests after it.
class PgPairing : public ::testing::Test {
protected:
    void SetUp() override {
        admin = sharedCluster().connect("postgres");
        // Each test starts with no refusals counted against the socket.
        admin->must("DELETE FROM korvanta.refusals");
        // The owner's till of shop A: makeCode(*owner) works only because this login may make
        // pairing codes.
        owner = sharedCluster().connect(kTillA);
        pair = sharedCluster().connect("korvanta_pair");
    }
    std::string makeCode(PgSession& s, bool asOwner = false) {
        // Parameters travel as text, so the flag is spelled out for the server to read as a
        // boolean.
        const std::string code =
            s.must("SELECT code FROM korvanta.make_pairing_code($1)", {asOwner ? "true" : "false"})
                .at(0);
        // Only codes made through this helper are recorded here; a test that gets a code by its
        // own SQL must push it itself.
        secretsSeen().push_back(code);
        return code;
    }
    Redeemed redeem(const std::string& code, const std::string& name = "เครื่องสอง") {
        // A refusal arrives as a status in a row, not as an SQL error. An error would roll back
        // what the call itself wrote, and with it a refusal counted in korvanta.refusals.
        const auto r =
            pair->must("SELECT * FROM korvanta.redeem_pairing_code($1, $2)", {code, name});
        // Columns are read by position because of SELECT *: status, login, password. Reordering
        // the function's result columns would mix them up here.
        Redeemed out{r.at(0), r.rows[0][1].value_or(""), r.rows[0][2].value_or("")};
        // An empty string must stay out of the list: find("") answers 0, not npos, so the log test
        // would fail on it.
        if (!out.password.empty()) secretsSeen().push_back(out.password);
        return out;
    }
    // A new till of shop A, signed in over TCP with its password.
    Redeemed pairedTill() {
        // The code is made without the owner flag, so this till may not manage others. The check
        // below is an EXPECT because gtest's ASSERT macros cannot be used in a function that
        // returns a value.
        Redeemed t = redeem(makeCode(*owner));
        EXPECT_EQ(t.status, "ok");
        return t;
    }
    std::unique_ptr<PgSession> signIn(const Redeemed& t) {
        // The constructor throws std::runtime_error when the server turns the login away; the
        // tests for wrong passwords and revoked tills count on that.
        return std::make_unique<PgSession>(sharedCluster().tcpConninfo(t.login, t.password));
    }

    std::unique_ptr<PgSession> admin, owner, pair;
};

TEST_F(PgPairing, ACodeRedeemsOnceIntoALoginThatSignsInWithItsPassword) {
    // The spaces around the name are deliberate: list_tills must give it back trimmed further
    // down.
    const Redeemed t = redeem(makeCode(*owner), "  หน้าร้าน 2 ");
    ASSERT_EQ(t.status, "ok");
    // contains() alone would accept a match inside a longer string; the anchored pattern makes the
    // whole login count, 3 characters of prefix and 20 hex digits.
    EXPECT_TRUE(QString::fromStdString(t.login).contains(QRegularExpression(
        QRegularExpression::anchoredPattern(QStringLiteral("kt_[0-9a-f]{20}")))));
    // 32 random bytes, base64url without padding.
    EXPECT_TRUE(QString::fromStdString(t.password)
                    .contains(QRegularExpression(
                        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{43}")))));
    // Stored by the server as a SCRAM verifier only.
    EXPECT_EQ(
        admin->must("SELECT left(rolpassword, 14) FROM pg_authid WHERE rolname = $1", {t.login})
            .at(0),
        "SCRAM-SHA-256$");

    auto till = signIn(t);
    EXPECT_EQ(till->must("SELECT session_user").at(0), t.login);
    const std::string receipt = std::string("shopSales/") + kShopA + "/receipts/paired";
    // ok() shows that the path is allowed, not that a receipt was found. The same call for shop B
    // must end in 42501, insufficient_privilege.
    EXPECT_TRUE(till->exec("SELECT * FROM korvanta.get($1)", {receipt}).ok());
    EXPECT_EQ(till->exec("SELECT * FROM korvanta.get($1)",
                         {std::string("shopSales/") + kShopB + "/receipts/x"})
                  .sqlState,
              "42501");
    EXPECT_THROW(PgSession(sharedCluster().tcpConninfo(t.login, t.password + "x")),
                 std::runtime_error);

    // Booleans come back as the texts t and f. The session in till must still be open here for the
    // last_seen check.
    const auto tills = owner->must(
        "SELECT name, owner, last_seen IS NOT NULL, revoked FROM korvanta.list_tills() "
        "WHERE login = $1",
        {t.login});
    ASSERT_EQ(tills.rows.size(), 1u);
    EXPECT_EQ(tills.at(0, 0), "หน้าร้าน 2");
    EXPECT_EQ(tills.at(0, 1), "f");
    EXPECT_EQ(tills.at(0, 2), "t");  // connected now
    EXPECT_EQ(tills.at(0, 3), "f");

    // An owner's code makes an owner's till, which may make codes in turn.
    const Redeemed o = redeem(makeCode(*owner, true));
    ASSERT_EQ(o.status, "ok");
    // The temporary session lives until the end of the full expression, so it is still connected
    // while exec runs.
    EXPECT_TRUE(signIn(o)->exec("SELECT code FROM korvanta.make_pairing_code()").ok());
    // A bad till name is refused before the code is looked at.
    EXPECT_EQ(pair->exec("SELECT * FROM korvanta.redeem_pairing_code($1, $2)",
                         {makeCode(*owner), std::string(" \t ")})
                  .sqlState,
              "22023");
}

TEST_F(PgPairing, WrongUsedAndExpiredCodesAreRefusedAlike) {
    // Redeemed before the update below, which skips codes with used_at set: this one is therefore
    // refused for being spent, not for being late.
    const std::string used = makeCode(*owner);
    ASSERT_EQ(redeem(used).status, "ok");
    const std::string expired = makeCode(*owner);
    // Expires every unused code in the cluster, those of earlier tests included, so the made-up
    // code below cannot hit a live one by chance.
    admin->must(
        "UPDATE korvanta.pairing_codes SET expires_at = now() - interval '1 second' "
        "WHERE used_at IS NULL");
    // Steps aside if the used code happens to be 12345678, so that the wrong code stays a case of
    // its own.
    std::string wrong = used == "12345678" ? "87654321" : "12345678";
    // Five tries are as many as one address gets in a minute. A sixth case would answer limited
    // instead of refused unless the refusals are cleared first.
    for (const std::string& code :
         {used, expired, wrong, std::string("1234"), std::string("abcdefgh")}) {
        SCOPED_TRACE(code);
        const Redeemed r = redeem(code);
        EXPECT_EQ(r.status, "refused");
        EXPECT_EQ(r.login, "");
    }
    // Malformed codes such as 1234 and abcdefgh count as refusals too, which makes the total 5.
    EXPECT_EQ(admin->must("SELECT count(*) FROM korvanta.refusals").at(0), "5");
}

TEST_F(PgPairing, RefusalsBeyondFiveAMinuteFromOneAddressAreLimited) {
    const std::string good = makeCode(*owner);
    // Tries 00000000 to 00000004, using up the five refusals; the next call is the first to be
    // limited.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(redeem("0000000" + std::to_string(i)).status, "refused");
    // Even the right code waits, and is not spent.
    EXPECT_EQ(redeem(good).status, "limited");
    EXPECT_EQ(redeem(good).status, "limited");
    // A minute later the address may try again.
    admin->must("UPDATE korvanta.refusals SET at = now() - interval '61 seconds'");
    // Still ok after two limited tries, which shows that they did not mark the code as used.
    EXPECT_EQ(redeem(good).status, "ok");
}

TEST_F(PgPairing, OnlyAnOwnersTillOfTheSameShopManagesTills) {
    const Redeemed mine = pairedTill();
    // Two different refusals are told apart: kTillB lacks the owner's right, while owner_b has it
    // but for another shop.
    sharedCluster().addTill("owner_b", kShopB, true);
    auto ownerB = sharedCluster().connect("owner_b");
    auto staff = sharedCluster().connect(kTillB);  // not an owner

    EXPECT_EQ(staff->exec("SELECT * FROM korvanta.make_pairing_code()").sqlState, "42501");
    EXPECT_EQ(staff->exec("SELECT * FROM korvanta.list_tills()").sqlState, "42501");
    EXPECT_EQ(staff->exec("SELECT korvanta.revoke_till($1)", {std::string("owner_b")}).sqlState,
              "42501");
    // Shop B's owner can neither revoke nor see A's tills.
    for (const std::string& target : {mine.login, std::string(kTillA)})
        EXPECT_EQ(ownerB->exec("SELECT korvanta.revoke_till($1)", {target}).sqlState, "42501");
    EXPECT_EQ(
        ownerB->must("SELECT count(*) FROM korvanta.list_tills() WHERE login = $1", {mine.login})
            .at(0),
        "0");
    // Read as admin because owner_b cannot see the row. With the sign-in below it shows that the
    // denied revocation changed nothing.
    EXPECT_EQ(
        admin->must("SELECT revoked FROM korvanta.tills WHERE login = $1", {mine.login}).at(0),
        "f");
    EXPECT_TRUE(signIn(mine)->exec("SELECT korvanta.channels()").ok());

    // The pairing login redeems and does nothing else; a till cannot redeem.
    for (const char* sql :
         {"SELECT * FROM korvanta.make_pairing_code()", "SELECT * FROM korvanta.list_tills()",
          "SELECT * FROM korvanta.get('shopProfiles/0811111111')", "SELECT korvanta.channels()",
          "SELECT count(*) FROM korvanta.pairing_codes", "SELECT count(*) FROM korvanta.tills",
          "SELECT korvanta.public_share('00000000000000000000000000000000')"})
        EXPECT_EQ(pair->exec(sql).sqlState, "42501") << sql;
    EXPECT_EQ(owner->exec("SELECT * FROM korvanta.redeem_pairing_code('12345678', 'x')").sqlState,
              "42501");
    EXPECT_EQ(
        owner->exec("SELECT * FROM korvanta.first_owner_code($1)", {std::string(kShopA)}).sqlState,
        "42501");
}

TEST_F(PgPairing, ARevokedTillsSessionEndsAndItCannotSignInAgain) {
    const Redeemed t = pairedTill();
    auto till = signIn(t);
    // Proves the session worked before the revocation, so its end below can be put down to
    // revoke_till.
    ASSERT_TRUE(till->exec("SELECT korvanta.channels()").ok());
    // The caller has the right to revoke but names a target that is not allowed, hence 22023
    // (invalid parameter) and not 42501.
    EXPECT_EQ(owner->exec("SELECT korvanta.revoke_till($1)", {std::string(kTillA)}).sqlState,
              "22023");  // not itself
    owner->must("SELECT korvanta.revoke_till($1)", {t.login});

    // Bounded poll: the session is gone within a second.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < until) {
        // libpq notices a closed connection only when it is used, so PQstatus alone could stay
        // CONNECTION_OK for the whole second; the query is what finds out.
        ended = PQstatus(till->raw()) != CONNECTION_OK || !till->exec("SELECT 1").ok();
        if (!ended) QThread::msleep(20);
    }
    EXPECT_TRUE(ended);
    EXPECT_THROW(signIn(t), std::runtime_error);
    // No password is given on this way in, so the throw shows that the login itself is closed, not
    // just its password.
    EXPECT_THROW(sharedCluster().connect(t.login), std::runtime_error);  // the trusted socket too
    // A revoked till stays in the owner's list, marked, rather than being deleted.
    EXPECT_EQ(
        owner->must("SELECT revoked FROM korvanta.list_tills() WHERE login = $1", {t.login}).at(0),
        "t");
}

TEST_F(PgPairing, TheServersAdministratorMakesTheFirstOwnerCode) {
    const std::string code =
        admin->must("SELECT code FROM korvanta.first_owner_code('0833333333')").at(0);
    // This code did not come from makeCode, so it has to be recorded by hand for the log test.
    secretsSeen().push_back(code);
    const Redeemed t = redeem(code, "เครื่องแรก");
    ASSERT_EQ(t.status, "ok");
    auto till = signIn(t);
    // list_tills answers 42501 to a till that is not an owner, so the call succeeding already says
    // as much as the flag.
    EXPECT_EQ(
        till->must("SELECT owner FROM korvanta.list_tills() WHERE login = session_user").at(0),
        "t");
    // Shop ids become one segment of paths such as shopSales/<shop>/receipts/x, where a slash
    // would add another.
    EXPECT_EQ(admin->exec("SELECT * FROM korvanta.first_owner_code('a/b')").sqlState, "22023");
}

// ---- the public door -------------------------------------------------------------

class PgPublicDoor : public PgPairing {
protected:
    // The base SetUp has to run as well: it opens the admin and owner sessions that writeShare
    // uses.
    void SetUp() override {
        PgPairing::SetUp();
        web = sharedCluster().connect("korvanta_web");
    }
    // Writes a share of shop A as its till would; answers its proof key (hex).
    std::string writeShare(const std::string& token, const std::string& extra = "") {
        // The proof is 32 random bytes written as 64 hex digits. The share holds the SHA-256 of
        // the bytes, not of the hex text, which is why the next query decodes first.
        const std::string proof =
            admin->must("SELECT encode(korvanta.gen_random_bytes(32), 'hex')").at(0);
        const std::string hash =
            admin->must("SELECT encode(sha256(decode($1, 'hex')), 'hex')", {proof}).at(0);
        // extra is spliced in as raw JSON between two fields, so it must be empty or end with a
        // comma.
        const std::string body = R"({"token":")" + token + R"(","storeId":")" + kShopA +
                                 R"(","shopName":"ร้านเอ","passwordHash":")" + hash +
                                 R"(","passwordSalt":"c2JsnDOngXMyZKg1d5YikY==",)" +
                                 R"("sendAt":"2020-01-01T00:00:00.000Z",)" + extra +
                                 R"("salesReceiptsCsv":"ks1.sealed","salesLinesCsv":"ks1.s2",)" +
                                 R"("purchaseTaxCsv":"ks1.s3","note":"ks1.s4"})";
        const std::string writes =
            R"([{"op":"set","path":"accountingShares/)" + token + R"(","data":)" + body + "}]";
        owner->must("SELECT korvanta.commit($1, 1, $2, '[]')", {"share-" + token, writes});
        return proof;
    }
    std::string unlocked(const std::string& token, const std::string& proof) {
        return web
            ->must("SELECT korvanta.public_share_unlocked($1, $2) ->> 'status'", {token, proof})
            .at(0);
    }
    std::string joinBody(const std::string& id, const std::string& shop,
                         const std::string& extra = "") {
        // A body the server accepts as it stands; cases spoil it through extra, which again must
        // end with a comma, or by replacing the last field.
        return R"({"id":")" + id + R"(","storeId":")" + shop +
               R"(","phone":"0891234567","name":"สมชาย","barcode":"0891234567",)" +
               R"("pointCardHashes":[")" + std::string(64, 'a') +
               R"("],"createdAt":"2026-12-17T10:00:00.000Z",)" + extra + R"("consumed":false})";
    }

    std::unique_ptr<PgSession> web;
};

const char kOpenToken[] = "0123456789abcdef0123456789abcdef";

TEST_F(PgPublicDoor, AShareIsReadWithoutItsProtectedFieldsAndWholeOnlyWithItsProof) {
    const std::string proof = writeShare(kOpenToken, R"("expiresAt":"2999-01-01T00:00:00.000Z",)");
    // Searching the answer as text finds a field at any depth, and "ks1." catches a sealed value
    // even under another key.
    const std::string shown =
        web->must("SELECT korvanta.public_share($1)::text", {std::string(kOpenToken)}).at(0);
    for (const char* field :
         {"passwordHash", "salesReceiptsCsv", "salesLinesCsv", "purchaseTaxCsv", "note", "ks1."})
        EXPECT_EQ(shown.find(field), std::string::npos) << field;
    // These must be present, so the absences above cannot pass on an empty answer.
    for (const char* field : {"passwordSalt", "shopName", "expiresAt"})
        EXPECT_NE(shown.find(field), std::string::npos) << field;

    // Well formed at 64 hex digits, so it is refused for not matching, not for its shape.
    EXPECT_EQ(unlocked(kOpenToken, std::string(64, '0')), "refused");
    EXPECT_EQ(unlocked(kOpenToken, proof), "ok");
    EXPECT_EQ(web->must("SELECT korvanta.public_share_unlocked($1, $2) #>> '{share,note}'",
                        {std::string(kOpenToken), proof})
                  .at(0),
              "ks1.s4");

    // Closed shares keep their texts even from the right proof.
    const std::string expired = "1123456789abcdef0123456789abcdef";
    const std::string revoked = "2123456789abcdef0123456789abcdef";
    const std::string undated = "3123456789abcdef0123456789abcdef";
    const std::string ahead = "4123456789abcdef0123456789abcdef";
    // Each share gets its own correct proof, so the refusals below come from the share's state and
    // not from a mismatch.
    const std::string p1 = writeShare(expired, R"("expiresAt":"2021-01-01T00:00:00.000Z",)");
    const std::string p2 = writeShare(
        revoked,
        R"("expiresAt":"2999-01-01T00:00:00.000Z","revokedAt":"2022-01-01T00:00:00.000Z",)");
    // A date that cannot be read closes the share; it is not taken as having no end.
    const std::string p3 = writeShare(undated, R"("expiresAt":"soon",)");
    // Starts the count from none, so the four answers below stay refused and do not turn into
    // limited.
    admin->must("DELETE FROM korvanta.refusals");
    EXPECT_EQ(unlocked(expired, p1), "refused");
    EXPECT_EQ(unlocked(revoked, p2), "refused");
    EXPECT_EQ(unlocked(undated, p3), "refused");
    EXPECT_EQ(unlocked(ahead, p1), "refused");  // no such share
    // Wrong proofs are limited per address.
    for (int i = 0; i < 6; ++i) unlocked(kOpenToken, std::string(64, 'f'));
    // The same proof answered ok earlier: the limit takes precedence over a correct proof.
    EXPECT_EQ(unlocked(kOpenToken, proof), "limited");
}

TEST_F(PgPublicDoor, AJoinRequestIsTheOnlyWriteAndNoDocumentIsReadWhole) {
    const std::string id = "m_0a1b2c3d";
    web->must("SELECT korvanta.public_join($1, $2)", {id, joinBody(id, kShopA)});
    // The shop's till reads it as a document of its own.
    EXPECT_EQ(
        owner->must("SELECT body ->> 'phone' FROM korvanta.get($1)", {"shopMemberJoins/" + id})
            .at(0),
        "0891234567");
    // New documents only.
    EXPECT_EQ(web->exec("SELECT korvanta.public_join($1, $2)", {id, joinBody(id, kShopA)}).sqlState,
              "42501");
    // Requests that are not the sign-up page's.
    const std::string id2 = "m_1a1b2c3d";
    // The cases use an id not yet taken, so the refusal of an existing document cannot hide the
    // one under test. 22023 is a malformed request, P0002 (no_data_found) a shop that does not
    // exist.
    const struct {
        std::string id, body, state;
    } bad[] = {
        {id2, joinBody(id2, kShopA, R"("points":100,)"), "22023"},
        {id2, joinBody(id, kShopA), "22023"},  // id differs from the path
        {"../x", joinBody("../x", kShopA), "22023"},
        {id2, joinBody(id2, "0899999999"), "P0002"},  // no such shop
        {id2, R"({"id":"m_1a1b2c3d"})", "22023"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(web->exec("SELECT korvanta.public_join($1, $2)", {c.id, c.body}).sqlState,
                  c.state);
    }
    {
        std::string consumed = joinBody(id2, kShopA);
        // 16 is the length of "consumed":false with its quotes. If joinBody spelled it
        // differently, find would give npos and replace would throw std::out_of_range.
        consumed.replace(consumed.find("\"consumed\":false"), 16, "\"consumed\":true");
        EXPECT_EQ(web->exec("SELECT korvanta.public_join($1, $2)", {id2, consumed}).sqlState,
                  "22023");
    }

    // Nothing else: no till function, no table, no pairing.
    for (const char* sql :
         {"SELECT * FROM korvanta.get('shopMemberJoins/m_0a1b2c3d')",
          "SELECT * FROM korvanta.query('shopMemberJoins', null, null, null, null)",
          "SELECT korvanta.commit('w', 1, '[]', '[]')", "SELECT korvanta.changes_since(0)",
          "SELECT count(*) FROM korvanta.documents",
          "SELECT * FROM korvanta.redeem_pairing_code('12345678', 'x')",
          "SELECT * FROM korvanta.make_pairing_code()"})
        EXPECT_EQ(web->exec(sql).sqlState, "42501") << sql;
}

TEST_F(PgPublicDoor, BrandingIsTheShopsNameAndLogoOnly) {
    // Holds a padded name to be trimmed, and a phone and PIN that must not come out.
    const std::string profile = std::string(R"([{"op":"set","path":"shopProfiles/)") + kShopA +
                                R"(","data":{"profile":{"shopName":" ร้านเอ ","phone":"0811111111",)"
                                R"("memberLogoBase64":"iVBORw0KGgo="},"ownerPin":"1234"}}])";
    owner->must("SELECT korvanta.commit('brand', 1, $1, '[]')", {profile});
    const std::string b =
        web->must("SELECT korvanta.public_branding($1)::text", {std::string(kShopA)}).at(0);
    // The space after the colon is how PostgreSQL prints jsonb as text.
    EXPECT_NE(b.find("\"shopName\": \"ร้านเอ\""), std::string::npos) << b;
    EXPECT_NE(b.find("iVBORw0KGgo="), std::string::npos);
    EXPECT_EQ(b.find("ownerPin"), std::string::npos);
    EXPECT_EQ(b.find("phone"), std::string::npos);
    // The cell is an optional: an absent branding is one row holding NULL, not an error, and a
    // malformed shop id is answered the same way.
    EXPECT_FALSE(
        web->must("SELECT korvanta.public_branding($1)", {std::string(kShopB)}).rows[0][0]);
    EXPECT_FALSE(web->must("SELECT korvanta.public_branding('a/b')").rows[0][0]);
}

// Its own pairing, sign-in, wrong tries and revocation, then everything the
// server logged (tests run in shards: the other tests may be elsewhere).
TEST_F(PgPairing, NoCodeOrPasswordOfTheRunReachesTheServersLog) {
    const Redeemed t = pairedTill();
    signIn(t)->must("SELECT korvanta.channels()");
    EXPECT_THROW(PgSession(sharedCluster().tcpConninfo(t.login, t.password + "x")),
                 std::runtime_error);
    // pairedTill above has put at least one code in the list, so front() is valid even when this
    // test runs alone in its shard.
    const std::string spent = secretsSeen().front();
    EXPECT_EQ(redeem(spent).status, "refused");
    // The 70-character name forces an SQL error while a live code is among the parameters: by
    // default PostgreSQL logs failing statements, so this is a likely place for a code to slip
    // out.
    EXPECT_EQ(pair->exec("SELECT * FROM korvanta.redeem_pairing_code($1, $2)",
                         {makeCode(*owner), std::string(70, 'x')})
                  .sqlState,
              "22023");
    owner->must("SELECT korvanta.revoke_till($1)", {t.login});
    EXPECT_THROW(signIn(t), std::runtime_error);

    // Read last, so that the failed sign-ins and the SQL error above are already in it.
    const std::string log = sharedCluster().serverLog();
    EXPECT_NE(log.find("password authentication failed"), std::string::npos);  // it is the log
    for (const std::string& secret : secretsSeen())
        EXPECT_EQ(log.find(secret), std::string::npos) << "a secret is in the server's log";
    // Verifiers must stay out as well; one would show up if a statement setting a role's password
    // were logged.
    EXPECT_EQ(log.find("SCRAM-SHA-256$"), std::string::npos);
}

}  // namespace
