/*
 * Lists catalog products by how soon they expire and paints the rows by hand instead of with a
 * widget per cell. A chip click stores the filter and calls refresh(), which reads the catalog
 * index and the clock, gives new rows to the model and swaps the list for a label when there are
 * none. The delegate reads the rows through the view, and the view finds the tapped part with the
 * same column split the delegate paints with. Catalog changes and the return from the product
 * editor also go through refresh().
 */
#include "app/features/admin/reports/admin_expiry_report_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "app/core/routing/route_table.h"
#include "app/core/seams/product_edit_page.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "platform/async/async.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::DateTime;
using platform::EngineContext;

namespace {

constexpr QRgb kUrgent = 0xFFB71C1C;
constexpr QRgb kSoon = 0xFFB26A00;
// The header layout and columnsIn() share this padding and the edit width, so a change here moves
// the headings and the painted cells together.
constexpr int kPad = 16;
constexpr int kEditWidth = 72;
constexpr int kRowHeight = 64;

// A filter chip: the chosen one dark with white text, the others white.
class ExpiryFilterChip : public PosChip {
public:
    explicit ExpiryFilterChip(const QString& label) : PosChip(label) {}
    // paintEvent() draws just the shape, with colours taken from isSelected(). The label keeps a
    // text colour of its own, so it has to change here too, or a chip that loses the choice would
    // show white text on white.
    void setChosen(bool chosen) {
        setSelected(chosen);
        label()->setTextColor(chosen ? QColor(Qt::white) : PosTheme::color(PosColors::ink));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A 1 px pen is centred on its path. The half-pixel inset puts the outline on whole pixels
        // inside the widget: a chip 100 px wide gets a path from 0.5 to 99.5.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(r, PosTheme::kControlRadius, PosTheme::kControlRadius);
        const QColor dark = PosTheme::color(PosColors::ink);
        p.fillPath(shape, isSelected() ? dark : QColor(Qt::white));
        p.strokePath(shape, QPen(isSelected() ? dark : PosTheme::color(PosColors::line), 1));
        if (isDown() || hasFocus()) {
            // The veil for press and focus takes the opposite of the fill, because 8 % of the same
            // colour over itself would not show.
            QColor o = isSelected() ? QColor(Qt::white) : dark;
            o.setAlphaF(0.08);
            p.fillPath(shape, o);
        }
    }
};

QFont nameFont() { return PosTheme::thai(std::nullopt, 14, 700).font(); }
QFont cellFont() { return PosTheme::thai(std::nullopt, 14).font(); }

QRgb toneColor(ExpiryTone tone) {
    switch (tone) {
        case ExpiryTone::urgent:
            return kUrgent;
        case ExpiryTone::soon:
            return kSoon;
        // Leaves the switch for the shared return, which also covers a value outside the enum.
        // Without a default the compiler can still warn about a tone that has no case.
        case ExpiryTone::normal:
            break;
    }
    return PosColors::ink;
}

// The four columns: 4 : 3 : 3 and a fixed narrow last one.
struct Columns {
    QRect name, day, left, edit;
};
// Used for both painting and hit testing, so the two can't drift apart. At a width of 400, flex is
// 400 - 32 - 72 = 296 and the columns are 118, 88, 90 and 72 wide. Below 104 px flex is held at 0
// instead of going negative.
Columns columnsIn(const QRect& r) {
    const int flex = std::max(0, r.width() - 2 * kPad - kEditWidth);
    const int a = flex * 4 / 10;
    const int b = flex * 3 / 10;
    const int x = r.left() + kPad;
    // The third column takes what the integer divisions leave over, so the edit cell starts
    // exactly where it ends.
    return {QRect(x, r.top(), a, r.height()), QRect(x + a, r.top(), b, r.height()),
            QRect(x + a + b, r.top(), flex - a - b, r.height()),
            QRect(x + flex, r.top(), kEditWidth, r.height())};
}

// Paints from the ExpiryRow itself and not through data(), so a change to the model's roles does
// not alter what is drawn.
class ExpiryDelegate : public QStyledItemDelegate {
public:
    explicit ExpiryDelegate(ExpiryRowsView* view) : QStyledItemDelegate(view), view_(view) {}

    // The fixed height means no text is measured for the layout. The width is nominal, since
    // paint() works from option.rect.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {1, kRowHeight};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const ExpiryRow& row = view_->rowsModel()->rows().at(index.row());
        const Columns c = columnsIn(option.rect);
        p->save();
        p->fillRect(option.rect, PosTheme::color(PosColors::white));
        p->setPen(PosTheme::color(PosColors::line));
        // QRect::bottom() is top + height - 1, so the rule lies on the row's own last pixel line
        // and the next row does not paint over it.
        p->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());

