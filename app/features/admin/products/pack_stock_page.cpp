/*
 * Lists the products sold as a crate, pack or box beside the single product each one consists of,
 * and lets the user link, relink, unlink and break them. The list is worked out by packStockLinks
 * from the catalog index and the stock ledger, held in a row model and painted as cards, whose
 * taps come back to the page as a row and a part. Link, unlink and break change the index in
 * memory first, then touch the catalog, refresh the list and at last save the changed products as
 * patches. The dialogs and pickers are awaited in static coroutines that hold a QPointer, so they
 * test for a closed page or sheet before touching it again.
 */
#include "app/features/admin/products/pack_stock_page.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/routing/route_table.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_form_page.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_question_dialog.h"
#include "app/core/ui/pos_search_field.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/core/ui/pos_wrap_layout.h"
#include "app/features/admin/products/stock_move_kit.h"
#include "app/features/common/scan/barcode_search_button.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "platform/async/async.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

namespace {

constexpr auto kAddLinkIcon = MaterialIcon(0xE157);
constexpr auto kEditIcon = MaterialIcon(0xE3C9);
constexpr auto kUnlinkIcon = MaterialIcon(0xE16F);
// Slack for comparing stock held as doubles. A stock that came out as 1 - 0.9 is
// 0.09999999999999998, and without the slack breaking 0.1 of it would be refused.
constexpr double kTolerance = 1e-9;

// The page makes its chips in this order and refresh() matches chip and filter by index, so this
// array alone sets both.
const PackFilter kFilters[] = {PackFilter::all, PackFilter::crate, PackFilter::pack,
                               PackFilter::box};
// The link editor's chips by index, as kFilters is for the page. The chosen text itself becomes
// the pack's unit, and packStockLinks later looks for the same words in that unit.
const QString kUnitLabels[] = {QStringLiteral("ลัง"), QStringLiteral("แพ็ค"), QStringLiteral("กล่อง")};

// Fixed names for the chips' object names, as in "pack_filter_crate", independent of the Thai
// captions.
QString filterName(PackFilter f) {
    switch (f) {
        case PackFilter::all:
            return QStringLiteral("all");
        case PackFilter::crate:
            return QStringLiteral("crate");
        case PackFilter::pack:
            return QStringLiteral("pack");
        case PackFilter::box:
            return QStringLiteral("box");
    }
    return {};
}

// The id must be present and filled and the quantity above zero, so callers may dereference
// packOfId once this holds.
bool isLinked(const Product& p) { return p.packOfId && !p.packOfId->isEmpty() && p.packQty > 0; }

QString ruleText(const QString& packUnit, double qty, const QString& unitUnit) {
    return QStringLiteral("1 ") + packUnit + QStringLiteral(" = ") + stockQtyText(qty) + u' ' +
           unitUnit;
}

}  // namespace

// Each call of the builder makes a new page, so the filter and search text of an earlier one do
// not carry over.
void registerAdminPackStockPage(EngineContext& ctx) {
    registerRoutePage(ctx, QStringLiteral("/admin/pack-stock"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new AdminPackStockPage(engine);
                      });
}

// Both the chip's caption and the text packStockLinks searches for in a product's unit, so
// rewording a chip also changes which packs it finds.
QString packFilterLabel(PackFilter filter) {
    switch (filter) {
        case PackFilter::all:
            return QStringLiteral("ทั้งหมด");
        case PackFilter::crate:
            return QStringLiteral("ลัง");
        case PackFilter::pack:
            return QStringLiteral("แพ็ค");
        case PackFilter::box:
            return QStringLiteral("กล่อง");
    }
    return {};
}

// Walks the whole index and pairs each linked pack with its single product. The pairs are copies,
// so putting the ledger's stock into them leaves the index as it is.
QList<PackLink> packStockLinks(const CatalogIndex& index, const StockLedger& ledger,
                               PackFilter filter, const QString& search) {
    const QString query = search.trimmed().toLower();
    const QString label = filter == PackFilter::all ? QString() : packFilterLabel(filter);
    QList<PackLink> out;
    for (const Product& p : index.products()) {
        if (!isLinked(p)) continue;
        // A part of the unit is enough: a unit "ลังใหญ่" passes the crate filter "ลัง". A pack
        // whose unit holds none of the three words is listed under the "all" filter alone, where
        // label is empty.
        if (!label.isEmpty() && !p.unit.contains(label)) continue;
        // A pack whose single product is not in the index gets no card, since neither the rule nor
        // the second stock line could be written.
        std::optional<Product> unit = index.byId(*p.packOfId);
        if (!unit) continue;
        if (!query.isEmpty()) {
            // Names and barcodes of both sides are joined by spaces and searched as one lower-case
            // text. A match may run over a join: pack "Cola crate" with unit "Cola" is found by
            // "crate cola".
            const QString text = (p.name + u' ' + unit->name + u' ' + p.barcodes.join(u' ') + u' ' +
                                  unit->barcodes.join(u' '))
                                     .toLower();
            if (!text.contains(query)) continue;
        }
        // The stock shown comes from the ledger, not from the stock field the index's product
        // carries.
        PackLink link{p, std::move(*unit)};
        link.pack.stock = ledger.of(link.pack.id);
        link.unit.stock = ledger.of(link.unit.id);
        out.append(std::move(link));
    }
    // Stable, so packs of the same name keep the index's order and do not change places between
    // refreshes. QString's < compares code units, not the rules of a language.
    std::stable_sort(out.begin(), out.end(), [](const PackLink& a, const PackLink& b) {
        return a.pack.name < b.pack.name;
    });
    return out;
}

