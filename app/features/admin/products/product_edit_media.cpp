// The product editor's photo and barcode actions. Every step after a wait
// goes on only while the editor is still shown.

#include "app/features/admin/products/product_edit_media.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLineEdit>
#include <QUrl>

#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/features/admin/products/product_edit_kit.h"
#include "app/features/admin/products/product_edit_page.h"
#include "app/features/admin/products/product_image_crop_page.h"
#include "app/features/admin/products/product_photo_card.h"
#include "app/features/common/scan/barcode_scan_sheet.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/central_image_sync.h"
#include "app/services/catalog/product_barcode_generator.h"
#include "app/services/media/product_image_loader.h"
#include "app/services/platform/platform_store.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/http/http_client.h"
#include "platform/log/log.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// Shown for each way runCropPhoto can fail: a refused reference scheme, a download or decode that
// gives nothing, or an exception on the way. Closing the crop page without a result is not a
// failure and does not show it.
const QString kCropFailed = QStringLiteral("เปิดรูปเพื่อครอบไม่ได้ กรุณาเลือกรูปใหม่");

// A state error's own message (the codec's and the generator's texts),
// else whatever the error says.
QString shownError(const std::exception& e) {
    if (const auto* state = dynamic_cast<const platform::StateError*>(&e)) return state->message();
    return platform::errorText(e);
}

// Does nothing when no messenger is found for the anchor. The callers must have checked that the
// page still exists, since the anchor is used at once.
void noticeOn(QWidget* anchor, const QString& text,
              int durationMs = PosSnackBar::kDefaultDurationMs) {
    PosSnackBar bar{text};
    bar.durationMs = durationMs;
    if (PosNoticeMessenger* messenger = PosNotice::maybeOf(anchor)) messenger->showSnackBar(bar);
}

// The picture to crop: the bytes, a "data:" reference's picture or the web
// address's body, bounded like the loader's fetches. None for any other
// scheme (nothing local is read) or a failed download.
QCoro::Task<std::optional<QByteArray>> photoForCrop(platform::EngineContext& ctx,
                                                    std::optional<QByteArray> bytes,
                                                    QString reference) {
    // Bytes held in the form win over the reference, and an empty array counts as none. So whoever
    // changes imageUrl must also set or clear photoBytes, or the crop would start from the
    // previous picture.
    if (bytes && !bytes->isEmpty()) co_return *bytes;
    switch (ProductImageLoader::sourceOf(reference)) {
        case ProductImageLoader::Source::dataUrl: {
            // An empty decode is turned into none here, so the crop page is not opened on zero
            // bytes and the user gets the failure notice instead.
            QByteArray decoded = decodeDataReference(reference);
            if (decoded.isEmpty()) co_return std::nullopt;
            co_return decoded;
        }
        case ProductImageLoader::Source::web: {
            platform::HttpRequest request;
            request.url = QUrl(reference, QUrl::StrictMode);
            request.timeoutMs = ProductImageLoader::kFetchTimeoutMs;
            request.maxBodyBytes = ProductImageLoader::kMaxImageBytes;
            const platform::HttpResponse response =
                co_await platform::engineHttpClient(ctx).send(std::move(request));
            // Exactly 200 with a body is accepted. A 204, or a 200 whose body is empty, ends as
            // none just like a 404.
            if (response.status != 200 || response.body.isEmpty()) {
                platform::debugLog(QStringLiteral("product crop download failed: HTTP ") +
                                   QString::number(response.status));
                co_return std::nullopt;
            }
            co_return response.body;
        }
        case ProductImageLoader::Source::refused:
            break;
    }
    platform::debugLog(QStringLiteral("product crop refused a reference scheme"));
    co_return std::nullopt;
}

}  // namespace

ProductEditMedia ProductEditMedia::standard() {
    ProductEditMedia media;
    media.pick = &ProductImageCodec::pick;
    media.crop = &ProductImageCropPage::open;
    media.scan = &openBarcodeScanner;
    return media;
}

// Changes the flag and the locked controls together. A photo step must clear it again on each path
// where the page still exists, because a set flag keeps save, delete and the photo card locked.
void ProductEditPage::setPhotoBusy(bool busy) {
    photoBusy_ = busy;
    refreshBusy();
}

// ---- photo ----------------------------------------------------------------------------

void ProductEditPage::pickPhoto(ProductImageSource source) {
    // The coroutine is static and gets a QPointer, not this, so it can notice that the page was
    // destroyed while it waited. A QCoro task runs at once up to its first wait, so photoBusy_ is
    // already set when the button handler returns.
    platform::detach(runPickPhoto(QPointer<ProductEditPage>(this), source),
                     QStringLiteral("product photo pick"));
}

