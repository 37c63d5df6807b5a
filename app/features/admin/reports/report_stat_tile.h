#pragma once
// A report figure: a label, a large value in an optional colour and a small
// grey line under it.

#include <QColor>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;

namespace korvanta {

class ReportStatTile : public QWidget {
public:
    ReportStatTile(const QString& label, const QString& sub, std::optional<QColor> color,
                   QWidget* parent);
    void set(const QString& value, std::optional<QString> sub = std::nullopt);
    void setValueColor(const QColor& color);
    QString valueText() const;
    QString subText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* label_;
    QLabel* value_;
    QLabel* sub_;
};

}  // namespace korvanta
