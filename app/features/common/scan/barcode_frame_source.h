#pragma once
// Where the camera scan page gets its pictures, and how it reads them.
// The desktop source is the machine's camera through Qt Multimedia; tests
// install a source of their own that hands over prepared images.

#include <QImage>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

struct ScannedBarcode {
    QString format;  // the decoder's name of the symbology ("EAN-13", "QRCode", ...)
    QString text;

    bool isQrCode() const;
    bool operator==(const ScannedBarcode&) const = default;
};

// Every barcode the decoder finds in image, in its order. Pure: runs on a
// worker.
QList<ScannedBarcode> readBarcodes(const QImage& image);

// The scan window of a preview area W x H: W x 0.72 wide, W x 0.42 high,
// centred at (W / 2, H x 0.42).
QRectF scanWindow(QSizeF area);
// The part of a frame that shows inside the scan window when the frame is
// scaled to cover area and centred; empty when they do not meet.
QRect frameRectForScanWindow(QSize frame, QSize area);

class BarcodeFrameSource : public QObject {
    Q_OBJECT
public:
    // The one error code of a machine without any camera.
    static const char* const kNoCamera;  // "NoCamera"

    ~BarcodeFrameSource() override = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool torchOn() const = 0;
    virtual void toggleTorch() = 0;
    virtual void switchCamera() = 0;

Q_SIGNALS:
    void frameArrived(const QImage& frame);
    // code: the error's name; detail: the camera's message, may be empty.
    void failed(const QString& code, const QString& detail);
    void torchChanged(bool on);
};

using BarcodeFrameSourceFactory = std::function<std::unique_ptr<BarcodeFrameSource>()>;

std::unique_ptr<BarcodeFrameSource> makeCameraFrameSource();
void installBarcodeFrameSource(platform::EngineContext& ctx, BarcodeFrameSourceFactory factory);
// A new source of the installed kind; the camera one when none was
// installed.
std::unique_ptr<BarcodeFrameSource> makeBarcodeFrameSource(platform::EngineContext& ctx);

// Reads the scan window of the frames it is given, one frame at a time on
// a worker: a frame that comes while one is being read is dropped, so the
// reading pace is the worker's.
class BarcodeFrameReader : public QObject {
    Q_OBJECT
public:
    explicit BarcodeFrameReader(QObject* parent = nullptr);

    // The preview area the frames are shown in (the page's size).
    void setArea(QSize area) { area_ = area; }
    void read(const QImage& frame);
    bool isBusy() const { return busy_; }
    int framesRead() const { return framesRead_; }

Q_SIGNALS:
    // Only for frames in which something was found.
    void detected(const QList<ScannedBarcode>& barcodes);

private:
    QSize area_;
    bool busy_ = false;
    int framesRead_ = 0;
};

}  // namespace korvanta
