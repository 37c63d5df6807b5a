/*
 * Shows voided bills and credit notes for a period and a search text, with totals, a summary by
 * product and CSV exports. A new period, search text, sales list or session goes through
 * recompute, which asks figures_ for a fresh SalesAdjustmentView; when that is ready, layoutPage
 * fills the widgets from it. The kind chips and the pagers change no figures, so they call
 * layoutPage directly. The table, the row dialog and the document export share filteredDocuments,
 * so they agree on which documents are chosen. Without the permission to see it, the page holds
 * just a notice and its update methods return early.
 */
#include "app/features/admin/reports/sales_adjustment_summary_page.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/core/money_format.h"
#include "app/core/routing/route_table.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_period_selector.h"
#include "app/core/ui/pos_responsive.h"
#include "app/core/ui/pos_search_field.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/core/ui/report_kit.h"
#include "app/features/admin/reports/report_data_status.h"
#include "app/features/admin/reports/report_export.h"
#include "app/features/admin/reports/report_table_model.h"
#include "app/services/reports/report_sales_cells.h"
#include "app/services/reports/report_sales_lists.h"
#include "app/services/routing/app_router_cell.h"
#include "app/services/staff/staff_cells.h"
#include "platform/async/async.h"
#include "platform/router/router.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

// Cells of the current page only; numeric columns right-aligned.
class AdjustmentTableModel : public QAbstractTableModel {
public:
    // The columns are fixed for the model's life. numeric goes by column position, and a column
    // beyond its end counts as text.
    AdjustmentTableModel(QStringList header, QList<bool> numeric, QObject* parent)
        : QAbstractTableModel(parent), header_(std::move(header)), numeric_(std::move(numeric)) {}

    // The column drawn as a text button with the receipt icon (-1: none).
    void setButtonColumn(int column) { buttonColumn_ = column; }