// Works out all texts of a card in one place, so painting and the accessible texts of
// PackLinkModel::data show the same words. Both stock lines name their own unit, the pack's first.
PackLinkCard PackLinkCard::of(const PackLink& l) {
    PackLinkCard c;
    c.id = l.pack.id;
    c.badge = l.pack.unit;
    c.name = l.pack.name;
    c.rule =
        ruleText(l.pack.unit, l.pack.packQty, l.unit.unit) + QStringLiteral(" · ") + l.unit.name;
    c.packStock =
        QStringLiteral("สต็อก") + l.pack.unit + QStringLiteral(": ") + stockQtyText(l.pack.stock);
    c.unitStock =
        QStringLiteral("สต็อก") + l.unit.unit + QStringLiteral(": ") + stockQtyText(l.unit.stock);
    return c;
}

// ---- list ------------------------------------------------------------------

PackLinkModel::PackLinkModel(QObject* parent) : KeyedRowsModel(parent) {}

// Rows are identified by the pack's id, since a pack has one packOfId and so appears once, while a
// single product may stand in several rows. The comparison covers the fields PackLinkCard::of
// reads; a field added to the card belongs in it too, or links that look different would count as
// equal.
void PackLinkModel::setLinks(QList<PackLink> links) {
    auto shows = [](const Product& a, const Product& b) {
        return a.name == b.name && a.unit == b.unit && a.stock == b.stock && a.packQty == b.packQty;
    };
    replaceRows(
        std::move(links), [](const PackLink& l) -> const QString& { return l.pack.id; },
        [&](const PackLink& a, const PackLink& b) {
            return shows(a.pack, b.pack) && shows(a.unit, b.unit);
        });
}

// The card is painted by the delegate without these roles; they give the name as text and the rule
// with both stocks as the accessible description. An invalid index or a row past the end gives an
// empty value.
QVariant PackLinkModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows().size()) return {};
    const PackLinkCard c = cardAt(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return c.name;
        case Qt::AccessibleDescriptionRole:
            return c.rule + QStringLiteral(" · ") + c.packStock + QStringLiteral(" · ") +
                   c.unitStock;
        default:
            return {};
    }
}

namespace {

// Card measures in pixels, shared by the row's height and the places of its parts, so that a
// changed value moves both together.
constexpr int kPad = 14;
constexpr int kBadgeW = 56;
constexpr int kBadgeH = 32;
constexpr int kIconBox = 40;
constexpr int kBreakW = 104;
constexpr int kBreakH = 40;
constexpr int kGap = 6;

// cardHeight() and CardGeometry::in measure with nameFont and lineFont and paint() draws with
// them. Text drawn in another font would no longer fit the measured rows.
QFont nameFont() { return PosTheme::thai(std::nullopt, 15, 700).font(); }
QFont lineFont() { return PosTheme::thai(std::nullopt, 13).font(); }
QFont badgeFont() { return PosTheme::thai(std::nullopt, 13, 700).font(); }
QFont buttonFont() { return PosTheme::thai(std::nullopt, 14, 700).font(); }

// Two name lines are counted even for a short name, so all cards are equally high. With a name
// line of 25 and a small line of 21 this is 28 + 50 + 6 + 21 + 6 + 40 = 151.
int cardHeight() {
    return 2 * kPad + 2 * QFontMetrics(nameFont()).height() + kGap +
           QFontMetrics(lineFont()).height() + kGap +
           std::max(kBreakH, QFontMetrics(lineFont()).height());
}

// The parts of one card inside its tile.
struct CardGeometry {
    QRect badge, unlink, edit, name, rule, stocks, breakButton;
    // The single source of the parts' places: paint() draws by it, and partRect() and rowPartAt()
    // find taps by it. A part moved here moves on the screen and under the finger alike. The
    // floors of 1 keep widths positive in a very narrow tile.
    static CardGeometry in(const QRect& tile) {
        CardGeometry g;
        const int left = tile.left() + kPad;
        // QRect::right() is the last pixel inside, so 1 is added to get the edge. A tile from 0
        // with width 360 has right() 359 and gives 346 here.
        const int right = tile.right() + 1 - kPad;
        const int top = tile.top() + kPad;
        const int nameH = 2 * QFontMetrics(nameFont()).height();
        const int lineH = QFontMetrics(lineFont()).height();
        g.badge = QRect(left, top, kBadgeW, kBadgeH);
        // Raised by 4 so that the 40 high icon box and the 32 high badge share a centre line: top
        // - 4 + 20 equals top + 16.
        g.unlink = QRect(right - kIconBox, top - 4, kIconBox, kIconBox);
        g.edit = QRect(g.unlink.left() - kIconBox, top - 4, kIconBox, kIconBox);
        // The name fills the space from 10 after the badge to 8 before the edit icon. In a tile of
        // 360 the badge ends at pixel 69 and the edit box starts at 266, so the name starts at 80
        // and is 266 - 8 - 69 - 11 = 178 wide, ending at 258.
        g.name = QRect(g.badge.right() + 1 + 10, top,
                       std::max(1, g.edit.left() - 8 - g.badge.right() - 11), nameH);
        g.rule = QRect(left, top + nameH + kGap, std::max(1, right - left), lineH);
        const int bottomTop = g.rule.bottom() + 1 + kGap;
        g.breakButton = QRect(right - kBreakW, bottomTop, kBreakW, kBreakH);
        // The stocks take what the button leaves, less a gap of 8. In a tile of 360 the button
        // starts at 346 - 104 = 242, so they are 242 - 8 - 14 = 220 wide.
        g.stocks = QRect(left, bottomTop, std::max(1, g.breakButton.left() - 8 - left), kBreakH);
        return g;
    }
};

class PackCardDelegate : public QStyledItemDelegate {
public:
    // The view is passed twice over: as the parent that frees the delegate and as the source of
    // the pressed row and part that paint() asks for.
    explicit PackCardDelegate(PackLinkView* view) : QStyledItemDelegate(view), view_(view) {}

