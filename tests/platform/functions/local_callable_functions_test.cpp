/*
 * Runs callable functions in process: handlers are registered by name, and a call hands them its
 * data and the caller's sign-in. The backend mints custom tokens, the auth object signs in with
 * them, and later calls then carry that identity. Failures reach the caller as CallableError, with
 * the text of unexpected exceptions kept back. Time comes from the fixture's clock, so the
 * time-out test moves it by hand.
 */
#include "platform/functions/local_callable_functions.h"

#include <gtest/gtest.h>

#include "platform/async/async.h"
#include "platform/auth/local_auth.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "support/engine_fixture.h"

using namespace korvanta::platform;
using korvanta::testing::EngineFixture;

namespace {

class LocalFunctionsTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared, and each one below uses those above it:
    // the backend needs the clock, auth needs the backend, and functions needs both clock and
    // auth. Keep this order.
    EngineFixture f;
    std::shared_ptr<LocalAuthBackend> backend =
        std::make_shared<LocalAuthBackend>(f.time, QByteArray("test-key"));
    std::shared_ptr<LocalAuth> auth = std::make_shared<LocalAuth>(backend, f.time);
    LocalCallableFunctions functions{QStringLiteral("asia-southeast1"), f.time, auth};

    // Runs a call that should fail and returns its error for closer checks. An exception of
    // another type passes through and fails the test.
    CallableError failure(const QString& name, Json data = Json::object()) {
        try {
            f.run(functions.call(name, std::move(data)));
        } catch (const CallableError& e) {
            return e;
        }
        ADD_FAILURE() << "call did not fail";
        // ADD_FAILURE does not leave the function, so an error with a code that no test expects is
        // returned.
        return CallableError(QStringLiteral("none"));
    }
};

TEST_F(LocalFunctionsTest, DispatchesByNameWithTheCallersVerifiedSignIn) {
    // Stays empty until the handler runs, so it shows both that the call arrived and what it
    // carried.
    std::optional<CallableRequest> seen;
    functions.registerHandler(QStringLiteral("echo"),
                              [&seen](CallableRequest r) -> QCoro::Task<Json> {
                                  seen = r;
                                  co_return Json{{"got", r.data}};
                              });
    EXPECT_EQ(functions.region(), QStringLiteral("asia-southeast1"));

    Json reply = f.run(functions.call(QStringLiteral("echo"), Json{{"n", 3}, {"d", 3.0}}));
    // The int 3 and the double 3.0 pass through the call and back without changing kind.
    EXPECT_EQ(jsonDump(reply), QStringLiteral(R"({"got":{"n":3,"d":3.0}})"));
    ASSERT_TRUE(seen);
    EXPECT_FALSE(seen->auth) << "signed out: no caller";

    // The same handler is called again after the sign-in. The uid and claims it then sees are
    // those put into the token here.
    f.run(auth->signInWithCustomToken(
        backend->mintCustomToken(QStringLiteral("shop_x"), Json{{"store", "0812345678"}})));
    f.run(functions.call(QStringLiteral("echo"), Json::object()));
    ASSERT_TRUE(seen->auth);
    EXPECT_EQ(seen->auth->uid, QStringLiteral("shop_x"));
    EXPECT_EQ(seen->auth->signInProvider, QStringLiteral("custom"));
    EXPECT_EQ(seen->auth->claims.at("store"), "0812345678");
    EXPECT_EQ(functions.callCount(QStringLiteral("echo")), 2);
}

TEST_F(LocalFunctionsTest, ACustomTokenMintedByAFunctionSignsTheDeviceIn) {
    std::shared_ptr<LocalAuthBackend> server = backend;
    functions.registerHandler(
        QStringLiteral("signInShop"), [server](CallableRequest r) -> QCoro::Task<Json> {
            // A request without a text storeId throws here, before a token is minted.
            const QString store = json::requireText(r.data, "storeId");
            co_return Json{{"customToken", jsonText(server->mintCustomToken(
                                               QStringLiteral("shop_") + store,
                                               Json{{"shopPasswordStoreId", jsonText(store)}}))}};
        });
    const Json reply =
        f.run(functions.call(QStringLiteral("signInShop"), Json{{"storeId", "0812345678"}}));
    f.run(auth->signInWithCustomToken(json::requireText(reply, "customToken")));
    // The uid is the one the handler put together, "shop_" and the store id, so the identity came
    // through the reply and the token.
    EXPECT_EQ(auth->currentUid(), QStringLiteral("shop_0812345678"));
    EXPECT_EQ(f.run(auth->idToken(true)).claims.at("shopPasswordStoreId"), "0812345678");
}

