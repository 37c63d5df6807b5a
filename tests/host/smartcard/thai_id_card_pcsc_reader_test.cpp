/*
 * Tests the Thai ID card reader against a scripted card. A test puts replies into a Card,
 * ReplayLink plays them back and records each command, and the checks compare the commands sent
 * and the answer returned. Reads through the channel drive the link off the test's thread, with
 * limits counted on the fixture's hand-moved clock. The dialogue and readData are also run
 * directly on the test's thread with NoLimits. Only the last test goes to the machine's own PC/SC
 * service, and it skips when there is none.
 */
#include "host/smartcard/thai_id_card_pcsc_reader.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <condition_variable>
#include <mutex>

#include "app/services/hardware/thai_id_card_reader_service.h"
#include "platform/channels/method_channel.h"
#include "support/await_helper.h"
#include "support/engine_fixture.h"

using namespace korvanta;
using platform::ChannelValue;

namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

const QString kReadFailed = QStringLiteral("อ่านบัตรไม่สำเร็จ — เสียบบัตรให้แน่นแล้วลองใหม่");
// SELECT by application identifier: 08 is the number of identifier bytes that follow, A0 00 00 00
// 54 48 00 01.
const char* const kSelect = "00A4040008A000000054480001";
// In both read commands bytes three and four are the offset and the last two the length. The id is
// 0x0D = 13 bytes at 4; the name is 0x64 = 100 bytes at 0x11 = 17, right behind it.
const char* const kReadId = "80B0000402000D";
const char* const kReadName = "80B00011020064";
// "1101700203451" and "นาย#สมชาย##ใจดี" padded with spaces to 100 bytes.
const QByteArray kIdBytes = hex("31 31 30 31 37 30 30 32 30 33 34 35 31");
QByteArray nameBytes() {
    // The parts of the name are divided by 0x23, a #. An empty part leaves two in a row, and the
    // reader is expected to turn them into a single space.
    return hex("B9 D2 C2 23 CA C1 AA D2 C2 23 23 E3 A8 B4 D5").leftJustified(100, ' ');
}

// What the card and the service do, shared by the test and every link it
// makes. A reply of "hang" never comes until the link is cancelled.
struct Card {
    // Held around replies, sent, hanging and cancelled, because a channel read calls transmit on
    // another thread while the test waits or looks.
    std::mutex mutex;
    std::condition_variable changed;
    bool service = true;
    // A function rather than a list, so a test can count the looks and change the answer from one
    // to the next.
    std::function<QStringList()> readers = [] {
        return QStringList{QStringLiteral("Test Reader")};
    };
    CardPresence presence = CardPresence::present;
    bool connects = true;
    // A command with no entry and one stored as nullopt both come back as no reply.
    QHash<QByteArray, std::optional<QByteArray>> replies;  // by command
    QList<QByteArray> sent;
    bool hanging = false;
    bool cancelled = false;

    void answer(const char* command, std::optional<QByteArray> reply) {
        std::lock_guard lock(mutex);
        // Replaces an earlier reply to the same command, so a test can load standard() and then
        // spoil a single step.
        replies.insert(hex(command), std::move(reply));
    }
    void standard() {
        // A reply of 61 xx says that xx bytes are waiting, and 00 C0 00 00 xx fetches them: 61 0D
        // leads to 00C000000D. Nothing is scripted for fetching the 0A bytes after SELECT, since
        // the reader does not ask for them.
        answer(kSelect, hex("61 0A"));
        answer(kReadId, hex("61 0D"));
        answer("00C000000D", kIdBytes + hex("90 00"));
        answer(kReadName, hex("61 64"));
        answer("00C0000064", nameBytes() + hex("90 00"));
    }
    QStringList sentHex() {
        std::lock_guard lock(mutex);
        QStringList out;
        for (const QByteArray& c : sent) out.append(QString::fromLatin1(c.toHex(' ').toUpper()));
        return out;
    }
};

const QByteArray kHang = QByteArrayLiteral("hang");

