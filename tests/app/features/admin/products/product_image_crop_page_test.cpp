/*
 * Tests the crop page at two levels: the pure geometry functions with plain numbers, and the whole
 * page on a Navigator inside a shown window, driven by synthetic mouse events and button clicks.
 * Page tests either go through ProductImageCropPage::open with the real codec or push the page
 * with a codec whose crop waits on a Completer, so that the test decides when and how the crop
 * ends. The page loads its photo asynchronously, so a test has to wait for the loading phase to
 * end before it reads rectangles or drags.
 */
#include "app/features/admin/products/product_image_crop_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QImage>
#include <QImageWriter>
#include <QMouseEvent>
#include <QThread>
#include <QVBoxLayout>
#include <memory>

#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "platform/errors/errors.h"
#include "platform/router/navigator.h"
#include "support/engine_fixture.h"

namespace korvanta {
namespace {

using platform::Completer;
using platform::Navigator;
using platform::SharedTask;
using G = ProductImageCropGeometry;

// Encodes a single-colour picture in memory, so that the pixel size is all a test varies. The
// bright fill matters to the darkening check, which compares red channels: starting at 240 leaves
// room for a drop of more than 60.
QByteArray pngOf(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(240, 200, 40));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return out;
}

// Wraps a plain value where the codec wants a task; with nothing to await it never suspends. value
// is taken by copy because a coroutine keeps its parameters alive, but not what a reference
// parameter points at.
template <typename T>
QCoro::Task<T> readyTask(T value) {
    co_return value;
}

// The codec calls under the test's control.
struct FakeCodec {
    // Lets a test prove that repeated presses started a single crop.
    int crops = 0;
    // In call order, one entry for each crop counted above.
    std::vector<ProductImageCropRect> rects;
    // The crop task waits on this: until a test completes it with a result or an error, the page
    // stays busy.
    Completer<ProductImageResult> result;
    bool prepareFails = false;
};

// The lambdas hold fake by shared_ptr, so the counters and the completer live as long as a page
// keeps the callbacks, even after the fixture has gone. The photo bytes passed in are ignored;
// size alone decides what the page takes itself to have opened.
ProductImageCropCodec fakeCodec(std::shared_ptr<FakeCodec> fake, QSize size) {
    ProductImageCropCodec codec;
    codec.prepareCrop = [fake, size](QByteArray) -> QCoro::Task<ProductImageCropPreparation> {
        if (fake->prepareFails) return ProductImageCodec::prepareCrop(QByteArray("not a photo"));
        // Picture and stated size come from the same value, so the two cannot disagree.
        return readyTask(ProductImageCropPreparation{pngOf(size.width(), size.height()),
                                                     size.width(), size.height()});
    };
    codec.crop = [fake](QByteArray, ProductImageCropRect rect) {
        // Recorded before the pending task is returned, so a test can check the call while the
        // crop is still running.
        ++fake->crops;
        fake->rects.push_back(rect);
        return fake->result.future().get();
    };
    return codec;
}

// Edges are fractions from divisions such as 48.0 / 400, which need not be exact in binary, hence
// a tolerance. The default is relative to the image: on one 1000 pixels wide, 1e-9 is a millionth
// of a pixel.
bool nearRect(const ProductImageCropRect& a, const ProductImageCropRect& b, double eps = 1e-9) {
    return std::abs(a.left - b.left) < eps && std::abs(a.top - b.top) < eps &&
           std::abs(a.right - b.right) < eps && std::abs(a.bottom - b.bottom) < eps;
}

std::string str(const ProductImageCropRect& r) {
    return QStringLiteral("(%1, %2, %3, %4)")
        .arg(r.left)
        .arg(r.top)
        .arg(r.right)
        .arg(r.bottom)
        .toStdString();
}

class CropPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        engine.ctx->attachTo(window.get());
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        nav = new Navigator(window.get());
        layout->addWidget(nav);
        // The bottom of the stack, so that a crop page has something to pop back to.
        nav->pushPage(new QWidget);
        window->resize(800, 700);
        window->show();
        fake = std::make_shared<FakeCodec>();
    }
    // Destroying the window also deletes nav, its child, so nav must not be used from here on.
    // Events are pumped while engine still exists, which lets deferred work finish before the
    // members go.
    void TearDown() override {
        window.reset();
        QApplication::processEvents();
    }
    // Pumps events (worker results arrive as events) until pred holds.
    template <typename P>
    bool waitFor(P pred) {
        // In milliseconds: a condition that never holds ends the wait after 20 seconds instead of
        // hanging the run, and the last call of pred tells the caller which of the two happened.
        QDeadlineTimer deadline(20000);
        while (!pred() && !deadline.hasExpired()) {
            QApplication::processEvents();
            QThread::msleep(1);
        }
        return pred();
    }
    // Opens the page the way callers do, or with the fake codec.
    ProductImageCropPage* openPage(QSize photo, bool real = false) {
        if (real) {
            // Kept in a member because the task ends only when the page closes, long after this
            // function has returned.
            result = SharedTask<std::optional<ProductImageResult>>(
                ProductImageCropPage::open(nav, pngOf(photo.width(), photo.height())));
        } else {
            nav->pushPage(new ProductImageCropPage(QByteArray("photo"), fakeCodec(fake, photo)));
        }
        auto* page = qobject_cast<ProductImageCropPage*>(nav->currentRoute()->widget());
        EXPECT_TRUE(page);
        // Ready and failed both end the wait; a test that depends on one of them has to check the
        // phase itself.
        EXPECT_TRUE(waitFor([&] { return page->phase() != ProductImageCropPage::Phase::loading; }));
        QApplication::processEvents();
        return page;
    }
    // sendEvent delivers synchronously, so w has handled the event when this returns. pos is in
    // w's own coordinates.
    void mouse(QWidget* w, QEvent::Type type, QPointF pos) {
        // The button state describes what is held after the event: nothing on a release, the left
        // button otherwise.
        QMouseEvent e(type, pos, w->mapToGlobal(pos), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    // Two moves instead of one catch a drag that adds the whole offset to an already moved frame:
    // from 0 to 100 by way of 50, that would end at 150.
    void drag(ProductImageCropPage* page, QPointF from, QPointF to) {
        mouse(page->canvas(), QEvent::MouseButtonPress, from);
        mouse(page->canvas(), QEvent::MouseMove, (from + to) / 2);
        mouse(page->canvas(), QEvent::MouseMove, to);
        mouse(page->canvas(), QEvent::MouseButtonRelease, to);
    }
    PosButton* button(ProductImageCropPage* page, const char* name) {
        return page->findChild<PosButton*>(QString::fromLatin1(name));
    }

    // Declared first and therefore destroyed last, after the window, the codec state and the task
    // that may depend on it.
    testing::EngineFixture engine;
    std::unique_ptr<QWidget> window;
    Navigator* nav = nullptr;
    std::shared_ptr<FakeCodec> fake;
    // Filled by tests that go through open; those that push the page themselves leave it empty.
    SharedTask<std::optional<ProductImageResult>> result;
};

TEST_F(CropPageTest, WidePhotoOpensFramedAsACentredSquareFittedInTheCanvas) {
    ProductImageCropPage* page = openPage({1000, 500}, /*real=*/true);
    ASSERT_EQ(page->phase(), ProductImageCropPage::Phase::ready);
    EXPECT_EQ(page->preparedSize(), QSize(1000, 500));
    // The largest square in 1000 × 500 has a side of 500 and leaves 250 on either side, so left is
    // 250 / 1000 and right 750 / 1000.
    EXPECT_TRUE(nearRect(page->cropRect(), {0.25, 0, 0.75, 1})) << str(page->cropRect());

    // Contained in the canvas and centred; the frame maps the fractions.
    const QRectF canvas(page->canvas()->rect());
    const QRectF image = page->imageRect();
    EXPECT_NEAR(image.width() / image.height(), 2.0, 1e-9);
    // Which side touches depends on the shape of the canvas, so one match is enough; the ratio
    // checked above fixes the other side.
    EXPECT_TRUE(qFuzzyCompare(image.width(), canvas.width()) ||
                qFuzzyCompare(image.height(), canvas.height()));
    EXPECT_NEAR(image.center().x(), canvas.center().x(), 1e-6);
    EXPECT_NEAR(image.center().y(), canvas.center().y(), 1e-6);
    const QRectF frame = page->frameRect();
    EXPECT_NEAR(frame.left(), image.left() + 0.25 * image.width(), 1e-6);
    // Half the width of a 2:1 image equals its height, so the frame is square on screen as well.
    EXPECT_NEAR(frame.width(), image.height(), 1e-6);

    button(page, "product_crop_full")->click();
    EXPECT_TRUE(nearRect(page->cropRect(), {0, 0, 1, 1}));
    // The square is back, so frame, read before the two clicks, still matches what the canvas
    // draws below.
    button(page, "product_crop_square")->click();
    EXPECT_TRUE(nearRect(page->cropRect(), {0.25, 0, 0.75, 1}));

    // Outside the frame is darkened, inside it is not.
    const QImage shot = page->canvas()->grab().toImage();
    const QColor inside = shot.pixelColor(frame.center().toPoint());
    // 10 pixels in from the image's edge lies in the left quarter that the crop leaves out.
    const QColor outside =
        shot.pixelColor(QPointF(image.left() + 10, frame.center().y()).toPoint());
    EXPECT_GT(inside.red(), outside.red() + 60);
}

TEST(ProductImageCropGeometryTest, CentredSquareOfEveryShape) {
    // The shorter side is kept whole and the longer one trimmed equally at both ends: 500 × 1000
    // loses 250 / 1000 at the top and at the bottom.
    EXPECT_TRUE(nearRect(G::centredSquare(1000, 500), {0.25, 0, 0.75, 1}));
    EXPECT_TRUE(nearRect(G::centredSquare(500, 1000), {0, 0.25, 1, 0.75}));
    EXPECT_TRUE(nearRect(G::centredSquare(640, 640), {0, 0, 1, 1}));
}

TEST(ProductImageCropGeometryTest, CornerGrabIsStrictlyWithin30Pixels) {
    // Corners lie at (100, 100), (300, 100), (100, 250) and (300, 250), far enough apart that no
    // point in the table is within reach of two.
    const QRectF frame(100, 100, 200, 150);
    struct Case {
        QPointF at;
        CropHandle handle;
    };
    // At a distance of exactly 30 the corner is out of reach and the frame itself decides. (130,
    // 100) lies on the top edge and still moves, so the edge counts as inside.
    const Case cases[] = {
        {{71, 100}, CropHandle::topLeft},                 // 29 left of the corner
        {{70, 100}, CropHandle::none},                    // 30: outside the frame, nothing
        {{130, 100}, CropHandle::move},                   // 30 inside: moves
        {{300 + 20, 250 + 20}, CropHandle::bottomRight},  // 28.3 diagonally
        {{300, 70}, CropHandle::none},                    // exactly 30 above top-right
        {{200, 175}, CropHandle::move},
    };
    for (const Case& c : cases)
        EXPECT_EQ(G::handleAt(frame, c.at), c.handle) << c.at.x() << "," << c.at.y();
    // Two corners equally near: the earlier in top-left, top-right order.
    EXPECT_EQ(G::handleAt(QRectF(0, 0, 20, 20), QPointF(10, -5)), CropHandle::topLeft);
}

TEST(ProductImageCropGeometryTest, DraggingMovesInsideTheImageAndCornersKeepTheMinimumSide) {
    // The image's size on screen, which turns pixel offsets into fractions: 48 pixels are 0.12 of
    // the width but 0.24 of the height.
    const QSizeF image(400, 200);
    // Move past the right and bottom edges: stops there, same size.
    auto r = G::dragged(CropHandle::move, {0.25, 0, 0.75, 1}, {1000, 1000}, image);
    // The offset asks for 1000 / 400 = 2.5 to the right, but a frame 0.5 wide can start at 0.5 at
    // most. It already fills the height, so it cannot move down.
    EXPECT_TRUE(nearRect(r, {0.5, 0, 1, 1})) << str(r);
    r = G::dragged(CropHandle::move, {0.25, 0.2, 0.5, 0.6}, {-1000, -1000}, image);
    EXPECT_TRUE(nearRect(r, {0, 0, 0.25, 0.4})) << str(r);

    // Top-left dragged past bottom-right: 48 screen pixels remain, the
    // right and bottom edges stay.
    r = G::dragged(CropHandle::topLeft, {0.25, 0, 0.75, 1}, {1000, 1000}, image);
    // In numbers (0.63, 0.76, 0.75, 1): the minimum is kept on each axis separately.
    EXPECT_TRUE(nearRect(r, {0.75 - 48.0 / 400, 1 - 48.0 / 200, 0.75, 1})) << str(r);
    // Already smaller than 48: the start size is the minimum.
    r = G::dragged(CropHandle::bottomRight, {0.1, 0.1, 0.15, 0.2}, {-1000, -1000}, image);
    // The start measures 0.05 × 400 = 20 by 0.1 × 200 = 20 pixels. It does not shrink, and it is
    // not blown up to 48 either.
    EXPECT_TRUE(nearRect(r, {0.1, 0.1, 0.15, 0.2})) << str(r);
    // Corners outward stop at the image.
    r = G::dragged(CropHandle::topRight, {0.25, 0.25, 0.75, 0.75}, {1000, -1000}, image);
    // Just the two edges meeting in the grabbed corner move, here top and right.
    EXPECT_TRUE(nearRect(r, {0.25, 0, 1, 0.75})) << str(r);
}

TEST_F(CropPageTest, PointerDragsOnTheCanvasMoveAndResizeTheFrame) {
    ProductImageCropPage* page = openPage({1000, 500});
    const QRectF image = page->imageRect();
    QRectF frame = page->frameRect();
    // A press 30 pixels left of the corner is outside the frame: no drag.
    drag(page, frame.topLeft() - QPointF(30, 0), frame.topLeft() + QPointF(50, 50));
    EXPECT_TRUE(nearRect(page->cropRect(), {0.25, 0, 0.75, 1}));
    // 29 pixels away grabs the corner and drags it beyond the opposite one.
    drag(page, frame.topLeft() - QPointF(29, 0), frame.bottomRight() + QPointF(100, 100));
    // Read again because the drag changed it; the next drag starts from the new centre.
    frame = page->frameRect();
    EXPECT_NEAR(frame.width(), 48, 1e-6);
    EXPECT_NEAR(frame.height(), 48, 1e-6);
    EXPECT_NEAR(frame.right(), image.left() + 0.75 * image.width(), 1e-6);
    EXPECT_NEAR(frame.bottom(), image.bottom(), 1e-6);
    EXPECT_EQ(page->activeHandle(), CropHandle::none);
    // Moving it far left stops at the image's edge.
    drag(page, frame.center(), frame.center() - QPointF(2000, 0));
    // The last drag moves and does not resize: the centre of a 48 pixel frame is 24 across and 24
    // down from its corners, about 33.9 away and so beyond the 30 pixel reach.
    EXPECT_NEAR(page->frameRect().left(), image.left(), 1e-6);
    EXPECT_NEAR(page->frameRect().width(), 48, 1e-6);
}

TEST_F(CropPageTest, QuickDoublePressMakesOneCropAndReturnsIt) {
    nav->pushPage(new QWidget);
    auto* page = new ProductImageCropPage(QByteArray("photo"), fakeCodec(fake, {600, 600}));
    // Pushed by hand because the test needs the future that push returns.
    auto popped = nav->push(page);
    ASSERT_TRUE(waitFor([&] { return page->phase() == ProductImageCropPage::Phase::ready; }));
    auto* confirm = button(page, "product_crop_confirm");
    confirm->click();
    confirm->click();
    // A direct call does not pass through the button, so the page itself has to refuse a second
    // crop.
    page->confirm();
    // No events have run since the clicks, so the crop is started within the first click itself.
    EXPECT_EQ(fake->crops, 1);
    EXPECT_TRUE(nearRect(fake->rects.at(0), {0, 0, 1, 1}));
    EXPECT_TRUE(page->isBusy());
    EXPECT_EQ(confirm->text(), QStringLiteral("กำลังครอบรูป…"));
    EXPECT_FALSE(button(page, "product_crop_cancel")->isEnabled());
    // Drags are ignored while busy.
    drag(page, page->frameRect().center(), page->frameRect().center() + QPointF(40, 0));
    EXPECT_TRUE(nearRect(page->cropRect(), {0, 0, 1, 1}));

    ProductImageResult made{QByteArray("jpeg"), QStringLiteral("data:image/jpeg;base64,anBlZw=="),
                            5};
    fake->result.complete(made);
    ASSERT_TRUE(waitFor([&] { return popped.isDone(); }));
    // resultAs gives nothing when the page closed without a result, so this tells a real return
    // from a plain pop.
    const auto value = platform::resultAs<ProductImageResult>(engine.run(popped.get()));
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, made);
}