    // The same height for each row, whatever its texts. framedRowHeight turns the card's height
    // into the row's, and paint() gets the tile back out of the row with framedTileIn, so the two
    // calls belong together.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {1, PosRowListView::framedRowHeight(cardHeight())};
    }

    // Draws a whole card from its texts and its geometry, with no child widgets. The painter is
    // shared by the rows, hence save() and restore() around the changes of pen, brush and font.
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const PackLinkCard c = view_->links()->cardAt(index.row());
        const QRect tile = PosRowListView::framedTileIn(option.rect);
        const CardGeometry g = CardGeometry::in(tile);
        const bool pressed = view_->pressedRow() == index.row();
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        PosRowListView::paintTile(*p, tile, true, false);

        p->setPen(Qt::NoPen);
        p->setBrush(PosTheme::color(PosColors::paleRose));
        p->drawRoundedRect(g.badge, 8, 8);
        p->setFont(badgeFont());
        p->setPen(PosTheme::color(PosColors::crimson));
        // The text is cut at the badge's width less 8, the same 4 on each side that the rectangle
        // is drawn in by.
        p->drawText(g.badge.adjusted(4, 0, -4, 0), Qt::AlignCenter,
                    QFontMetrics(badgeFont()).elidedText(c.badge, Qt::ElideRight, kBadgeW - 8));

        // The name in two lines at most, the second cut with an ellipsis.
        const QFont name = nameFont();
        const QFontMetrics nm(name);
        p->setFont(name);
        p->setPen(PosTheme::color(PosColors::ink));
        // The layout is used just to find where the lines break; each line's text is then drawn
        // with drawText, so that the second can be replaced by a shortened one.
        QTextLayout layout(c.name, name);
        layout.beginLayout();
        int y = g.name.top();
        for (int n = 0; n < 2; ++n) {
            QTextLine line = layout.createLine();
            // createLine() gives an invalid line once the text is used up, so a short name stops
            // after one line and an empty one draws nothing here.
            if (!line.isValid()) break;
            line.setLineWidth(g.name.width());
            QString text = c.name.mid(line.textStart(), line.textLength());
            // When text remains after the second line, everything from that line's start is
            // shortened to the width instead. For a name of 60 characters with breaks after 25 and
            // 50, the second line ends at 50 < 60, so characters 25 to 59 go through elidedText.
            if (n == 1 && line.textStart() + line.textLength() < c.name.size())
                text = nm.elidedText(c.name.mid(line.textStart()), Qt::ElideRight, g.name.width());
            p->drawText(QRect(g.name.left(), y, g.name.width(), nm.height()),
                        Qt::AlignLeft | Qt::AlignVCenter, text);
            y += nm.height();
        }
        layout.endLayout();

        const QColor slate = PosTheme::color(PosColors::slate);
        // 9 off each side of the 40 box leaves 22, the icon's own size. The whole box still takes
        // taps.
        paintMaterialIcon(*p, g.edit.adjusted(9, 9, -9, -9), kEditIcon, slate, 22);
        paintMaterialIcon(*p, g.unlink.adjusted(9, 9, -9, -9), kUnlinkIcon,
                          PosTheme::color(PosColors::crimson), 22);

        const QFont small = lineFont();
        const QFontMetrics sm(small);
        p->setFont(small);
        p->setPen(PosTheme::color(PosColors::ink));
        p->drawText(g.rule, Qt::AlignLeft | Qt::AlignVCenter,
                    sm.elidedText(c.rule, Qt::ElideRight, g.rule.width()));
        p->setPen(slate);
        // Each stock gets half the width and is shortened on its own, so a long one cannot push
        // the other out. With 220 in all, the first has 106 and the second starts at 110, which
        // leaves a gap of 4.
        const int half = g.stocks.width() / 2;
        p->drawText(QRect(g.stocks.left(), g.stocks.top(), half - 4, g.stocks.height()),
                    Qt::AlignLeft | Qt::AlignVCenter,
                    sm.elidedText(c.packStock, Qt::ElideRight, half - 4));
        p->drawText(QRect(g.stocks.left() + half, g.stocks.top(), half, g.stocks.height()),
                    Qt::AlignLeft | Qt::AlignVCenter,
                    sm.elidedText(c.unitStock, Qt::ElideRight, half));

        // Both the row and the part must match, so a press on an icon of the same card does not
        // tint the button.
        const bool breakPressed = pressed && view_->pressedPart() == PackLinkView::kBreakPart;
        p->setPen(QPen(PosTheme::color(PosColors::crimson), 1.2));
        p->setBrush(breakPressed ? PosTheme::color(PosColors::paleRose) : QColor(Qt::white));
        // The half pixel inset keeps the outline within the button's rectangle apart from a sliver
        // of its 1.2 wide pen.
        p->drawRoundedRect(QRectF(g.breakButton).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        p->setFont(buttonFont());
        p->setPen(PosTheme::color(PosColors::crimson));
        p->drawText(g.breakButton, Qt::AlignCenter, QStringLiteral("แตกแพ็ค"));
        p->restore();
    }

private:
    PackLinkView* view_;
};

}  // namespace

PackLinkView::PackLinkView(PackLinkModel* model, QWidget* parent)
    : PosRowListView(parent), model_(model) {
    // Qt's setItemDelegate does not take ownership, so it is the parent set in the delegate's
    // constructor that frees it with the view.
    setItemDelegate(new PackCardDelegate(this));
    setModel(model);
}

