/*
 * Exercises the lookup from a payment channel to a terminal, and the records a charge leaves
 * behind. A channel id gives a provider, and the provider selects the terminal registered in one
 * engine's context; FixedTerminal fills that place and carries a tag that tells instances apart.
 * The record tests read EdcTxnMeta from partial or wrong JSON, write it back with a fixed key
 * order, and check the ready-made charge results built around it.
 */
#include "app/services/payments/edc/edc_terminal.h"

#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "support/engine_fixture.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

EdcTxnMeta readMeta(const char* json) { return EdcTxnMeta::fromJson(jsonParse(json)); }

// The least a terminal needs for the registry: it is ready at once and answers a charge with an
// error that carries its tag. It leaves cancelPending alone, so a call to that reaches the base
// class.
class FixedTerminal : public EdcTerminal {
public:
    // Inside the initializer, the tag in std::move(tag) is the parameter, which hides the member
    // of the same name.
    FixedTerminal(EdcProvider p, QString tag) : provider_(p), tag(std::move(tag)) {}
    EdcProvider provider() const override { return provider_; }
    // The arguments of these coroutines come by value. A coroutine can outlive the call that
    // started it, and a reference parameter could then point at something already gone.
    QCoro::Task<bool> isReady(EdcTerminalConfig) override { co_return true; }
    QCoro::Task<EdcChargeResult> charge(EdcChargeRequest, EdcTerminalConfig) override {
        co_return EdcChargeResult::error(provider_, tag);
    }
    EdcProvider provider_;
    QString tag;
};

}  // namespace

TEST(EdcRegistryTest, ChannelIdsMapToProviders) {
    // Three spellings lead to rivaVizu, but "edc_rivaVizu" does not, so the lookup goes by known
    // channel ids and not by cutting off "edc_". Other texts, including "card" and the empty one,
    // give nullopt. That differs from reading a provider name from JSON, where an unknown name
    // becomes scb.
    const struct {
        const char* channel;
        std::optional<EdcProvider> provider;
    } rows[] = {
        {"edc_beam_bolt", EdcProvider::rivaVizu},
        {"edc_beam", EdcProvider::rivaVizu},
        {"edc_bolt", EdcProvider::rivaVizu},
        {"edc_scb", EdcProvider::scb},
        {"edc_krungthai", EdcProvider::krungthai},
        {"edc_rivaVizu", std::nullopt},
        {"card", std::nullopt},
        {"edc_other", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& r : rows)
        EXPECT_EQ(EdcTerminalRegistry::providerForChannelId(QLatin1String(r.channel)), r.provider)
            << r.channel;
}

TEST(EdcRegistryTest, RequireRegisterAndReplace) {
    EngineFixture f;
    EdcTerminalRegistry& registry = EdcTerminalRegistry::instance(*f.ctx);
    // Compares addresses: repeated calls must give the same registry, or a terminal registered
    // through one reference would be missing through another.
    EXPECT_EQ(&registry, &EdcTerminalRegistry::instance(*f.ctx));
    // A missing terminal has two outcomes: operator[] returns null for callers that can go on
    // without one, while require throws and names the provider by its label.
    EXPECT_EQ(registry[EdcProvider::kbank], nullptr);
    try {
        registry.require(EdcProvider::kbank);
        FAIL() << "an empty registry answered";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("ยังไม่ได้ลงทะเบียน EDC: KBank EDC"));
    }

    // Registering kbank a second time replaces the first entry, so "second" is found below. The
    // test keeps no pointer of its own, which leaves the registry's shared_ptr to hold the
    // terminals alive.
    registry.registerTerminal(std::make_shared<FixedTerminal>(EdcProvider::kbank, "first"));
    registry.registerTerminal(std::make_shared<FixedTerminal>(EdcProvider::kbank, "second"));
    registry.registerTerminal(std::make_shared<FixedTerminal>(EdcProvider::rivaVizu, "beam"));
    // The cast is unchecked. It holds because this test registers nothing but FixedTerminal
    // objects.
    EXPECT_EQ(static_cast<FixedTerminal&>(registry.require(EdcProvider::kbank)).tag, "second");
    EXPECT_EQ(static_cast<FixedTerminal*>(registry[EdcProvider::rivaVizu])->tag, "beam");
    EXPECT_EQ(registry[EdcProvider::scb], nullptr);
    // The base cancel does nothing and completes.
    f.run(registry.require(EdcProvider::kbank).cancelPending());

    // Another engine has a registry of its own.
    EngineFixture other;
    EXPECT_EQ(EdcTerminalRegistry::instance(*other.ctx)[EdcProvider::kbank], nullptr);
}

