#include "app/services/auth/social_sign_in.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QUrlQuery>

#include "app/core/cloud_bootstrap.h"
#include "platform/auth/local_auth.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/crypto/crypto.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"
#include "support/engine_fixture.h"
#include "support/print_qstring.h"

namespace korvanta {
namespace {

using platform::AuthCredential;
using platform::AuthError;
using platform::ChannelMap;
using platform::ChannelValue;
using platform::LocalProviderIdentity;
using platform::LocalProviderStandIn;
using platform::MethodCall;

const QString kState = QString(43, u'S');
const QString kNonce = QStringLiteral("raw-nonce");

QString callback(const QString& fragment) {
    return QStringLiteral("korvanta-apple-auth://callback#") + fragment;
}

// ---- Apple request ---------------------------------------------------------

TEST(AppleDesktopAuthRequestTest, AuthorizeUriCarriesTheQueryInOrder) {
    const AppleDesktopAuthRequest request = AppleDesktopAuthRequest::random();
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9_-]{43}$").match(request.state()).hasMatch());
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9_-]{43}$").match(request.rawNonce()).hasMatch());
    EXPECT_NE(request.state(), request.rawNonce());
    EXPECT_NE(AppleDesktopAuthRequest::random().state(), request.state());

    const QUrl url = request.authorizeUri();
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(url.host(), "appleid.apple.com");
    EXPECT_EQ(url.path(), "/auth/authorize");
    EXPECT_TRUE(url.userInfo().isEmpty());
    EXPECT_EQ(url.port(), -1);
    EXPECT_FALSE(url.hasFragment());
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    const QList<QPair<QString, QString>> expected = {
        {"client_id", "app.korvanta.signin"},
        {"redirect_uri", "https://korvanta.app/auth/apple-desktop-callback"},
        {"response_type", "code id_token"},
        {"response_mode", "form_post"},
        {"scope", "email name"},
        {"state", request.state()},
        {"nonce", platform::crypto::sha256Hex(request.rawNonce())},
    };
    EXPECT_EQ(items, expected);
    EXPECT_EQ(items.last().second.size(), 64);
    // The text sent to the host parses back to the same request.
    EXPECT_EQ(QUrl(url.toString(QUrl::FullyEncoded), QUrl::StrictMode), url);
}

