#pragma once
// Two groups of header buttons in one row, pushed to its two ends with at
// least 12 px between them. A row too wide for its width is built again at
// a smaller scale (left-aligned) instead of wrapping or clipping. The groups
// live until the scale changes; their owner updates them in place and then
// asks the row to fit them again.

#include <QPointer>
#include <QWidget>
#include <functional>

namespace korvanta {

class CartHeaderActionsLayout : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinGap = 12;
    // Builds a group at a scale (1 = natural size).
    using GroupBuilder = std::function<QWidget*(qreal scale)>;

    CartHeaderActionsLayout(GroupBuilder leading, GroupBuilder trailing, QWidget* parent = nullptr);

    // The scale at which a row of these natural widths fits available: 1 when
    // it fits, else the uniform shrink.
    static qreal scaleFor(int leadingWidth, int trailingWidth, int available);

    // The groups' texts or buttons changed: measure them again and fit.
    void refit();

    qreal scale() const { return scale_; }
    QWidget* leading() const { return leading_; }
    QWidget* trailing() const { return trailing_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void build(qreal scale);
    void measure();
    void fit();
    void place();

    GroupBuilder makeLeading_;
    GroupBuilder makeTrailing_;
    int naturalLeading_ = 0;
    int naturalTrailing_ = 0;
    int naturalHeight_ = 0;
    qreal scale_ = 1;
    QPointer<QWidget> leading_;
    QPointer<QWidget> trailing_;
};

}  // namespace korvanta
