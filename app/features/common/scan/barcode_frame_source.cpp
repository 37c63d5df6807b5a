// Turns camera frames into decoded barcodes. A frame source emits whole images; BarcodeFrameReader
// crops an image to the part under the scan window, decodes it on a worker and emits detected if
// anything was found. scanWindow places the window in the shown area, and frameRectForScanWindow
// carries it back to frame pixels. An installed factory decides which source is made, with the
// device camera as the fallback. The macro must stay ahead of the ZXing headers, since it makes
// their result text a UTF-8 std::string.
#define ZX_USE_UTF8 1
#include "app/features/common/scan/barcode_frame_source.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>

#include <QCamera>
#include <QCameraDevice>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMetaEnum>
#include <QPointer>
#include <QVideoFrame>
#include <QVideoSink>
#include <algorithm>
#include <cmath>

#include "platform/async/workers.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

const char* const BarcodeFrameSource::kNoCamera = "NoCamera";

// Compares with the names ZXing itself gives, the same ones readBarcodes stores in format.
bool ScannedBarcode::isQrCode() const {
    return format == QLatin1String(ZXing::ToString(ZXing::BarcodeFormat::QRCode)) ||
           format == QLatin1String(ZXing::ToString(ZXing::BarcodeFormat::MicroQRCode));
}

