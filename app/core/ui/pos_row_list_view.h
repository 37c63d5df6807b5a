#pragma once
// A list of uniform rows painted by a delegate, for lists that grow with the
// shop's data: the rows on screen are painted, none is a widget. A row is
// made of parts (0 is none, 1 the row itself, more are the row's buttons);
// a press and release on the same part of the same row is a tap of it.
// The screen reader sees the rows through Qt's list interface, with the
// model's accessible texts and check state.

#include <QListView>

class QPainter;

namespace korvanta {

class PosRowListView : public QListView {
    Q_OBJECT
public:
    static constexpr int kNoPart = 0;
    static constexpr int kRowPart = 1;

    explicit PosRowListView(QWidget* parent = nullptr);

    // The part under a viewport point and its row (-1 for none).
    int partAt(const QPoint& point, int* row = nullptr) const;
    int pressedRow() const { return pressedRow_; }
    int pressedPart() const { return pressedPart_; }
    // Room below the last row, scrolled with the rows.
    void setEndRoom(int pixels);
    int endRoom() const { return endRoom_; }
    // A press held this long on a row is a long press, not a tap, and so is
    // the context-menu request (0: off).
    void setLongPressMs(int ms) { longPressMs_ = ms; }
    void doItemsLayout() override;

    // A framed row's card: the record tile's margins (8, 5, 8, 5) around it
    // and the list's 8-pixel gap below.
    static QRect framedTileIn(const QRect& rowRect);
    static int framedRowHeight(int tileHeight);
    // A 44-pixel touch square at the end of a tile, inside its padding.
    static QRect trailingTouchIn(const QRect& tile, int padding);
    // The record tile's surface: white with rounded corners, a 1-pixel line
    // when framed, the press shade when pressed.
    static void paintTile(QPainter& painter, const QRect& tile, bool framed, bool pressed);

Q_SIGNALS:
    void partTapped(int row, int part);
    void rowLongPressed(int row);

protected:
    // The part of a row under a point inside the row's rectangle.
    virtual int rowPartAt(int row, const QRect& rowRect, const QPoint& point) const;
    // The tooltip of a part; none by default.
    virtual QString partToolTip(int row, int part) const;

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void updateGeometries() override;

private:
    void repaintRow(int row);
    int longPressMs_ = 0;
    qint64 pressedAtMs_ = 0;
    int pressedRow_ = -1;
    int pressedPart_ = kNoPart;
    int endRoom_ = 0;
    // The rows' own height and the height with the end room last set.
    int rowsHeight_ = 0;
    int paddedHeight_ = -1;
};

}  // namespace korvanta
