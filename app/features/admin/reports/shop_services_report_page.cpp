/*
 * Shows a period's counter services as totals, per-kind tiles and painted bill cards, and exports
 * the same rows as CSV. A change of period, sales, chip or search text marks the figures stale
 * and, while the page is visible, asks for the sales list and then for new figures. The
 * computation takes a snapshot of those inputs, and its result is a shared, read-only object. When
 * it lands, the tiles are filled from it and the row model takes a reference to it, from which the
 * delegate paints and to which a running export holds on.
 */
#include "app/features/admin/reports/shop_services_report_page.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <utility>

#include "app/core/money_format.h"
#include "app/core/report_period.h"
#include "app/core/routing/route_table.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_responsive.h"
#include "app/core/ui/pos_search_field.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/core/ui/pos_wrap_layout.h"
#include "app/core/ui/report_kit.h"
#include "app/features/admin/reports/report_data_status.h"
#include "app/features/admin/reports/report_export.h"
#include "app/features/admin/reports/report_section_list.h"
#include "app/features/admin/reports/report_stat_tile.h"
#include "app/services/reports/report_sales_lists.h"
#include "app/services/routing/app_router_cell.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"
#include "platform/router/router.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

namespace {

constexpr auto kDownloadIcon = MaterialIcon(0xF090);
const QColor kGreen(0x15, 0x80, 0x3D);
const QColor kAmber(0xB4, 0x53, 0x09);
constexpr int kCardHeight = 92;

QString money(double baht) { return formatAdminMoney(baht); }

// A year's rows cost the loop milliseconds to free.
void dropOffLoop(std::shared_ptr<const ShopServiceFigures> figures) {
    // The cast only drops the const from the pointer type; the rows are not written. If another
    // owner still holds the figures, this gives up one reference and the rows live on.
    platform::freeOnWorker(std::const_pointer_cast<ShopServiceFigures>(std::move(figures)));
}

}  // namespace

// The kept rows of the last figures, shared, never copied.

class ServiceRowModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    // The page's own members are destroyed before its child objects, so this model can be left
    // with the last reference to a large set of rows.
    ~ServiceRowModel() override { dropOffLoop(std::move(figures_)); }
    // Swaps the whole result inside a model reset, so views drop their old indexes and read the
    // row count again. Row pointers handed out earlier by rowAt must not be kept across this call.
    void setFigures(std::shared_ptr<const ShopServiceFigures> f) {
        beginResetModel();
        // The old figures stay alive in a local until the reset has ended, so whatever reacts to
        // the reset cannot meet freed rows, and the release itself goes to a worker.
        std::shared_ptr<const ShopServiceFigures> old = std::exchange(figures_, std::move(f));
        endResetModel();
        dropOffLoop(std::move(old));
    }
    // Returns null before the first figures and for a row out of range, which lets data() and the
    // delegate handle a late or invalid index with one test. The pointer belongs to the shared
    // figures.
    const ServiceRow* rowAt(int i) const {
        return figures_ && i >= 0 && i < figures_->rows.size() ? &figures_->rows[i] : nullptr;
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        // A flat list: a valid parent has no children, so it reports 0 as Qt expects of a list
        // model.
        return parent.isValid() || !figures_ ? 0 : int(figures_->rows.size());
    }
    // Gives just the title text, as the display role. The delegate does not go through here; it
    // reads the full row from rowAt.
    QVariant data(const QModelIndex& index, int role) const override {
        const ServiceRow* r = rowAt(index.row());
        if (!r || role != Qt::DisplayRole) return {};
        return thaiName(r->kind) + QStringLiteral(" · ") + r->sale.receiptNo;
    }

private:
    std::shared_ptr<const ShopServiceFigures> figures_;
};

namespace {

// Paints a bill card straight from the model's row, so no widget is made per bill. It keeps a
// plain pointer to the model, which has to outlive any painting.
class ServiceCardDelegate : public QStyledItemDelegate {
public:
    explicit ServiceCardDelegate(ServiceRowModel* model, QObject* parent)
        : QStyledItemDelegate(parent), model_(model) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        // The height is fixed and does not depend on the row; paint() has to fit its three lines
        // of text on each side into it.
        return {option.rect.width(), kCardHeight};
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const ServiceRow* r = model_->rowAt(index.row());
        if (!r) return;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // Taking 4 px off the top and the bottom leaves an 8 px gap between neighbouring cards: a
        // 92 px row holds an 84 px card, and 68 px remain inside after the padding.
        const QRect card = option.rect.adjusted(0, 4, 0, -4);
        p->setPen(PosTheme::color(PosColors::line));
        p->setBrush(Qt::white);
        p->drawRoundedRect(card, 12, 12);
        const QRect inner = card.adjusted(16, 8, -16, -8);
        // The money column takes a third of the inner width, up to 220 px. A row 400 px wide has
        // 368 px inside, so the column gets 122 and the text 234 after the 12 px gap; at 800 px
        // the third would be 256, so the cap of 220 applies.
        const int trailingWidth = std::min(220, inner.width() / 3);
        const QRect left = inner.adjusted(0, 0, -trailingWidth - 12, 0);
        const QRect right(inner.right() - trailingWidth, inner.top(), trailingWidth,
                          inner.height());

