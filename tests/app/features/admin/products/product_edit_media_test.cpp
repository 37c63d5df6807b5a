// The editor's photo card and barcode tools over faked picker, crop page and
// scanner.

#include "app/features/admin/products/product_edit_media.h"

#include <QBuffer>
#include <QDialog>

#include "app/features/admin/products/product_photo_card.h"
#include "app/services/catalog/product_barcode_generator.h"
#include "platform/errors/errors.h"
#include "platform/http/http_client.h"
#include "product_edit_fixture.h"

namespace korvanta {
namespace {

using testing::editorProduct;

// Drives the editor page through three replaceable coroutines, for picking, cropping and scanning,
// and checks what reaches the form, the photo card, the notice and the stored product. Fields of
// the fixture script the fakes: a test sets the next answer or a failure, calls a page method,
// then runs the event loop, since the work ends after the call has returned. The fakes go in once
// a page is open, because they are handed to that page. Photos are encoded as real JPEG, as the
// crop fake decodes what it is given.
QByteArray jpegOf(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(200, 60, 40));
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    image.save(&b, "JPEG");
    return out;
}

// The data URL is built from the very bytes returned beside it, so both describe one picture. The
// input size is passed apart from them because the notice compares the size before shrinking with
// the size after.
ProductImageResult resultOf(QByteArray bytes, qint64 input) {
    return {bytes,
            QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(bytes.toBase64()),
            input};
}

// Digits weigh 1, 3, 1, 3 from the left, and the last digit lifts the sum to a multiple of ten.
// For 2000000000008 the sum is 2, so the check digit is 10 - 2 = 8. The outer % 10 turns 10 into 0
// when the sum already is a multiple.
bool ean13Valid(const QString& code) {
    if (code.size() != 13) return false;
    int sum = 0;
    for (int i = 0; i < 12; ++i) sum += (code[i].digitValue()) * (i % 2 ? 3 : 1);
    return (10 - sum % 10) % 10 == code[12].digitValue();
}

// The fakes capture the fixture and read its fields when they are called, so a test may change an
// answer between two calls without installing them again.
class ProductEditMediaTest : public testing::ProductEditTest {
protected:
    // The next pick answers this (none = cancelled) or throws when failing.
    std::optional<ProductImageResult> nextPick;
    bool pickFails = false;
    bool pickHangs = false;
    std::optional<QString> nextScan;
    int crops = 0;

