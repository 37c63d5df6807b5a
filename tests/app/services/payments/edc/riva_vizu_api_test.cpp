/*
 * Drives the relay client over real loopback sockets while the engine's clock is virtual and
 * sign-in and cloud stay in process. A call has to pass the shop and sign-in checks and obtain the
 * device's relay id before it posts to FakeRelayServer, whose recorded requests show what was
 * sent. One journal entry per shop marks a payment that is still open: savePending writes it,
 * markRecorded adds the receipt number, and acknowledge and cancel remove it depending on the
 * relay's answer. Many tests therefore check both the failure message and whether the entry is
 * still stored.
 */
#include "app/services/payments/edc/riva_vizu_api.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "app/core/cloud_bootstrap.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "fake_relay_server.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/http/http_client.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "support/engine_fixture.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;
using Reply = LoopbackHttpServer::Reply;

namespace {

const QString kApiShopId = QStringLiteral("0812345678");
// Spelled out instead of built with pendingKey(), so a changed prefix fails here; an open entry
// already on a device would no longer be found under another key.
const QString kPendingKey = QStringLiteral("korvanta_beam_pending_v1_0812345678");
// Expected both when nobody is signed in and when the engine has no cloud client.
const QString kSignIn = QStringLiteral("ต้องเข้าสู่บัญชี Google/Apple ที่ได้รับสิทธิ์ Beam ของร้านก่อน");
// The general text, expected when the relay's reply holds no message fit to show and when its
// address is refused.
const QString kFailed = QStringLiteral("ติดต่อ Beam ไม่สำเร็จ");

Json entry(const char* json) { return jsonParse(json); }

// The engine's client, noting the virtual time each request was sent at.
class ClockedClient : public HttpClient {
public:
    ClockedClient(HttpClient& inner, VirtualTimeSource& time) : inner_(inner), time_(time) {}
    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        // Noted before the request is passed on, because the timeout test counts the limit from
        // this moment.
        sentAtMs = time_.elapsedMs();
        return inner_.send(std::move(request));
    }
    // Stays at -1 until a request has been sent.
    qint64 sentAtMs = -1;

private:
    // Both are references, so the wrapped client and the time source must outlive this object.
    HttpClient& inner_;
    VirtualTimeSource& time_;
};

// Puts an in-process cloud behind the API under test. Tests begin signed out and call signIn()
// when they need an account.
class RelayTest : public ::testing::Test {
protected:
    // Members are built before this body runs, so api already exists when the cloud client enters
    // the context. It works because the API looks the client up during a call, not in its
    // constructor.
    RelayTest() {
        client = CloudClient::inProcess(*f.ctx, backend, authBackend);
        f.ctx->set<CloudClient>(client);
    }

    // Declared first because the members below use its clock and context; being first also makes
    // it the last to be destroyed.
    EngineFixture f;
    std::shared_ptr<LocalCloudBackend> backend = std::make_shared<LocalCloudBackend>(f.time);
    std::shared_ptr<LocalAuthBackend> authBackend =
        std::make_shared<LocalAuthBackend>(f.time, QByteArray("k"));
    std::shared_ptr<CloudClient> client;
    FakeRelayServer relay;
    // Must come after relay, whose address is read here.
    RivaVizuApi api{*f.ctx, relay.url()};
    LogCapture log;

    void signIn() {
        f.run(client->auth->signInWithCustomToken(
            authBackend->mintCustomToken(QStringLiteral("owner"))));
    }
    QString token() { return f.run(client->auth->idToken(false)).token; }