    // rows and keys run in parallel: key i names row i, so both must come in the same order and
    // length.
    void setRows(QList<QStringList> rows, QStringList keys) {
        // Another row count is announced as a reset. With an equal count only the contents are
        // reported as changed, so the view keeps its state when a page of the same length replaces
        // another.
        if (rows.size() != rows_.size()) {
            beginResetModel();
            rows_ = std::move(rows);
            keys_ = std::move(keys);
            endResetModel();
            return;
        }
        rows_ = std::move(rows);
        keys_ = std::move(keys);
        // An empty model has no last row, and index(-1, ...) would be invalid.
        if (!rows_.isEmpty())
            Q_EMIT dataChanged(index(0, 0), index(int(rows_.size()) - 1, columnCount() - 1));
    }
    // value() gives an empty string for a row or column outside the list, so a stale index does no
    // harm here or in key.
    QString text(int row, int column) const { return rows_.value(row).value(column); }
    QString key(int row) const { return keys_.value(row); }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(rows_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(header_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        if (role == Qt::DisplayRole) return text(index.row(), index.column());
        // Assistive tools and lookups get the row's key from the first column, while the other
        // columns give no accessible text of their own.
        if (role == Qt::AccessibleTextRole && index.column() == 0) return key(index.row());
        // ReportCellDelegate reads both roles: the decoration becomes its leading icon and the
        // foreground its text colour. With the default -1 no valid column matches.
        if (index.column() == buttonColumn_) {
            const QColor accent = PosTheme::color(PosColors::crimson);
            if (role == Qt::DecorationRole)
                return materialIconImage(MaterialIcon::receiptLong, accent, 18);
            if (role == Qt::ForegroundRole) return accent;
        }
        if (role == Qt::TextAlignmentRole)
            return int(numeric_.value(index.column()) ? Qt::AlignRight | Qt::AlignVCenter
                                                      : Qt::AlignLeft | Qt::AlignVCenter);
        return {};
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (o == Qt::Horizontal && role == Qt::DisplayRole) return header_.value(section);
        return {};
    }

private:
    QStringList header_;
    QList<bool> numeric_;
    QList<QStringList> rows_;
    QStringList keys_;
    int buttonColumn_ = -1;
};

namespace {

constexpr auto kDownloadIcon = MaterialIcon(0xF090);
constexpr auto kChevronLeft = MaterialIcon(0xE5CB);
const QString kReportsRoute = QStringLiteral("/admin/reports");
const QString kEmpty = QStringLiteral("ไม่มีข้อมูลในช่วงวันที่เลือก");

QString money(qint64 cents) { return groupThousands(SalesAdjustmentSummary::amount(cents)); }
// The sign goes before the amount becomes cents, so -12.50 and 12.50 print alike; the kind of
// document tells the reader which way the money went.
QString absMoney(double baht) { return money(SalesAdjustmentSummary::cents(std::fabs(baht))); }

// Anything that is not voided is named a credit note, so this is meant for documents from the
// summary and not for ordinary sales.
QString kindText(const Sale& s) {
    return SalesAdjustmentSummary::isVoided(s) ? QStringLiteral("ยกเลิกทั้งบิล")
                                               : QStringLiteral("ใบลดหนี้");
}
QString reasonText(const Sale& s) {
    const QString r = SalesAdjustmentSummary::reasonOf(s);
    return r.isEmpty() ? QStringLiteral("-") : r;
}
// The table's first column and the dialog both use this, so one document shows the same time in
// both. The hour is in 24-hour form.
QString eventText(const Sale& s) {
    return reportShopTime(SalesAdjustmentSummary::eventAt(s))
        .toQDateTime()
        .toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

// Rounds up, so one row more than a full page makes 2 pages. No rows still make 1, which keeps the
// "1 / 1" text and the clamping in documentPage and productPage valid.
int pagesOf(qsizetype rows) {
    const auto n =
        (rows + SalesAdjustmentSummaryPage::kPageSize - 1) / SalesAdjustmentSummaryPage::kPageSize;
    return std::max(1, int(n));
}

QTableView* tableView(const QString& name, AdjustmentTableModel* model, QWidget* parent) {
    auto* view = new QTableView(parent);
    view->setObjectName(name);
    view->setModel(model);
    // A view does not own its delegate, so the view is made its parent to have them deleted
    // together.
    view->setItemDelegate(new ReportCellDelegate(view));
    view->setAlternatingRowColors(true);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The delegate breaks the text into two lines itself and does not need the view's wrapping.
    view->setWordWrap(false);
    view->setShowGrid(false);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Two text lines plus 12 pixels, a little more than the delegate's own hint of two lines plus
    // 8. The height is fixed, so fitRows can find the table's height by multiplying.
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() * 2 + 12);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // 280 for the text and 10 on either side make 300 pixels; the delegate would leave a wider
    // column empty beyond its text.
    view->horizontalHeader()->setMaximumSectionSize(ReportCellDelegate::kMaxWidth +
                                                    2 * ReportCellDelegate::kPadding);
    // fitRows makes the table tall enough for its rows, so there is nothing to scroll vertically
    // inside it.
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QPalette pal = view->palette();
    pal.setColor(QPalette::Base, PosTheme::color(PosColors::white));
    pal.setColor(QPalette::AlternateBase, PosTheme::color(PosColors::tableHead));
    view->setPalette(pal);
    return view;
}

// Sized to its rows: the page scrolls, not the table.
void fitRows(QTableView* view) {
    // Call it after setRows: the column widths come from the delegate's size hints for the present
    // cells, and the height below from the present row count.
    view->resizeColumnsToContents();
    // With a header of 30, three rows of 44 and a scroll bar of 14, the height is 30 + 132 + 14 +
    // 2 = 178. The bar's room is kept whether or not it shows, so it cannot cover the last row.
    view->setFixedHeight(view->horizontalHeader()->sizeHint().height() +
                         view->verticalHeader()->defaultSectionSize() * view->model()->rowCount() +
                         view->horizontalScrollBar()->sizeHint().height() + 2);
}

QLabel* label(const QString& text, const QString& name, QWidget* parent, int size = 13,
              int weight = 400, QRgb color = PosColors::slate) {
    // The parent owns the label. Wrapping is on by default here, so long Thai notes grow downwards
    // instead of widening the page.
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setWordWrap(true);
    PosTheme::thai(PosTheme::color(color), size, weight).applyTo(l);
    return l;
}

// A pager row: previous, "<prefix><i> / <n>", next.
QWidget* pager(const QString& prevTip, const QString& nextTip, PosButton*& prev, QLabel*& text,
               PosButton*& next, QWidget* parent) {
    // prev, text and next are handed back through the references, for the caller to connect and
    // for layoutPage to update. The box owns them, so they live as long as it does.
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    prev = new PosButton(PosButtonKind::text, QString(), box);
    prev->setMaterialIcon(kChevronLeft);
    prev->setToolTip(prevTip);
    text = label(QString(), QStringLiteral("adjustments_page"), box, 14, 600, PosColors::ink);
    // Undoes the wrapping set by label, because between two stretches the short page text could
    // otherwise be squeezed onto two lines.
    text->setWordWrap(false);
    next = new PosButton(PosButtonKind::text, QString(), box);
    next->setMaterialIcon(MaterialIcon::chevronRight);
    next->setToolTip(nextTip);
    row->addWidget(prev);
    row->addWidget(text);
    row->addWidget(next);
    row->addStretch(1);
    return box;
}

// A titled section that opens and closes under its header button.
QWidget* section(const QString& name, const QString& title, const QString& subtitle, QWidget* body,
                 QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(name);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    auto* head = new PosButton(PosButtonKind::text, title, box);
    head->setObjectName(name + QStringLiteral("-toggle"));
    head->setMaterialIcon(MaterialIcon::chevronRight);
    // body becomes a child of the same box as this button when it is added below, so the plain
    // pointer stays valid as long as the button can be pressed.
    head->setOnPressed([body] { body->setVisible(!body->isVisible()); });
    column->addWidget(head);
    column->addWidget(label(subtitle, name + QStringLiteral("-subtitle"), box, 12));
    column->addWidget(body);
    // Sections start closed; setSectionsOpen or the header button shows the body.
    body->hide();
    return box;
}

// Builds the dialog without a parent and without showing it; openDocument hands this function to
// showFormDialog.
QDialog* documentDialog(const Sale& s) {
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("adjustments_dialog"));
    dialog->setModal(true);
    const QString title = kindText(s) + QStringLiteral(" · ") + s.receiptNo;
    dialog->setWindowTitle(title);
    // The rule names the dialog by its id, so the background and the rounding do not spread to the
    // widgets inside.
    dialog->setStyleSheet(
        QStringLiteral("QDialog#adjustments_dialog { background: #FFFFFF; border-radius: %1px; }")
            .arg(PosTheme::kDialogRadius));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 22, 24, 14);
    layout->addWidget(
        label(title, QStringLiteral("adjustments_dialog_title"), dialog, 19, 800, PosColors::ink));
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->addWidget(label(eventText(s), QStringLiteral("adjustments_dialog_time"), content));
    // Only a document with returnInfo has a source bill to name; for others the pointer is null
    // and the line is left out.
    if (s.returnInfo)
        col->addWidget(label(QStringLiteral("บิลอ้างอิง ") + s.returnInfo->sourceReceiptNo,
                             QStringLiteral("adjustments_dialog_source"), content));
    col->addWidget(label(QStringLiteral("เหตุผล: ") + reasonText(s),
                         QStringLiteral("adjustments_dialog_reason"), content));
    auto* lines =
        label(SalesAdjustmentSummary::lineTexts(s).join(QLatin1Char('\n')),
              QStringLiteral("adjustments_dialog_lines"), content, 15, 400, PosColors::ink);
    // Without this, QLabel guesses the format, and an item name that looks like markup would be
    // rendered instead of shown as typed.
    lines->setTextFormat(Qt::PlainText);
    lines->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    col->addWidget(lines);
    col->addWidget(label(QStringLiteral("ยอดรวม ") + absMoney(s.total) + QStringLiteral(" บาท"),
                         QStringLiteral("adjustments_dialog_total"), content, 15, 700,
                         PosColors::ink));
    col->addWidget(label(QStringLiteral("VAT ") + absMoney(s.vatAmount) + QStringLiteral(" บาท"),
                         QStringLiteral("adjustments_dialog_vat"), content, 15));
    auto* scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFixedWidth(520);
    // A short bill keeps a small dialog, and a long one scrolls inside while the title and the
    // close button stay in place.
    scroll->setMaximumHeight(440);
    scroll->setWidget(content);
    layout->addWidget(scroll);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* close = new PosButton(PosButtonKind::text, QStringLiteral("ปิด"), dialog);
    close->setObjectName(QStringLiteral("adjustments_dialog_close"));
    close->setMaterialIcon(MaterialIcon::close);
    close->setOnPressed([dialog] { closeFormDialog(dialog, false); });
    row->addWidget(close);
    layout->addLayout(row);
    return dialog;
}

