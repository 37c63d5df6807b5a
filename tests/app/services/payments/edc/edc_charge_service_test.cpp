/*
 * Checks that a card charge is accepted only for a valid amount equal to the bill, and that only a
 * real approval may close a sale. The rules of EdcPaymentSafety are tried alone first.
 * EdcChargeService is then run with settings saved on the device and a terminal adapter looked up
 * in the registry, and the adapter's approval is checked again on its way back. The registry
 * belongs to the engine context and a charge fills its gaps, so a fake adapter has to be
 * registered before the charge that should use it.
 */
#include "app/services/payments/edc/edc_charge_service.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/services/payments/edc/edc_settings_store.h"
#include "app/services/payments/edc/riva_vizu_terminal.h"
#include "platform/errors/errors.h"
#include "support/engine_fixture.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kShopId = QStringLiteral("0812345678");

TEST(EdcPaymentSafety, ValidateAmount) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const QString positive = QStringLiteral("ยอด EDC ต้องมากกว่า 0");
    const QString noChange = QStringLiteral("EDC ต้องรับยอดเท่ากับยอดบิล ไม่มีเงินทอน");
    // Amounts are compared in whole satang. 100.004 rounds to 10000 and equals 100.00, 100.005
    // rounds to 10001 and equals 100.01, and 0.004 rounds to 0, so it is not positive. 1e17 baht
    // would be 1e19 satang, above the 64-bit limit of about 9.2e18. A bill of 100 with a card
    // amount of -100 gets the mismatch message, because the bill itself is positive.
    const struct {
        double bill, card;
        std::optional<QString> want;
    } rows[] = {
        {100.00, 100.004, std::nullopt},
        {100.005, 100.01, std::nullopt},  // halves away from zero
        {0.01, 0.01, std::nullopt},
        {100.00, 100.01, noChange},
        {100, -100, noChange},
        {0, 0, positive},
        {-5, -5, positive},
        {100, nan, positive},
        {nan, 100, positive},
        {inf, inf, positive},
        {100, inf, positive},
        // Under one satang, or more satang than 64 bits hold.
        {0.004, 0.004, positive},
        {1e300, 1e300, positive},
        {1e17, 1e17, positive},
    };
    for (const auto& r : rows)
        EXPECT_EQ(EdcPaymentSafety::validateAmount(r.bill, r.card), r.want)
            << r.bill << " / " << r.card;
}

TEST(EdcPaymentSafety, OnlyARealApprovalClosesASale) {
    EdcTxnMeta real;
    real.status = EdcChargeStatus::approved;
    real.cardBrand = QStringLiteral("VISA");
    EXPECT_TRUE(EdcPaymentSafety::canCloseSale(real));

    // Both copies stay approved; the brand "DEMO" alone, or the simulated flag alone, is enough to
    // keep the sale open.
    EdcTxnMeta demo = real;
    demo.cardBrand = QStringLiteral("DEMO");
    EdcTxnMeta simulated = real;
    simulated.simulated = true;
    EXPECT_FALSE(EdcPaymentSafety::canCloseSale(demo));
    EXPECT_FALSE(EdcPaymentSafety::canCloseSale(simulated));
    for (const auto status : {EdcChargeStatus::declined, EdcChargeStatus::cancelled,
                              EdcChargeStatus::timeout, EdcChargeStatus::error}) {
        // Still a VISA result that is not simulated, so the status alone decides.
        EdcTxnMeta other = real;
        other.status = status;
        EXPECT_FALSE(EdcPaymentSafety::canCloseSale(other)) << toString(status).toStdString();
    }
}

// Answers what it was given and notes what it was asked.
class FakeTerminal : public EdcTerminal {
public:
    explicit FakeTerminal(EdcProvider p) : provider_(p) {}
    EdcProvider provider() const override { return provider_; }
    QCoro::Task<bool> isReady(EdcTerminalConfig) override { co_return ready; }
    QCoro::Task<EdcChargeResult> charge(EdcChargeRequest request, EdcTerminalConfig) override {
        // Noted before the failure below, so a charge that throws is counted too.
        asked.push_back(request);
        // Thrown inside a coroutine, so the error reaches whoever awaits the task and not the
        // plain call that creates it.
        if (fail) throw StateError(QStringLiteral("ติดต่อ Beam ไม่สำเร็จ"));
        EdcChargeResult copy = answer;  // co_return of a member would move it
        co_return copy;
    }

