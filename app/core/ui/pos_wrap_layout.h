#pragma once
// A wrap: items in runs from left to right, starting a new run when the
// next item does not fit.

#include <QLayout>
#include <QList>

namespace korvanta {

class PosWrapLayout : public QLayout {
    Q_OBJECT
public:
    // alignment: where each run sits (left, right or centre).
    explicit PosWrapLayout(QWidget* parent = nullptr, int spacing = 8, int runSpacing = 8,
                           Qt::Alignment alignment = Qt::AlignLeft);
    ~PosWrapLayout() override;

    void setRunAlignment(Qt::Alignment alignment) {
        runAlignment_ = alignment;
        invalidate();
    }
    void setSpacings(int spacing, int runSpacing);
    int runCount(int width) const;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    int doLayout(const QRect& rect, bool apply, int* runs = nullptr) const;
    QList<QLayoutItem*> items_;
    int spacing_;
    int runSpacing_;
    Qt::Alignment runAlignment_;
};

}  // namespace korvanta
