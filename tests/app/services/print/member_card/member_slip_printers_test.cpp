// Member cards and points slips: the bytes through the real transport to
// the loopback printer, the refusals and limits on virtual time, and the
// points slip's lines through a recording ticket.

#include <gtest/gtest.h>

#include "app/domain/build_settings.h"
#include "app/services/print/member_card_slip_printer.h"
#include "app/services/print/member_points_slip_printer.h"
#include "member_card_support.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"
#include "support/fake_escpos_printer.h"
#include "tests/app/services/print/receipt_slip_support.h"

// Last: its error macros would clash with our own error names.
#include "support/zxing_read.h"

namespace korvanta {
namespace {

using testing::answerLink;
using testing::cardMember;
using testing::decodeEscPos;
using testing::FakeEscPosPrinter;
using testing::finish;
using testing::kLink;
using testing::RecordingSink;
using testing::Started;

// Works on the picture rebuilt from the bytes the printer received, so a successful read covers
// the raster encoding as well as the drawing. Nothing found gives an empty string.
QString readSlipBarcode(const QImage& picture, ZXing::BarcodeFormat format) {
    const QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
    ZXing::DecodeHints hints;
    hints.setFormats(format);
    const ZXing::Result r =
        ZXing::ReadBarcode(ZXing::ImageView(gray.constBits(), gray.width(), gray.height(),
                                            ZXing::ImageFormat::Lum, int(gray.bytesPerLine())),
                           hints);
    return r.isValid() ? QString::fromStdWString(r.text()) : QString();
}

// Takes the completer by value, so the waiting coroutine holds its own copy. It stays suspended
// until the fixture completes the original, which relies on copies sharing one outcome.
QCoro::Task<QString> neverAnswers(platform::Completer<QString> c) { co_return co_await c; }
QCoro::Task<void> neverSends(platform::Completer<void> c) { co_await c; }

// The member id matches the one cardMember gives, as a slip is refused when the two differ. The
// spaces around the staff name are deliberate: the expected slip line has them trimmed.
MemberPointsEvent pointsEvent(int before, int after) {
    MemberPointsEvent e;
    e.id = QStringLiteral("pe-7");
    e.memberId = QStringLiteral("m-1");
    e.storeId = QStringLiteral("0812345678");
    e.before = before;
    e.after = after;
    e.createdAt = platform::DateTime::local(2026, 12, 14, 9, 5);
    e.staffName = QStringLiteral(" สมศรี ");
    e.reason = QStringLiteral("แลกของรางวัล");
    e.source = QStringLiteral("sale");
    return e;
}

// Through the transport to a printer on this machine.
class MemberSlipWire : public ::testing::Test {
protected:
    // The order of these members matters, since each is initialised from those above it: the
    // context from the clock, the settings from the printer's address, and the two slip printers
    // from the context and the preparer.
    platform::SystemTimeSource time;
    platform::EngineContext ctx{time};
    FakeEscPosPrinter printer;
    ShopSettings settings = [this] {
        ShopSettings s = testing::shop();
        s.slipPrinter.device = printer.device();
        return s;
    }();
    MemberLinkPreparer preparer = [](Member) { return answerLink(kLink); };
    MemberCardSlipPrinter cards{ctx, transportSlipSender(ctx), preparer};
    MemberPointsSlipPrinter slips{ctx, transportSlipSender(ctx)};

