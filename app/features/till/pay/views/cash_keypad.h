#pragma once
// The pay sheet's cash keypad: quick amounts, digits, the action keys and
// the confirm button, laid out for the height it is given.

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/core/ui/material_icons.h"

class QScrollArea;

namespace korvanta {

class PosSpinner;

struct CashKeypadModel {
    bool canConfirm = false;
    bool busy = false;
    double tendered = 0;
    std::function<void(const QString&)> key;
    std::function<void()> backspace;
    std::function<void()> clear;
    std::function<void()> exact;
    std::function<void(double)> quick;
    std::function<void()> confirm;
};

// How the keypad shares a height H.
struct CashKeypadGeometry {
    static constexpr int kGap = 6;
    static constexpr int kMinCell = 40;
    static constexpr int kScrollHeight = 178;  // four 40 rows and three gaps

    int confirmHeight = 0;
    int gridHeight = 0;
    double cell = 0;
    bool scrolls = false;  // cells below 40: fixed 40 cells in a scrolling area

    static CashKeypadGeometry forHeight(int height);
};

class KeyPadBtn : public QAbstractButton {
    Q_OBJECT
public:
    KeyPadBtn(std::optional<QString> label, std::optional<MaterialIcon> icon,
              std::function<void()> onTap, bool actionKey, bool accent, QWidget* parent = nullptr);
    bool isActionKey() const { return actionKey_; }
    // The label's pixel size at the key's current size.
    int labelPixelSize() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QString> label_;
    std::optional<MaterialIcon> icon_;
    bool actionKey_;
    bool accent_;
};

// Accent while it can confirm or is busy, grey and inert otherwise.
class ConfirmPayButton : public QAbstractButton {
    Q_OBJECT
public:
    ConfirmPayButton(bool canConfirm, bool busy, double tendered, std::function<void()> onTap,
                     QWidget* parent = nullptr);
    bool busy() const { return busy_; }
    QString amountLine() const;
    int titlePixelSize() const { return height() >= 64 ? 24 : 20; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool canConfirm_;
    bool busy_;
    double tendered_;
    PosSpinner* spinner_ = nullptr;
};

class CashKeypad : public QWidget {
    Q_OBJECT
public:
    static constexpr int kQuick[] = {20, 50, 100, 500, 1000};

    explicit CashKeypad(CashKeypadModel model, QWidget* parent = nullptr);
    CashKeypadGeometry geometry() const { return CashKeypadGeometry::forHeight(height()); }
    ConfirmPayButton* confirmButton() const { return confirm_; }
    QSize sizeHint() const override { return {420, 360}; }
    QSize minimumSizeHint() const override { return {240, 120}; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    CashKeypadModel model_;
    QWidget* grid_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QList<KeyPadBtn*> quick_;
    QList<KeyPadBtn*> digits_;
    QList<KeyPadBtn*> actions_;
    ConfirmPayButton* confirm_ = nullptr;
};

}  // namespace korvanta
