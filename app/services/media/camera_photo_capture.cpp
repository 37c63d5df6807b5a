/*
 * Shows a live camera view in a picker dialog and answers the one frame taken as an image, or none
 * after a cancel. The dialog ties camera, still capture and view together in one session, and the
 * signals of these objects decide when the button works and when the dialog closes. A capture
 * object chooses the camera, opens the dialog and waits for its result. The functions at the end
 * keep one such object per engine and create the camera one when it is first asked for.
 */
#include <QCamera>
#include <QCameraDevice>
#include <QHBoxLayout>
#include <QImageCapture>
#include <QLabel>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVBoxLayout>
#include <QVideoWidget>

#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_period_dialogs.h"
#include "app/services/media/photo_capture.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// Live view with "ถ่ายรูป" and "ยกเลิก"; closes with the QImage taken.
class CameraCaptureDialog : public PosPickerDialog {
public:
    explicit CameraCaptureDialog(const QCameraDevice& device) {
        setObjectName(QStringLiteral("camera_capture"));
        setWindowTitle(QStringLiteral("ถ่ายรูป"));
        resize(640, 540);
        // Session, camera, still capture and view all have the dialog as parent, so they go when
        // it goes.
        auto* session = new QMediaCaptureSession(this);
        camera_ = new QCamera(device, this);
        auto* still = new QImageCapture(this);
        auto* view = new QVideoWidget(this);
        view->setObjectName(QStringLiteral("camera_capture_view"));
        session->setCamera(camera_);
        session->setImageCapture(still);
        session->setVideoOutput(view);

        status_ = new QLabel(this);
        status_->setObjectName(QStringLiteral("camera_capture_status"));
        status_->hide();
        auto* cancel = new PosButton(PosButtonKind::text, QStringLiteral("ยกเลิก"), this);
        cancel->setObjectName(QStringLiteral("camera_capture_cancel"));
        // Closes with an empty result, which the waiting capture turns into no image.
        cancel->setOnPressed([this] { closeWith({}); });
        take_ = new PosButton(PosButtonKind::filled, QStringLiteral("ถ่ายรูป"), this);
        take_->setObjectName(QStringLiteral("camera_capture_take"));
        // Off until the still capture reports ready, since the camera needs a moment after its
        // start.
        take_->setEnabled(false);
        take_->setOnPressed([this, still] {
            // Switched off before the capture is asked for, so a quick second press cannot start
            // another one. The ready signal or the error handler switches it on again.
            take_->setEnabled(false);
            still->capture();
        });

        auto* buttons = new QHBoxLayout;
        buttons->addWidget(status_, 1);
        buttons->addStretch(1);
        buttons->addWidget(cancel);
        buttons->addWidget(take_);
        auto* v = new QVBoxLayout(this);
        v->addWidget(view, 1);
        v->addLayout(buttons);

        connect(still, &QImageCapture::readyForCaptureChanged, this,
                [this](bool ready) { take_->setEnabled(ready); });
        connect(still, &QImageCapture::imageCaptured, this, [this](int, const QImage& frame) {
            // A null frame leaves the dialog open, so the user can try again or cancel.
            if (!frame.isNull()) closeWith(platform::RouteResult(frame));
        });
        connect(still, &QImageCapture::errorOccurred, this,
                [this, still](int, QImageCapture::Error error, const QString&) {
                    platform::debugLog(QStringLiteral("camera capture failed: QImageCapture.") +
                                       QString::number(int(error)));
                    showFailure();
                    // The ready signal fires on a change only, and an error need not bring one, so
                    // the button is set from the present state; otherwise it could stay off.
                    take_->setEnabled(still->isReadyForCapture());
                });
        connect(camera_, &QCamera::errorOccurred, this,
                [this](QCamera::Error error, const QString&) {
                    // Only the number of the error goes to the log. The dialog stays open with the
                    // message, and cancelling still works.
                    platform::debugLog(QStringLiteral("camera start failed: QCamera.") +
                                       QString::number(int(error)));
                    showFailure();
                });
        // Started last, when all handlers are connected, so an error raised during the start is
        // not missed.
        camera_->start();
    }
    // Stops the camera however the dialog is closed. The camera is a child object, deleted only
    // after this body has run, so the pointer is still valid here.
    ~CameraCaptureDialog() override { camera_->stop(); }

private:
    void showFailure() {
        status_->setText(QStringLiteral("ใช้กล้องไม่ได้ — ตรวจสิทธิ์การใช้กล้องแล้วลองใหม่"));
        status_->show();
    }

    QCamera* camera_ = nullptr;
    PosButton* take_ = nullptr;
    QLabel* status_ = nullptr;
};

class CameraPhotoCapture : public PhotoCapture {
public:
    QCoro::Task<std::optional<QImage>> capture(QWidget* context) override {
        return captureWith(context);
    }

private:
    // Static, so the suspended coroutine holds no pointer to the capture object, which may be
    // replaced while the dialog is open.
    static QCoro::Task<std::optional<QImage>> captureWith(QWidget* context) {
        const QList<QCameraDevice> cameras = QMediaDevices::videoInputs();
        // Thrown inside the coroutine, so it reaches the caller at its co_await.
        if (cameras.isEmpty()) throw platform::StateError(QStringLiteral("ไม่พบกล้องบนเครื่องนี้"));
        QCameraDevice device = QMediaDevices::defaultVideoInput();
        // The system may name no default although cameras are listed; the first one is then used.
        if (device.isNull()) device = cameras.constFirst();
        const platform::RouteResult result =
            co_await openPicker(context, new CameraCaptureDialog(device));
        co_return platform::resultAs<QImage>(result);
    }
};

}  // namespace

std::shared_ptr<PhotoCapture> makeCameraPhotoCapture() {
    return std::make_shared<CameraPhotoCapture>();
}

// Asks the system on every call, so a camera plugged in later is noticed.
bool cameraPresent() { return !QMediaDevices::videoInputs().isEmpty(); }

void installPhotoCapture(platform::EngineContext& ctx, std::shared_ptr<PhotoCapture> capture) {
    ctx.set<PhotoCapture>(std::move(capture));
}

PhotoCapture& photoCaptureOf(platform::EngineContext& ctx) {
    if (PhotoCapture* installed = ctx.find<PhotoCapture>()) return *installed;
    // Installed and not merely returned, so later calls find this same object.
    installPhotoCapture(ctx, makeCameraPhotoCapture());
    return *ctx.find<PhotoCapture>();
}

}  // namespace korvanta