// The parameters are values because the coroutine goes on after its caller has returned, when
// references would dangle. The QPointer turns null if the page is deleted meanwhile.
QCoro::Task<void> openDocument(QPointer<SalesAdjustmentSummaryPage> self, Sale sale) {
    co_await showFormDialog(self, [sale] { return documentDialog(sale); });
}

}  // namespace

// These plain names go into the chips' object names and the export's file name, so changing one
// changes both. The case for all leaves the switch to share the last return.
QString SalesAdjustmentSummaryPage::kindName(Kind kind) {
    switch (kind) {
        case Kind::voids:
            return QStringLiteral("voids");
        case Kind::credits:
            return QStringLiteral("credits");
        case Kind::all:
            break;
    }
    return QStringLiteral("all");
}

// Without a given period it takes the preset made from the context's clock. The order matters:
// figures_ exists before the body, and the listeners and the first recompute come last, when the
// widgets they update are there.
SalesAdjustmentSummaryPage::SalesAdjustmentSummaryPage(EngineContext& ctx,
                                                       std::optional<ReportPeriod> period,
                                                       QString initialQuery, QWidget* parent)
    : QWidget(parent),
      ctx_(&ctx),
      period_(period ? *period : ReportPeriod::forPreset(ctx.clock())),
      query_(std::move(initialQuery)) {
    setObjectName(QStringLiteral("sales_adjustment_summary_page"));
    platform::ProviderContainer& providers = ctx.providers();
    const StaffPermissionSet rights = providers.read(staffPermissionsProvider);
    // Either right is enough. It is read once here and not listened to, so a change of rights does
    // not reach a page that is already open.
    allowed_ =
        rights.contains(StaffPermission::viewHistory) || rights.contains(StaffPermission::reports);

    // The providers are read when a job is made, so each job sees the sales, session, period and
    // search text of that moment.
    figures_ = std::make_unique<ReportComputation<SalesAdjustmentView>>([this] {
        platform::ProviderContainer& cells = ctx_->providers();
        const ReportSalesList::Sales sales = cells.read(reportSalesProvider).value();
        const SessionPtr session = cells.read(sessionProvider);
        const QString storeId = session ? session->storeId : QString();
        ReportComputation<SalesAdjustmentView>::Job job;
        job.size = sales ? sales->size() : 0;
        // Captures copies and the shared sales list but not the page, so typing on or closing the
        // page cannot change the data of a job under way.
        job.compute = [sales, period = period_, query = query_, storeId] {
            // A missing sales list is treated as an empty one and gives a summary without
            // documents.
            SalesAdjustmentView v{SalesAdjustmentSummary::fromSales(sales ? *sales : QList<Sale>{},
                                                                    period, query, storeId)};
            // The lists and sums are taken out once here, so turning a page or choosing a chip
            // only reads them.
            v.documents = v.summary.documents();
            v.products = v.summary.products();
            v.cancelledCents = v.summary.cancelledCents();
            v.refundedCents = v.summary.refundedCents();
            v.creditNetCents = v.summary.creditNetCents();
            v.creditVatCents = v.summary.creditVatCents();
            v.returnedLineCount = v.summary.returnedLineCount();
            return v;
        };
        return job;
    });
    figures_->setOnReady([this] { layoutPage(); });

    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    // Holds the context by reference, so the context has to outlive the page, as it does for ctx_.
    bar.onBack = [&ctx] { ctx.providers().read(appRouterProvider).go(kReportsRoute); };
    QWidget* content = nullptr;
    if (allowed_) {
        refresh_ = new PosAppBarIconButton(
            MaterialIcon::refresh, [this] { refreshSource(); }, QStringLiteral("ซิงค์ประวัติ"));
        refresh_->setObjectName(QStringLiteral("adjustments_refresh"));
        exportMenu_ = new QMenu(this);
        // Made without text because layoutPage writes the number of documents into it each time.
        documentsAction_ = exportMenu_->addAction(QString());
        connect(documentsAction_, &QAction::triggered, this, [this] {
            // A slot cannot wait for a coroutine, so the export is detached and runs on by itself
            // under this label.
            platform::detach(exportDocuments(), QStringLiteral("adjustments export"));
        });
        taxAction_ = exportMenu_->addAction(QStringLiteral("สรุปภาษีทั้งช่วงวันที่และการค้นหา"));
        connect(taxAction_, &QAction::triggered, this, [this] {
            platform::detach(exportTax(), QStringLiteral("adjustments tax export"));
        });
        // The handler uses export_ itself; that works because it runs on a press, after this
        // assignment. The menu opens at the button's lower left corner.
        export_ = new PosAppBarIconButton(
            kDownloadIcon,
            [this] { exportMenu_->popup(export_->mapToGlobal(QPoint(0, export_->height()))); },
            QStringLiteral("ส่งออกรายงาน CSV"));
        export_->setObjectName(QStringLiteral("adjustments_export"));
        bar.actions = {refresh_, export_};
        buildBody();
        // buildBody returns nothing; its scroll area is found as a child of the page by this name,
        // so the name must match there and here.
        content = findChild<QWidget*>(QStringLiteral("adjustments-scroll"));
    } else {
        auto* denied = new QLabel(QStringLiteral("ไม่มีสิทธิ์ดูประวัติหรือรายงาน"));
        denied->setObjectName(QStringLiteral("adjustments_denied"));
        denied->setAlignment(Qt::AlignCenter);
        PosTheme::thai(PosTheme::color(PosColors::slate), 15).applyTo(denied);
        content = denied;
    }
    auto* workspace = new PosWorkspace(
        new PosChromeAppBar(QStringLiteral("สรุปยกเลิกสินค้า / ใบลดหนี้"), bar), content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);
    // Stops before the listeners, so a page without rights never asks for sales.
    if (!allowed_) return;

    // listen, not watch: a watch would make the list anew on every sale.
    providers.listen(reportSalesProvider, this, [this] { recompute(); });
    // A change in the source's state alters no figures, only what can be pressed, so laying out
    // again is enough.
    providers.listen(reportSalesSourceProvider, this, [this] { layoutPage(); });
    // The figures are limited to the session's store, so another session needs new ones.
    providers.listen(sessionProvider, this, [this] { recompute(); });
    recompute();
}

