/*
 * Measures blocks, spreads them over A4 pages and paints them into a PDF held in memory. A block
 * tells its height for a given width and its natural width, then paints into a rectangle;
 * containers must derive child widths the same way when measuring and painting, or text would wrap
 * differently from what was reserved. Document::addPart plans the pages of a part before it
 * paints, because headers and footers show the page total. Parts follow one another in the same
 * writer until finish() closes it. Lengths are in points throughout.
 */
#include "app/services/print/pdf/pdf_layout.h"

#include <QBuffer>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTextLayout>
#include <algorithm>

#include "app/services/print/pdf/pdf_fonts.h"
#include "platform/errors/errors.h"

namespace korvanta::pdf {

namespace {

// Far wider than a page yet finite. A paragraph laid out at this width breaks only at its own line
// separators, and a table that reports it as natural width is capped to the full width on offer.
constexpr double kUnbounded = 1e6;

// Text made of differently styled runs. Measuring and painting both build the layout afresh
// through layout(), so the same width gives the same line breaks; nothing is cached.
class Paragraph final : public Block {
public:
    Paragraph(QList<Run> runs, Qt::Alignment align) : runs_(std::move(runs)), align_(align) {
        // QTextLayout does not break at a plain newline but does at a line separator. The swap is
        // one character for one, so run lengths stay the same.
        for (Run& r : runs_) r.text.replace(u'\n', QChar::LineSeparator);
    }

    double height(const Context& c, double width) const override {
        return layout(c, width)->boundingRect().height();
    }
    double naturalWidth(const Context& c) const override {
        auto l = layout(c, kUnbounded);
        double w = 0;
        for (int i = 0; i < l->lineCount(); ++i) w = std::max(w, l->lineAt(i).naturalTextWidth());
        // Rounded up because a column or row hands back exactly this width; a fraction too little
        // would push the last word onto a new line.
        return std::ceil(w);
    }
    void paint(const Context& c, QPainter& p, const QRectF& rect) const override {
        // Only the rectangle's width and top left count. Text taller than the rectangle runs past
        // its bottom and is not clipped.
        layout(c, rect.width())->draw(&p, rect.topLeft());
    }

private:
    std::unique_ptr<QTextLayout> layout(const Context& c, double width) const {
        QString all;
        QList<QTextLayout::FormatRange> formats;
        for (const Run& r : runs_) {
            QTextCharFormat f;
            f.setFont(c.fonts->font(r.style));
            f.setForeground(r.style.color);
            // Ranges are offsets into the joined text, so the range is added before the text
            // grows: runs "ab" and "cde" give (0, 2) and (2, 3).
            formats.append({int(all.size()), int(r.text.size()), f});
            all += r.text;
        }
        const Style first = runs_.isEmpty() ? Style{} : runs_.first().style;
        // The metrics come from the PDF writer and not from the screen, so measured heights match
        // what is painted.
        auto l = std::make_unique<QTextLayout>(all, c.fonts->font(first), c.device);
        QTextOption option(align_);
        // A word wider than the line, such as a long number in a narrow table cell, is broken
        // inside instead of running over the edge.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        l->setTextOption(option);
        l->setFormats(formats);
        l->beginLayout();
        double y = 0;
        for (QTextLine line = l->createLine(); line.isValid(); line = l->createLine()) {
            // The width must be set before the height is read, since it decides which text falls
            // into this line.
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        l->endLayout();
        return l;
    }

    QList<Run> runs_;
    Qt::Alignment align_;
};

// Blank of a fixed size, used as height in a column and as width in a row. Document::addPart
// recognises the type and drops one that would otherwise open a page.
class Space final : public Block {
public:
    explicit Space(double points) : points_(points) {}
    double height(const Context&, double) const override { return points_; }
    double naturalWidth(const Context&) const override { return points_; }
    void paint(const Context&, QPainter&, const QRectF&) const override {}

private:
    double points_;
};

// Measures as nothing. Column::paint and Document::addPart look for isFlexGap() and give it its
// effect; in other places it stays empty.
class FlexGap final : public Block {
public:
    double height(const Context&, double) const override { return 0; }
    double naturalWidth(const Context&) const override { return 0; }
    void paint(const Context&, QPainter&, const QRectF&) const override {}
    bool isFlexGap() const override { return true; }
};

// Its natural width is 0, so in a column it shows only when children are stretched; with another
// alignment it would be drawn 0 points wide.
class Divider final : public Block {
public:
    Divider(double thickness, QColor color) : thickness_(thickness), color_(color) {}
    double height(const Context&, double) const override { return thickness_; }
    double naturalWidth(const Context&) const override { return 0; }
    void paint(const Context&, QPainter& p, const QRectF& r) const override {
        p.fillRect(QRectF(r.left(), r.top(), r.width(), thickness_), color_);
    }

private:
    double thickness_;
    QColor color_;
};

// Takes up its full width and height even when there is no usable image, so the blocks around it
// stay where they are.
class Picture final : public Block {
public:
    Picture(const QByteArray& bytes, double w, double h) : w_(w), h_(h) {
        if (!bytes.isEmpty()) image_.loadFromData(bytes);
    }
    double height(const Context&, double) const override { return h_; }
    double naturalWidth(const Context&) const override { return w_; }
    void paint(const Context&, QPainter& p, const QRectF& r) const override {
        if (image_.isNull()) return;
        // The image is scaled to fit and centred in the reserved area: 200 by 100 pixels in a 60
        // by 60 area becomes 60 by 30, placed 15 points down.
        QSizeF size =
            QSizeF(image_.size()).scaled(QSizeF(std::min(w_, r.width()), h_), Qt::KeepAspectRatio);
        const QPointF at(r.left() + (std::min(w_, r.width()) - size.width()) / 2,
                         r.top() + (h_ - size.height()) / 2);
        p.drawImage(QRectF(at, size), image_);
    }

private:
    QImage image_;
    double w_;
    double h_;
};

// Stacks its children from the top. Flex gaps count as 0 in height(), so they open only when the
// parent paints the column into a taller rectangle, such as a box of fixed height.
class Column final : public Block {
public:
    Column(QList<BlockPtr> children, Cross cross) : children_(std::move(children)), cross_(cross) {}

