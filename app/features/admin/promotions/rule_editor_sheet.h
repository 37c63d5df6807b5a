#pragma once
// The form of one bill promotion rule and its two product pickers. The form
// closes its route with the finished Promotion, or with nothing when left.
//
// Object names: "promo_name", "promo_enabled", "promo_percent",
// "promo_amount", "promo_buy_qty", "promo_gift_qty", "promo_min_bill",
// "ladder-min-unit-price", "promo_bundle_qty", "promo_bundle_price",
// "promo_start_hour", "promo_start_minute", "promo_end_hour",
// "promo_end_minute", "promo_category", "promo_pick_products",
// "promo_chip_<id>", "promo_no_products", "promo_gift_row",
// "promo_gift_name", ladder rows "ladder-min-qty-<i>", "ladder-percent-<i>",
// "ladder-amount-<i>", "ladder-remove-<i>", "ladder-add", "promo_save".
// Pickers: "pick_search", "pick_row_<id>", "pick_cancel", "pick_confirm".

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

#include "app/domain/models/product.h"
#include "app/domain/models/promotion.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosButton;

// A number field: only 0-9 and "." stay in it; a tap on a field reading 0
// selects its text.
QLineEdit* promoNumberField(const QString& label, const QString& objectName,
                            QWidget* parent = nullptr);

class RuleEditorSheet : public QWidget {
    Q_OBJECT
public:
    RuleEditorSheet(platform::EngineContext& ctx, std::optional<PromoType> type,
                    std::optional<Promotion> existing, QWidget* parent = nullptr);
    ~RuleEditorSheet() override;

    static QString titleFor(bool existing);  // "แก้ไขโปรโมชั่น" / "เพิ่มโปรโมชั่น"

    PromoType type() const { return type_; }
    // The rule of the form as it stands, or the Thai notice that stops it.
    struct Outcome {
        std::optional<Promotion> rule;
        QString notice;
    };
    Outcome build() const;
    // Closes the route with the rule, or shows the notice.
    void save();

    QStringList selectedIds() const { return selected_; }
    void setSelectedIds(const QStringList& ids);
    std::optional<QString> giftId() const { return gift_; }
    void setGiftId(const QString& id);
    int ladderRowCount() const { return int(ladder_.size()); }
    void addLadderRow(const QString& minQty, const QString& percent, const QString& amount);
    void removeLadderRow(int index);

    void pickProducts();
    void pickGift();

private:
    struct LadderRow {
        QWidget* box = nullptr;
        QLineEdit* minQty = nullptr;
        QLineEdit* percent = nullptr;
        QLineEdit* amount = nullptr;
        QToolButton* remove = nullptr;
    };
    void layoutFields();
    void refreshLadder();
    void refreshProducts();
    void refreshGift();
    void refreshCategories();
    QList<Product> products() const;
    static QCoro::Task<void> runPickProducts(QPointer<RuleEditorSheet> self);
    static QCoro::Task<void> runPickGift(QPointer<RuleEditorSheet> self);

    platform::EngineContext* ctx_;
    PromoType type_;
    std::optional<Promotion> existing_;
    QStringList selected_;
    std::optional<QString> gift_;
    std::optional<QString> category_;

    QLineEdit* name_ = nullptr;
    QCheckBox* enabled_ = nullptr;
    QLineEdit* percent_ = nullptr;
    QLineEdit* amount_ = nullptr;
    QLineEdit* buyQty_ = nullptr;
    QLineEdit* giftQty_ = nullptr;
    QLineEdit* minBill_ = nullptr;
    QLineEdit* minUnitPrice_ = nullptr;
    QLineEdit* bundleQty_ = nullptr;
    QLineEdit* bundlePrice_ = nullptr;
    QLineEdit* startHour_ = nullptr;
    QLineEdit* startMinute_ = nullptr;
    QLineEdit* endHour_ = nullptr;
    QLineEdit* endMinute_ = nullptr;
    QComboBox* categoryBox_ = nullptr;
    QWidget* chips_ = nullptr;
    QLabel* noProducts_ = nullptr;
    QLabel* giftName_ = nullptr;
    QLabel* giftBarcode_ = nullptr;
    QVBoxLayout* fields_ = nullptr;
    QVBoxLayout* ladderHost_ = nullptr;
    QList<LadderRow> ladder_;
};

// Chooses the products a rule applies to; closes with the QStringList of
// selected ids, or nothing.
class ProductMultiPickDialog : public QWidget {
    Q_OBJECT
public:
    ProductMultiPickDialog(QList<Product> products, QStringList selected,
                           QWidget* parent = nullptr);
    QStringList selection() const { return selected_; }
    QList<Product> shown() const { return shown_; }
    QLineEdit* searchField() const { return search_; }
    void toggle(const QString& id, bool on);

private:
    void rebuild();
    QList<Product> products_;
    QStringList selected_;
    QList<Product> shown_;
    QLineEdit* search_ = nullptr;
    QVBoxLayout* list_ = nullptr;
    PosButton* confirm_ = nullptr;
};

// Chooses one gift product; closes with its id (QString), or nothing.
class ProductSinglePickDialog : public QWidget {
    Q_OBJECT
public:
    explicit ProductSinglePickDialog(QList<Product> products, QWidget* parent = nullptr);
    QList<Product> shown() const { return shown_; }
    QLineEdit* searchField() const { return search_; }
    void choose(const QString& id);

private:
    void rebuild();
    QList<Product> products_;
    QList<Product> shown_;
    QLineEdit* search_ = nullptr;
    QVBoxLayout* list_ = nullptr;
};

}  // namespace korvanta
