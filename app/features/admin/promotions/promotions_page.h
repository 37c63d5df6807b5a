#pragma once
// The shop's promotions ("/admin/promotions"): the bill promotion rules and
// the per-product promotion prices, one tab each.
//
// Object names: coupon settings "promotion_receipt_coupons", tabs
// "promo_tabs". Rules tab: status "promo_status", sync "promo_sync", add
// "promo_add", empty text "promo_empty", cards "promo_rule_<id>" with
// "promo_switch_<id>", "promo_edit_<id>", "promo_delete_<id>"; the delete
// dialog "promo_delete_dialog" ("promo_delete_cancel",
// "promo_delete_confirm"); the type list rows "promo_type_<index>". Price
// tab: header "sku_promo_header", "sku_promo_all_on", "sku_promo_all_off",
// list "sku_promo_list" (painted rows, each a product with its switch); its editor
// "sku_promo_enable", "sku_promo_price", "sku_promo_cancel",
// "sku_promo_save".

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "app/domain/models/product.h"
#include "app/domain/models/promotion.h"

class QBoxLayout;
class QCheckBox;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QTabBar;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosButton;
class SkuPromoListView;
class SkuPromoModel;

// Registers the page of "/admin/promotions".
void registerPromotionsPage(platform::EngineContext& ctx);

class PromotionRulesTab : public QWidget {
    Q_OBJECT
public:
    explicit PromotionRulesTab(platform::EngineContext& ctx, QWidget* parent = nullptr);

    // The status row's text for the store as it stands.
    QString statusText() const;

    void sync();
    void add();
    void edit(const Promotion& rule);
    void setRuleEnabled(const Promotion& rule, bool on);
    void confirmDelete(const Promotion& rule);

private:
    void rebuild();
    static QCoro::Task<void> runSync(platform::EngineContext* ctx);
    static QCoro::Task<void> runAdd(QPointer<PromotionRulesTab> self, platform::EngineContext* ctx);
    static QCoro::Task<void> runEdit(QPointer<PromotionRulesTab> self, platform::EngineContext* ctx,
                                     std::optional<PromoType> type,
                                     std::optional<Promotion> existing);
    static QCoro::Task<void> runDelete(QPointer<PromotionRulesTab> self,
                                       platform::EngineContext* ctx, Promotion rule);

    platform::EngineContext* ctx_;
    QLabel* status_ = nullptr;
    QLabel* empty_ = nullptr;
    QWidget* scroll_ = nullptr;
    QWidget* listHost_ = nullptr;
    QVBoxLayout* list_ = nullptr;
};

// What the price editor closes with.
struct SkuPromoEdit {
    bool enablePromo = false;
    QString priceText;
};

class SkuPromoTab : public QWidget {
    Q_OBJECT
public:
    explicit SkuPromoTab(platform::EngineContext& ctx, QWidget* parent = nullptr);

    // "ปกติ <price> บาท[ · โปร <promo> บาท]".
    static QString rowDetail(const Product& product);
    // The price the editor saves: the text read as a number, else the
    // current promotion price.
    static double editedPrice(const Product& product, const QString& text);

    // Every product of the index by lower-cased name, code unit by code
    // unit, as the list shows them.
    QList<Product> shownProducts() const;
    SkuPromoModel* listModel() const { return model_; }
    SkuPromoListView* listView() const { return view_; }
    void setPromo(const Product& product, bool on);
    void setAll(bool on);
    void editSkuPromo(const Product& product);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void showCount();
    void placeHeader();
    static QCoro::Task<void> runSetPromo(QPointer<SkuPromoTab> self, platform::EngineContext* ctx,
                                         Product product);
    static QCoro::Task<void> runSetAll(QPointer<SkuPromoTab> self, platform::EngineContext* ctx,
                                       bool on);
    static QCoro::Task<void> runEdit(QPointer<SkuPromoTab> self, platform::EngineContext* ctx,
                                     Product product);

    platform::EngineContext* ctx_;
    QLabel* header_ = nullptr;
    QBoxLayout* headerRow_ = nullptr;
    SkuPromoModel* model_ = nullptr;
    SkuPromoListView* view_ = nullptr;
    bool stale_ = true;  // the catalog changed since the list last followed it
};

// The price editor of one product; closes with SkuPromoEdit when saved.
class SkuPromoEditor : public QWidget {
    Q_OBJECT
public:
    explicit SkuPromoEditor(const Product& product, QWidget* parent = nullptr);
    QLineEdit* priceField() const { return price_; }
    QCheckBox* enableSwitch() const { return enable_; }

private:
    QCheckBox* enable_ = nullptr;
    QLineEdit* price_ = nullptr;
};

class PromotionsPage : public QWidget {
    Q_OBJECT
public:
    explicit PromotionsPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~PromotionsPage() override;

    PromotionRulesTab* rulesTab() const { return rules_; }
    SkuPromoTab* skuTab() const { return sku_; }
    QTabBar* tabBar() const { return tabs_; }
    void openCouponSettings();

private:
    void rebuild();
    platform::EngineContext* ctx_;
    PosButton* coupons_ = nullptr;
    QTabBar* tabs_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    PromotionRulesTab* rules_ = nullptr;
    SkuPromoTab* sku_ = nullptr;
};

}  // namespace korvanta