        QFont title = PosTheme::thai({}, 15, 700).font(option.font);
        QFont small = PosTheme::thai({}, 12).font(option.font);
        const QFontMetrics tm(title), sm(small);
        p->setFont(title);
        p->setPen(PosTheme::color(PosColors::ink));
        // Drawing at a point places the baseline there, so the ascent is added to keep the title
        // below the card's top padding.
        p->drawText(left.topLeft() + QPoint(0, tm.ascent()),
                    tm.elidedText(thaiName(r->kind) + QStringLiteral(" · ") + r->sale.receiptNo,
                                  Qt::ElideRight, left.width()));
        p->setFont(small);
        p->setPen(PosTheme::color(PosColors::slate));
        // The baseline of the second line: past the title's full height, 2 px of air and the small
        // font's ascent. The third line follows one small line height lower.
        int y = left.top() + tm.height() + sm.ascent() + 2;
        p->drawText(QPoint(left.left(), y),
                    r->sale.createdAt.toQDateTime().toString(QStringLiteral("d/M/yyyy HH:mm")));
        y += sm.height();
        p->drawText(QPoint(left.left(), y), sm.elidedText(r->names.join(QStringLiteral(" · ")),
                                                          Qt::ElideRight, left.width()));

        p->setFont(title);
        p->setPen(PosTheme::color(PosColors::crimson));
        // The large figure is what the customer paid, service plus fee, with both parts below it:
        // an amount of 500 with a fee of 20 shows 520, then 500 and 20.
        p->drawText(QRect(right.left(), right.top(), right.width(), tm.height()),
                    Qt::AlignRight | Qt::AlignVCenter, money(r->amount + r->fee));
        p->setFont(small);
        p->setPen(PosTheme::color(PosColors::slate));
        const int top = right.top() + tm.height() + 2;
        p->drawText(QRect(right.left(), top, right.width(), sm.height()), Qt::AlignRight,
                    QStringLiteral("บริการ ") + money(r->amount));
        p->drawText(QRect(right.left(), top + sm.height(), right.width(), sm.height()),
                    Qt::AlignRight, QStringLiteral("ค่าบริการ ") + money(r->fee));
        p->restore();
    }

private:
    ServiceRowModel* model_;
};

QLabel* sectionHeading(QWidget* parent) {
    auto* l = new QLabel(parent);
    PosTheme::thai(PosTheme::color(PosColors::ink), 16, 800).applyTo(l);
    return l;
}

}  // namespace