TEST_F(LocalFunctionsTest, FailuresReachTheCallerWithCodeAndDetailsButNoServerText) {
    int calls = 0;
    functions.registerHandler(
        QStringLiteral("typed"), [&calls](CallableRequest) -> QCoro::Task<Json> {
            ++calls;
            throw CallableError(QStringLiteral("failed-precondition"),
                                QStringLiteral("maybe stored"),
                                Json{{"reason", "security_update_may_have_completed"}});
            // Never reached, but a co_return makes the lambda a coroutine. The exception then ends
            // its task instead of leaving the plain call.
            co_return Json();
        });
    functions.registerHandler(QStringLiteral("crash"), [](CallableRequest) -> QCoro::Task<Json> {
        throw StateError(QStringLiteral("db password hunter2"));
        co_return Json();
    });

    const CallableError typed = failure(QStringLiteral("typed"));
    EXPECT_EQ(typed.code(), QStringLiteral("failed-precondition"));
    EXPECT_EQ(typed.reason(), QStringLiteral("security_update_may_have_completed"));

    // Capture has to begin before the crashing call, or its log line would be missed.
    LogCapture log;
    const CallableError crash = failure(QStringLiteral("crash"));
    // An exception that is no CallableError becomes "internal" with no details and no reason. The
    // log line names the function that failed.
    EXPECT_EQ(crash.code(), QStringLiteral("internal"));
    EXPECT_FALSE(crash.toString().contains(QStringLiteral("hunter2")));
    EXPECT_TRUE(crash.details().is_null());
    EXPECT_EQ(crash.reason(), QString());
    EXPECT_TRUE(log.contains(QStringLiteral("callable crash failed")));

    EXPECT_EQ(failure(QStringLiteral("missing")).code(), QStringLiteral("not-found"));
    // Data must be an object: an array is refused before dispatch, so the counter in the handler
    // stays at 1 from the first call.
    EXPECT_EQ(failure(QStringLiteral("typed"), Json::array()).code(),
              QStringLiteral("invalid-argument"));
    EXPECT_EQ(calls, 1) << "a refused request never reaches the function";
}

TEST_F(LocalFunctionsTest, ACallThatNeverAnswersEndsAsDeadlineExceeded) {
    Completer<Json> never;
    functions.registerHandler(
        QStringLiteral("hang"),
        [never](CallableRequest) -> QCoro::Task<Json> { co_return co_await never; });
    bool done = false;
    std::optional<QString> code;
    // The coroutine is still waiting when this statement ends and the lambda object is gone, so
    // captures would dangle. References passed as parameters live in the coroutine's own frame;
    // what they refer to must outlast it.
    [](LocalCallableFunctions& fn, bool& d, std::optional<QString>& c) -> QCoro::Task<void> {
        try {
            co_await fn.call(QStringLiteral("hang"), Json::object());
        } catch (const CallableError& e) {
            c = e.code();
        }
        d = true;
    }(functions, done, code);
    // Stops 1 ms short of the limit, where the call must still be open. The next step of 10 ms
    // ends 9 ms past it.
    f.time.advance(LocalCallableFunctions::kDefaultTimeoutMs - 1);
    EXPECT_FALSE(done);
    f.time.advance(10);
    f.settle();
    EXPECT_TRUE(done);
    EXPECT_EQ(code, QStringLiteral("deadline-exceeded"));
    // A late answer ends the abandoned handler and changes nothing.
    never.complete(Json::object());
    f.settle();
    EXPECT_EQ(code, QStringLiteral("deadline-exceeded"));
}

}  // namespace
