/*
 * Tests card charges made through a relay: a charge writes a journal entry to preferences, sends
 * create, polls status, and ends approved, cancelled, unknown or with an error. Most tests share
 * one fixture, where a scripted relay answers in process and virtual time moves only when the test
 * drives it, so exact timings can be checked. The journal is the state that matters most: the
 * tests check when it is written, when it blocks or resumes a charge, and when it is dropped. Two
 * further tests cover a stub terminal's demo mode and the same charge flow over real HTTP.
 */
#include "app/services/payments/edc/riva_vizu_terminal.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <deque>

#include "app/core/cloud_bootstrap.h"
#include "app/services/payments/edc/riva_vizu_api.h"
#include "fake_relay_server.h"
#include "platform/async/async.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/http/http_client.h"
#include "platform/json/json.h"
#include "support/engine_fixture.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kVizuShopId = QStringLiteral("0812345678");
// Ends with the shop id above. Tests write and read the journal under this key directly, so it has
// to equal the key the charge code uses.
const QString kVizuPendingKey = QStringLiteral("korvanta_beam_pending_v1_0812345678");
const QString kNoAttempt = QStringLiteral("ยังไม่ทราบเลขรายการ ตรวจใน Lighthouse ก่อน");

// The relay in process: answers each operation from its script (then from
// its standing answer), after an optional virtual delay.
class InProcessRelay : public HttpClient {
public:
    // One scripted reply. The delay is in virtual milliseconds, so it passes only while a test
    // advances the clock.
    struct Answer {
        QByteArray body;
        qint64 delayMs = 0;
        int status = 200;
    };
    // One request as it arrived; atMs is taken before any scripted delay, so it marks the sending
    // and not the answer.
    struct Seen {
        QString operation;
        Json body;
        qint64 atMs;
    };

    InProcessRelay(Clock& clock, Timers& timers) : clock_(clock), timers_(timers) {}

    // Answers queue up per operation and are used once each, in the order they were scripted.
    void script(const QString& op, const char* body, qint64 delayMs = 0, int status = 200) {
        scripts_[op].push_back({QByteArray(body), delayMs, status});
    }
    // Is not used up: it serves every request of that operation for which no scripted answer is
    // left.
    void standing(const QString& op, const char* body) { standing_[op] = QByteArray(body); }

    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        const Json body = jsonParseUtf8(request.body);
        const QString op = qstr(body.value("operation", std::string()));
        // Recorded before the delay, so a test can wait for a request to arrive and act while its
        // answer is still pending.
        seen.push_back({op, body, clock_.elapsedMs()});
        // With neither a script nor a standing answer the reply is an empty JSON object with
        // status 200.
        Answer answer{standing_.value(op, QByteArray("{}"))};
        if (!scripts_[op].empty()) {
            answer = scripts_[op].front();
            // Taken off the queue before the wait below, so a second request arriving meanwhile
            // gets the next answer and not this one again.
            scripts_[op].pop_front();
        }
        if (answer.delayMs > 0) co_await delay(timers_, answer.delayMs);
        HttpResponse response;
        response.status = answer.status;
        response.body = answer.body;
        co_return response;
    }

    QStringList operations() const {
        QStringList out;
        for (const auto& s : seen) out << s.operation;
        return out;
    }
    // Searches from the newest request back. The pointer goes into the seen vector, so it is good
    // only until the next request is recorded or the vector is cleared.
    const Seen* last(const QString& op) const {
        for (auto it = seen.rbegin(); it != seen.rend(); ++it)
            if (it->operation == op) return &*it;
        return nullptr;
    }

    // Clearing this between steps forgets past requests but leaves unused scripted answers in
    // their queues.
    std::vector<Seen> seen;

private:
    Clock& clock_;
    Timers& timers_;
    QMap<QString, std::deque<Answer>> scripts_;
    QMap<QString, QByteArray> standing_;
};

// Amounts on the wire are whole hundredths: 10000 here answers a charge of 100.00. Tests that
// alter one field start from this text.
const char* kApproved =
    R"({"status":"approved","amount":10000,"currency":"THB","testMode":false,)"
    R"("chargeId":"ch_1","intentId":"pi_1","maskedPan":"****4242","cardBrand":"VISA",)"
    R"("terminalId":"T1","merchantId":"M1"})";