TEST(AppleDesktopAuthRequestTest, AcceptCallbackTakesOnlyOurCallbackForThisState) {
    const AppleDesktopAuthRequest request(kState, kNonce);
    const QString good =
        QStringLiteral("state=") + kState + QStringLiteral("&id_token=tok.en&code=c0de");
    struct Case {
        QString url;
        QString expected;  // "credential", "none", or the error text
    };
    const Case cases[] = {
        {callback(good), "credential"},
        {callback(QStringLiteral("code=c0de&id_token=tok.en&state=") + kState), "credential"},
        {QStringLiteral("korvanta-apple-auth://callback?") + good, "Apple callback destination"},
        {QStringLiteral("korvanta-apple-auth://callback?x=1#") + good,
         "Apple callback destination"},
        {QStringLiteral("korvanta-apple-auth://elsewhere#") + good, "Apple callback destination"},
        {QStringLiteral("korvanta-apple-auth://callback/path#") + good,
         "Apple callback destination"},
        {QStringLiteral("korvanta-apple-auth://user@callback#") + good,
         "Apple callback destination"},
        {QStringLiteral("korvanta-apple-auth://callback:8080#") + good,
         "Apple callback destination"},
        {QStringLiteral("https://callback#") + good, "Apple callback destination"},
        {callback(good + QStringLiteral("&state=") + kState), "Apple callback state"},
        {callback(good + QStringLiteral("&st%61te=") + kState), "Apple callback state"},
        {callback(QStringLiteral("state=other&id_token=t&code=c")), "Apple callback state"},
        {callback(QStringLiteral("id_token=t&code=c")), "Apple callback state"},
        {callback(QStringLiteral("state=") + kState + QStringLiteral("&error=access_denied")),
         "none"},
        {callback(QStringLiteral("state=") + kState +
                  QStringLiteral("&error=user_cancelled_authorize")),
         "none"},
        {callback(QStringLiteral("state=") + kState + QStringLiteral("&error=invalid_client")),
         "Apple ไม่อนุญาตให้เข้าสู่ระบบ กรุณาลองใหม่"},
        {callback(QStringLiteral("state=") + kState +
                  QStringLiteral("&error=access_denied&code=c")),
         "Apple mixed error response"},
        {callback(QStringLiteral("state=") + kState + QStringLiteral("&code=c")),
         "Apple credential missing"},
        {callback(QStringLiteral("state=") + kState + QStringLiteral("&id_token=&code=c")),
         "Apple credential missing"},
        {callback(QStringLiteral("state=") + kState + QStringLiteral("&id_token=") +
                  QString(8192, u't') + QStringLiteral("&code=c")),
         "credential"},
        {callback(QStringLiteral("state=") + kState + QStringLiteral("&id_token=") +
                  QString(8193, u't') + QStringLiteral("&code=c")),
         "Apple credential missing"},
        {callback(QStringLiteral("state=") + kState + QStringLiteral("&id_token=t&code=") +
                  QString(2049, u'c')),
         "Apple credential missing"},
    };
    for (const Case& c : cases) {
        QString got;
        try {
            const auto credential = request.acceptCallback(c.url);
            got = credential ? "credential" : "none";
        } catch (const platform::Error& e) {
            got = e.message();
        }
        EXPECT_EQ(got, c.expected) << c.url.left(120).toStdString();
    }
    const auto credential = request.acceptCallback(callback(good));
    ASSERT_TRUE(credential);
    EXPECT_EQ(*credential, (AppleDesktopCredential{"tok.en", "c0de", kNonce}));
    // Form encoding of the fragment values.
    EXPECT_EQ(request.acceptCallback(callback(good + QStringLiteral("x%2By+z")))->authorizationCode,
              "c0dex+y z");

    QString huge = callback(good + QStringLiteral("&pad="));
    huge += QString(16001 - huge.size(), u'p');
    try {
        request.acceptCallback(huge);
        ADD_FAILURE() << "a 16001-character callback was accepted";
    } catch (const platform::FormatError& e) {
        EXPECT_EQ(e.message(), "Apple response size");
    }
    huge.chop(1);
    EXPECT_TRUE(request.acceptCallback(huge));
}

// ---- Apple through the host and the cloud ----------------------------------

class SocialSignInTest : public ::testing::Test {
protected:
    testing::EngineFixture f;
    std::shared_ptr<platform::LocalAuthBackend> authBackend =
        std::make_shared<platform::LocalAuthBackend>(f.time, QByteArray("test-key"));
    std::shared_ptr<CloudClient> client;
    QStringList cancelled;
    QString lastUrl;

    struct FakeGoogle : GoogleSignInComponent {
        int inits = 0;
        std::optional<GoogleSignInException> initFailure;
        std::optional<GoogleSignInException> authFailure;
        GoogleSignInAccount account{"g-account", "Owner@Gmail.com", "Owner", "google-id-token"};
        QCoro::Task<void> initialize(QString) override {
            ++inits;
            if (initFailure) throw *initFailure;
            co_return;
        }
        QCoro::Task<GoogleSignInAccount> authenticate(QStringList) override {
            if (authFailure) throw *authFailure;
            GoogleSignInAccount copy = account;  // co_return would move the member out
            co_return copy;
        }
    };
    std::shared_ptr<FakeGoogle> google = std::make_shared<FakeGoogle>();
    std::unique_ptr<SocialAuthService> service;

    void SetUp() override {
        client = CloudClient::inProcess(
            *f.ctx, std::make_shared<platform::LocalCloudBackend>(f.time), authBackend);
        f.ctx->set<CloudClient>(client);
        service = std::make_unique<SocialAuthService>([c = client] { return c->auth; }, google,
                                                      f.ctx->channels(), f.ctx->timers());
        f.ctx->channels().setMethodHandler(
            QLatin1String(kAppleWebAuthChannel), "cancel",
            [this](const MethodCall& call) { cancelled.append(call.arguments["state"].toText()); });
    }

