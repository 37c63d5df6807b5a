/*
 * Drives the pairing and onboarding panels against a scripted local relay and checks both what
 * they send and what they show. A test shows a panel on a pushed page, scripts a reply for an
 * operation, presses a button and waits for the panel to be idle, then reads the relay's recorded
 * requests and the panel's labels. The relay answers over real sockets while the engine runs on
 * virtual time, so waiting has to serve both. Replies are scripted before the press that needs
 * them.
 */
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>

#include "app/core/cloud_bootstrap.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/ui/demo_feature_notice.h"
#include "app/core/ui/pos_button.h"
#include "app/domain/build_settings.h"
#include "app/features/admin/payments/beam_merchant_onboarding_panel.h"
#include "app/features/admin/payments/riva_vizu_pairing_panel.h"
#include "app/services/payments/edc/riva_vizu_api.h"
#include "fake_relay_server.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"
#include "shots.h"
#include "support/screen_test.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;
using Reply = LoopbackHttpServer::Reply;

namespace {

const QString kShop = QStringLiteral("0812345678");
const QString kAckRefused = QStringLiteral("ต้องตรวจว่ามีบิลบันทึกแล้วก่อน ห้ามล้างรายการรับเงินค้าง");
const QString kIncomplete = QStringLiteral("กรอกข้อมูลให้ครบและยอมรับการส่งคำขอ");

class BeamPanelsTest : public NavigatorScreenTest {
public:
    void SetUp() override {
        NavigatorScreenTest::SetUp();
        // The client and the relay API go into the context before any panel is built from it, and
        // the API is pointed at the fake relay's address. Signing in comes last because it needs
        // the client.
        client = CloudClient::inProcess(*engine.ctx, backend, authBackend);
        engine.ctx->set<CloudClient>(client);
        engine.ctx->set<RivaVizuApi>(std::make_shared<RivaVizuApi>(*engine.ctx, relay.url()));
        host = openNavigatorWithNotices(1280, 800);
        engine.run(client->auth->signInWithCustomToken(
            authBackend->mintCustomToken(QStringLiteral("owner"))));
    }

    // The stretch below keeps the panel at its own height instead of spreading it over the page.
    // The page becomes the panel's parent and so deletes it; the typed pointer is handed back for
    // the test to use.
    template <typename W>
    W* show(W* panel) {
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        panel->setParent(page);
        layout->addWidget(panel);
        layout->addStretch(1);
        nav->pushPage(page);
        runFor(50);
        return panel;
    }
    // Lets the relay's socket events in while virtual time creeps on.
    bool until(const std::function<bool()>& done) {
        // Each turn first settles engine work, then lets Qt deliver socket events, and only then
        // tests the condition. The clock moves by one after a failed test, so a condition that
        // already holds costs no virtual time.
        return pumpUntil([&] {
            engine.settle();
            QApplication::processEvents();
            if (done()) return true;
            engine.time.advance(1);
            return false;
        });
    }
    void press(QWidget* parent, const char* button) {
        child<QAbstractButton>(parent, button)->click();
    }
    QString text(QWidget* parent, const char* label) {
        return child<QLabel>(parent, label)->text();
    }
    // Parsing the body lets tests compare single fields without depending on key order or spacing.
    Json sent(size_t i) const { return jsonParseUtf8(relay.requests().at(i).body); }
    void putPending(const char* json) {
        // Writes under the key that RivaVizuApi itself uses for this shop, so the panel meets the
        // attempt as if an earlier payment had left it. A write that failed unnoticed would make
        // the refusal tests pass for the wrong reason.
        ASSERT_TRUE(engine.run(
            engine.prefs->setString(RivaVizuApi::pendingKey(kShop), QString::fromUtf8(json))));
    }
    // Presses the button and waits until the panel is idle again.
    template <typename W>
    void act(W* panel, const char* button) {
        // A press that the panel refuses without a request leaves it idle, so the wait ends at
        // once. This also means that busy() must be up by the first check, or a real request would
        // be taken as finished.
        press(panel, button);
        ASSERT_TRUE(until([&] { return !panel->busy(); }));
    }