    // Lets real socket events and the preference writer through while
    // virtual time creeps on (the in-process sign-in answers after a hop).
    bool pumpVirtual(const std::function<bool()>& cond) {
        // Each round finishes the work already due and tests the condition before time moves. The
        // small steps matter: one large jump could run past a timeout while the real socket still
        // has a reply on its way.
        return pumpUntil([&] {
            f.settle();
            if (cond()) return true;
            f.time.advance(kStepMs);
            return false;
        });
    }
    static constexpr qint64 kStepMs = 5;
    // Runs a task on real sockets.
    template <typename T>
    T real(QCoro::Task<T> task) {
        // The started task keeps its result or exception in shared state. Once it is done, the
        // exception is rethrown here, so a test sees it as if it had awaited the task.
        auto s = startTask(std::move(task));
        // A runtime_error is not caught by failure() below, so a task that hangs cannot be
        // mistaken for one that failed as expected.
        if (!pumpVirtual([&] { return s->done; }))
            throw std::runtime_error("task did not finish in time");
        if (s->error) std::rethrow_exception(s->error);
        // A void task has no value to move out, so the return must be left out at compile time.
        if constexpr (!std::is_void_v<T>) return std::move(*s->value);
    }
    // Turns a failure into its message so that it fits into one comparison. A task that succeeds
    // gives a text that matches no expected message.
    template <typename T>
    QString failure(QCoro::Task<T> task) {
        try {
            real(std::move(task));
        } catch (const Error& e) {
            return e.message();
        }
        return QStringLiteral("(succeeded)");
    }
    // Writes to the preferences directly, which lets tests plant entries that savePending is not
    // asked to make, such as broken JSON. The ASSERT leaves this helper alone, not the calling
    // test.
    void putPending(const char* json, const QString& shop = kApiShopId) {
        ASSERT_TRUE(
            f.run(f.prefs->setString(RivaVizuApi::pendingKey(shop), QString::fromUtf8(json))));
    }
    std::optional<QString> storedPending() const { return f.prefs->getString(kPendingKey); }
    // at() throws when fewer requests arrived than expected, instead of reading past the end.
    Json sentBody(int i) const { return jsonParseUtf8(relay.requests().at(i).body); }
};

}  // namespace

TEST_F(RelayTest, RefusesBeforeAnyTraffic) {
    // Tries seven actions for one shop and folds equal messages together. A list with a single
    // text therefore means that all seven were refused for the same reason; one success would add
    // "(succeeded)" to it.
    const auto everyOperation = [&](const QString& shop) {
        // The entry has an attemptId, so acknowledge and cancel cannot fail for lack of one and
        // have to be stopped by the check under test.
        putPending(R"({"amount":100,"reference":"POS-1","billReference":"b","attemptId":"a1"})",
                   shop);
        QStringList out;
        for (const char* op : {"create", "status", "pair", "connection", "onboarding_status"})
            out << failure(api.call(QLatin1String(op), shop, Json::object()));
        out << failure(api.acknowledge(shop)) << failure(api.cancel(shop));
        out.removeDuplicates();
        return out;
    };
    // Signed out: the journal entry is kept and nothing is sent.
    EXPECT_EQ(everyOperation(kApiShopId), QStringList{kSignIn});
    // Without a cloud client at all.
    {
        EngineFixture local;
        RivaVizuApi offline(*local.ctx, relay.url());
        EXPECT_EQ(failure(offline.call(QStringLiteral("status"), kApiShopId, Json::object())),
                  kSignIn);
    }

    // Signing in first makes sure that the refusals below are due to the shop and not to a missing
    // account.
    signIn();
    f.run(f.ctx->get<LocalShopCloudScope>().installForNewAccount(QStringLiteral("0899999999")));
    EXPECT_EQ(everyOperation(QStringLiteral("0899999999")),
              QStringList{QStringLiteral("ร้านนี้ยังใช้บนเครื่องนี้ กรุณายืนยันเจ้าของร้านก่อนใช้บริการคลาวด์")});
    EXPECT_EQ(everyOperation(DemoShop::storeId()),
              QStringList{DemoShop::externalConnectionMessage()});

    // Covers all the attempts above together: nothing was sent, and acknowledge and cancel left
    // the entries of all three shops in place.
    EXPECT_TRUE(relay.requests().empty());
    for (const QString& shop : {kApiShopId, QStringLiteral("0899999999"), DemoShop::storeId()})
        EXPECT_TRUE(f.prefs->containsKey(RivaVizuApi::pendingKey(shop))) << shop.toStdString();
}

