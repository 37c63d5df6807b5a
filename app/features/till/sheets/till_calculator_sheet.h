#pragma once
// The till's pocket calculator: four functions worked left to right, every
// step mirrored on the customer display, and the cart put back on the
// display when the dialog closes.

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;

namespace korvanta {

namespace platform {
class ProviderContainer;
}

// The calculator's working state; keys are the texts on the keypad
// ("0".."9", ".", "⌫", "±", "%", "C", "÷", "×", "−", "+", "=").
struct TillCalculatorState {
    static constexpr int kMaxDigits = 14;

    QString display = QStringLiteral("0");
    QString expression;
    std::optional<double> accumulator;
    std::optional<QChar> pending;  // '+', '-', '*' or '/'
    bool fresh = true;

    // False when the key was ignored (or is not a key).
    bool press(const QString& key);
    // The display as a number; 0 when it is not one.
    double value() const;

    // Whole values without decimals, others with six less trailing zeros;
    // a value that is not finite shows as 0.
    static QString fmt(double value);
    // Division by 0 gives 0; an unknown operator gives b.
    static double apply(QChar op, double a, double b);
    static QString symbolOf(QChar op);
};

class TillCalculatorSheet : public QWidget {
    Q_OBJECT
public:
    using Mirror = std::function<void(const TillCalculatorState&)>;
    // mirror receives the state after every key that was not ignored and
    // once after the first frame; onClose runs for the close button.
    TillCalculatorSheet(Mirror mirror, std::function<void()> onClose, QWidget* parent = nullptr);

    const TillCalculatorState& state() const { return state_; }
    // A key of the keypad, as a tap on it.
    void press(const QString& key);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();

    TillCalculatorState state_;
    Mirror mirror_;
    std::function<void()> onClose_;
    QLabel* expression_ = nullptr;
    QLabel* display_ = nullptr;
    bool firstFrameMirrored_ = false;
};

// Shows the calculator in a dialog that a tap outside closes; completes when
// it has closed, after the customer display went back to the cart.
QCoro::Task<void> showTillCalculator(QWidget* context, platform::ProviderContainer& cells);

// The cart (or the idle screen for an empty cart) back on the customer
// display, with the cart's display total.
void restoreCustomerDisplay(platform::ProviderContainer& cells);

}  // namespace korvanta