class TerminalTest : public ::testing::Test {
protected:
    // The cloud client and the relay API are registered in the context and the owner is signed in
    // before any test body runs. The terminal id is also fetched here, ahead of the write faults
    // and time measurements in the tests.
    TerminalTest() {
        cloud = CloudClient::inProcess(*f.ctx, backend, authBackend);
        f.ctx->set<CloudClient>(cloud);
        f.ctx->set(std::make_shared<RivaVizuApi>(
            *f.ctx, QUrl(QStringLiteral("https://relay.test/rivaVizuApi")), &relay));
        f.run(cloud->auth->signInWithCustomToken(
            authBackend->mintCustomToken(QStringLiteral("owner"))));
        f.run(RivaVizuApi::instance(*f.ctx).terminalId());
        // With these standing answers a charge that scripts nothing more stays pending and runs to
        // the end of its polling window.
        relay.standing(QStringLiteral("status"), R"({"status":"pending"})");
        relay.standing(QStringLiteral("cancel"), R"({"status":"pending"})");
    }

    EdcTerminalConfig config(int timeoutSeconds = 120) const {
        EdcTerminalConfig c = EdcTerminalConfig::defaults(EdcProvider::rivaVizu);
        c.enabled = true;
        c.timeoutSeconds = timeoutSeconds;
        return c;
    }
    QCoro::Task<EdcChargeResult> charge(double amount, const QString& bill = QStringLiteral("B"),
                                        int timeoutSeconds = 120) {
        return terminal->charge(EdcChargeRequest{amount, bill, kVizuShopId},
                                config(timeoutSeconds));
    }

    // Settles and moves virtual time until cond holds.
    void drive(const std::function<bool()>& cond, qint64 stepMs = 10) {
        // The bound turns a hang into a failure. At the default 10 ms a step it still allows up to
        // 2000 s of virtual time, well over the 620 s of the longest window tested.
        for (int i = 0; i < 200000; ++i) {
            // The condition is checked after each settle and before time moves, so the clock still
            // shows the moment at which it came true.
            for (int k = 0; k < 3; ++k) {
                f.settle();
                if (cond()) return;
            }
            // Never past the next timer: what it wakes may wait on the
            // storage thread, which only a settle lets through.
            const qint64 nextUs = f.time.nextDueUs();
            // nextDueUs is a point in time and negative when no timer waits. With a timer due in 4
            // ms, a 10 ms step is cut to 4000 us.
            qint64 us = stepMs * 1000;
            if (nextUs >= 0) us = std::min(us, nextUs - f.time.elapsedUs());
            f.time.advanceUs(us);
        }
        FAIL() << "never happened";
    }
    template <typename T>
    T finish(QCoro::Task<T> task) {
        auto s = startTask(std::move(task));
        drive([&] { return s->done; });
        // Read before the error is rethrown, so the finishing time is kept for failed tasks too.
        doneAtMs = f.time.elapsedMs();
        if (s->error) std::rethrow_exception(s->error);
        if constexpr (!std::is_void_v<T>) return std::move(*s->value);
    }
    // Folds both outcomes into one string: a result gives its message, a thrown Error gives its
    // text behind a prefix, so the two can't be confused in a comparison.
    QString message(QCoro::Task<EdcChargeResult> task) {
        try {
            const EdcChargeResult r = finish(std::move(task));
            return r.meta.message;
        } catch (const Error& e) {
            return QStringLiteral("thrown: ") + e.message();
        }
    }
    // Plants an entry as if an earlier charge had left it, replacing whatever is stored under the
    // key.
    void putPending(const char* json) {
        ASSERT_TRUE(f.run(f.prefs->setString(kVizuPendingKey, QString::fromUtf8(json))));
    }
    // The journal as a fresh view of the data folder holds it.
    std::optional<Json> journal() const {
        const auto text = PreferenceStore(f.backing).getString(kVizuPendingKey);
        if (!text) return std::nullopt;
        return jsonParse(*text);
    }

