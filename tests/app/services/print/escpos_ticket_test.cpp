/*
 * Builds tickets and checks what they append, partly as exact bytes but mostly by decoding them
 * into an image and measuring its black dots. The element helpers put one element on a fresh
 * ticket, decodeEscPos() splits the bytes into commands and raster bands, and inkBox() and
 * inkRuns() reduce the picture to edges and printed rows. Asynchronous elements are awaited before
 * the bytes are read. Most expected positions follow from the paper width: 384 or 576 dots, with a
 * margin of 6 or 8 dots on each side.
 */
#include "app/services/print/escpos_ticket.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <set>

#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "support/await_helper.h"
#include "support/fake_escpos_printer.h"
#include "support/zxing_read.h"

namespace korvanta {
namespace {

using testing::DecodedEscPos;
using testing::decodeEscPos;
using testing::isBlack;

// Dots across the paper. Both widths divide by 8, giving raster rows of 48 and 72 whole bytes.
constexpr int k58 = 384;
constexpr int k80 = 576;

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

QByteArray png(const QImage& image) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

QImage filled(int w, int h, QColor color, QImage::Format format = QImage::Format_RGB32) {
    QImage image(w, h, format);
    image.fill(color);
    return image;
}

// Bytes one element appends to an empty ticket.
template <typename F>
QByteArray element(int paperDots, F&& fn, double scale = 1.0) {
    // No beginJob() is called, so the result holds the element's own bytes without the
    // start-of-job commands.
    EscPosTicket ticket(paperDots, scale);
    fn(ticket);
    return ticket.toBytes();
}

// Same as element() for calls that return a task; awaiting it first makes sure the element has
// been appended before toBytes() reads the ticket.
template <typename F>
QByteArray asyncElement(int paperDots, F&& fn, double scale = 1.0) {
    EscPosTicket ticket(paperDots, scale);
    await(fn(ticket));
    return ticket.toBytes();
}

// Edges are inclusive, so a width is right − left + 1. A left edge of −1 means that no ink was
// found.
struct InkBox {
    int left = -1, top = -1, right = -1, bottom = -1;
    bool any() const { return left >= 0; }
};

// Looks at rows y0 up to but not including y1, with a negative y1 meaning the full height.
// Coordinates stay those of the whole image even when only some rows are searched.
InkBox inkBox(const QImage& image, int y0 = 0, int y1 = -1) {
    if (y1 < 0) y1 = image.height();
    InkBox box;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (isBlack(image, x, y)) {
                // The first black dot has to replace the −1 edges; taking a minimum with them
                // would keep −1 for ever.
                if (!box.any()) {
                    box = {x, y, x, y};
                } else {
                    box.left = std::min(box.left, x);
                    box.right = std::max(box.right, x);
                    box.top = std::min(box.top, y);
                    box.bottom = std::max(box.bottom, y);
                }
            }
    return box;
}

bool rowHasInk(const QImage& image, int y) {
    for (int x = 0; x < image.width(); ++x)
        if (isBlack(image, x, y)) return true;
    return false;
}

// Runs of rows with ink: the printed lines of a paragraph.
QList<std::pair<int, int>> inkRuns(const QImage& image) {
    QList<std::pair<int, int>> runs;
    for (int y = 0; y < image.height(); ++y) {
        if (!rowHasInk(image, y)) continue;
        // A row directly below the last run extends it, while a blank row between them starts a
        // new run. Ink in rows 12, 13 and 20 gives {12, 13} and {20, 20}.
        if (!runs.isEmpty() && runs.last().second == y - 1)
            runs.last().second = y;
        else
            runs.append({y, y});
    }
    return runs;
}

// ---- bytes ------------------------------------------------------------------

TEST(EscPosTicketBytes, JobFrameFeedAndCutAreTheTablesCommands) {
    // The job start is ESC @, ESC a 0 and ESC 2. A true argument then adds the cut command GS V 66
    // 0.
    EXPECT_EQ(element(k58,
                      [](EscPosTicket& t) {
                          t.beginJob();
                          t.cut(true);
                      }),
              hex("1b401b61001b321d564200"));
    // With false the paper is not cut; ESC J only feeds it 12 dots (0c).
    EXPECT_EQ(element(k58,
                      [](EscPosTicket& t) {
                          t.beginJob();
                          t.cut(false);
                      }),
              hex("1b401b61001b321b4a0c"));
    // A count of zero or less appends nothing, and a count above 20 is held at 20, which is 14 in
    // hex.
    const std::pair<int, const char*> feeds[] = {{1, "1b6401"}, {0, ""},        {25, "1b6414"},
                                                 {-3, ""},      {20, "1b6414"}, {7, "1b6407"}};
    for (const auto& feed : feeds)
        EXPECT_EQ(element(k58, [&](EscPosTicket& t) { t.feed(feed.first); }), hex(feed.second))
            << feed.first;
    EXPECT_EQ(element(k58, [](EscPosTicket& t) { t.feed(); }), hex("1b6401"));
    // Static, so the drawer can be opened without building a ticket.
    EXPECT_EQ(EscPosTicket::drawerPulse(), hex("1b70001919"));
}

TEST(EscPosTicketBytes, RasterBandsCarryTheRowWidthAndAtMost255Rows) {
    // Ink in the first and last rows keeps every row of the picture.
    auto picture = [](int w, int h) {
        QImage image = filled(w, h, Qt::white);
        QPainter p(&image);
        p.fillRect(0, 0, w, 1, Qt::black);
        p.fillRect(0, h - 1, w, 1, Qt::black);
        return png(image);
    };
    const QByteArray narrow = asyncElement(k58, [&](EscPosTicket& t) {
        return t.logoImage(picture(384, 100), {384, 100, false});
    });
    // An 8-byte header plus 100 rows of 384 / 8 = 48 bytes.
    ASSERT_EQ(narrow.size(), 8 + 4800);
    // The header's last four bytes are the row width in bytes and the row count, low byte first:
    // 3000 is 48 and 6400 is 100.
    EXPECT_EQ(narrow.left(8), hex("1d76300030006400"));

    const QByteArray wide = asyncElement(k80, [&](EscPosTicket& t) {
        return t.logoImage(picture(576, 100), {576, 100, false});
    });
    // Here a row takes 576 / 8 = 72 bytes, hex 48 in the header.
    ASSERT_EQ(wide.size(), 8 + 7200);
    EXPECT_EQ(wide.left(8), hex("1d76300048006400"));

    const DecodedEscPos tall = decodeEscPos(asyncElement(k58, [&](EscPosTicket& t) {
        return t.logoImage(picture(384, 600), {384, 600, false});
    }));
    // 600 rows split into 255 + 255 + 90.
    ASSERT_EQ(tall.bands.size(), 3);
    EXPECT_EQ(tall.bands[0].height(), 255);
    EXPECT_EQ(tall.bands[1].height(), 255);
    EXPECT_EQ(tall.bands[2].height(), 90);
    // The decoder joins the bands again, so the two black rows must turn up at 0 and 599 with the
    // blank middle still between them.
    EXPECT_TRUE(rowHasInk(tall.image, 0));
    EXPECT_TRUE(rowHasInk(tall.image, 599));
    EXPECT_FALSE(rowHasInk(tall.image, 300));
}

TEST(EscPosTicketBytes, Luma179IsInkAnd180IsNot) {
    // Two greys one step apart meet at x = 192, so the threshold has to lie exactly between them.
    QImage image = filled(384, 4, QColor(180, 180, 180));
    QPainter p(&image);
    p.fillRect(0, 0, 192, 4, QColor(179, 179, 179));
    // 0.299·255 + 0.587·100 + 0.114·0 = 134.9: ink; pure blue (29) too.
    p.fillRect(300, 0, 10, 4, QColor(255, 100, 0));
    p.end();
    // The limits equal the picture's own size, so no scaling can blend the two greys before the
    // threshold is applied.
    const DecodedEscPos out = decodeEscPos(asyncElement(k58, [&](EscPosTicket& t) {
        return t.logoImage(png(image), {384, 4, true});
    }));
    ASSERT_EQ(out.bands.size(), 1);
    const QImage& band = out.bands[0];
    EXPECT_TRUE(isBlack(band, 0, 0));
    EXPECT_TRUE(isBlack(band, 191, 3));
    EXPECT_FALSE(isBlack(band, 192, 0));
    EXPECT_FALSE(isBlack(band, 383, 3));
    EXPECT_TRUE(isBlack(band, 305, 2));
}

TEST(EscPosTicketBytes, AWholeTicketHoldsOnlyTheTablesCommands) {
    // Uses text, a rule, a QR code and a picture on one ticket, because a stray command from any
    // of them would reach the printer.
    EscPosTicket ticket(k58, 1.0);
    ticket.beginJob();
    await(ticket.textLine(QStringLiteral("ร้านทดสอบ"), ticket.titleFont(),
                          {TicketAlign::center, 8, 700}));
    await(ticket.pairLine(QStringLiteral("รวม"), QStringLiteral("1,500.50"), ticket.totalFont()));
    ticket.separator();
    await(ticket.twoColumnText(QStringLiteral("ผู้ขาย"), QStringLiteral("ผู้ซื้อ"), 500, 700,
                               ticket.bodyFont()));
    await(ticket.paymentQrPayload(QStringLiteral("00020101021129370016A0000006770101110113")));
    await(ticket.logoImage(png(filled(60, 30, Qt::black))));
    ticket.feed();
    ticket.cut(true);
    const QByteArray bytes = ticket.toBytes();
    const DecodedEscPos out = decodeEscPos(bytes);
    // The decoder must recognise every byte, and the names are then checked against a closed list,
    // so a valid but unplanned command fails as well.
    EXPECT_TRUE(out.onlyKnown);
    const std::set<QString> allowed = {QStringLiteral("ESC @"), QStringLiteral("ESC a"),
                                       QStringLiteral("ESC 2"), QStringLiteral("GS v 0"),
                                       QStringLiteral("ESC d"), QStringLiteral("GS V")};
    for (const auto& c : out.commands) EXPECT_TRUE(allowed.count(c.name)) << c.name.toStdString();
    // The reset has to come first, since it would undo settings sent before it.
    EXPECT_EQ(out.commands.first().name, QStringLiteral("ESC @"));
    EXPECT_EQ(out.commands.last().bytes, hex("1d564200"));
    // Every band is a full row of the paper wide.
    for (const QImage& band : out.bands) EXPECT_EQ(band.width(), 384);
}

// ---- sizes ------------------------------------------------------------------

TEST(EscPosTicketSizes, GeometryAndScaledFontSizes) {
    struct Case {
        int paper;
        double scale;
        double title, body, total, detail;
        int content, qr;
    };
    // Sizes are a base for the paper times the factor: 30 × 1.35 = 40.5 for the 80 mm title. The
    // content width is the paper less both margins, 384 − 12 = 372 or 576 − 16 = 560.
    const Case cases[] = {
        {k58, 1.0, 26, 20, 24, 16, 372, 320},
        {k80, 1.0, 30, 22, 28, 19, 560, 384},
        {k80, 1.35, 40.5, 29.7, 37.8, 25.65, 560, 384},
        {k58, 1.35, 35.1, 27, 32.4, 21.6, 372, 320},
        {k58, 0.85, 22.1, 17, 20.4, 13.6, 372, 320},
        // The factor is clamped to 0.7..1.6, the size to 10..42.
        {k58, 5.0, 41.6, 32, 38.4, 25.6, 372, 320},
        {k80, 5.0, 42, 35.2, 42, 30.4, 560, 384},
        {k58, 0.1, 18.2, 14, 16.8, 11.2, 372, 320},
    };
    for (const Case& c : cases) {
        const EscPosTicket t(c.paper, c.scale);
        const double detailBase = c.paper > 400 ? 19 : 16;
        EXPECT_NEAR(t.titleFont(), c.title, 1e-9) << c.paper << " " << c.scale;
        EXPECT_NEAR(t.bodyFont(), c.body, 1e-9) << c.paper << " " << c.scale;
        EXPECT_NEAR(t.totalFont(), c.total, 1e-9) << c.paper << " " << c.scale;
        EXPECT_NEAR(t.scaled(detailBase), c.detail, 1e-9) << c.paper << " " << c.scale;
        EXPECT_EQ(t.contentWidth(), c.content);
        EXPECT_EQ(t.paymentQrDots(), c.qr);
    }
    // 4 lies below the smallest size, so it is raised to 10.
    EXPECT_NEAR(EscPosTicket(k58, 1.0).scaled(4), 10, 1e-9);
    EXPECT_EQ(EscPosTicket::paperDotsOf(SlipPaperSize::mm58), 384);
    EXPECT_EQ(EscPosTicket::paperDotsOf(SlipPaperSize::mm80), 576);
    EXPECT_EQ(EscPosTicket::scaleOf(SlipFontScale::small), 0.85);
    EXPECT_EQ(EscPosTicket::scaleOf(SlipFontScale::xlarge), 1.35);
    // A NaN fails every comparison, so clamping cannot be relied on to bring it into range; it is
    // refused instead.
    EXPECT_THROW(EscPosTicket(k58, std::nan("")), platform::ArgumentError);
    EscPosTicket t(k58, 1.0);
    EXPECT_THROW(await(t.textLine(QStringLiteral("x"), INFINITY)), platform::ArgumentError);
    const QString x = QStringLiteral("x");
    // A size passed directly is not pulled into the 10 to 42 range as scaled() does. It is
    // accepted up to 512 and refused above, as the 513 and 512 cases show.
    EXPECT_THROW(await(t.textLine(x, 2e9)), platform::ArgumentError);
    EXPECT_THROW(await(t.pairLine(x, x, 513)), platform::ArgumentError);
    EXPECT_THROW(await(t.twoColumnText(x, x, 500, 500, 2e9)), platform::ArgumentError);
    EXPECT_NO_THROW(await(t.textLine(x, 512)));
}

// ---- text -------------------------------------------------------------------

TEST(EscPosTicketText, BlankTextAppendsNothing) {
    EscPosTicket t(k58, 1.0);
    await(t.textLine(QStringLiteral("   \n\t "), 20));
    await(t.twoColumnText(QStringLiteral("  "), QString(), 500, 500, 20));
    // Not even an empty band is sent, so blank fields take up no paper.
    EXPECT_TRUE(t.toBytes().isEmpty());
}

TEST(EscPosTicketText, AlignmentPlacesTheInkOnTheContentWidth) {
    // Prints the same text with one alignment and returns the edges of its ink on the full paper
    // width.
    auto box = [](TicketAlign align) {
        const DecodedEscPos out = decodeEscPos(asyncElement(k58, [&](EscPosTicket& t) {
            return t.textLine(QStringLiteral("ปม 123"), 20, {align});
        }));
        EXPECT_EQ(out.bands.size(), 1);
        return inkBox(out.image);
    };
    const InkBox left = box(TicketAlign::left);
    const InkBox center = box(TicketAlign::center);
    const InkBox right = box(TicketAlign::right);
    // The margins are at 6 and 384 − 6 − 1 = 377. The tolerance allows for the blank space a glyph
    // carries at its sides.
    EXPECT_NEAR(left.left, 6, 3);
    EXPECT_NEAR((center.left + center.right) / 2.0, 192, 3);
    EXPECT_NEAR(right.right, 377, 3);
    // Alignment may move the text but must not change its width.
    EXPECT_EQ(right.right - right.left, left.right - left.left);
}

TEST(EscPosTicketText, LinesSitAtAFixedPitchAndStopAtTheLimit) {
    QStringList lines;
    // These letters carry no marks above or below, so each text line gives exactly one run of
    // inked rows.
    for (int i = 0; i < 12; ++i) lines << QStringLiteral("ปม");
    const QString text = lines.join(u'\n');
    auto runs = [&](std::optional<int> maxLines) {
        return inkRuns(decodeEscPos(asyncElement(k58, [&](EscPosTicket& t) {
                           return t.textLine(text, 20, {TicketAlign::left, maxLines});
                       })).image);
    };
    const auto limited = runs(8);
    ASSERT_EQ(limited.size(), 8);
    // At size 20 the lines are 22 rows apart; one row of tolerance covers rounding of the
    // baseline.
    for (int i = 1; i < limited.size(); ++i)
        EXPECT_NEAR(limited[i].first - limited[i - 1].first, 22, 1) << i;
    EXPECT_EQ(runs(kNoLineLimit).size(), 12);
    EXPECT_EQ(runs(3).size(), 3);
}

TEST(EscPosTicketText, WrapsAtTheContentWidth) {
    const QString address =
        QStringLiteral("99/9 หมู่ 4 ถนนพหลโยธิน ตำบลคลองหนึ่ง อำเภอคลองหลวง จังหวัดปทุมธานี 12120");
    const DecodedEscPos out =
        decodeEscPos(asyncElement(k58, [&](EscPosTicket& t) { return t.textLine(address, 16); }));
    const InkBox box = inkBox(out.image);
    // The ink must stay within the margins, and the address must need more than one line; without
    // the second check a single clipped line could pass.
    EXPECT_GE(box.left, 6);
    EXPECT_LE(box.right, 378);
    EXPECT_GE(inkRuns(out.image).size(), 2);
}

TEST(EscPosTicketText, UnlimitedTextIsCutAt20000Rows) {
    // Created before the ticket so that the message logged while the text is laid out is captured.
    platform::LogCapture log;
    QStringList lines;
    // 1200 lines at 22 rows would need 26,400 rows, well past the limit.
    for (int i = 0; i < 1200; ++i) lines << QStringLiteral("บรรทัด");
    const DecodedEscPos out = decodeEscPos(asyncElement(k58, [&](EscPosTicket& t) {
        return t.textLine(lines.join(u'\n'), 20, {TicketAlign::left, kNoLineLimit});
    }));
    EXPECT_LE(out.image.height(), 20000);
    // The lower bound shows that the text is cut near the limit and not dropped or shortened much
    // earlier.
    EXPECT_GT(out.image.height(), 19000);
    EXPECT_TRUE(log.contains(QStringLiteral("escpos element cut: 20000 rows")));
}

TEST(EscPosTicketText, ThaiMarksAreNeitherCutNorDropped) {
    // Every element keeps blank rows around its ink: nothing touched the
    // canvas edge, so no tone mark or tail was cut off.
    const QString texts[] = {QStringLiteral("น้ำปลาร้า ๒ ขวด"), QStringLiteral("ที่นี่ ปั๊ม ผู้ใหญ่"),
                             QStringLiteral("ฎุ ฏู ญู ฤๅ"), QStringLiteral("Agjy ปั๊ม")};
    for (const QString& text : texts) {
        // A heavier weight has other outlines, so both weights have to fit the canvas.
        for (int weight : {500, 800}) {
            const DecodedEscPos out = decodeEscPos(asyncElement(k58, [&](EscPosTicket& t) {
                return t.textLine(text, 20, {TicketAlign::left, 8, weight});
            }));
            ASSERT_EQ(out.bands.size(), 1);
            const QImage& band = out.bands[0];
            EXPECT_FALSE(rowHasInk(band, 0)) << text.toStdString();
            EXPECT_FALSE(rowHasInk(band, band.height() - 1)) << text.toStdString();
        }
    }
    // Stacked marks stand above the plain consonants on one canvas.
    const DecodedEscPos pair = decodeEscPos(asyncElement(k58, [](EscPosTicket& t) {
        return t.pairLine(QStringLiteral("ปม"), QStringLiteral("ปั๊ม"), 32, {700, 700});
    }));
    ASSERT_EQ(pair.bands.size(), 1);
    const QImage& band = pair.bands[0];
    // The halves are measured separately: the plain label lies left of dot 192 and the value with
    // stacked marks lies right of it.
    const InkBox plain = inkBox(band.copy(0, 0, 192, band.height()));
    const InkBox stacked = inkBox(band.copy(192, 0, 192, band.height()));
    // Rows count downwards, so a smaller top is higher on the paper. Equal bottoms show that both
    // texts share a baseline.
    EXPECT_LT(stacked.top, plain.top - 4);
    EXPECT_NEAR(stacked.bottom, plain.bottom, 1);
}

TEST(EscPosTicketText, PairLinePrintsTheValueFlushRight) {
    const DecodedEscPos valueOnly = decodeEscPos(asyncElement(
        k58, [](EscPosTicket& t) { return t.pairLine(QString(), QStringLiteral("120"), 20); }));
    ASSERT_EQ(valueOnly.bands.size(), 1);
    const InkBox box = inkBox(valueOnly.image);
    ASSERT_TRUE(box.any());
    // With no label the short value must still sit at the right margin instead of moving to the
    // left.
    EXPECT_GT(box.left, 300);
    EXPECT_NEAR(box.right, 377, 3);

    // A value wider than the content leaves the label a 48-dot column: the
    // label wraps to 4 lines and its first line, above the centred value,
    // stays in that column.
    const DecodedEscPos squeezed = decodeEscPos(asyncElement(k58, [](EscPosTicket& t) {
        return t.pairLine(QStringLiteral("ก ข ค ง จ ฉ ช ซ ฌ ญ ฎ ฏ ฐ ฑ ฒ ณ"),
                          QStringLiteral("1234567890123456789012345678901234567890"), 20);
    }));
    const QImage& image = squeezed.image;
    // More than three line pitches, 66 rows, means that the label really took a fourth line.
    EXPECT_GT(image.height(), 3 * 22);
    // Only the first 18 rows are searched, because lower down the value shares rows with the label
    // and would widen the box.
    const InkBox firstLine = inkBox(image, 0, 18);
    ASSERT_TRUE(firstLine.any());
    EXPECT_GE(firstLine.left, 6);
    // The column ends at 6 + 48 = 54, with one dot allowed for smoothed edges.
    EXPECT_LE(firstLine.right, 6 + 48 + 1);
}

TEST(EscPosTicketText, TwoColumnsStartAtTheMarginAndPastTheGap) {
    const DecodedEscPos out = decodeEscPos(asyncElement(k58, [](EscPosTicket& t) {
        return t.twoColumnText(QStringLiteral("ปม"), QStringLiteral("ปม"), 500, 700, 20);
    }));
    ASSERT_EQ(out.bands.size(), 1);
    // Dot 190 lies in the gap between the columns, which runs from 188 to 196, so the cut splits
    // no glyph.
    const InkBox left = inkBox(out.image.copy(0, 0, 190, out.image.height()));
    const InkBox right = inkBox(out.image.copy(190, 0, 194, out.image.height()));
    EXPECT_NEAR(left.left, 6, 3);
    // Adding 190 turns the cropped coordinate back into a paper position. Each column is (372 − 8)
    // / 2 = 182 wide, so the right one starts at 196.
    EXPECT_NEAR(190 + right.left, 6 + 182 + 8, 3);

    // An empty column keeps its place: the right text does not move left.
    const DecodedEscPos rightOnly = decodeEscPos(asyncElement(k58, [](EscPosTicket& t) {
        return t.twoColumnText(QString(), QStringLiteral("ปม"), 500, 700, 20);
    }));
    EXPECT_NEAR(inkBox(rightOnly.image).left, 196, 3);
}

// ---- rule and pictures --------------------------------------------------------

TEST(EscPosTicketPictures, SeparatorIsAlways26RowsWithTwoInkRows) {
    for (int paper : {k58, k80}) {
        EscPosTicket t(paper, 1.0);
        // Text comes first and two rules follow, to show that the height of a rule does not depend
        // on what stands before it.
        await(t.textLine(QStringLiteral("ก่อน"), 20));
        t.separator();
        t.separator();
        const DecodedEscPos out = decodeEscPos(t.toBytes());
        // Each element is sent as a band of its own, so band 0 is the text and bands 1 and 2 are
        // the rules.
        ASSERT_EQ(out.bands.size(), 3);
        const int inset = paper > 400 ? 8 : 6;
        for (int i = 1; i <= 2; ++i) {
            const QImage& rule = out.bands[i];
            EXPECT_EQ(rule.height(), 26);
            // Two inked rows with 12 blank rows on either side make up the 26.
            EXPECT_EQ(inkRuns(rule), (QList<std::pair<int, int>>{{12, 13}}));
            const InkBox box = inkBox(rule);
            EXPECT_EQ(box.left, inset);
            // The rule covers the content width: dots 6 to 377 on the narrow paper and 8 to 567 on
            // the wide one.
            EXPECT_EQ(box.right, paper - inset - 1);
        }
    }
}

TEST(EscPosTicketPictures, LogosShrinkToTheLimitsAndAreCentred) {
    struct Case {
        const char* name;
        QByteArray bytes;
        TicketPictureOptions options;
        InkBox ink;  // all -1: nothing printed
        int rows;
    };
    QImage transparent(100, 40, QImage::Format_ARGB32);
    transparent.fill(Qt::transparent);
    {
        QPainter p(&transparent);
        p.fillRect(40, 10, 20, 20, Qt::black);
    }
    QImage whiteMargins = filled(50, 30, Qt::white);
    {
        QPainter p(&whiteMargins);
        p.fillRect(0, 10, 50, 10, Qt::black);
    }
    // A picture is centred on the paper: 40 dots wide starts at (384 − 40) / 2 = 172. The
    // transparent one starts at 142, and its square lies 40 further in, at 182.
    const Case cases[] = {
        // 200 × 100 within 146 × 56: f = 0.56, 112 × 56 at x = 136.
        {"shrunk", png(filled(200, 100, Qt::black)), {}, {136, 0, 247, 55}, 56},
        {"never enlarged", png(filled(40, 20, Qt::black)), {}, {172, 0, 211, 19}, 20},
        {"sharp keeps blank rows",
         png(whiteMargins),
         {std::nullopt, std::nullopt, true},
         {167, 10, 216, 19},
         30},
        {"blank rows trimmed", png(whiteMargins), {}, {167, 0, 216, 9}, 10},
        {"transparent prints as white", png(transparent), {}, {182, 0, 201, 19}, 20},
        {"undecodable", QByteArray("not a picture"), {}, {}, 0},
        {"empty", QByteArray(), {}, {}, 0},
    };
    for (const Case& c : cases) {
        const DecodedEscPos out = decodeEscPos(
            asyncElement(k58, [&](EscPosTicket& t) { return t.logoImage(c.bytes, c.options); }));
        // Unreadable or empty bytes append nothing and do not throw, so a bad logo cannot stop the
        // rest of a ticket.
        if (c.rows == 0) {
            EXPECT_TRUE(out.commands.isEmpty()) << c.name;
            continue;
        }
        ASSERT_EQ(out.bands.size(), 1) << c.name;
        EXPECT_EQ(out.image.height(), c.rows) << c.name;
        const InkBox box = inkBox(out.image);
        EXPECT_EQ(box.left, c.ink.left) << c.name;
        EXPECT_EQ(box.right, c.ink.right) << c.name;
        EXPECT_EQ(box.top, c.ink.top) << c.name;
        EXPECT_EQ(box.bottom, c.ink.bottom) << c.name;
    }
}

TEST(EscPosTicketPictures, UploadedPaymentQrIsShrunkSharp) {
    // A checkerboard of 4-pixel squares halved by nearest neighbour stays a
    // crisp 2-dot checkerboard: averaging would give grey.
    QImage board = filled(640, 640, Qt::white);
    // Each square is 4 pixels wide and becomes 2 dots when 640 is reduced to 320.
    for (int y = 0; y < 640; ++y)
        for (int x = 0; x < 640; ++x)
            if (((x / 4) + (y / 4)) % 2 == 0) board.setPixel(x, y, qRgb(0, 0, 0));
    const DecodedEscPos out = decodeEscPos(
        asyncElement(k58, [&](EscPosTicket& t) { return t.paymentQrImage(png(board)); }));
    EXPECT_EQ(out.image.height(), 320);
    const InkBox box = inkBox(out.image);
    // The code is centred: (384 − 320) / 2 = 32.
    EXPECT_EQ(box.left, 32);
    EXPECT_EQ(box.right, 32 + 320 - 1);
    int ink = 0;
    for (int y = 0; y < 320; ++y)
        for (int x = 32; x < 352; ++x) ink += isBlack(out.image, x, y);
    // Exactly half of the dots must be black; a blurred edge falling on one side of the threshold
    // would upset the balance.
    EXPECT_EQ(ink, 320 * 320 / 2);
}

// Decodes without naming a format. The grey copy is a local variable because the view only points
// at its pixels, and the row stride is passed since QImage may pad its rows.
ZXing::Result readQr(const QImage& image) {
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    return ZXing::ReadBarcode(ZXing::ImageView(gray.constBits(), gray.width(), gray.height(),
                                               ZXing::ImageFormat::Lum, int(gray.bytesPerLine())));
}

TEST(EscPosTicketPictures, QrFromAPayloadHasWholeDotModulesAndDecodes) {
    // 19 bytes: version 2 at level M, 25 modules.
    const QString payload = QStringLiteral("https://example.com");
    const DecodedEscPos out = decodeEscPos(
        asyncElement(k58, [&](EscPosTicket& t) { return t.paymentQrPayload(payload); }));
    // 320 / 33 = 9-dot modules, 297 dots with the quiet zone, from x = 44.
    EXPECT_EQ(out.image.height(), 297);
    // The ink starts after a quiet zone of 4 modules, 4 × 9 = 36 dots. The 33 in the division
    // above is the 25 modules plus that zone on both sides.
    const InkBox box = inkBox(out.image);
    EXPECT_EQ(box.left, 44 + 36);
    EXPECT_EQ(box.top, 36);
    EXPECT_EQ(box.right, 44 + 36 + 25 * 9 - 1);
    EXPECT_EQ(box.bottom, 36 + 25 * 9 - 1);
    // The finder pattern's top edge: 7 modules of ink.
    for (int x = 80; x < 80 + 63; ++x) ASSERT_TRUE(isBlack(out.image, x, 36)) << x;
    // The module next to the finder pattern must be white, which also shows that a module edge
    // falls exactly on a dot.
    EXPECT_FALSE(isBlack(out.image, 80 + 63, 36));

    const ZXing::Result read = readQr(out.image);
    ASSERT_TRUE(read.isValid());
    EXPECT_EQ(QString::fromStdWString(read.text()), payload);
    EXPECT_EQ(read.ecLevel(), L"M");

    // Letters outside ASCII take several bytes each and must come back unchanged from the decoder.
    const QString thai = QStringLiteral("ร้านทดสอบ 00020101021129370016");
    const DecodedEscPos thaiOut =
        decodeEscPos(asyncElement(k80, [&](EscPosTicket& t) { return t.paymentQrPayload(thai); }));
    EXPECT_EQ(QString::fromStdWString(readQr(thaiOut.image).text()), thai);

    // Byte mode: 30 digits take version 3 (29 modules), not numeric mode's version 1.
    const QString digits = QStringLiteral("012345678901234567890123456789");
    const DecodedEscPos digitsOut = decodeEscPos(
        asyncElement(k58, [&](EscPosTicket& t) { return t.paymentQrPayload(digits); }));
    // With the quiet zone the symbol is 37 modules, and 320 / 37 gives 8 dots for each. Finder
    // patterns touch both sides, so the ink spans all 29 modules.
    EXPECT_EQ(inkBox(digitsOut.image).right - inkBox(digitsOut.image).left + 1, 29 * 8);
    EXPECT_EQ(QString::fromStdWString(readQr(digitsOut.image).text()), digits);

    EscPosTicket t(k58, 1.0);
    // 5000 bytes exceed the largest QR version. The failure must leave the ticket as it was,
    // without a partly written element.
    EXPECT_ANY_THROW(await(t.paymentQrPayload(QString(5000, u'a'))));
    EXPECT_TRUE(t.toBytes().isEmpty());
}

}  // namespace
}  // namespace korvanta
