#pragma once
// Turns shop photos into small JPEG data URLs, prepares a photo for the crop
// page and performs the crop. Every pixel step runs on a worker
// that gets copies of the bytes and hands back a plain record, so the event
// loop never decodes or encodes pixels.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <array>
#include <optional>

class QWidget;

namespace korvanta {

enum class ProductImageSource { camera, gallery };

// What every compressing operation answers.
struct ProductImageResult {
    QByteArray bytes;       // the JPEG
    QString dataUrl;        // "data:image/jpeg;base64," + Base64 of bytes
    qint64 inputBytes = 0;  // length of the photo handed in

    bool operator==(const ProductImageResult&) const = default;
};

// A photo ready for the crop page: PNG, upright, longer side at most 1280.
struct ProductImageCropPreparation {
    QByteArray pngBytes;
    int width = 0;
    int height = 0;

    bool operator==(const ProductImageCropPreparation&) const = default;
};

// Fractions of the prepared photo's size.
struct ProductImageCropRect {
    double left = 0;
    double top = 0;
    double right = 1;
    double bottom = 1;

    bool operator==(const ProductImageCropRect&) const = default;
};

class ProductImageCodec {
public:
    static constexpr int kMaxDimension = 720;
    static constexpr int kTargetBytes = 112640;
    static constexpr std::array<int, 4> kQualityLadder{78, 70, 62, 52};
    static constexpr double kShrinkFactor = 0.8;
    static constexpr int kShrinkQuality = 70;
    // Both sides must be above this for another shrink step.
    static constexpr int kMinShrinkSide = 64;
    static constexpr int kHardCeilingBytes = 204800;
    static constexpr int kCropPrepareMaxSide = 1280;
    static constexpr int kPickerMaxSide = 1280;
    static constexpr int kPickerQuality = 85;
    static constexpr qint64 kPickerMaxFileBytes = 50LL * 1024 * 1024;

    // One photo from an image file (the engine's open dialog) or the camera
    // (its capture page), made upright, fitted inside 1280 x 1280 as a JPEG
    // of quality 85 and compressed with the default budget; none when the
    // user cancels. Throws StateError "ไฟล์รูปใหญ่เกินไป" for a file above
    // 50 MiB, "ไม่พบกล้องบนเครื่องนี้" without a camera, and compress's errors.
    static QCoro::Task<std::optional<ProductImageResult>> pick(QWidget* context,
                                                               ProductImageSource source);

    // Throws StateError "ไม่มีข้อมูลรูป" for empty bytes, "อ่านไฟล์รูปไม่ได้"
    // when no decoder reads them, "รูปยังใหญ่เกินไปหลังย่อ (<kb> KB) —
    // ลองถ่ายใหม่หรือครอป" when the result stays above the hard ceiling.
    static QCoro::Task<ProductImageResult> compress(QByteArray bytes,
                                                    int maxDimension = kMaxDimension,
                                                    int targetBytes = kTargetBytes);
    // The framed part at 720 px / 112,640 bytes. Throws ArgumentError
    // "กรอบครอบรูปไม่ถูกต้อง" for a rectangle outside 0..1 or empty.
    static QCoro::Task<ProductImageResult> crop(QByteArray bytes, ProductImageCropRect rect);
    static QCoro::Task<ProductImageCropPreparation> prepareCrop(QByteArray bytes);

    // The pixel bounds of rect on a width x height image; never empty.
    struct PixelBounds {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool operator==(const PixelBounds&) const = default;
    };
    static PixelBounds pixelBounds(const ProductImageCropRect& rect, int width, int height);
    static bool isValidRect(const ProductImageCropRect& rect);
};

}  // namespace korvanta
