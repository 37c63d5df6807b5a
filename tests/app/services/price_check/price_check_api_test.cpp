/*
 * Drives PriceCheckApi::fetch against a scripted loopback HTTP server and checks both the request
 * it sends and the message of the PriceCheckError it raises. Replies are queued on `function`
 * before a call, awaitReal runs the call to its end, and fetchFailure turns the outcome into a
 * text that can be compared. The time-out runs on the fixture's clock, which moves only when a
 * test advances it.
 */
#include "app/services/price_check/price_check_api.h"

#include "app/services/price_check/price_check_link.h"
#include "platform/http/http_client.h"
#include "price_check_test_support.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;
using Reply = LoopbackHttpServer::Reply;

namespace {

// Expected both when no answer arrives and when an answer arrives that cannot be read.
const QString kConnection = QStringLiteral("เชื่อมต่อไม่ได้ กรุณาตรวจอินเทอร์เน็ตแล้วลองใหม่");
const QString kToken = QStringLiteral("s3cr3t-tok");
// Expected when an error answer is a readable object but its message is absent or null.
const QString kRetry = QStringLiteral("ยังเช็กราคาไม่ได้ กรุณาลองใหม่");

using Options = PriceCheckApi::FetchOptions;

class PriceCheckApiTest : public PriceCheckTest {
protected:
    // Gives the error's message, or a marker text when fetch completes, so that a missing
    // exception fails the caller's comparison instead of passing unnoticed.
    QString fetchFailure(Options options = {}) {
        try {
            awaitReal(api.fetch(shop, kToken, options));
        } catch (const PriceCheckError& e) {
            return e.message();
        }
        return QStringLiteral("(answered)");
    }
};

}  // namespace

TEST_F(PriceCheckApiTest, SendsExactlyTheMembersOfTheRequestKind) {
    struct Case {
        const char* name;
        Options options;
        const char* body;
    };
    // Options are filled in the order barcode, publicStoreId, shortCode. With empty options the
    // shop and token are sent; a public id or a short code replaces both, so the token must not
    // appear in those bodies.
    const Case cases[] = {
        {"by store id", {}, R"({"storeId":"0812345678","token":"s3cr3t-tok"})"},
        {"by store id with barcode",
         {QStringLiteral("885"), {}, {}},
         R"({"storeId":"0812345678","token":"s3cr3t-tok","barcode":"885"})"},
        {"by short code",
         {{}, {}, QStringLiteral("AbCdEfGh12345678")},
         R"({"shortCode":"AbCdEfGh12345678"})"},
        {"public id wins over short code",
         {QStringLiteral("885"), QStringLiteral("0899999999"), QStringLiteral("AbCdEfGh12345678")},
         R"({"publicStoreId":"0899999999","barcode":"885"})"},
    };
    for (const Case& c : cases) {
        function.enqueue(Reply::json(200, R"({"shopName":"ร้านดี","product":null})"));
        const Json answer = awaitReal(api.fetch(shop, kToken, c.options));
        EXPECT_EQ(answer["shopName"], "ร้านดี") << c.name;
        // The server keeps earlier requests, so the last one belongs to this case.
        const auto& seen = function.requests().back();
        EXPECT_EQ(seen.method, "POST") << c.name;
        EXPECT_EQ(seen.path, QStringLiteral("/priceCheckApi")) << c.name;
        EXPECT_EQ(seen.header("Content-Type").value_or(""), "application/json") << c.name;
        // Member order too: the body is compared as text.
        EXPECT_EQ(seen.body, QByteArray(c.body)) << c.name;
    }
}

TEST_F(PriceCheckApiTest, AnswersOtherThan200RaiseTheFunctionsMessage) {
    function.enqueue(Reply::json(404, R"({"message":"ไม่พบร้าน"})"));
    EXPECT_EQ(fetchFailure(), QStringLiteral("ไม่พบร้าน"));
    function.enqueue(Reply::json(404, R"({"error":"x"})"));
    EXPECT_EQ(fetchFailure(), kRetry);
    function.enqueue(Reply::json(503, R"({"message":null})"));
    EXPECT_EQ(fetchFailure(), kRetry);
    // Answers this client cannot read.
    function.enqueue(Reply::json(500, R"({"message":42})"));
    // A message of the wrong type makes the whole answer unreadable; it does not fall back to the
    // retry text as null does.
    EXPECT_EQ(fetchFailure(), kConnection);
    function.enqueue(Reply::json(200, R"([{"shopName":"list"}])"));
    EXPECT_EQ(fetchFailure(), kConnection);
    function.enqueue(Reply::json(200, "<html>"));
    EXPECT_EQ(fetchFailure(), kConnection);
    function.enqueue(Reply::json(404, ""));
    // An empty body is not JSON, so even a 404 ends in the connection message.
    EXPECT_EQ(fetchFailure(), kConnection);
}

TEST_F(PriceCheckApiTest, NetworkFailuresAndRefusedShopsRaiseTheConnectionMessage) {
    // The server takes the request but never answers, which leaves the time-out as the way for
    // this call to end.
    function.enqueue(Reply::hanging());
    auto pending = startTask(api.fetch(shop, kToken));
    ASSERT_TRUE(function.waitForRequests(1));
    // One millisecond before the limit the call must still be waiting; the next one ends it.
    cloud.fixture->time.advance(PriceCheckApi::kTimeoutMs - 1);
    EXPECT_FALSE(pending->done);
    cloud.fixture->time.advance(1);
    ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
    try {
        std::rethrow_exception(pending->error);
    } catch (const PriceCheckError& e) {
        EXPECT_EQ(e.message(), kConnection);
    }

    // Same context, but a base address whose port refuses connections.
    PriceCheckApi refused(
        cloud.ctx(), QStringLiteral("http://127.0.0.1:%1").arg(LoopbackHttpServer::refusedPort()));
    try {
        awaitReal(refused.fetch(shop, kToken));
        ADD_FAILURE() << "answered";
    } catch (const PriceCheckError& e) {
        EXPECT_EQ(e.message(), kConnection);
    }

    const QString local = QStringLiteral("0822222222");
    cloud.makeDeviceOnly(local);
    // The device-only shop is tried as the public id first and as the calling store after that.
    // The request count must not move for either.
    const qsizetype before = function.requests().size();
    EXPECT_EQ(fetchFailure({{}, local, {}}), kConnection);
    try {
        awaitReal(api.fetch(local, kToken));
    } catch (const PriceCheckError& e) {
        EXPECT_EQ(e.message(), kConnection);
    }
    EXPECT_EQ(function.requests().size(), size_t(before)) << "nothing sent for a device-only shop";
    // The log names the failure, never the token or the address.
    for (const QString& line : log.lines()) {
        EXPECT_FALSE(line.contains(kToken)) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("127.0.0.1"))) << line.toStdString();
    }
}
