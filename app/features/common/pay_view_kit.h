#pragma once
// Small pieces the pay sheet's views share: colours, text, a label that
// shrinks its type to fit, the channel glyphs and the dashed box frame.

#include <QAbstractButton>
#include <QColor>
#include <QWidget>
#include <functional>

#include "app/core/ui/material_icons.h"
#include "app/domain/models/payment_channel.h"

class QLabel;
class QScrollArea;

namespace korvanta::payview {

QColor accent();
QColor amber();
QColor darkRed();
QColor grey();

// Glyphs the kit's enumeration does not name.
inline constexpr MaterialIcon kBackspace = MaterialIcon(0xE14A);
inline constexpr MaterialIcon kQrCode = MaterialIcon(0xEF6B);
inline constexpr MaterialIcon kTicket = MaterialIcon(0xE638);
inline constexpr MaterialIcon kPrint = MaterialIcon(0xE8AD);
inline constexpr MaterialIcon kRemove = MaterialIcon(0xE15B);
inline constexpr MaterialIcon kCancel = MaterialIcon(0xE5C9);

MaterialIcon channelIcon(PaymentChannelGlyph glyph);

// A frameless scroll area that shows its parent's background.
QScrollArea* plainScroll(QWidget* parent, Qt::Orientation along = Qt::Vertical);

QLabel* text(const QString& t, int pixelSize, int weight, const QColor& color,
             QWidget* parent = nullptr);

// One line of text drawn at its size or smaller, never cut.
class FitLabel : public QWidget {
    Q_OBJECT
public:
    FitLabel(const QString& text, int pixelSize, int weight, QWidget* parent = nullptr);
    QString text() const { return text_; }
    void setColor(const QColor& color);
    QColor color() const { return color_; }
    void setAlignment(Qt::Alignment a) { alignment_ = a; }
    // The pixel size the text takes at a width.
    int fittedSize(int width) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont fontAt(int pixelSize) const;
    QString text_;
    int size_;
    int weight_;
    QColor color_;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

// An on/off switch: a pill with a knob, accent when on.
class PaySwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit PaySwitch(bool on, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {52, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A rounded dashed outline: radius 12, 1.4 wide, dashes of 5 and gaps of 4.
class DashedBorderPainter {
public:
    static constexpr qreal kWidth = 1.4;
    static constexpr qreal kDash = 5;
    static constexpr qreal kGap = 4;

    explicit DashedBorderPainter(QColor color, qreal radius = 12)
        : color_(color), radius_(radius) {}
    void paint(QPainter& painter, const QRectF& box) const;
    bool shouldRepaint(const DashedBorderPainter& old) const { return old.color_ != color_; }
    QColor color() const { return color_; }
    qreal radius() const { return radius_; }

private:
    QColor color_;
    qreal radius_;
};

// A tappable box inside the dashed outline.
class DashedBox : public QWidget {
    Q_OBJECT
public:
    DashedBox(DashedBorderPainter painter, std::function<void()> onTap, QWidget* parent = nullptr);
    const DashedBorderPainter& borderPainter() const { return painter_; }
    void setBorderPainter(DashedBorderPainter painter);
    void tap();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    DashedBorderPainter painter_;
    std::function<void()> onTap_;
};

}  // namespace korvanta::payview
