// ProductImageCodec::pick: the picker's own step (upright, inside 1280 x
// 1280, JPEG 85) on the worker, then the codec's compression.

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include "app/core/ui/file_dialogs.h"
#include "app/services/media/photo_capture.h"
#include "app/services/media/product_image_codec.h"
#include "platform/async/workers.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// What the worker hands back.
struct PickedBytes {
    // The bytes mean something only for Kind::bytes. Failures travel as a value, and pick turns
    // them into exceptions once it is back from the worker.
    enum class Kind { bytes, tooLarge, unreadable } kind = Kind::bytes;
    QByteArray bytes;
};

// Only shrinks: 4000 x 3000 becomes 1280 x 960, while 800 x 600 keeps its size. An empty result
// means the encoder failed, and both callers test for it.
QByteArray pickerJpeg(QImage image) {
    if (image.width() > ProductImageCodec::kPickerMaxSide ||
        image.height() > ProductImageCodec::kPickerMaxSide)
        image = image.scaled(ProductImageCodec::kPickerMaxSide, ProductImageCodec::kPickerMaxSide,
                             Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // JPEG has no alpha: transparent parts go white, as the codec does.
    if (image.hasAlphaChannel()) {
        // Painting over an opaque white image blends half-transparent edges too, which merely
        // dropping the alpha channel would not do.
        QImage backed(image.size(), QImage::Format_RGB32);
        backed.fill(Qt::white);
        QPainter painter(&backed);
        painter.drawImage(0, 0, image);
        painter.end();
        image = backed;
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(ProductImageCodec::kPickerQuality);
    if (!writer.write(image)) return {};
    return out;
}

PickedBytes readPhotoFile(const QString& path) {
    PickedBytes out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        platform::debugLog(QStringLiteral("photo file read failed: FileError.") +
                           QString::number(int(file.error())));
        out.kind = PickedBytes::Kind::unreadable;
        return out;
    }
    // Tested before reading so that an oversized file is turned away without loading it into
    // memory.
    if (file.size() > ProductImageCodec::kPickerMaxFileBytes) {
        out.kind = PickedBytes::Kind::tooLarge;
        return out;
    }
    // Asks for one byte above the limit, 52,428,801 in all. A file that grew after the size test,
    // or that reports no true size, then shows itself by filling that extra byte, and memory use
    // stays bounded.
    const QByteArray raw = file.read(ProductImageCodec::kPickerMaxFileBytes + 1);
    if (raw.size() > ProductImageCodec::kPickerMaxFileBytes) {
        out.kind = PickedBytes::Kind::tooLarge;
        return out;
    }
    QBuffer buffer;
    buffer.setData(raw);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The orientation must be applied to the pixels here, because the JPEG written by pickerJpeg
    // does not carry the photo's orientation tag over.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    // What the worker cannot read goes to compress as it is: its second
    // decoder may, and its failure is the one the screens show.
    const QByteArray jpeg = image.isNull() ? QByteArray() : pickerJpeg(image);
    // An encoder failure also falls back to the raw file, so Kind::bytes can carry either a fresh
    // JPEG or the file untouched.
    out.bytes = jpeg.isEmpty() ? raw : jpeg;
    return out;
}

// Only formats this Qt installation can decode are offered, so without the WebP plugin "*.webp" is
// left out. With just JPEG and PNG the pattern part reads "*.jpg *.jpeg *.png".
QStringList imageFilters() {
    const QList<QByteArray> readable = QImageReader::supportedImageFormats();
    QStringList patterns;
    for (const char* format : {"jpg", "jpeg", "png", "webp", "bmp", "gif"})
        if (readable.contains(QByteArray(format)))
            patterns << QStringLiteral("*.") + QLatin1String(format);
    return {QStringLiteral("รูปภาพ (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')')};
}

}  // namespace

QCoro::Task<std::optional<ProductImageResult>> ProductImageCodec::pick(QWidget* context,
                                                                       ProductImageSource source) {
    platform::EngineContext& ctx = fileDialogEngineOf(context);
    // The dialog and the worker are awaited below, and the widget may be destroyed meanwhile; the
    // guard then turns null.
    QPointer<QWidget> guard(context);
    QByteArray jpeg;
    if (source == ProductImageSource::camera) {
        std::optional<QImage> frame = co_await photoCaptureOf(ctx).capture(context);
        if (!frame || frame->isNull()) co_return std::nullopt;
        const QImage taken = *frame;
        jpeg = co_await platform::onWorker([taken] { return pickerJpeg(taken); });
        // A camera frame has no raw file to fall back on, so a failed encode ends the pick here.
        if (jpeg.isEmpty()) throw platform::StateError(QStringLiteral("อ่านไฟล์รูปไม่ได้"));
    } else {
        const QString folder = ctx.get<FileDialogFolder>().current();
        const std::optional<QString> chosen = co_await fileDialogsOf(ctx).openFile(
            context, QStringLiteral("เลือกรูป"), folder, imageFilters());
        if (!chosen || chosen->isEmpty()) co_return std::nullopt;
        const QString path = *chosen;
        const PickedBytes picked =
            co_await platform::onWorker([path] { return readPhotoFile(path); });
        switch (picked.kind) {
            case PickedBytes::Kind::bytes:
                break;
            case PickedBytes::Kind::tooLarge:
                throw platform::StateError(QStringLiteral("ไฟล์รูปใหญ่เกินไป"));
            case PickedBytes::Kind::unreadable:
                throw platform::StateError(QStringLiteral("อ่านไฟล์รูปไม่ได้"));
        }
        // The engine is looked up anew through the guard instead of using ctx, which may not have
        // outlived the waits. The folder is remembered only once the file was read, so a refused
        // file leaves it unchanged.
        if (platform::EngineContext* alive = platform::EngineContext::of(guard))
            alive->get<FileDialogFolder>().remember(path);
        jpeg = picked.bytes;
    }
    // The defaults apply here: 720 px and 112,640 bytes. The photo handed in is the picker's JPEG,
    // so inputBytes is normally not the size of the chosen file.
    ProductImageResult result = co_await compress(jpeg);
    co_return result;
}

}  // namespace korvanta
