#pragma once
// Shared by the price-tag document tests: the fonts, a measuring device,
// products and a barcode reader for rendered pages.

// text() as UTF-8.
#define ZX_USE_UTF8 1
#include <ZXing/BarcodeFormat.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <memory>

#include "app/domain/models/product.h"
#include "app/services/print/pdf/pdf_fonts.h"
#include "support/zxing_read.h"

namespace korvanta::testing {

struct Measure {
    QByteArray bytes;
    QBuffer buffer{&bytes};
    std::unique_ptr<QPdfWriter> writer;
    pdf::Fonts fonts = pdf::Fonts::load({});
    Measure() {
        buffer.open(QIODevice::WriteOnly);
        writer = std::make_unique<QPdfWriter>(&buffer);
        writer->setResolution(72);
    }
};

inline Product tagProduct(const QString& barcode = QStringLiteral("885000000001"),
                          double price = 149) {
    Product p;
    p.id = QStringLiteral("p1");
    p.name = QStringLiteral("น้ำปลาแท้ตราปลาหมึก");
    p.price = price;
    p.barcodes = {barcode};
    p.unit = QStringLiteral("ขวด");
    return p;
}

struct Decoded {
    QString format;  // "Code128", "EAN-13", "EAN-8"; empty when none was found
    QString text;
};

// The barcode on the picture, on a white border (a label's edge is no
// quiet zone for the reader); an empty format when none reads.
inline Decoded decode(const QImage& page) {
    QImage framed(page.width() + 80, page.height() + 80, QImage::Format_RGB32);
    framed.fill(Qt::white);
    {
        QPainter p(&framed);
        p.drawImage(40, 40, page);
    }
    const QImage grey = framed.convertToFormat(QImage::Format_Grayscale8);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::Code128 | ZXing::BarcodeFormat::EAN13 |
                     ZXing::BarcodeFormat::EAN8);
    hints.setTryHarder(true);
    const ZXing::Result r =
        ZXing::ReadBarcode(ZXing::ImageView(grey.constBits(), grey.width(), grey.height(),
                                            ZXing::ImageFormat::Lum, int(grey.bytesPerLine())),
                           hints);
    if (!r.isValid()) return {};
    return {QString::fromLatin1(ZXing::ToString(r.format())), QString::fromStdString(r.text())};
}

}  // namespace korvanta::testing