SalesAdjustmentSummaryPage::~SalesAdjustmentSummaryPage() = default;

void SalesAdjustmentSummaryPage::buildBody() {
    auto* body = new QWidget;
    column_ = new QVBoxLayout(body);
    column_->setSpacing(12);

    PosPeriodSelectorOptions options;
    options.period = period_;
    options.keyPrefix = QStringLiteral("adjustments");
    options.onChanged = [this](const ReportPeriod& p) { setPeriod(p); };
    periodSelector_ = new PosPeriodSelector(std::move(options), body);
    column_->addWidget(periodSelector_);
    column_->addWidget(new ReportDataStatus(*ctx_, true, std::nullopt, body));
    column_->addWidget(label(QStringLiteral("กรองตามวันที่ยกเลิกบิล / วันที่ออกใบลดหนี้ "
                                            "หากไม่มีวันที่ยกเลิก ใช้วันที่ขายแทน"),
                             QStringLiteral("adjustments_note"), body, 12));

    search_ = posSearchField(QStringLiteral("adjustments-search"),
                             QStringLiteral("ค้นหาบิล / ใบลดหนี้ / สินค้า / เหตุผล"), body);
    // Set before the signal is connected, so the starting text does not set off a request of its
    // own; the constructor makes the first one once everything is built.
    search_->setText(query_);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        query_ = text;
        // Another search gives other lists, so both tables go back to their first page before the
        // figures are asked for.
        documentPage_ = productPage_ = 0;
        recompute();
    });
    column_->addWidget(search_);

    auto* chips = new QWidget(body);
    auto* chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(0, 0, 0, 0);
    // layoutPage marks the chip whose position equals int(kind_), so this order must follow the
    // values of Kind.
    const std::pair<Kind, QString> kinds[] = {{Kind::all, QStringLiteral("ทั้งหมด")},
                                              {Kind::voids, QStringLiteral("ยกเลิกทั้งบิล")},
                                              {Kind::credits, QStringLiteral("ใบลดหนี้")}};
    for (const auto& [kind, text] : kinds) {
        auto* chip = new PosChip(text, std::nullopt, chips);
        chip->setObjectName(QStringLiteral("adjustments-kind-") + kindName(kind));
        // The name comes from a structured binding, so it is copied under its own name to be
        // captured.
        connect(chip, &QAbstractButton::clicked, this, [this, kind = kind] { setKind(kind); });
        chips_.append(chip);
        chipRow->addWidget(chip);
    }
    chipRow->addStretch(1);
    column_->addWidget(chips);

    count_ = label(QString(), QStringLiteral("adjustments_count"), body, 14, 700, PosColors::ink);
    column_->addWidget(count_);

    documentsBox_ = new QWidget(body);
    auto* docColumn = new QVBoxLayout(documentsBox_);
    docColumn->setContentsMargins(0, 0, 0, 0);
    docColumn->addWidget(label(QStringLiteral("เลื่อนตารางซ้าย–ขวา · แตะแถวเพื่อดูรายการครบ"),
                               QStringLiteral("adjustments_hint"), documentsBox_, 12));
    documentsModel_ = new AdjustmentTableModel(
        {QStringLiteral("วันที่และเวลา"), QStringLiteral("เลขที่เอกสาร"),
         QStringLiteral("รายการสินค้า / บริการ"), QStringLiteral("ประเภท"), QStringLiteral("บิลอ้างอิง"),
         QStringLiteral("ยอดรวม (บาท)"), QStringLiteral("VAT (บาท)"), QStringLiteral("เหตุผล"),
         QStringLiteral("รายละเอียด")},
        {false, false, false, false, false, true, true, false, false}, this);
    // Counted from 0, this is the last of the nine columns. Adding or moving a column means
    // changing this number, the list of flags above and the row built in layoutPage.
    documentsModel_->setButtonColumn(8);
    documentsView_ =
        tableView(QStringLiteral("adjustments_documents"), documentsModel_, documentsBox_);
    // A click on any cell opens the document, not just on the one drawn as a button. The row is
    // relative to the shown page, and showDocument adds the page's start.
    connect(documentsView_, &QTableView::clicked, this,
            [this](const QModelIndex& index) { showDocument(index.row()); });
    docColumn->addWidget(documentsView_);
    docColumn->addWidget(pager(QStringLiteral("หน้าก่อน"), QStringLiteral("หน้าถัดไป"), prev_,
                               pageLabel_, next_, documentsBox_));
    // Steps from the clamped page and not from the stored documentPage_, so the first press works
    // even when the list has become shorter than the stored page.
    prev_->setOnPressed([this] { goToDocumentPage(documentPage() - 1); });
    next_->setOnPressed([this] { goToDocumentPage(documentPage() + 1); });
    column_->addWidget(documentsBox_);
    documentsEmpty_ = label(kEmpty, QStringLiteral("adjustments_empty"), body, 15);
    documentsEmpty_->setAlignment(Qt::AlignCenter);
    column_->addWidget(documentsEmpty_);

    totalsBody_ = new QWidget(body);
    QList<QWidget*> cards;
    // The position in this list ties a card to its amount and caption in layoutPage; the three
    // lists must keep the same order and length.
    const QString titles[] = {QStringLiteral("ยกเลิกทั้งบิล"), QStringLiteral("คืน / ยกเลิกรายสินค้า"),
                              QStringLiteral("มูลค่าลดหนี้ก่อน VAT"),
                              QStringLiteral("VAT ที่ลดจากใบลดหนี้")};
    for (const QString& title : titles) {
        auto* card = new QWidget(totalsBody_);
        auto* c = new QVBoxLayout(card);
        c->addWidget(label(title, QStringLiteral("adjustments_total_label"), card, 13, 600));
        totalValues_.append(label(QString(), QStringLiteral("adjustments_total_value"), card, 22,
                                  800, PosColors::ink));
        c->addWidget(totalValues_.last());
        totalCaptions_.append(label(QString(), QStringLiteral("adjustments_total_caption"), card));
        c->addWidget(totalCaptions_.last());
        cards.append(card);
    }
    auto* totalsColumn = new QVBoxLayout(totalsBody_);
    totalsColumn->setContentsMargins(0, 0, 0, 0);
    totalsColumn->addWidget(new ReportCardGrid(cards, 220, 4, totalsBody_));
    // section takes totalsBody_ into its own box and hides it, and the pointer stays for
    // setSectionsOpen.
    column_->addWidget(section(QStringLiteral("adjustments-totals"),
                               QStringLiteral("สรุปยอดยกเลิก / ใบลดหนี้"),
                               QStringLiteral("ยอดรวมทั้งช่วงวันที่และการค้นหา"), totalsBody_, body));

    productsBody_ = new QWidget(body);
    auto* prodColumn = new QVBoxLayout(productsBody_);
    prodColumn->setContentsMargins(0, 0, 0, 0);
    // The table and its pager sit in one box so that layoutPage can hide them together and show
    // the empty notice instead, apart from the section's own open or closed state.
    productsBox_ = new QWidget(productsBody_);
    auto* prodBoxColumn = new QVBoxLayout(productsBox_);
    prodBoxColumn->setContentsMargins(0, 0, 0, 0);
    productsModel_ = new AdjustmentTableModel(
        {QStringLiteral("สินค้า"), QStringLiteral("หน่วย"), QStringLiteral("จำนวนยกเลิกทั้งบิล"),
         QStringLiteral("จำนวนคืนรายสินค้า"), QStringLiteral("คืนเงินรายสินค้า (บาท)")},
        {false, false, true, true, true}, this);
    productsView_ = tableView(QStringLiteral("adjustments_products"), productsModel_, productsBox_);
    prodBoxColumn->addWidget(productsView_);
    prodBoxColumn->addWidget(pager(QStringLiteral("หน้าสินค้าก่อน"), QStringLiteral("หน้าสินค้าถัดไป"),
                                   productPrev_, productPageLabel_, productNext_, productsBox_));
    productPrev_->setOnPressed([this] { goToProductPage(productPage() - 1); });
    productNext_->setOnPressed([this] { goToProductPage(productPage() + 1); });
    prodColumn->addWidget(productsBox_);
    productsEmpty_ = label(kEmpty, QStringLiteral("adjustments_products_empty"), productsBody_, 15);
    prodColumn->addWidget(productsEmpty_);
    column_->addWidget(section(QStringLiteral("adjustments-products"), QStringLiteral("สรุปตามสินค้า"),
                               QStringLiteral("รวมทั้งช่วงวันที่และการค้นหา"), productsBody_, body));
    // Takes the spare height, so closed sections stay together at the top instead of spreading
    // over the page.
    column_->addStretch(1);

    // Made a child of the page at once, because the constructor looks it up from there before the
    // workspace takes it over.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("adjustments-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Wide tables scroll sideways inside themselves, so the page needs no bar of its own for that.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(body);
}

void SalesAdjustmentSummaryPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // column_ is null on a page without rights. The padding is worked out again on each show,
    // since it depends on the page and its size may have changed.
    if (column_) column_->setContentsMargins(PosResponsive::pagePadding(this));
    if (allowed_) recompute();
}

// Can be null while there is no result, so callers check it. The shared pointer keeps the figures
// alive for as long as a caller holds them, even if newer ones arrive.
std::shared_ptr<const SalesAdjustmentView> SalesAdjustmentSummaryPage::view() const {
    return figures_->value();
}

QList<Sale> SalesAdjustmentSummaryPage::filteredDocuments() const {
    const auto v = view();
    if (!v) return {};
    // The list is returned as an implicitly shared copy, so the common case costs no copying of
    // sales.
    if (kind_ == Kind::all) return v->documents;
    QList<Sale> out;
    // Voids are told by isVoided and credit notes by having returnInfo. The order of the documents
    // is kept.
    for (const Sale& s : v->documents)
        if (kind_ == Kind::voids ? SalesAdjustmentSummary::isVoided(s) : s.returnInfo != nullptr)
            out.append(s);
    return out;
}

int SalesAdjustmentSummaryPage::documentPageCount() const {
    return pagesOf(filteredDocuments().size());
}
int SalesAdjustmentSummaryPage::documentPage() const {
    // The stored page may lie past the end after the figures change: stored page 3 with 2 pages
    // left shows page 1, counted from 0. The stored value itself is not touched.
    return std::min(documentPage_, documentPageCount() - 1);
}
int SalesAdjustmentSummaryPage::productPageCount() const {
    const auto v = view();
    // Without figures this counts as one empty page, so productPage gives 0 and never -1.
    return pagesOf(v ? v->products.size() : 0);
}
int SalesAdjustmentSummaryPage::productPage() const {
    return std::min(productPage_, productPageCount() - 1);
}