    bool ready = true;
    bool fail = false;
    EdcChargeResult answer;
    std::vector<EdcChargeRequest> asked;

private:
    EdcProvider provider_;
};

class ChargeServiceTest : public ::testing::Test {
protected:
    // Starts from the defaults, so a second call also resets the other providers. It saves under
    // the same shop id that charge uses; with another id the service would not see these switches.
    void configure(EdcProvider provider, bool enabled, bool demoMode) {
        EdcSettings settings = EdcSettingsStore::defaults();
        settings[provider].enabled = enabled;
        settings[provider].demoMode = demoMode;
        f.run(EdcSettingsStore::saveLocal(*f.ctx, kShopId, settings));
    }
    // Runs the task to its end and lets an exception through to the test.
    EdcChargeResult charge(EdcProvider provider, double amount = 100.00) {
        return f.run(EdcChargeService::instance(*f.ctx).charge(provider, QStringLiteral("BILL"),
                                                               kShopId, amount));
    }
    EdcTerminalRegistry& registry() { return EdcTerminalRegistry::instance(*f.ctx); }
    // The registry and the test share the object, so a test can change the fake's answer after
    // registering it.
    std::shared_ptr<FakeTerminal> fake(EdcProvider provider) {
        auto t = std::make_shared<FakeTerminal>(provider);
        registry().registerTerminal(t);
        return t;
    }

    EngineFixture f;
};

}  // namespace

TEST_F(ChargeServiceTest, RefusalsBeforeAnyTerminalTraffic) {
    // The second row is both switched off and in demo mode and gets the demo message, so demo mode
    // is checked first. The KBank row is enabled and out of demo mode, and is refused because it
    // has only a stub behind it.
    const struct {
        EdcProvider provider;
        bool enabled, demoMode;
        const char* message;
    } rows[] = {
        {EdcProvider::rivaVizu, true, true, "โหมดทดลองไม่สามารถปิดบิลขายจริงได้"},
        {EdcProvider::rivaVizu, false, true, "โหมดทดลองไม่สามารถปิดบิลขายจริงได้"},
        {EdcProvider::rivaVizu, false, false, "ยังไม่ได้เปิดใช้งาน Beam Bolt+ ในการตั้งค่าร้าน"},
        {EdcProvider::kbank, true, false, "ยังไม่ได้เชื่อม SDK KBank EDC จึงไม่สามารถรับเงินจริงได้"},
    };
    for (const auto& r : rows) {
        configure(r.provider, r.enabled, r.demoMode);
        const qint64 start = f.time.elapsedMs();
        const EdcChargeResult result = charge(r.provider);
        EXPECT_EQ(result.meta.status, EdcChargeStatus::error);
        EXPECT_EQ(result.meta.provider, r.provider);
        EXPECT_EQ(result.meta.message, QString::fromUtf8(r.message));
        // The stub's latency is never waited for.
        EXPECT_LT(f.time.elapsedMs() - start, StubEdcTerminal::kLatencyMs) << r.message;
    }
    // KBank is still configured from the last row, yet the message is about the amount: the amount
    // is checked before the stub is refused.
    EXPECT_EQ(charge(EdcProvider::kbank, 0).meta.message, QStringLiteral("ยอด EDC ต้องมากกว่า 0"));
    // None of the refusals may leave a pending charge behind for this shop.
    EXPECT_FALSE(f.prefs->containsKey(QStringLiteral("korvanta_beam_pending_v1_0812345678")));
}

