/*
 * Draws the hub's tappable tiles and arranges them in equal-width columns. AdminHubTile paints its
 * own card and turns a left click or a key press into its callback, while its child labels and
 * glyphs let the mouse through. AdminHubTileGrid and CellRows both hand their cells to
 * layoutAdminHubCells, first to measure a height for a width and then, on resize, to place the
 * cells. The two calls must agree on columns and gaps, or the height reported to the parent layout
 * would not fit what is placed.
 */
#include "app/features/admin/hub/admin_hub_tile.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_responsive.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/admin/hub/admin_hub_menu.h"

namespace korvanta {

namespace {

// A glyph painted centred, optionally on a rounded square.
class GlyphBox : public QWidget {
public:
    GlyphBox(MaterialIcon icon, int side, int glyph, QColor color, std::optional<QColor> fill,
             QWidget* parent)
        : QWidget(parent), icon_(icon), glyph_(glyph), color_(color), fill_(fill) {
        setFixedSize(side, side);
        // Mouse events pass through to the tile underneath, so a press on the glyph counts as a
        // press on the tile.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (fill_) {
            p.setPen(Qt::NoPen);
            p.setBrush(*fill_);
            p.drawRoundedRect(QRectF(rect()), 12, 12);
        }
        paintMaterialIcon(p, QRectF(rect()), icon_, color_, glyph_);
    }

private:
    MaterialIcon icon_;
    int glyph_;
    QColor color_;
    std::optional<QColor> fill_;
};

// Wrapping cells are asked for their height at the actual width, others for their size hint;
// neither result may fall below the cell's minimum height.
int cellHeight(QWidget* w, int width) {
    const int hint = w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
    return qMax(hint, w->minimumSizeHint().height());
}

// A row (or rows) of cells laid out by layoutAdminHubCells, with space below;
// one cell a row where the cells would be too narrow for their titles.
class CellRows : public QWidget {
public:
    // Null cells are dropped, and the others become children of this widget, which then owns them.
    // They are held as QPointer, so a cell deleted elsewhere reads as null instead of dangling.
    CellRows(QList<QWidget*> cells, int columns, int bottom, QWidget* parent = nullptr)
        : QWidget(parent), columns_(columns), bottom_(bottom) {
        for (QWidget* c : cells)
            if (c) {
                c->setParent(this);
                cells_ << c;
            }
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    // Measures with the same columns and gaps as resizeEvent but moves nothing. The space below
    // exists only in this sum: cells are placed from the top, so the extra height stays empty
    // beneath them.
    int heightForWidth(int width) const override {
        return layoutAdminHubCells(live(), columnsAt(width), width, AdminHubTileGrid::kGap, 0,
                                   false) +
               bottom_;
    }
    // At 480 the 260 minimum leaves room for one column only, so the hint is the height of the
    // stacked cells.
    QSize sizeHint() const override { return {480, heightForWidth(480)}; }

protected:
    void resizeEvent(QResizeEvent*) override {
        layoutAdminHubCells(live(), columnsAt(width()), width(), AdminHubTileGrid::kGap, 0, true);
    }

private:
    static constexpr int kMinCellWidth = 260;
    int columnsAt(int width) const {
        return AdminHubTileGrid::columnsFor(width, columns_, kMinCellWidth);
    }
    // Filters out deleted cells on each call, so the remaining ones close up the next time the row
    // is laid out.
    QList<QWidget*> live() const {
        QList<QWidget*> out;
        for (const auto& c : cells_)
            if (c) out << c;
        return out;
    }
    QList<QPointer<QWidget>> cells_;
    int columns_;
    int bottom_;
};

}  // namespace

// ---- tile --------------------------------------------------------------------

AdminHubTile::AdminHubTile(MaterialIcon icon, const QString& title, const QString& subtitle,
                           std::function<void()> onTap, std::optional<QString> route,
                           QWidget* parent)
    : QWidget(parent),
      icon_(icon),
      title_(title),
      subtitle_(subtitle),
      onTap_(std::move(onTap)),
      route_(std::move(route)) {
    setObjectName(QStringLiteral("admin_hub_tile"));
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The labels may take up to two lines, so the tile's height depends on its width, and a parent
    // layout asks heightForWidth only when the policy says so.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 12, 12);
    row->setSpacing(12);
    row->addWidget(new GlyphBox(icon, 44, 24, PosTheme::color(PosColors::crimson),
                                PosTheme::color(PosColors::paleRose), this),
                   0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // The stretches above and below keep the text block centred vertically when the row makes the
    // tile taller than its own content.
    texts->addStretch(1);
    auto* titleLabel = new PosElidedLabel(title, 2, this);
    titleLabel->setObjectName(QStringLiteral("admin_hub_tile_title"));
    titleLabel->setFont(PosTheme::thai(std::nullopt, 15, 700).font(font()));
    titleLabel->setTextColor(PosTheme::color(PosColors::ink));
    titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(titleLabel);
    subtitleLabel_ = new PosElidedLabel(subtitle, 2, this);
    subtitleLabel_->setObjectName(QStringLiteral("admin_hub_tile_subtitle"));
    subtitleLabel_->setFont(PosTheme::thai(std::nullopt, 12.5, 400).font(font()));
    subtitleLabel_->setTextColor(PosTheme::color(PosColors::slate));
    subtitleLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A hidden label takes no room in the layout, so a tile without a subtitle shows its title
    // centred alone.
    subtitleLabel_->setVisible(!subtitle.isEmpty());
    texts->addWidget(subtitleLabel_);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    row->addWidget(new GlyphBox(MaterialIcon::chevronRight, 24, 22,
                                PosTheme::color(PosColors::slate), std::nullopt, this),
                   0, Qt::AlignVCenter);
}

void AdminHubTile::tap() {
    // Calling an empty std::function throws, so a tile made without a callback ignores taps.
    if (onTap_) onTap_();
}

int AdminHubTile::heightForWidth(int width) const {
    const int content = layout() ? layout()->totalHeightForWidth(width) : 0;
    return qMax(kMinHeight, content);
}

QSize AdminHubTile::sizeHint() const { return {280, heightForWidth(280)}; }
QSize AdminHubTile::minimumSizeHint() const { return {160, kMinHeight}; }

void AdminHubTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the one-pixel border wholly inside the widget; on the bare edge
    // half of it would be clipped.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = PosTheme::color(PosColors::white);
    // Pressed is tested first because a tile under a held button is normally hovered too.
    if (pressed_)
        fill = PosTheme::color(PosColors::paleRose);
    else if (hovered_)
        fill = PosTheme::color(PosColors::tableHead);
    p.setBrush(fill);
    QColor border = PosTheme::color(hasFocus() ? PosColors::crimson : PosColors::line);
    p.setPen(QPen(border, 1));
    p.drawRoundedRect(r, PosTheme::kControlRadius, PosTheme::kControlRadius);
}

void AdminHubTile::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressed_ = true;
    update();
}