void SalesAdjustmentSummaryPage::setPeriod(const ReportPeriod& period) {
    period_ = period;
    documentPage_ = productPage_ = 0;
    // The selector exists only on a page with rights. It is told too, because the period can be
    // set from outside and not just by the selector.
    if (periodSelector_) periodSelector_->setPeriod(period_);
    recompute();
}

// The figures cover both kinds, so filtering needs no new computation. The product page stays
// where it is because the product table does not depend on the chip.
void SalesAdjustmentSummaryPage::setKind(Kind kind) {
    kind_ = kind;
    documentPage_ = 0;
    layoutPage();
}

void SalesAdjustmentSummaryPage::goToDocumentPage(int page) {
    // A page out of range is ignored, not clamped, so stepping back from page 0 does nothing.
    if (page < 0 || page >= documentPageCount()) return;
    documentPage_ = page;
    layoutPage();
}

void SalesAdjustmentSummaryPage::goToProductPage(int page) {
    if (page < 0 || page >= productPageCount()) return;
    productPage_ = page;
    layoutPage();
}

// The pointers are null on a page without rights. Visibility is set directly, and the header
// buttons read it back on their next press, so the two cannot disagree.
void SalesAdjustmentSummaryPage::setSectionsOpen(bool open) {
    if (totalsBody_) totalsBody_->setVisible(open);
    if (productsBody_) productsBody_->setVisible(open);
}