    // Must stay the first member: members are built in declaration order, and the ones below take
    // its clock or context in their initialisers.
    EngineFixture f;
    std::shared_ptr<LocalCloudBackend> backend = std::make_shared<LocalCloudBackend>(f.time);
    std::shared_ptr<LocalAuthBackend> authBackend =
        std::make_shared<LocalAuthBackend>(f.time, QByteArray("k"));
    std::shared_ptr<CloudClient> cloud;
    InProcessRelay relay{f.time, f.time};
    // Built before the constructor body registers the cloud client and the relay API in the
    // context it is given.
    std::shared_ptr<RivaVizuTerminal> terminal = std::make_shared<RivaVizuTerminal>(*f.ctx);
    qint64 doneAtMs = 0;
};

}  // namespace

// The rows fit a timeout held between 90 and 600 s plus 20 s more: 30 gives 90 + 20 = 110 s, 120
// gives 140 s, and 900 gives 600 + 20 = 620 s.
TEST_F(TerminalTest, UnknownResultAfterTheClampedWindow) {
    const struct {
        int timeoutSeconds;
        qint64 windowMs;
    } rows[] = {{30, 110000}, {120, 140000}, {900, 620000}};
    for (const auto& r : rows) {
        relay.seen.clear();
        relay.script(QStringLiteral("create"), R"({"status":"pending","attemptId":"a1"})");
        const QString msg = message(charge(100.00, QStringLiteral("B"), r.timeoutSeconds));
        EXPECT_EQ(msg, RivaVizuTerminal::unknownResultMessage()) << r.timeoutSeconds;

        const auto* create = relay.last(QStringLiteral("create"));
        ASSERT_NE(create, nullptr);
        EXPECT_EQ(create->body["amount"], 10000);
        // The relay is sent the configured timeout as it stands, 30 or 900, and not the clamped
        // value.
        EXPECT_EQ(create->body["timeoutSeconds"], r.timeoutSeconds);
        // The reference is "POS-" and a lower-case version 4 UUID: the third group starts with 4
        // and the fourth with 8, 9, a or b. The anchored pattern allows nothing before or after
        // it.
        EXPECT_TRUE(
            QRegularExpression(QRegularExpression::anchoredPattern(
                                   "POS-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                   "[0-9a-f]{12}"))
                .match(qstr(create->body["reference"].get<std::string>()))
                .hasMatch());
        // Polled every 2 s right up to the window, and not a moment before.
        EXPECT_EQ(doneAtMs - create->atMs, r.windowMs) << r.timeoutSeconds;
        EXPECT_EQ(relay.last(QStringLiteral("status"))->atMs - create->atMs, r.windowMs);
        // One poll each 2 s with the last on the edge of the window: 55, 70 and 310 polls for the
        // three rows.
        EXPECT_EQ(relay.operations().count(QStringLiteral("status")), r.windowMs / 2000);
        EXPECT_EQ(relay.last(QStringLiteral("status"))->body["attemptId"], "a1");

        // The journal stands: the next confirmation resumes the same charge.
        const auto kept = journal();
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ((*kept)["reference"], create->body["reference"]);
        EXPECT_EQ((*kept)["billReference"], "B");
        EXPECT_EQ((*kept)["amount"], 10000);
        EXPECT_EQ((*kept)["attemptId"], "a1");
        // Without this the next row, with the same bill and amount, would resume this charge
        // instead of starting its own.
        f.run(f.prefs->remove(kVizuPendingKey));
    }
}

TEST_F(TerminalTest, JournalRefusesOrResumesBeforeAnyTraffic) {
    putPending(R"({"amount":10000,"reference":"POS-keep","billReference":"B"})");
    // 100.01 is 10001 in hundredths against the 10000 in the journal, so one hundredth of
    // difference is enough to refuse.
    EXPECT_EQ(message(charge(100.01)), RivaVizuTerminal::otherAmountMessage());
    EXPECT_EQ(message(charge(100.00, QStringLiteral("C"))), RivaVizuTerminal::otherBillMessage());
    EXPECT_TRUE(relay.seen.empty());

    // The same bill and amount resumes the journalled reference.
    relay.script(QStringLiteral("create"), kApproved);
    // The comparison is made on the rounded amount: 100.004 becomes 10000 and so matches the
    // entry.
    const EdcChargeResult resumed = finish(charge(100.004));
    EXPECT_TRUE(resumed.isApproved());
    // An approval in the create answer itself ends the charge, with no status poll.
    EXPECT_EQ(relay.operations(), QStringList{QStringLiteral("create")});
    EXPECT_EQ(relay.seen[0].body["reference"], "POS-keep");

    // A charge already recorded on a sale blocks every new one.
    relay.seen.clear();
    // The receiptNo field is what marks the entry as recorded. The 55.00 charge gets the recorded
    // message too and not the one for another amount, so this check takes precedence.
    putPending(R"({"amount":10000,"reference":"POS-keep","billReference":"B","receiptNo":"R1"})");
    for (const double amount : {100.00, 55.00})
        EXPECT_EQ(message(charge(amount)), RivaVizuTerminal::recordedMessage());
    EXPECT_TRUE(relay.seen.empty());
}

TEST_F(TerminalTest, JournalIsDurableBeforeCreate) {
    // Makes writes to the journal keys fail. The charge must then throw before it sends anything,
    // since a create without an entry could not be resumed.
    f.prefs->faults().refuseWrites(QLatin1String(RivaVizuApi::kPendingKeyPrefix));
    EXPECT_EQ(message(charge(100.00)),
              QStringLiteral("thrown: บันทึกรายการ Bolt+ ไม่สำเร็จ ห้ามสร้างยอดใหม่"));
    EXPECT_TRUE(relay.seen.empty());
    f.prefs->faults().clear();

    // The 5 s delay holds the answer back, so the journal can be read while create is still in
    // flight.
    relay.script(QStringLiteral("create"), kApproved, 5000);
    auto s = startTask(charge(100.00));
    drive([&] { return !relay.seen.empty(); });
    const auto early = journal();
    ASSERT_TRUE(early.has_value());
    EXPECT_EQ((*early)["reference"], relay.seen[0].body["reference"]);
    EXPECT_FALSE(s->done);
    drive([&] { return s->done; });
    EXPECT_TRUE(s->value->isApproved());
}

TEST_F(TerminalTest, OnlyTheExactRealApprovalCounts) {
    // Keys in the changes overwrite those of the good approval and the rest stays, so each row
    // differs from it in a single field.
    const auto approvalWith = [](const char* changes) {
        Json a = jsonParse(kApproved);
        a.update(jsonParse(changes));
        return jsonDump(a).toStdString();
    };
    // Type counts as well as value: an amount sent as a string is a mismatch, and testMode must be
    // the boolean false, since "false" and null are both refused. A numeric chargeId throws
    // instead of giving a result.
    const struct {
        std::string answer;
        QString message;
    } rows[] = {
        {approvalWith(R"({"amount":9999})"), RivaVizuTerminal::mismatchMessage()},
        {approvalWith(R"({"amount":"10000"})"), RivaVizuTerminal::mismatchMessage()},
        {approvalWith(R"({"currency":"USD"})"), RivaVizuTerminal::mismatchMessage()},
        {approvalWith(R"({"status":"declined"})"), RivaVizuTerminal::mismatchMessage()},
        {approvalWith(R"({"testMode":"false"})"), RivaVizuTerminal::playgroundMessage()},
        {approvalWith(R"({"testMode":true})"), RivaVizuTerminal::playgroundMessage()},
        {approvalWith(R"({"testMode":null})"), RivaVizuTerminal::playgroundMessage()},
        {approvalWith(R"({"chargeId":12})"), QStringLiteral("thrown: chargeId")},
    };
    for (const auto& r : rows) {
        // The entry kept by the previous row has the same bill and amount, so each later row
        // resumes it and still sends create.
        relay.script(QStringLiteral("create"), r.answer.c_str());
        const QString msg = message(charge(100.00));
        // For a thrown error only the start is compared, so the rest of its text is free to
        // differ.
        if (r.message.startsWith(QStringLiteral("thrown: ")))
            EXPECT_TRUE(msg.startsWith(r.message)) << r.answer << " " << msg.toStdString();
        else
            EXPECT_EQ(msg, r.message) << r.answer;
        EXPECT_TRUE(journal().has_value()) << r.answer;
    }

    // 10000.0 is the same number; every field comes from the relay's answer.
    relay.script(QStringLiteral("create"), approvalWith(R"({"amount":10000.0})").c_str());
    const EdcChargeResult ok = finish(charge(100.00));
    ASSERT_TRUE(ok.isApproved());
    // The whole record is compared, so a field not set here must still have its default in the
    // result.
    EdcTxnMeta want;
    want.provider = EdcProvider::rivaVizu;
    want.status = EdcChargeStatus::approved;
    want.rrn = QStringLiteral("ch_1");
    want.traceNo = QStringLiteral("pi_1");
    want.maskedPan = QStringLiteral("****4242");
    want.cardBrand = QStringLiteral("VISA");
    want.terminalId = QStringLiteral("T1");
    want.merchantId = QStringLiteral("M1");
    // Exact equality works because the answer had no delay and drive does not move the clock once
    // the charge is done.
    want.approvedAt = f.time.now();
    EXPECT_EQ(ok.meta, want);
    // Kept until the sale is recorded and acknowledged.
    EXPECT_TRUE(journal().has_value());
}

TEST_F(TerminalTest, CancelledAtTheTerminalOrARelayError) {
    relay.script(QStringLiteral("create"), R"({"status":"pending","attemptId":"a1"})");
    relay.script(QStringLiteral("status"), R"({"status":"cancelled"})");
    const EdcChargeResult r = finish(charge(100.00));
    EXPECT_EQ(r.meta.status, EdcChargeStatus::cancelled);
    EXPECT_EQ(r.meta.message, QStringLiteral("ยกเลิกที่เครื่อง"));
    // A confirmed cancel settles the charge, so its entry goes and the next charge starts afresh.
    EXPECT_FALSE(journal().has_value());

    // A failing relay ends the charge with its error and keeps the journal.
    relay.script(QStringLiteral("create"), R"({"status":"pending","attemptId":"a2"})");
    // The message in the 503 body becomes the text of the thrown error.
    relay.script(QStringLiteral("status"), R"({"message":"ระบบ Beam ขัดข้อง"})", 0, 503);
    EXPECT_EQ(message(charge(100.00)), QStringLiteral("thrown: ระบบ Beam ขัดข้อง"));
    ASSERT_TRUE(journal().has_value());
    EXPECT_EQ((*journal())["attemptId"], "a2");
}

TEST_F(TerminalTest, CancelRequestedBeforeCreateAnswered) {
    relay.script(QStringLiteral("create"), R"({"status":"pending","attemptId":"a1"})", 3000);
    // The 30 s timeout gives the shortest window, 110 s, which this charge runs through to its
    // end.
    auto s = startTask(charge(100.00, QStringLiteral("B"), 30));
    drive([&] { return !relay.seen.empty(); });
    try {
        // The relay has create but has not answered, so there is no attempt id to cancel with. The
        // call throws, yet the request to cancel is remembered.
        finish(terminal->cancelPending());
        ADD_FAILURE() << "cancel without an attempt id went through";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), kNoAttempt);
    }
    // The flag stands: every poll asks again while the relay says pending.
    drive([&] { return s->done; });
    EXPECT_EQ(s->value->meta.message, RivaVizuTerminal::unknownResultMessage());
    const QStringList ops = relay.operations();
    EXPECT_EQ(ops.mid(0, 3), (QStringList{QStringLiteral("create"), QStringLiteral("cancel"),
                                          QStringLiteral("status")}));
    // The first cancel goes out right after the create answer, before any status. Each poll then
    // adds one more, which leaves cancel one ahead.
    EXPECT_EQ(ops.count(QStringLiteral("cancel")), ops.count(QStringLiteral("status")) + 1);
    EXPECT_EQ(relay.last(QStringLiteral("cancel"))->body["attemptId"], "a1");
    EXPECT_TRUE(journal().has_value());
}