    double height(const Context& c, double width) const override {
        double h = 0;
        for (const BlockPtr& b : children_) h += b->height(c, childWidth(c, *b, width));
        return h;
    }
    double naturalWidth(const Context& c) const override {
        double w = 0;
        for (const BlockPtr& b : children_) w = std::max(w, b->naturalWidth(c));
        return w;
    }
    void paint(const Context& c, QPainter& p, const QRectF& r) const override {
        QList<double> heights;
        double used = 0;
        int gaps = 0;
        for (const BlockPtr& b : children_) {
            heights.append(b->height(c, childWidth(c, *b, r.width())));
            used += heights.last();
            if (b->isFlexGap()) ++gaps;
        }
        // Spare height is shared equally: 78 points with 50 used gives one gap 28, or two gaps 14
        // each. When the children need more than there is, the gaps stay closed and the content
        // runs past the bottom.
        const double extra = gaps > 0 ? std::max(0.0, r.height() - used) / gaps : 0;
        double y = r.top();
        for (qsizetype i = 0; i < children_.size(); ++i) {
            const Block& b = *children_[i];
            const double w = childWidth(c, b, r.width());
            double x = r.left();
            if (cross_ == Cross::center) x += (r.width() - w) / 2;
            if (cross_ == Cross::end) x += r.width() - w;
            const double h = heights[i] + (b.isFlexGap() ? extra : 0);
            b.paint(c, p, QRectF(x, y, w, h));
            y += h;
        }
    }

private:
    double childWidth(const Context& c, const Block& b, double width) const {
        // Stretched children get the full width, others their natural width up to what is
        // available. height() and paint() both go through here so that they agree on wrapping.
        if (cross_ == Cross::stretch) return width;
        return std::min(width, b.naturalWidth(c));
    }