    // The host answers signIn with what answer() makes of the request.
    void host(std::function<ChannelValue(const QString& url, const QString& state)> answer) {
        f.ctx->channels().setMethodHandler(
            QLatin1String(kAppleWebAuthChannel), "signIn", [this, answer](const MethodCall& call) {
                lastUrl = call.arguments["url"].toText();
                return answer(lastUrl, call.arguments["state"].toText());
            });
    }

    void appleStandIn(QString email, QString account = QStringLiteral("apple-1")) {
        LocalProviderStandIn standIn;
        standIn.verifyCredential = [email, account](const AuthCredential& c) {
            if (c.idToken != "apple-token" || c.accessToken != "apple-code" ||
                c.rawNonce.size() != 43)
                throw AuthError("invalid-credential", "bad Apple credential");
            return LocalProviderIdentity{account, email, true, QString(),
                                         QStringLiteral("apple-code")};
        };
        authBackend->setProvider(QLatin1String(platform::kAppleProviderId), standIn);
    }

    void googleStandIn(QString email, bool verified = true) {
        LocalProviderStandIn standIn;
        standIn.verifyCredential = [email, verified](const AuthCredential& c) {
            if (c.idToken != "google-id-token")
                throw AuthError("invalid-credential", "bad Google token");
            return LocalProviderIdentity{"g-account", email, verified, QStringLiteral("Owner"),
                                         std::nullopt};
        };
        standIn.runFlow = [email](const platform::AuthProviderRequest& r) {
            if (r.customParameters.empty() || r.customParameters[0].second != "select_account")
                throw AuthError("invalid-argument", "no account prompt");
            return LocalProviderIdentity{"g-flow-" + email, email, true, QString(), std::nullopt};
        };
        authBackend->setProvider(QLatin1String(platform::kGoogleProviderId), standIn);
    }

    template <typename T>
    QString outcome(QCoro::Task<std::optional<T>> task, qint64 stepMs = 10) {
        try {
            const auto r = f.run(std::move(task), stepMs);
            return r ? QStringLiteral("result") : QStringLiteral("none");
        } catch (const platform::StateError& e) {
            return e.message();
        }
    }
};

TEST_F(SocialSignInTest, AppleSignInRunsThroughTheHostAndAlwaysCancels) {
    appleStandIn(QStringLiteral(" Owner@iCloud.com "));
    host([](const QString&, const QString& state) {
        return ChannelValue(callback("state=" + state + "&id_token=apple-token&code=apple-code"));
    });
    const auto result = f.run(service->signInWithApple());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->provider, "apple");
    EXPECT_EQ(result->email, "owner@icloud.com");
    EXPECT_EQ(result->ownerName, std::nullopt);
    EXPECT_EQ(result->uid, client->auth->currentUid());
    ASSERT_EQ(cancelled.size(), 1);
    EXPECT_EQ(QUrlQuery(QUrl(lastUrl)).queryItemValue("state"), cancelled[0]);

    appleStandIn(QString(), QStringLiteral("apple-2"));
    f.run(client->auth->signOut());
    EXPECT_EQ(outcome(service->signInWithApple()), "none");  // the cloud user has no e-mail
}

