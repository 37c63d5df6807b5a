#pragma once
// The stock count's cards as a virtualised list: only the cards in sight
// exist as widgets, each rebound to another product while scrolling. A
// card's field texts live in the page state by product id, so rebinding
// or redrawing never disturbs typing.

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/domain/models/product.h"

class QLabel;
class QLineEdit;

namespace korvanta {

class AdminStockCountPageState;
class ProductNumberField;

// "#,##0.###" and "#,##0.#" with "," grouping.
QString stockQuantityText(double value);
QString stockPercentText(double value);

class StockCountCard : public QWidget {
    Q_OBJECT
public:
    StockCountCard(AdminStockCountPageState* state, bool stacked, QWidget* parent = nullptr);

    // Shows the product; the field texts come from the state.
    void bind(const Product& product);
    // Redraws figures and fields from the state.
    void refresh();
    const QString& productId() const { return product_.id; }
    const Product& product() const { return product_; }
    bool stacked() const { return stacked_; }

    ProductNumberField* countField() const { return count_; }
    ProductNumberField* costField() const { return cost_; }
    ProductNumberField* priceField() const { return price_; }
    QLabel* differenceLabel() const { return diff_; }
    QLabel* profitLabel() const { return profit_; }
    QLabel* byLabel() const { return by_; }

private:
    void setField(QLineEdit* field, const QString& text);

    AdminStockCountPageState* state_;
    bool stacked_;
    Product product_;
    QLabel* name_ = nullptr;
    QLabel* by_ = nullptr;
    ProductNumberField* cost_ = nullptr;
    ProductNumberField* price_ = nullptr;
    ProductNumberField* count_ = nullptr;
    QLabel* profit_ = nullptr;
    QLabel* old_ = nullptr;
    QLabel* diff_ = nullptr;
};

class StockCountCardList : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kGap = 10;

    explicit StockCountCardList(AdminStockCountPageState* state, QWidget* parent = nullptr);
    ~StockCountCardList() override;

    // The products to show: rows are places in base, or every product of
    // base when all. listed: how many rows the list is long when only the
    // first of them are known yet (-1: all are).
    void showProducts(std::shared_ptr<const QList<Product>> base, std::vector<int> rows, bool all,
                      qsizetype listed = -1);
    // Rows listed, and the first of them whose product is known (at()).
    qsizetype count() const;
    qsizetype known() const;
    const Product& at(qsizetype i) const;
    // Redraws the cards of these products that are in sight.
    void refreshProducts(const QStringList& ids);
    void refreshAll();
    // Makes the cards a screen of rows needs, one a turn, before the rows
    // are known (an order on its way), so that their arrival only binds them.
    void prepareCards();

    bool stacked() const;
    int cardHeight() const;
    // The card in sight for the product, or null.
    StockCountCard* cardOf(const QString& productId) const;
    QList<StockCountCard*> cards() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void layoutCards();
    void updateRange();
    // Cards of the other layout are made again.
    void matchLayout();

    AdminStockCountPageState* state_;
    std::shared_ptr<const QList<Product>> base_;
    std::vector<int> rows_;
    bool all_ = true;
    qsizetype listed_ = -1;
    bool stackedCards_ = false;
    // Cards in sight, in order; unused cards wait hidden.
    QList<StockCountCard*> cards_;
    QList<StockCountCard*> spare_;
};

}  // namespace korvanta