AdminShopServicesReportPage::AdminShopServicesReportPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx), figures_([this]() -> ReportComputation<ShopServiceFigures>::Job {
          // Runs when figures are requested, not while the member is constructed. It reads the
          // providers and widgets here and returns a closure that owns its copies, so later edits
          // to the search or chip cannot change a computation under way.
          ReportSalesList& list = ctx_->providers().read(periodReportSalesProvider);
          ReportSalesList::Sales sales = list.value();
          ServiceRowFilter filter{ctx_->providers().read(reportPeriodProvider), kind_,
                                  search_ ? search_->text() : QString()};
          // Has to be read before the closure below moves the sales pointer away. Sales that have
          // not loaded count as 0 and give empty figures.
          const qsizetype size = sales ? sales->size() : 0;
          return {[sales = std::move(sales), filter = std::move(filter)] {
                      return sales ? shopServiceFigures(*sales, filter) : ShopServiceFigures{};
                  },
                  size};
      }) {
    setObjectName(QStringLiteral("admin_shop_services_report_page"));
    // The header, the bill cards and the empty box scroll as one body.
    list_ = new ReportSectionList;
    list_->setObjectName(QStringLiteral("services_list"));
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("services_header"));
    auto* column = new QVBoxLayout(body);
    column_ = column;
    column->setSpacing(12);

    auto* note = new QLabel(
        QStringLiteral("เติมเงิน · โอนเงิน · ชำระบิล — ไม่รวมในยอดขายสินค้าและภาษี · ต้นทุน 0"), body);
    note->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 13).applyTo(note);
    column->addWidget(note);
    column->addWidget(new ReportPeriodSelector(ctx, body));
    column->addWidget(new ReportDataStatus(ctx, false, std::nullopt, body));

    // Runs onto a second line where the window is narrow.
    auto* chipBox = new QWidget(body);
    auto* chipRow = new PosWrapLayout(chipBox, 8, 8);
    chipRow->setContentsMargins(0, 0, 0, 0);
    // The order of the calls matters: setKindFilter finds chips by position, with the "all" chip
    // first and the kinds after it in kShopServiceKindOrder.
    auto addChip = [&](const QString& label, const QString& name,
                       std::optional<ShopServiceKind> kind) {
        auto* chip = new PosChip(label, std::nullopt, chipBox);
        chip->setObjectName(QStringLiteral("services_chip_") + name);
        connect(chip, &QAbstractButton::clicked, this, [this, kind] { setKindFilter(kind); });
        chips_.append(chip);
        chipRow->addWidget(chip);
    };
    addChip(QStringLiteral("ทุกประเภท"), QStringLiteral("all"), std::nullopt);
    for (ShopServiceKind k : kShopServiceKindOrder) {
        // Looks up the kind's Latin name for the chip's object name; the Thai name is used for its
        // label.
        QString name;
        for (const auto& [kind, text] : kShopServiceKindNames)
            if (kind == k) name = QString::fromLatin1(text);
        addChip(thaiName(k), name, k);
    }
    column->addWidget(chipBox);

    search_ = posSearchField(QStringLiteral("services_search"),
                             QStringLiteral("ค้นหาเลขใบเสร็จ · เบอร์ · พนักงาน"), body);
    connect(search_, &QLineEdit::textChanged, this, [this] { inputsChanged(); });
    column->addWidget(search_);

    auto* grid = new QGridLayout;
    grid->setSpacing(10);
    // show() fills these by index, so their order must match it: count, amount, fees, received.
    totals_ = {
        new ReportStatTile(QStringLiteral("จำนวนรายการ"), QStringLiteral("บิลที่มีบริการ"), std::nullopt,
                           body),
        new ReportStatTile(QStringLiteral("ยอดบริการ"), QStringLiteral("ไม่รวมค่าบริการ"),
                           PosTheme::color(PosColors::crimson), body),
        new ReportStatTile(QStringLiteral("ค่าบริการ"), QStringLiteral("รายได้ร้าน"), kGreen, body),
        new ReportStatTile(QStringLiteral("รวมรับจากลูกค้า"), QStringLiteral("ยอดบริการ + ค่าบริการ"),
                           kAmber, body),
    };
    // Two tiles to a row: tile 2 lands in row 1, column 0.
    for (int i = 0; i < totals_.size(); ++i) grid->addWidget(totals_[i], i / 2, i % 2);
    column->addLayout(grid);
    auto* kindRow = new QHBoxLayout;
    kindRow->setSpacing(10);
    for (ShopServiceKind k : kShopServiceKindOrder) {
        perKind_.append(new ReportStatTile(thaiName(k), QStringLiteral("0"), std::nullopt, body));
        kindRow->addWidget(perKind_.last());
    }
    column->addLayout(kindRow);

    heading_ = sectionHeading(body);
    heading_->setObjectName(QStringLiteral("services_heading"));
    column->addWidget(heading_);
    list_->addWidget(body);
    model_ = new ServiceRowModel(this);
    model_->setObjectName(QStringLiteral("services_rows"));
    // Must stay the second thing added to the list, after the header body and before the empty
    // box, because kRowSection names section 1 as the bill cards.
    list_->addRows(model_, new ServiceCardDelegate(model_, nullptr), kCardHeight);
    empty_ =
        new QLabel(QStringLiteral("เมื่อทำรายการเติมเงิน โอนเงิน หรือชำระบิลที่หน้าขาย\n"
                                  "สรุปจะโชว์ที่นี่แยกจากรายงานขายและภาษี"));
    empty_->setObjectName(QStringLiteral("services_empty"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    empty_->setMinimumHeight(96);
    empty_->setStyleSheet(
        QStringLiteral("background: #FFFFFF; border: 1px solid %1; border-radius: 12px;")
            .arg(PosTheme::color(PosColors::line).name()));
    PosTheme::thai(PosTheme::color(PosColors::slate), 14).applyTo(empty_);
    list_->addWidget(empty_);

    // A click starts the export as a detached coroutine, since no caller is there to await it.
    auto* exportButton = new PosAppBarIconButton(
        kDownloadIcon,
        [this] { platform::detach(exportRows(), QStringLiteral("shop services export")); },
        QStringLiteral("Export CSV"));
    exportButton->setObjectName(QStringLiteral("services_export"));
    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    bar.onBack = [&ctx] {
        ctx.providers().read(appRouterProvider).go(QStringLiteral("/admin/reports"));
    };
    bar.actions = {exportButton};
    auto* workspace =
        new PosWorkspace(new PosChromeAppBar(QStringLiteral("รายงานบริการหน้าร้าน"), bar), list_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);

    // A result may be missing when this fires, so the tiles keep their last numbers until there is
    // one.
    figures_.setOnReady([this] {
        if (figures_.value()) show(*figures_.value());
    });
    ctx.providers().watch(periodReportSalesProvider, this, [this] { inputsChanged(); });
    ctx.providers().watch(reportPeriodProvider, this, [this] { inputsChanged(); });
    // Comes last because it needs the chips to exist. It selects the "all" chip and marks the
    // figures stale; the page is not visible yet, so nothing is requested until showEvent.
    setKindFilter(std::nullopt);
}

AdminShopServicesReportPage::~AdminShopServicesReportPage() = default;

// Side padding goes to the list, so the header and the cards share the same edges, while the
// column takes just the vertical part. Ending with inputsChanged() picks up whatever changed while
// the page was hidden.
void AdminShopServicesReportPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const QMargins pad = PosResponsive::pagePadding(this);
    column_->setContentsMargins(0, pad.top(), 0, 12);
    list_->setSideMargins(pad.left(), pad.right());
    inputsChanged();
}