TEST_F(RelayTest, SendsTheParametersThenTheRelayFields) {
    signIn();
    relay.script(QStringLiteral("status"), Reply::json(200, R"({"status":"pending"})"));
    // The parameters deliberately contain the relay's own field names with other values. Those
    // must lose: operation "create" is sent as "status", and storeId "x" as the shop id.
    const Json answer = real(api.call(
        QStringLiteral("status"), kApiShopId,
        jsonParse(R"({"attemptId":"a1","storeId":"x","operation":"create","terminalId":"t"})")));
    EXPECT_EQ(answer, jsonParse(R"({"status":"pending"})"));

    const QString relayId = real(api.terminalId());
    // ASSERT stops the test before requests()[0] is read from an empty list.
    ASSERT_EQ(relay.requests().size(), 1u);
    const auto& seen = relay.requests()[0];
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, QStringLiteral("/rivaVizuApi"));
    // Compared as bytes, so the order counts. The caller's storeId came before operation, but
    // operation goes out first: the relay's fields are added after the caller's and do not take
    // over their old places.
    EXPECT_EQ(seen.body, (R"({"attemptId":"a1","operation":"status","storeId":"0812345678",)"
                          R"("terminalId":")" +
                          relayId.toUtf8() + R"("})"));
    EXPECT_EQ(seen.header("Authorization").value_or(""), "Bearer " + token().toUtf8());
    EXPECT_EQ(seen.header("Content-Type").value_or(""), "application/json");

    // The store id travels as given; nothing of the token reaches the log.
    real(api.call(QStringLiteral("connection"), QStringLiteral("081-234-5678"), Json::object()));
    EXPECT_EQ(sentBody(1),
              jsonParse(QStringLiteral(R"({"operation":"connection","storeId":"081-234-5678",)"
                                       R"("terminalId":")") +
                        relayId + QStringLiteral(R"("})")));
    EXPECT_FALSE(log.contains(token()));
}