    QList<BlockPtr> children_;
    Cross cross_;
};

// Frame with an optional background around one child. Border and padding both add to the child's
// size, and a box without a child still draws its frame.
class Box final : public Block {
public:
    Box(BlockPtr child, BoxSpec spec) : child_(std::move(child)), spec_(spec) {}

    double height(const Context& c, double width) const override {
        // A fixed height wins over the content; a taller child is neither clipped nor allowed to
        // enlarge the box.
        if (spec_.height > 0) return spec_.height;
        return (child_ ? child_->height(c, inner(width)) : 0) + 2 * (spec_.padY + spec_.border);
    }
    double naturalWidth(const Context& c) const override {
        return (child_ ? child_->naturalWidth(c) : 0) + 2 * (spec_.padX + spec_.border);
    }
    void paint(const Context& c, QPainter& p, const QRectF& r) const override {
        // A pen draws centred on its path, so the path is moved in by half the border to keep the
        // ink inside: a border of 2 runs 1 point in and covers 0 to 2. The height comes from
        // height(), so a box in a taller row keeps its own size.
        const QRectF outline(r.left() + spec_.border / 2, r.top() + spec_.border / 2,
                             r.width() - spec_.border, height(c, r.width()) - spec_.border);
        if (spec_.background.alpha() > 0) {
            QPainterPath path;
            path.addRoundedRect(outline, spec_.radius, spec_.radius);
            p.fillPath(path, spec_.background);
        }
        if (spec_.border > 0) {
            p.save();
            p.setPen(QPen(Qt::black, spec_.border));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(outline, spec_.radius, spec_.radius);
            p.restore();
        }
        if (!child_) return;
        const double inset = spec_.border + spec_.padX;
        const double top = spec_.border + spec_.padY;
        // The child gets all the inner height, which is what lets a flex gap inside open: height
        // 78 with border 1 and padding 8 leaves 60.
        const double h = height(c, r.width()) - 2 * top;
        child_->paint(c, p, QRectF(r.left() + inset, r.top() + top, inner(r.width()), h));
    }

private:
    // Clamped so that a box narrower than its own padding does not pass a negative width on.
    double inner(double width) const {
        return std::max(0.0, width - 2 * (spec_.padX + spec_.border));
    }
    BlockPtr child_;
    BoxSpec spec_;
};

// Places parts side by side with their tops aligned. The tallest block sets the height, and each
// block is then painted with the full height of the row.
class Row final : public Block {
public:
    explicit Row(QList<RowPart> parts) : parts_(std::move(parts)) {}

