#pragma once
// A one-line text that shrinks its font to fit its width instead of
// clipping (line totals, the net total).

#include <QLabel>

#include "app/core/ui/pos_theme.h"

namespace korvanta {

class CartFitLabel : public QLabel {
    Q_OBJECT
public:
    CartFitLabel(const QString& text, const PosTextStyle& style, Qt::Alignment align,
                 QWidget* parent = nullptr);
    // A new style and alignment (the net total moves between two homes).
    void restyle(const PosTextStyle& style, Qt::Alignment align);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace korvanta
