#pragma once
// Selling something outside the catalog at a price agreed on the spot: the
// dialog takes name, price, an approximate cost share and the VAT choice;
// the till turns the answer into a one-off product line.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/domain/models/product.h"

class QLineEdit;

namespace korvanta {

struct CartState;

// The entries as typed; the till checks them.
struct CustomPriceInput {
    QString nameText;
    QString priceText;
    QString costPercentText;
    bool hasVat = true;
};

// Two tiles, "มี VAT" and "ไม่มี VAT"; a tap, Enter or Space on one reports
// its value.
class CustomPriceVatSelector : public QWidget {
    Q_OBJECT
public:
    CustomPriceVatSelector(bool value, std::function<void(bool)> onChanged,
                           QWidget* parent = nullptr);
    bool value() const { return value_; }
    void setValue(bool value);

private:
    QWidget* option(bool optionValue, const QString& label);
    void refresh();

    bool value_;
    std::function<void(bool)> onChanged_;
    QList<QWidget*> options_;
};

class CustomPriceDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kDefaultName = "สินค้ากำหนดราคา";

    explicit CustomPriceDialog(double approxCostPercent, QWidget* parent = nullptr);

    CustomPriceInput input() const;

    // Whole percentages without decimals, others with one.
    static QString percentText(double percent);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void submit();

    QLineEdit* name_ = nullptr;
    QLineEdit* price_ = nullptr;
    QLineEdit* cost_ = nullptr;
    CustomPriceVatSelector* vat_ = nullptr;
    bool hasVat_ = true;
};

// A custom price the till can sell, checked and rounded.
struct CustomPriceEntry {
    QString name;
    double price = 0;        // whole satang, above 0
    double costPercent = 0;  // 0..100
    bool hasVat = true;
};

// The largest price the dialog takes, baht.
inline constexpr double kCustomPriceMax = 1'000'000'000;

// None for a price that is not a finite number above 0 (after rounding to
// satang) and at most kCustomPriceMax. A cost share that is not a finite
// number is the shop's; any other is clamped to 0..100.
std::optional<CustomPriceEntry> readCustomPrice(const CustomPriceInput& input,
                                                double shopCostPercent);

// "custom_" + nowMs, or the next millisecond no cart line carries yet.
QString customPriceProductId(const CartState& cart, qint64 nowMs);

// The one-off product of an entry.
Product customPriceProduct(const CustomPriceEntry& entry, const QString& id,
                           const QString& storeId);

// The till page's custom price action: the dialog, the checks, the shop's
// cost share kept for the next dialog, the line added through the till,
// then focusForScanner. page is the till page.
QCoro::Task<void> openCustomPrice(QWidget* page, std::function<void()> focusForScanner);

}  // namespace korvanta