// The reverse of rowPartAt(): from a part to its place, following the row as the list scrolls. A
// row out of range or an unknown part gives an empty rectangle.
QRect PackLinkView::partRect(int row, int part) const {
    if (row < 0 || row >= model_->rowCount()) return {};
    const CardGeometry g = CardGeometry::in(framedTileIn(visualRect(model_->index(row))));
    switch (part) {
        case kEditPart:
            return g.edit;
        case kUnlinkPart:
            return g.unlink;
        case kBreakPart:
            return g.breakButton;
        default:
            return {};
    }
}

// Tests the full boxes, not the smaller icons. The edit and unlink boxes touch without
// overlapping, so the order of the tests does not matter.
int PackLinkView::rowPartAt(int, const QRect& rowRect, const QPoint& point) const {
    const CardGeometry g = CardGeometry::in(framedTileIn(rowRect));
    if (g.edit.contains(point)) return kEditPart;
    if (g.unlink.contains(point)) return kUnlinkPart;
    if (g.breakButton.contains(point)) return kBreakPart;
    // The card itself does nothing.
    return kNoPart;
}

// The two icons carry no caption on the card, so their action is put into words here.
QString PackLinkView::partToolTip(int, int part) const {
    switch (part) {
        case kEditPart:
            return QStringLiteral("แก้ไข");
        case kUnlinkPart:
            return QStringLiteral("ยกเลิกการผูก");
        case kBreakPart:
            return QStringLiteral("แตกแพ็ค");
        default:
            return {};
    }
}

// ---- page ------------------------------------------------------------------

AdminPackStockPage::AdminPackStockPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("admin_pack_stock_page"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 16, 20, 0);
    column->setSpacing(10);

    auto* searchRow = new QHBoxLayout;
    searchRow->setSpacing(8);
    search_ =
        posSearchField(QStringLiteral("pack_search"), QStringLiteral("ค้นหาชื่อสินค้า / บาร์โค้ด"), body);
    // Runs for typed text and for setText() alike, which is how a scanned code starts a search.
    // refresh() uses the model, list and empty text created further down, so nothing may change
    // the search text before they exist.
    connect(search_, &QLineEdit::textChanged, this, [this] { refresh(); });
    searchRow->addWidget(search_, 1);
    // The scan's result can arrive after the page has gone; the guarded pointer then turns it into
    // nothing.
    QPointer<QLineEdit> field(search_);
    scan_ = new BarcodeSearchButton(
        [field](const QString& code) {
            if (field) field->setText(code);
        },
        body);
    scan_->setObjectName(QStringLiteral("pack_scan"));
    searchRow->addWidget(scan_);
    column->addLayout(searchRow);

    auto* chipBox = new QWidget(body);
    auto* chips = new PosWrapLayout(chipBox, 8, 8);
    chips->setContentsMargins(0, 0, 0, 0);
    // Chips are appended in the order of kFilters, which refresh() relies on when it marks the
    // chosen one.
    for (PackFilter f : kFilters) {
        auto* c = new PosChip(packFilterLabel(f), std::nullopt, chipBox);
        c->setObjectName(QStringLiteral("pack_filter_") + filterName(f));
        connect(c, &QAbstractButton::clicked, this, [this, f] { setFilter(f); });
        chips->addWidget(c);
        chips_.append(c);
    }
    column->addWidget(chipBox);
    column->addWidget(stockLabel(QStringLiteral("ขายลัง/แพ็ค/กล่องแล้ว ระบบหักสต็อกชิ้นตามจำนวนที่ผูก · "
                                                "กด “แตกแพ็ค” เพื่อแปลงสต็อก"),
                                 "pack_caption", 13, 400, PosColors::slate, body));

    model_ = new PackLinkModel(this);
    view_ = new PackLinkView(model_, body);
    view_->setObjectName(QStringLiteral("pack_list"));
    view_->setAccessibleName(QStringLiteral("การผูกสต็อก"));
    view_->setEndRoom(80);
    connect(view_, &PosRowListView::partTapped, this,
            [this](int row, int part) { partTapped(row, part); });
    column->addWidget(view_, 1);
    // Shares the list's place in the column with the same stretch; refresh() shows one of the two
    // and hides the other.
    empty_ =
        new QLabel(QStringLiteral("ยังไม่มีการผูกสต็อก\nกด “ผูกสต็อก” เพื่อเชื่อม ลัง/แพ็ค/กล่อง กับชิ้น"), body);
    empty_->setObjectName(QStringLiteral("pack_empty"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 15).applyTo(empty_);
    column->addWidget(empty_, 1);

    auto* fab = new PosButton(PosButtonKind::filled, QStringLiteral("ผูกสต็อก"));
    fab->setObjectName(QStringLiteral("pack_new"));
    fab->setMaterialIcon(kAddLinkIcon, 20);
    fab->setMinimumTouchSize({56, 56});
    fab->setContentPadding({18, 0, 20, 0});
    fab->setOnPressed([this] { openAddLink(); });
    auto* add = new PosAppBarIconButton(
        kAddLinkIcon, [this] { openAddLink(); }, QStringLiteral("เพิ่มการผูก"));
    add->setObjectName(QStringLiteral("pack_add"));

    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    bar.actions = {add};
    PosWorkspaceOptions options;
    options.floatingActionButton = fab;
    auto* workspace = new PosWorkspace(
        new PosChromeAppBar(QStringLiteral("ผูกสต็อก ลัง · แพ็ค · กล่อง"), bar), body, options);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);

    // Catalog changes made elsewhere reach the list through this watch, tied to the page as its
    // owner. The direct call after it fills the list for the first time.
    ctx.providers().watch(catalogRevisionProvider, this, [this] { refresh(); });
    refresh();
}

