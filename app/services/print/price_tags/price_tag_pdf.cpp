/*
 * Turns products into price tags in two steps: a layout step that yields positioned items in
 * points, and a draw step that paints those items on any painter. The layout is a stacked column,
 * fixed hot-sale bands or free boxes, depending on the form. Both layout and build go through
 * page, which settles margin and rotation before the tag is laid out, so a list of pages and a PDF
 * follow the same rules. build adds what a long job needs: stop checks, progress counting and
 * pauses.
 */
#include "app/services/print/price_tags/price_tag_pdf.h"

#include <QBuffer>
#include <QLocale>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <algorithm>
#include <cmath>

#include "app/domain/models/shop_settings.h"
#include "app/services/print/pdf/pdf_layout.h"
#include "app/services/print/sticker/sticker_print_job.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/time/time_source.h"

namespace korvanta {

using pricetag::BarcodeKind;
using pricetag::kPointsPerMm;

namespace {

const QColor kGrey97(97, 97, 97);
const QColor kGrey117(117, 117, 117);
// In points, between the hot-sale bands and around them. The width constant in tagHotSale depends
// on it.
constexpr double kHotSaleGap = 1.8;
constexpr int kYieldEvery = 8;
// layout and build clamp to the same limit, so both give the same number of pages for the same
// jobs.
constexpr int kMaxCopies = 99;

// Sizes and heights of the stacked column, in points. The rows below are filled by position, so a
// new member needs its value at the same place in all three.
struct FixedSizes {
    double name, price, small, gapUnderShop, gapAboveBarcode, barcode, barcodeText;
    int nameLines;
};
constexpr FixedSizes kStandard{10, 18, 7.5, 1, 2, 24, 7, 3};
constexpr FixedSizes kPriceFocus{8.5, 22, 7.5, 1, 2, 18, 7, 3};
constexpr FixedSizes kCompact{7.5, 13, 6, 0.5, 1, 16, 5.5, 2};

// The margin on each side of the page. page stores it for draw and the layouts subtract it from
// the tag size, so both must take it from here; tagFree relies on the 0 and subtracts nothing.
double marginMm(const PriceTagFormConfig& form) {
    if (form.freeLayout) return 0;
    return form.layout == PriceTagLayoutStyle::hotSale ? 0.8 : 1.6;
}

Qt::Alignment horizontal(PriceTagAlign a) {
    switch (a) {
        case PriceTagAlign::center:
            return Qt::AlignHCenter;
        case PriceTagAlign::right:
            return Qt::AlignRight;
        case PriceTagAlign::left:
            break;
    }
    return Qt::AlignLeft;
}

QFont fontOf(const pdf::Fonts& fonts, double size, bool bold) {
    return fonts.font(pdf::Style{size, bold});
}

// baseSize keeps the size that was asked for; fitted lowers fontSize alone, so the two differ once
// a text has been shrunk.
PriceTagItem textItem(PriceTagField field, const QRectF& box, const QString& text, double size,
                      bool bold, QColor color, Qt::Alignment align, int maxLines) {
    PriceTagItem it;
    it.field = field;
    it.box = box;
    it.text = text;
    it.baseSize = size;
    it.fontSize = size;
    it.bold = bold;
    it.color = color;
    it.align = align;
    it.maxLines = maxLines;
    return it;
}

PriceTagItem barcodeItem(const QRectF& box, const QString& text, BarcodeKind kind) {
    PriceTagItem it;
    it.kind = PriceTagItem::Kind::barcode;
    it.field = PriceTagField::barcode;
    it.box = box;
    it.text = text;
    it.symbology = kind;
    return it;
}

// A shrunk copy of a text item: the largest size up to its own that fits.
PriceTagItem fitted(PriceTagItem it, const pdf::Fonts& fonts, QPaintDevice* device) {
    it.fontSize = pricetag::fittedSize(it.text, fontOf(fonts, it.fontSize, it.bold), device,
                                       it.box.size(), it.maxLines);
    return it;
}

// Weights the digits 3, 1, 3, 1 and so on, from the one before the check digit leftwards. For
// 12345670 the sum is 21 + 6 + 15 + 4 + 9 + 2 + 3 = 60, and the outer remainder turns 10 - 0 into
// the check digit 0. Expects a non-empty string of the digits 0 to 9, which symbology has made
// sure of.
bool gtinCheckDigitOk(const QString& digits) {
    int sum = 0;
    const int n = int(digits.size());
    for (int i = n - 2, weight = 3; i >= 0; --i, weight = 4 - weight)
        sum += (digits[i].unicode() - u'0') * weight;
    return (10 - sum % 10) % 10 == digits[n - 1].unicode() - u'0';
}

}  // namespace

// A field can own several items, such as a struck price and the price to pay, or bars and the text
// that goes with them. They come back in paint order.
QList<PriceTagItem> PriceTagContent::itemsOf(PriceTagField f) const {
    QList<PriceTagItem> out;
    for (const PriceTagItem& it : items)
        if (it.field == f) out.append(it);
    return out;
}

// Goes through the sticker printer's config, as build does, so both arrive at the same page.
// Unlike build, it does not call validateLabelSize.
std::pair<double, double> PriceTagPdf::sizeMm(StickerLabelSize size, double customWidthMm,
                                              double customHeightMm) {
    StickerPrinterConfig config;
    config.labelSize = size;
    config.customWidthMm = customWidthMm;
    config.customHeightMm = customHeightMm;
    return config.pageSizeMm();
}

QString PriceTagPdf::money(double value, bool bahtSign) {
    if (!std::isfinite(value)) value = 0;
    const qint64 satang = std::llround(value * 100);
    const qint64 whole = std::abs(satang) / 100;
    const int cents = int(std::abs(satang) % 100);
    static const QLocale thai(QLocale::Thai, QLocale::Thailand);
    QString text = thai.toString(whole);
    if (cents != 0) {
        QString frac = QStringLiteral("%1").arg(cents, 2, 10, QLatin1Char('0'));
        // At most one zero can go, because cents is not 0 here: 50 becomes "5", while 5 stays
        // "05".
        if (frac.endsWith(u'0')) frac.chop(1);
        text += thai.decimalPoint() + frac;
    }
    // The minus is added by hand because whole and cents come from the absolute value; for -0.05
    // the whole part is 0 and would carry no sign.
    if (satang < 0) text.prepend(u'-');
    return bahtSign ? QStringLiteral("฿") + text : text;
}

// Takes any enabled promo price above 0, even one that is not lower than the normal price. Whether
// the normal price is also shown struck through is decided by promotionInForce.
double PriceTagPdf::shownPrice(const Product& product) {
    return product.enablePromo && product.promoPrice > 0 ? product.promoPrice : product.price;
}

// Stricter than shownPrice: the promo price must also be lower. A promo of 120 on a price of 100
// is therefore shown, but without a struck original.
bool PriceTagPdf::promotionInForce(const Product& product) {
    return product.enablePromo && product.promoPrice > 0 && product.promoPrice < product.price;
}

// The hot-sale price. Whole amounts leave out the group separator, so 1250 gives "1250", while
// 1250.5 goes through money and gives "1,250.5".
QString PriceTagPdf::priceLabel(const Product& product, bool bahtSign) {
    const double price = shownPrice(product);
    const qint64 satang = std::isfinite(price) ? std::llround(price * 100) : 0;
    if (satang % 100 != 0) return money(price, bahtSign);
    const QString text = QString::number(satang / 100);
    return bahtSign ? QStringLiteral("฿") + text : text;
}

// The first barcode stands for the product. An empty result makes the layouts leave out the bars
// and the text with them.
QString PriceTagPdf::barcodeText(const Product& product) {
    return product.barcodes.isEmpty() ? QString() : product.barcodes.first().trimmed();
}

BarcodeKind PriceTagPdf::symbology(const QString& text, bool eanAllowed) {
    if (!eanAllowed || (text.size() != 13 && text.size() != 8)) return BarcodeKind::code128;
    // Compared with 0 and 9 directly because QChar::isDigit also accepts digits of other scripts,
    // such as Thai ones, which the check digit sum below cannot take.
    for (const QChar c : text)
        if (c < u'0' || c > u'9') return BarcodeKind::code128;
    // The EAN encoder refuses a wrong check digit; Code 128 still scans to
    // the stored digits.
    if (!gtinCheckDigitOk(text)) return BarcodeKind::code128;
    return text.size() == 13 ? BarcodeKind::ean13 : BarcodeKind::ean8;
}

QString PriceTagPdf::shopNameOf(const ShopSettings& settings) {
    const QString name = settings.shopName.trimmed();
    return name.isEmpty() ? QStringLiteral("ร้านค้า") : name;
}

// Chooses the layout. Free layout wins over the layout style, and whatever is not hot sale becomes
// a stacked column: fields are collected with their heights, the name gets the remaining height,
// and only then is each item given its place.
PriceTagContent PriceTagPdf::tag(const PriceTagFormConfig& form, const Product& product,
                                 const QString& shopName, double widthMm, double heightMm,
                                 const pdf::Fonts& fonts, QPaintDevice* device) {
    if (form.freeLayout) return tagFree(form, product, shopName, widthMm, heightMm, fonts, device);
    if (form.layout == PriceTagLayoutStyle::hotSale)
        return tagHotSale(form, product, shopName, widthMm, heightMm, fonts, device);

    // Tags up to 30 mm high use the compact sizes whatever style was chosen. The height is that of
    // the tag as it is read: a 50 × 30 page is compact, but turned by 90 degrees its tag is 50
    // high and is not.
    const bool compact = form.layout == PriceTagLayoutStyle::compact || heightMm <= 30;
    const FixedSizes& s = compact                                          ? kCompact
                          : form.layout == PriceTagLayoutStyle::priceFocus ? kPriceFocus
                                                                           : kStandard;
    const double m = marginMm(form) * kPointsPerMm;
    PriceTagContent content;
    content.size = QSizeF(widthMm * kPointsPerMm - 2 * m, heightMm * kPointsPerMm - 2 * m);
    constexpr double pad = 3;
    const double width = std::max(0.0, content.size.width() - 2 * pad);
    const Qt::Alignment align = horizontal(form.align) | Qt::AlignTop;

    // The column: spaces and items, one of which may take what is left.
    struct Entry {
        double height = 0;
        std::optional<PriceTagItem> item;
        // Set for the product name, whose height is known only after the other entries have been
        // summed.
        bool flex = false;
    };
    QList<Entry> entries;
    // Adds one line of text with its measured height. The box starts at y 0 and is replaced when
    // the column is placed.
    auto line = [&](PriceTagField f, const QString& text, double size, bool bold, QColor color) {
        const double h = pricetag::textHeight(text, fontOf(fonts, size, bold), device, width, 1);
        entries.append({h, textItem(f, QRectF(0, 0, width, h), text, size, bold, color, align, 1)});
    };
    auto gap = [&](double h) { entries.append({h, std::nullopt}); };

    const QString code = barcodeText(product);
    for (const PriceTagField f : form.resolvedFieldOrder()) {
        if (!form.isVisible(f)) continue;
        switch (f) {
            case PriceTagField::shopName:
                line(f, shopName, s.small, false, kGrey97);
                gap(s.gapUnderShop);
                break;
            case PriceTagField::category: {
                const QString category = product.categoryName.value_or(QString()).trimmed();
                if (!category.isEmpty()) line(f, category, s.small, false, kGrey117);
                break;
            }
            case PriceTagField::productName:
                entries.append({0,
                                textItem(f, QRectF(0, 0, width, 0), product.name.trimmed(), s.name,
                                         true, Qt::black, align, s.nameLines),
                                true});
                break;
            case PriceTagField::price:
                if (form.showOriginalPrice && promotionInForce(product)) {
                    line(f, money(product.price, form.showBahtSign), s.small, false, kGrey117);
                    // Relies on line having just appended the entry, so nothing may be added
                    // between the two.
                    entries.last().item->struck = true;
                }
                line(f, money(shownPrice(product), form.showBahtSign), s.price, true, Qt::black);
                break;
            case PriceTagField::unit: {
                const QString unit = product.unit.trimmed();
                if (!unit.isEmpty()) line(f, QStringLiteral("/ ") + unit, s.small, false, kGrey97);
                break;
            }
            case PriceTagField::barcode:
                // Leaving here also drops the gap, so a product without a barcode loses no height
                // to it.
                if (code.isEmpty()) break;
                gap(s.gapAboveBarcode);
                entries.append({s.barcode, barcodeItem(QRectF(0, 0, width, s.barcode), code,
                                                       BarcodeKind::code128)});
                if (form.showBarcodeText) {
                    gap(1);
                    line(f, code, s.barcodeText, false, Qt::black);
                }
                break;
        }
    }
    // Without the name nothing takes the free height: the column stays at the top.
    double fixedHeight = 0;
    const Entry* name = nullptr;
    for (const Entry& e : entries) {
        if (!e.flex) fixedHeight += e.height;
        if (e.flex && e.item) name = &e;
    }
    const double room = std::max(0.0, content.size.height() - 2 * pad);
    // A tag must keep its product name: when the other fields leave it less
    // than one line, they all shrink alike to give it that line.
    double scale = 1;
    double nameMin = 0;
    if (name) {
        // The height of one line of the name, or all the room when even that does not fit. In the
        // latter case the scale below becomes 0 and the other entries get no height.
        nameMin = std::min(
            room, pricetag::textHeight(name->item->text, fontOf(fonts, name->item->fontSize, true),
                                       device, width, 1));
        // With 70 points of room, 80 of fixed entries and a name line of 12, the scale is 58 / 80
        // = 0.725; the entries shrink to 58 and the name gets its 12. The test for a height above
        // 0 guards the division. Without a name the scale stays 1, and draw clips what runs over
        // the tag.
        if (fixedHeight > 0 && room - fixedHeight < nameMin)
            scale = std::max(0.0, room - nameMin) / fixedHeight;
    }
    const double flexHeight = std::max(0.0, room - fixedHeight * scale);
    double y = pad;
    for (Entry& e : entries) {
        const double h = e.flex ? flexHeight : e.height * scale;
        if (e.item) {
            // Works on a copy, placed at the running y. Text is fitted again only after scaling,
            // because its box has then become lower than the measured one; bars simply fill the
            // lower box.
            PriceTagItem it = *e.item;
            it.box = QRectF(pad, y, width, h);
            const bool shrunk = scale < 1;
            content.items.append(shrunk && it.kind == PriceTagItem::Kind::text
                                     ? fitted(std::move(it), fonts, device)
                                     : std::move(it));
        }
        y += h;
    }
    return content;
}

// Three bands from top to bottom: header, name, and barcode beside price. Hidden fields leave
// their space empty, so the bands keep their places. The show flags are read directly, and the
// form's field order has no effect here.
PriceTagContent PriceTagPdf::tagHotSale(const PriceTagFormConfig& form, const Product& product,
                                        const QString& shopName, double widthMm, double heightMm,
                                        const pdf::Fonts& fonts, QPaintDevice* device) {
    const bool small = heightMm <= 32;
    const PriceTagHotSaleLayout geo{widthMm, heightMm};
    const double m = marginMm(form) * kPointsPerMm;
    PriceTagContent content;
    content.size = QSizeF(widthMm * kPointsPerMm - 2 * m, heightMm * kPointsPerMm - 2 * m);
    const double g = kHotSaleGap;
    // The content width less a gap on both sides: 2.87 mm is two margins of 0.8 mm plus two gaps
    // of 1.8 points, or 1.27 mm. A change to the margin or the gap has to be carried over here.
    const double usableW = (widthMm - 2.87) * kPointsPerMm;
    const double usableH = content.size.height() - 2 * g;
    const double headerH = geo.headerHeightMm() * kPointsPerMm;
    const double nameH = geo.nameHeightMm() * kPointsPerMm;
    const double reservedW = geo.reservedHeaderWidthMm() * kPointsPerMm;
    const double barcodeW = geo.barcodeWidthMm() * kPointsPerMm;
    const double text = small ? 6.5 : 7.5;
    const Qt::Alignment centred = Qt::AlignHCenter | Qt::AlignVCenter;

    // 1. Header: the reserved block stays empty.
    double y = g;
    if (form.showShopName) {
        // Starts 2 points after the gap that follows the reserved block and ends 2 points before
        // the usable width does. On a narrow tag the width is held at 0 instead of going negative.
        const double x = g + reservedW + g + 2;
        const QRectF box(x, y, std::max(0.0, g + usableW - 2 - x), headerH);
        content.items.append(fitted(
            textItem(PriceTagField::shopName, box, shopName, text, true, Qt::black, centred, 1),
            fonts, device));
    }
    y += headerH + g;

    // 3. Name and unit.
    if (form.showProductName) {
        QString name = product.name.trimmed();
        const QString unit = product.unit.trimmed();
        // The unit shares the name's box, so it is shown only when the name is.
        if (form.showUnit && !unit.isEmpty()) name += QStringLiteral(" · ") + unit;
        const QRectF box(g + 3, y + 1, std::max(0.0, usableW - 6), std::max(0.0, nameH - 2));
        content.items.append(fitted(
            textItem(PriceTagField::productName, box, name, text, true, Qt::black, centred, 2),
            fonts, device));
    }
    y += nameH + g;

    // 5. Barcode and price share what is left; each keeps its width.
    const double bottomH = std::max(0.0, g + usableH - y);
    const QString code = barcodeText(product);
    if (form.showBarcode && !code.isEmpty()) {
        const QRectF inner(g + 3, y + 2, std::max(0.0, barcodeW - 6), std::max(0.0, bottomH - 4));
        double barsH = inner.height();
        if (form.showBarcodeText) {
            const double codeSize = small ? 5.5 : 6.5;
            // The huge width rules out wrapping, so this is the height of a single line, capped at
            // the box. With 40 points inside and a line of 8, the bars get 31, one point stays
            // free and the text takes the last 8.
            const double lineH = std::min(
                inner.height(),
                pricetag::textHeight(code, fontOf(fonts, codeSize, false), device, 1e6, 1));
            barsH = std::max(0.0, inner.height() - 1 - lineH);
            const QRectF textBox(inner.left(), inner.bottom() - lineH, inner.width(), lineH);
            content.items.append(fitted(textItem(PriceTagField::barcode, textBox, code, codeSize,
                                                 false, Qt::black, centred, 1),
                                        fonts, device));
        }
        content.items.append(barcodeItem(QRectF(inner.left(), inner.top(), inner.width(), barsH),
                                         code, symbology(code, true)));
    }
    if (form.showPrice) {
        // Measured from the barcode's width even when no barcode is drawn, so the price stays in
        // the same place on every tag of this size.
        const double x = g + barcodeW + g;
        const QRectF box(x, y, std::max(0.0, g + usableW - x), bottomH);
        // 36 and 52 are upper limits; fitted lowers them until the price goes into its box.
        content.items.append(
            fitted(textItem(PriceTagField::price, box, priceLabel(product, form.showBahtSign),
                            small ? 36 : 52, true, Qt::black, centred, 1),
                   fonts, device));
    }
    return content;
}

// Places each visible field in a box given as fractions of the tag, and takes font sizes from the
// box height, so a tag scales with its label. The order of the fields is the paint order: where
// boxes overlap, later ones lie on top.
PriceTagContent PriceTagPdf::tagFree(const PriceTagFormConfig& form, const Product& product,
                                     const QString& shopName, double widthMm, double heightMm,
                                     const pdf::Fonts& fonts, QPaintDevice* device) {
    PriceTagContent content;
    content.size = QSizeF(widthMm * kPointsPerMm, heightMm * kPointsPerMm);
    const QRectF tagBox(QPointF(0, 0), content.size);
    const PriceTagBoxMap boxes = PriceTagFreeLayout::resolve(form, widthMm, heightMm);
    const Qt::Alignment align = horizontal(form.align) | Qt::AlignVCenter;
    const QString code = barcodeText(product);

    for (const PriceTagField f : form.resolvedFieldOrder()) {
        if (!form.isVisible(f)) continue;
        const PriceTagFieldBox* fb = boxes.find(f);
        if (!fb) continue;
        const QRectF box(fb->x * content.size.width(), fb->y * content.size.height(),
                         fb->width * content.size.width(), fb->height * content.size.height());
        // A box that hangs over the edge keeps its full size for fitting the text, and only the
        // part on the tag is painted.
        const QRectF clip = box.intersected(tagBox);
        const double b = box.height();
        // Gives the item its clip and shrinks text to its box. Bars pass false, since they have no
        // font size to fit.
        auto add = [&](PriceTagItem it, bool shrink = true) {
            it.clip = clip;
            content.items.append(shrink ? fitted(std::move(it), fonts, device) : std::move(it));
        };
        switch (f) {
            case PriceTagField::barcode: {
                if (code.isEmpty()) break;
                double barsH = b;
                if (form.showBarcodeText) {
                    // With a box 50 high the text strip takes 9 and the bars 41, and the text
                    // starts at size 6.
                    const double strip = 0.18 * b;
                    barsH = b - strip;
                    add(textItem(f, QRectF(box.left(), box.top() + barsH, box.width(), strip), code,
                                 0.12 * b, false, Qt::black, Qt::AlignHCenter | Qt::AlignVCenter,
                                 1));
                }
                add(barcodeItem(QRectF(box.left(), box.top(), box.width(), barsH), code,
                                symbology(code, true)),
                    false);
                break;
            }
            case PriceTagField::price: {
                QRectF priceBox = box;
                if (form.showOriginalPrice && form.layout != PriceTagLayoutStyle::hotSale &&
                    promotionInForce(product)) {
                    // The strip is cut from the top of the price's own box. With a box 40 high it
                    // takes 8.8 and leaves 31.2; the price still asks for 0.8 × 40 = 32 and relies
                    // on fitted to come down to what fits.
                    const double strip = 0.22 * b;
                    PriceTagItem struck =
                        textItem(f, QRectF(box.left(), box.top(), box.width(), strip),
                                 money(product.price, form.showBahtSign), 0.15 * b, false,
                                 Qt::black, align, 1);
                    struck.struck = true;
                    add(struck);
                    priceBox.setTop(box.top() + strip);
                }
                add(textItem(f, priceBox, money(shownPrice(product), form.showBahtSign), 0.8 * b,
                             true, Qt::black, align, 1));
                break;
            }
            case PriceTagField::productName:
                add(textItem(f, box, product.name, 0.3 * b, true, Qt::black, align, 2));
                break;
            case PriceTagField::shopName:
                add(textItem(f, box, shopName, 0.45 * b, true, Qt::black, align, 1));
                break;
            case PriceTagField::category:
                add(textItem(f, box, product.categoryName.value_or(QString()), 0.45 * b, false,
                             Qt::black, align, 1));
                break;
            case PriceTagField::unit: {
                const QString unit = product.unit.trimmed();
                add(textItem(f, box, unit.isEmpty() ? QString() : QStringLiteral("/ ") + unit,
                             0.45 * b, false, Qt::black, align, 1));
                break;
            }
        }
    }
    return content;
}

// Page size and tag size are kept apart: the page stays as the printer takes it, while a rotation
// that swaps the axes lays the tag out on exchanged sides. A 50 × 30 page then carries a tag 30
// wide and 50 high, which draw turns into place.
PriceTagPage PriceTagPdf::page(const PriceTagFormConfig& form, const Product& product,
                               const QString& shopName, double pageWidthMm, double pageHeightMm,
                               const pdf::Fonts& fonts, QPaintDevice* device) {
    PriceTagPage page;
    page.pageSize = QSizeF(pageWidthMm * kPointsPerMm, pageHeightMm * kPointsPerMm);
    page.margin = marginMm(form) * kPointsPerMm;
    page.rotation = form.rotation;
    const bool swap = swapsAxes(form.rotation);
    page.tagWidthMm = swap ? pageHeightMm : pageWidthMm;
    page.tagHeightMm = swap ? pageWidthMm : pageHeightMm;
    page.tag = tag(form, product, shopName, page.tagWidthMm, page.tagHeightMm, fonts, device);
    return page;
}

// The pages of a job as data, without a PDF and without stop checks. Copies appear as separate
// entries, so the list index matches the page order that build produces; 0 copies count as 1 and
// 250 as 99.
QList<PriceTagPage> PriceTagPdf::layout(const PriceTagFormConfig& form,
                                        const QList<PriceTagJob>& jobs, StickerLabelSize size,
                                        double customWidthMm, double customHeightMm,
                                        const ShopSettings& settings, const pdf::Fonts& fonts,
                                        QPaintDevice* device) {
    const auto [w, h] = sizeMm(size, customWidthMm, customHeightMm);
    const QString shop = shopNameOf(settings);
    QList<PriceTagPage> pages;
    for (const PriceTagJob& j : jobs) {
        const PriceTagPage one = page(form, j.product, shop, w, h, fonts, device);
        for (int c = 0; c < std::clamp(j.copies, 1, kMaxCopies); ++c) pages.append(one);
    }
    return pages;
}

// Moves the origin inside the margin, then turns the painter so that items can be painted in the
// tag's own upright coordinates. The painter is handed back in the state it came in, which lets
// build use one painter for all pages.
void PriceTagPdf::draw(QPainter& p, const PriceTagPage& page, const pdf::Fonts& fonts) {
    const QSizeF content(page.pageSize.width() - 2 * page.margin,
                         page.pageSize.height() - 2 * page.margin);
    p.save();
    p.translate(page.margin, page.margin);
    // Clockwise turns; y runs down the page.
    switch (page.rotation) {
        case PriceTagRotation::degree0:
            break;
        case PriceTagRotation::degree90:
            // The turn alone would put the tag left of the origin, so the origin first moves to
            // the right edge. A tag point (x, y) lands at (width - y, x): the tag's top runs down
            // the right side. The other cases shift the origin for the same reason.
            p.translate(content.width(), 0);
            p.rotate(90);
            break;
        case PriceTagRotation::degree180:
            p.translate(content.width(), content.height());
            p.rotate(180);
            break;
        case PriceTagRotation::degree270:
            p.translate(0, content.height());
            p.rotate(270);
            break;
    }
    const QRectF tagBox(QPointF(0, 0), page.tag.size);
    for (const PriceTagItem& it : page.tag.items) {
        p.save();
        // Only the free layout sets a clip, so an empty one stands for the whole tag. The
        // rectangle is in turned coordinates, because it is set after the rotation.
        p.setClipRect(it.clip.isEmpty() ? tagBox : it.clip.intersected(tagBox));
        if (it.kind == PriceTagItem::Kind::barcode) {
            int modules = 0;
            // barPattern also fills in modules, which drawBars needs along with the runs, so it
            // has to be called first.
            const QList<pricetag::BarRun> bars =
                pricetag::barPattern(it.symbology, it.text, &modules);
            pricetag::drawBars(p, it.box, bars, modules);
        } else {
            pricetag::drawText(p, it.box,
                               {it.text, fontOf(fonts, it.fontSize, it.bold), it.color, it.align,
                                it.maxLines, it.struck});
        }
        p.restore();
    }
    p.restore();
}

// Takes its arguments by value because it can suspend between labels and must not depend on the
// caller's copies. The label size, a stop and an empty job list are all checked before any font is
// loaded. Without a job there are no stop checks, no counting and no pauses.
QCoro::Task<QByteArray> PriceTagPdf::build(PriceTagFormConfig form, QList<PriceTagJob> jobs,
                                           StickerLabelSize size, double customWidthMm,
                                           double customHeightMm, ShopSettings settings,
                                           StickerPrintJob* job, platform::Timers* timers,
                                           pdf::FontFiles fontFiles) {
    StickerPrinterConfig label;
    label.labelSize = size;
    label.customWidthMm = customWidthMm;
    label.customHeightMm = customHeightMm;
    label.validateLabelSize();
    // The raw pointer only tells whether a job was given at all; the QPointer becomes null when
    // that job is destroyed. checkStop needs both to tell "no job" from "job gone".
    const QPointer<StickerPrintJob> watched(job);
    auto checkStop = [&] {
        if (!job) return;
        // A job destroyed mid-build can no longer take labels: a stop.
        if (!watched) throw StickerPrintCancelled{};
        watched->throwIfStopped();
    };
    checkStop();
    if (jobs.isEmpty()) throw platform::ArgumentError(QStringLiteral("ไม่มีป้ายในงานพิมพ์"));
    const pdf::Fonts fonts = pdf::Fonts::load(fontFiles);

    const auto [w, h] = label.pageSizeMm();
    const QSizeF pagePoints(w * kPointsPerMm, h * kPointsPerMm);
    const QString shop = shopNameOf(settings);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QSizeF(w, h), QPageSize::Millimeter));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setCreator(QStringLiteral("KORVANTA"));
    // Declared after the writer and the buffer, so a stop thrown in the loop ends painting while
    // both still exist.
    QPainter painter;
    bool first = true;
    for (const PriceTagJob& j : jobs) {
        // Every copy of a product is the same tag: laid out once.
        std::optional<PriceTagPage> tagPage;
        for (int c = 0; c < std::clamp(j.copies, 1, kMaxCopies); ++c) {
            checkStop();
            // Laid out against the writer, so texts are measured with the metrics they are painted
            // with.
            if (!tagPage) tagPage = page(form, j.product, shop, w, h, fonts, &writer);
            // begin opens the first page by itself; only later labels ask for a new one. Calling
            // newPage for the first label too would leave a blank page in front.
            if (first) {
                if (!painter.begin(&writer))
                    throw platform::StateError(QStringLiteral("สร้างเอกสารป้ายราคาไม่สำเร็จ"));
                painter.setRenderHint(QPainter::Antialiasing);
                first = false;
            } else {
                writer.newPage();
            }
            draw(painter, *tagPage, fonts);
            if (job) {
                // Checked again after drawing, so a label finished after a stop is not counted and
                // watched is known to be alive for the calls below.
                checkStop();
                watched->preparedLabel();
                // Pauses after labels 8, 16, 24 and so on, to let other work run. The job may be
                // stopped or destroyed during the pause, so watched must not be used again before
                // the next checkStop.
                if (watched->prepared() % kYieldEvery == 0 && timers)
                    co_await platform::delay(*timers, 0);
            }
        }
    }
    // Catches a stop that came during a pause after the last label, which the loop no longer sees.
    checkStop();
    painter.end();
    buffer.close();
    // The bytes are complete only after the painter has ended and the buffer is closed, so the
    // exact page size is applied last.
    co_return pricetag::withExactPageSize(bytes, pagePoints);
}

// Builds without a job or timers, so this path cannot be stopped and does not pause between
// labels. An error from build leaves before shareFile is called.
QCoro::Task<void> PriceTagPdf::share(PriceTagFormConfig form, QList<PriceTagJob> jobs,
                                     StickerLabelSize size, double customWidthMm,
                                     double customHeightMm, ShopSettings settings,
                                     FileShare shareFile, pdf::FontFiles fonts) {
    const QByteArray bytes =
        co_await build(std::move(form), std::move(jobs), size, customWidthMm, customHeightMm,
                       std::move(settings), nullptr, nullptr, std::move(fonts));
    co_await shareFile(bytes, QStringLiteral("price-tags.pdf"));
}

}  // namespace korvanta