TEST_F(TerminalTest, CancelConfirmedByTheRelayEndsTheCharge) {
    relay.script(QStringLiteral("create"), R"({"status":"pending","attemptId":"a1"})");
    auto s = startTask(charge(100.00));
    // Waits for the first poll, by which time the create answer with its attempt id has been
    // handled.
    drive([&] { return relay.operations().contains(QStringLiteral("status")); });
    relay.script(QStringLiteral("cancel"), R"({"status":"cancelled"})");
    finish(terminal->cancelPending());
    EXPECT_FALSE(journal().has_value());
    // The loop takes the confirmation instead of asking with no journal left.
    drive([&] { return s->done; });
    // Stops here on an error, since the value read on the next line exists only if the charge
    // finished normally.
    ASSERT_FALSE(s->error);
    EXPECT_EQ(s->value->meta.status, EdcChargeStatus::cancelled);
    EXPECT_EQ(relay.operations().count(QStringLiteral("cancel")), 1);
}

TEST_F(TerminalTest, CreateAnswerWithoutAttemptId) {
    relay.script(QStringLiteral("create"), R"({"status":"pending"})");
    // With no id from the relay and none in the journal there is nothing to poll with, so the
    // charge ends as unknown after create alone.
    EXPECT_EQ(message(charge(100.00)), RivaVizuTerminal::unknownResultMessage());
    EXPECT_EQ(relay.operations(), QStringList{QStringLiteral("create")});
    const auto kept = journal();
    ASSERT_TRUE(kept.has_value());
    EXPECT_FALSE(kept->contains("attemptId"));

    // A resumed entry keeps the id it has and is polled with it.
    for (const char* answer : {R"({"status":"pending"})", R"({"status":"pending","attemptId":""})",
                               R"({"status":"pending","attemptId":null})"}) {
        relay.seen.clear();
        // Written again in each round, which also replaces the entry left by the round before.
        putPending(R"({"amount":10000,"reference":"POS-k","billReference":"B","attemptId":"old"})");
        relay.script(QStringLiteral("create"), answer);
        relay.script(QStringLiteral("status"), kApproved);
        EXPECT_TRUE(finish(charge(100.00)).isApproved()) << answer;
        EXPECT_EQ(relay.last(QStringLiteral("status"))->body["attemptId"], "old");
        EXPECT_EQ((*journal())["attemptId"], "old");
    }
}