class ReplayLink final : public SmartCardLink {
public:
    explicit ReplayLink(std::shared_ptr<Card> card) : card_(std::move(card)) {}
    bool establish() override { return card_->service; }
    std::optional<QStringList> listReaders() override {
        if (!card_->service) return std::nullopt;
        return card_->readers();
    }
    CardPresence presence(const QString&) override { return card_->presence; }
    bool connectExclusive(const QString&) override { return card_->connects; }
    std::optional<QByteArray> transmit(const QByteArray& command) override {
        std::unique_lock lock(card_->mutex);
        card_->sent.append(command);
        const std::optional<QByteArray> reply = card_->replies.value(command, std::nullopt);
        if (reply != kHang) return reply;
        card_->hanging = true;
        card_->changed.notify_all();
        // Waiting lets go of the mutex, so the test can take it to see hanging and cancel can take
        // it to set the flag.
        card_->changed.wait(lock, [this] { return cancelled_; });
        card_->hanging = false;
        return std::nullopt;
    }
    void disconnect() override {}
    void cancel() override {
        // The flag changes under the lock, so it cannot slip in between the check in transmit and
        // its going to sleep, which would lose the wake-up.
        std::lock_guard lock(card_->mutex);
        cancelled_ = true;
        card_->cancelled = true;
        card_->changed.notify_all();
    }

private:
    std::shared_ptr<Card> card_;
    // Belongs to this link and not to the shared Card: after a cancelled read, the link made for
    // the next one starts out uncancelled.
    bool cancelled_ = false;
};

// Steps of a dialogue run on the test's own thread: nothing runs out.
struct NoLimits final : CardSteps {
    bool begin(const QString&) override { return true; }
    void end() override {}
};

class PcscReaderTest : public ::testing::Test {
protected:
    PcscReaderTest() {
        card->standard();
        registerThaiIdCardChannel(f.ctx->channels(), reader());
    }
    std::shared_ptr<ThaiIdCardPcscReader> reader(qint64 limitMs = 5000) {
        // The link factory keeps the Card that is current at this moment. When a test later puts a
        // new one into card, the channel still talks to the old one; only links made afterwards
        // from card see the new one.
        auto c = card;
        // Each step may take limitMs, and an empty listing is looked at up to 9 times, 250 ms
        // apart.
        return std::make_shared<ThaiIdCardPcscReader>(
            f.ctx->timers(), [c] { return std::make_unique<ReplayLink>(c); },
            ThaiIdCardReaderTimings{limitMs, 250, 9});
    }
    QCoro::Task<ChannelValue> call(const char* method, ChannelValue args = {}) {
        return f.ctx->channels().invoke(QString::fromLatin1(kThaiIdCardChannel),
                                        QString::fromLatin1(method), std::move(args));
    }
    ChannelValue read(const QString& readerName = QStringLiteral("Test Reader")) {
        return await(
            call("readCard", platform::ChannelMap{{QStringLiteral("readerName"), readerName}}));
    }
    // Runs the whole exchange on the calling thread without a limit, so no reply here may be
    // kHang: nothing would cancel it.
    platform::ChannelMap dialogue() {
        ReplayLink link(card);
        NoLimits steps;
        return ThaiIdCardPcscReader::readOnCard(link, steps, QStringLiteral("Test Reader"));
    }
    static QString messageOf(const ChannelValue& v) {
        return v[QStringLiteral("message")].toText();
    }

    korvanta::testing::EngineFixture f;
    std::shared_ptr<Card> card = std::make_shared<Card>();
};

}  // namespace

TEST_F(PcscReaderTest, ARecordedCardReadsThroughTheChannel) {
    const ChannelValue answer = read();
    EXPECT_EQ(answer[QStringLiteral("ok")], ChannelValue(true));
    EXPECT_EQ(answer[QStringLiteral("nationalId")].toText(), QStringLiteral("1101700203451"));
    EXPECT_EQ(answer[QStringLiteral("firstNameTh")].toText(), QStringLiteral("นาย สมชาย ใจดี"));
    EXPECT_EQ(messageOf(answer), QStringLiteral("อ่านบัตรสำเร็จ"));
    // Each read is followed by its fetch, 13 bytes and then 100, and SELECT by none. The order
    // matters as much as the bytes.
    EXPECT_EQ(card->sentHex(),
              (QStringList{"00 A4 04 00 08 A0 00 00 00 54 48 00 01", "80 B0 00 04 02 00 0D",
                           "00 C0 00 00 0D", "80 B0 00 11 02 00 64", "00 C0 00 00 64"}));

    // The application's service reads the same card end to end.
    ThaiIdCardReaderConfig config;
    config.device.enabled = true;
    const ThaiIdCardData d = await(ThaiIdCardReaderService::instance(*f.ctx).readCard(config));
    EXPECT_EQ(d.nationalId, QStringLiteral("1101700203451"));
    EXPECT_EQ(d.fullNameTh(), QStringLiteral("นาย สมชาย ใจดี"));
}