    void install() {
        ProductEditMedia media;
        media.pick = [this](QWidget*,
                            ProductImageSource) -> QCoro::Task<std::optional<ProductImageResult>> {
            // The lambda is a coroutine, so this error is kept in the task and surfaces where the
            // task is awaited, not at the call itself.
            if (pickFails) throw platform::StateError(QStringLiteral("ไม่พบกล้องบนเครื่องนี้"));
            // Far longer than the 20 and 50 the test then runs for, so the pick stays open until
            // the test ends.
            if (pickHangs) co_await platform::delay(engine.ctx->timers(), 60000);
            co_return nextPick;
        };
        media.crop = [this](QWidget*,
                            QByteArray photo) -> QCoro::Task<std::optional<ProductImageResult>> {
            // Counted before the decode check, so a crop reached with unreadable bytes counts as
            // well.
            ++crops;
            if (QImage::fromData(photo).isNull()) throw platform::StateError(QStringLiteral("x"));
            co_return resultOf(jpegOf(10, 10), photo.size());
        };
        media.scan = [this](QWidget*) -> QCoro::Task<std::optional<QString>> {
            co_return nextScan;
        };
        page->setMedia(media);
    }
    void openWith(std::optional<Product> p) {
        open(std::move(p));
        install();
    }
    QString field() { return child<QLineEdit>(page, "product_barcode")->text(); }
};

TEST_F(ProductEditMediaTest, PickShowsSizeAndSavingOrKeepsTheOldPhoto) {
    openWith(std::nullopt);
    // 300 KB shrunk to 90 KB names the 210 KB saved, while 100 KB to 85 KB saves just 15 KB and
    // the notice gives the new size alone.
    const struct {
        qint64 input;
        qint64 output;
        const char* notice;
    } cases[] = {{300 * 1024, 90 * 1024, "ย่อรูปแล้ว · 90 KB (ประหยัด ~210 KB)"},
                 {100 * 1024, 85 * 1024, "บันทึกรูปแล้ว · 85 KB"}};
    for (const auto& c : cases)
        EXPECT_EQ(pickedPhotoNotice(c.input, c.output), QString::fromUtf8(c.notice));

    const QByteArray bytes = jpegOf(40, 30);
    nextPick = resultOf(bytes, bytes.size());
    page->pickPhoto(ProductImageSource::gallery);
    // The picked photo is read on the worker pool, in real time.
    ASSERT_TRUE(runUntil([&] {
        return page->form().photoBytes == bytes &&
               page->photoCard()->preview() == PhotoCard::Preview::picture;
    }));
    EXPECT_TRUE(page->form().imageUrl->startsWith(QStringLiteral("data:image/jpeg;base64,")));
    EXPECT_EQ(page->photoCard()->preview(), PhotoCard::Preview::picture);

    // The photo from the first pick is still in the form here, which is what lets the checks show
    // that an error leaves it in place.
    pickFails = true;
    page->pickPhoto(ProductImageSource::camera);
    EXPECT_TRUE(runUntil([&] { return !page->isPhotoBusy() && !noticeText().isEmpty(); }));
    EXPECT_EQ(noticeText(), QStringLiteral("ถ่าย/เลือกรูปไม่ได้: ไม่พบกล้องบนเครื่องนี้"));
    EXPECT_EQ(page->form().photoBytes, bytes);
    EXPECT_FALSE(page->isPhotoBusy());

    pickFails = false;
    // An empty answer is a cancelled pick: the busy state must end and the earlier bytes must
    // stay. The failure flag has to be cleared first, as the fake tests it before it answers.
    nextPick.reset();
    page->pickPhoto(ProductImageSource::gallery);
    EXPECT_TRUE(runUntil([&] { return !page->isPhotoBusy(); }));
    EXPECT_EQ(page->form().photoBytes, bytes);
    EXPECT_FALSE(page->isPhotoBusy());
}

TEST_F(ProductEditMediaTest, WhilePickingOtherPhotoStepsAndSaveAreIgnored) {
    Product p = editorProduct(QStringLiteral("p1"), 10, {QStringLiteral("885")});
    p.imageUrl =
        QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(jpegOf(8, 8).toBase64());
    seed({p});
    openWith(p);
    pickHangs = true;
    page->pickPhoto(ProductImageSource::gallery);
    runFor(20);
    // An assertion, because the three calls below are expected to do nothing only while a pick is
    // running.
    ASSERT_TRUE(page->isPhotoBusy());
    page->cropPhoto();
    page->removePhoto();
    fill("product_name", QStringLiteral("ใหม่"));
    page->save();
    runFor(50);
    EXPECT_EQ(crops, 0);
    EXPECT_TRUE(page->form().imageUrl.has_value());
    EXPECT_EQ(catalog().byId(QStringLiteral("p1"))->name, p.name);
}

TEST_F(ProductEditMediaTest, CropReadsOnlyDataAndWebPhotos) {
    // Set before the page opens, so that the photo address is fetched over a real connection from
    // the loopback server.
    engine.ctx->set<platform::HttpClient>(
        std::make_shared<platform::NetworkHttpClient>(engine.time));
    testing::LoopbackHttpServer server;
    server.setHandler([](const testing::LoopbackHttpServer::Request&) {
        testing::LoopbackHttpServer::Reply r;
        r.body = jpegOf(30, 30);
        return r;
    });
    Product p = editorProduct(QStringLiteral("p1"), 10);
    p.imageUrl = server.url(QStringLiteral("/a.jpg")).toString();
    seed({p});
    openWith(p);
    page->cropPhoto();
    // The loopback answer arrives in wall time.
    for (int i = 0; i < 200 && page->isPhotoBusy(); ++i) {
        // Asks for one request more than have come so far, which gives the server a short stretch
        // of real time on each pass; runFor() then lets the page act on the answer.
        server.waitForRequests(int(server.requests().size()) + 1, 20);
        runFor(10);
    }
    // This shows only that the crop was reached. The data URL checked next shows that the fetched
    // body decoded, since the fake throws otherwise.
    EXPECT_EQ(crops, 1);
    EXPECT_TRUE(page->form().imageUrl->startsWith(QStringLiteral("data:image/jpeg;base64,")));
    EXPECT_FALSE(page->isPhotoBusy());
    nav->currentRoute()->close();
    runFor(20);

    // Taken after the first page is closed, so an equal count later means that the file address
    // caused no request.
    const std::size_t asked = server.requests().size();
    p.imageUrl = QStringLiteral("file:///etc/hostname");
    openWith(p);
    runFor(50);
    EXPECT_EQ(page->photoCard()->preview(), PhotoCard::Preview::broken);
    page->cropPhoto();
    runFor(100);
    EXPECT_EQ(crops, 1);
    EXPECT_EQ(server.requests().size(), asked);
    EXPECT_EQ(noticeText(), QStringLiteral("เปิดรูปเพื่อครอบไม่ได้ กรุณาเลือกรูปใหม่"));
    EXPECT_FALSE(page->isPhotoBusy());
}

TEST_F(ProductEditMediaTest, RemoveThenSaveClearsTheImage) {
    Product p = editorProduct(QStringLiteral("p1"), 10);
    p.imageUrl = QStringLiteral("https://img.example/a.jpg");
    seed({p});
    openWith(p);
    page->removePhoto();
    EXPECT_EQ(page->photoCard()->preview(), PhotoCard::Preview::empty);
    saveAndSettle();
    EXPECT_FALSE(catalog().byId(QStringLiteral("p1"))->imageUrl.has_value());
    // The patch overwrites the old photo with nothing.
    const platform::Json patch = *patchOf(QStringLiteral("p1"));
    // A key left out and a JSON null both count as cleared.
    EXPECT_TRUE(!patch.contains("imageUrl") || patch.at("imageUrl").is_null());
}

TEST_F(ProductEditMediaTest, GenerateFillsAFreshCodeAskingFirstOverAnExistingOne) {
    Product p =
        editorProduct(QStringLiteral("p1"), 10, {QStringLiteral("885"), QStringLiteral("886")});
    seed({p});
    openWith(p);
    page->generateBarcode();
    QDialog* dialog = waitDialog(50);
    ASSERT_NE(dialog, nullptr);
    click(dialog, "product_barcode_delete_cancel");
    runFor(100);
    EXPECT_EQ(field(), QStringLiteral("885"));

    page->generateBarcode();
    dialog = waitDialog(50);
    ASSERT_NE(dialog, nullptr);
    // The buttons carry delete names although the question is about replacing a code, so the label
    // is checked to tell the two apart.
    EXPECT_EQ(child<QAbstractButton>(dialog, "product_barcode_delete_confirm")->text(),
              QStringLiteral("สร้างเลขใหม่"));
    click(dialog, "product_barcode_delete_confirm");
    runFor(100);
    const QString code = field();
    EXPECT_TRUE(code.startsWith(QStringLiteral("20")) && ean13Valid(code)) << code.toStdString();
    EXPECT_EQ(noticeText(), QStringLiteral("สร้างบาร์โค้ดแล้ว กดบันทึกเพื่อใช้กับสินค้า"));
    saveAndSettle();
    // The new code takes the place of the first one, 885; the second, 886, keeps its position.
    EXPECT_EQ(catalog().byId(QStringLiteral("p1"))->barcodes,
              (QStringList{code, QStringLiteral("886")}));
}

TEST_F(ProductEditMediaTest, LookupFillsFromTheCentralCatalogOrSaysWhy) {
    openWith(std::nullopt);
    // With no code typed the lookup asks for one. The second call has a code, and its notice
    // repeats that code when nothing is found.
    page->lookupProductInfo();
    runFor(20);
    EXPECT_EQ(noticeText(), QStringLiteral("ใส่หรือสแกนบาร์โค้ดก่อนค้นหา"));

    fill("product_barcode", QStringLiteral("0000000000000"));
    page->lookupProductInfo();
    runFor(200);
    EXPECT_EQ(noticeText(), QStringLiteral("ไม่พบข้อมูลสินค้าในคลังกลาง: 0000000000000"));
}

TEST_F(ProductEditMediaTest, ScanReplacesTheFieldOnlyWithACode) {
    openWith(std::nullopt);
    fill("product_barcode", QStringLiteral("111"));
    // The answers run from none through an empty text to a real code, and the field is read after
    // the last one.
    for (const std::optional<QString>& answer :
         {std::optional<QString>(), std::optional<QString>(QString()),
          std::optional<QString>(QStringLiteral("885"))}) {
        nextScan = answer;
        page->scanBarcode();
        runFor(20);
    }
    EXPECT_EQ(field(), QStringLiteral("885"));
}

TEST_F(ProductEditMediaTest, CardLayoutsWideNarrowAndEmpty) {
    for (const auto& [w, h, wide] : {std::tuple{1280, 800, true}, std::tuple{600, 900, false}}) {
        // Resized before the page opens, so the card is laid out for this width from the start.
        window->resize(w, h);
        openWith(std::nullopt);
        runFor(20);
        PhotoCard* card = page->photoCard();
        EXPECT_EQ(card->isWide(), wide);
        EXPECT_FALSE(child<QWidget>(card, "product_photo_crop")->isVisible());
        const QByteArray bytes = jpegOf(40, 30);
        nextPick = resultOf(bytes, bytes.size());
        page->pickPhoto(ProductImageSource::gallery);
        runFor(100);
        EXPECT_TRUE(child<QWidget>(card, "product_photo_crop")->isVisible());
        // Removal has two widgets and the layout decides which one shows: the button on a wide
        // card, the icon on a narrow one.
        EXPECT_EQ(child<QWidget>(card, "product_photo_remove")->isVisible(), wide);
        EXPECT_EQ(child<QWidget>(card, "product_photo_remove_icon")->isVisible(), !wide);
        // Pictures are written only when the variable names a folder. The window width is part of
        // the file name, so the second pass does not overwrite the first.
        if (const QByteArray dir = qgetenv("KORVANTA_SHOT_DIR"); !dir.isEmpty())
            card->grab().save(QString::fromLocal8Bit(dir) +
                              QStringLiteral("/product_photo_%1.png").arg(w));
        nav->currentRoute()->close();
        runFor(20);
    }
}

}  // namespace
}  // namespace korvanta
