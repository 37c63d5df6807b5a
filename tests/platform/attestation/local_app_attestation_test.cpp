/*
 * Checks that attestation tokens need a prior activation, are cached until forced, and can be
 * scripted to fail, come back blank or hang. The fixture runs tasks in virtual time, and the
 * attestation object is built on that same time source, so a hang can be watched for a minute
 * without waiting. The second test sets a behaviour before each call that should show it.
 */
#include "platform/attestation/local_app_attestation.h"

#include <gtest/gtest.h>

#include "support/engine_fixture.h"

using namespace korvanta::platform;
using korvanta::testing::EngineFixture;

namespace {

class LocalAttestationTest : public ::testing::Test {
protected:
    EngineFixture f;
    LocalAppAttestation att{f.time, f.time};

    // Gives back an empty string when the task ends without an error; an exception of another type
    // passes through and fails the test.
    QString failureCode(QCoro::Task<std::optional<QString>> task) {
        try {
            f.run(std::move(task));
        } catch (const AttestationError& e) {
            return e.code();
        }
        return {};
    }
};

TEST_F(LocalAttestationTest, TokensNeedActivationAndAreCachedUnlessForced) {
    EXPECT_EQ(failureCode(att.token(false)), QStringLiteral("app-check/use-before-activation"));
    f.run(att.activate());
    EXPECT_TRUE(att.isActivated());
    const auto first = f.run(att.token(false));
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->trimmed().isEmpty());
    EXPECT_EQ(f.run(att.token(false)), first);
    EXPECT_NE(f.run(att.token(true)), first);
    EXPECT_EQ(att.activationCount(), 1);
    // Counts calls, not new tokens: the refused one, the first, the cached one and the forced one
    // make 4.
    EXPECT_EQ(att.tokenFetchCount(), 4);
}

TEST_F(LocalAttestationTest, StepsCanFailAnswerBlankOrHangUntilReleased) {
    att.setActivation(LocalAttestationBehaviour::fail(QStringLiteral("app-check/throttled")));
    try {
        f.run(att.activate());
        ADD_FAILURE() << "activation should fail";
    } catch (const AttestationError& e) {
        EXPECT_EQ(e.code(), QStringLiteral("app-check/throttled"));
    }
    EXPECT_FALSE(att.isActivated());

    att.setActivation(LocalAttestationBehaviour::hang());
    bool done = false;
    // The task is dropped while suspended, so att and done, which it holds by reference, must
    // outlive it.
    [](LocalAppAttestation& a, bool& d) -> QCoro::Task<void> {
        co_await a.activate();
        d = true;
    }(att, done);
    f.time.advance(60000);
    EXPECT_FALSE(done);
    att.setActivation(LocalAttestationBehaviour::answer());
    att.releaseHangs();
    f.time.advance(0);
    f.settle();
    EXPECT_TRUE(done);
    EXPECT_TRUE(att.isActivated());

    att.setToken(LocalAttestationBehaviour::blank());
    const auto blank = f.run(att.token(true));
    ASSERT_TRUE(blank);
    EXPECT_TRUE(blank->trimmed().isEmpty());
    att.setToken(LocalAttestationBehaviour::fail(QStringLiteral("appCheck/fetch-network-error")));
    EXPECT_EQ(failureCode(att.token(true)), QStringLiteral("appCheck/fetch-network-error"));
}

}  // namespace
