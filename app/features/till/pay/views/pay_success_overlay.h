#pragma once
// The card shown over the faded sheet once a sale is done: the check badge,
// the receipt number and change when known, and "ลูกค้าถัดไป".

#include <QWidget>
#include <functional>
#include <optional>

class QScrollArea;

namespace korvanta {

class PaySuccessOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCardMaxWidth = 420;
    static constexpr int kDimAlpha = 71;  // black at 28 %

    PaySuccessOverlay(std::optional<QString> receiptNo, double change, std::function<void()> onNext,
                      QWidget* parent = nullptr);
    QWidget* nextButton() const { return next_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QScrollArea* scroll_ = nullptr;
    QWidget* card_ = nullptr;
    QWidget* next_ = nullptr;
};

}  // namespace korvanta
