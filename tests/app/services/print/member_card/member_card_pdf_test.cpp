// Member cards as PDF pages and the print dialog step, read back with Qt Pdf.

#include "app/services/print/member_card_pdf.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QPdfDocument>
#include <QPrinter>
#include <QTemporaryDir>

#include "app/domain/models/shop_settings.h"
#include "app/services/print/pdf_print_dialog.h"
#include "member_card_support.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

namespace korvanta {
namespace {

using testing::answerLink;
using testing::cardMember;
using testing::finish;

// The link names its member, so the page order can be read from the QRs'
// inputs as the source saw them.
struct Links {
    // Filled at the moment the source is called, so it keeps the order of the requests.
    QStringList asked;
    // The returned source points back at this object, which must outlive the task. A temporary
    // Links() inside a finish(...) call is enough, as it lives to the end of that full expression.
    MemberLinkSource source() {
        return [this](Member m) {
            asked << m.id;
            return answerLink(QStringLiteral("https://korvanta.example/member/#m=") + m.id);
        };
    }
};

// The document reads from the buffer, so the caller owns it and must declare it before the
// document. It is then destroyed after it.
std::unique_ptr<QPdfDocument> load(const QByteArray& bytes, QBuffer& buffer) {
    auto doc = std::make_unique<QPdfDocument>();
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    doc->load(&buffer);
    return doc;
}

class MemberCardPdfTest : public ::testing::Test {
protected:
    platform::SystemTimeSource time;
    platform::EngineContext ctx{time};
    ShopSettings settings = [] {
        ShopSettings s = ShopSettings::freshFor(QStringLiteral("0812345678"));
        s.shopName = QStringLiteral("ร้านป้าแป๋ว");
        return s;
    }();
    // The three differ in their id alone, which makes the ids the one sign of order.
    QList<Member> members() const {
        QList<Member> out;
        for (const char* id : {"m-1", "m-2", "m-3"}) {
            Member m = cardMember();
            m.id = QLatin1String(id);
            out << m;
        }
        return out;
    }
};

TEST_F(MemberCardPdfTest, OneCardSizedPagePerMemberInOrder) {
    Links links;
    const QByteArray pdf = finish(MemberCardPdf::build(ctx, members(), settings, links.source()));
    EXPECT_EQ(links.asked, (QStringList{"m-1", "m-2", "m-3"}));
    QBuffer buffer;
    auto doc = load(pdf, buffer);
    ASSERT_EQ(doc->status(), QPdfDocument::Status::Ready);
    ASSERT_EQ(doc->pageCount(), 3);
    // The expected size is a bank card's, 85.6 by 53.98 mm, in points: 85.6 / 25.4 * 72 = 242.65.
    for (int i = 0; i < 3; ++i) {
        // The PDF writer keeps page sizes in whole points.
        EXPECT_NEAR(doc->pagePointSize(i).width(), 242.65, 0.5);
        EXPECT_NEAR(doc->pagePointSize(i).height(), 153.01, 0.5);
        // The card fills the page, its QR on the right.
        const QImage page = doc->render(i, QSize(856, 540));
        // Counts dark pixels in the 248 by 248 square where the QR belongs. 5000 of its 61504
        // pixels is a low bar that a blank or badly shifted page still misses.
        int inked = 0;
        for (int y = 90; y < 338; ++y)
            for (int x = 568; x < 816; ++x) {
                const QRgb p = page.pixel(x, y);
                // The alpha test matters because a fully transparent pixel has gray value 0 and
                // would otherwise count as ink.
                inked += qAlpha(p) > 128 && qGray(p) < 128;
            }
        EXPECT_GT(inked, 5000) << i;
    }
}

TEST_F(MemberCardPdfTest, OneFailingMemberEndsTheWholeDocument) {
    QList<Member> list = members();
    // Changes the phone but leaves the barcode made from the good number, so the refusal must come
    // from the phone itself. The bad member sits in the middle, with a good one before it, and
    // still no shorter document comes back.
    list[1].phone = QStringLiteral("123");
    try {
        finish(MemberCardPdf::build(ctx, list, settings, Links().source()));
        FAIL() << "expected a refusal";
    } catch (const platform::StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("กรุณาแก้ไขเบอร์โทรสมาชิกให้ถูกต้องก่อนพิมพ์บัตร"));
    }
}

TEST_F(MemberCardPdfTest, TheDialogPrintsEveryPageOnTheChosenPaper) {
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("printed.pdf"));
    int launched = 0;
    // Plays the user's part in the dialog: picks A4, sends the output to a file and accepts. The
    // settings are made on the printer that is passed in, so the pages drawn afterwards must
    // follow them.
    PrintDialogLauncher toFile = [&launched, out](QPrinter& printer) {
        ++launched;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(out);
        printer.setPageSize(QPageSize(QPageSize::A4));
        // The inner lambda has no captures on purpose. A coroutine's captures live in the lambda
        // object, and this one is gone as soon as the call returns.
        return []() -> QCoro::Task<bool> { co_return true; }();
    };
    EXPECT_TRUE(
        finish(MemberCardPdf::previewPrint(ctx, members(), settings, Links().source(), toFile)));
    EXPECT_EQ(launched, 1);
    QPdfDocument printed;
    printed.load(out);
    ASSERT_EQ(printed.status(), QPdfDocument::Status::Ready);
    ASSERT_EQ(printed.pageCount(), 3);
    EXPECT_NEAR(printed.pagePointSize(0).width(), 595, 1);
    // The card is fitted across the page width, centred on its height.
    const QImage page = printed.render(2, QSize(595, 842));
    const auto inked = [&page](int top, int bottom) {
        int n = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < page.width(); ++x) {
                const QRgb p = page.pixel(x, y);
                n += qAlpha(p) > 128 && qGray(p) < 128;
            }
        return n;
    };
    // Across 595 points the card is 595 * 153.01 / 242.65 = 375 high, so it covers about 233 to
    // 609 of the 842. The blank bands stop some 8 points short of either edge to leave room for
    // rounding.
    EXPECT_EQ(inked(0, 225), 0);
    EXPECT_GT(inked(240, 600), 1000);
    EXPECT_EQ(inked(617, 842), 0);
}

// Cancelling is an ordinary false, not an error. Broken bytes throw even though this launcher
// would cancel, so a damaged document can't pass for a user's choice.
TEST_F(MemberCardPdfTest, ACancelledDialogPrintsNothing) {
    PrintDialogLauncher cancel = [](QPrinter&) {
        return []() -> QCoro::Task<bool> { co_return false; }();
    };
    EXPECT_FALSE(finish(printPdfThroughDialog(
        finish(MemberCardPdf::build(ctx, members(), settings, Links().source())),
        QStringLiteral("บัตร"), cancel)));
    EXPECT_THROW(
        finish(printPdfThroughDialog(QByteArray("%PDF-broken"), QStringLiteral("x"), cancel)),
        platform::StateError);
}

}  // namespace
}  // namespace korvanta
