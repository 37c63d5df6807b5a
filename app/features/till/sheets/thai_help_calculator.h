#pragma once
// The co-payment split of the government programme: the customer tops the
// government's 60 % up with their own 40 %. Satang throughout.

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace korvanta {

struct ThaiHelpSplit {
    qint64 customer = 0;
    qint64 government = 0;
    qint64 total = 0;
    bool operator==(const ThaiHelpSplit&) const = default;
};

// One to nine ASCII digits, optionally a point and up to two decimals;
// anything else is none.
std::optional<qint64> parseSplitAmount(const QString& text);
// The customer's share is two thirds of the government amount to the
// nearest satang. A negative amount is an ArgumentError.
ThaiHelpSplit calculateFromGovernment(qint64 satang);
// "#,##0.##" of satang / 100.
QString formatSplitBaht(qint64 satang);
// The four lines the customer display shows for that government amount.
QString thaiHelpDisplayMessage(qint64 satang);

class ThaiHelpCalculator : public QWidget {
    Q_OBJECT
public:
    // onAmount gets every valid amount typed; onNoAmount runs whenever the
    // field holds none. onClose is the close button.
    ThaiHelpCalculator(std::function<void(qint64 satang)> onAmount,
                       std::function<void()> onNoAmount, std::function<void()> onClose,
                       QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    // Tighter spacing for a height under 760.
    void setAvailableHeight(int height);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void changed(const QString& text);

    std::function<void(qint64)> onAmount_;
    std::function<void()> onNoAmount_;
    std::function<void()> onClose_;
    QVBoxLayout* column_ = nullptr;
    QLineEdit* field_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* panelCustomer_ = nullptr;
    QLabel* panelTotal_ = nullptr;
    QLabel* tileGovernment_ = nullptr;
    QLabel* tileCustomer_ = nullptr;
    QLabel* tileTotal_ = nullptr;
    bool compact_ = false;
};

}  // namespace korvanta