// Each flag is tried alone: demo mode on while enabled, then disabled with demo mode off. Either
// is enough to make the terminal not ready.
TEST_F(TerminalTest, IsReadyOnlyEnabledOutsideDemo) {
    EdcTerminalConfig c = config();
    EXPECT_TRUE(f.run(terminal->isReady(c)));
    c.demoMode = true;
    EXPECT_FALSE(f.run(terminal->isReady(c)));
    c.demoMode = false;
    c.enabled = false;
    EXPECT_FALSE(f.run(terminal->isReady(c)));
}

TEST(StubTerminal, TrialApprovalOnlyInDemoMode) {
    EngineFixture f;
    auto stub = std::make_shared<StubEdcTerminal>(*f.ctx, EdcProvider::kbank);
    EdcTerminalConfig c = EdcTerminalConfig::defaults(EdcProvider::kbank);
    EXPECT_FALSE(f.run(stub->isReady(c)));

    const qint64 start = f.time.elapsedMs();
    const EdcChargeResult refused = f.run(
        stub->charge(EdcChargeRequest{100.0, QStringLiteral("BILL-1"), QStringLiteral("s")}, c));
    // Even a refusal takes the stub's full latency, and it comes back as an error result, not an
    // exception.
    EXPECT_EQ(f.time.elapsedMs() - start, StubEdcTerminal::kLatencyMs);
    EXPECT_EQ(refused.meta.status, EdcChargeStatus::error);
    EXPECT_EQ(refused.meta.provider, EdcProvider::kbank);
    EXPECT_EQ(refused.meta.message,
              QStringLiteral("ยังไม่ได้เชื่อม SDK KBank EDC — ต้องได้รับ SDK/สิทธิ์จากธนาคารก่อน"));

    c.demoMode = true;
    EXPECT_TRUE(f.run(stub->isReady(c)));
    const EdcChargeResult demo = f.run(
        stub->charge(EdcChargeRequest{100.0, QStringLiteral("BILL-1"), QStringLiteral("s")}, c));
    // The serial is the epoch time in milliseconds without its first seven digits: 1700000123456
    // would give 123456. It matches only because the clock has not moved since the charge ended.
    const QString serial = QString::number(f.time.nowUtc().micros() / 1000).mid(7);
    EXPECT_EQ(demo.meta.status, EdcChargeStatus::approved);
    EXPECT_TRUE(demo.meta.simulated);
    EXPECT_EQ(demo.meta.cardBrand, QStringLiteral("DEMO"));
    EXPECT_EQ(demo.meta.rrn, QStringLiteral("BILL-1"));
    EXPECT_EQ(demo.meta.traceNo, serial);
    EXPECT_EQ(demo.meta.authCode, QStringLiteral("D") + serial);
    EXPECT_EQ(demo.meta.maskedPan, QStringLiteral("****0000"));
    EXPECT_EQ(demo.meta.terminalId, QStringLiteral("DEMO-TID"));
    EXPECT_EQ(demo.meta.merchantId, QStringLiteral("DEMO-MID"));
    EXPECT_EQ(demo.meta.message, QStringLiteral("อนุมัติโหมดทดลอง"));

    // Ids set in the config replace the demo ones expected above.
    c.terminalId = QStringLiteral("TID9");
    c.merchantId = QStringLiteral("MID9");
    const EdcChargeResult named =
        f.run(stub->charge(EdcChargeRequest{100.0, QStringLiteral("b"), QStringLiteral("s")}, c));
    EXPECT_EQ(named.meta.terminalId, QStringLiteral("TID9"));
    EXPECT_EQ(named.meta.merchantId, QStringLiteral("MID9"));
}

