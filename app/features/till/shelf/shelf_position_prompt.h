#pragma once
// The position prompt of the arrange mode: the tiles and the category strip
// ask the cashier for a 1-based position with it.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <optional>

class QLineEdit;
class QWidget;

namespace korvanta {

class MovePositionDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kNoticeMs = 1000;

    MovePositionDialog(const QString& title, int current, int count, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    // Where the range notice shows: the host above the widget that asked.
    void setNoticeContext(QWidget* context) { noticeContext_ = context; }
    // The answer once "ย้าย" or Enter accepted it.
    std::optional<int> chosen() const { return chosen_; }
    // 1..count from the trimmed text, else none.
    static std::optional<int> parsePosition(const QString& text, int count);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void submit(bool fromEnter);

    QLineEdit* field_ = nullptr;
    QPointer<QWidget> noticeContext_;
    int count_;
    std::optional<int> chosen_;
};

// Shows the prompt on the root navigator (a tap outside closes it) and
// answers the chosen position, or none when it was cancelled.
QCoro::Task<std::optional<int>> promptMovePosition(QWidget* context, int current, int count,
                                                   QString title);

}  // namespace korvanta