TEST_F(SocialSignInTest, AppleHostFailuresBecomeTheirTexts) {
    appleStandIn(QStringLiteral("owner@icloud.com"));
    struct Case {
        const char* name;
        std::function<ChannelValue(const QString&, const QString&)> answer;
        QString expected;
    };
    const Case cases[] = {
        {"user closed the browser",
         [](const QString&, const QString&) -> ChannelValue {
             throw platform::PlatformError("canceled", "Apple browser login did not complete");
         },
         "none"},
        {"second sign-in refused",
         [](const QString&, const QString&) -> ChannelValue {
             throw platform::PlatformError("auth-in-progress", "Apple login already open");
         },
         "เปิด Apple Login ไม่สำเร็จ กรุณาลองใหม่"},
        {"no answer", [](const QString&, const QString&) { return ChannelValue(); }, "none"},
        {"callback of another sign-in",
         [](const QString&, const QString&) {
             return ChannelValue(callback("state=x&id_token=apple-token&code=c"));
         },
         "ยืนยันผล Apple Login ไม่ได้ กรุณาลองใหม่"},
        {"Apple refused",
         [](const QString&, const QString& s) {
             return ChannelValue(callback("state=" + s + "&error=invalid_client"));
         },
         "Apple ไม่อนุญาตให้เข้าสู่ระบบ กรุณาลองใหม่"},
        {"user cancelled at Apple",
         [](const QString&, const QString& s) {
             return ChannelValue(callback("state=" + s + "&error=access_denied"));
         },
         "none"},
    };
    int n = 0;
    for (const Case& c : cases) {
        host(c.answer);
        EXPECT_EQ(outcome(service->signInWithApple()), c.expected) << c.name;
        EXPECT_EQ(cancelled.size(), ++n) << c.name;
    }

    f.ctx->channels().removeHandler(QLatin1String(kAppleWebAuthChannel));
    EXPECT_EQ(outcome(service->signInWithApple()), "กรุณาอัปเดตแอป Mac ก่อนใช้ Apple Login");
}

QCoro::Task<ChannelValue> never(platform::Completer<ChannelValue> c) { co_return co_await c; }

TEST_F(SocialSignInTest, AppleSignInGivesUpAfterFiveMinutes) {
    platform::Completer<ChannelValue> pending;
    f.ctx->channels().setMethodHandler(QLatin1String(kAppleWebAuthChannel), "signIn",
                                       [pending](const MethodCall&) { return never(pending); });
    EXPECT_EQ(outcome(service->signInWithApple(), 1000), "Apple Login หมดเวลา กรุณาลองใหม่");
    EXPECT_EQ(cancelled.size(), 1);
    pending.complete(ChannelValue());
}

TEST_F(SocialSignInTest, AppleCloudErrorsUseTheCloudTable) {
    host([](const QString&, const QString& state) {
        return ChannelValue(callback("state=" + state + "&id_token=apple-token&code=apple-code"));
    });
    EXPECT_EQ(outcome(service->signInWithApple()), "ยังไม่ได้เปิดเข้าสู่ระบบด้วย Apple");
    appleStandIn(QStringLiteral("owner@icloud.com"));
    dynamic_cast<platform::LocalAuth&>(*client->auth)
        .injectError(platform::LocalAuthOp::SignIn, "canceled");
    EXPECT_EQ(outcome(service->signInWithApple()), "none");
}

// ---- Google ----------------------------------------------------------------

TEST_F(SocialSignInTest, GoogleSignInUsesTheComponentTokenOnce) {
    googleStandIn(QStringLiteral("Owner@Gmail.com"));
    const auto result = f.run(service->signInWithGoogle());
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (SocialAuthResult{"google", "owner@gmail.com", QStringLiteral("Owner"),
                                         client->auth->currentUid()}));
    EXPECT_TRUE(f.run(service->signInWithGoogleForRecovery()));
    EXPECT_EQ(google->inits, 1);
    EXPECT_TRUE(service->googleInitialized());

    // A cloud user without e-mail: the Google account answers.
    LocalProviderStandIn noEmail;
    noEmail.verifyCredential = [](const AuthCredential&) {
        return LocalProviderIdentity{"g-2", QString(), false, QString(), std::nullopt};
    };
    authBackend->setProvider(QLatin1String(platform::kGoogleProviderId), noEmail);
    const auto fromAccount = f.run(service->signInWithGoogle());
    ASSERT_TRUE(fromAccount);
    EXPECT_EQ(*fromAccount, (SocialAuthResult{"google", "owner@gmail.com", QStringLiteral("Owner"),
                                              "g-account"}));
}