// A reference into the model, so its contents change with the next refresh; copy a link that must
// last longer.
const QList<PackLink>& AdminPackStockPage::shown() const { return model_->rows(); }

// Makes up for refreshes skipped while hidden. Qt marks the widget visible before it sends this
// event, so refresh() passes its own visibility test.
void AdminPackStockPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (stale_) refresh();
}

// On a hidden page the filter is kept and the list follows when the page is shown.
void AdminPackStockPage::setFilter(PackFilter filter) {
    filter_ = filter;
    refresh();
}

// Reads index, ledger, filter and search text afresh on each run, so callers need not say what
// changed.
void AdminPackStockPage::refresh() {
    // A hidden page just notes that it is out of date, so many catalog changes in a row cost a
    // single rebuild on its return. The first call goes through although the page is not visible
    // yet, because built_ is set only below.
    if (!isVisible() && built_) {
        stale_ = true;
        return;
    }
    built_ = true;
    stale_ = false;
    for (qsizetype i = 0; i < chips_.size(); ++i) chips_[i]->setSelected(kFilters[i] == filter_);
    platform::ProviderContainer& cells = ctx_->providers();
    model_->setLinks(packStockLinks(cells.read(catalogIndexProvider),
                                    cells.read(stockLedgerProvider), filter_, search_->text()));
    const bool any = model_->rowCount() > 0;
    view_->setVisible(any);
    empty_->setVisible(!any);
}

void AdminPackStockPage::partTapped(int row, int part) {
    // The row comes from a tap and is checked against the present rows before it is used.
    if (row < 0 || row >= model_->rows().size()) return;
    // A copy, because the handlers take references and a refresh on the way replaces the model's
    // rows.
    const PackLink link = model_->rows().at(row);
    if (part == PackLinkView::kEditPart) openEditLink(link);
    if (part == PackLinkView::kUnlinkPart) unlink(link.pack);
    if (part == PackLinkView::kBreakPart) breakPack(link);
}

// The sheet hands over pack, unit, quantity, label, while saveLink takes unit, pack, label,
// quantity. Both products have the same type, so the compiler would not notice a swap here or in
// openEditLink().
void AdminPackStockPage::openAddLink() {
    QPointer<AdminPackStockPage> self(this);
    auto* sheet =
        new PackLinkSheet(*ctx_, [self](Product pack, Product unit, double qty, QString label) {
            if (self) self->saveLink(std::move(unit), std::move(pack), std::move(label), qty);
        });
    platform::detach(pushPosFullScreen(this, QStringLiteral("ผูกลัง / แพ็ค"), sheet).get(),
                     QStringLiteral("pack link editor"));
}

void AdminPackStockPage::openEditLink(const PackLink& link) {
    QPointer<AdminPackStockPage> self(this);
    auto* sheet = new PackLinkSheet(
        *ctx_,
        [self](Product pack, Product unit, double qty, QString label) {
            if (self) self->saveLink(std::move(unit), std::move(pack), std::move(label), qty);
        },
        link);
    platform::detach(pushPosFullScreen(this, QStringLiteral("แก้ไขการผูกแพ็ค"), sheet).get(),
                     QStringLiteral("pack link editor"));
}

// Writes both directions of a link: the pack names its unit and quantity, and the unit names the
// pack in breakPackId. The products arrive by value as the sheet held them, so the changes stay
// local until upsert().
void AdminPackStockPage::saveLink(Product unit, Product pack, QString label, double qty) {
    // A product linked to itself would be its own content, and breaking it would take from and add
    // to one and the same stock.
    if (pack.id == unit.id) {
        showStockNotice(this, QStringLiteral("ห้ามผูกสินค้ากับตัวเอง"));
        return;
    }
    platform::ProviderContainer& cells = ctx_->providers();
    CatalogIndex& index = cells.read(catalogIndexProvider);
    const StockLedger& ledger = cells.read(stockLedgerProvider);
    // A blank label keeps the unit the pack had; otherwise the label replaces it.
    const QString packUnit = label.trimmed().isEmpty() ? pack.unit : label.trimmed();
    const platform::DateTime now = ctx_->clock().now();
    pack.packOfId = unit.id;
    pack.packQty = qty;
    pack.unit = packUnit;
    // The sheet's copies may have been picked some time ago, so both stocks are taken from the
    // ledger again before the products go back into the index.
    pack.stock = ledger.of(pack.id);
    pack.updatedAt = now;
    // A unit has room for one such id, so the pack linked last takes it. Packs linked earlier stay
    // in the list, since packStockLinks goes by packOfId alone.
    unit.breakPackId = pack.id;
    unit.stock = ledger.of(unit.id);
    unit.updatedAt = now;
    QList<Product> changed;
    // Only products for which upsert() reports true are passed on to be saved.
    if (index.upsert(pack)) changed.append(pack);
    if (index.upsert(unit)) changed.append(unit);
    // From here the order is memory, screen, storage: the list shows the new link without waiting
    // for the save.
    touchCatalog(cells);
    refresh();
    platform::detach(store(QPointer<AdminPackStockPage>(this), ctx_, changed, false,
                           QStringLiteral("ผูกแล้ว · ") + ruleText(packUnit, qty, unit.unit)),
                     QStringLiteral("pack link save"));
}

void AdminPackStockPage::unlink(const Product& pack) {
    platform::detach(runUnlink(QPointer<AdminPackStockPage>(this), pack),
                     QStringLiteral("pack unlink"));
}