    testing::DecodedEscPos printedCard() {
        finish(cards.print(cardMember(), settings));
        EXPECT_TRUE(printer.waitForClosed(1));
        const QList<QByteArray> jobs = printer.received();
        // With no job received this gives an empty result, because last() must not be called on an
        // empty list.
        return jobs.isEmpty() ? testing::DecodedEscPos{} : decodeEscPos(jobs.last());
    }
};

TEST_F(MemberSlipWire, ACardIsPrintedDotForDotAtThePaperWidth) {
    for (const auto& [paper, dots] :
         {std::pair{SlipPaperSize::mm58, 384}, std::pair{SlipPaperSize::mm80, 576}}) {
        settings.slipPrinter.paperSize = paper;
        settings.slipPrinter.cutAfterPrint = paper == SlipPaperSize::mm80;
        // The number of jobs so far tells which connection to wait for. Only when one more has
        // closed is last() sure to be this round's ticket and complete.
        const QList<QByteArray> before = printer.received();
        finish(cards.print(cardMember(), settings));
        ASSERT_TRUE(printer.waitForClosed(int(before.size()) + 1));
        const QByteArray bytes = printer.received().last();
        const testing::DecodedEscPos d = decodeEscPos(bytes);
        EXPECT_TRUE(d.onlyKnown);
        EXPECT_TRUE(bytes.startsWith(QByteArray::fromHex("1b401b61001b32"))) << dots;
        EXPECT_TRUE(bytes.endsWith(settings.slipPrinter.cutAfterPrint
                                       ? QByteArray::fromHex("1d564200")
                                       : QByteArray::fromHex("1b4a0c")))
            << dots;
        // Bytes 4 and 5 of the raster command hold the row width in bytes, low byte first: 384 / 8
        // = 48 and 576 / 8 = 72. Each raster command is checked, as a tall picture may be sent in
        // several strips.
        for (const testing::EscPosCommand& c : d.commands)
            if (c.name == QLatin1String("GS v 0"))
                EXPECT_EQ(quint8(c.bytes[4]) + 256 * quint8(c.bytes[5]), dots / 8);
        // An assertion that stops the test here, since reading codes from a picture of the wrong
        // width would just add misleading failures.
        ASSERT_EQ(d.image.width(), dots);
        EXPECT_EQ(readSlipBarcode(d.image, ZXing::BarcodeFormat::QRCode), kLink) << dots;
        EXPECT_EQ(readSlipBarcode(d.image, ZXing::BarcodeFormat::Code128),
                  QStringLiteral("0812345678"))
            << dots;
    }
}

// The card comes out the same at either font setting, while the points slip follows it.
TEST_F(MemberSlipWire, TheCardKeepsItsScaleWhileThePointsSlipGrows) {
    const QImage normal = printedCard().image;
    settings.slipPrinter.fontScale = SlipFontScale::xlarge;
    const QImage xlarge = printedCard().image;
    EXPECT_EQ(xlarge, normal);

    // Reads the fixture's settings at the time of each call, so changing the font scale between
    // two calls is enough to compare heights.
    const auto slipHeight = [this] {
        const int before = int(printer.received().size());
        EXPECT_TRUE(finish(slips.print(pointsEvent(95, 120), cardMember(), settings)));
        EXPECT_TRUE(printer.waitForClosed(before + 1));
        return decodeEscPos(printer.received().last()).image.height();
    };
    const int large = slipHeight();
    settings.slipPrinter.fontScale = SlipFontScale::normal;
    // Asks for more than a tenth of extra height: if the normal slip is 1000 dots high, the large
    // one must pass 1100. Rounding alone can't satisfy that.
    EXPECT_GT(large, slipHeight() * 1.1);
}

TEST_F(MemberSlipWire, RefusalsComeBeforeAnyWork) {
    int prepared = 0;
    int sent = 0;
    MemberCardSlipPrinter countedCards(
        ctx,
        [&sent](PrinterDeviceConfig, QByteArray) {
            ++sent;
            return []() -> QCoro::Task<void> { co_return; }();
        },
        [&prepared](Member) {
            ++prepared;
            return answerLink(kLink);
        });
    MemberPointsSlipPrinter countedSlips(ctx, [&sent](PrinterDeviceConfig, QByteArray) {
        ++sent;
        return []() -> QCoro::Task<void> { co_return; }();
    });
    const auto cardRefusal = [&](const ShopSettings& s, const Member& m) {
        // The outcome is read at once, without turning the event loop. A refusal must therefore be
        // raised before the task first suspends; a task that got past its checks would give an
        // empty message and fail the comparison.
        Started<void> run(countedCards.print(m, s));
        return run.stateMessage();
    };
    const auto slipRefusal = [&](const ShopSettings& s) {
        Started<bool> run(countedSlips.print(pointsEvent(1, 2), cardMember(), s));
        return run.stateMessage();
    };

    // Each case changes a copy, which leaves the fixture's settings valid for the cases that
    // follow.
    ShopSettings off = settings;
    off.slipPrinter.device.enabled = false;
    // A switched-off printer is named before a bad phone.
    EXPECT_EQ(cardRefusal(off, cardMember(QStringLiteral("123"))),
              QStringLiteral("กรุณาเปิดและตั้งค่าเครื่องพิมพ์สลิปที่อุปกรณ์เชื่อมต่อ"));
    EXPECT_EQ(slipRefusal(off), QStringLiteral("กรุณาเปิดและตั้งค่าเครื่องพิมพ์สลิปที่อุปกรณ์เชื่อมต่อ"));

    ShopSettings bluetooth = settings;
    bluetooth.slipPrinter.device.linkType = PrinterLinkType::bluetooth;
    EXPECT_EQ(cardRefusal(bluetooth, cardMember()),
              QStringLiteral("พิมพ์บัตรสมาชิกผ่าน USB หรือ LAN เท่านั้น"));
    EXPECT_EQ(slipRefusal(bluetooth), QStringLiteral("พิมพ์สลิปผ่าน USB หรือ LAN เท่านั้น"));

    // Here the printer settings are good, so the phone is the one thing left to refuse.
    EXPECT_EQ(cardRefusal(settings, cardMember(QStringLiteral("12345678"))),
              QStringLiteral("กรุณาแก้ไขเบอร์โทรสมาชิกให้ถูกต้องก่อนพิมพ์บัตร"));
    EXPECT_EQ(prepared, 0);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(printer.accepted(), 0);
}

// USB is among the links the card printer accepts, so its own check lets this through. The message
// expected here is the transport's and shows that its error reaches the caller unchanged.
TEST_F(MemberSlipWire, AUsbPrinterFailsInTheTransport) {
    settings.slipPrinter.device.linkType = PrinterLinkType::usb;
    try {
        finish(cards.print(cardMember(), settings));
        FAIL() << "expected the transport's refusal";
    } catch (const platform::StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("USB พิมพ์ได้เฉพาะบน Android"));
    }
}

// The limits on virtual time, with collaborators that never answer.
class MemberSlipLimits : public ::testing::Test {
protected:
    // Moves when a test advances it, so limits of many seconds are reached in a moment of real
    // time.
    platform::VirtualTimeSource time;
    platform::EngineContext ctx{time};
    ShopSettings settings = testing::shop();
    platform::Completer<QString> link;
    platform::Completer<void> sending;