void AdminShopServicesReportPage::setKindFilter(std::optional<ShopServiceKind> kind) {
    kind_ = kind;
    chips_[0]->setSelected(!kind);
    // Chip 0 stands for no filter, so kind i sits at i + 1: the second kind in the order is
    // chips_[2]. With no kind set, the comparison is false for each of them.
    for (int i = 0; i < int(kShopServiceKindOrder.size()); ++i)
        chips_[i + 1]->setSelected(kind == kShopServiceKindOrder[i]);
    inputsChanged();
}

void AdminShopServicesReportPage::inputsChanged() {
    figures_.markStale();
    // A hidden page asks for nothing; its figures stay stale until shown.
    if (!isVisible()) return;
    // The sales list is asked first. When it changes, the watch set in the constructor leads back
    // here, and the figures are requested again with the new sales.
    ReportSalesList& list = ctx_->providers().read(periodReportSalesProvider);
    list.request();
    figures_.request();
}

void AdminShopServicesReportPage::show(const ShopServiceFigures& f) {
    const ServiceTotals& t = f.totals;
    totals_[0]->set(QString::number(t.count));
    totals_[1]->set(money(t.amount));
    totals_[2]->set(money(t.fees));
    totals_[3]->set(money(t.received()));
    // The tiles were made in kShopServiceKindOrder, and perKind has to follow that same order for
    // the numbers to sit under the right names.
    for (int i = 0; i < perKind_.size(); ++i)
        perKind_[i]->set(QString::number(t.perKind[i].count), money(t.perKind[i].total));
    const bool rows = !f.rows.isEmpty();
    heading_->setText(rows ? QStringLiteral("รายละเอียดรายการ")
                           : QStringLiteral("ยังไม่มีรายการบริการในช่วงนี้"));
    // Passes the shared pointer instead of f, because the model must co-own the rows. This relies
    // on f being the object that figures_ currently holds.
    model_->setFigures(figures_.value());
    empty_->setVisible(!rows);
}

QCoro::Task<void> AdminShopServicesReportPage::exportRows() {
    // Holds the figures shown at the click for the whole export, so a new filter or period during
    // the wait does not alter the rows being written.
    const std::shared_ptr<const ShopServiceFigures> f = figures_.value();
    if (!f || f->rows.isEmpty()) {
        PosNotice::of(this).showSnackBar({.text = QStringLiteral("ยังไม่มีรายการบริการในช่วงนี้")});
        co_return;
    }
    const QString fileName = shopServicesFileName(ctx_->providers().read(reportPeriodProvider),
                                                  QDateTime::currentDateTime());
    // The page may be closed while this waits, hence the QPointer and the closure's own copy of f;
    // nothing after the await touches the page.
    co_await runReportExport(
        QPointer<QWidget>(this), fileName, [f] { return shopServicesCsv(f->rows); }, f->rows.size(),
        QStringLiteral("Export แล้ว %1 รายการ"));
}

void registerAdminShopServicesReportPage(EngineContext& ctx) {
    registerRoutePage(ctx, QStringLiteral("/admin/reports/shop-services"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new AdminShopServicesReportPage(engine);
                      });
}

}  // namespace korvanta