// Static, with the page as a QPointer and the pack by value, because the page can be closed while
// the question is open. Both then live in the coroutine and not in the page.
QCoro::Task<void> AdminPackStockPage::runUnlink(QPointer<AdminPackStockPage> self, Product pack) {
    const QString text = QStringLiteral("ยกเลิกการผูกของ “") + pack.name + QStringLiteral("”");
    const platform::RouteResult answer = co_await showFormDialog(self, [text] {
        return posQuestionDialog(QStringLiteral("pack_unlink"), QStringLiteral("ยกเลิกการผูกสต็อก?"),
                                 text, QStringLiteral("ไม่"), QStringLiteral("ยกเลิกการผูก"));
    });
    // Closing the dialog without an answer gives no value, which also differs from true, so
    // nothing but a clear yes goes on.
    if (!self || platform::resultAs<bool>(answer) != true) co_return;
    EngineContext* ctx = self->ctx_;
    platform::ProviderContainer& cells = ctx->providers();
    CatalogIndex& index = cells.read(catalogIndexProvider);
    const platform::DateTime now = ctx->clock().now();
    // Taken before the reset below, as the unit has to be found afterwards.
    const std::optional<QString> unitId = pack.packOfId;
    pack.packOfId.reset();
    pack.packQty = 0;
    pack.updatedAt = now;
    QList<Product> changed;
    if (index.upsert(pack)) changed.append(pack);
    if (unitId && !unitId->isEmpty()) {
        std::optional<Product> unit = index.byId(*unitId);
        // The unit's id is cleared only if it names this pack. If crate A and then box B were
        // linked to one unit, it names B, and unlinking A must leave that in place.
        if (unit && unit->breakPackId == pack.id) {
            unit->breakPackId.reset();
            unit->updatedAt = now;
            if (index.upsert(*unit)) changed.append(*unit);
        }
    }
    touchCatalog(cells);
    self->refresh();
    // The empty text means no message after a successful save; a failure is still shown.
    co_await store(self, ctx, changed, false, QString());
}

void AdminPackStockPage::breakPack(const PackLink& link) {
    platform::detach(runBreak(QPointer<AdminPackStockPage>(this), link),
                     QStringLiteral("pack break"));
}

// Asks how many packs to open, then moves that amount from the pack's stock to the unit's. The
// link is taken by value, so the references to its two products stay valid across the waits.
QCoro::Task<void> AdminPackStockPage::runBreak(QPointer<AdminPackStockPage> self, PackLink link) {
    const Product& pack = link.pack;
    const Product& unit = link.unit;
    const QString packUnit = pack.unit;
    // Captures copies, so the page it builds does not depend on this coroutine's variables.
    auto opened = pushPosPage(self, [pack, unit, packUnit]() -> QWidget* {
        auto* owner = new QWidget;
        owner->setObjectName(QStringLiteral("pack_break"));
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        column->addWidget(
            stockLabel(QStringLiteral("แปลง “") + pack.name + QStringLiteral("” → “") + unit.name +
                           QStringLiteral("”\n") + ruleText(packUnit, pack.packQty, unit.unit),
                       "pack_break_text", 15, 500, PosColors::ink, body));
        const QString label = QStringLiteral("จำนวน") + packUnit + QStringLiteral(" ที่จะแตก");
        column->addWidget(stockLabel(label, "pack_break_label", 14, 600, PosColors::slate, body));
        QLineEdit* qty = stockQtyField(QStringLiteral("pack_break_qty"), label, body);
        qty->setText(QStringLiteral("1"));
        column->addWidget(qty);
        auto* cancel = new PosButton(PosButtonKind::text, QStringLiteral("ยกเลิก"));
        cancel->setObjectName(QStringLiteral("pack_break_cancel"));
        auto* ok = new PosButton(PosButtonKind::filled, QStringLiteral("แตก"));
        ok->setObjectName(QStringLiteral("pack_break_ok"));
        // Closes without a value, so no amount is read from the answer and the coroutine ends
        // without a change.
        cancel->setOnPressed([owner] {
            if (platform::Route* r = platform::Route::of(owner)) r->close();
        });
        QPointer<QLineEdit> field(qty);
        ok->setOnPressed([owner, field] {
            // If the field is gone the amount is 0, which the test after the wait rejects like any
            // amount not above zero.
            const double n = field ? readStockQty(field->text()) : 0.0;
            if (platform::Route* r = platform::Route::of(owner)) r->close(platform::RouteResult(n));
        });
        auto* page = new PosEditorPage(new QLabel(QStringLiteral("แตกแพ็ค / แตกกล่อง")), body,
                                       {cancel, ok}, true, owner);
        auto* layout = new QVBoxLayout(owner);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
        owner->setFocusProxy(qty);
        QPointer<QLineEdit> focus(qty);
        // Queued, so that the focus is set after this function has returned the finished page and
        // control is back in the event loop.
        QMetaObject::invokeMethod(
            qty,
            [focus] {
                if (focus) focus->setFocus(Qt::OtherFocusReason);
            },
            Qt::QueuedConnection);
        return owner;
    });
    const platform::RouteResult answer = co_await opened;
    const std::optional<double> n = platform::resultAs<double>(answer);
    // Written as not above zero so that a NaN is rejected as well as zero and negative amounts.
    if (!self || !n || !(*n > 0)) co_return;

    EngineContext* ctx = self->ctx_;
    platform::ProviderContainer& cells = ctx->providers();
    StockLedger& ledger = cells.read(stockLedgerProvider);
    CatalogIndex& index = cells.read(catalogIndexProvider);
    // One reading of the pack's stock for the test and both writes.
    const double have = ledger.of(pack.id);
    // Nothing has been written up to this point, so a refusal leaves both stocks as they were.
    // With 3 packs in stock, 4 is refused and 3 passes.
    if (*n > have + kTolerance) {
        showStockNotice(self, QStringLiteral("สต็อก") + packUnit + QStringLiteral("ไม่พอ (คงเหลือ ") +
                                  stockQtyText(have) + u')');
        co_return;
    }
    // For a pack of 12 with 5 in stock, a unit stock of 7 and an amount of 2: gained is 24, the
    // pack goes to 3 and the unit to 31.
    const double gained = pack.packQty * *n;
    // The values set() returns, not the ones passed in, are written to the products below, so
    // index and ledger carry the same figures.
    const double packStock = ledger.set(pack.id, have - *n);
    const double unitStock = ledger.set(unit.id, ledger.of(unit.id) + gained);
    const platform::DateTime now = ctx->clock().now();
    QList<Product> changed;
    for (const auto& [id, stock] : {std::pair{pack.id, packStock}, std::pair{unit.id, unitStock}}) {
        // The products are read from the index again instead of using the link's copies, since
        // they may have changed while the dialog was open. One that is no longer there is skipped,
        // and the other is still updated.
        std::optional<Product> held = index.byId(id);
        if (!held) continue;
        held->stock = stock;
        held->updatedAt = now;
        if (index.upsert(*held)) changed.append(*held);
    }
    touchCatalog(cells);
    self->refresh();
    // The true marks these patches as a stock movement, unlike those of linking and unlinking,
    // which pass false.
    co_await store(self, ctx, changed, true,
                   QStringLiteral("แตก ") + stockQtyText(*n) + u' ' + packUnit +
                       QStringLiteral(" → ได้ ") + stockQtyText(gained) + u' ' + unit.unit);
}