void SalesAdjustmentSummaryPage::recompute() {
    if (!allowed_) return;
    // Asks for the sales list first; if it changes, the listener in the constructor calls
    // recompute again with the new list.
    ctx_->providers().read(reportSalesProvider).request();
    // Inputs such as the period live in the page, where figures_ cannot see them change, so the
    // old result has to be marked stale before a new one is requested.
    figures_->markStale();
    figures_->request();
    // Lays out at once, so the period label, the pager and the buttons follow the input without
    // waiting; the ready callback lays out again with the new figures.
    layoutPage();
}

void SalesAdjustmentSummaryPage::layoutPage() {
    // count_ is made in buildBody, so a null here means there are no widgets to fill yet.
    if (!allowed_ || !count_) return;
    const auto v = view();
    const QList<Sale> docs = filteredDocuments();
    const ReportSalesSource& source = ctx_->providers().read(reportSalesSourceProvider);
    refresh_->setEnabled(!source.state().loading);
    // The export button looks at the documents before the chip filter, because the tax export
    // covers both kinds. With only voids found and the credit chip chosen, the button works while
    // the documents entry is disabled.
    const bool anyDocument = v && !v->documents.isEmpty();
    export_->setEnabled(anyDocument);
    documentsAction_->setText(QStringLiteral("เอกสารตามตัวกรอง %1 รายการ").arg(docs.size()));
    documentsAction_->setEnabled(!docs.isEmpty());
    for (qsizetype i = 0; i < chips_.size(); ++i) chips_[i]->setSelected(int(kind_) == int(i));
    count_->setText(QStringLiteral("พบ %1 รายการ · %2").arg(docs.size()).arg(period_.label()));

    documentsBox_->setVisible(!docs.isEmpty());
    documentsEmpty_->setVisible(docs.isEmpty());
    // The clamped page is used for the rows, the text and the buttons alike, so they agree even
    // when the list has shrunk.
    const int page = documentPage();
    QList<QStringList> rows;
    QStringList keys;
    // Starts at the page's first document and stops at the page's end or the list's, whichever
    // comes first. The page is widened to qsizetype before it is multiplied.
    for (qsizetype i = qsizetype(page) * kPageSize;
         i < std::min<qsizetype>(docs.size(), qsizetype(page + 1) * kPageSize); ++i) {
        const Sale& s = docs[i];
        // The order of the values must match the headers given in buildBody. The items are joined
        // by line breaks, of which the delegate shows two lines and the dialog the whole list.
        rows.append({eventText(s), s.receiptNo,
                     SalesAdjustmentSummary::lineTexts(s).join(QLatin1Char('\n')), kindText(s),
                     SalesAdjustmentSummary::sourceReceiptOf(s), absMoney(s.total),
                     absMoney(s.vatAmount), reasonText(s), QStringLiteral("ดูรายละเอียด")});
        keys.append(QStringLiteral("adjustments-row-") + s.id);
    }
    // Called for an empty list too, so that old rows do not stay in the hidden table.
    documentsModel_->setRows(std::move(rows), std::move(keys));
    // Must follow setRows, as it measures the rows now in the model. An empty table is hidden and
    // needs no size.
    if (!docs.isEmpty()) fitRows(documentsView_);
    pageLabel_->setText(QStringLiteral("หน้า %1 / %2").arg(page + 1).arg(documentPageCount()));
    prev_->setEnabled(page > 0);
    next_->setEnabled(page + 1 < documentPageCount());

    // Without figures the cards keep the text they had.
    if (v) {
        const qsizetype voids = v->summary.cancelled().size();
        const qsizetype credits = v->summary.credits().size();
        // In the order of the card titles in buildBody. These sums cover the whole period and
        // search, not just the chosen chip or page.
        const qint64 amounts[] = {v->cancelledCents, v->refundedCents, v->creditNetCents,
                                  v->creditVatCents};
        const QString captions[] = {
            QStringLiteral("%1 บิล").arg(voids),
            QStringLiteral("%1 ใบลดหนี้ · %2 รายการ").arg(credits).arg(v->returnedLineCount),
            QStringLiteral("ตามเอกสารในช่วงที่เลือก"), QStringLiteral("ไม่รวม VAT ของบิลยกเลิก")};
        for (int i = 0; i < 4; ++i) {
            totalValues_[i]->setText(money(amounts[i]) + QStringLiteral(" บาท"));
            totalCaptions_[i]->setText(captions[i]);
        }
    }

    // Counts the products of both kinds, whatever chip is chosen, as the section's subtitle tells
    // the reader.
    const qsizetype productCount = v ? v->products.size() : 0;
    productsBox_->setVisible(productCount > 0);
    productsEmpty_->setVisible(productCount == 0);
    const int productPageShown = productPage();
    QList<QStringList> productRows;
    QStringList productKeys;
    for (qsizetype i = qsizetype(productPageShown) * kPageSize;
         i < std::min<qsizetype>(productCount, qsizetype(productPageShown + 1) * kPageSize); ++i) {
        const AdjustmentProductTotal& p = v->products[i];
        productRows.append({p.name, p.unit, SalesAdjustmentSummary::quantityText(p.cancelledQty),
                            SalesAdjustmentSummary::quantityText(p.returnedQty),
                            money(p.returnedCents)});
        productKeys.append(p.productId);
    }
    productsModel_->setRows(std::move(productRows), std::move(productKeys));
    if (productCount > 0) fitRows(productsView_);
    productPageLabel_->setText(
        QStringLiteral("สินค้า หน้า %1 / %2").arg(productPageShown + 1).arg(productPageCount()));
    productPrev_->setEnabled(productPageShown > 0);
    productNext_->setEnabled(productPageShown + 1 < productPageCount());
}

