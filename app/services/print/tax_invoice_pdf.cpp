/*
 * Lays out a sale as a full tax invoice and returns the PDF bytes. build gathers the trimmed buyer
 * texts, logo, sale and settings into an Invoice, tries a throwaway copy to choose a Spacing, then
 * adds the original and the copy as two parts of one document with that same spacing. Each part
 * takes its header from pageHeader, its blocks from pageBody and its footer from pageFooter. The
 * header and footer callbacks refer back to build's own data, so the document has to be finished
 * before build ends.
 */
#include "app/services/print/tax_invoice_pdf.h"

#include <cmath>

#include "app/domain/models/sale.h"
#include "app/domain/models/shop_settings.h"
#include "app/services/print/escpos_receipt_printer.h"
#include "app/services/print/pdf/document_parts.h"
#include "app/services/print/pdf/pdf_layout.h"

namespace korvanta {

using namespace pdf;

namespace {

const QColor kNoteGrey(0x61, 0x61, 0x61);

// The seller's branch is always named on a full tax invoice.
QString branchPart(const QString& branchName) {
    const QString b = branchName.trimmed();
    // A blank branch counts as the head office. The leading spaces set the branch apart from the
    // tax number that pageHeader puts in front of it.
    return b.isEmpty() || b == QStringLiteral("สำนักงานใหญ่") ? QStringLiteral("  สำนักงานใหญ่")
                                                            : QStringLiteral("  สาขา ") + b;
}

// The spacing of a copy: the regular one, or the compact one a sale takes
// when its lines would push the totals and signatures off the copy's page.
struct Spacing {
    double cellPadding = 5;
    double gap = 12;       // under the header and under the buyer box
    double tableGap = 10;  // under the table
    double sumSpace = 2;   // above and below each total
    // A copy over several pages keeps its totals with the signatures, at the
    // foot of its last page.
    bool totalsAtFoot = false;
};
constexpr Spacing kRegular{};
// Besides the cell padding, this saves 12 over the two gaps, 4 under the table and 10 over the
// five totals, which each have space above and below.
constexpr Spacing kCompact{2.5, 6, 6, 1, false};
// Once even the compact spacing needs a second page, squeezing gains nothing, so the regular
// distances return and only the place of the totals changes.
constexpr Spacing kOverPages{5, 12, 10, 2, true};

// The amount takes its natural width and the label the rest, so amounts in stacked rows end at the
// same right edge.
BlockPtr sumRow(const QString& label, const QString& amount, const Spacing& sp, bool bold = false) {
    const Style s{bold ? 11.0 : 10.0, bold};
    return column({space(sp.sumSpace),
                   row({weighted(1, text(label, s)), natural(text(amount, s, Qt::AlignRight))}),
                   space(sp.sumSpace)});
}

BlockPtr th(const QString& t) { return text(t, Style{9, true}, Qt::AlignHCenter); }
BlockPtr td(const QString& t, Qt::Alignment align = Qt::AlignLeft) {
    return text(t, Style{9}, align);
}

// build fills this by position, and the three buyer texts share a type, so a changed field order
// would still compile and print them in the wrong places. sale and shop are borrowed and must
// outlive the Invoice.
struct Invoice {
    QString buyerAddress;
    QString buyerName;
    QString buyerTaxId;
    QByteArray logo;
    const Sale* sale;
    const ShopSettings* shop;
};

BlockPtr pageHeader(const Invoice& in, TaxInvoiceCopy copy, const Spacing& sp) {
    const ShopSettings& shop = *in.shop;
    QList<BlockPtr> seller{text(shop.taxDisplayName(), Style{16, true})};
    if (!shop.address.trimmed().isEmpty()) seller.append(text(shop.address, Style{10}));
    if (!shop.phone.trimmed().isEmpty())
        seller.append(text(QStringLiteral("โทร. ") + shop.phone, Style{10}));
    // Address and phone rows disappear when blank, but the tax number row stays and shows a dash.
    const QString taxId =
        shop.taxId.trimmed().isEmpty() ? QStringLiteral("—") : shop.taxId.trimmed();
    seller.append(text(
        QStringLiteral("เลขประจำตัวผู้เสียภาษีอากร ") + taxId + branchPart(shop.branchName), Style{10}));
    const BlockPtr title = column(
        {text(QStringLiteral("ใบกำกับภาษี/ใบเสร็จรับเงิน/ใบส่งสินค้า"), Style{13, true}, Qt::AlignRight),
         space(4), box(text(taxInvoiceCopyLabel(copy), Style{12, true}), BoxSpec{1, 4, 10, 4})},
        Cross::end);
    QList<RowPart> parts;
    // Without a logo both the picture and its 12 gap are left out, so the seller's text starts at
    // the left edge.
    if (!in.logo.isEmpty()) {
        parts.append(fixed(64, image(in.logo, 64, 64)));
        parts.append(fixed(12));
    }
    parts.append(weighted(1, column(seller)));
    parts.append(natural(title));
    return column({row(parts), space(sp.gap)});
}

QList<BlockPtr> pageBody(const Invoice& in, const Spacing& sp) {
    const Sale& sale = *in.sale;
    const ShopSettings& shop = *in.shop;
    // The branch is taken out of the typed address so that it can follow the buyer's tax number,
    // as the seller's does in the header.
    const BuyerAddressSplit address = splitBuyerAddressAndBranch(in.buyerAddress);

    QList<BlockPtr> buyer{
        text(QStringLiteral("ลูกค้า / ผู้ซื้อ"), Style{10, true}),
        text(in.buyerName.isEmpty() ? QStringLiteral("ลูกค้าทั่วไป") : in.buyerName, Style{11})};
    if (!address.lines.isEmpty()) buyer.append(text(address.lines.join(u'\n'), Style{10}));
    const QString buyerTaxId = in.buyerTaxId.isEmpty() ? QStringLiteral("—") : in.buyerTaxId;
    buyer.append(
        text(QStringLiteral("เลขประจำตัวผู้เสียภาษีอากร ") + buyerTaxId +
                 (address.branch.isEmpty() ? QString() : QStringLiteral("  ") + address.branch),
             Style{10}));
    const BlockPtr details =
        column({labelValue(QStringLiteral("เลขที่"), sale.receiptNo),
                labelValue(QStringLiteral("วันที่"), TaxInvoicePdf::date(sale.createdAt)),
                labelValue(QStringLiteral("พนักงาน"), sale.soldBy)});
    const BlockPtr buyerBox = box(row({weighted(1, column(buyer)), fixed(16), natural(details)}),
                                  BoxSpec{0.8, 4, 10, 10});

    QList<QList<BlockPtr>> lines;
    int n = 0;
    for (const CartLine& l : sale.lines)
        lines.append({td(QString::number(++n), Qt::AlignHCenter), td(l.name),
                      td(TaxInvoicePdf::money(l.qty), Qt::AlignRight),
                      td(TaxInvoicePdf::money(l.unitPrice), Qt::AlignRight),
                      td(TaxInvoicePdf::money(l.netAmount()), Qt::AlignRight)});
    // These five entries, the five header cells and the five cells of each line go together in the
    // same order; adding or moving a column means changing all three.
    TableSpec columns{{{42, 0}, {0, 3.2}, {52, 0}, {68, 0}, {72, 0}}};
    columns.padding = sp.cellPadding;
    const BlockPtr items = table(
        columns,
        {th(QStringLiteral("ลำดับ")), th(QStringLiteral("รายการ")), th(QStringLiteral("จำนวน")),
         th(QStringLiteral("ราคา/หน่วย")), th(QStringLiteral("จำนวนเงิน"))},
        lines);

    // The rate is a fraction: 0.07 times 100 lands slightly off 7 in floating point, and rounding
    // prints 7. This is label text only; the tax itself comes from the sale.
    const QString percent = QString::number(std::llround(shop.vatRate * 100));
    // The value before VAT is derived from the total, not from the subtotal and discount, so that
    // it and the VAT add up to the grand total: 107 with 7 VAT gives 100.
    const BlockPtr sums =
        column({sumRow(QStringLiteral("รวมเป็นเงิน"), TaxInvoicePdf::money(sale.subtotal), sp),
                sumRow(QStringLiteral("ส่วนลด"), TaxInvoicePdf::money(sale.discount), sp),
                sumRow(QStringLiteral("มูลค่าก่อน VAT"),
                       TaxInvoicePdf::money(sale.total - sale.vatAmount), sp),
                sumRow(QStringLiteral("ภาษีมูลค่าเพิ่ม ") + percent + u'%',
                       TaxInvoicePdf::money(sale.vatAmount), sp),
                divider(0.8),
                sumRow(QStringLiteral("ยอดรวมทั้งสิ้น"), TaxInvoicePdf::money(sale.total), sp, true)});
    const BlockPtr note =
        text(QStringLiteral("หมายเหตุ: เอกสารนี้ออกตามแบบฟอร์มใบกำกับภาษีเต็มรูป ตามประมวลรัษฎากร "
                            "(แสดงรายการสินค้า ราคา ภาษีมูลค่าเพิ่ม และเลขประจำตัวผู้เสียภาษีอากรของผู้ขาย)"),
             Style{8, false, kNoteGrey});

    const BlockPtr totals = row({weighted(1, note), fixed(12), fixed(200, sums)});
    const BlockPtr signatures =
        signatureRow(QStringLiteral("ผู้รับสินค้า / ลูกค้า"), QStringLiteral("ผู้มีอำนาจลงนาม / ผู้ขาย"), 0.7);
    // flexGap takes up the spare height. Before the totals it pushes them down together with the
    // signatures; after them, as in the other order, the totals stay right under the table and
    // only the signatures sink to the foot.
    if (sp.totalsAtFoot)
        return {buyerBox,           space(sp.gap), items,    flexGap(),
                space(sp.tableGap), totals,        space(8), signatures};
    return {buyerBox, space(sp.gap), items,    space(sp.tableGap),
            totals,   flexGap(),     space(8), signatures};
}

// Page numbers count within one copy, so the second page of a three-page copy shows 2/3 in both
// the original and the copy.
BlockPtr pageFooter(const ShopSettings& shop, const PageInfo& page) {
    QString line = shop.receiptFooter.trimmed().isEmpty() ? QStringLiteral("ขอบคุณที่อุดหนุน")
                                                          : shop.receiptFooter.trimmed();
    // A copy that runs over more than one page counts its pages.
    if (page.pagesInPart > 1)
        line += QStringLiteral(" · หน้า %1/%2").arg(page.pageInPart).arg(page.pagesInPart);
    return column({space(8), text(line, Style{9}, Qt::AlignHCenter)});
}

}  // namespace

QString taxInvoiceCopyLabel(TaxInvoiceCopy copy) {
    return copy == TaxInvoiceCopy::original ? QStringLiteral("ต้นฉบับ") : QStringLiteral("สำเนา");
}

// Quantities go through this too: 3 prints as "3" and 1234.5 as "1,234.5".
QString TaxInvoicePdf::money(double value) { return grouped(value, 2, false); }

// Only hour and minute are padded to two digits: 5 March 2025 at 9:07 gives "5/3/2025 09:07".
QString TaxInvoicePdf::date(const platform::DateTime& time) {
    const platform::DateTime::Fields f = time.fields();
    return QStringLiteral("%1/%2/%3 %4:%5")
        .arg(f.day)
        .arg(f.month)
        .arg(f.year)
        .arg(f.hour, 2, 10, QChar(u'0'))
        .arg(f.minute, 2, 10, QChar(u'0'));
}

// The parameters are taken by value so that the coroutine owns them; the Invoice and the page
// callbacks point at sale and settings until finish has run.
QCoro::Task<QByteArray> TaxInvoicePdf::build(QString buyerAddress, QString buyerName,
                                             QString buyerTaxId,
                                             std::optional<QByteArray> fallbackLogo, Sale sale,
                                             ShopSettings settings, FontFiles fontFiles) {
    const Fonts fonts = Fonts::load(fontFiles);
    // A shop logo that is set but empty still wins over the fallback, which gives an invoice
    // without a logo.
    Invoice in{buyerAddress.trimmed(),
               buyerName.trimmed(),
               buyerTaxId.trimmed(),
               settings.logoBytes ? *settings.logoBytes : fallbackLogo.value_or(QByteArray()),
               &sale,
               &settings};
    // The header callback is kept past this call, so it holds its own copy of the spacing; in and
    // settings live in build and can be held by reference.
    auto addCopy = [&in, &settings](Document& doc, TaxInvoiceCopy copy, const Spacing& sp) {
        doc.addPart([&in, copy, sp](const PageInfo&) { return pageHeader(in, copy, sp); },
                    pageBody(in, sp),
                    [&settings](const PageInfo& p) { return pageFooter(settings, p); });
    };
    // Trying the original alone is enough, since the two copies differ only in their label. The
    // compact layout is tried only after the regular one has failed.
    auto fitsOnePage = [&](const Spacing& sp) {
        Document probe(fonts);
        addCopy(probe, TaxInvoiceCopy::original, sp);
        return probe.pageCount() == 1;
    };
    // Each copy on one page where the compact spacing gets it there; a sale
    // longer than that runs over pages within each copy.
    const Spacing& spacing = fitsOnePage(kRegular)   ? kRegular
                             : fitsOnePage(kCompact) ? kCompact
                                                     : kOverPages;
    Document doc(fonts);
    for (const TaxInvoiceCopy copy : {TaxInvoiceCopy::original, TaxInvoiceCopy::copy})
        addCopy(doc, copy, spacing);
    co_return doc.finish();
}

}  // namespace korvanta
