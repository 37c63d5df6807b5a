#pragma once
// The product editor's pieces: number fields, switch rows, the profit hint
// box, the wholesale tiers card and the category field with suggestions.

#include <QFrame>
#include <QLineEdit>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "app/domain/models/product.h"
#include "app/features/admin/products/product_edit_rules.h"

class QLabel;
class QListView;
class QStringListModel;
class QVBoxLayout;

namespace korvanta {

class PosSwitch;

// Digits and "." only (9 before the point, decimals after it), the decimal
// keyboard, and its whole text selected when tapped while it reads 0.
class ProductNumberField : public QLineEdit {
    Q_OBJECT
public:
    ProductNumberField(int decimals, const QString& objectName, const QString& placeholder,
                       QWidget* parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// Label left, switch right.
struct ProductSwitchRow {
    QWidget* row = nullptr;
    PosSwitch* toggle = nullptr;
};
ProductSwitchRow productSwitchRow(const QString& title, const QString& objectName, QWidget* parent);

// A caption over a field, with an optional help line between.
QWidget* productFieldBlock(const QString& caption, const QString& help, QWidget* field,
                           QWidget* parent);

// The rounded box under cost and price; hidden when there is no hint.
class ProfitHintView : public QFrame {
    Q_OBJECT
public:
    explicit ProfitHintView(QWidget* parent = nullptr);
    void setHint(const std::optional<ProfitHint>& hint);
    QString headline() const;
    QString line() const;
    std::optional<ProfitHintKind> kind() const { return kind_; }

private:
    QLabel* icon_;
    QLabel* headline_;
    QLabel* line_;
    std::optional<ProfitHintKind> kind_;
};

// "เรทราคาส่งตามจำนวน": the listed tiers, each with a delete, and the entry
// row. It shows what the editor hands it and reports the user's asks.
class WholesaleTiersCard : public QFrame {
    Q_OBJECT
public:
    explicit WholesaleTiersCard(QWidget* parent = nullptr);
    void setTiers(const QList<WholesaleTier>& tiers);
    ProductNumberField* qtyField() const { return qty_; }
    ProductNumberField* priceField() const { return price_; }

    std::function<void()> onAdd;
    std::function<void(const WholesaleTier&)> onRemove;

private:
    QVBoxLayout* rows_;
    QLabel* empty_;
    ProductNumberField* qty_;
    ProductNumberField* price_;
};

// The category field: free text, and while it has focus the categories whose
// lower-cased name contains the lower-cased entry (all for an empty entry)
// listed under it; Enter or a tap takes the highlighted one.
class CategorySuggestField : public QWidget {
    Q_OBJECT
public:
    explicit CategorySuggestField(QWidget* parent = nullptr);
    QLineEdit* edit() const { return edit_; }
    QListView* list() const { return list_; }
    void setCategories(const QList<Category>& categories);
    // The names listed for the current text.
    QStringList suggestions() const;

    std::function<void(const QString&)> onTextChanged;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refilter();
    void take(int row);
    QLineEdit* edit_;
    QListView* list_;
    QStringListModel* model_;
    QStringList names_;
    QStringList lowered_;
};

// Which of the category names suggest for the entry, in list order.
QStringList categorySuggestions(const QStringList& names, const QStringList& lowered,
                                const QString& entry);

}  // namespace korvanta