TEST_F(ChargeServiceTest, HandsTheChargeToTheAdapterAndChecksItsApproval) {
    configure(EdcProvider::scb, true, false);
    auto terminal = fake(EdcProvider::scb);

    terminal->ready = false;
    EXPECT_EQ(charge(EdcProvider::scb).meta.message,
              QStringLiteral("เครื่อง/แอป ") + EdcProviderX::label(EdcProvider::scb) +
                  QStringLiteral(" ยังไม่พร้อม — ตรวจการเชื่อมต่อ"));
    // An adapter that is not ready must not be asked for money.
    EXPECT_TRUE(terminal->asked.empty());
    terminal->ready = true;

    terminal->answer.meta.provider = EdcProvider::scb;
    terminal->answer.meta.status = EdcChargeStatus::approved;
    terminal->answer.meta.cardBrand = QStringLiteral("VISA");
    // A real approval comes back unchanged, and the adapter receives the amount, bill reference
    // and shop id as they were given.
    const EdcChargeResult real = charge(EdcProvider::scb, 250.50);
    EXPECT_EQ(real.meta, terminal->answer.meta);
    ASSERT_EQ(terminal->asked.size(), 1u);
    EXPECT_EQ(terminal->asked[0].amount, 250.50);
    EXPECT_EQ(terminal->asked[0].billReference, QStringLiteral("BILL"));
    EXPECT_EQ(terminal->asked[0].storeId, kShopId);

    // The first round is a VISA approval with the simulated flag, the second a "DEMO" approval
    // without it. The adapter says approved both times, and the service must turn both into
    // errors.
    for (const bool simulated : {true, false}) {
        terminal->answer.meta.simulated = simulated;
        terminal->answer.meta.cardBrand =
            simulated ? QStringLiteral("VISA") : QStringLiteral("DEMO");
        const EdcChargeResult trial = charge(EdcProvider::scb);
        EXPECT_EQ(trial.meta.status, EdcChargeStatus::error);
        EXPECT_EQ(trial.meta.message, QStringLiteral("ผลอนุมัติจำลอง ไม่ใช่การรับเงินจริง"));
    }

    // Cancelled passes through; an adapter's failure reaches the caller.
    terminal->answer = EdcChargeResult::cancelled();
    EXPECT_EQ(charge(EdcProvider::scb).meta.status, EdcChargeStatus::cancelled);
    terminal->fail = true;
    // The exception is not converted into a result with an error status, so callers have to handle
    // both.
    EXPECT_THROW(charge(EdcProvider::scb), StateError);
}

TEST_F(ChargeServiceTest, FillsANeverFilledRegistry) {
    configure(EdcProvider::kbank, true, false);
    // Shows that the registry really starts empty; the charge then fills it before looking for its
    // adapter.
    EXPECT_EQ(registry()[EdcProvider::kbank], nullptr);
    EXPECT_EQ(charge(EdcProvider::kbank).meta.message,
              QStringLiteral("ยังไม่ได้เชื่อม SDK KBank EDC จึงไม่สามารถรับเงินจริงได้"));
    // Filling it covers every provider, and this one gets its real adapter instead of a stub.
    EXPECT_NE(dynamic_cast<RivaVizuTerminal*>(registry()[EdcProvider::rivaVizu]), nullptr);
}

TEST_F(ChargeServiceTest, BootstrapIsIdempotent) {
    // Registered ahead of the bootstrap, which must leave an occupied place alone.
    auto kept = fake(EdcProvider::krungthai);
    bootstrapEdcTerminals(*f.ctx);
    EdcTerminal* first = registry()[EdcProvider::rivaVizu];
    EdcTerminal* scb = registry()[EdcProvider::scb];
    bootstrapEdcTerminals(*f.ctx);
    // Stubs may only fill gaps; overwriting here would replace the working adapter with one that
    // cannot take money.
    registerStubEdcTerminals(*f.ctx);
    // Comparing pointers shows that the very same object stayed, not just another of the same
    // type.
    EXPECT_EQ(registry()[EdcProvider::rivaVizu], first);
    EXPECT_EQ(registry()[EdcProvider::scb], scb);
    EXPECT_NE(dynamic_cast<RivaVizuTerminal*>(first), nullptr);
    EXPECT_EQ(registry()[EdcProvider::krungthai], kept.get());
    for (const EdcProvider p : kEdcProviders) {
        // The next line dereferences the entry, so a missing one has to end the test here.
        ASSERT_NE(registry()[p], nullptr);
        EXPECT_EQ(registry()[p]->provider(), p);
    }
    EXPECT_NE(dynamic_cast<StubEdcTerminal*>(registry()[EdcProvider::kbank]), nullptr);

    // Stubs alone fill every gap, the Beam Bolt+ one included.
    EngineFixture other;
    // A second engine has its own registry, so nothing registered above hides the gaps.
    registerStubEdcTerminals(*other.ctx);
    EXPECT_NE(dynamic_cast<StubEdcTerminal*>(
                  EdcTerminalRegistry::instance(*other.ctx)[EdcProvider::rivaVizu]),
              nullptr);
}
