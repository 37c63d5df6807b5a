#pragma once
// A small indeterminate progress ring. It turns while shown on the engine's
// timers (found through the engine the widget is attached to); without an
// engine it stands still.

#include <QColor>
#include <QWidget>

#include "platform/time/time_source.h"

namespace korvanta {

class PosSpinner : public QWidget {
    Q_OBJECT
public:
    explicit PosSpinner(QColor color, int diameter = 28, QWidget* parent = nullptr);

    QColor color() const { return color_; }
    QSize sizeHint() const override { return {diameter_, diameter_}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor color_;
    int diameter_;
    int angle_ = 90;
    platform::ScopedTimer timer_;
};

}  // namespace korvanta