TEST_F(RelayTest, RepliesOtherThan200) {
    signIn();
    // A null message stands for a FormatError, expected when the body is no JSON object, even with
    // status 200. Otherwise the relay's message is shown, or the general text if it is missing,
    // not a string or blank. Cleaning comes before the blank test: a message of nothing but
    // control characters ends up as the general text. In the long row the escape character goes
    // but the printable "[31m" stays, and the line break and the tab become one space each. A web
    // address becomes [URL].
    const struct {
        int status;
        const char* body;
        const char* message;  // null: the decoding error
    } rows[] = {
        {402, R"({"message":"บัตรถูกปฏิเสธ"})", "บัตรถูกปฏิเสธ"},
        {500, "{}", "ติดต่อ Beam ไม่สำเร็จ"},
        {500, R"({"message":7})", "ติดต่อ Beam ไม่สำเร็จ"},
        {500, R"({"message":"  "})", "ติดต่อ Beam ไม่สำเร็จ"},
        {500, R"({"message":null})", "ติดต่อ Beam ไม่สำเร็จ"},
        {402, R"({"message":"\u001b[31mบัตร\u0007\r\nถูก\tปฏิเสธ\b\u007f\u202e\u0085"})",
         "[31mบัตร ถูก ปฏิเสธ "},
        {500, R"({"message":"\u001b\u0007\u202e"})", "ติดต่อ Beam ไม่สำเร็จ"},
        {403, R"({"message":"ดูที่ https://relay.example/x?key=abc"})", "ดูที่ [URL]"},
        {500, "oops", nullptr},
        {500, "", nullptr},
        {200, "[1]", nullptr},
        {200, "\"ok\"", nullptr},
    };
    for (const auto& r : rows) {
        // One scripted reply is used up by one call, so a row cannot receive the reply of the row
        // before it.
        relay.script(QStringLiteral("status"), Reply::json(r.status, r.body));
        try {
            real(api.call(QStringLiteral("status"), kApiShopId, Json::object()));
            ADD_FAILURE() << "answered: " << r.body;
        } catch (const FormatError&) {
            EXPECT_EQ(r.message, nullptr) << r.body;
        } catch (const StateError& e) {
            ASSERT_NE(r.message, nullptr) << r.body;
            EXPECT_EQ(e.message(), QString::fromUtf8(r.message)) << r.body;
        }
    }

    // The token stands well within the first 500 characters, so shortening the text alone would
    // not remove it; it has to be replaced. The 2000 letters after it force the cut to 500.
    const QString secret = QStringLiteral("Bearer abcdefghijklmnop123");
    const QString longText =
        QStringLiteral("ผิดพลาด ") + secret + QStringLiteral(" ") + QString(2000, QLatin1Char('x'));
    Json body = Json::object();
    body["message"] = jsonText(longText);
    relay.script(QStringLiteral("status"),
                 Reply::json(500, QByteArray::fromStdString(body.dump())));
    const QString shown = failure(api.call(QStringLiteral("status"), kApiShopId, Json::object()));
    EXPECT_EQ(shown.size(), 500);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("ผิดพลาด [TOKEN]"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("abcdefghijklmnop")));
}

TEST_F(RelayTest, ARelayThatNeverAnswersTimesOut) {
    signIn();
    // Wrapping the engine's client reveals when the request left. Virtual time moves on while the
    // test waits for the server to receive it, and that part has to be taken off the limit.
    ClockedClient clocked(engineHttpClient(*f.ctx), f.time);
    RivaVizuApi timed(*f.ctx, relay.url(), &clocked);
    relay.script(QStringLiteral("create"), Reply::hanging());
    auto pending = startTask(timed.call(QStringLiteral("create"), kApiShopId, Json::object()));
    ASSERT_TRUE(pumpVirtual([&] { return relay.requests().size() == 1; }));
    const qint64 sinceSend = f.time.elapsedMs() - clocked.sentAtMs;
    // Stops 1 ms short of the limit. If 10 ms had passed since sending, this would advance 55000 -
    // 1 - 10 = 54989 ms, which makes 54999 in total.
    f.time.advance(RivaVizuApi::kTimeoutMs - 1 - sinceSend);
    // Uses pumpUntil because pumpVirtual would move the clock past the limit. Waiting here without
    // a result is the expected outcome.
    pumpUntil([&] { return pending->done; }, 50);
    EXPECT_FALSE(pending->done);
    f.time.advance(1);
    ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
    try {
        std::rethrow_exception(pending->error);
    } catch (const TimeoutError& e) {
        EXPECT_EQ(e.limitMs(), 55000);
    }
    // The client must also close its connection after the timeout, or the unanswered request would
    // go on holding a socket.
    EXPECT_TRUE(pumpUntil([&] { return relay.http.closedConnections() == 1; }));
}

TEST_F(RelayTest, OnlySafeAddressesAreUsed) {
    // Plain http is accepted for loopback hosts, while other hosts need https. The host is
    // compared as a whole, so 127.0.0.1.example is refused although it starts like a loopback
    // address. An https address without a host is refused too.
    const struct {
        const char* url;
        bool allowed;
    } rows[] = {
        {"https://functions.example/rivaVizuApi", true},
        {"http://127.0.0.1:9/rivaVizuApi", true},
        {"http://localhost:9/x", true},
        {"http://[::1]:9/x", true},
        {"http://relay.example/rivaVizuApi", false},
        {"ftp://relay.example/x", false},
        {"https:///x", false},
        {"", false},
        {"http://127.0.0.1.example/x", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(RivaVizuApi::addressAllowed(QUrl(QLatin1String(r.url))), r.allowed) << r.url;

    signIn();
    // Building the API with a refused address succeeds; the check comes with the call. The user
    // sees the general text, and the reason goes to the log.
    RivaVizuApi plain(*f.ctx, QUrl(QStringLiteral("http://relay.example/rivaVizuApi")));
    EXPECT_EQ(failure(plain.call(QStringLiteral("status"), kApiShopId, Json::object())), kFailed);
    EXPECT_TRUE(log.contains(QStringLiteral("edc relay address refused")));
}

TEST_F(RelayTest, OneRelayIdPerDevice) {
    // Both calls start before either result is awaited. If each made an id of its own when it
    // found none stored, the two would differ.
    auto first = startTask(api.terminalId());
    auto second = startTask(api.terminalId());
    ASSERT_TRUE(pumpVirtual([&] { return first->done && second->done; }));
    ASSERT_FALSE(first->error);
    const QString id = *first->value;
    EXPECT_EQ(*second->value, id);
    // The pattern is that of a version 4 UUID: the third group starts with 4 and the fourth with
    // 8, 9, a or b. anchoredPattern makes it cover the whole text.
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(
                                       "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                       "[0-9a-f]{12}"))
                    .match(id)
                    .hasMatch())
        << id.toStdString();
    EXPECT_EQ(f.prefs->getString(QStringLiteral("korvanta_beam_terminal_v1")), id);

    // Later calls, for any shop, send the same id.
    signIn();
    real(api.call(QStringLiteral("connection"), QStringLiteral("0822222222"), Json::object()));
    EXPECT_EQ(sentBody(0)["terminalId"], id.toStdString());
    // A second API object on the same context must take the stored id instead of making a new one.
    // The temporary lives until the end of the statement, so it is still there while real() runs
    // its task.
    EXPECT_EQ(real(RivaVizuApi(*f.ctx, relay.url()).terminalId()), id);
}

TEST_F(RelayTest, RefusedRelayIdWriteFails) {
    // An id that could not be stored must not be used, since a later start would present a
    // different one to the relay. The failure therefore also stops call() before anything is sent.
    f.prefs->faults().refuseWrites(QStringLiteral("korvanta_beam_terminal_v1"));
    EXPECT_EQ(failure(api.terminalId()), QStringLiteral("บันทึกรหัสเครื่องไม่สำเร็จ"));
    signIn();
    EXPECT_EQ(failure(api.call(QStringLiteral("status"), kApiShopId, Json::object())),
              QStringLiteral("บันทึกรหัสเครื่องไม่สำเร็จ"));
    EXPECT_TRUE(relay.requests().empty());
    EXPECT_FALSE(f.prefs->containsKey(QStringLiteral("korvanta_beam_terminal_v1")));
}

TEST_F(RelayTest, JournalIsDurableBeforeItCounts) {
    // No entry is a normal answer, nullopt, and not an error.
    EXPECT_EQ(real(api.pending(kApiShopId)), std::nullopt);
    const Json first = entry(R"({"amount":12550,"reference":"POS-r","billReference":"bill"})");
    real(api.savePending(kApiShopId, first));
    // Durable: a fresh view of the same file sees it.
    PreferenceStore reopened(f.backing);
    EXPECT_EQ(reopened.getString(kPendingKey),
              QStringLiteral(R"({"amount":12550,"reference":"POS-r","billReference":"bill"})"));
    EXPECT_EQ(real(api.pending(kApiShopId)), first);
    // The key holds the id exactly as the session does.
    EXPECT_EQ(RivaVizuApi::pendingKey(QStringLiteral("081-234-5678")),
              QStringLiteral("korvanta_beam_pending_v1_081-234-5678"));

    // A refused write is a failure, and the earlier entry stands.
    f.prefs->faults().refuseWrites(QLatin1String(RivaVizuApi::kPendingKeyPrefix));
    const Json second = entry(R"({"amount":1,"reference":"POS-s","billReference":"other"})");
    EXPECT_EQ(failure(api.savePending(kApiShopId, second)),
              QStringLiteral("บันทึกรายการ Bolt+ ไม่สำเร็จ ห้ามสร้างยอดใหม่"));
    // Adding a receipt number is also a write to the journal, so it fails with the same text as
    // savePending.
    EXPECT_EQ(failure(api.markRecorded(kApiShopId, QStringLiteral("R-1"))),
              QStringLiteral("บันทึกรายการ Bolt+ ไม่สำเร็จ ห้ามสร้างยอดใหม่"));
    // Checks the running store and then a newly opened one, because a refused write must change
    // neither the values in memory nor those in the backing file.
    EXPECT_EQ(real(api.pending(kApiShopId)), first);
    EXPECT_EQ(PreferenceStore(f.backing).getString(kPendingKey), reopened.getString(kPendingKey));
    f.prefs->faults().clear();

    // A removal that did not happen is reported and the entry keeps blocking.
    f.prefs->faults().refuseRemoves(QLatin1String(RivaVizuApi::kPendingKeyPrefix));
    EXPECT_EQ(failure(api.clearPending(kApiShopId)),
              QStringLiteral("ลบรายการ Bolt+ ในเครื่องไม่สำเร็จ"));
    EXPECT_EQ(real(api.pending(kApiShopId)), first);
    f.prefs->faults().clear();
    // The same call succeeds once the fault is gone, so a failed removal does not stand in the way
    // of a retry.
    real(api.clearPending(kApiShopId));
    EXPECT_FALSE(storedPending().has_value());

    // An entry that cannot be read is not taken for no entry.
    putPending("{\"amount\":");
    EXPECT_EQ(failure(api.pending(kApiShopId)),
              QStringLiteral("อ่านรายการ Bolt+ ที่ค้างอยู่ไม่ได้ ตรวจใน Lighthouse ก่อน"));
}

TEST_F(RelayTest, MarkRecordedAddsTheReceiptNumber) {
    // Without an entry the call fails and, as the next check shows, does not create one that holds
    // nothing but a receipt number.
    EXPECT_EQ(failure(api.markRecorded(kApiShopId, QStringLiteral("R-1"))),
              QStringLiteral("ไม่พบรายการ Bolt+ ที่บันทึกบิล"));
    EXPECT_FALSE(storedPending().has_value());
    putPending(R"({"amount":100,"reference":"POS-r","billReference":"b","attemptId":"a1"})");
    // The receipt number is appended, while the other fields keep their values and order.
    real(api.markRecorded(kApiShopId, QStringLiteral("R-1")));
    EXPECT_EQ(storedPending(),
              QStringLiteral(R"({"amount":100,"reference":"POS-r","billReference":"b",)"
                             R"("attemptId":"a1","receiptNo":"R-1"})"));
}

TEST_F(RelayTest, AcknowledgeClearsOnlyAfterTheRelayAgreed) {
    signIn();
    // Without an attemptId there is nothing to name to the relay, so acknowledge fails before
    // sending and keeps the entry.
    putPending(R"({"amount":100,"reference":"POS-r","billReference":"b"})");
    EXPECT_EQ(failure(api.acknowledge(kApiShopId)), QStringLiteral("ไม่พบเลขรายการ Bolt+"));
    EXPECT_TRUE(storedPending().has_value());
    EXPECT_TRUE(relay.requests().empty());

    putPending(R"({"amount":100,"reference":"POS-r","billReference":"b","attemptId":"a1",)"
               R"("receiptNo":"R-1"})");
    // The first acknowledgement meets a 500 and must keep the entry for another try. The second
    // has no scripted reply and gets the default 200 with an empty object, which is enough to
    // clear it.
    relay.script(QStringLiteral("ack"), Reply::json(500, "{}"));
    EXPECT_EQ(failure(api.acknowledge(kApiShopId)), kFailed);
    EXPECT_TRUE(storedPending().has_value());

    real(api.acknowledge(kApiShopId));
    EXPECT_FALSE(storedPending().has_value());
    ASSERT_EQ(relay.requests().size(), 2u);
    EXPECT_EQ(relay.operations(), (QStringList{"ack", "ack"}));
    EXPECT_EQ(sentBody(1)["attemptId"], "a1");
    // Once the entry is cleared, a repeat gives the same message as an entry without an attemptId.
    EXPECT_EQ(failure(api.acknowledge(kApiShopId)), QStringLiteral("ไม่พบเลขรายการ Bolt+"));
}

TEST_F(RelayTest, CancelClearsOnlyOnCancelled) {
    signIn();
    const QString unknown = QStringLiteral("ยังไม่ทราบเลขรายการ ตรวจใน Lighthouse ก่อน");
    // A missing entry and one with an empty attemptId give the same message, since neither tells
    // the relay what to cancel.
    EXPECT_EQ(failure(api.cancel(kApiShopId)), unknown);
    putPending(R"({"amount":100,"reference":"POS-r","billReference":"b","attemptId":""})");
    EXPECT_EQ(failure(api.cancel(kApiShopId)), unknown);

    putPending(R"({"amount":100,"reference":"POS-r","billReference":"b","attemptId":"a1"})");
    // A 200 reply alone does not clear the entry. With status "approved" the payment went through,
    // so cancel returns the answer and leaves the entry for the later steps.
    relay.script(QStringLiteral("cancel"), Reply::json(200, R"({"status":"approved"})"));
    EXPECT_EQ(real(api.cancel(kApiShopId)), jsonParse(R"({"status":"approved"})"));
    EXPECT_TRUE(storedPending().has_value());

    // A refusal by the relay keeps the entry as well, and its message reaches the caller
    // unchanged.
    relay.script(QStringLiteral("cancel"), Reply::json(409, R"({"message":"กำลังชำระ"})"));
    EXPECT_EQ(failure(api.cancel(kApiShopId)), QStringLiteral("กำลังชำระ"));
    EXPECT_TRUE(storedPending().has_value());

    relay.script(QStringLiteral("cancel"), Reply::json(200, R"({"status":"cancelled"})"));
    EXPECT_EQ(real(api.cancel(kApiShopId)), jsonParse(R"({"status":"cancelled"})"));
    EXPECT_FALSE(storedPending().has_value());
    // Three requests for five calls: the first two were refused before anything was sent.
    EXPECT_EQ(relay.operations(), (QStringList{"cancel", "cancel", "cancel"}));
    EXPECT_EQ(sentBody(2)["attemptId"], "a1");
}
