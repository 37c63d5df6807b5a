/*
 * Runs the branding load over real HTTP against a loopback server that plays the Firestore REST
 * API. The load reads the shop's branding document first; if that gives no usable document it
 * reads the shop profile, but a branding document that is present and invalid ends the search with
 * no answer. The tests set the two canned replies, call load() and then look at the result, the
 * requests the server saw and the captured log. Timeouts run on the engine's clock, which a test
 * moves by hand.
 */
#include <gtest/gtest.h>

#include "app/services/members/member_join_branding.h"
#include "platform/async/async.h"
#include "platform/crypto/crypto.h"
#include "platform/http/http_client.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "support/engine_fixture.h"
#include "support/loopback_http_server.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;
using Reply = LoopbackHttpServer::Reply;

namespace {

const QString kBrandingPath = QStringLiteral(
    "/v1/projects/proj-1/databases/(default)/documents/shopMemberBranding/0812345678");
const QString kProfilePath =
    QStringLiteral("/v1/projects/proj-1/databases/(default)/documents/shopProfiles/0812345678");

// Wraps a text in Firestore's typed value form. Nothing is escaped, so the text must not contain
// quotes or backslashes.
QByteArray stringValue(const char* value) {
    return QByteArray(R"({"stringValue":")") + value + "\"}";
}

QByteArray brandingDoc(const char* storeId, const char* name, const char* logo) {
    return QByteArray(R"({"name":"x","fields":{"storeId":)") + stringValue(storeId) +
           R"(,"shopName":)" + stringValue(name) + R"(,"memberLogoBase64":)" + stringValue(logo) +
           R"(,"updatedAt":)" + stringValue("2026-12-14") + "}}";
}

// Carries the shop name twice, inside the profile map and at the top level, so a test can tell
// which of the two was used.
QByteArray profileDoc(const char* profileName, const char* topName, const char* logo = "") {
    return QByteArray(R"({"fields":{"profile":{"mapValue":{"fields":{"shopName":)") +
           stringValue(profileName) + R"(,"memberLogoBase64":)" + stringValue(logo) +
           R"(}}},"shopName":)" + stringValue(topName) + "}}";
}

class BrandingLoadTest : public ::testing::Test {
protected:
    EngineFixture engine;
    LoopbackHttpServer rest;
    // The client takes the engine's clock, so engine has to be declared before it: members are
    // built in declaration order.
    NetworkHttpClient client{engine.time};
    LogCapture log;
    // Both documents are missing until a test says otherwise. The handler looks at these fields
    // when a request arrives, so a test can change them between loads.
    Reply branding = Reply::json(404, "{}");
    Reply profile = Reply::json(404, "{}");

    void SetUp() override {
        rest.setHandler([this](const LoopbackHttpServer::Request& r) {
            if (r.path == kBrandingPath) return branding;
            if (r.path == kProfilePath) return profile;
            return Reply::json(400, "{}");
        });
    }
    std::optional<MemberJoinBranding> load(const QString& storeId = QStringLiteral("0812345678")) {
        MemberJoinBranding::LoadOptions options;
        options.client = &client;
        options.restHost = rest.baseUrl();
        options.projectId = QStringLiteral("proj-1");
        return awaitReal(MemberJoinBranding::load(*engine.ctx, storeId, options));
    }
    // The request paths in order of arrival. They show which documents were read, which the
    // returned branding alone cannot.
    QStringList paths() const {
        QStringList out;
        for (const auto& r : rest.requests()) out << r.path;
        return out;
    }
};

}  // namespace

TEST_F(BrandingLoadTest, AValidBrandingDocumentAnswersAndTheProfileIsNotRead) {
    const QByteArray logo = "\x89PNG-bytes";
    branding = Reply::json(
        200, brandingDoc("0812345678", "  ร้านดี  ", crypto::base64Encode(logo).toLatin1()));
    // The id is typed with a plus sign and spaces, yet the request must go to the path of
    // 0812345678.
    const auto answer = load(QStringLiteral("+66 81 234 5678"));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->shopName, QStringLiteral("ร้านดี"));
    EXPECT_EQ(answer->logo, std::optional<QByteArray>(logo));
    EXPECT_EQ(paths(), QStringList{kBrandingPath});

    const auto& r = rest.requests()[0];
    EXPECT_EQ(r.method, "GET");
    // The field mask limits the reply to what the load uses, and the missing Authorization header
    // below shows that the read needs no sign-in.
    EXPECT_EQ(r.queryValues(QStringLiteral("mask.fieldPaths")),
              (QStringList{"storeId", "shopName", "memberLogoBase64", "updatedAt"}));
    EXPECT_FALSE(r.header("Authorization").has_value());
}