    double height(const Context& c, double width) const override {
        const QList<double> w = widths(c, width);
        double h = 0;
        for (qsizetype i = 0; i < parts_.size(); ++i)
            if (parts_[i].block) h = std::max(h, parts_[i].block->height(c, w[i]));
        return h;
    }
    double naturalWidth(const Context& c) const override {
        double w = 0;
        // A fixed part counts its points whatever its block would like; other parts ask their
        // block, and one without a block counts nothing.
        for (const RowPart& part : parts_)
            w += part.kind == RowPart::Kind::fixed ? part.value
                                                   : (part.block ? part.block->naturalWidth(c) : 0);
        return w;
    }
    void paint(const Context& c, QPainter& p, const QRectF& r) const override {
        const QList<double> w = widths(c, r.width());
        double x = r.left();
        for (qsizetype i = 0; i < parts_.size(); ++i) {
            // A part without a block is plain spacing and only moves x along.
            if (parts_[i].block) parts_[i].block->paint(c, p, QRectF(x, r.top(), w[i], r.height()));
            x += w[i];
        }
    }

private:
    // Fixed and natural parts are served first, then the weighted ones share the rest: 500 points
    // with 24 fixed and two parts of weight 1 leave 238 for each.
    QList<double> widths(const Context& c, double width) const {
        QList<double> w(parts_.size(), 0);
        double left = width, weights = 0;
        for (qsizetype i = 0; i < parts_.size(); ++i) {
            const RowPart& part = parts_[i];
            if (part.kind == RowPart::Kind::fixed) w[i] = part.value;
            if (part.kind == RowPart::Kind::natural)
                w[i] = part.block ? part.block->naturalWidth(c) : 0;
            if (part.kind == RowPart::Kind::weighted) weights += part.value;
            left -= w[i];
        }
        // Natural parts give way when they ask for more than there is.
        if (left < 0) {
            for (qsizetype i = 0; i < parts_.size(); ++i)
                if (parts_[i].kind == RowPart::Kind::natural) {
                    // Natural parts are cut in order, each only as far as needed. In 100 points,
                    // parts of 80 and 50 are 30 over: the first shrinks to 50 and the second keeps
                    // its 50. Fixed parts are not cut, so a row can still end up too wide.
                    const double cut = std::min(w[i], -left);
                    w[i] -= cut;
                    left += cut;
                }
        }
        for (qsizetype i = 0; i < parts_.size(); ++i)
            if (parts_[i].kind == RowPart::Kind::weighted && weights > 0)
                w[i] = std::max(0.0, left) * parts_[i].value / weights;
        return w;
    }

    QList<RowPart> parts_;
};

}  // namespace

// Tables are paged by row, so the document reaches into them.
class TableBlock final : public Block {
public:
    TableBlock(TableSpec spec, QList<BlockPtr> header, QList<QList<BlockPtr>> rows)
        : spec_(std::move(spec)), header_(std::move(header)), rows_(std::move(rows)) {}

    qsizetype rowCount() const { return rows_.size(); }
    double headerHeight(const Context& c, double width) const {
        return rowHeight(c, header_, widths(width));
    }
    // Needs a valid row index. Rows are measured singly so that the document can decide how many
    // fit on a page.
    double rowHeightAt(const Context& c, double width, qsizetype i) const {
        return rowHeight(c, rows_[i], widths(width));
    }

    double height(const Context& c, double width) const override {
        double h = headerHeight(c, width);
        for (qsizetype i = 0; i < rows_.size(); ++i) h += rowHeightAt(c, width, i);
        return h;
    }
    double naturalWidth(const Context&) const override { return kUnbounded; }
    // Paints the table in one piece, as happens when it is nested in another block. A table placed
    // directly in the document's body is painted in page-sized slices through paintRows instead.
    void paint(const Context& c, QPainter& p, const QRectF& r) const override {
        paintRows(c, p, r, 0, rows_.size());
    }

