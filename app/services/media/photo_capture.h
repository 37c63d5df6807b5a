#pragma once
// Taking one photo with the machine's camera. Each engine has its own (tests
// install a fake); the camera one shows a small capture page over the
// asking page and answers the frame taken.

#include <QCoro/QCoroTask>
#include <QImage>
#include <memory>
#include <optional>

class QWidget;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PhotoCapture {
public:
    virtual ~PhotoCapture() = default;
    // The frame taken, none when the user cancels. Throws StateError
    // "ไม่พบกล้องบนเครื่องนี้" on a machine without a camera.
    virtual QCoro::Task<std::optional<QImage>> capture(QWidget* context) = 0;
};

// The capture page over Qt Multimedia's default camera.
std::shared_ptr<PhotoCapture> makeCameraPhotoCapture();
// Whether the machine shows any camera.
bool cameraPresent();

void installPhotoCapture(platform::EngineContext& ctx, std::shared_ptr<PhotoCapture> capture);
// The engine's capture; the camera one when none was installed.
PhotoCapture& photoCaptureOf(platform::EngineContext& ctx);

}  // namespace korvanta