TEST_F(BrandingLoadTest, AnInvalidBrandingDocumentGivesNoneWithoutAskingTheProfile) {
    // The profile has a good name ready, so a wrong fallback would show up as an answer. The three
    // branding documents fail by another shop's id, a blank name and a name of 201 characters.
    profile = Reply::json(200, profileDoc("ร้านจากโปรไฟล์", ""));
    branding = Reply::json(200, brandingDoc("0899999999", "ร้านอื่น", ""));
    EXPECT_FALSE(load().has_value());
    branding = Reply::json(200, brandingDoc("0812345678", "   ", ""));
    EXPECT_FALSE(load().has_value());
    branding = Reply::json(200, brandingDoc("0812345678", QByteArray(201, 'a').constData(), ""));
    EXPECT_FALSE(load().has_value());
    // Three loads made three requests, none of them to the profile.
    EXPECT_EQ(paths(), QStringList(3, kBrandingPath));

    // A logo that is not Base64 leaves the branding without one.
    branding = Reply::json(200, brandingDoc("0812345678", "ร้านดี", "***not base64***"));
    const auto noLogo = load();
    ASSERT_TRUE(noLogo.has_value());
    EXPECT_FALSE(noLogo->logo.has_value());
}

TEST_F(BrandingLoadTest, WithoutBrandingTheProfileAnswers) {
    const QByteArray logo = "logo";
    profile = Reply::json(
        200, profileDoc(" ร้านโปรไฟล์ ", "ชื่อบนสุด", crypto::base64Encode(logo).toLatin1()));
    // Four ways of having no branding: not found, a server error, a document without fields and a
    // body that is not JSON. In each case the profile has to answer.
    for (const Reply& missing :
         {Reply::json(404, "{}"), Reply::json(500, "{}"),
          Reply::json(200, R"({"name":"no fields"})"), Reply::json(200, "not json")}) {
        branding = missing;
        const auto answer = load();
        ASSERT_TRUE(answer.has_value()) << missing.status;
        EXPECT_EQ(answer->shopName, QStringLiteral("ร้านโปรไฟล์"));
        EXPECT_EQ(answer->logo, std::optional<QByteArray>(logo));
    }
    // The first load asks for branding as request 0 and for the profile as request 1.
    const auto& profileRead = rest.requests()[1];
    EXPECT_EQ(profileRead.path, kProfilePath);
    EXPECT_EQ(profileRead.queryValues(QStringLiteral("mask.fieldPaths")),
              (QStringList{"profile.shopName", "profile.memberLogoBase64", "shopName"}));
    for (const auto& r : rest.requests()) EXPECT_FALSE(r.header("Authorization").has_value());

    // The top-level name stands in for an empty profile name.
    profile = Reply::json(200, profileDoc("", " ชื่อบนสุด "));
    EXPECT_EQ(load()->shopName, QStringLiteral("ชื่อบนสุด"));
    profile = Reply::json(200, profileDoc(" ", ""));
    EXPECT_FALSE(load().has_value());
    profile = Reply::json(404, "{}");
    EXPECT_FALSE(load().has_value());
    // A missing profile or one without a name is a normal outcome and leaves no failure in the
    // log.
    EXPECT_EQ(log.count(QStringLiteral("member branding load failed")), 0);
}

TEST_F(BrandingLoadTest, AFailedProfileReadIsLoggedOnceAndGivesNone) {
    branding = Reply::json(500, "{}");
    profile = Reply::json(500, "{}");
    EXPECT_FALSE(load().has_value());
    // Both reads returned 500, but the count is one: the branding failure just leads on to the
    // profile, and the profile failure is what gets logged.
    EXPECT_EQ(log.count(QStringLiteral("member branding load failed: ")), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Shop branding unavailable (500)")));

    branding = Reply::json(404, "{}");
    profile = Reply::hanging();
    // load() waits for the result, so with a hanging reply the clock could never be moved. The
    // task is started in the background instead. A coroutine lambda keeps its captures in the
    // closure, which must outlive the coroutine, so it goes through runOwned rather than being
    // called on the spot.
    auto pending = startTask(runOwned([this]() -> QCoro::Task<std::optional<MemberJoinBranding>> {
        MemberJoinBranding::LoadOptions options;
        options.client = &client;
        options.restHost = rest.baseUrl();
        options.projectId = QStringLiteral("proj-1");
        co_return co_await MemberJoinBranding::load(*engine.ctx, QStringLiteral("0812345678"),
                                                    options);
    }));
    // The first load made two requests and this one makes two more. Waiting for the fourth ensures
    // that the profile read is under way before the clock jumps to its timeout.
    ASSERT_TRUE(rest.waitForRequests(4));
    engine.time.advance(MemberJoinBranding::kReadTimeoutMs);
    ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
    // A timeout ends as an empty answer with a log entry, not as an error thrown at the caller.
    EXPECT_FALSE(pending->error);
    EXPECT_FALSE(pending->value->has_value());
    EXPECT_EQ(log.count(QStringLiteral("member branding load failed: ")), 2);

    // No store id, no request.
    const qsizetype before = rest.requests().size();
    // The text has no digits, so normalising it leaves no id to build a path from.
    EXPECT_FALSE(load(QStringLiteral("ไม่มีเลข")).has_value());
    EXPECT_EQ(rest.requests().size(), size_t(before));
}
