#pragma once
// The row record lists use: leading, title, subtitle and trailing views,
// optionally framed as a card. A trailing row of buttons moves onto its own
// line below the row when the tile is narrow.

#include <QColor>
#include <QList>
#include <QMargins>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QHBoxLayout;

namespace korvanta {

class PosWrapLayout;

struct PosRecordTileOptions {
    bool framed = false;
    QWidget* leading = nullptr;
    QWidget* title = nullptr;
    QWidget* subtitle = nullptr;
    QWidget* trailing = nullptr;
    // Plain texts in the list-row styles, used when title/subtitle are null.
    QString titleText;
    QString subtitleText;
    std::function<void()> onTap;
    std::function<void()> onLongPress;
    std::optional<QMargins> contentPadding;
    bool dense = false;
    bool threeLine = false;
    std::optional<QColor> backgroundColor;  // default white
    std::optional<qreal> cornerRadius;      // default 14
};

class PosRecordTile : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kLongPressMs = 500;

    explicit PosRecordTile(PosRecordTileOptions options, QWidget* parent = nullptr);

    // Padding after the framed minimums.
    QMargins contentPadding() const { return padding_; }
    QMargins outerMargin() const;
    bool framed() const { return options_.framed; }
    // Whether the trailing row may move below (a content-sized row without
    // flexible children).
    bool trailingCanWrap() const { return canWrap_; }
    // Whether the trailing children are on their own line now.
    bool stacked() const { return stacked_; }
    // Whether a tile of this width stacks at a text scale.
    static bool stacksAt(int width, qreal textScale);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void setStacked(bool stacked);
    PosRecordTileOptions options_;
    QMargins padding_;
    bool canWrap_ = false;
    bool stacked_ = false;
    QHBoxLayout* trailingRow_ = nullptr;
    QList<QPointer<QWidget>> trailingChildren_;
    QWidget* wrapBox_ = nullptr;
    PosWrapLayout* wrap_ = nullptr;
    qint64 pressedAtMs_ = -1;
};

}  // namespace korvanta