QCoro::Task<void> ProductEditPage::runPickPhoto(QPointer<ProductEditPage> self,
                                                ProductImageSource source) {
    // One photo step at a time, and none during a save or delete: a second one could finish late
    // and overwrite the newer picture.
    if (!self || self->busy_ || self->photoBusy_) co_return;
    self->setPhotoBusy(true);
    // Held here: the page, and its media with it, may go during the wait.
    const auto pick = self->media_.pick;
    std::optional<ProductImageResult> picked;
    try {
        picked = co_await pick(self, source);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("product photo pick failed: ") +
                           platform::errorTypeName(e));
        // The page may have been destroyed before the error arrived, so self is tested before the
        // lock is released or a notice is anchored to it.
        if (!self) co_return;
        self->setPhotoBusy(false);
        noticeOn(self, QStringLiteral("ถ่าย/เลือกรูปไม่ได้: ") + shownError(e));
        co_return;
    }
    if (!self) co_return;
    self->setPhotoBusy(false);
    // An empty result without an exception leaves the form and the shown photo as they were, with
    // no notice.
    if (!picked) co_return;
    // Bytes and reference are replaced as a pair, because photoForCrop reads the bytes first and
    // showPhoto hands both to the card.
    self->form_.photoBytes = picked->bytes;
    self->form_.imageUrl = picked->dataUrl;
    self->showPhoto();
    noticeOn(self, pickedPhotoNotice(picked->inputBytes, picked->bytes.size()), 2000);
}

void ProductEditPage::cropPhoto() {
    platform::detach(runCropPhoto(QPointer<ProductEditPage>(this)),
                     QStringLiteral("product photo crop"));
}

QCoro::Task<void> ProductEditPage::runCropPhoto(QPointer<ProductEditPage> self) {
    // Besides the usual locks this needs a photo on the card. Without one there is nothing to
    // crop, and the call ends silently.
    if (!self || self->busy_ || self->photoBusy_ || !self->photoCard_->hasPhoto()) co_return;
    self->setPhotoBusy(true);
    // The context and the crop function are taken before the first wait, because the page that
    // holds media_ may be gone afterwards.
    platform::EngineContext& ctx = self->ctx_;
    const auto crop = self->media_.crop;
    bool failed = false;
    std::optional<ProductImageResult> cropped;
    try {
        // photoForCrop takes its arguments by value, so the bytes and the trimmed reference live
        // in its own frame. A page closed during the download leaves no dangling reference behind.
        const std::optional<QByteArray> picture = co_await photoForCrop(
            ctx, self->form_.photoBytes, self->form_.imageUrl.value_or(QString()).trimmed());
        if (!picture) {
            failed = true;
        } else if (self) {
            // Reached only if the page survived the download. When it did not, cropped stays
            // empty, failed stays false, and the check of self below ends the run.
            cropped = co_await crop(self, *picture);
        }
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("product photo crop failed: ") +
                           platform::errorTypeName(e));
        failed = true;
    }
    if (!self) co_return;
    self->setPhotoBusy(false);
    if (failed) {
        noticeOn(self, kCropFailed);
        co_return;
    }
    // Neither failed nor cropped means the crop page gave no picture, so the current photo stays.
    if (!cropped) co_return;
    self->form_.photoBytes = cropped->bytes;
    self->form_.imageUrl = cropped->dataUrl;
    self->showPhoto();
}

void ProductEditPage::removePhoto() {
    // Refused while a pick or crop runs, since its result would put a photo back after the
    // removal.
    if (busy_ || photoBusy_) return;
    form_.imageUrl.reset();
    form_.photoBytes.reset();
    showPhoto();
}

// ---- barcode --------------------------------------------------------------------------

void ProductEditPage::scanBarcode() {
    platform::detach(runScanBarcode(QPointer<ProductEditPage>(this)),
                     QStringLiteral("product barcode scan"));
}

QCoro::Task<void> ProductEditPage::runScanBarcode(QPointer<ProductEditPage> self) {
    if (!self) co_return;
    const auto scan = self->media_.scan;
    std::optional<QString> code;
    try {
        // The scanner is given the page as its parent widget, and nothing of the page is read
        // again until self has been checked.
        code = co_await scan(self);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("product barcode scan failed: ") +
                           platform::errorTypeName(e));
        co_return;
    }
    // A closed page, no code and a code of blanks all end here, so a scan that gave nothing does
    // not wipe the number already in the field.
    if (!self || !code || code->trimmed().isEmpty()) co_return;
    // Setting the field is enough: its textChanged handler copies the text into form_.barcode,
    // which is what a save reads.
    self->barcode_->setText(*code);
}

void ProductEditPage::generateBarcode() {
    platform::detach(runGenerateBarcode(QPointer<ProductEditPage>(this)),
                     QStringLiteral("product barcode generate"));
}

