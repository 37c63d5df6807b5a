/*
 * Runs the shop password service against an in-process cloud whose callable functions are scripted
 * by the tests. A sign-in sends one callable, accepts the custom token in its reply, then has the
 * session confirmed by verifyShopPasswordSession before answering it. The default handlers record
 * the request and pass a well-formed reply through tweakSignIn or tweakVerify, so a test can bend
 * one field and leave the rest valid. Outcomes are read as a reason text, the uid left on the
 * device and the number of calls made. Registering a handler again under the same name replaces
 * the default one.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <map>

#include "app/core/cloud_bootstrap.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/domain/build_settings.h"
#include "app/services/auth/shop_password_auth_service.h"
#include "platform/auth/local_auth.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/functions/local_callable_functions.h"
#include "platform/ids/ids.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "support/engine_fixture.h"
#include "support/print_qstring.h"
#include "support/whole_text.h"

namespace korvanta {
namespace {

using platform::CallableError;
using platform::CallableRequest;
using platform::Json;
using platform::jsonText;

// The reply is taken by value, so it lives in the coroutine's frame after the handler that built
// it has returned.
QCoro::Task<Json> ready(Json reply) { co_return reply; }

// The co_return is never reached, but it makes this a coroutine. Without it the error would be
// thrown at the call itself instead of travelling through the task to whoever awaits it.
QCoro::Task<Json> failing(CallableError error) {
    throw error;
    co_return Json();
}

// Signs another user in on the device before the reply arrives.
QCoro::Task<Json> intrudeThenReply(std::shared_ptr<platform::CloudAuth> auth, QString token,
                                   Json reply) {
    // The user change is complete before the reply is handed over, so the service resumes with a
    // different user than it started with.
    co_await auth->signInWithCustomToken(token);
    co_return reply;
}

// Keys come out in the map's own order, and callers compare whole lists, so a missing, extra or
// moved key fails the test.
QStringList keysOf(const Json& map) {
    QStringList keys;
    for (auto it = map.begin(); it != map.end(); ++it)
        keys.append(QString::fromStdString(it.key()));
    return keys;
}

class ShopPasswordAuthTest : public ::testing::Test {
protected:
    // Declared first because authBackend is initialised from f.time, and so that it is destroyed
    // after the members that use it.
    testing::EngineFixture f;
    std::shared_ptr<platform::LocalAuthBackend> authBackend =
        std::make_shared<platform::LocalAuthBackend>(f.time, QByteArray("test-key"));
    std::shared_ptr<CloudClient> client;
    // Points into the client's functions object, so it is valid only as long as client is held.
    platform::LocalCallableFunctions* functions = nullptr;
    std::shared_ptr<ShopPasswordAuthService> service;

    const QString storeId = QStringLiteral("0812345678");
    // A new version for each test. The principal is derived from it in SetUp, so tokens, replies
    // and the expected uid agree.
    const QString version = platform::uuidV4();
    QString principal;
    // Request payloads by callable name, in call order: at(0) is the first. A handler that a test
    // registers itself does not add to this map.
    std::map<QString, std::vector<Json>> requests;
    // Applied to the sign-in reply and to the verification reply.
    std::function<void(Json&)> tweakSignIn;
    std::function<void(Json&)> tweakVerify;

    void SetUp() override {
        client = CloudClient::inProcess(
            *f.ctx, std::make_shared<platform::LocalCloudBackend>(f.time), authBackend);
        // Set before the service is made, since the service is built from this same context.
        f.ctx->set<CloudClient>(client);
        functions = dynamic_cast<platform::LocalCallableFunctions*>(client->functions.get());
        service = ShopPasswordAuthService::cloud(*f.ctx);
        principal = ShopPasswordAuthService::principalUidFor(storeId, version);
        // The three callables that answer with a session share one tweak. Its address is passed,
        // not a copy, so what a test assigns after SetUp still applies.
        registerSessionHandler(QStringLiteral("signInShopPassword"), &tweakSignIn);
        registerSessionHandler(QStringLiteral("updateShopPasswordSecurity"), &tweakSignIn);
        registerSessionHandler(QStringLiteral("recoverShopPassword"), &tweakSignIn);
        functions->registerHandler(
            QStringLiteral("verifyShopPasswordSession"), [this](CallableRequest r) {
                requests[r.name].push_back(r.data);
                // Echoes the uid that made the call instead of the expected principal, and carries
                // no token. The verified session therefore matches only when the principal really
                // is signed in by then.
                Json reply = sessionReply(r.auth ? r.auth->uid : QString(), false);
                if (tweakVerify) tweakVerify(reply);
                return ready(reply);
            });
    }

    void registerSessionHandler(const QString& name, std::function<void(Json&)>* tweak) {
        functions->registerHandler(name, [this, tweak](CallableRequest r) {
            requests[r.name].push_back(r.data);
            Json reply = sessionReply(principal, true);
            // An empty tweak is skipped, which leaves the reply well formed.
            if (*tweak) (*tweak)(reply);
            return ready(reply);
        });
    }

    // Puts the store and the version into the token as claims. The legacy login test shows that a
    // uid counts as a shop principal only when it agrees with them.
    QString tokenFor(const QString& uid, const QString& store, const QString& ver) {
        return authBackend->mintCustomToken(uid, Json{{"shopPasswordStoreId", jsonText(store)},
                                                      {"shopPasswordVersion", jsonText(ver)}});
    }

    // The uid goes into both principalUid and the token, and the store and version into both as
    // well, so an untouched reply is consistent in itself.
    Json sessionReply(const QString& uid, bool withToken) {
        Json r{{"storeId", jsonText(storeId)},
               {"principalUid", jsonText(uid)},
               {"credentialVersion", jsonText(version)},
               {"totpEnabled", false},
               {"profile", Json{{"shopName", "ร้านทดสอบ"}, {"ownerName", "สมชาย"}}},
               {"ownerStaff", Json{{"id", "st_owner"}, {"name", "สมชาย"}}},
               {"loginMode", "password"}};
        if (withToken) r["customToken"] = jsonText(tokenFor(uid, storeId, version));
        return r;
    }

    // Without a store the token has no shop claims, which gives an ordinary user. With one, it
    // signs in a user carrying the claims of that store and version.
    void signInAs(const QString& uid, const QString& store = {}, const QString& ver = {}) {
        const QString token =
            store.isEmpty() ? authBackend->mintCustomToken(uid) : tokenFor(uid, store, ver);
        f.run(client->auth->signInWithCustomToken(token));
    }

    // Empty when nobody is signed in, which is what the comparisons with "" rely on.
    QString uid() const { return client->auth->currentUid(); }

    // Adds up the six callables of the service. A sum of zero shows that a refusal was made on the
    // device.
    int callsToCloud() const {
        int n = 0;
        for (const char* name :
             {"getShopPasswordMode", "signInShopPassword", "verifyShopPasswordSession",
              "enrollShopPassword", "updateShopPasswordSecurity", "recoverShopPassword"})
            n += functions->callCount(QLatin1String(name));
        return n;
    }

    // Turns the outcome of a task into text: "ok" when it finishes, the service's own reason when
    // it refuses. Other exceptions get the prefix "other: ", so they cannot pass for an expected
    // reason. The task's value is dropped.
    template <typename T>
    QString reasonOf(QCoro::Task<T> task) {
        try {
            f.run(std::move(task));
        } catch (const ShopPasswordAuthException& e) {
            return e.reason();
        } catch (const std::exception& e) {
            return QStringLiteral("other: ") + platform::errorText(e);
        }
        return QStringLiteral("ok");
    }
};

TEST_F(ShopPasswordAuthTest, StoreCheckRefusesBeforeAnyCall) {
    // With a user signed in, the refusals below cannot come from a missing one.
    signInAs(QStringLiteral("owner-uid"));
    // Besides the two special shops, each text departs from the plain "0812345678": another
    // prefix, a country code in place of the leading zero, nine digits, nothing at all, and a
    // space in front.
    for (const char* id : {settings::kDemoStoreId, settings::kPartnerStoreId, "0212345678",
                           "66812345678", "081234567", "", " 0812345678"}) {
        const QString s = QString::fromUtf8(id);
        EXPECT_EQ(reasonOf(service->isEnrolled(s)), "invalid_response") << id;
        EXPECT_EQ(reasonOf(service->signIn({}, QStringLiteral("password1"), s)), "invalid_response")
            << id;
        EXPECT_EQ(reasonOf(service->verifySession(version, s)), "invalid_response") << id;
        EXPECT_EQ(reasonOf(service->enroll({}, platform::uuidV4(), "1234", "st_owner", "สมชาย",
                                           "password1", s, ShopPasswordTotp::disabled())),
                  "invalid_response")
            << id;
    }
    // The legacy preparation has its own check: the partner shop may log in.
    EXPECT_EQ(reasonOf(service->prepareLegacyLogin({}, QLatin1String(settings::kDemoStoreId))),
              "invalid_response");
    EXPECT_EQ(reasonOf(service->prepareLegacyLogin({}, QStringLiteral("0212345678"))),
              "invalid_response");
    EXPECT_EQ(reasonOf(service->prepareLegacyLogin({}, QLatin1String(settings::kPartnerStoreId))),
              "ok");
    // This covers the partner shop's accepted login too, so preparing a legacy login reached none
    // of the six callables either.
    EXPECT_EQ(callsToCloud(), 0);
}

TEST_F(ShopPasswordAuthTest, StoreCheckReadsTheWholeText) {
    // SetUp registers no handler for this callable, so the tests that need the mode bring their
    // own.
    functions->registerHandler(QStringLiteral("getShopPasswordMode"), [this](CallableRequest) {
        return ready(Json{{"storeId", jsonText(storeId)}, {"cloudPasswordEnabled", true}});
    });
    EXPECT_EQ(reasonOf(service->isEnrolled(storeId)), "ok");
    for (const QString& form : testing::strayEdgeForms(storeId)) {
        EXPECT_EQ(reasonOf(service->isEnrolled(form)), "invalid_response")
            << testing::visible(form);
        EXPECT_EQ(reasonOf(service->prepareLegacyLogin({}, form)), "invalid_response")
            << testing::visible(form);
    }
    // The one call is from the plain store id. The altered forms were refused before anything was
    // sent.
    EXPECT_EQ(functions->callCount(QStringLiteral("getShopPasswordMode")), 1);
}

TEST_F(ShopPasswordAuthTest, IsEnrolledReadsTheModeAndSkipsDeviceOnlyShops) {
    Json reply;
    // The handler holds reply by reference, so the loop changes the answer without registering
    // again.
    functions->registerHandler(QStringLiteral("getShopPasswordMode"),
                               [&reply](CallableRequest) { return ready(reply); });
    // An unknown extra key is tolerated, while the store must be the one asked for and the flag
    // must be a real boolean: the text "true" is refused just like an absent flag.
    const std::pair<Json, QString> cases[] = {
        {Json{{"storeId", "0812345678"}, {"cloudPasswordEnabled", true}}, "true"},
        {Json{{"storeId", "0812345678"}, {"cloudPasswordEnabled", false}, {"extra", 1}}, "false"},
        {Json{{"storeId", "0899999999"}, {"cloudPasswordEnabled", true}}, "invalid_response"},
        {Json{{"storeId", "0812345678"}, {"cloudPasswordEnabled", "true"}}, "invalid_response"},
        {Json{{"storeId", "0812345678"}}, "invalid_response"},
        {Json::array({1}), "invalid_response"},
    };
    for (const auto& [r, expected] : cases) {
        reply = r;
        QString got;
        try {
            got = f.run(service->isEnrolled(storeId)) ? "true" : "false";
        } catch (const ShopPasswordAuthException& e) {
            got = e.reason();
        }
        EXPECT_EQ(got, expected) << platform::jsonDump(r).toStdString();
    }

    const QString local = QStringLiteral("0898765432");
    f.run(f.ctx->get<LocalShopCloudScope>().installForNewAccount(local));
    // The count is taken after the shop is installed as device-only, so the comparison below shows
    // that its answer of false cost no call, whatever the cases above used.
    const int before = functions->callCount(QStringLiteral("getShopPasswordMode"));
    EXPECT_FALSE(f.run(service->isEnrolled(local)));
    EXPECT_EQ(functions->callCount(QStringLiteral("getShopPasswordMode")), before);
}

TEST_F(ShopPasswordAuthTest, SignInAcceptsTheTokenAndAnswersTheVerifiedSession) {
    const ShopPasswordSession s =
        f.run(service->signIn({}, QStringLiteral("password1"), storeId, QString(), QString()));
    EXPECT_EQ(uid(), principal);
    EXPECT_EQ(s.storeId, storeId);
    EXPECT_EQ(s.principalUid, principal);
    EXPECT_EQ(s.credentialVersion, version);
    EXPECT_EQ(s.shopName, "ร้านทดสอบ");
    EXPECT_EQ(s.ownerStaffId, "st_owner");
    EXPECT_EQ(s.loginMode, ShopPasswordLoginMode::password);
    EXPECT_EQ(ShopPasswordSession::fromJson(s.toJson()), s);
    // The empty PIN and code are left out of the request instead of being sent as empty texts.
    EXPECT_EQ(keysOf(requests["signInShopPassword"].at(0)), (QStringList{"storeId", "password"}));
    // The request names no principal. The handler learns the caller from the signed-in user, so
    // the token must have been accepted before this call.
    EXPECT_EQ(keysOf(requests["verifyShopPasswordSession"].at(0)),
              (QStringList{"storeId", "credentialVersion"}));

    // Signing in again while the principal is already on the device is allowed. With both factors
    // given, their keys follow the password.
    f.run(service->signIn({}, QStringLiteral("password1"), storeId, QStringLiteral("1234"),
                          QStringLiteral("123456")));
    const Json second = requests["signInShopPassword"].at(1);
    EXPECT_EQ(keysOf(second), (QStringList{"storeId", "password", "ownerPin", "totpCode"}));
    EXPECT_EQ(second["totpCode"], "123456");
}

TEST_F(ShopPasswordAuthTest, FactorRequestMustHoldExactlyItsThreeKeysAndAKnownList) {
    struct Case {
        Json reply;
        QString expected;  // "pin", "totp", "pin+totp" or a reason
    };
    // Builds the smallest valid factor request. The bad cases below each change one thing about
    // it.
    const auto req = [](Json factors) {
        return Json{{"status", "additional_factors_required"},
                    {"storeId", "0812345678"},
                    {"requiredFactors", factors}};
    };
    // A factor request that also offers a token is refused as a whole, so the service never signs
    // in from it.
    Json extra = req(Json::array({"totp"}));
    extra["customToken"] = "x";
    Json otherStore = req(Json::array({"totp"}));
    otherStore["storeId"] = "0899999999";
    // The order of the list counts: "owner_pin" before "totp" is accepted, the same two reversed
    // are not. An empty list, a repeated factor and a bare text are refused as well.
    const Case cases[] = {
        {req(Json::array({"owner_pin", "totp"})), "pin+totp"},
        {req(Json::array({"owner_pin"})), "pin"},
        {req(Json::array({"totp"})), "totp"},
        {req(Json::array({"totp", "owner_pin"})), "invalid_response"},
        {req(Json::array()), "invalid_response"},
        {req(Json::array({"owner_pin", "totp", "totp"})), "invalid_response"},
        {req("totp"), "invalid_response"},
        {extra, "invalid_response"},
        {otherStore, "invalid_response"},
    };
    for (const Case& c : cases) {
        // Replaces the whole reply instead of one field, so nothing of the default session, its
        // token included, is left.
        tweakSignIn = [&c](Json& r) { r = c.reply; };
        QString got;
        try {
            f.run(service->signIn({}, QStringLiteral("password1"), storeId));
            got = "ok";
        } catch (const ShopPasswordFactorsRequired& e) {
            EXPECT_EQ(e.storeId, storeId);
            got = e.ownerPinRequired && e.totpRequired ? "pin+totp"
                  : e.ownerPinRequired                 ? "pin"
                                                       : "totp";
            EXPECT_EQ(e.reason(), "additional_factors_required");
        } catch (const ShopPasswordAuthException& e) {
            got = e.reason();
        }
        EXPECT_EQ(got, c.expected) << platform::jsonDump(c.reply).toStdString();
        // Neither a factor request nor a malformed one may leave a user on the device.
        EXPECT_EQ(uid(), "");
    }
}

TEST_F(ShopPasswordAuthTest, SessionRepliesAreValidatedFieldByField) {
    struct Case {
        const char* name;
        std::function<void(Json&)> tweak;
        QString expected;
    };
    // The length limit counts characters, not bytes: the Thai letter used takes three bytes in
    // UTF-8, so the accepted name of 4096 letters is 12288 bytes long, and one letter more is
    // refused. Texts with outer spaces are refused, not trimmed.
    const Case cases[] = {
        {"4096 characters",
         [](Json& r) { r["profile"]["shopName"] = jsonText(QString(4096, u'ก')); }, "ok"},
        {"4097 characters",
         [](Json& r) { r["profile"]["shopName"] = jsonText(QString(4097, u'ก')); },
         "invalid_response"},
        {"leading space", [](Json& r) { r["ownerStaff"]["name"] = " สมชาย"; }, "invalid_response"},
        {"trailing space", [](Json& r) { r["credentialVersion"] = "v "; }, "invalid_response"},
        {"empty text", [](Json& r) { r["profile"]["ownerName"] = ""; }, "invalid_response"},
        {"number for text", [](Json& r) { r["ownerStaff"]["id"] = 7; }, "invalid_response"},
        {"upper-case mode", [](Json& r) { r["loginMode"] = "PASSWORD"; }, "invalid_response"},
        {"absent mode", [](Json& r) { r.erase("loginMode"); }, "ok"},
        {"text flag", [](Json& r) { r["totpEnabled"] = "false"; }, "invalid_response"},
        {"profile not a map", [](Json& r) { r["profile"] = "ร้าน"; }, "invalid_response"},
        {"other store", [](Json& r) { r["storeId"] = "0899999999"; }, "invalid_response"},
    };
    for (const Case& c : cases) {
        // Both replies get the same change. If only one had it, the two would disagree and the
        // outcome could be "rejected" instead of the field's own result.
        tweakSignIn = c.tweak;
        tweakVerify = c.tweak;
        EXPECT_EQ(reasonOf(service->signIn({}, QStringLiteral("password1"), storeId)), c.expected)
            << c.name;
        // The accepted cases leave the principal signed in, so each round is made to start without
        // a user.
        f.run(client->auth->signOut());
    }
    // A reply without a mode is read as password with PIN, not as password alone.
    tweakSignIn = [](Json& r) { r.erase("loginMode"); };
    tweakVerify = tweakSignIn;
    EXPECT_EQ(f.run(service->signIn({}, QStringLiteral("password1"), storeId)).loginMode,
              ShopPasswordLoginMode::passwordPin);
    f.run(client->auth->signOut());

    tweakSignIn = [](Json& r) { r.erase("customToken"); };
    tweakVerify = {};
    EXPECT_EQ(reasonOf(service->signIn({}, QStringLiteral("password1"), storeId)),
              "invalid_response");
    // Three sign-ins got as far as verification: the 4096-letter name, the absent mode in the
    // loop, and the absent mode just above. Every other reply, the one without a token among them,
    // was refused before that step.
    EXPECT_EQ(functions->callCount(QStringLiteral("verifyShopPasswordSession")), 3);
}

TEST_F(ShopPasswordAuthTest, AFailedVerificationSignsThePrincipalOutAgain) {
    platform::LogCapture log;
    // Only the verification reply is bent, so the token has already been accepted when the owner's
    // staff id differs from the one in the sign-in reply. The service must then undo its own
    // sign-in.
    tweakVerify = [](Json& r) { r["ownerStaff"]["id"] = "st_other"; };
    EXPECT_EQ(reasonOf(service->signIn({}, QStringLiteral("Secr3t-password"), storeId)),
              "rejected");
    EXPECT_EQ(uid(), "");

    // The same rule for the two-factor flag: false at sign-in against true at verification.
    tweakVerify = [](Json& r) { r["totpEnabled"] = true; };
    EXPECT_EQ(reasonOf(service->signIn({}, QStringLiteral("Secr3t-password"), storeId)),
              "rejected");
    EXPECT_EQ(uid(), "");

    functions->registerHandler(QStringLiteral("verifyShopPasswordSession"), [](CallableRequest) {
        return failing(CallableError(QStringLiteral("unavailable")));
    });
    EXPECT_EQ(reasonOf(service->signIn({}, QStringLiteral("Secr3t-password"), storeId)),
              "rejected");
    EXPECT_EQ(uid(), "");
    // The capture has been running since the start of the test, so this covers all three failed
    // attempts.
    EXPECT_FALSE(log.contains(QStringLiteral("Secr3t-password")));

    // Someone else signed in while the session was checked: that user stays.
    const QString intruderToken = authBackend->mintCustomToken(QStringLiteral("intruder"));
    functions->registerHandler(
        QStringLiteral("verifyShopPasswordSession"), [this, intruderToken](CallableRequest r) {
            // The reply is built for the calling principal before the other user signs in. It is
            // therefore correct, and the change of user alone makes the sign-in fail.
            return intrudeThenReply(client->auth, intruderToken,
                                    sessionReply(r.auth ? r.auth->uid : QString(), false));
        });
    EXPECT_EQ(reasonOf(service->signIn({}, QStringLiteral("Secr3t-password"), storeId)),
              "rejected");
    EXPECT_EQ(uid(), "intruder");
}

// Both tasks are created before either is run to its end. The later one wins, and the earlier one
// must not hand out a session even though its reply is valid.
TEST_F(ShopPasswordAuthTest, OfTwoQuickSignInsTheFirstIsSuperseded) {
    auto first = service->signIn({}, QStringLiteral("password1"), storeId);
    auto second = service->signIn({}, QStringLiteral("password1"), storeId);
    EXPECT_EQ(reasonOf(std::move(first)), "superseded");
    EXPECT_EQ(f.run(std::move(second)).principalUid, principal);
    EXPECT_EQ(uid(), principal);
    // The generation goes up once for each sign-in, which is how the service can tell that an
    // older one is out of date.
    EXPECT_EQ(service->generation(), 2);
}

TEST_F(ShopPasswordAuthTest, AUserChangeOrAStaleCheckDuringTheCallIsActorChanged) {
    signInAs(QStringLiteral("google-owner"));
    const QString intruderToken = authBackend->mintCustomToken(QStringLiteral("intruder"));
    functions->registerHandler(
        QStringLiteral("signInShopPassword"), [this, intruderToken](CallableRequest) {
            // The reply is valid and holds a token for the principal. Accepting it would push out
            // the user who has just signed in.
            return intrudeThenReply(client->auth, intruderToken, sessionReply(principal, true));
        });
    EXPECT_EQ(reasonOf(service->signIn({}, QStringLiteral("password1"), storeId)), "actor_changed");
    EXPECT_EQ(uid(), "intruder");
    EXPECT_EQ(functions->callCount(QStringLiteral("verifyShopPasswordSession")), 0);

    // The check is true when the call goes out and turns false inside the handler, so only a
    // second look after the reply can notice it. The user stays the same here, which sets this
    // case apart from the one above.
    bool current = true;
    functions->registerHandler(QStringLiteral("signInShopPassword"),
                               [this, &current](CallableRequest) {
                                   current = false;
                                   return ready(sessionReply(principal, true));
                               });
    EXPECT_EQ(reasonOf(service->signIn([&current] { return current; }, QStringLiteral("password1"),
                                       storeId)),
              "actor_changed");
    EXPECT_EQ(uid(), "intruder");
}

TEST_F(ShopPasswordAuthTest, CallableFailuresBecomeRejectedUnlessTheUpdateMayHaveCompleted) {
    signInAs(QStringLiteral("google-owner"));
    // One reason alone is passed on to the caller, because the update may have taken effect
    // although the call failed. Other reasons, such as "bad_pin", and errors without details all
    // become "rejected".
    const std::pair<CallableError, QString> cases[] = {
        {CallableError(QStringLiteral("internal"), QStringLiteral("x"),
                       Json{{"reason", "security_update_may_have_completed"}}),
         "security_update_may_have_completed"},
        {CallableError(QStringLiteral("permission-denied"), QStringLiteral("x"),
                       Json{{"reason", "bad_pin"}}),
         "rejected"},
        {CallableError(QStringLiteral("deadline-exceeded")), "rejected"},
    };
    for (const auto& [error, expected] : cases) {
        const CallableError e = error;
        functions->registerHandler(QStringLiteral("updateShopPasswordSecurity"),
                                   [e](CallableRequest) { return failing(e); });
        EXPECT_EQ(reasonOf(service->updateSecurity({}, "password1", "1234", storeId, std::nullopt)),
                  expected);
    }
    // A callable with no handler at all ends in the same reason as one that fails.
    functions->removeHandler(QStringLiteral("updateShopPasswordSecurity"));
    EXPECT_EQ(reasonOf(service->updateSecurity({}, "password1", "1234", storeId, std::nullopt)),
              "rejected");
    EXPECT_EQ(uid(), "google-owner");
}

TEST_F(ShopPasswordAuthTest, UpdateSecurityChecksTheModeChangeAndTheResult) {
    ShopPasswordSecurityChanges modeOnly;
    modeOnly.loginMode = ShopPasswordLoginMode::password;
    signInAs(QStringLiteral("google-owner"));
    // Moving to password-only login needs a new password of enough length. Seven characters are
    // refused here and so is none at all below, both before any call; the eight characters used
    // further down are sent.
    modeOnly.newPassword = QStringLiteral("1234567");
    EXPECT_EQ(reasonOf(service->updateSecurity({}, "old-password", "1234", storeId, std::nullopt,
                                               modeOnly)),
              "invalid_response");
    modeOnly.newPassword.reset();
    EXPECT_EQ(reasonOf(service->updateSecurity({}, "old-password", "1234", storeId, std::nullopt,
                                               modeOnly)),
              "invalid_response");
    EXPECT_EQ(callsToCloud(), 0);

    ShopPasswordSecurityChanges changes;
    changes.loginMode = ShopPasswordLoginMode::passwordPin;
    changes.newPassword = QStringLiteral("12345678");
    changes.newTotp =
        ShopPasswordTotp::enable(QStringLiteral("JBFHX9CSUMMI2IFV"), QStringLiteral("123456"));
    // Two codes are in play: "654321" goes along as the current code, while "123456" belongs to
    // the new secret inside newTotp.
    EXPECT_EQ(reasonOf(service->updateSecurity({}, "old-password", "1234", storeId,
                                               QStringLiteral("654321"), changes)),
              "invalid_response");  // the reply reports "password"
    const Json sent = requests["updateShopPasswordSecurity"].at(0);
    // The optional keys come after the required ones and are present because this request gives
    // every one of them.
    EXPECT_EQ(keysOf(sent), (QStringList{"storeId", "currentPassword", "ownerPin", "totpCode",
                                         "newPassword", "newTotp", "loginMode"}));
    EXPECT_EQ(sent["loginMode"], "password_pin");
    EXPECT_EQ(sent["newTotp"],
              (Json{{"enabled", true}, {"secret", "JBFHX9CSUMMI2IFV"}, {"code", "123456"}}));
    // The mismatch was found before the token was accepted, so the owner is still the user.
    EXPECT_EQ(uid(), "google-owner");

    // The new 2FA state must show in the accepted session.
    tweakSignIn = [](Json& r) { r["loginMode"] = "password_pin"; };
    // The mode now matches the request, but totpEnabled is still false although the change turns
    // it on, so the reply is refused again.
    tweakVerify = tweakSignIn;
    EXPECT_EQ(reasonOf(service->updateSecurity({}, "old-password", "1234", storeId, std::nullopt,
                                               changes)),
              "invalid_response");
    tweakSignIn = [](Json& r) {
        r["loginMode"] = "password_pin";
        r["totpEnabled"] = true;
    };
    tweakVerify = tweakSignIn;
    f.run(client->auth->signOut());
    signInAs(QStringLiteral("google-owner"));
    const ShopPasswordSession s =
        f.run(service->updateSecurity({}, "old-password", "1234", storeId, std::nullopt, changes));
    EXPECT_TRUE(s.totpEnabled);
    // A successful update ends with the principal signed in, in place of the owner who started it.
    EXPECT_EQ(uid(), principal);

    f.run(client->auth->signOut());
    // An update needs a signed-in user to begin with.
    EXPECT_EQ(reasonOf(service->updateSecurity({}, "old-password", "1234", storeId, std::nullopt)),
              "actor_changed");
}

TEST_F(ShopPasswordAuthTest, EnrollNeedsTheOwnerAndAnEnrolledReply) {
    const QString op = platform::uuidV4();
    // Makes a new task on each call with the same operation id, so the cases below differ only in
    // the user and in the reply.
    const auto enroll = [&] {
        return service->enroll({}, op, "1234", "st_owner", "สมชาย", "password1", storeId,
                               ShopPasswordTotp::disabled());
    };
    // Nobody is signed in yet, so enrolment stops on the device.
    EXPECT_EQ(reasonOf(enroll()), "actor_changed");
    EXPECT_EQ(callsToCloud(), 0);

    signInAs(QStringLiteral("google-owner"));
    Json reply{{"storeId", jsonText(storeId)},
               {"status", "enrolled"},
               {"principalUid", jsonText(principal)},
               {"credentialVersion", jsonText(version)},
               {"totpEnabled", false}};
    Json sent;
    // The handler refers to reply and sent directly, so later edits to reply show in the next
    // call.
    functions->registerHandler(QStringLiteral("enrollShopPassword"), [&](CallableRequest r) {
        sent = r.data;
        return ready(reply);
    });
    const ShopPasswordEnrollment e = f.run(enroll());
    EXPECT_EQ(e, (ShopPasswordEnrollment{storeId, principal, version, false}));
    // Compares the whole request. Turning two-factor off must be stated with disabledConfirmed,
    // not merely left out.
    EXPECT_EQ(sent, (Json{{"storeId", jsonText(storeId)},
                          {"password", "password1"},
                          {"ownerPin", "1234"},
                          {"totp", Json{{"enabled", false}, {"disabledConfirmed", true}}},
                          {"operationId", jsonText(op)},
                          {"ownerStaff", Json{{"id", "st_owner"}, {"name", "สมชาย"}}}}));
    EXPECT_EQ(uid(), "google-owner");  // no token is accepted

    // The status has to be "enrolled"; a general "ok" is not enough.
    reply["status"] = "ok";
    EXPECT_EQ(reasonOf(enroll()), "invalid_response");
    reply["status"] = "enrolled";
    // The first reply had no mode and was accepted, so it is this value that spoils the reply.
    reply["loginMode"] = "pin";
    EXPECT_EQ(reasonOf(enroll()), "invalid_response");
    // The reply still holds the bad mode, yet the reason is "actor_changed": the caller's check
    // decides before the reply is judged.
    EXPECT_EQ(reasonOf(service->enroll([] { return false; }, op, "1234", "st_owner", "สมชาย",
                                       "password1", storeId, ShopPasswordTotp::disabled())),
              "actor_changed");
}

TEST_F(ShopPasswordAuthTest, RecoverAlwaysSendsTheModeAndOnlyAGivenCode) {
    signInAs(QStringLiteral("google-owner"));
    const QString op = platform::uuidV4();
    // The empty code at the end is left out of the request, while the mode is sent whether or not
    // it is the default.
    const ShopPasswordSession s = f.run(service->recoverPassword(
        {}, ShopPasswordLoginMode::password, "new-password", op, "1234", storeId, QString()));
    EXPECT_EQ(s.principalUid, principal);
    EXPECT_EQ(keysOf(requests["recoverShopPassword"].at(0)),
              (QStringList{"storeId", "newPassword", "ownerPin", "operationId", "loginMode"}));
    EXPECT_EQ(requests["recoverShopPassword"].at(0)["loginMode"], "password");

    f.run(client->auth->signOut());
    // The first recovery left the principal signed in, so the owner has to come back before the
    // second.
    signInAs(QStringLiteral("google-owner"));
    // The request asks for password with PIN but the reply reports "password", so the session is
    // refused. The request was recorded all the same, and its code can be checked.
    EXPECT_EQ(
        reasonOf(service->recoverPassword({}, ShopPasswordLoginMode::passwordPin, "new-password",
                                          op, "1234", storeId, QStringLiteral("123456"))),
        "invalid_response");
    EXPECT_EQ(requests["recoverShopPassword"].at(1)["totpCode"], "123456");
    EXPECT_EQ(uid(), "google-owner");
}

TEST_F(ShopPasswordAuthTest, PrepareLegacyLoginClearsOnlyAStalePrincipalOfAnotherStore) {
    // The answer says whether a user was signed out: false here, with nobody on the device, and
    // true only in the last case of this test.
    EXPECT_FALSE(f.run(service->prepareLegacyLogin({}, storeId)));

    signInAs(QStringLiteral("google-owner"));
    EXPECT_FALSE(f.run(service->prepareLegacyLogin({}, storeId)));
    EXPECT_EQ(uid(), "google-owner");

    signInAs(principal, storeId, version);
    // A principal of the very store that is logging in is kept, and the legacy login is refused in
    // favour of the protected one.
    EXPECT_EQ(reasonOf(service->prepareLegacyLogin({}, storeId)), "protected_required");
    EXPECT_EQ(uid(), principal);

    // A uid that does not match its own claims is not treated as a principal.
    signInAs(QStringLiteral("shop_forged"), QStringLiteral("0899999999"), version);
    EXPECT_FALSE(f.run(service->prepareLegacyLogin({}, storeId)));
    EXPECT_EQ(uid(), "shop_forged");

    const QString other = QStringLiteral("0899999999");
    // Here the uid is the one derived from the token's own store and version, so it is recognised
    // as another shop's principal and removed.
    signInAs(ShopPasswordAuthService::principalUidFor(other, version), other, version);
    EXPECT_TRUE(f.run(service->prepareLegacyLogin({}, storeId)));
    EXPECT_EQ(uid(), "");
}

TEST(ShopPasswordPrincipalTest, PrincipalUidIsBuiltFromTheStoreHashAndTheVersion) {
    const QString uid = ShopPasswordAuthService::principalUidFor(
        "0812345678", "0f8fad5b-d9cb-469f-a165-70867728950e");
    // After the prefix come twenty hex digits for the store, then the version with its hyphens
    // taken out: 36 characters become 32.
    EXPECT_TRUE(QRegularExpression("^shop_[0-9a-f]{20}_0f8fad5bd9cb469fa16570867728950e$")
                    .match(uid)
                    .hasMatch())
        << uid.toStdString();
    EXPECT_TRUE(
        ShopPasswordAuthService::isCredentialVersion("0f8fad5b-d9cb-469f-a165-70867728950e"));
    // Upper-case digits are refused, so one version cannot appear in two spellings.
    EXPECT_FALSE(
        ShopPasswordAuthService::isCredentialVersion("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    // The third group must begin with 4, the mark of a random UUID. Here it begins with 1.
    EXPECT_FALSE(
        ShopPasswordAuthService::isCredentialVersion("0f8fad5b-d9cb-169f-a165-70867728950e"));
    EXPECT_EQ(ShopPasswordAuthException("rejected").toString(),
              "ShopPasswordAuthException(rejected)");
}

}  // namespace
}  // namespace korvanta
