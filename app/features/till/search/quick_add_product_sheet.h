#pragma once
// Adding a product on the spot for a barcode the shop does not carry yet.
// The central product catalog is asked for the barcode so that a known item
// arrives with its name, category, unit and picture; the cashier types the
// name, cost and price, and the product is written wherever a product edit
// goes (catalog, stock ledger, patch store, notification, central
// contribution). The caller puts it into the cart.

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "app/domain/models/product.h"
#include "app/domain/models/session_records.h"
#include "platform/time/date_time.h"

class QLabel;
class QLineEdit;
class QToolButton;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosBusyButton;

// The margin of a price over its cost, or none when either is not above 0.
struct QuickAddMargin {
    double percent = 0;  // (price - cost) / cost x 100
    bool loss() const { return percent < 0; }
    // "กำไร 25.0%" or "ขาดทุน 20.0%".
    QString text() const;
};
std::optional<QuickAddMargin> quickAddMargin(double cost, double price);

// A cost or price field's value: the trimmed text as a number, 0 when it is
// not one.
double quickAddAmount(const QString& text);

// The entries a save builds its product from.
struct QuickAddEntry {
    QString id;  // "p_" + 8 characters of a UUID
    QString storeId;
    QString barcode;  // trimmed; empty gives no barcodes
    QString name;
    double price = 0;
    double cost = 0;
    std::optional<CentralProduct> central;
    platform::DateTime now;
    // The till's categories, to find the central item's category in.
    QList<Category> categories;
    // The id of the category made when the till has none of that name.
    QString newCategoryId;
};
// The product's category: the till's category named as the central item's
// (case and outer spaces aside), else a new one of that name with
// newCategoryId; "c_none" ("ไม่มี") when the central item names none.
Category quickAddCategory(const QuickAddEntry& entry);
Product quickAddProduct(const QuickAddEntry& entry);

class QuickAddProductSheet : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kPageTitle = "เพิ่มสินค้าจากบาร์โค้ด";
    static constexpr const char* kHeading = "เพิ่มสินค้าด่วน";
    static constexpr const char* kLookingUp = "กำลังค้นหาชื่อและรูปจากฐานข้อมูลกลาง…";
    static constexpr const char* kFoundCentral = "พบข้อมูลกลาง — ตรวจชื่อและกำหนดราคาขายของร้าน";
    static constexpr const char* kNewToCentral = "สินค้าใหม่จะส่งให้แอดมินตรวจอนุมัติก่อนเข้าฐานข้อมูลกลาง";
    static constexpr const char* kSaveLabel = "บันทึกและใส่ตะกร้า";
    static constexpr const char* kNoRight = "ไม่มีสิทธิ์เพิ่มสินค้า";
    static constexpr const char* kNeedName = "ใส่ชื่อสินค้า";
    static constexpr const char* kNeedPrice = "ใส่ราคาขายให้มากกว่า 0";
    static constexpr int kPictureHeight = 100;
    static constexpr int kSaveHeight = 52;
    static constexpr int kNoticeMs = 4000;

    QuickAddProductSheet(platform::EngineContext& ctx, QString barcode, QWidget* parent = nullptr);
    ~QuickAddProductSheet() override;

    const QString& barcode() const { return barcode_; }
    bool lookingUp() const { return lookingUp_; }
    bool saving() const { return saving_; }
    const std::optional<CentralProduct>& central() const { return central_; }

    // The central look-up; the sheet starts it after its first frame.
    void lookup();
    // Checks, builds and stores the product, then closes with it.
    void save();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<void> runLookup(QPointer<QuickAddProductSheet> self);
    static QCoro::Task<void> loadPicture(QPointer<QuickAddProductSheet> self, QString reference);
    void lookupDone(std::optional<CentralProduct> central);
    void refreshStatus();
    void refreshMargin();
    void notice(const QString& text);

    platform::EngineContext& ctx_;
    QString barcode_;
    bool saving_ = false;
    bool lookingUp_ = true;
    bool lookupStarted_ = false;
    std::optional<CentralProduct> central_;

    QToolButton* close_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* picture_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* cost_ = nullptr;
    QLineEdit* price_ = nullptr;
    QLabel* margin_ = nullptr;
    PosBusyButton* save_ = nullptr;
};

// Pushes the sheet as a form page titled "เพิ่มสินค้าจากบาร์โค้ด"; the product
// saved, or none when the page was closed without saving.
QCoro::Task<std::optional<Product>> openQuickAddProductSheet(QWidget* context, QString barcode);

}  // namespace korvanta