    // The header and rows [from, to) from the rectangle's top.
    void paintRows(const Context& c, QPainter& p, const QRectF& r, qsizetype from,
                   qsizetype to) const {
        const QList<double> w = widths(r.width());
        double y = r.top();
        // The header is drawn on each call, so a table split over pages repeats it on each of
        // them.
        y += paintRow(c, p, r.left(), y, w, header_, true);
        for (qsizetype i = from; i < to; ++i) y += paintRow(c, p, r.left(), y, w, rows_[i], false);
    }

private:
    // A column with a weight above 0 is flexible; otherwise its fixed points apply. In 500 points
    // with fixed columns of 60 and 80, weights 2 and 1 share 360 as 240 and 120.
    QList<double> widths(double width) const {
        double left = width, weights = 0;
        for (const TableColumn& col : spec_.columns) {
            if (col.weight > 0)
                weights += col.weight;
            else
                left -= col.fixed;
        }
        QList<double> out;
        for (const TableColumn& col : spec_.columns)
            out.append(col.weight > 0 && weights > 0 ? std::max(0.0, left) * col.weight / weights
                                                     : col.fixed);
        return out;
    }
    // The tallest cell sets the height. Cells beyond the last column are ignored, and a row of
    // empty cells is still two paddings high.
    double rowHeight(const Context& c, const QList<BlockPtr>& cells, const QList<double>& w) const {
        double h = 0;
        for (qsizetype i = 0; i < cells.size() && i < w.size(); ++i)
            if (cells[i])
                h = std::max(h, cells[i]->height(c, std::max(0.0, w[i] - 2 * spec_.padding)));
        return h + 2 * spec_.padding;
    }
    double paintRow(const Context& c, QPainter& p, double x, double y, const QList<double>& w,
                    const QList<BlockPtr>& cells, bool header) const {
        const double h = rowHeight(c, cells, w);
        // Runs over the columns and not the cells, so a row with too few cells still gets its
        // empty frames.
        for (qsizetype i = 0; i < w.size(); ++i) {
            const QRectF cell(x, y, w[i], h);
            if (header) p.fillRect(cell, spec_.headerBackground);
            if (i < cells.size() && cells[i])
                cells[i]->paint(
                    c, p,
                    cell.adjusted(spec_.padding, spec_.padding, -spec_.padding, -spec_.padding));
            // The frame is drawn after background and content so that neither covers it; saving
            // and restoring keeps its pen from affecting later blocks.
            p.save();
            p.setPen(QPen(Qt::black, spec_.border));
            p.setBrush(Qt::NoBrush);
            p.drawRect(cell);
            p.restore();
            x += w[i];
        }
        return h;
    }

    TableSpec spec_;
    QList<BlockPtr> header_;
    QList<QList<BlockPtr>> rows_;
};

BlockPtr text(QList<Run> runs, Qt::Alignment align) {
    return std::make_shared<Paragraph>(std::move(runs), align);
}
BlockPtr text(const QString& t, Style style, Qt::Alignment align) {
    return text(QList<Run>{{t, style}}, align);
}
BlockPtr space(double points) { return std::make_shared<Space>(points); }
BlockPtr flexGap() { return std::make_shared<FlexGap>(); }
BlockPtr divider(double thickness, QColor color) {
    return std::make_shared<Divider>(thickness, color);
}
BlockPtr image(const QByteArray& bytes, double width, double height) {
    return std::make_shared<Picture>(bytes, width, height);
}
BlockPtr column(QList<BlockPtr> children, Cross cross) {
    return std::make_shared<Column>(std::move(children), cross);
}
BlockPtr box(BlockPtr child, BoxSpec spec) { return std::make_shared<Box>(std::move(child), spec); }
RowPart fixed(double points, BlockPtr block) {
    return {RowPart::Kind::fixed, points, std::move(block)};
}
// The value is not used for a natural part; its width is asked of the block during layout.
RowPart natural(BlockPtr block) { return {RowPart::Kind::natural, 0, std::move(block)}; }
RowPart weighted(double weight, BlockPtr block) {
    return {RowPart::Kind::weighted, weight, std::move(block)};
}
BlockPtr row(QList<RowPart> parts) { return std::make_shared<Row>(std::move(parts)); }
BlockPtr table(TableSpec spec, QList<BlockPtr> header, QList<QList<BlockPtr>> rows) {
    return std::make_shared<TableBlock>(std::move(spec), std::move(header), std::move(rows));
}

// ---- document ----------------------------------------------------------------

namespace {

// One body block on a page; a table piece names its rows.
struct Placed {
    BlockPtr block;
    // Counted from the top of the body area, below the header; margin and header height are added
    // when painting.
    double y;
    double height;
    // Half-open row range, read only for tables. Both stay 0 for other blocks and for a table that
    // has no rows.
    qsizetype from = 0;
    qsizetype to = 0;
};

}  // namespace

// The order of the members matters: the buffer writes into the bytes, the writer into the buffer
// and the painter onto the writer. Destruction runs in reverse, so each goes before what it
// depends on.
struct Document::State {
    QByteArray bytes;
    QBuffer buffer{&bytes};
    std::unique_ptr<QPdfWriter> writer;
    std::unique_ptr<QPainter> painter;
    // Not owned: the Fonts given to the constructor must outlive the document.
    const Fonts* fonts;
    double margin;
    int pages = 0;
    bool finished = false;

