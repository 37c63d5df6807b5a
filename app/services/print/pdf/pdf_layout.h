#pragma once
// A small layout layer over QPdfWriter for the A4 documents: blocks stacked
// in columns, rows of fixed, natural and weighted parts, boxes, bordered
// tables that break between rows, images, and parts of pages that carry a
// header and a footer on every page. One unit is one point (72 dpi).
//
// Blocks are immutable descriptions; a Document measures them with its
// writer's font metrics, pages them and paints them.

#include <QColor>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

class QPainter;
class QPaintDevice;
class QRectF;

namespace korvanta::pdf {

class Fonts;

inline constexpr double kA4Width = 595.2756;
inline constexpr double kA4Height = 841.8898;

struct Style {
    double size = 10;
    bool bold = false;
    QColor color = Qt::black;
};

struct Run {
    QString text;
    Style style;
};

struct Context {
    QPaintDevice* device;
    const Fonts* fonts;
};

class Block {
public:
    virtual ~Block() = default;
    virtual double height(const Context& c, double width) const = 0;
    // The width the block asks for in a row's natural part or in a column
    // that does not stretch its children.
    virtual double naturalWidth(const Context& c) const = 0;
    virtual void paint(const Context& c, QPainter& p, const QRectF& rect) const = 0;
    virtual bool isFlexGap() const { return false; }
};
using BlockPtr = std::shared_ptr<const Block>;

// Text of one or more runs, wrapped to the width; "\n" breaks a line.
BlockPtr text(QList<Run> runs, Qt::Alignment align = Qt::AlignLeft);
BlockPtr text(const QString& text, Style style = {}, Qt::Alignment align = Qt::AlignLeft);
// Vertical space in a column, horizontal space as a row's fixed part.
BlockPtr space(double points);
// Takes the height a column (or the last page of a part) has left.
BlockPtr flexGap();
BlockPtr divider(double thickness, QColor color = Qt::black);
// Contained and centred in width × height; nothing when the bytes are no image.
BlockPtr image(const QByteArray& bytes, double width, double height);

enum class Cross { stretch, start, center, end };
BlockPtr column(QList<BlockPtr> children, Cross cross = Cross::stretch);

struct BoxSpec {
    double border = 0;
    double radius = 0;
    double padX = 0;
    double padY = 0;
    double height = 0;  // 0: as tall as its content
    QColor background = Qt::transparent;
};
BlockPtr box(BlockPtr child, BoxSpec spec);

struct RowPart {
    enum class Kind { fixed, natural, weighted } kind;
    double value;  // points for fixed, weight for weighted
    BlockPtr block;
};
RowPart fixed(double points, BlockPtr block = {});
RowPart natural(BlockPtr block);
RowPart weighted(double weight, BlockPtr block);
BlockPtr row(QList<RowPart> parts);

struct TableColumn {
    double fixed = 0;   // points, when weight is 0
    double weight = 0;  // share of what the fixed columns leave
};
struct TableSpec {
    QList<TableColumn> columns;
    double border = 0.6;
    double padding = 5;
    QColor headerBackground = QColor(0xE0, 0xE0, 0xE0);
};
// A header row repeated on every page the table runs over.
BlockPtr table(TableSpec spec, QList<BlockPtr> header, QList<QList<BlockPtr>> rows);

struct PageInfo {
    int pageInPart;  // from 1
    int pagesInPart;
    int pageInDocument;  // from 1
};
using PageBlock = std::function<BlockPtr(const PageInfo&)>;

class Document {
public:
    explicit Document(const Fonts& fonts, double margin = 28);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Pages of their own: the header and footer on every one, the body
    // flowing between them. A first flexible gap in the body puts what
    // follows it at the bottom of the part's last page. Throws StateError
    // when a block other than a table is taller than a page.
    void addPart(const PageBlock& header, const QList<BlockPtr>& body, const PageBlock& footer);
    int pageCount() const;
    // The PDF; the document takes no more parts.
    QByteArray finish();

private:
    struct State;
    std::unique_ptr<State> d_;
};

}  // namespace korvanta::pdf