        p->setFont(nameFont());
        p->setPen(PosTheme::color(PosColors::ink));
        const QFontMetrics nm(nameFont());
        // The 8 px on the right keep a long name from touching the date column.
        const QRect name = c.name.adjusted(0, 6, -8, -6);
        // Two lines at most, the second cut with an ellipsis.
        QString first = row.product.name;
        QString rest;
        if (nm.horizontalAdvance(first) > name.width()) {
            // Drops one UTF-16 unit at a time until the first line fits, and stops at one unit so
            // that a very narrow column still ends the loop. If 18 of 30 units fit, the other 12
            // go to the second line.
            int cut = first.size();
            while (cut > 1 && nm.horizontalAdvance(first.left(cut)) > name.width()) --cut;
            rest = first.mid(cut);
            first = first.left(cut);
        }
        if (rest.isEmpty()) {
            p->drawText(name, Qt::AlignLeft | Qt::AlignVCenter, first);
        } else {
            const int h = nm.height();
            // The two lines meet at the middle of the cell. In a row that starts at y 0 the centre
            // is 31, so with a line height of 20 they start at 11 and 31.
            const int top = name.center().y() - h;
            p->drawText(QRect(name.left(), top, name.width(), h), Qt::AlignLeft, first);
            p->drawText(QRect(name.left(), top + h, name.width(), h), Qt::AlignLeft,
                        nm.elidedText(rest, Qt::ElideRight, name.width()));
        }

        p->setFont(cellFont());
        p->drawText(c.day, Qt::AlignCenter, expiryDayText(row.expiryDay));
        // The day above is still drawn in the ink of the name; the tone belongs to the days-left
        // text alone.
        p->setPen(QColor(toneColor(expiryTone(row.daysLeft))));
        p->drawText(c.left, Qt::AlignCenter, expiryDaysText(row.daysLeft));
        p->setPen(PosTheme::color(PosColors::crimson));
        p->setFont(PosTheme::thai(std::nullopt, 14, 600).font());
        p->drawText(c.edit, Qt::AlignCenter, QStringLiteral("แก้ไข"));
        p->restore();
    }

private:
    ExpiryRowsView* view_;
};

// The label is made without a parent; the header's layout gives it one when it is added.
QLabel* headerCell(const QString& text, Qt::Alignment align) {
    auto* l = new QLabel(text);
    l->setAlignment(align | Qt::AlignVCenter);
    PosTheme::thai(PosTheme::color(PosColors::slate), 13, 600).applyTo(l);
    return l;
}

}  // namespace

QString expiryDayText(const DateTime& day) {
    // The instant is turned into a local day before formatting: 18:00 UTC on the 14th is already
    // the 15th at UTC+7. QLocale formats with the Gregorian calendar unless it is given another,
    // so the year is not a Buddhist one.
    static const QLocale thai(QLocale::Thai, QLocale::Thailand);
    const DateTime l = day.toLocal();
    return thai.toString(QDate(l.year(), l.month(), l.day()), QStringLiteral("d MMM yyyy"));
}

void registerAdminExpiryReportPage(EngineContext& ctx) {
    registerRoutePage(ctx, QStringLiteral("/admin/expiry-report"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new AdminExpiryReportPage(engine);
                      });
}

// Rows are keyed by product id, and two count as equal when the three values that paint() draws
// are equal. A newly painted field belongs in this comparison as well.
void ExpiryRowsModel::setRows(QList<ExpiryRow> rows) {
    replaceRows(
        std::move(rows), [](const ExpiryRow& r) -> const QString& { return r.product.id; },
        [](const ExpiryRow& a, const ExpiryRow& b) {
            return a.daysLeft == b.daysLeft && a.product.name == b.product.name &&
                   a.expiryDay == b.expiryDay;
        });
}

QVariant ExpiryRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows().size()) return {};
    const ExpiryRow& r = rows().at(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return r.product.name;
        // The day and the days left exist on screen only as painted text, so this role is how a
        // screen reader gets at them.
        case Qt::AccessibleDescriptionRole:
            return expiryDayText(r.expiryDay) + QStringLiteral(" · ") + expiryDaysText(r.daysLeft);
        default:
            return {};
    }
}

ExpiryRowsView::ExpiryRowsView(ExpiryRowsModel* model, QWidget* parent)
    : PosRowListView(parent), model_(model) {
    // The view is the delegate's parent because setItemDelegate() takes no ownership. model_ is
    // already set by the initialiser list, which the delegate needs for rowsModel().
    setItemDelegate(new ExpiryDelegate(this));
    setModel(model);
}

// The whole edit cell answers a tap, at full row height, and not just its painted word.
int ExpiryRowsView::rowPartAt(int, const QRect& rowRect, const QPoint& point) const {
    return columnsIn(rowRect).edit.contains(point) ? kEditPart : kNoPart;
}