QList<ScannedBarcode> readBarcodes(const QImage& image) {
    if (image.isNull()) return {};
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    // The view only points at grey's pixels, so grey must outlive the read. The row stride is
    // passed because QImage pads rows to four bytes: a row 101 pixels wide takes 104.
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(),
                                ZXing::ImageFormat::Lum, int(grey.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setTryHarder(true);
    QList<ScannedBarcode> out;
    for (const ZXing::Result& r : ZXing::ReadBarcodes(view, hints)) {
        if (!r.isValid()) continue;
        out.append(
            {QString::fromLatin1(ZXing::ToString(r.format())), QString::fromStdString(r.text())});
    }
    return out;
}

// Both sides come from the width, so the window keeps its 12 to 7 shape at any height; its centre
// sits 42% of the way down. An area of 400 by 800 gives a window of 288 by 168 at (56, 252).
QRectF scanWindow(QSizeF area) {
    const qreal w = area.width() * 0.72;
    const qreal h = area.width() * 0.42;
    return {area.width() / 2 - w / 2, area.height() * 0.42 - h / 2, w, h};
}

// Assumes the frame is scaled to cover the area and centred, with the overflow cut off. A 1280 by
// 720 frame in a 400 by 800 area has a scale of 1.11 and an x offset of about -511, so the window
// maps to roughly 259 by 151 pixels near (510, 227). The result is rounded outward, then clipped
// to the frame; an empty size on either side gives an empty rectangle.
QRect frameRectForScanWindow(QSize frame, QSize area) {
    if (frame.isEmpty() || area.isEmpty()) return {};
    const qreal scale =
        std::max(qreal(area.width()) / frame.width(), qreal(area.height()) / frame.height());
    const QPointF offset((area.width() - frame.width() * scale) / 2,
                         (area.height() - frame.height() * scale) / 2);
    const QRectF window = scanWindow(QSizeF(area));
    const QRectF inFrame((window.topLeft() - offset) / scale, window.size() / scale);
    return inFrame.toAlignedRect().intersected(QRect(QPoint(0, 0), frame));
}

BarcodeFrameReader::BarcodeFrameReader(QObject* parent) : QObject(parent) {}

// Frames that come while one is being decoded are dropped, not queued, so results do not fall
// behind the camera. With no area set, the frame's own size stands in for it, which makes the
// scale 1.
void BarcodeFrameReader::read(const QImage& frame) {
    if (busy_ || frame.isNull()) return;
    const QRect part = frameRectForScanWindow(frame.size(), area_.isEmpty() ? frame.size() : area_);
    if (part.isEmpty()) return;
    busy_ = true;
    ++framesRead_;
    // A deep copy of just the window, so the worker holds its own pixels and not the whole frame.
    const QImage window = frame.copy(part);
    platform::runOnWorker(
        this, [window] { return readBarcodes(window); },
        [this](QList<ScannedBarcode> found) {
            // Cleared even when nothing was found, or no later frame would be read.
            busy_ = false;
            if (!found.isEmpty()) Q_EMIT detected(found);
        });
}

namespace {

class CameraFrameSource : public BarcodeFrameSource {
public:
    CameraFrameSource() {
        session_.setVideoSink(&sink_);
        connect(&sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
            // Drops a frame that still arrives after stop().
            if (!running_) return;
            QImage image = frame.toImage();
            if (!image.isNull()) Q_EMIT frameArrived(image);
        });
    }
    ~CameraFrameSource() override { stop(); }

    void start() override {
        const QList<QCameraDevice> inputs = QMediaDevices::videoInputs();
        if (inputs.isEmpty()) {
            platform::debugLog(QStringLiteral("camera barcode scan failed: NoCamera"));
            Q_EMIT failed(QString::fromLatin1(kNoCamera), {});
            return;
        }
        QCameraDevice device = QMediaDevices::defaultVideoInput();
        // The system may name no default even though cameras are listed; the first one is used
        // then.
        if (device.isNull()) device = inputs.constFirst();
        camera_ = new QCamera(device, this);
        // Connected before the camera starts, so an error during start-up is reported too.
        connect(
            camera_, &QCamera::errorOccurred, this,
            [this](QCamera::Error error, const QString& detail) {
                const QString code = QString::fromLatin1(
                    QMetaEnum::fromType<QCamera::Error>().valueToKey(int(error)));
                platform::debugLog(QStringLiteral("camera barcode scan failed: QCamera.") + code);
                Q_EMIT failed(code, detail);
            });
        session_.setCamera(camera_);
        running_ = true;
        camera_->start();
    }

    void stop() override {
        running_ = false;
        if (camera_) camera_->stop();
    }

    bool torchOn() const override { return camera_ && camera_->torchMode() == QCamera::TorchOn; }

    void toggleTorch() override {
        if (!camera_) return;
        const QCamera::TorchMode next = torchOn() ? QCamera::TorchOff : QCamera::TorchOn;
        // Without support for the wanted mode, nothing changes and no signal is sent.
        if (!camera_->isTorchModeSupported(next)) return;
        camera_->setTorchMode(next);
        // Reports the mode read back from the camera, not the one asked for.
        Q_EMIT torchChanged(torchOn());
    }

    void switchCamera() override {
        if (!camera_) return;
        const QList<QCameraDevice> inputs = QMediaDevices::videoInputs();
        if (inputs.size() < 2) return;
        const qsizetype at = inputs.indexOf(camera_->cameraDevice());
        const bool active = camera_->isActive();
        // Wraps round: with three cameras, index 2 goes to 0. A current device that is no longer
        // listed gives -1, which also leads to 0.
        camera_->setCameraDevice(inputs.at((at + 1) % inputs.size()));
        if (active) camera_->start();
        // The torch state belongs to the device, so listeners are told again after a switch.
        Q_EMIT torchChanged(torchOn());
    }

private:
    QMediaCaptureSession session_;
    QVideoSink sink_;
    QPointer<QCamera> camera_;
    bool running_ = false;
};

// Its own type is the key under which the context stores the factory; being local to this file, it
// is reached through the two functions below.
struct InstalledFrameSource {
    BarcodeFrameSourceFactory factory;
};

}  // namespace

std::unique_ptr<BarcodeFrameSource> makeCameraFrameSource() {
    return std::make_unique<CameraFrameSource>();
}

void installBarcodeFrameSource(platform::EngineContext& ctx, BarcodeFrameSourceFactory factory) {
    ctx.set(std::make_shared<InstalledFrameSource>(InstalledFrameSource{std::move(factory)}));
}

// An installed but empty factory counts as none, and the camera source is made.
std::unique_ptr<BarcodeFrameSource> makeBarcodeFrameSource(platform::EngineContext& ctx) {
    if (auto* installed = ctx.find<InstalledFrameSource>(); installed && installed->factory)
        return installed->factory();
    return makeCameraFrameSource();
}

}  // namespace korvanta
