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

#include "app/core/ui/pos_row_list_view.h"
#include "app/domain/models/product.h"

class QLabel;
class QLineEdit;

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

// The session shop's patches of these products in one device write, marked
// as given, then the cloud push started. None on success (and without a
// session shop, where nothing is stored); else the failure's text, logged
// under what.
QCoro::Task<std::optional<QString>> saveStockPatches(platform::EngineContext& ctx,
                                                     QList<ProductPatchUpsert> items, QString what);

// Picker rows: the name in bold over a second line.
struct StockPickRow {
    Product product;
    QString subtitle;
};

class StockPickModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit StockPickModel(QObject* parent = nullptr);
    // Rows kept at both ends stay (repainted when changed); the middle is
    // replaced.
    void setRows(QList<StockPickRow> rows);
    const QList<StockPickRow>& rows() const { return rows_; }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QList<StockPickRow> rows_;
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