TEST_F(SocialSignInTest, GoogleComponentFailuresFallBackOrBecomeTheirTexts) {
    googleStandIn(QStringLiteral("flow@gmail.com"));
    google->authFailure = GoogleSignInException(GoogleSignInFailureKind::canceled);
    EXPECT_EQ(outcome(service->signInWithGoogle()), "none");

    platform::LogCapture log;
    google->authFailure = GoogleSignInException(GoogleSignInFailureKind::uiUnavailable, "not here");
    const auto viaFlow = f.run(service->signInWithGoogle());
    ASSERT_TRUE(viaFlow);
    EXPECT_EQ(viaFlow->email, "flow@gmail.com");
    EXPECT_TRUE(log.contains("google sign-in component failed: uiUnavailable"));

    googleStandIn(QString());
    EXPECT_EQ(outcome(service->signInWithGoogle()), "none");  // the fallback user has no e-mail

    authBackend->removeProvider(QLatin1String(platform::kGoogleProviderId));
    EXPECT_EQ(outcome(service->signInWithGoogle()), "ยังไม่ได้เปิดเข้าสู่ระบบด้วย Google");
    dynamic_cast<platform::LocalAuth&>(*client->auth)
        .injectError(platform::LocalAuthOp::SignIn, "web-context-canceled");
    EXPECT_EQ(outcome(service->signInWithGoogle()), "none");

    google->authFailure.reset();
    google->account.idToken.clear();
    log.clear();
    EXPECT_EQ(outcome(service->signInWithGoogle()), "Google ไม่ส่งโทเคนกลับมา — ลองใหม่อีกครั้ง");
    EXPECT_TRUE(
        log.contains("sign-in set-up hint: Google answered no ID token; check the app's "
                     "SHA-1"));

    auto failingInit = std::make_shared<FakeGoogle>();
    failingInit->initFailure = GoogleSignInException(GoogleSignInFailureKind::interrupted);
    SocialAuthService interrupted([c = client] { return c->auth; }, failingInit, f.ctx->channels(),
                                  f.ctx->timers());
    EXPECT_EQ(outcome(interrupted.signInWithGoogle()), "ถูกขัดจังหวะ — ลองใหม่");
    EXPECT_FALSE(interrupted.googleInitialized());
}

TEST_F(SocialSignInTest, TheEngineServiceFallsBackToTheCloudProviderFlow) {
    SocialAuthService desktop(*f.ctx);
    EXPECT_EQ(outcome(desktop.signInWithGoogle()), "ยังไม่ได้เปิดเข้าสู่ระบบด้วย Google");
    googleStandIn(QStringLiteral("owner@gmail.com"));
    EXPECT_EQ(outcome(f.ctx->providers().read(socialAuthServiceProvider).signInWithGoogle()),
              "result");

    testing::EngineFixture offline;  // no cloud client
    SocialAuthService noCloud(*offline.ctx);
    try {
        offline.run(noCloud.signInWithGoogle());
        ADD_FAILURE() << "signed in without a cloud";
    } catch (const platform::StateError& e) {
        EXPECT_TRUE(e.message().startsWith("เข้าด้วย Google ไม่สำเร็จ (no-app)"))
            << e.message().toStdString();
    }
}