// The common last step of link, unlink and break. The context comes as its own argument so that
// saving does not need the page, which may close meanwhile; the page is needed for the message
// alone.
QCoro::Task<void> AdminPackStockPage::store(QPointer<AdminPackStockPage> self, EngineContext* ctx,
                                            QList<Product> changed, bool stockMoved, QString done) {
    QList<ProductPatchUpsert> items;
    for (Product& p : changed) items.append(ProductPatchUpsert{std::move(p), stockMoved, false});
    // A returned value is the text of a failure; no value means the patches were saved.
    const std::optional<QString> failure =
        co_await saveStockPatches(*ctx, std::move(items), QStringLiteral("pack stock save"));
    // With the page gone there is nowhere to show the outcome, but the save has already been
    // carried out.
    if (!self) co_return;
    if (failure)
        showStockNotice(self, QStringLiteral("บันทึกในเครื่องไม่สำเร็จ: ") + *failure);
    else if (!done.isEmpty())
        showStockNotice(self, done);
}

// ---- link editor -------------------------------------------------------------

PackLinkSheet::PackLinkSheet(EngineContext& ctx, OnSave onSave, std::optional<PackLink> existing,
                             QWidget* parent)
    : QWidget(parent), ctx_(&ctx), onSave_(std::move(onSave)) {
    setObjectName(QStringLiteral("pack_link_sheet"));
    QVBoxLayout* column = stockFormColumn(this);
    // The widget that holds the form's column; the labels, fields and buttons below are made as
    // its children.
    QWidget* content = column->parentWidget();

    column->addWidget(
        stockLabel(QStringLiteral("ผูกสต็อก"), "pack_heading", 20, 800, PosColors::ink, content));
    column->addWidget(
        stockLabel(QStringLiteral("เลือกสินค้าแม่ (ลัง/แพ็ค/กล่อง) และสินค้าชิ้น พร้อมจำนวนต่อหน่วย"),
                   "pack_intro", 14, 400, PosColors::slate, content));
    column->addWidget(stockLabel(QStringLiteral("หน่วยของสินค้าแม่"), "pack_unit_title", 14, 600,
                                 PosColors::slate, content));
    auto* chipBox = new QWidget(content);
    auto* chips = new PosWrapLayout(chipBox, 8, 8);
    chips->setContentsMargins(0, 0, 0, 0);
    // Same order as kUnitLabels, which refresh() uses to compare chip and label by index.
    for (const QString& l : kUnitLabels) {
        auto* c = new PosChip(l, std::nullopt, chipBox);
        c->setObjectName(QStringLiteral("pack_unit_") + l);
        connect(c, &QAbstractButton::clicked, this, [this, l] { setLabel(l); });
        chips->addWidget(c);
        chips_.append(c);
    }
    column->addWidget(chipBox);

    // Makes a titled button for choosing one product. It starts without text; refresh() writes the
    // product's name or the request to choose into it.
    auto slot = [&](const QString& title, const char* name, std::function<void()> pick) {
        column->addWidget(stockLabel(title, "pack_slot_title", 14, 600, PosColors::slate, content));
        auto* b = new PosButton(PosButtonKind::outlined, QString(), content);
        b->setObjectName(QString::fromLatin1(name));
        b->setMinimumTouchSize({0, 52});
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setOnPressed(std::move(pick));
        column->addWidget(b);
        return b;
    };
    packSlot_ =
        slot(QStringLiteral("สินค้าแม่ (ลัง / แพ็ค / กล่อง)"), "pack_pick_pack", [this] { pickPack(); });
    unitSlot_ = slot(QStringLiteral("สินค้าชิ้น (สต็อกฐาน)"), "pack_pick_unit", [this] { pickUnit(); });

    qtyLabel_ = stockLabel(QString(), "pack_qty_label", 14, 600, PosColors::slate, content);
    column->addWidget(qtyLabel_);
    qty_ = stockQtyField(QStringLiteral("pack_qty"), QString(), content);
    column->addWidget(qty_);
    qtyHint_ = stockLabel(QString(), "pack_qty_hint", 13, 400, PosColors::slate, content);
    column->addWidget(qtyHint_);

    auto* save = new PosButton(PosButtonKind::filled, QStringLiteral("บันทึกการผูก"), content);
    save->setObjectName(QStringLiteral("pack_save"));
    save->setMinimumTouchSize({0, 52});
    save->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The local button has the method's name and hides it inside the lambda, hence the explicit
    // this.
    save->setOnPressed([this] { this->save(); });
    column->addWidget(save);
    column->addStretch(1);

    if (existing) {
        pack_ = existing->pack;
        unit_ = existing->unit;
        const QString own = existing->pack.unit.trimmed();
        // A pack whose unit is none of the three chip texts keeps that unit as its label: no chip
        // is marked, and saving leaves it unchanged unless a chip is tapped.
        label_ = own.isEmpty() ? QStringLiteral("แพ็ค") : own;
        qty_->setText(stockPlainQty(existing->pack.packQty));
    } else {
        qty_->setText(QStringLiteral("12"));
    }
    // Needed for a new link too, as the slots, the quantity's caption and the hint have no text
    // until now.
    refresh();
}