void AdminHubTile::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    // Releasing outside the tile cancels the tap. The pressed state is cleared and the repaint
    // asked for before tap runs, so nothing here touches the tile after the callback.
    const bool inside = rect().contains(event->position().toPoint());
    const bool wasPressed = std::exchange(pressed_, false);
    update();
    if (wasPressed && inside) tap();
}

void AdminHubTile::keyPressEvent(QKeyEvent* event) {
    // Key_Return is the main key and Key_Enter the one on the number pad. Other keys go to the
    // base class, which lets them travel on to the parent.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Space) {
        tap();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AdminHubTile::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QWidget::enterEvent(event);
}

void AdminHubTile::leaveEvent(QEvent* event) {
    hovered_ = false;
    // Leaving also drops the press, so a release that arrives afterwards does not tap.
    pressed_ = false;
    update();
    QWidget::leaveEvent(event);
}

// ---- layout ------------------------------------------------------------------

int layoutAdminHubCells(const QList<QWidget*>& cells, int columns, int width, int gap, int rowGap,
                        bool apply) {
    // With apply false this only measures, so heightForWidth can call it without moving a widget.
    // No cells, or fewer than one column, give height 0, which also guards the division below.
    if (cells.isEmpty() || columns < 1) return 0;
    // The gaps between columns are taken off before dividing. For width 760, 3 columns and a gap
    // of 12 this is (760 - 24) / 3 = 245, with the one pixel left over staying at the right edge.
    // A width smaller than the gaps gives 0, not a negative size.
    const int cellWidth = qMax(0, (width - gap * (columns - 1)) / columns);
    int y = 0;
    for (qsizetype start = 0; start < cells.size(); start += columns) {
        const qsizetype end = qMin(cells.size(), start + columns);
        // Every cell in a row gets the height of the tallest one, so the cards line up. That
        // height must be known before any cell of the row is placed.
        int rowHeight = 0;
        for (qsizetype i = start; i < end; ++i)
            rowHeight = qMax(rowHeight, cellHeight(cells[i], cellWidth));
        if (apply)
            for (qsizetype i = start; i < end; ++i)
                cells[i]->setGeometry(int(i - start) * (cellWidth + gap), y, cellWidth, rowHeight);
        y += rowHeight;
        // The gap goes between rows only; none follows the last.
        if (end < cells.size()) y += rowGap;
    }
    return y;
}