TEST_F(PcscReaderTest, StatusWordsDecideWhatIsSentNext) {
    // firstReply answers the id read and more holds replies to whatever follows; sent and data are
    // what must come of it.
    struct Case {
        const char* name;
        std::optional<QByteArray> firstReply;
        std::vector<std::pair<const char*, std::optional<QByteArray>>> more;
        QStringList sent;
        std::optional<QByteArray> data;
    };
    // 6C 0E means a wrong length, so the command goes out again with 0E in place of 0D. A bare 90
    // 00 has no data, so the fetch uses the command's own length byte, 0D. The status is the last
    // two bytes and must be exactly 90 00: 90 01 or 62 83 spoils a reply even with 13 good bytes
    // in front.
    const Case cases[] = {
        {"6C resends with its length",
         hex("6C 0E"),
         {{"80B0000402000E", kIdBytes + hex("90 00")}},
         {"80 B0 00 04 02 00 0D", "80 B0 00 04 02 00 0E"},
         kIdBytes},
        {"61 asks for the response",
         hex("61 0D"),
         {{"00C000000D", kIdBytes + hex("90 00")}},
         {"80 B0 00 04 02 00 0D", "00 C0 00 00 0D"},
         kIdBytes},
        {"data with 90 00", kIdBytes + hex("90 00"), {}, {"80 B0 00 04 02 00 0D"}, kIdBytes},
        {"bare 90 00 asks with the command's length",
         hex("90 00"),
         {{"00C000000D", kIdBytes + hex("90 00")}},
         {"80 B0 00 04 02 00 0D", "00 C0 00 00 0D"},
         kIdBytes},
        {"response of a bare 90 00",
         hex("61 0D"),
         {{"00C000000D", hex("90 00")}},
         {"80 B0 00 04 02 00 0D", "00 C0 00 00 0D"},
         std::nullopt},
        {"response not ending 90 00",
         hex("61 0D"),
         {{"00C000000D", kIdBytes + hex("62 83")}},
         {"80 B0 00 04 02 00 0D", "00 C0 00 00 0D"},
         std::nullopt},
        {"90 with another SW2",
         kIdBytes + hex("90 01"),
         {},
         {"80 B0 00 04 02 00 0D"},
         std::nullopt},
        {"error status", hex("6A 82"), {}, {"80 B0 00 04 02 00 0D"}, std::nullopt},
        {"one byte", hex("90"), {}, {"80 B0 00 04 02 00 0D"}, std::nullopt},
        {"no reply", std::nullopt, {}, {"80 B0 00 04 02 00 0D"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Card for each row, so that neither recorded commands nor replies carry over from
        // the row before.
        card = std::make_shared<Card>();
        card->answer(kReadId, c.firstReply);
        for (const auto& [command, reply] : c.more) card->answer(command, reply);
        ReplayLink link(card);
        NoLimits steps;
        EXPECT_EQ(ThaiIdCardPcscReader::readData(link, steps, hex(kReadId)), c.data);
        EXPECT_EQ(card->sentHex(), c.sent);
    }
}

TEST_F(PcscReaderTest, TheDialogueAnswersEveryFailureAsAMap) {
    struct Case {
        const char* name;
        std::function<void(Card&)> setUp;
        QString message;
    };
    // Each row spoils one part of a card that otherwise reads well. The outcome is a map with ok
    // false and a message for the user, not an exception; an empty reader and a vanished one share
    // the same text.
    const Case cases[] = {
        {"SELECT unanswered", [](Card& c) { c.answer(kSelect, std::nullopt); },
         "บัตรนี้ไม่ใช่บัตรประชาชนไทย"},
        {"not a Thai ID card",
         [](Card& c) {
             // Here SELECT is answered with an error status instead of silence, and the text
             // expected is the general read failure, not that of the row above.
             c.answer(kSelect, hex("6A 82"));
             c.answer(kReadId, hex("6A 82"));
         },
         kReadFailed},
        {"card removed during the read", [](Card& c) { c.answer("00C0000064", std::nullopt); },
         kReadFailed},
        {"twelve digits", [](Card& c) { c.answer("00C000000D", kIdBytes.left(12) + hex("90 00")); },
         "อ่านเลขบัตรไม่ครบ 13 หลัก — ลองใหม่อีกครั้ง"},
        {"no card", [](Card& c) { c.presence = CardPresence::empty; }, "ยังไม่ได้เสียบบัตรในเครื่องอ่าน"},
        {"reader gone", [](Card& c) { c.presence = CardPresence::missing; },
         "ยังไม่ได้เสียบบัตรในเครื่องอ่าน"},
        {"exclusive session refused", [](Card& c) { c.connects = false; },
         "อ่านบัตรไม่ได้ — ถอดบัตรแล้วเสียบใหม่ให้สุด"},
        {"reader not listed", [](Card& c) { c.readers = [] { return QStringList{"Other"}; }; },
         "ไม่พบช่องอ่านบัตร — ถอด Hub แล้วเสียบใหม่"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        card = std::make_shared<Card>();
        card->standard();
        c.setUp(*card);
        const platform::ChannelMap answer = dialogue();
        EXPECT_EQ(answer.at(QStringLiteral("ok")), ChannelValue(false));
        EXPECT_EQ(answer.at(QStringLiteral("message")).toText(), c.message);
    }

    // Thai digits in the id become ASCII; an undecodable name is empty.
    card = std::make_shared<Card>();
    card->standard();
    // The Thai digits sit at F0 to F9, so F1 F1 F0 F1 F7 reads 11017. The id is still 13 bytes
    // long and passes the length check.
    card->answer("00C000000D", hex("F1 F1 F0 F1 F7 F0 F0 F2 F0 F3 F4 F5 F1 90 00"));
    // FC has no character in the table, which empties the whole name; the read still counts as
    // good because the id is whole.
    card->answer("00C0000064", hex("B9 D2 C2 FC 20 90 00"));
    const platform::ChannelMap answer = dialogue();
    EXPECT_EQ(answer.at(QStringLiteral("ok")), ChannelValue(true));
    EXPECT_EQ(answer.at(QStringLiteral("nationalId")).toText(), QStringLiteral("1101700203451"));
    EXPECT_EQ(answer.at(QStringLiteral("firstNameTh")).toText(), QString());
}

TEST_F(PcscReaderTest, ThaiTextDecodesByTheTable) {
    // Thai bytes map to their value plus 0xD60: A1 gives U+0E01 and FB gives U+0E5B. The four
    // bytes are the ends of the two defined runs, A1 to DA and DF to FB.
    EXPECT_EQ(ThaiIdCardPcscReader::decodeThaiText(hex("A1 DA DF FB")), QStringLiteral("กฺ฿๛"));
    // Text is trimmed at both ends, and the no-break space counts as white space, so both sides
    // come down to a plain A.
    EXPECT_EQ(ThaiIdCardPcscReader::decodeThaiText(hex("20 41 0D 0A A0")),
              QStringLiteral("A\r\n\u00A0").trimmed());
    // One undefined byte empties the whole text: 41 DC 42 gives nothing, not AB.
    for (const char* bad : {"DB", "DE", "FC", "FF", "41 DC 42"})
        EXPECT_EQ(ThaiIdCardPcscReader::decodeThaiText(hex(bad)), QString()) << bad;
}

TEST_F(PcscReaderTest, AStepThatNeverAnswersEndsAtItsLimitAndTheNextReadWorks) {
    // Blocks the fourth command, after the id has been fetched, so the limit is tried in the
    // middle of a dialogue.
    card->answer(kReadName, kHang);
    auto reading =
        call("readCard", platform::ChannelMap{{QStringLiteral("readerName"), QString()}});
    {
        // The clock must not move before the reader is stuck in transmit, or the limit might run
        // out on an earlier step. Waiting gives up the mutex, which transmit needs to get there.
        std::unique_lock lock(card->mutex);
        ASSERT_TRUE(
            card->changed.wait_for(lock, std::chrono::seconds(10), [&] { return card->hanging; }));
    }
    // The limit counts on the engine's clock once the loop has armed it.
    QCoreApplication::processEvents();
    // Stops 1 ms short of the 5000 ms limit and lets the loop run once; the next millisecond
    // reaches it.
    f.time.advance(4999);
    QCoreApplication::processEvents();
    f.time.advance(1);
    EXPECT_EQ(messageOf(await(std::move(reading))), kReadFailed);
    {
        // The answer alone does not show that the blocked thread was let go. hanging falls only
        // after cancel has woken transmit.
        std::unique_lock lock(card->mutex);
        EXPECT_TRUE(card->changed.wait_for(lock, std::chrono::seconds(10), [&] {
            return !card->hanging;
        })) << "the blocked command was cancelled";
    }
    // Overwrites the hanging reply with the good one, so the second read can run to its end.
    card->standard();
    EXPECT_EQ(read()[QStringLiteral("ok")], ChannelValue(true));
}

TEST_F(PcscReaderTest, ListingLooksAgainForAboutTwoSeconds) {
    // Nothing attached: an empty list after the ninth look.
    int looks = 0;
    card->readers = [&looks] {
        ++looks;
        return QStringList();
    };
    const qint64 start = f.time.elapsedMs();
    EXPECT_TRUE(f.run(call("listDevices")).toList().empty());
    EXPECT_EQ(looks, 9);
    // Nine looks have eight pauses between them, 8 x 250 = 2000 ms, with no pause after the last
    // look.
    EXPECT_EQ(f.time.elapsedMs() - start, 2000);

    // A reader plugged in at 1 s is listed.
    looks = 0;
    card->readers = [&looks] {
        // The fifth look comes after four pauses, 4 x 250 = 1000 ms, and ends the search there.
        return ++looks >= 5 ? QStringList{"ACS ACR39U 00 00"} : QStringList();
    };
    const ChannelValue listed = f.run(call("listDevices"));
    ASSERT_EQ(listed.toList().size(), 1u);
    const ChannelValue& entry = listed.toList().front();
    EXPECT_EQ(entry[QStringLiteral("name")].toText(), QStringLiteral("ACS ACR39U 00 00"));
    // The reader's PC/SC name serves as its identifier too, so it is the value to hand back as
    // readerName.
    EXPECT_EQ(entry[QStringLiteral("identifier")].toText(), QStringLiteral("ACS ACR39U 00 00"));
    EXPECT_EQ(entry[QStringLiteral("hasPermission")], ChannelValue(true));
    EXPECT_EQ(entry[QStringLiteral("smartCard")], ChannelValue(true));

    // No service: an error for the listing, an answer for the read.
    card->service = false;
    // Caught by hand because the code and the message are both checked; returning normally counts
    // as a failure.
    try {
        f.run(call("listDevices"));
        ADD_FAILURE() << "listed without a service";
    } catch (const platform::PlatformError& e) {
        EXPECT_EQ(e.code(), QStringLiteral("smartcard_unavailable"));
        EXPECT_EQ(e.message(),
                  QStringLiteral("แอปเข้าใช้ Smart Card ไม่ได้ — ตรวจว่าบริการ PC/SC (pcscd) ทำงานอยู่"));
    }
    EXPECT_EQ(messageOf(read()), QStringLiteral("เข้าใช้บริการ PC/SC ไม่ได้ — ตรวจว่า pcscd ทำงานอยู่"));
    card->service = true;
    card->readers = [] { return QStringList(); };
    // With no name given and nothing attached, the text speaks of a missing reader device, unlike
    // the one for a named reader that is not listed.
    EXPECT_EQ(messageOf(read(QString())),
              QStringLiteral("ไม่พบเครื่องอ่าน PC/SC — เสียบเครื่องอ่านกับเครื่องก่อน"));
}

TEST(PcscSmartCardLink, TalksToTheMachinesService) {
    auto link = createPcscSmartCardLink();
    if (!link->establish()) GTEST_SKIP() << "no PC/SC service on this machine";
    // An empty list is fine, as the machine may have no reader; only nullopt means that the
    // listing failed.
    EXPECT_TRUE(link->listReaders().has_value());
}