void PackLinkSheet::setLabel(const QString& label) {
    label_ = label;
    refresh();
}

// Leaves the label and the quantity alone. On saving, the label chosen in the sheet goes before
// the unit of the pack picked here.
void PackLinkSheet::setPack(const Product& product) {
    pack_ = product;
    refresh();
}

void PackLinkSheet::setUnit(const Product& product) {
    unit_ = product;
    refresh();
}

// Brings the texts in line with the chosen label and products. It does not touch the quantity
// typed so far, so the setters may call it at any time.
void PackLinkSheet::refresh() {
    for (qsizetype i = 0; i < chips_.size(); ++i) chips_[i]->setSelected(kUnitLabels[i] == label_);
    packSlot_->setText(pack_ ? pack_->name : QStringLiteral("แตะเพื่อเลือก"));
    unitSlot_->setText(unit_ ? unit_->name : QStringLiteral("แตะเพื่อเลือก"));
    // One text serves as the visible label, the accessible name and the placeholder, so all three
    // change when another unit chip is chosen.
    const QString caption = QStringLiteral("จำนวนชิ้นใน 1 ") + label_;
    qtyLabel_->setText(caption);
    qty_->setAccessibleName(caption);
    qty_->setPlaceholderText(caption);
    // The hint ends with the unit product's own unit, so it stays hidden until one is chosen. For
    // "ลัง" and "ชิ้น" it reads "เช่น 1 ลัง = 12 ชิ้น"; the 12 is a fixed example, not the
    // quantity entered.
    qtyHint_->setVisible(unit_.has_value());
    if (unit_)
        qtyHint_->setText(QStringLiteral("เช่น 1 ") + label_ + QStringLiteral(" = 12 ") +
                          unit_->unit);
}

void PackLinkSheet::pickPack() {
    platform::detach(runPick(QPointer<PackLinkSheet>(this), true), QStringLiteral("pack pick"));
}

void PackLinkSheet::pickUnit() {
    platform::detach(runPick(QPointer<PackLinkSheet>(this), false), QStringLiteral("pack pick"));
}

// Serves both slots; packSide says which one is filled. The sheet must exist when this is called,
// as it is read before the first wait and tested only after it.
QCoro::Task<void> PackLinkSheet::runPick(QPointer<PackLinkSheet> self, bool packSide) {
    // A reference into the sheet, so it may be used before the wait but not after it, when the
    // sheet can be gone. The id of the product on the other side goes to the picker.
    const std::optional<Product>& other = packSide ? self->unit_ : self->pack_;
    StockPickerOptions options{
        packSide ? QStringLiteral("เลือกสินค้าแม่") : QStringLiteral("เลือกสินค้าชิ้น"),
        QStringLiteral("ค้นหาชื่อ / สแกนบาร์โค้ด"), QStringLiteral("สต็อก"),
        other ? other->id : QString(), true};
    const std::optional<Product> picked =
        co_await StockProductPicker::pick(self, *self->ctx_, std::move(options));
    if (!self || !picked) co_return;
    if (packSide)
        self->setPack(*picked);
    else
        self->setUnit(*picked);
}

// Checks the input in the order of the form, products before quantity, and leaves the sheet open
// with a message when something is missing.
void PackLinkSheet::save() {
    const double qty = readStockQty(qty_->text());
    if (!pack_ || !unit_) {
        showStockNotice(this, QStringLiteral("เลือกสินค้าแม่และสินค้าชิ้น"));
        return;
    }
    // Rejects zero, negative amounts and NaN. isLinked() asks for a quantity above zero, so a link
    // saved without one would never be listed.
    if (!(qty > 0)) {
        showStockNotice(this, QStringLiteral("ใส่จำนวนให้มากกว่า 0"));
        return;
    }
    // Callback, products, label and route are all taken into locals first, so nothing after the
    // callback starts reads the sheet's members, whatever the page does in it. The route is closed
    // last, once the link has been handed over.
    const OnSave onSave = onSave_;
    const Product pack = *pack_;
    const Product unit = *unit_;
    const QString label = label_;
    platform::Route* route = platform::Route::of(this);
    if (onSave) onSave(pack, unit, qty, label);
    if (route) route->close();
}

}  // namespace korvanta