// The whole road over real HTTP: create, polls, approval, then the sale is
// recorded on the journal and acknowledged.
TEST(TerminalOverHttp, ApprovedRecordedAndAcknowledged) {
    using Reply = FakeRelayServer::Reply;
    EngineFixture f;
    auto backend = std::make_shared<LocalCloudBackend>(f.time);
    auto authBackend = std::make_shared<LocalAuthBackend>(f.time, QByteArray("k"));
    auto cloud = CloudClient::inProcess(*f.ctx, backend, authBackend);
    f.ctx->set<CloudClient>(cloud);
    FakeRelayServer relay;
    f.ctx->set(std::make_shared<RivaVizuApi>(*f.ctx, relay.url()));
    auto terminal = std::make_shared<RivaVizuTerminal>(*f.ctx, 20);

    // Replies travel in real time while the timers run on the virtual clock, so each turn settles,
    // checks, then advances the clock a little. It returns the task state and not the value, so it
    // also serves tasks that have none.
    const auto real = [&](auto task) {
        auto s = startTask(std::move(task));
        const bool done = pumpUntil([&] {
            f.settle();
            if (s->done) return true;
            f.time.advance(5);
            return false;
        });
        if (!done) throw std::runtime_error("did not finish");
        if (s->error) std::rethrow_exception(s->error);
        return s;
    };
    real(cloud->auth->signInWithCustomToken(authBackend->mintCustomToken(QStringLiteral("owner"))));

    relay.script(QStringLiteral("create"),
                 Reply::json(200, R"({"status":"pending","attemptId":"at_1"})"));
    // Two pending answers and then the approval, which gives the three status requests expected
    // below.
    relay.script(QStringLiteral("status"), Reply::json(200, R"({"status":"pending"})"));
    relay.script(QStringLiteral("status"), Reply::json(200, R"({"status":"pending"})"));
    relay.script(QStringLiteral("status"), Reply::json(200, kApproved));
    EdcTerminalConfig c = EdcTerminalConfig::defaults(EdcProvider::rivaVizu);
    c.enabled = true;
    const auto charged =
        real(terminal->charge(EdcChargeRequest{100.00, QStringLiteral("B"), kVizuShopId}, c));
    ASSERT_TRUE(charged->value->isApproved());
    EXPECT_EQ(charged->value->meta.rrn, QStringLiteral("ch_1"));

    RivaVizuApi& api = RivaVizuApi::instance(*f.ctx);
    // Adds the receipt number to the journal entry and sends nothing: the operations listed below
    // go from the last status straight to ack.
    real(api.markRecorded(kVizuShopId, QStringLiteral("261214030012")));
    EXPECT_EQ(jsonParse(*f.prefs->getString(kVizuPendingKey))["receiptNo"], "261214030012");
    real(api.acknowledge(kVizuShopId));
    EXPECT_EQ(relay.operations(), (QStringList{QStringLiteral("create"), QStringLiteral("status"),
                                               QStringLiteral("status"), QStringLiteral("status"),
                                               QStringLiteral("ack")}));
    EXPECT_EQ(jsonParseUtf8(relay.requests().back().body)["attemptId"], "at_1");
    // Read through a fresh store, so the removal after the acknowledgement must have reached the
    // backing data.
    EXPECT_FALSE(PreferenceStore(f.backing).containsKey(kVizuPendingKey));
}
