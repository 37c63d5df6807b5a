#pragma once
// Lets the user frame the part of a product photo to keep. The photo is
// fitted whole into the canvas; a frame over it moves by dragging inside it
// and resizes by dragging a corner. Decoding and the crop itself are the
// codec's, on its worker; this page owns the interaction and the geometry.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/services/media/product_image_codec.h"
#include "platform/router/route.h"

class QLabel;
class QPainter;
class QStackedLayout;

namespace korvanta {

class PosButton;

enum class CropHandle { none, topLeft, topRight, bottomRight, bottomLeft, move };

// The frame's geometry, in screen pixels of the canvas and fractions of the
// prepared photo.
struct ProductImageCropGeometry {
    static constexpr qreal kCornerGrabRadius = 30;  // strictly closer grabs
    static constexpr qreal kMinFrameScreenSide = 48;
    static constexpr int kCanvasInset = 16;

    // The centred square the page opens with (the whole photo when square).
    static ProductImageCropRect centredSquare(int width, int height);
    // image fitted whole into canvas and centred.
    static QRectF containRect(QSizeF image, const QRectF& canvas);
    static QRectF frameRect(const QRectF& imageRect, const ProductImageCropRect& crop);
    static CropHandle handleAt(const QRectF& frame, QPointF point);
    // start moved by the pointer's total offset over an image shown imageSize large.
    static ProductImageCropRect dragged(CropHandle handle, const ProductImageCropRect& start,
                                        QPointF offset, QSizeF imageSize);
    // Darkens everything outside frame, outlines it with a thirds grid and
    // puts a disc on every corner.
    static void paintFrame(QPainter& painter, const QRectF& canvas, const QRectF& frame);
};

// The two codec calls the page makes (the real codec unless a test swaps them).
struct ProductImageCropCodec {
    std::function<QCoro::Task<ProductImageCropPreparation>(QByteArray)> prepareCrop;
    std::function<QCoro::Task<ProductImageResult>(QByteArray, ProductImageCropRect)> crop;
    static ProductImageCropCodec standard();
};

class ProductImageCropPage : public QWidget {
    Q_OBJECT
public:
    enum class Phase { loading, failed, ready, busy };

    explicit ProductImageCropPage(QByteArray photo,
                                  ProductImageCropCodec codec = ProductImageCropCodec::standard(),
                                  QWidget* parent = nullptr);
    ~ProductImageCropPage() override;

    // Pushes the page over context's navigator; the cropped photo, or none
    // when the user cancelled or went back.
    static QCoro::Task<std::optional<ProductImageResult>> open(QWidget* context, QByteArray photo);

    Phase phase() const;
    bool isBusy() const { return busy_; }
    QString errorText() const { return error_; }
    QSize preparedSize() const { return preparedSize_; }
    ProductImageCropRect cropRect() const { return crop_; }
    CropHandle activeHandle() const { return handle_; }
    // In the canvas's coordinates.
    QRectF imageRect() const;
    QRectF frameRect() const;
    QWidget* canvas() const;

    void applySquare();
    void applyWholePhoto();
    void confirm();
    void cancel();

    // Pointer steps of the canvas, in its coordinates.
    void beginDrag(QPointF position);
    void dragTo(QPointF position);
    void endDrag();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    class Canvas;
    static QCoro::Task<void> load(QPointer<ProductImageCropPage> self, QByteArray photo,
                                  ProductImageCropCodec codec);
    static QCoro::Task<void> produce(QPointer<ProductImageCropPage> self, QByteArray prepared,
                                     ProductImageCropRect rect, ProductImageCropCodec codec);
    bool stillShown() const;
    void loaded(const ProductImageCropPreparation& prepared, const QImage& image);
    void loadFailed();
    void close(std::optional<ProductImageResult> result);
    void setCrop(const ProductImageCropRect& rect);
    void refreshControls();

    QByteArray photo_;
    ProductImageCropCodec codec_;
    QByteArray prepared_;
    QSize preparedSize_;
    QImage image_;
    ProductImageCropRect crop_;
    QString error_;
    bool busy_ = false;
    bool started_ = false;
    bool closed_ = false;
    // The route the page was shown in, if any.
    QPointer<platform::Route> route_;
    bool inRoute_ = false;
    CropHandle handle_ = CropHandle::none;
    QPointF dragStart_;
    ProductImageCropRect dragCrop_;
    QRectF dragImage_;

    QStackedLayout* stack_ = nullptr;
    Canvas* canvas_ = nullptr;
    QWidget* loading_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    PosButton* square_ = nullptr;
    PosButton* whole_ = nullptr;
    PosButton* cancel_ = nullptr;
    PosButton* confirm_ = nullptr;
};

}  // namespace korvanta
