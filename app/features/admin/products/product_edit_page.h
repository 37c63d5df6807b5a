#pragma once
// The product editor: a full-screen page that makes a product (opened with
// none) or edits one, closing with true after a save or a delete. Save
// stores the product on the device first and only then changes the
// catalog in memory; delete archives it and offers an undo that outlives
// the page.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "app/domain/models/product.h"
#include "app/features/admin/products/product_edit_media.h"
#include "app/features/admin/products/product_edit_rules.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class BarcodeTools;
class CategorySuggestField;
class PhotoCard;
class PosButton;
class PosBusyButton;
class PosSwitch;
class ProductNumberField;
class ProfitHintView;
class WholesaleTiersCard;

inline constexpr const char* kUnitChoices[] = {"ชิ้น", "แพ็ค",    "กล่อง", "ขวด", "ถุง", "โหล",
                                               "ลัง", "กิโลกรัม", "ลิตร",  "คู่",   "ชุด"};

class ProductEditPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTwoColumnWidth = 860;
    static constexpr int kSaveHeight = 52;

    ProductEditPage(platform::EngineContext& ctx, std::optional<Product> product,
                    QWidget* parent = nullptr);
    ~ProductEditPage() override;

    const std::optional<Product>& product() const { return product_; }
    const ProductEditForm& form() const { return form_; }
    bool isBusy() const { return busy_; }
    bool twoColumns() const { return twoColumns_; }
    // A signed-in session of the product's shop that is an admin or holds
    // the products right.
    bool canDelete() const;

    void save();
    void deleteProduct();
    void addTier();

    // The photo card's and the barcode tools' actions.
    void pickPhoto(ProductImageSource source);
    void cropPhoto();
    void removePhoto();
    void scanBarcode();
    void generateBarcode();
    void lookupProductInfo();
    bool isPhotoBusy() const { return photoBusy_; }
    PhotoCard* photoCard() const { return photoCard_; }
    void setMedia(ProductEditMedia media) { media_ = std::move(media); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildFields(QWidget* parent);
    QWidget* buildExpiryRow(QWidget* parent);
    QWidget* buildUnitBlock(QWidget* parent);
    void arrange(bool twoColumns);
    void refreshProfit();
    void refreshTiers();
    void refreshExpiry();
    void refreshUnitChoices();
    void refreshVat();
    void refreshBusy();
    void notice(const QString& text);
    void pickExpiry();
    void showPhoto();
    static QCoro::Task<void> runSave(QPointer<ProductEditPage> self);
    static QCoro::Task<void> runDelete(QPointer<ProductEditPage> self);
    static QCoro::Task<void> runPickExpiry(QPointer<ProductEditPage> self);
    static QCoro::Task<void> runPickPhoto(QPointer<ProductEditPage> self,
                                          ProductImageSource source);
    static QCoro::Task<void> runCropPhoto(QPointer<ProductEditPage> self);
    static QCoro::Task<void> runScanBarcode(QPointer<ProductEditPage> self);
    static QCoro::Task<void> runGenerateBarcode(QPointer<ProductEditPage> self);
    static QCoro::Task<void> runLookupProductInfo(QPointer<ProductEditPage> self);
    void setPhotoBusy(bool busy);

    platform::EngineContext& ctx_;
    std::optional<Product> product_;
    ProductEditForm form_;
    QString openingStock_;
    bool busy_ = false;
    bool photoBusy_ = false;
    bool twoColumns_ = false;
    bool arranged_ = false;

    QWidget* body_ = nullptr;
    QWidget* photoColumn_ = nullptr;
    PhotoCard* photoCard_ = nullptr;
    BarcodeTools* barcodeTools_ = nullptr;
    ProductEditMedia media_ = ProductEditMedia::standard();
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* scrollColumn_ = nullptr;
    QWidget* fieldsPanel_ = nullptr;
    QLineEdit* barcode_ = nullptr;
    QLineEdit* name_ = nullptr;
    ProductNumberField* cost_ = nullptr;
    ProductNumberField* price_ = nullptr;
    ProfitHintView* profit_ = nullptr;
    ProductNumberField* stock_ = nullptr;
    QLabel* expiry_ = nullptr;
    QWidget* expiryClear_ = nullptr;
    QLineEdit* unit_ = nullptr;
    QList<QAbstractButton*> unitChoices_;
    CategorySuggestField* category_ = nullptr;
    QLineEdit* source_ = nullptr;
    PosSwitch* wholesale_ = nullptr;
    WholesaleTiersCard* tiers_ = nullptr;
    PosSwitch* promotion_ = nullptr;
    ProductNumberField* promoPrice_ = nullptr;
    QWidget* vatNotice_ = nullptr;
    PosSwitch* vatExempt_ = nullptr;
    PosButton* delete_ = nullptr;
    PosBusyButton* saveButton_ = nullptr;
};

// Pushes the editor above context and answers true after a save or delete.
QCoro::Task<bool> showProductEditPage(QWidget* context, std::optional<Product> product);

// Serves the core's openProductEditPage with this editor.
void registerProductEditor(platform::EngineContext& ctx);

// The delete notice's undo: for the same signed-in shop only, the archived
// product made live again in the patches and the index; a failure is
// logged and shown on noticeAnchor.
QCoro::Task<void> undoProductDelete(platform::EngineContext* ctx, QString storeId, Product product,
                                    QPointer<QWidget> noticeAnchor);

}  // namespace korvanta