TEST(SocialMessagesTest, CloudAndGoogleTables) {
    const auto cloud = [](const char* code, const char* message = "") {
        return SocialAuthService::cloudErrorMessage(code, message, "Apple");
    };
    // What the owner reads; the set-up advice goes to the debug log only.
    struct Advised {
        QString text;
        const char* shown;
        const char* logged;
    };
    platform::LogCapture log;
    const Advised advised[] = {
        {cloud("operation-not-allowed"), "ยังไม่ได้เปิดเข้าสู่ระบบด้วย Apple",
         "Apple sign-in is off: Authentication → Sign-in method → enable Apple and save"},
        {cloud("unauthorized-domain"), "โดเมนนี้ยังไม่อนุญาตให้เข้าสู่ระบบ",
         "add korvanta.app under Authentication → Settings → Authorized domains"},
        {cloud("invalid-id-token"), "โทเคน Apple ไม่ถูกต้อง — ลองใหม่อีกครั้ง",
         "Apple token refused (invalid-id-token): check the SHA-1 and the OAuth client"},
        {SocialAuthService::googleErrorMessage(
             GoogleSignInException(GoogleSignInFailureKind::clientConfigurationError)),
         "ยังตั้งค่า Google Sign-In ไม่ครบ",
         "Google sign-in is not configured (clientConfigurationError): enable Google under "
         "Authentication, add the Android app's SHA-1, download google-services.json again"},
    };
    for (const Advised& a : advised) {
        EXPECT_EQ(a.text, QString::fromUtf8(a.shown));
        EXPECT_EQ(log.count(QStringLiteral("sign-in set-up hint: ") + QString::fromUtf8(a.logged)),
                  1)
            << a.logged;
        for (const char* word : {"SHA", "Console", "Authentication", ".json", "OAuth"})
            EXPECT_FALSE(a.text.contains(QLatin1String(word))) << a.shown;
    }

    EXPECT_EQ(cloud("network-request-failed"), "เน็ตมีปัญหา — ลองใหม่อีกครั้ง");
    EXPECT_EQ(cloud("account-exists-with-different-credential"), "อีเมลนี้ผูกกับวิธีเข้าอื่นอยู่แล้ว");
    EXPECT_EQ(cloud("popup-blocked"), "เบราว์เซอร์บล็อกป๊อปอัป — อนุญาตป๊อปอัปแล้วกด Google อีกครั้ง");
    EXPECT_EQ(cloud("internal-error", "   "), "เข้าด้วย Apple ไม่สำเร็จ (internal-error)");
    const QString leaky =
        cloud("internal-error",
              "failed at https://auth.example.com/x?key=1 with Bearer abc.def.ghi "
              "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl");
    EXPECT_TRUE(leaky.startsWith("เข้าด้วย Apple ไม่สำเร็จ (internal-error)\nfailed at "))
        << leaky.toStdString();
    EXPECT_FALSE(leaky.contains("auth.example.com"));
    EXPECT_FALSE(leaky.contains("eyJhbGciOiJIUzI1NiJ9"));
    EXPECT_LE(cloud("x", QString(2000, u'm').toUtf8().constData()).size(), 600);

    EXPECT_EQ(SocialAuthService::googleErrorMessage(
                  GoogleSignInException(GoogleSignInFailureKind::unknownError, " boom ")),
              "เข้าด้วย Google ไม่สำเร็จ (unknownError)\nboom");
    EXPECT_EQ(SocialAuthService::googleErrorMessage(
                  GoogleSignInException(GoogleSignInFailureKind::uiUnavailable)),
              "เข้าด้วย Google ไม่สำเร็จ (uiUnavailable)");
}

TEST_F(SocialSignInTest, ResumeGoogleOwnerAnswersOnlyTheVerifiedGoogleOwner) {
    googleStandIn(QStringLiteral("owner@gmail.com"));
    EXPECT_EQ(outcome(service->resumeGoogleOwner("someone")), "none");  // signed out
    f.run(client->auth->signInWithCredential(AuthCredential::google("google-id-token")));
    const QString owner = client->auth->currentUid();
    const auto resumed = f.run(service->resumeGoogleOwner(owner));
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->email, "owner@gmail.com");
    EXPECT_EQ(resumed->uid, owner);
    EXPECT_EQ(outcome(service->resumeGoogleOwner("someone-else")), "none");
    EXPECT_EQ(outcome(service->resumeGoogleOwner("  ")), "none");

    // An unverified e-mail answers none before any network call: the
    // injected reload failure stays unused.
    googleStandIn(QStringLiteral("owner@gmail.com"), false);
    f.run(client->auth->signInWithCredential(AuthCredential::google("google-id-token")));
    auto& local = dynamic_cast<platform::LocalAuth&>(*client->auth);
    local.injectError(platform::LocalAuthOp::Reload, "network-request-failed");
    EXPECT_EQ(outcome(service->resumeGoogleOwner(client->auth->currentUid())), "none");
    googleStandIn(QStringLiteral("owner@gmail.com"), true);
    f.run(client->auth->signInWithCredential(AuthCredential::google("google-id-token")));
    EXPECT_EQ(outcome(service->resumeGoogleOwner(client->auth->currentUid())),
              "none");  // the reload fails now
    EXPECT_EQ(outcome(service->resumeGoogleOwner(client->auth->currentUid())), "result");
}

}  // namespace
}  // namespace korvanta
