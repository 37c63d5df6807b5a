/*
 * Turns a list of members into one PDF of card-sized pages and, for printing, passes it to the
 * system print dialog. Both public methods forward to free coroutines whose frames own the
 * members, settings and link source by value; the engine is held by pointer and must outlive the
 * task. The card pictures are all built and decoded before the PDF writer exists, then each is
 * painted centred on its pages. Failures reach the caller as exceptions, so there is no partial
 * result to handle.
 */
#include "app/services/print/member_card_pdf.h"

#include <QBuffer>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>

#include "app/services/print/member_card_link_preparer.h"
#include "platform/errors/errors.h"

namespace korvanta {

namespace {

const QString kNoDocument = QStringLiteral("สร้างไฟล์บัตรสมาชิกไม่สำเร็จ");
// The card picture's own 10 dots a millimetre.
constexpr int kDotsPerInch = 254;

QCoro::Task<QByteArray> buildPdf(platform::EngineContext* ctx, QList<Member> members,
                                 ShopSettings settings, MemberLinkSource linkSource, int copies) {
    if (!linkSource) linkSource = defaultMemberLinkPreparer(*ctx);
    // Counts out of range are pulled in, not refused: 0 becomes 1 and 50 becomes 20.
    copies = std::clamp(copies, 1, MemberCardPdf::kMaxCopies);
    MemberCardImageOptions options;
    options.fontScale = 1;
    options.widthDots = MemberCardImage::kCardWidthDots;
    if (settings.printLogoOnSlip) options.logoBytes = settings.logoBytes.value_or(QByteArray());

    // Every card first: a failure leaves no half-written document behind.
    QList<QImage> cards;
    for (const Member& member : members) {
        const QByteArray png =
            co_await MemberCardImage::build(member, linkSource, settings.shopName, options);
        QImage card;
        if (!card.loadFromData(png, "PNG")) throw platform::StateError(kNoDocument);
        cards << card;
    }

    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(kDotsPerInch);
    // The size is already wider than high, so Portrait keeps it as given; Landscape would swap the
    // sides. At 10 dots a millimetre the page is about 856 × 540 dots.
    writer.setPageLayout(QPageLayout(QPageSize(QSizeF(85.6, 54), QPageSize::Millimeter),
                                     QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    writer.setCreator(QStringLiteral("KORVANTA"));
    QPainter painter;
    if (!painter.begin(&writer)) throw platform::StateError(kNoDocument);
    const QRect page = writer.pageLayout().fullRectPixels(writer.resolution());
    bool first = true;
    for (const QImage& card : cards)
        for (int copy = 0; copy < copies; ++copy) {
            // The painter starts on the first page, so a new one is asked for only from the second
            // picture on: 3 members with 2 copies make 6 pages with 5 calls, in the order A A B B
            // C C.
            if (!first && !writer.newPage()) throw platform::StateError(kNoDocument);
            first = false;
            // The largest size of the card's shape that fits, centred by halving what is left: a
            // 1000 × 540 picture on an 856 × 540 page becomes 856 × 462 and sits 39 dots down.
            const QSize fitted = card.size().scaled(page.size(), Qt::KeepAspectRatio);
            const QRect at(page.x() + (page.width() - fitted.width()) / 2,
                           page.y() + (page.height() - fitted.height()) / 2, fitted.width(),
                           fitted.height());
            painter.drawImage(at, card);
        }
    // Ending the painter writes the rest of the PDF into the buffer, so it comes before the close
    // and the check for empty output.
    painter.end();
    buffer.close();
    if (out.isEmpty()) throw platform::StateError(kNoDocument);
    co_return out;
}

QCoro::Task<bool> printCards(platform::EngineContext* ctx, QList<Member> members,
                             ShopSettings settings, MemberLinkSource linkSource,
                             PrintDialogLauncher launcher) {
    QByteArray pdf =
        co_await buildPdf(ctx, std::move(members), std::move(settings), std::move(linkSource), 1);
    co_return co_await printPdfThroughDialog(std::move(pdf), QStringLiteral("บัตรสมาชิก"),
                                             std::move(launcher));
}

}  // namespace

QCoro::Task<QByteArray> MemberCardPdf::build(platform::EngineContext& ctx, QList<Member> members,
                                             ShopSettings settings, MemberLinkSource linkSource,
                                             int copies) {
    return buildPdf(&ctx, std::move(members), std::move(settings), std::move(linkSource), copies);
}

QCoro::Task<bool> MemberCardPdf::previewPrint(platform::EngineContext& ctx, QList<Member> members,
                                              ShopSettings settings, MemberLinkSource linkSource,
                                              PrintDialogLauncher launcher) {
    return printCards(&ctx, std::move(members), std::move(settings), std::move(linkSource),
                      std::move(launcher));
}

}  // namespace korvanta
