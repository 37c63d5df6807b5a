#pragma once
// What the stock withdrawal and the pack-stock pages share: their number
// texts, the quantity field, the notice, the device save of the products a
// move changed, and the product picker with its painted rows.
//
// Picker object names: "stock_pick" (the page), "stock_pick_search",
// "stock_pick_scan", "stock_pick_list", "stock_pick_empty",
// "stock_pick_close".

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "app/core/ui/pos_row_list_view.h"
#include "app/domain/models/product.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class BarcodeSearchButton;
struct ProductPatchUpsert;

// "#,##0.###" (en_US): 1234.5 -> "1,234.5"; a non-finite value "0".
QString stockQtyText(double value);
// "#,##0.##" (en_US).
QString stockMoneyText(double value);
// Digits and "." only, at most three decimals, no grouping: 1500 -> "1500".
QString stockPlainQty(double value);
// The trimmed text as a finite number; 0 when it is not one.
double readStockQty(const QString& text);

// A quantity field: digits and one point, 9 + 3 digits at most; a tap
// selects the whole text while it reads as 0.
QLineEdit* stockQtyField(const QString& objectName, const QString& label, QWidget* parent);

void showStockNotice(QWidget* context, const QString& text);
// A word-wrapped label of the Thai font.
QLabel* stockLabel(const QString& text, const char* objectName, qreal size, int weight, QRgb color,
                   QWidget* parent);
// A form's scrolling column filling owner.
QVBoxLayout* stockFormColumn(QWidget* owner);

// The session shop's patches of these products in one device write, marked
// as given, then the cloud push started. None on success (and without a
// session shop, where nothing is stored); else the failure's text, logged
// under what.
QCoro::Task<std::optional<QString>> saveStockPatches(platform::EngineContext& ctx,
                                                     QList<ProductPatchUpsert> items, QString what);

// A list model of rows with a key: a new list keeps the rows both ends
// share with the old one (repainted when they look different) and replaces
// the middle, so a search or a store change touches only what moved.
template <typename Row>
class KeyedRowsModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    const QList<Row>& rows() const { return rows_; }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : int(rows_.size());
    }

protected:
    template <typename Key, typename Looks>
    void replaceRows(QList<Row> next, Key key, Looks looksSame) {
        const qsizetype oldSize = rows_.size();
        const qsizetype newSize = next.size();
        qsizetype head = 0;
        while (head < oldSize && head < newSize && key(rows_[head]) == key(next[head])) ++head;
        qsizetype tail = 0;
        while (tail < oldSize - head && tail < newSize - head &&
               key(rows_[oldSize - 1 - tail]) == key(next[newSize - 1 - tail]))
            ++tail;
        std::vector<qsizetype> changed;
        for (qsizetype k = 0; k < head; ++k)
            if (!looksSame(rows_[k], next[k])) changed.push_back(k);
        for (qsizetype t = 0; t < tail; ++t)
            if (!looksSame(rows_[oldSize - 1 - t], next[newSize - 1 - t]))
                changed.push_back(newSize - 1 - t);
        const qsizetype removeCount = oldSize - head - tail;
        const qsizetype insertCount = newSize - head - tail;
        if (removeCount > 0) {
            beginRemoveRows({}, int(head), int(head + removeCount - 1));
            rows_.remove(head, removeCount);
            endRemoveRows();
        }
        if (insertCount > 0) {
            beginInsertRows({}, int(head), int(head + insertCount - 1));
            rows_ = next;
            endInsertRows();
        }
        rows_ = std::move(next);
        for (qsizetype k : changed) Q_EMIT dataChanged(index(int(k)), index(int(k)));
    }

private:
    QList<Row> rows_;
};

// Picker rows: the name in bold over a second line.
struct StockPickRow {
    Product product;
    QString subtitle;
};

class StockPickModel : public KeyedRowsModel<StockPickRow> {
public:
    explicit StockPickModel(QObject* parent = nullptr);
    void setRows(QList<StockPickRow> rows);
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

class StockPickView : public PosRowListView {
    Q_OBJECT
public:
    explicit StockPickView(StockPickModel* model, QWidget* parent = nullptr);
    StockPickModel* rows() const { return model_; }

private:
    StockPickModel* model_;
};

struct StockPickerOptions {
    QString title;
    QString hint;
    // The word before a row's stock: "คงเหลือ" or "สต็อก".
    QString stockWord;
    QString excludedId;
    // Enter and a scan pick the product of the code (else the scan only
    // replaces the search text).
    bool barcodeChoice = false;
};

// A PosEditorPage of a 420 × 420 search and list and the action "ปิด",
// closing with the tapped Product or nothing.
class StockProductPicker : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLimit = 80;
    static constexpr int kArea = 420;

    StockProductPicker(platform::EngineContext& ctx, StockPickerOptions options,
                       QWidget* parent = nullptr);

    QLineEdit* searchField() const { return search_; }
    StockPickView* list() const { return view_; }
    // The rows for the search text now.
    void refresh();
    void choose(int row);
    // A typed or scanned code (barcodeChoice only).
    void chooseBarcode(const QString& code);

    // Pushes a picker above context.
    static QCoro::Task<std::optional<Product>> pick(QWidget* context, platform::EngineContext& ctx,
                                                    StockPickerOptions options);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void close(std::optional<Product> product);

    platform::EngineContext* ctx_;
    StockPickerOptions options_;
    QLineEdit* search_ = nullptr;
    BarcodeSearchButton* scan_ = nullptr;
    StockPickModel* model_ = nullptr;
    StockPickView* view_ = nullptr;
    QLabel* empty_ = nullptr;
    bool closed_ = false;
};

}  // namespace korvanta