void SalesAdjustmentSummaryPage::refreshSource() {
    ReportSalesSource& source = ctx_->providers().read(reportSalesSourceProvider);
    // The refresh runs on by itself; changes in the source's state come back through the listener
    // on reportSalesSourceProvider.
    platform::detach(source.refresh(), QStringLiteral("adjustments sales refresh"));
    // Reads the loading state right after the start, so the refresh button can go grey without
    // waiting for the listener.
    layoutPage();
}

void SalesAdjustmentSummaryPage::showDocument(int pageRow) {
    const QList<Sale> docs = filteredDocuments();
    // Row 3 on page 0 is document 3; on later pages the full pages before it are added. The list
    // may have become shorter since it was drawn, so the result is checked against it.
    const qsizetype i = qsizetype(documentPage()) * kPageSize + pageRow;
    if (pageRow < 0 || i >= docs.size()) return;
    // The dialog gets its own copy of the sale, so new figures arriving while it is open do not
    // change what it shows.
    platform::detach(openDocument(QPointer<SalesAdjustmentSummaryPage>(this), docs[i]),
                     QStringLiteral("adjustments document dialog"));
}

QCoro::Task<void> SalesAdjustmentSummaryPage::exportDocuments() {
    QList<Sale> docs = filteredDocuments();
    if (docs.isEmpty()) co_return;
    const QString fileName =
        QStringLiteral("sales-adjustments-%1-%2.csv").arg(kindName(kind_), period_.fileLabel());
    // Counted before docs is moved into the function below. The order in which arguments are
    // evaluated is not fixed, so calling docs.size() in the call could read an emptied list.
    const qsizetype rows = docs.size();
    co_await runReportExport(
        QPointer<QWidget>(this), fileName,
        [docs = std::move(docs)] { return SalesAdjustmentSummary::documentsCsv(docs); }, rows,
        QString());
}

// Works from the whole summary and ignores the chip, which is why the file name carries the period
// but no kind.
QCoro::Task<void> SalesAdjustmentSummaryPage::exportTax() {
    const auto v = view();
    if (!v) co_return;
    const QString fileName =
        QStringLiteral("sales-adjustments-tax-%1.csv").arg(period_.fileLabel());
    // The function holds the shared view, so the summary stays alive until the text is made, even
    // if the page gets newer figures or is closed.
    co_await runReportExport(
        QPointer<QWidget>(this), fileName, [v] { return v->summary.taxSummaryCsv(); }, 10,
        QString());
}

void registerSalesAdjustmentSummaryPage(EngineContext& ctx) {
    registerRoutePage(
        ctx, QStringLiteral("/admin/reports/adjustment-summary"),
        [](EngineContext& engine, const platform::RouterState& state) -> QWidget* {
            SalesAdjustmentSummaryArgs args;
            // The pointer form of any_cast gives null when the route carries nothing or another
            // type, where the value form would throw. The page then opens with the default
            // arguments.
            if (const auto* given = std::any_cast<SalesAdjustmentSummaryArgs>(&state.extra))
                args = *given;
            return new SalesAdjustmentSummaryPage(engine, args.period, args.query);
        });
}

}  // namespace korvanta
