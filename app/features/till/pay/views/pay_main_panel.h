#pragma once
// The pay sheet's main panel: the amount header, the channel choice and the
// channel's setup and QR rows, the message line and the cash keypad, laid
// out for the panel's own size. Stateless like the sidebar.

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/domain/models/payment_channel.h"
#include "app/features/till/pay/tender_line.h"

class QScrollArea;
class QBoxLayout;

namespace korvanta {

struct PayMainPanelModel {
    bool compact = false;
    double total = 0;
    QString amountText;  // as displayed
    QList<PaymentChannel> channels;
    PaymentChannel current;
    std::optional<QString> message;
    bool canConfirm = false;
    bool busy = false;
    double sum = 0;
    QString promptPayId;
    bool printQrOnSlip = false;
    std::function<void(bool)> setPrintQrOnSlip;
    bool qrReady = false;
    QString memberName;
    QString memberPhone;
    std::optional<qint64> memberPoints;
    QList<TenderLine> committed;
    std::function<void()> pickMember;
    std::function<void()> printMemberCard;  // absent without a member
    bool printingMemberCard = false;
    std::function<void()> showMemberJoinQr;
    std::function<void()> clearMember;
    std::function<void()> resendPromptPayQr;
    std::function<void()> sendChannelQr;
    std::function<void()> openPaymentSettings;
    std::function<void(const PaymentChannel&)> selectChannel;
    std::function<void()> clearAmount;
    std::function<void(const QString&)> key;
    std::function<void()> backspace;
    std::function<void()> clearKeypad;
    std::function<void()> exact;
    std::function<void(double)> quick;
    std::function<void()> confirm;

    bool hasMember() const;
    // Name, phone and "แต้ม n", the present parts joined by " · ".
    QString memberLabel() const;
    // The channel has a merchant QR payload rather than an uploaded image.
    bool merchantQr() const;
};

// How the panel shares its size between the controls and the keypad.
enum class PayControlsArrangement {
    landscapeRow,   // compact landscape phone: controls beside the keypad
    column,         // tall: controls above a keypad at most 1200 wide
    limitedColumn,  // controls in a height-limited scroll above the keypad
};
PayControlsArrangement payControlsArrangement(bool compact, QSize panel);
// The controls' height limit in the limited column.
int payControlsHeightLimit(int panelHeight);

class ChannelTabs : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 52;
    static constexpr int kTabWidth = 96;
    static constexpr int kSpacing = 8;
    ChannelTabs(const PaymentChannel& current, const QList<PaymentChannel>& channels,
                std::function<void(const PaymentChannel&)> select, QWidget* parent = nullptr);
};

class PayMainPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kKeypadMaxWidth = 1200;
    explicit PayMainPanel(PayMainPanelModel model, QWidget* parent = nullptr);
    const PayMainPanelModel& model() const { return model_; }
    PayControlsArrangement arrangement() const { return arrangement_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Shape {
        PayControlsArrangement arrangement = PayControlsArrangement::limitedColumn;
        bool narrow = false;
        bool wide = false;  // member controls inside the header row
        int sideWidth = 0;  // the received block's or the controls column's width
        bool operator==(const Shape&) const = default;
    };
    Shape shapeFor(QSize size) const;
    void build(Shape shape);
    QWidget* header(QWidget* parent, Shape shape);
    QWidget* amountBlock(QWidget* parent, bool narrow);
    QWidget* memberControls(QWidget* parent, bool narrow);
    QWidget* memberIconButtons(QWidget* parent);
    QWidget* receivedBlock(QWidget* parent, bool narrow);
    QWidget* controls(QWidget* parent, Shape shape);
    void addChannelRows(QBoxLayout* col, QWidget* parent);
    void limitControls();

    PayMainPanelModel model_;
    std::optional<Shape> shape_;
    PayControlsArrangement arrangement_ = PayControlsArrangement::limitedColumn;
    QWidget* body_ = nullptr;
    QScrollArea* limited_ = nullptr;
};

}  // namespace korvanta