    // These initialisers read engine.time, which exists by then because the base fixture is built
    // before the members here.
    std::shared_ptr<LocalCloudBackend> backend = std::make_shared<LocalCloudBackend>(engine.time);
    std::shared_ptr<LocalAuthBackend> authBackend =
        std::make_shared<LocalAuthBackend>(engine.time, QByteArray("k"));
    std::shared_ptr<CloudClient> client;
    FakeRelayServer relay;
    PosNoticeHost* host = nullptr;
};

}  // namespace

// ---- pairing -------------------------------------------------------------------------

TEST(BeamReplyTextTest, FirstMatchingRuleWins) {
    // Several rows match more than one rule, and that fixes the order. The first has both recorded
    // and pending and reads as recorded; the second has both approved and paired and reads as
    // approved. A missing testMode means Production, the device id may be a number or a string,
    // and recorded counts only as a true boolean, so "yes" falls through to not ready.
    const struct {
        const char* reply;
        const char* shown;
    } cases[] = {
        {R"({"recorded":true,"status":"pending"})", "แจ้งบิลที่บันทึกแล้วสำเร็จ"},
        {R"({"status":"approved","paired":true})",
         "รายการรับเงินแล้ว ห้ามยกเลิกเฉพาะใน POS ต้องตรวจบิล/คืนเงินใน Lighthouse"},
        {R"({"status":"pending"})", "ยังมีรายการค้าง/กำลังชำระ ห้ามรับเงินซ้ำ"},
        {R"({"status":"cancelled"})", "ยกเลิกยอดแล้ว รอเครื่องพร้อม 5 วินาทีก่อนสร้างยอดใหม่"},
        {R"({"paired":true,"testMode":true,"deviceId":42})",
         "จับคู่แล้ว · Playground (ไม่ปิดบิลจริง) · เครื่อง 42"},
        {R"({"paired":true,"deviceId":"B-7"})", "จับคู่แล้ว · Production · เครื่อง B-7"},
        {R"({"paired":false,"status":"other"})", "ยังไม่พร้อม"},
        {R"({"recorded":"yes"})", "ยังไม่พร้อม"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rivaVizuReplyText(jsonParse(c.reply)), QString::fromUtf8(c.shown)) << c.reply;
}

TEST_F(BeamPanelsTest, PairSendsTheTrimmedCodeAndClearsItOnlyAfterAReply) {
    auto* panel = show(new RivaVizuPairingPanel(*engine.ctx, kShop));
    type(panel, "riva_pair_code", QStringLiteral(" 1234 "));
    relay.script(QStringLiteral("pair"),
                 Reply::json(200, R"({"paired":true,"testMode":true,"deviceId":42})"));
    act(panel, "riva_pair");
    // Stops the test here if nothing was sent, since the next line reads the first request.
    ASSERT_EQ(relay.requests().size(), 1u);
    EXPECT_EQ(sent(0)["pairingCode"], "1234");
    EXPECT_EQ(panel->statusText(), QStringLiteral("จับคู่แล้ว · Playground (ไม่ปิดบิลจริง) · เครื่อง 42"));
    EXPECT_TRUE(child<QLineEdit>(panel, "riva_pair_code")->text().isEmpty());

    // A relay error keeps the code and shows the relay's message.
    type(panel, "riva_pair_code", QStringLiteral("999999"));
    relay.script(QStringLiteral("pair"), Reply::json(500, R"({"message":"รหัสหมดอายุ"})"));
    act(panel, "riva_pair");
    EXPECT_EQ(panel->statusText(), QStringLiteral("รหัสหมดอายุ"));
    EXPECT_EQ(child<QLineEdit>(panel, "riva_pair_code")->text(), QStringLiteral("999999"));
    shot(window.get(), "riva_pairing_1280x800");
}

// What decides is receiptNo in the stored attempt. With no attempt, or with one holding just
// amount, reference and attemptId, the panel refuses by itself and the relay hears nothing; adding
// receiptNo R-9 lets the same button through.
TEST_F(BeamPanelsTest, ReportingAgainNeedsARecordedBill) {
    auto* panel = show(new RivaVizuPairingPanel(*engine.ctx, kShop));
    act(panel, "riva_ack");  // no attempt at all
    EXPECT_EQ(panel->statusText(), kAckRefused);
    putPending(R"({"amount":100,"reference":"POS-1","attemptId":"a1"})");
    act(panel, "riva_ack");  // an attempt without a bill
    EXPECT_EQ(panel->statusText(), kAckRefused);
    EXPECT_TRUE(relay.requests().empty());

    putPending(R"({"amount":100,"reference":"POS-1","attemptId":"a1","receiptNo":"R-9"})");
    relay.script(QStringLiteral("ack"), Reply::json(200, R"({"status":"pending"})"));
    act(panel, "riva_ack");
    // Comparing the whole list also shows that neither refused press was sent late.
    EXPECT_EQ(relay.operations(), QStringList{QStringLiteral("ack")});
    // By the table above, a bare pending status would read as still waiting for payment. After an
    // ack the panel shows the reported text instead, so the operation counts here and not just the
    // status.
    EXPECT_EQ(panel->statusText(), QStringLiteral("แจ้งบิลที่บันทึกแล้วสำเร็จ"));
}

TEST_F(BeamPanelsTest, AHangingRelayTimesOutAndTheButtonsComeBack) {
    auto* panel = show(new RivaVizuPairingPanel(*engine.ctx, kShop));
    relay.script(QStringLiteral("connection"), Reply::hanging());
    // A plain press, because act() would wait for the panel to go idle, which the hanging reply
    // prevents until the timeout.
    press(panel, "riva_connection");
    // The request has to reach the relay before the clock jumps, so that the timeout hits a call
    // already under way.
    ASSERT_TRUE(until([&] { return relay.requests().size() == 1; }));
    EXPECT_TRUE(panel->busy());
    for (const char* b : {"riva_pair", "riva_connection", "riva_cancel", "riva_ack"})
        EXPECT_FALSE(child<PosButton>(panel, b)->isEnabled()) << b;
    EXPECT_TRUE(child<QWidget>(panel, "riva_busy")->isVisible());
    // One past the limit, so the timer is due whatever few ticks the waits above have used.
    engine.time.advance(RivaVizuApi::kTimeoutMs + 1);
    ASSERT_TRUE(until([&] { return !panel->busy(); }));
    EXPECT_TRUE(panel->statusText().contains(RivaVizuApi::timeoutMessage()))
        << panel->statusText().toStdString();
    EXPECT_TRUE(child<PosButton>(panel, "riva_connection")->isEnabled());
}

TEST_F(BeamPanelsTest, RepliesForAnotherActorAreDropped) {
    // Both panels ask this variable through their callbacks, so one assignment changes the actor
    // for the two at once.
    bool same = true;
    auto* pairing = show(new RivaVizuPairingPanel(*engine.ctx, kShop, [&] { return same; }));
    auto* onboarding = show(new BeamMerchantOnboardingPanel(
        *engine.ctx, kShop, QStringLiteral("ร้าน"), true, [&] { return same; }));
    const QString pairingBefore = pairing->statusText();
    relay.script(QStringLiteral("connection"), Reply::json(200, R"({"status":"approved"})"));
    relay.script(QStringLiteral("onboarding_status"), Reply::json(200, R"({"status":"ready"})"));
    press(pairing, "riva_connection");
    press(onboarding, "beam_onboarding_check");
    // Flipped after the presses but before events are pumped: the requests start for the right
    // actor and the replies come in for another one.
    same = false;
    // Dropping a reply must still end the busy state, or the buttons would stay locked.
    ASSERT_TRUE(until([&] { return !pairing->busy() && !onboarding->busy(); }));
    // Two requests show that it was the replies that were ignored, not the presses.
    EXPECT_EQ(relay.requests().size(), 2u);
    EXPECT_EQ(pairing->statusText(), pairingBefore);
    EXPECT_EQ(onboarding->status(), QStringLiteral("unknown"));
}

TEST_F(BeamPanelsTest, DemoShopPanelsShowTheNoticeOnly) {
    auto* pairing = show(new RivaVizuPairingPanel(*engine.ctx, DemoShop::storeId()));
    auto* onboarding = show(new BeamMerchantOnboardingPanel(*engine.ctx, DemoShop::storeId(),
                                                            QStringLiteral("x"), true));
    EXPECT_NE(pairing->findChild<DemoFeatureNotice*>(), nullptr);
    // The input fields must not exist at all; a hidden one would still be found by this search.
    EXPECT_EQ(pairing->findChild<QLineEdit*>(), nullptr);
    EXPECT_NE(onboarding->findChild<DemoFeatureNotice*>(), nullptr);
    EXPECT_EQ(onboarding->findChild<QLineEdit*>(), nullptr);
}

// ---- onboarding ----------------------------------------------------------------------

TEST(BeamOnboardingTextsTest, PhoneIsAZeroAndNineDigits) {
    // "081-234567" has ten characters but nine digits, so counting characters is not enough. The
    // last row starts with a zero that is not the ASCII one, so a check that takes any Unicode
    // digit would wrongly pass it.
    const struct {
        const char* phone;
        bool valid;
    } cases[] = {{"0812345678", true},  {"1812345678", false},  {"081234567", false},
                 {"081-234567", false}, {"08123456789", false}, {"０812345678", false}};
    for (const auto& c : cases)
        EXPECT_EQ(beamOnboardingPhoneValid(QString::fromUtf8(c.phone)), c.valid) << c.phone;
    EXPECT_EQ(beamOnboardingStatusText(QStringLiteral("pending_review")),
              QStringLiteral("ส่งคำขอแล้ว · รอตรวจสิทธิ์เจ้าของร้านและบัญชี Beam"));
    // A status without a text of its own gets the prompt to press the check button instead of the
    // raw word.
    EXPECT_EQ(beamOnboardingStatusText(QStringLiteral("escalated")),
              QStringLiteral("กดตรวจสถานะเพื่อดูขั้นตอนของร้านนี้"));
}

TEST_F(BeamPanelsTest, RequestIsCheckedThenSentTrimmed) {
    auto* panel =
        show(new BeamMerchantOnboardingPanel(*engine.ctx, kShop, QStringLiteral("ร้านป้าแดง"), true));
    // The form is open before any status has been fetched, so a shop can apply without checking
    // first.
    EXPECT_TRUE(child<QWidget>(panel, "beam_onboarding_form")->isVisible());
    type(panel, "beam_onboarding_contact", QStringLiteral(" ป้าแดง "));
    // Nine digits and a dash, so the phone error appears beside the general refusal.
    type(panel, "beam_onboarding_phone", QStringLiteral("081-234567"));
    press(panel, "beam_onboarding_send");
    EXPECT_EQ(text(panel, "beam_onboarding_error"), kIncomplete);
    EXPECT_EQ(text(panel, "beam_onboarding_phone_error"),
              QStringLiteral("กรอกเบอร์ 10 หลักขึ้นต้นด้วย 0"));

    // Valid fields without consent: only the refusal.
    type(panel, "beam_onboarding_phone", QStringLiteral("0812345678"));
    press(panel, "beam_onboarding_send");
    EXPECT_EQ(text(panel, "beam_onboarding_error"), kIncomplete);
    EXPECT_FALSE(child<QLabel>(panel, "beam_onboarding_phone_error")->isVisible());
    // Gives a request sent by mistake time to show up before the relay's list is checked to be
    // empty.
    runFor(50);
    EXPECT_TRUE(relay.requests().empty());

    // Consent is the last thing missing; the fields are the ones typed above, with the contact
    // still in its spaces.
    child<QCheckBox>(panel, "beam_onboarding_consent")->setChecked(true);
    relay.script(QStringLiteral("onboarding_request"),
                 Reply::json(200, R"({"status":"pending_review"})"));
    act(panel, "beam_onboarding_send");
    ASSERT_EQ(relay.requests().size(), 1u);
    const Json body = sent(0);
    EXPECT_EQ(body["shopName"], "ร้านป้าแดง");
    EXPECT_EQ(body["contactName"], "ป้าแดง");
    EXPECT_EQ(body["contactPhone"], "0812345678");
    // The merchant id was left blank. It does not hold the request back and goes out as an empty
    // string, not as a missing key.
    EXPECT_EQ(body["merchantId"], "");
    EXPECT_EQ(body["consent"], true);
    EXPECT_EQ(text(panel, "beam_onboarding_status"),
              QStringLiteral("ส่งคำขอแล้ว · รอตรวจสิทธิ์เจ้าของร้านและบัญชี Beam"));
    // With the request under review the form closes, so it cannot be sent twice from here.
    EXPECT_FALSE(child<QWidget>(panel, "beam_onboarding_form")->isVisible());
    EXPECT_FALSE(child<QLabel>(panel, "beam_onboarding_error")->isVisible());
}

TEST_F(BeamPanelsTest, StatusRepliesAndFailures) {
    auto* panel =
        show(new BeamMerchantOnboardingPanel(*engine.ctx, kShop, QStringLiteral("ร้าน"), true));
    relay.script(QStringLiteral("onboarding_status"),
                 Reply::json(200, R"({"status":"changes_requested","reviewNote":"แนบบัตร"})"));
    act(panel, "beam_onboarding_check");
    // Matches the raw text, so it depends on the body being written without spaces around the
    // colon.
    EXPECT_TRUE(relay.requests().at(0).body.contains(R"("operation":"onboarding_status")"));
    EXPECT_EQ(text(panel, "beam_onboarding_status"),
              QStringLiteral("ต้องแก้ไขข้อมูล · ตรวจข้อความจากผู้ดูแลแล้วส่งใหม่"));
    EXPECT_EQ(text(panel, "beam_onboarding_note"), QStringLiteral("แนบบัตร"));
    EXPECT_TRUE(child<QWidget>(panel, "beam_onboarding_note")->isVisible());
    // Changes were asked for, so the form has to stay open for another request.
    EXPECT_TRUE(child<QWidget>(panel, "beam_onboarding_form")->isVisible());

    // A failure keeps status, note and the typed values.
    type(panel, "beam_onboarding_contact", QStringLiteral("ป้าแดง"));
    relay.script(QStringLiteral("onboarding_status"), Reply::json(403, R"({"message":"ไม่มีสิทธิ์"})"));
    act(panel, "beam_onboarding_check");
    EXPECT_EQ(text(panel, "beam_onboarding_error"), QStringLiteral("ไม่มีสิทธิ์"));
    EXPECT_EQ(panel->status(), QStringLiteral("changes_requested"));
    EXPECT_EQ(text(panel, "beam_onboarding_note"), QStringLiteral("แนบบัตร"));
    EXPECT_EQ(child<QLineEdit>(panel, "beam_onboarding_contact")->text(), QStringLiteral("ป้าแดง"));

    // A reply without a status reads as unknown and clears the note.
    relay.script(QStringLiteral("onboarding_status"), Reply::json(200, R"({})"));
    act(panel, "beam_onboarding_check");
    // An empty object with code 200 is a valid reply, unlike the 403 above, so it replaces the old
    // state where the failure left it alone.
    EXPECT_EQ(panel->status(), QStringLiteral("unknown"));
    EXPECT_FALSE(child<QWidget>(panel, "beam_onboarding_note")->isVisible());
    EXPECT_FALSE(child<QWidget>(panel, "beam_onboarding_error")->isVisible());
    EXPECT_TRUE(child<QWidget>(panel, "beam_onboarding_form")->isVisible());
}

TEST_F(BeamPanelsTest, AMemberWhoMayNotSendNeverSeesTheForm) {
    auto* panel =
        show(new BeamMerchantOnboardingPanel(*engine.ctx, kShop, QStringLiteral("ร้าน"), false));
    // In the test above changes_requested leaves the form open; here the final false argument is
    // what hides it and brings up the permission text.
    for (const char* status : {"not_requested", "changes_requested"}) {
        // Scripted anew in each pass, because the same panel sends one request per press.
        relay.script(QStringLiteral("onboarding_status"),
                     Reply::json(200, QStringLiteral(R"({"status":"%1"})").arg(status).toUtf8()));
        act(panel, "beam_onboarding_check");
        EXPECT_FALSE(child<QWidget>(panel, "beam_onboarding_form")->isVisible()) << status;
        EXPECT_TRUE(child<QWidget>(panel, "beam_onboarding_no_permission")->isVisible()) << status;
    }
}

TEST_F(BeamPanelsTest, CopyPutsTheSignupLinkOnTheClipboard) {
    auto* panel =
        show(new BeamMerchantOnboardingPanel(*engine.ctx, kShop, QStringLiteral("ร้าน"), true));
    // No waiting is needed, as copying does not go through the relay.
    press(panel, "beam_onboarding_copy");
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QString::fromUtf8(settings::kBeamSignupHost) + QStringLiteral("/getstarted"));
    // Has to hold before the next lines reach into the optional.
    ASSERT_TRUE(host->current().has_value());
    EXPECT_EQ(host->current()->text, QStringLiteral("คัดลอกลิงก์สมัคร Beam แล้ว"));
    EXPECT_EQ(host->current()->durationMs, 4000);
}