    // A destructor's body runs before the members are destroyed, so the clock and the context are
    // still there when the hanging tasks are released.
    ~MemberSlipLimits() override {
        // Let the abandoned work end before the engine goes.
        link.complete(kLink);
        sending.complete();
    }

    // Held by shared pointer because the sender keeps a copy of it, and that sender is copied into
    // the printers and may be called from a task that is still running.
    std::shared_ptr<int> sends = std::make_shared<int>(0);
    SlipSender hangingSender() {
        platform::Completer<void> c = sending;
        std::shared_ptr<int> n = sends;
        // Counts the call before returning the pending task, so the counter tells that a send has
        // begun, not that it ended.
        return [c, n](PrinterDeviceConfig, QByteArray) {
            ++*n;
            return neverSends(c);
        };
    }
    // Tickets are built partly on a worker, in real time.
    void waitForSends(int n) {
        // Virtual time stands still in this loop, so none of the send limit is used up however
        // long the worker takes.
        QDeadlineTimer deadline(20000);
        while (*sends < n && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(1);
        }
        // Exact on purpose: a repeated send fails as well as a missing one. In a helper, ASSERT
        // leaves just the helper, and the calling test goes on.
        ASSERT_EQ(*sends, n);
    }
    SlipSender instantSender() {
        return [](PrinterDeviceConfig, QByteArray) -> QCoro::Task<void> {
            return []() -> QCoro::Task<void> { co_return; }();
        };
    }
    template <typename T>
    void runUntil(const Started<T>& run, qint64 ms) {
        // Advances in steps of 100 ms and turns the event loop after each, so that continuations
        // can run and set new timers before the clock moves again. It stops early once the task is
        // done. An uneven span is rounded up: 150 ms takes two steps, 200 ms in all.
        for (qint64 t = 0; t < ms && !run.done(); t += 100) {
            time.advance(100);
            QCoreApplication::processEvents();
        }
    }
};

TEST_F(MemberSlipLimits, ALinkThatNeverComesEndsAtTwentySeconds) {
    platform::Completer<QString> c = link;
    MemberCardSlipPrinter cards(ctx, instantSender(), [c](Member) { return neverAnswers(c); });
    Started<void> run(cards.print(cardMember(), settings));
    // Stops 200 ms before the limit, where the task must still be waiting. The 400 ms that follow
    // end 200 ms beyond it, so the limit is pinned from both sides.
    runUntil(run, MemberCardPrintLimits::kPrepareMs - 200);
    EXPECT_FALSE(run.done());
    runUntil(run, 400);
    ASSERT_TRUE(run.done());
    EXPECT_EQ(run.stateMessage(),
              QStringLiteral("สร้าง QR บัตรสมาชิกไม่สำเร็จ กรุณาตรวจอินเทอร์เน็ตแล้วลองใหม่"));
}

// The preparer fails with a TimeoutError of its own, the same type a time limit might raise. It
// must reach the caller as it is and not be reworded into the message for a link that never came.
TEST_F(MemberSlipLimits, APreparersOwnFailurePassesThrough) {
    MemberCardSlipPrinter cards(ctx, instantSender(), [](Member) -> QCoro::Task<QString> {
        return []() -> QCoro::Task<QString> {
            throw platform::TimeoutError(15000, QStringLiteral("เชื่อมต่อไม่สำเร็จ"));
            // Not reached, but a co_return is what makes this lambda a coroutine. Without it the
            // exception would leave the call itself instead of being stored in the task.
            co_return QString();
        }();
    });
    Started<void> run(cards.print(cardMember(), settings));
    runUntil(run, 1000);
    ASSERT_TRUE(run.done());
    EXPECT_TRUE(run.timedOut());
}

// Both printers wait on the same fixture completer and the same clock, so one run of virtual time
// covers the two of them.
TEST_F(MemberSlipLimits, APrinterThatNeverAnswersEndsAtSixtySeconds) {
    MemberCardSlipPrinter cards(ctx, hangingSender(), [](Member) { return answerLink(kLink); });
    Started<void> card(cards.print(cardMember(), settings));
    MemberPointsSlipPrinter slips(ctx, hangingSender());
    Started<bool> slip(slips.print(pointsEvent(1, 2), cardMember(), settings));
    // Both sends must have begun before the clock moves. Otherwise the time advanced below would
    // pass while a ticket is still being built, and the send limit would start late.
    waitForSends(2);
    runUntil(card, MemberCardPrintLimits::kSendMs - 1000);
    EXPECT_FALSE(card.done());
    EXPECT_FALSE(slip.done());
    runUntil(card, 2000);
    // The run above ends as soon as the card is done, which may be before the slip has timed out
    // too. This gives the slip its remaining steps.
    runUntil(slip, 1000);
    EXPECT_EQ(card.stateMessage(),
              QStringLiteral("เครื่องพิมพ์ไม่ตอบกลับ กรุณาตรวจว่าบัตรออกแล้วหรือไม่ก่อนกดพิมพ์ซ้ำ"));
    EXPECT_EQ(slip.stateMessage(), QStringLiteral("เครื่องพิมพ์ไม่ตอบกลับ กรุณาตรวจสลิปก่อนกดพิมพ์ซ้ำ"));
}

// Writes into a recording ticket, so wording, order and style can be compared as text without
// drawing or sending anything.
QStringList slipLines(const MemberPointsEvent& event, const Member& member,
                      const ShopSettings& settings) {
    RecordingSink sink;
    finish(MemberPointsSlipPrinter::write(sink, event, member, settings));
    return sink.elements;
}

TEST(MemberPointsSlip, LinesFollowTheChange) {
    ShopSettings settings = testing::shop();
    const QStringList lines = slipLines(pointsEvent(120, 95), cardMember(), settings);
    // The whole list is compared, so an extra, missing or moved line fails. The change is after
    // minus before, 95 - 120 = -25. The hour is padded to 09:05 and the year stays Gregorian,
    // although the text is Thai.
    EXPECT_EQ(lines, (QStringList{
                         "text ร้านป้าแป๋ว /title 800 c",
                         "text ใบรายการแต้มสมาชิก /body 700 c",
                         "rule",
                         "text เลขรายการ pe-7 /detail 500 l",
                         "text วันที่ 14/12/2026 09:05 /detail 500 l",
                         "text สมาชิก สมชาย ใจดี /body 500 l",
                         "text เบอร์สมาชิก 081-234-5678 /detail 500 l",
                         "text พนักงาน สมศรี /detail 500 l",
                         "text ประเภทรายการ จากการขาย /detail 500 l",
                         "rule",
                         "pair แต้มก่อนรายการ = 120 แต้ม /body 500 700",
                         "pair ตัดแต้ม = -25 แต้ม /body 700 700",
                         "pair แต้มคงเหลือ = 95 แต้ม /total 800 700",
                         "text เหตุผล แลกของรางวัล /detail 500 l",
                         "rule",
                         "text เก็บสลิปไว้ตรวจสอบรายการแต้ม /detail 500 c",
                     }));

    // The sign of the difference picks the label. A rise carries a plus, 120 - 95 = +25, and no
    // change has a label of its own with a bare 0.
    const struct {
        int before, after;
        QString line;
    } changes[] = {
        {95, 120, "pair เพิ่มแต้ม = +25 แต้ม /body 700 700"},
        {120, 120, "pair ปรับแต้ม = 0 แต้ม /body 700 700"},
        {0, 1, "pair เพิ่มแต้ม = +1 แต้ม /body 700 700"},
    };
    for (const auto& c : changes)
        EXPECT_TRUE(
            slipLines(pointsEvent(c.before, c.after), cardMember(), settings).contains(c.line))
            << c.line.toStdString();
}

// Blank means spaces as well as a missing value. The shop name falls back to the app's name and
// the member's name to the phone, while the reason and staff lines are left out rather than
// printed empty.
TEST(MemberPointsSlip, BlankFieldsFallBackOrDrop) {
    ShopSettings settings = testing::shop();
    settings.shopName = QStringLiteral("  ");
    MemberPointsEvent event = pointsEvent(1, 2);
    event.reason = QStringLiteral("  ");
    event.staffName = std::nullopt;
    event.source = QStringLiteral("manual");
    const QStringList lines =
        slipLines(event, cardMember(QStringLiteral("0899999999"), QStringLiteral(" ")), settings);
    EXPECT_EQ(lines.first(),
              QStringLiteral("text %1 /title 800 c").arg(QLatin1String(settings::kAppName)));
    EXPECT_TRUE(lines.contains("text สมาชิก 0899999999 /body 500 l"));
    EXPECT_TRUE(lines.contains("text ประเภทรายการ แก้ไขโดยร้าน /detail 500 l"));
    for (const QString& l : lines) {
        EXPECT_FALSE(l.startsWith("text เหตุผล")) << l.toStdString();
        EXPECT_FALSE(l.startsWith("text พนักงาน")) << l.toStdString();
    }
    // Two sources that no event in these tests carries, so their labels are asked for directly.
    EXPECT_EQ(MemberPointsSlipPrinter::sourceLabel("import"), QStringLiteral("นำเข้าไฟล์"));
    EXPECT_EQ(MemberPointsSlipPrinter::sourceLabel("adjust"), QStringLiteral("ปรับแต้ม"));

    settings.printLogoOnSlip = true;
    settings.logoBytes = QByteArray("logo");
    const QStringList withLogo = slipLines(event, cardMember(), settings);
    // The logo comes ahead of the shop name, which was the first element without it.
    EXPECT_EQ(withLogo.first(), QStringLiteral("picture"));
}

// The event names m-9 and the member is m-1. Stopping here keeps one member's points from being
// printed under another's name.
TEST(MemberPointsSlip, AnotherMembersEventIsRefusedBeforeAnyTicket) {
    MemberPointsEvent event = pointsEvent(1, 2);
    event.memberId = QStringLiteral("m-9");
    try {
        finish(MemberPointsSlipPrinter::build(event, cardMember(), testing::shop()));
        FAIL() << "expected a refusal";
    } catch (const platform::StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("รายการแต้มไม่ตรงกับสมาชิก"));
    }
}

}  // namespace
}  // namespace korvanta