TEST(EdcRecordsTest, ReadsLeniently) {
    // No simulated key is given, yet the flag is expected to be set: the card brand DEMO is
    // enough. The match is case-sensitive, as the row with "demo" in the table below stays false.
    const EdcTxnMeta demo =
        readMeta(R"({"provider":"bolt","status":"approved","cardBrand":"DEMO"})");
    EdcTxnMeta expected;
    expected.provider = EdcProvider::rivaVizu;
    expected.status = EdcChargeStatus::approved;
    expected.cardBrand = QStringLiteral("DEMO");
    expected.simulated = true;
    EXPECT_EQ(demo, expected);

    // An unknown status reads as error, so a record that cannot be understood is not taken for an
    // approved charge.
    const EdcTxnMeta unknown = readMeta(R"({"status":"paid"})");
    EXPECT_EQ(unknown.provider, EdcProvider::scb);
    EXPECT_EQ(unknown.status, EdcChargeStatus::error);

    // simulated is set by the JSON value true, while the text "true" and the number 1 leave it
    // false. A status of the wrong type, here 7, becomes error instead of throwing. An approvedAt
    // that is null, empty or not a date leaves the time unset.
    const struct {
        const char* json;
        EdcProvider provider;
        EdcChargeStatus status;
        bool simulated;
        bool hasTime;
    } rows[] = {
        {R"({"provider":"beam","status":"declined"})", EdcProvider::rivaVizu,
         EdcChargeStatus::declined, false, false},
        {R"({"provider":"kbank","status":7,"simulated":"true"})", EdcProvider::kbank,
         EdcChargeStatus::error, false, false},
        {R"({"provider":"amex","status":"timeout","simulated":true})", EdcProvider::scb,
         EdcChargeStatus::timeout, true, false},
        {R"({"status":"cancelled","simulated":1,"cardBrand":"demo"})", EdcProvider::scb,
         EdcChargeStatus::cancelled, false, false},
        {R"({"approvedAt":"yesterday"})", EdcProvider::scb, EdcChargeStatus::error, false, false},
        {R"({"approvedAt":""})", EdcProvider::scb, EdcChargeStatus::error, false, false},
        {R"({"approvedAt":null,"rrn":null})", EdcProvider::scb, EdcChargeStatus::error, false,
         false},
        {R"({"approvedAt":"2026-12-14T10:05:07"})", EdcProvider::scb, EdcChargeStatus::error, false,
         true},
    };
    for (const auto& r : rows) {
        const EdcTxnMeta m = readMeta(r.json);
        EXPECT_EQ(m.provider, r.provider) << r.json;
        EXPECT_EQ(m.status, r.status) << r.json;
        EXPECT_EQ(m.simulated, r.simulated) << r.json;
        EXPECT_EQ(m.approvedAt.has_value(), r.hasTime) << r.json;
        // No row gives rrn or message a text, so both must be empty; the row with a null rrn shows
        // that null reads the same as a missing field.
        EXPECT_TRUE(m.rrn.isEmpty() && m.message.isEmpty()) << r.json;
    }

    // Text fields are strict about type where status is not: provider 3 throws, although status 7
    // was accepted above. The same goes for approvedAt, which tolerates text that is no date but
    // refuses a number.
    for (const char* bad : {R"({"rrn":5})", R"({"provider":3})", R"({"message":{}})",
                            R"({"cardBrand":true})", R"({"approvedAt":1765680000000})", "[]"})
        EXPECT_THROW(readMeta(bad), FormatError) << bad;
}

TEST(EdcRecordsTest, WritesEveryKeyInOrderAndReadsBack) {
    EdcTxnMeta m;
    m.provider = EdcProvider::rivaVizu;
    m.status = EdcChargeStatus::approved;
    m.authCode = "A1";
    m.rrn = "ch_1";
    m.traceNo = "pi_1";
    m.maskedPan = "4111********1111";
    m.cardBrand = "VISA";
    m.terminalId = "T1";
    m.merchantId = "M1";
    m.message = QStringLiteral("อนุมัติ");
    // Comparing text pins the key order and shows that unset values are still written: approvedAt
    // appears as null and simulated as false. The reader takes that null as unset, which makes the
    // round trip below come out equal.
    EXPECT_EQ(jsonDump(m.toJson()),
              QStringLiteral(R"({"provider":"rivaVizu","status":"approved","authCode":"A1",)"
                             R"("rrn":"ch_1","traceNo":"pi_1","maskedPan":"4111********1111",)"
                             R"("cardBrand":"VISA","terminalId":"T1","merchantId":"M1",)"
                             R"("message":"อนุมัติ","approvedAt":null,"simulated":false})"));
    EXPECT_EQ(EdcTxnMeta::fromJson(m.toJson()), m);

    // The milliseconds must survive both directions, and no zone suffix may be added to the local
    // time.
    m.approvedAt = DateTime::parse(QStringLiteral("2026-12-14T10:05:07.123"));
    const Json written = m.toJson();
    EXPECT_EQ(written["approvedAt"], "2026-12-14T10:05:07.123");
    EXPECT_EQ(EdcTxnMeta::fromJson(written), m);

    // toString gives the qualified name, unlike the short "approved" that goes into the JSON.
    EXPECT_EQ(toString(EdcChargeStatus::approved), QStringLiteral("EdcChargeStatus.approved"));
    EXPECT_EQ(toString(EdcChargeStatus::timeout), QStringLiteral("EdcChargeStatus.timeout"));
}

TEST(EdcRecordsTest, ReadyMadeResults) {
    // error() sets provider, status and message. Comparing the whole record shows that the
    // remaining fields stay at their defaults.
    const EdcChargeResult failed = EdcChargeResult::error(EdcProvider::kbank, "ไม่พร้อม");
    EdcTxnMeta expected;
    expected.provider = EdcProvider::kbank;
    expected.status = EdcChargeStatus::error;
    expected.message = QStringLiteral("ไม่พร้อม");
    EXPECT_EQ(failed.meta, expected);
    EXPECT_FALSE(failed.isApproved());

    // cancelled() takes no arguments, so provider and message are fixed: rivaVizu and a Thai text
    // of its own.
    const EdcChargeResult cancelled = EdcChargeResult::cancelled();
    expected.provider = EdcProvider::rivaVizu;
    expected.status = EdcChargeStatus::cancelled;
    expected.message = QStringLiteral("ยกเลิกที่เครื่อง");
    EXPECT_EQ(cancelled.meta, expected);

    // Nothing but the status is set here, so approval must not depend on an authorization code or
    // any other field.
    EdcChargeResult approved;
    approved.meta.status = EdcChargeStatus::approved;
    EXPECT_TRUE(approved.isApproved());
}
