#pragma once
// One row of the cart summary: a label taking the free width and a value at
// the right, both 14 px bold dark text, or 13 px medium at 55 % when muted.

#include <QWidget>

class QLabel;

namespace korvanta {

class SummaryRow : public QWidget {
    Q_OBJECT
public:
    SummaryRow(const QString& label, const QString& value, bool muted = false,
               QWidget* parent = nullptr);
    // New texts in place; the style stays.
    void setTexts(const QString& label, const QString& value);
    QLabel* labelView() const { return label_; }
    QLabel* valueView() const { return value_; }
    bool muted() const { return muted_; }

private:
    QLabel* label_;
    QLabel* value_;
    bool muted_;
};

}  // namespace korvanta
