#pragma once
// The price-tag document: one PDF page the size of one label per tag. The
// tags are first laid out as plain plans (boxes in points, texts, fonts,
// barcodes) and the plans are then drawn, so the geometry can be checked
// without reading a PDF.

#include <QByteArray>
#include <QColor>
#include <QCoro/QCoroTask>
#include <QList>
#include <QRectF>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

#include "app/domain/models/printer_config.h"
#include "app/domain/models/product.h"
#include "app/services/print/pdf/pdf_fonts.h"
#include "app/services/print/price_tags/tag_paint.h"

class QPaintDevice;
class QPainter;

namespace korvanta::platform {
class Timers;
}

namespace korvanta {

struct ShopSettings;
class StickerPrintJob;

struct PriceTagJob {
    Product product;
    int copies = 1;  // clamped to 1..99 when pages are made
};

// One drawn thing of a tag, in the tag's own coordinates (points, from its
// top left, before the turn).
struct PriceTagItem {
    enum class Kind { text, barcode };
    Kind kind = Kind::text;
    std::optional<PriceTagField> field;
    QRectF box;
    QRectF clip;  // empty: the tag's own box
    QString text;
    double baseSize = 0;  // the size asked for
    double fontSize = 0;  // the size drawn: the base size shrunk to fit where it must
    bool bold = false;
    QColor color = Qt::black;
    Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop;
    int maxLines = 1;
    bool struck = false;
    pricetag::BarcodeKind symbology = pricetag::BarcodeKind::code128;
};

struct PriceTagContent {
    QSizeF size;                // the tag's own size in points
    QList<PriceTagItem> items;  // drawn in order, later over earlier

    QList<PriceTagItem> itemsOf(PriceTagField f) const;
};

struct PriceTagPage {
    QSizeF pageSize;  // points, never turned
    double margin = 0;
    PriceTagRotation rotation = PriceTagRotation::degree0;
    double tagWidthMm = 0;  // the tag's own size, after a swap
    double tagHeightMm = 0;
    PriceTagContent tag;
};

class PriceTagPdf {
public:
    using FileShare = std::function<QCoro::Task<bool>(QByteArray bytes, QString fileName)>;

    // Throws the state error of the label size check before anything else,
    // StickerPrintCancelled when the job is stopped, and the job's own error
    // for more pages than it has labels. With a job the build yields once on
    // timers after every 8th label (timers may be null only without a job).
    static QCoro::Task<QByteArray> build(PriceTagFormConfig form, QList<PriceTagJob> jobs,
                                         StickerLabelSize size, double customWidthMm,
                                         double customHeightMm, ShopSettings settings,
                                         StickerPrintJob* job = nullptr,
                                         platform::Timers* timers = nullptr,
                                         pdf::FontFiles fonts = {});
    // The same document without a job, handed to share as "price-tags.pdf".
    static QCoro::Task<void> share(PriceTagFormConfig form, QList<PriceTagJob> jobs,
                                   StickerLabelSize size, double customWidthMm,
                                   double customHeightMm, ShopSettings settings, FileShare share,
                                   pdf::FontFiles fonts = {});
    static std::pair<double, double> sizeMm(StickerLabelSize size, double customWidthMm,
                                            double customHeightMm);

    // Every page as laid out, measured on device (one unit one point).
    static QList<PriceTagPage> layout(const PriceTagFormConfig& form,
                                      const QList<PriceTagJob>& jobs, StickerLabelSize size,
                                      double customWidthMm, double customHeightMm,
                                      const ShopSettings& settings, const pdf::Fonts& fonts,
                                      QPaintDevice* device);
    static PriceTagPage page(const PriceTagFormConfig& form, const Product& product,
                             const QString& shopName, double pageWidthMm, double pageHeightMm,
                             const pdf::Fonts& fonts, QPaintDevice* device);

    // The fixed styles; hands over to the two others.
    static PriceTagContent tag(const PriceTagFormConfig& form, const Product& product,
                               const QString& shopName, double widthMm, double heightMm,
                               const pdf::Fonts& fonts, QPaintDevice* device);
    static PriceTagContent tagHotSale(const PriceTagFormConfig& form, const Product& product,
                                      const QString& shopName, double widthMm, double heightMm,
                                      const pdf::Fonts& fonts, QPaintDevice* device);
    static PriceTagContent tagFree(const PriceTagFormConfig& form, const Product& product,
                                   const QString& shopName, double widthMm, double heightMm,
                                   const pdf::Fonts& fonts, QPaintDevice* device);

    // "#,##0.##" (th_TH), "฿" in front with showBahtSign.
    static QString money(double value, bool bahtSign);
    // The hot-sale price: a whole amount with no grouping.
    static QString priceLabel(const Product& product, bool bahtSign);
    static double shownPrice(const Product& product);
    static bool promotionInForce(const Product& product);
    static QString barcodeText(const Product& product);
    // EAN-13 and EAN-8 for digits of that length with a right check digit
    // when eanAllowed; Code 128 otherwise.
    static pricetag::BarcodeKind symbology(const QString& text, bool eanAllowed);
    static QString shopNameOf(const ShopSettings& settings);

    static void draw(QPainter& painter, const PriceTagPage& page, const pdf::Fonts& fonts);
};

}  // namespace korvanta