QCoro::Task<void> ProductEditPage::runGenerateBarcode(QPointer<ProductEditPage> self) {
    if (!self || self->busy_) co_return;
    // The question is asked only when a number would be replaced. A blank field goes straight on
    // to generating.
    if (!self->barcode_->text().trimmed().isEmpty()) {
        const platform::RouteResult answer = co_await showFormDialog(self, [] {
            QDialog* dialog =
                posDeleteDialog(QStringLiteral("product_barcode"), QStringLiteral("สร้างบาร์โค้ดใหม่?"),
                                QStringLiteral("เลขใหม่จะใช้แทนบาร์โค้ดในช่องนี้เมื่อบันทึกสินค้า"));
            // The confirm button is found by its object name to give it a label that fits this
            // question. If it is not found, the dialog keeps its own label and still works.
            if (auto* yes = dialog->findChild<QAbstractButton*>(
                    QStringLiteral("product_barcode_delete_confirm")))
                yes->setText(QStringLiteral("สร้างเลขใหม่"));
            return dialog;
        });
        // A dialog closed without an answer gives an empty optional, which differs from true just
        // as false does, so only a clear yes goes on.
        if (!self || platform::resultAs<bool>(answer) != std::optional<bool>(true)) co_return;
        // The check at the top was made before the dialog's wait, so the lock is tested again
        // before the field is changed.
        if (self->busy_) co_return;
    }
    // Read after the dialog, so the number compared below is the one in the field now.
    const QString field = self->barcode_->text().trimmed();
    const CatalogIndex& catalog = self->ctx_.providers().read(catalogIndexProvider);
    const QStringList own = self->product_ ? self->product_->barcodes : QStringList();
    QString code;
    try {
        // The callback answers whether a candidate is taken. If the product holds A and B and the
        // field shows C, then A, B, C and each code the catalog knows are refused. It may capture
        // locals by reference because generate returns before they go out of scope.
        code = ProductBarcodeGenerator::generate([&](const QString& c) {
            return c == field || own.contains(c) || catalog.byBarcode(c).has_value();
        });
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("product barcode generate failed: ") +
                           platform::errorTypeName(e));
        noticeOn(self, shownError(e));
        co_return;
    }
    // This changes only the field and, through its handler, the form. The product itself keeps its
    // old barcode until the editor is saved.
    self->barcode_->setText(code);
    noticeOn(self, QStringLiteral("สร้างบาร์โค้ดแล้ว กดบันทึกเพื่อใช้กับสินค้า"));
}

void ProductEditPage::lookupProductInfo() {
    platform::detach(runLookupProductInfo(QPointer<ProductEditPage>(this)),
                     QStringLiteral("product central lookup"));
}

QCoro::Task<void> ProductEditPage::runLookupProductInfo(QPointer<ProductEditPage> self) {
    if (!self) co_return;
    // The code is copied before the wait, so the lookup and the not-found notice speak of the same
    // number even if the field is edited meanwhile.
    const QString code = self->barcode_->text().trimmed();
    if (code.isEmpty()) {
        noticeOn(self, QStringLiteral("ใส่หรือสแกนบาร์โค้ดก่อนค้นหา"));
        co_return;
    }
    platform::EngineContext& ctx = self->ctx_;
    try {
        co_await ctx.providers().read(platformStoreProvider).hydrate();
    } catch (const std::exception& e) {
        // What was loaded before still answers.
        platform::debugLog(QStringLiteral("product central lookup hydrate failed: ") +
                           platform::errorTypeName(e));
    }
    if (!self) co_return;
    const std::optional<CentralProduct> item =
        lookupCentralProductByBarcode(CentralSyncCaller::screen(ctx, self), code);
    if (!item) {
        noticeOn(self, QStringLiteral("ไม่พบข้อมูลสินค้าในคลังกลาง: ") + code);
        co_return;
    }
    // Only values with text overwrite a field. With the name " Milk " and an empty unit, the name
    // becomes "Milk" and the typed unit stays.
    const auto fill = [](QLineEdit* edit, const QString& value) {
        const QString v = value.trimmed();
        if (!v.isEmpty()) edit->setText(v);
    };
    fill(self->name_, item->name);
    fill(self->category_->edit(), item->category);
    fill(self->unit_, item->unit);
    const QString image = item->imageUrl.value_or(QString()).trimmed();
    if (!image.isEmpty()) {
        // The old bytes must go with the old reference. If they stayed, cropping would load the
        // earlier photo and not the one just found.
        self->form_.imageUrl = image;
        self->form_.photoBytes.reset();
        self->showPhoto();
    }
    noticeOn(self, QStringLiteral("พบข้อมูล: ") + item->name.trimmed());
}

}  // namespace korvanta
