#pragma once
// A text view that wraps to at most a number of lines and ends the last one
// in an ellipsis when the text does not fit.

#include <QColor>
#include <QWidget>

namespace korvanta {

class PosElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit PosElidedLabel(const QString& text = {}, int maxLines = 1, QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    int maxLines() const { return maxLines_; }
    void setMaxLines(int lines);
    void setAlignment(Qt::Alignment alignment);
    void setTextColor(const QColor& color);
    QColor textColor() const { return color_; }
    // A width limit for the size hint (0: the text's natural width).
    void setMaximumTextWidth(int width);
    // The text stays whole down to this width: a layout shrinks the label
    // below its text only when the text is wider (0: down to an ellipsis).
    void setWholeTextUpTo(int width);

    // The lines shown at a width: at most maxLines, the last elided.
    QStringList linesFor(int width) const;
    // text laid out at width in at most maxLines lines, the last ending in
    // "…" when the rest does not fit.
    static QStringList linesOf(const QString& text, const QFont& font, int width, int maxLines);
    bool isElided(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString text_;
    int maxLines_;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
    QColor color_;
    int maxTextWidth_ = 0;
    int wholeUpTo_ = 0;
};

}  // namespace korvanta