TEST_F(CropPageTest, FailedCropShowsTheNoticeAndStaysReady) {
    ProductImageCropPage* page = openPage({1000, 500});
    // Leaves the default square, so that a reset to it after the failure would be noticed below.
    button(page, "product_crop_full")->click();
    page->confirm();
    fake->result.completeError(platform::ArgumentError(QStringLiteral("กรอบครอบรูปไม่ถูกต้อง")));
    QApplication::processEvents();
    EXPECT_EQ(page->phase(), ProductImageCropPage::Phase::ready);
    EXPECT_EQ(nav->currentRoute()->widget(), page);
    EXPECT_TRUE(nearRect(page->cropRect(), {0, 0, 1, 1}));
    EXPECT_EQ(button(page, "product_crop_confirm")->text(), QStringLiteral("ใช้รูปนี้"));
    auto* host = PosNoticeHost::forWindow(window.get());
    ASSERT_TRUE(host && host->current());
    // The notice carries the page's own wording, not the message of the error.
    EXPECT_EQ(host->current()->text, QStringLiteral("ครอบรูปไม่สำเร็จ กรุณาลองใหม่"));
    EXPECT_EQ(host->current()->durationMs, 4000);
}

TEST_F(CropPageTest, UnreadablePhotoCanOnlyBeCancelledAndReturnsNothing) {
    // Goes through open with bytes that the real codec cannot decode; openPage would have encoded
    // a valid PNG.
    result = SharedTask<std::optional<ProductImageResult>>(
        ProductImageCropPage::open(nav, QByteArray("definitely not an image")));
    auto* page = qobject_cast<ProductImageCropPage*>(nav->currentRoute()->widget());
    ASSERT_TRUE(waitFor([&] { return page->phase() == ProductImageCropPage::Phase::failed; }));
    EXPECT_EQ(page->errorText(), QStringLiteral("เปิดรูปไม่ได้ กรุณาเลือกรูปใหม่"));
    EXPECT_FALSE(button(page, "product_crop_confirm")->isEnabled());
    EXPECT_FALSE(button(page, "product_crop_square")->isEnabled());
    button(page, "product_crop_cancel")->click();
    ASSERT_TRUE(waitFor([&] { return result.isDone(); }));
    EXPECT_FALSE(engine.run(result.get()).has_value());
}

TEST_F(CropPageTest, BackDuringACropReturnsNothingAndTheLateResultIsDropped) {
    ProductImageCropPage* page = openPage({1000, 500});
    // Taken before the pop, after which this route is no longer the current one.
    auto popped = nav->currentRoute()->popped();
    page->confirm();
    // Going back works during a crop, although the cancel button is disabled meanwhile.
    EXPECT_EQ(nav->maybePop(), platform::PopOutcome::popped);
    fake->result.complete(ProductImageResult{QByteArray("late"), QString(), 1});
    QApplication::processEvents();
    EXPECT_FALSE(platform::resultAs<ProductImageResult>(engine.run(popped.get())));
    // Just the page from SetUp is left. Had the late result popped once more, that page would have
    // been the one to go.
    EXPECT_EQ(nav->routes().size(), 1);
}

}  // namespace
}  // namespace korvanta