AdminExpiryReportPage::AdminExpiryReportPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("expiry_report_page"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 12, 16, 0);
    column->setSpacing(10);

    auto* strip = new QWidget;
    auto* chips = new QHBoxLayout(strip);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(8);
    int n = 0;
    for (ExpiryFilter f : kExpiryFilters) {
        auto* chip = new ExpiryFilterChip(expiryFilterLabel(f));
        chip->setObjectName(QStringLiteral("expiry_filter_%1").arg(n++));
        connect(chip, &QAbstractButton::clicked, this, [this, f] { setFilter(f); });
        chips->addWidget(chip);
        // refresh() pairs chips_[i] with kExpiryFilters[i], so the chips must be appended in the
        // order of that array.
        chips_.append(chip);
    }
    chips->addStretch(1);
    auto* scroller = new QScrollArea;
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setWidget(strip);
    // The size hint is read after the chips are in the strip; earlier it would not count them.
    scroller->setFixedHeight(strip->sizeHint().height() + 12);
    scroller->setStyleSheet(QStringLiteral("background: transparent;"));
    column->addWidget(scroller);

    auto* header = new QWidget;
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(kPad, 4, kPad, 4);
    hl->setSpacing(0);
    // The stretches 4, 3 and 3, the zero spacing and the kPad margins repeat the sums in
    // columnsIn(). Change both or the headings no longer stand above their cells.
    hl->addWidget(headerCell(QStringLiteral("รายการสินค้า"), Qt::AlignLeft), 4);
    hl->addWidget(headerCell(QStringLiteral("วันหมดอายุ"), Qt::AlignHCenter), 3);
    hl->addWidget(headerCell(QStringLiteral("จำนวนวันคงเหลือ"), Qt::AlignHCenter), 3);
    QLabel* manage = headerCell(QStringLiteral("จัดการ"), Qt::AlignHCenter);
    manage->setFixedWidth(kEditWidth);
    hl->addWidget(manage);
    column->addWidget(header);

    model_ = new ExpiryRowsModel(this);
    view_ = new ExpiryRowsView(model_, body);
    view_->setObjectName(QStringLiteral("expiry_list"));
    view_->setAccessibleName(QStringLiteral("สินค้าใกล้หมดอายุ"));
    view_->setStyleSheet(
        QStringLiteral("QListView { background: white; border: none; border-top-left-radius: 12px;"
                       " border-top-right-radius: 12px; }"));
    connect(view_, &PosRowListView::partTapped, this, [this](int row, int part) {
        if (part == ExpiryRowsView::kEditPart) edit(row);
    });
    // The list and the empty label have the same stretch. Layouts skip hidden widgets, so
    // whichever one refresh() shows gets all the space.
    column->addWidget(view_, 1);
    empty_ = new QLabel(QStringLiteral("----- ไม่พบรายการ -----"), body);
    empty_->setObjectName(QStringLiteral("expiry_empty"));
    empty_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    empty_->setContentsMargins(0, 32, 0, 0);
    PosTheme::thai(PosTheme::color(PosColors::slate), 15).applyTo(empty_);
    column->addWidget(empty_, 1);

    PosWorkspaceOptions options;
    options.backgroundColor = PosTheme::color(PosColors::page);
    auto* workspace =
        new PosWorkspace(new PosChromeAppBar(QStringLiteral("สินค้าใกล้หมดอายุ")), body, options);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);

    // Comes after the model, the view and the empty label are made, because refresh() uses all
    // three without a null check.
    ctx.providers().watch(catalogRevisionProvider, this, [this] { refresh(); });
    refresh();
}

// Choosing the current filter again still refreshes, which counts the days left anew from the
// present time.
void AdminExpiryReportPage::setFilter(ExpiryFilter filter) {
    filter_ = filter;
    refresh();
}

void AdminExpiryReportPage::refresh() {
    // chips_ holds the base type, as ExpiryFilterChip is local to this file. The cast is valid
    // because the constructor appends no other kind of chip.
    for (qsizetype i = 0; i < chips_.size(); ++i)
        static_cast<ExpiryFilterChip*>(chips_[i])->setChosen(kExpiryFilters[i] == filter_);
    const CatalogIndex& index = ctx_->providers().read(catalogIndexProvider);
    model_->setRows(expiryRows(index.products(), filter_, ctx_->clock().now()));
    const bool none = model_->rows().isEmpty();
    view_->setVisible(!none);
    empty_->setVisible(none);
}

// The method is public and takes a plain number, so a row outside the present list is ignored.
void AdminExpiryReportPage::edit(int row) {
    if (row < 0 || row >= model_->rows().size()) return;
    // editFlow() takes the product by value. The coroutine then has its own copy, and a catalog
    // change that replaces the rows while the editor is open does not pull it away.
    platform::detach(editFlow(QPointer(this), model_->rows().at(row).product),
                     QStringLiteral("expiry report edit"));
}

// Static, with a QPointer in place of `this`, because the page can be destroyed while the
// coroutine waits for the editor.
QCoro::Task<void> AdminExpiryReportPage::editFlow(QPointer<AdminExpiryReportPage> self,
                                                  Product product) {
    co_await openProductEditPage(self, std::move(product));
    if (self) self->refresh();
}

}  // namespace korvanta
