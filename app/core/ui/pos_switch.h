#pragma once
// A switch drawn as a sliding toggle; it reads and signals as a check box.

#include <QCheckBox>

namespace korvanta {

class PosSwitch : public QCheckBox {
    Q_OBJECT
public:
    explicit PosSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {52, 44}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

}  // namespace korvanta
