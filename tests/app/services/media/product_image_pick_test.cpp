/*
 * Exercises picking a product image from a file dialog or a camera and shrinking it to a small
 * JPEG. PickFixture attaches an engine context to a page and installs a fake dialog and a fake
 * camera in it, so a pick started from that page meets answers the test has chosen. A test sets
 * those answers before it calls pick, then looks at the returned bytes or at the message of the
 * StateError. The last test installs no fakes and is skipped where a camera is present.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>

#include "app/core/ui/file_dialogs.h"
#include "app/services/media/photo_capture.h"
#include "app/services/media/product_image_codec.h"
#include "platform/errors/errors.h"
#include "support/await_helper.h"
#include "support/engine_fixture.h"
#include "support/fake_file_dialogs.h"

namespace korvanta {
namespace {

// Answers at once with whatever `frame` holds; left empty, it plays a user who cancelled.
class FakePhotoCapture : public PhotoCapture {
public:
    std::optional<QImage> frame;
    int asked = 0;
    QCoro::Task<std::optional<QImage>> capture(QWidget*) override {
        ++asked;
        std::optional<QImage> copy = frame;
        co_return copy;
    }
};

// A detailed photo: gradients and stripes, so JPEG sizes are realistic.
QImage photo(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, QColor(200, 40, 40));
    g.setColorAt(1, QColor(30, 90, 220));
    p.fillRect(image.rect(), g);
    for (int x = 0; x < w; x += 37) p.fillRect(x, 0, 9, h, QColor(250, 250, 210, 120));
    return image;
}

QSize sizeOf(const QByteArray& jpeg) {
    // setData has to come before open, because an open QBuffer refuses new data.
    QBuffer b;
    b.setData(jpeg);
    b.open(QIODevice::ReadOnly);
    return QImageReader(&b).size();
}

struct PickFixture {
    testing::EngineFixture engine;
    QWidget page;
    std::shared_ptr<testing::FakeFileDialogs> dialogs =
        std::make_shared<testing::FakeFileDialogs>();
    std::shared_ptr<FakePhotoCapture> camera = std::make_shared<FakePhotoCapture>();
    QTemporaryDir dir;

    PickFixture() {
        engine.ctx->attachTo(&page);
        installFileDialogs(*engine.ctx, dialogs);
        installPhotoCapture(*engine.ctx, camera);
    }
    QString file(const QString& name, const QByteArray& bytes) const {
        const QString path = QDir(dir.path()).filePath(name);
        QFile f(path);
        // EXPECT and not ASSERT, since ASSERT needs a function that returns void. `f` closes as it
        // goes out of scope, so the bytes are written out before a caller uses the path.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    // Catches StateError alone, so an exception of another type fails the test. The fallback text
    // differs from the messages expected below, so a pick that succeeds fails the comparison too.
    QString failureOf(ProductImageSource source) {
        try {
            await(ProductImageCodec::pick(&page, source));
        } catch (const platform::StateError& e) {
            return e.message();
        }
        return QStringLiteral("<no error>");
    }
};

TEST(ProductImagePick, GalleryPhotoComesBackWithinTheProductBudget) {
    PickFixture f;
    QByteArray big;
    {
        QBuffer b(&big);
        b.open(QIODevice::WriteOnly);
        QImageWriter w(&b, "jpeg");
        w.setQuality(95);
        ASSERT_TRUE(w.write(photo(4000, 3000)));
    }
    f.dialogs->answer = f.file(QStringLiteral("shot.jpg"), big);
    const auto result = await(ProductImageCodec::pick(&f.page, ProductImageSource::gallery));
    ASSERT_TRUE(result);
    // The width becomes 720 and the height keeps the ratio: 3000 * 720 / 4000 = 540.
    EXPECT_EQ(sizeOf(result->bytes), QSize(720, 540));
    EXPECT_LE(result->bytes.size(), ProductImageCodec::kTargetBytes);
    // What compress got is the picker's JPEG, not the file.
    EXPECT_LT(result->inputBytes, big.size());
    EXPECT_TRUE(result->dataUrl.startsWith(QStringLiteral("data:image/jpeg;base64,")));

    // value(0) gives an empty default when no filter was passed, so the loop reports the missing
    // patterns instead of reading out of range.
    const QString filter = f.dialogs->filters.value(0).value(0);
    for (const char* pattern : {"*.jpg", "*.jpeg", "*.png", "*.bmp", "*.gif"})
        EXPECT_TRUE(filter.contains(QLatin1String(pattern))) << pattern;
}

TEST(ProductImagePick, ClosedDialogOrCancelledCameraAnswerNone) {
    PickFixture f;
    EXPECT_EQ(await(ProductImageCodec::pick(&f.page, ProductImageSource::gallery)), std::nullopt);
    EXPECT_EQ(await(ProductImageCodec::pick(&f.page, ProductImageSource::camera)), std::nullopt);
    // The gallery pick must leave the camera alone, so one call in total is expected.
    EXPECT_EQ(f.camera->asked, 1);
}

TEST(ProductImagePick, RefusesBigAndUnreadableFiles) {
    PickFixture f;
    const QString big = f.file(QStringLiteral("big.png"), QByteArray());
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // One byte past the limit. The file holds no picture, yet the "too big" message is
        // expected below, so size has to be judged before decoding.
        ASSERT_TRUE(file.resize(ProductImageCodec::kPickerMaxFileBytes + 1));  // sparse
    }
    f.dialogs->answer = big;
    EXPECT_EQ(f.failureOf(ProductImageSource::gallery), QStringLiteral("ไฟล์รูปใหญ่เกินไป"));

    f.dialogs->answer = f.file(QStringLiteral("notes.png"), QByteArray("not a picture"));
    EXPECT_EQ(f.failureOf(ProductImageSource::gallery), QStringLiteral("อ่านไฟล์รูปไม่ได้"));
    // This path is never created: a missing file gets the same "cannot read" message as one that
    // does not decode.
    f.dialogs->answer = QDir(f.dir.path()).filePath(QStringLiteral("gone.jpg"));
    EXPECT_EQ(f.failureOf(ProductImageSource::gallery), QStringLiteral("อ่านไฟล์รูปไม่ได้"));
}

TEST(ProductImagePick, CameraFrameGoesTheSameWay) {
    PickFixture f;
    QImage frame(1920, 1080, QImage::Format_ARGB32);
    frame.fill(Qt::transparent);
    // The temporary painter ends with this statement, so the frame is finished before it is handed
    // to the camera.
    QPainter(&frame).fillRect(0, 0, 960, 1080, QColor(20, 120, 40));
    f.camera->frame = frame;
    const auto result = await(ProductImageCodec::pick(&f.page, ProductImageSource::camera));
    ASSERT_TRUE(result);
    EXPECT_EQ(sizeOf(result->bytes), QSize(720, 405));
    QImage back;
    ASSERT_TRUE(back.loadFromData(result->bytes, "JPEG"));
    // The transparent half is white, not black.
    EXPECT_GT(qGray(back.pixel(600, 200)), 240);
    // The frame shrinks by 720 / 1920 = 0.375, so x = 100 comes from about x = 267, inside the
    // painted half, and x = 600 from x = 1600, outside it. The green has a gray value of 73; the
    // limit of 120 leaves room for JPEG loss.
    EXPECT_LT(qGray(back.pixel(100, 200)), 120);
}

TEST(ProductImagePick, AMachineWithoutACameraRefuses) {
    if (cameraPresent()) GTEST_SKIP() << "this machine has a camera";
    testing::EngineFixture engine;
    QWidget page;
    engine.ctx->attachTo(&page);
    try {
        await(ProductImageCodec::pick(&page, ProductImageSource::camera));
        FAIL();
    } catch (const platform::StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("ไม่พบกล้องบนเครื่องนี้"));
    }
}

}  // namespace
}  // namespace korvanta