    Context context() const { return {writer.get(), fonts}; }
};

Document::Document(const Fonts& fonts, double margin) : d_(std::make_unique<State>()) {
    d_->fonts = &fonts;
    d_->margin = margin;
    d_->buffer.open(QIODevice::WriteOnly);
    d_->writer = std::make_unique<QPdfWriter>(&d_->buffer);
    // At 72 dots per inch one device unit is one point, so block sizes and page size can be used
    // without scaling.
    d_->writer->setResolution(72);
    d_->writer->setPageSize(QPageSize(QPageSize::A4));
    // addPart applies the margin itself; margins in the writer would shift the content a second
    // time.
    d_->writer->setPageMargins(QMarginsF(0, 0, 0, 0));
    d_->writer->setCreator(QStringLiteral("KORVANTA"));
}

Document::~Document() {
    // Covers a document dropped without finish(): the painter has to end while its writer still
    // exists.
    if (d_->painter && d_->painter->isActive()) d_->painter->end();
}

int Document::pageCount() const { return d_->pages; }

// Lays out one part and appends it, starting on a new page. Content that cannot fit throws during
// planning, before this part draws anything, so the pages of earlier parts are not touched.
void Document::addPart(const PageBlock& header, const QList<BlockPtr>& body,
                       const PageBlock& footer) {
    if (d_->finished) throw platform::StateError(QStringLiteral("document already finished"));
    const Context c = d_->context();
    const double width = kA4Width - 2 * d_->margin;
    // Header and footer heights are those of the first page; only their
    // page numbers change.
    const PageInfo probe{1, 1, d_->pages + 1};
    // Measured once, and every page of the part reserves the same space. A header or footer whose
    // height grew with the page number would run out of its area.
    const double headerH = header ? header(probe)->height(c, width) : 0;
    const double footerH = footer ? footer(probe)->height(c, width) : 0;
    const double room = kA4Height - 2 * d_->margin - headerH - footerH;
    const auto tooTall = [] {
        return platform::StateError(QStringLiteral("เนื้อหาเอกสารยาวเกินหนึ่งหน้า จัดหน้าไม่ได้"));
    };

    // Starts with one page, so even an empty body produces a page with header and footer.
    QList<QList<Placed>> pages(1);
    double y = 0;
    auto newPage = [&] {
        pages.append(QList<Placed>());
        y = 0;
    };
    // The first flex gap splits the body: what follows it is pinned to the bottom of the last
    // page. Without a gap tailFrom stays at the end and there is no such tail.
    qsizetype tailFrom = body.size();
    for (qsizetype i = 0; i < body.size(); ++i)
        if (body[i]->isFlexGap()) {
            tailFrom = i + 1;
            break;
        }
    for (qsizetype i = 0; i < body.size() && i < tailFrom; ++i) {
        const BlockPtr& b = body[i];
        if (b->isFlexGap()) continue;
        if (auto* t = dynamic_cast<const TableBlock*>(b.get())) {
            const double head = t->headerHeight(c, width);
            qsizetype from = 0;
            // The second condition lets a table without rows through once, so that its header
            // alone is placed; the break further down then ends the loop.
            while (from < t->rowCount() || (from == 0 && t->rowCount() == 0)) {
                double h = head;
                qsizetype to = from;
                // Takes as many rows as still fit. With room 700, y 600, a header of 20 and rows
                // of 30, two rows reach 680 and the third would reach 710, so it moves to the next
                // page.
                while (to < t->rowCount() && y + h + t->rowHeightAt(c, width, to) <= room) {
                    h += t->rowHeightAt(c, width, to);
                    ++to;
                }
                // Not even one row fits below the header here, so a header is not left alone at
                // the foot of a page. The piece is tried again on a fresh page; if it fails there
                // too, throwing keeps the loop from running forever.
                const bool empty = to == from && t->rowCount() > 0;
                if (empty || y + h > room) {
                    if (y == 0) throw tooTall();
                    newPage();
                    continue;
                }
                pages.last().append({b, y, h, from, to});
                y += h;
                from = to;
                if (t->rowCount() == 0) break;
                if (from < t->rowCount()) newPage();
            }
            continue;
        }
        const double h = b->height(c, width);
        // Blocks other than tables are not split, so one taller than the body area cannot be
        // placed on any page.
        if (h > room) throw tooTall();
        if (y + h > room) {
            // Space does not carry over to the top of a page.
            if (dynamic_cast<const Space*>(b.get())) continue;
            newPage();
        }
        pages.last().append({b, y, h});
        y += h;
    }
    // The tail is measured as a whole and stays together: it either fits below the body or moves
    // to a new page complete.
    double tailH = 0;
    for (qsizetype i = tailFrom; i < body.size(); ++i) tailH += body[i]->height(c, width);
    if (tailH > room) throw tooTall();
    if (tailFrom < body.size()) {
        if (y + tailH > room) newPage();
        // Counted back from the bottom: with room 700 and a tail of 120 it starts at 580.
        double at = room - tailH;
        for (qsizetype i = tailFrom; i < body.size(); ++i) {
            const double h = body[i]->height(c, width);
            pages.last().append({body[i], at, h});
            at += h;
        }
    }

    // Begun with the first part and kept for the later ones. begin() already opens the first page,
    // which is why newPage() below is called only once a page exists.
    if (!d_->painter) {
        d_->painter = std::make_unique<QPainter>();
        if (!d_->painter->begin(d_->writer.get()))
            throw platform::StateError(QStringLiteral("สร้างไฟล์ PDF ไม่ได้"));
    }
    QPainter& p = *d_->painter;
    const double left = d_->margin;
    for (qsizetype n = 0; n < pages.size(); ++n) {
        if (d_->pages > 0) d_->writer->newPage();
        ++d_->pages;
        // Page number within this part, the part's page total, and the running number over the
        // whole document.
        const PageInfo info{int(n) + 1, int(pages.size()), d_->pages};
        // Built anew for each page, because the block depends on the page numbers; it is painted
        // in the space measured at the start.
        if (header) header(info)->paint(c, p, QRectF(left, d_->margin, width, headerH));
        if (footer)
            footer(info)->paint(c, p,
                                QRectF(left, kA4Height - d_->margin - footerH, width, footerH));
        const double top = d_->margin + headerH;
        for (const Placed& item : pages[n]) {
            // Turns the planned position into page coordinates: margin and header height first,
            // then the offset in the body.
            const QRectF rect(left, top + item.y, width, item.height);
            if (auto* t = dynamic_cast<const TableBlock*>(item.block.get()))
                t->paintRows(c, p, rect, item.from, item.to);
            else
                item.block->paint(c, p, rect);
        }
    }
}

QByteArray Document::finish() {
    if (!d_->finished) {
        d_->finished = true;
        // Ending the painter writes the rest of the PDF into the buffer, so it must come before
        // the buffer is closed and the bytes are returned. A second call skips this and returns
        // the same bytes, while addPart throws from now on.
        if (d_->painter && d_->painter->isActive()) d_->painter->end();
        d_->buffer.close();
    }
    return d_->bytes;
}

}  // namespace korvanta::pdf