// ---- grid --------------------------------------------------------------------

AdminHubTileGrid::AdminHubTileGrid(QList<AdminHubTile*> tiles, int columnCap,
                                   std::optional<int> minTileWidth, QWidget* parent)
    : QWidget(parent), cap_(columnCap), minTileWidth_(minTileWidth) {
    setObjectName(QStringLiteral("admin_hub_tile_grid"));
    for (AdminHubTile* t : tiles)
        if (t) {
            t->setParent(this);
            tiles_ << t;
        }
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int AdminHubTileGrid::columnsFor(int width, int columnCap, std::optional<int> minTileWidth) {
    // Adding one gap to the width makes up for the last column having none after it. With a
    // minimum of 260 and a gap of 12, 532 gives 544 / 272 = 2 columns and 531 gives 1. A minimum
    // below 1 is treated as 1.
    const int raw = minTileWidth ? (width + kGap) / (qMax(1, *minTileWidth) + kGap)
                                 : PosResponsive::columns(width);
    // The cap is itself held between 1 and 3, so a cap of 5 acts as 3 and a cap of 0 as 1. The
    // result is at least 1 even where a single tile is wider than the space.
    return qBound(1, raw, qBound(1, columnCap, 3));
}

QList<AdminHubTile*> AdminHubTileGrid::tiles() const {
    QList<AdminHubTile*> out;
    for (const auto& t : tiles_)
        if (t) out << t;
    return out;
}

// A list of tile pointers does not convert to a list of widget pointers, so the elements are
// copied over one by one.
static QList<QWidget*> asWidgets(const QList<AdminHubTile*>& tiles) {
    QList<QWidget*> out;
    for (AdminHubTile* t : tiles) out << t;
    return out;
}

int AdminHubTileGrid::heightForWidth(int width) const {
    return layoutAdminHubCells(asWidgets(tiles()), columnsFor(width, cap_, minTileWidth_), width,
                               kGap, kGap, false);
}

QSize AdminHubTileGrid::sizeHint() const { return {760, heightForWidth(760)}; }
QSize AdminHubTileGrid::minimumSizeHint() const { return {160, 0}; }

void AdminHubTileGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutAdminHubCells(asWidgets(tiles()), columns(), width(), kGap, kGap, true);
}

QList<QWidget*> adminHubTwoColumnRows(const QList<QWidget*>& items) {
    QList<QWidget*> rows;
    for (qsizetype i = 0; i < items.size(); i += 2) {
        // Five items make three rows, the last holding one item. That item keeps its half width on
        // a wide screen, because cells are sized by the column count and not by how many there
        // are.
        QList<QWidget*> pair{items[i]};
        if (i + 1 < items.size()) pair << items[i + 1];
        // The row takes over its items as children but has no parent itself, so the caller must
        // put the returned rows in a layout or delete them.
        auto* row = new CellRows(pair, 2, AdminHubTileGrid::kGap);
        row->setObjectName(QStringLiteral("admin_hub_two_column_row"));
        rows << row;
    }
    return rows;
}

}  // namespace korvanta
