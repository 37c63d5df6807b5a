#pragma once
// The money-transfer wizard's steps, its step header and the card that
// frames a step's body.

#include <QString>
#include <QWidget>
#include <optional>
#include <utility>

class QScrollArea;

namespace korvanta {

// In wizard order; going back moves to the one before.
enum class XferStep {
    privacy,
    insertCard,
    phone,
    bank,
    accountNo,
    accountName,
    amount,
    review,
    confirmAgain,
};

inline constexpr std::pair<XferStep, const char*> kXferStepNames[] = {
    {XferStep::privacy, "privacy"},         {XferStep::insertCard, "insertCard"},
    {XferStep::phone, "phone"},             {XferStep::bank, "bank"},
    {XferStep::accountNo, "accountNo"},     {XferStep::accountName, "accountName"},
    {XferStep::amount, "amount"},           {XferStep::review, "review"},
    {XferStep::confirmAgain, "confirmAgain"},
};
inline constexpr int kXferStepCount = 9;

QString xferStepName(XferStep step);
// "_XferStep.<name>", as logs show it.
QString xferStepDebugText(XferStep step);
// 1..9.
int xferStepNumber(XferStep step);
// None before privacy / after confirmAgain.
std::optional<XferStep> previousXferStep(XferStep step);
std::optional<XferStep> nextXferStep(XferStep step);
// "1/9 ความเป็นส่วนตัว" … "9/9 ยืนยันอีกครั้ง".
QString xferStepTitle(XferStep step);

// One centred heavy line with the step's title.
class StepHeader : public QWidget {
    Q_OBJECT
public:
    explicit StepHeader(XferStep step, QWidget* parent = nullptr);
    void setStep(XferStep step);
    XferStep step() const { return step_; }
    QString text() const;

private:
    XferStep step_;
    class QLabel* label_;
};

// The rounded card around a step's body; scrollable: the body scrolls in the
// card (a drag hides the soft keyboard), else it is placed as it is.
class CardBox : public QWidget {
    Q_OBJECT
public:
    CardBox(QWidget* content, bool scrollable, QWidget* parent = nullptr);
    QWidget* content() const { return content_; }
    bool scrollable() const { return scroll_ != nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* content_;
    QScrollArea* scroll_ = nullptr;
};

}  // namespace korvanta
