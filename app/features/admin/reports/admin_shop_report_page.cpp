/*
 * Shows one kind of report as a searchable, paged table and writes the rows the search leaves to a
 * CSV file. A new table from the provider enters through rebuild(), which readies a search index
 * and runs the search; layoutPage() then brings the widgets in line with the page's state. Long
 * searches and exports work on shared pointers to the table, so the page may change table or close
 * meanwhile. Search results coming back are checked against the table or a generation number
 * before they are stored. The destructor raises a shared flag that stops an export still being
 * written.
 */
#include "app/features/admin/reports/admin_shop_report_page.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <climits>
#include <exception>
#include <stdexcept>
#include <vector>

#include "app/core/report_period.h"
#include "app/core/routing/route_table.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_responsive.h"
#include "app/core/ui/pos_search_field.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/core/ui/report_kit.h"
#include "app/core/ui/text_files.h"
#include "app/features/admin/reports/report_data_status.h"
#include "app/features/admin/reports/report_export.h"
#include "app/features/admin/reports/report_table_model.h"
#include "app/services/reports/report_sales_cells.h"
#include "app/services/reports/report_supplement.h"
#include "app/services/reports/shop_report_data.h"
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
constexpr auto kChevronLeft = MaterialIcon(0xE5CB);
const QString kReportsRoute = QStringLiteral("/admin/reports");
// This text and the receipt header below are compared with the table's header cells, so they must
// match them exactly. If they differ, the column is not found and stays at -1.
const QString kItemsHeader = QStringLiteral("รายการสินค้า / บริการ");
const QString kReceiptHeader = QStringLiteral("เลขที่ใบเสร็จ");

QWidget* whiteCard(QWidget* parent) {
    auto* card = new QWidget(parent);
    card->setObjectName(QStringLiteral("report_table_card"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    // The rule names the object so that the border and radius stay off the widgets inside the
    // card.
    card->setStyleSheet(QStringLiteral("QWidget#report_table_card { background: #FFFFFF; "
                                       "border: 1px solid %1; border-radius: %2px; }")
                            .arg(PosTheme::color(PosColors::line).name())
                            .arg(PosTheme::kCardRadius));
    return card;
}

QDialog* itemsDialog(const QString& receipt, const QString& text) {
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("report_items_dialog"));
    dialog->setModal(true);
    const QString title = QStringLiteral("รายการในใบเสร็จ ") + receipt;
    dialog->setWindowTitle(title);
    dialog->setStyleSheet(
        QStringLiteral("QDialog#report_items_dialog { background: #FFFFFF; border-radius: %1px; }")
            .arg(PosTheme::kDialogRadius));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 22, 24, 14);
    layout->setSpacing(12);
    auto* heading = new QLabel(title, dialog);
    heading->setObjectName(QStringLiteral("report_items_title"));
    heading->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::ink), 19, 800).applyTo(heading);
    layout->addWidget(heading);
    auto* body = new QLabel(text, dialog);
    body->setObjectName(QStringLiteral("report_items_text"));
    body->setWordWrap(true);
    // Plain text keeps characters such as < or & in item names from being read as markup.
    body->setTextFormat(Qt::PlainText);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    PosTheme::thai(PosTheme::color(PosColors::ink), 15).applyTo(body);
    auto* scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFixedWidth(520);
    // A short list keeps the dialog low; beyond 420 pixels the text scrolls inside it. Sideways
    // scrolling is not needed because the label wraps.
    scroll->setMaximumHeight(420);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(body);
    layout->addWidget(scroll);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* close = new PosButton(PosButtonKind::text, QStringLiteral("ปิด"), dialog);
    close->setObjectName(QStringLiteral("report_items_close"));
    close->setMaterialIcon(MaterialIcon::close);
    close->setOnPressed([dialog] { closeFormDialog(dialog, false); });
    row->addWidget(close);
    layout->addLayout(row);
    return dialog;
}

// The parameters are taken by value so that they live in the coroutine's frame. openItems()
// detaches the task and returns while the dialog may still be open.
QCoro::Task<void> showItems(QPointer<AdminShopReportPage> self, QString receipt, QString text) {
    co_await showFormDialog(self, [receipt, text] { return itemsDialog(receipt, text); });
}

// The table's header and note with the rows the search leaves (null: all).
ShopReportTable shownRowsOf(const AdminShopReportPage::Table& table,
                            const AdminShopReportPage::Rows& shown) {
    ShopReportTable out;
    if (!table) return out;
    out.header = table->header;
    out.note = table->note;
    // Without a search and without a source, the row list is taken over whole. Otherwise the rows
    // are fetched one by one, with shown giving their positions: a list of 2 and 5 yields table
    // rows 2 and 5, in that order.
    if (!shown && !table->source) {
        out.rows = table->rows;
        return out;
    }
    const qsizetype n = shown ? shown->size() : table->rowCount();
    out.rows.reserve(n);
    for (qsizetype i = 0; i < n; ++i) out.rows.append(table->row(shown ? shown->at(i) : i));
    return out;
}

// The CSV file of the shown rows written into `file` as UTF-8 in rounds:
// each round's rows are made in pieces over the workers (a year of receipts'
// rows are made here, never held) while the round before goes to the file
// on a thread of its own; the two rounds' room is kept from round to round.
// `done` counts the rows made; false once `closed` (the page went), with
// nothing committed.
bool writeShownCsv(SavedFile& file, const AdminShopReportPage::Table& table,
                   const AdminShopReportPage::Rows& shown, std::atomic<qsizetype>& done,
                   const std::atomic<bool>& closed) {
    QString head;
    ShopReportTable::appendCsvHeader(head, table->header);
    // The header goes out before the first round starts, so the writing thread has the file to
    // itself from then on.
    file.write(head.toUtf8());
    const qsizetype n = shown ? shown->size() : table->rowCount();
    constexpr qsizetype kRound = 4096;
    // One piece per chunk, kept at the chunk's first row in the round.
    std::vector<QByteArray> rounds[2];
    // A chunk's first row is below the round's count, which is at most this size, so it is a valid
    // slot in either buffer.
    for (auto& pieces : rounds) pieces.resize(std::size_t(std::min(n, kRound)));
    // Brings a failed write back from the writing thread. It is read after writing.wait() only, so
    // the two threads never use it at the same time.
    std::exception_ptr writeError;
    // The writer reads the rounds and the file: it ends before they go.
    platform::SideJob writing;
    // r flips between the two buffers. With 10000 rows the rounds start at 0, 4096 and 8192, hold
    // 4096, 4096 and 1808 rows, and use buffers 0, 1 and 0.
    for (qsizetype start = 0, r = 0; start < n; start += kRound, r ^= 1) {
        if (closed.load(std::memory_order_relaxed)) return false;
        const qsizetype count = std::min(kRound, n - start);
        std::vector<QByteArray>& pieces = rounds[r];
        std::atomic<qsizetype> made{0};
        platform::forEachChunk(count, [&](qsizetype from, qsizetype to) {
            // Each chunk appends to its own slot, so the workers need no lock. Chunks starting at
            // 0 and 512 would fill slots 0 and 512 and leave those between empty.
            QByteArray& piece = pieces[std::size_t(from)];
            for (qsizetype i = start + from; i < start + to; ++i)
                ShopReportTable::appendCsvRowUtf8(piece, table->row(shown ? shown->at(i) : i));
            made.fetch_add(to - from, std::memory_order_relaxed);
        });
        // The workers skip what is left once they stop: no file of part of the rows.
        if (made.load() != count) throw std::runtime_error("report export cut short");
        done.fetch_add(count, std::memory_order_relaxed);
        // The round before must be on file before this one starts, which keeps the rows in order.
        // It also frees the other buffer, which the next pass of the loop fills.
        writing.wait();
        if (writeError) std::rethrow_exception(writeError);
        // The captured reference leads to an element of rounds, which outlives the loop body. The
        // count is copied because it ends with this pass.
        writing.start([&file, &pieces, &writeError, count] {
            try {
                // Going through the slots in rising order restores the row order, whichever worker
                // finished first.
                for (qsizetype k = 0; k < count; ++k) {
                    QByteArray& piece = pieces[std::size_t(k)];
                    if (piece.isEmpty()) continue;
                    file.write(piece);
                    // resize(0) empties the piece but keeps its memory for reuse. Without it, the
                    // next round in this buffer would append to rows already written.
                    piece.resize(0);
                }
            } catch (...) {
                // An exception must not leave the thread's function, so it is stored here and
                // thrown again by the waiting thread.
                writeError = std::current_exception();
            }
        });
    }
    // The loop waits for the round before, so the last round still has to be awaited here, and its
    // error checked, before the commit.
    writing.wait();
    if (writeError) std::rethrow_exception(writeError);
    if (closed.load()) return false;
    file.commit();
    return true;
}

// Filled by the worker and read by the callback after it. It carries the index as well as the
// rows, so that an index built for one search serves the next.
struct SearchOutcome {
    std::shared_ptr<const ReportSearchIndex> index;
    AdminShopReportPage::Rows rows;
};

}  // namespace

// Builds the widgets first, then the provider watches, then the first rebuild(). That order
// matters because rebuild() ends in layoutPage(), which uses nearly all the widget members without
// checking them for null.
AdminShopReportPage::AdminShopReportPage(EngineContext& ctx, ShopReportKind kind, QWidget* parent)
    : QWidget(parent), ctx_(&ctx), kind_(kind) {
    setObjectName(QStringLiteral("admin_shop_report_page"));
    platform::ProviderContainer& providers = ctx.providers();

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    // Kept because the show and resize events set the page padding on this layout.
    column_ = column;
    column->setSpacing(12);

    auto* periodBox = new QWidget(body);
    auto* periodColumn = new QVBoxLayout(periodBox);
    periodColumn->setContentsMargins(0, 0, 0, 0);
    periodColumn->setSpacing(6);
    periodColumn->addWidget(new ReportPeriodSelector(ctx, periodBox));
    status_ = new ReportDataStatus(ctx, kind == ShopReportKind::cancellations, kind, periodBox);
    periodColumn->addWidget(status_);
    column->addWidget(new ReportPanel(QStringLiteral("ช่วงเวลารายงาน"), {}, MaterialIcon::dateRange,
                                      periodBox, body));

    note_ = new QLabel(body);
    note_->setObjectName(QStringLiteral("report_note"));
    note_->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 12).applyTo(note_);
    note_->hide();
    column->addWidget(note_);

    search_ = posSearchField(QStringLiteral("report-search"), QStringLiteral("ค้นหาในรายงาน"), body);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& t) { search(t); });
    column->addWidget(search_);

    count_ = new QLabel(body);
    count_->setObjectName(QStringLiteral("report_count"));
    PosTheme::thai(PosTheme::color(PosColors::slate), 13, 600).applyTo(count_);
    column->addWidget(count_);

    card_ = whiteCard(body);
    auto* cardColumn = new QVBoxLayout(card_);
    cardColumn->setContentsMargins(1, 1, 1, 1);
    cardColumn->setSpacing(0);
    progress_ = new QProgressBar(card_);
    progress_->setObjectName(QStringLiteral("report_table_progress"));
    // A range of 0 to 0 makes Qt show a busy bar without a percentage. exportShown() gives it a
    // real range for a while and then puts this one back.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(3);
    progress_->hide();
    cardColumn->addWidget(progress_);
    model_ = new ReportTableModel(this);
    view_ = new QTableView(card_);
    view_->setObjectName(QStringLiteral("report_table"));
    view_->setAccessibleName(shopReportKindTitle(kind));
    view_->setModel(model_);
    view_->setItemDelegate(new ReportCellDelegate(view_));
    view_->setAlternatingRowColors(true);
    view_->setSelectionMode(QAbstractItemView::NoSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setWordWrap(false);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setShowGrid(false);
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Two text lines and 12 pixels for each row. The height stays fixed, so layoutPage() can work
    // out the view's height by multiplying.
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() * 2 + 12);
    // Sized once per shown page, not on every change of a row.
    view_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // The widest column is the widest text, the padding on both sides and the room for the
    // chevron.
    view_->horizontalHeader()->setMaximumSectionSize(ReportCellDelegate::kMaxWidth +
                                                     2 * ReportCellDelegate::kPadding +
                                                     ReportCellDelegate::kChevron);
    // layoutPage() makes the view as tall as its rows, so the page's own scroll area does the
    // vertical scrolling.
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    {
        QPalette pal = view_->palette();
        pal.setColor(QPalette::Base, PosTheme::color(PosColors::white));
        pal.setColor(QPalette::AlternateBase, PosTheme::color(PosColors::tableHead));
        view_->setPalette(pal);
    }
    connect(view_, &QTableView::clicked, this, [this](const QModelIndex& index) {
        // itemsColumn_ is -1 when the report has no items column. A clicked cell's column is never
        // negative, so the clicks then do nothing.
        if (index.column() == itemsColumn_) openItems(index.row());
    });
    cardColumn->addWidget(view_);
    column->addWidget(card_);

    pager_ = new QWidget(body);
    pager_->setObjectName(QStringLiteral("report_pager"));
    auto* pagerRow = new QHBoxLayout(pager_);
    pagerRow->setContentsMargins(0, 0, 0, 0);
    pagerRow->addStretch(1);
    prev_ = new PosButton(PosButtonKind::text, QStringLiteral("หน้าก่อน"), pager_);
    prev_->setObjectName(QStringLiteral("report_prev"));
    prev_->setMaterialIcon(kChevronLeft);
    // Steps from currentPage() and not from pageIndex_, which may lie beyond the last page after
    // the table has shrunk.
    prev_->setOnPressed([this] { goToPage(currentPage() - 1); });
    pageLabel_ = new QLabel(pager_);
    pageLabel_->setObjectName(QStringLiteral("report_page_label"));
    PosTheme::thai(PosTheme::color(PosColors::ink), 14, 600).applyTo(pageLabel_);
    next_ = new PosButton(PosButtonKind::text, QStringLiteral("หน้าถัดไป"), pager_);
    next_->setObjectName(QStringLiteral("report_next"));
    next_->setMaterialIcon(MaterialIcon::chevronRight);
    next_->setOnPressed([this] { goToPage(currentPage() + 1); });
    pagerRow->addWidget(prev_);
    pagerRow->addWidget(pageLabel_);
    pagerRow->addWidget(next_);
    pagerRow->addStretch(1);
    column->addWidget(pager_);

    empty_ = new QLabel(QStringLiteral("ไม่มีข้อมูลในช่วงวันที่เลือก"), body);
    empty_->setObjectName(QStringLiteral("report_empty"));
    empty_->setAlignment(Qt::AlignCenter);
    PosTheme::thai(PosTheme::color(PosColors::slate), 15).applyTo(empty_);
    column->addWidget(empty_);
    column->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("report_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes ownership of body here, which was made without a parent.
    scroll->setWidget(body);
    scroll->viewport()->setAutoFillBackground(false);
    body->setAutoFillBackground(false);

    auto* refresh = new PosAppBarIconButton(
        MaterialIcon::refresh, [this] { refreshSources(); }, QStringLiteral("รีเฟรชประวัติขาย"));
    refresh->setObjectName(QStringLiteral("report_refresh"));
    // exportShown() is a coroutine, so it is detached: the click returns at once while the file is
    // written.
    export_ = new PosAppBarIconButton(
        kDownloadIcon, [this] { platform::detach(exportShown(), QStringLiteral("report export")); },
        QStringLiteral("Export CSV ตามวันที่และการค้นหา"));
    export_->setObjectName(QStringLiteral("report_export"));
    export_->setEnabled(false);

    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    // Captures the engine context and not the page. The context has to outlive the page, which
    // also keeps a plain pointer to it.
    bar.onBack = [&ctx] { ctx.providers().read(appRouterProvider).go(kReportsRoute); };
    bar.actions = {refresh, export_};
    auto* workspace = new PosWorkspace(new PosChromeAppBar(shopReportKindTitle(kind), bar), scroll);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);

    providers.watch(shopReportTableProvider(kind), this, [this] { rebuild(); });
    // A new period needs a pass even if the table stays the same, because the count line shows the
    // period's label.
    providers.watch(reportPeriodProvider, this, [this] { rebuild(); });
    // The page is not visible yet, so this pass requests no data. It sets the widgets to their
    // first state, and showEvent() makes the request.
    rebuild();
}

// The flag lives in shared memory. An export holds its own pointer to it and can still read it
// after the page is gone.
AdminShopReportPage::~AdminShopReportPage() { closed_->store(true); }

void AdminShopReportPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    column_->setContentsMargins(PosResponsive::pagePadding(this));
    // isVisible() is true by now, so this is the rebuild() that asks the cell for data, on the
    // first showing and on later ones.
    rebuild();
}

void AdminShopReportPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    column_->setContentsMargins(PosResponsive::pagePadding(this));
}

// A null shown_ means no filter, so all rows count. An empty list means that the search found
// nothing and gives 0.
qsizetype AdminShopReportPage::shownCount() const {
    if (!table_) return 0;
    return shown_ ? shown_->size() : table_->rowCount();
}

// Rounds up: with 50 rows to a page, 101 rows give (101 + 49) / 50 = 3 pages. No rows still count
// as one page, so currentPage() never becomes negative.
int AdminShopReportPage::pageCount() const {
    const qsizetype n = shownCount();
    return std::max<int>(1,
                         int((n + ReportTableModel::kPageSize - 1) / ReportTableModel::kPageSize));
}

// pageIndex_ is left alone when the table shrinks. An index of 4 with two pages left reads as 1,
// and page 4 comes back if the rows do.
int AdminShopReportPage::currentPage() const { return std::min(pageIndex_, pageCount() - 1); }

void AdminShopReportPage::goToPage(int page) {
    if (page < 0 || page >= pageCount()) return;
    pageIndex_ = page;
    layoutPage();
}

void AdminShopReportPage::rebuild() {
    ShopReportTableCell& cell = ctx_->providers().read(shopReportTableProvider(kind_));
    // A hidden page asks for nothing; its figures stay stale until shown.
    if (isVisible()) cell.request();
    const Table& next = cell.value();
    // Compares pointers, not contents: another table object means new columns, index and search.
    // The same object needs no search, but the busy state or the period may have changed, so the
    // layout is still redone.
    if (next != table_) {
        table_ = next;
        // Both columns are looked up by header in the new table, since positions from the one
        // before may not hold. indexOf() gives -1 for a missing header, and the items column is
        // looked for in receipts only.
        itemsColumn_ = -1;
        receiptColumn_ = -1;
        if (table_) {
            if (kind_ == ShopReportKind::receipts)
                itemsColumn_ = int(table_->header.indexOf(kItemsHeader));
            receiptColumn_ = int(table_->header.indexOf(kReceiptHeader));
        }
        // Must come before runSearch(), which checks preparingTable_ to see whether an index is
        // already on its way and would otherwise have the same one built twice.
        prepareIndex();
        runSearch();
        return;
    }
    layoutPage();
}

void AdminShopReportPage::search(const QString& text) {
    // Lower-cased because the index texts are too. Text of spaces alone becomes empty, which
    // removes the filter.
    query_ = text.trimmed().toLower();
    pageIndex_ = 0;
    runSearch();
}

qsizetype AdminShopReportPage::searchIndexBytes() const { return index_ ? index_->bytes() : 0; }

// Settles where the index comes from. A table that brings its own has it taken over at once, a
// small one gets its index at the first search, and a big one has it built on a worker.
void AdminShopReportPage::prepareIndex() {
    if (table_ && table_->searchIndex) {
        index_ = table_->searchIndex;
        indexTable_ = table_;
        // Forgets an index still being made, so that runSearch() does not wait for it and its
        // callback drops the result.
        preparingTable_.reset();
        return;
    }
    // The old index_ may stay behind here. It is not used for the new table, because runSearch()
    // compares indexTable_ with table_ first.
    if (!table_ || table_->rowCount() < kReportWorkerSearchRows) return;
    if ((indexTable_ == table_ && index_) || preparingTable_ == table_) return;
    preparingTable_ = table_;
    // The outer pointer is a box shared by the worker and the callback; the inner one is the
    // finished index that the worker puts into it.
    auto index = std::make_shared<std::shared_ptr<const ReportSearchIndex>>();
    Table table = table_;
    QPointer<AdminShopReportPage> self(this);
    platform::runOnWorker([index, table] { *index = ReportSearchIndex::of(*table, true); },
                          [self, index, table] {
                              // If another table took its place meanwhile, preparingTable_ no
                              // longer matches and this index is dropped.
                              if (!self || self->preparingTable_ != table) return;
                              self->preparingTable_.reset();
                              if (self->table_ != table) return;
                              self->index_ = *index;
                              self->indexTable_ = table;
                              // A keystroke that came meanwhile waited for it.
                              if (!self->query_.isEmpty()) self->runSearch();
                          });
}

void AdminShopReportPage::runSearch() {
    // Raised before the early returns, so clearing the search box also makes the result of a
    // search still running out of date.
    const quint64 generation = ++searchGeneration_;
    if (query_.isEmpty() || !table_) {
        shown_.reset();
        searching_ = false;
        layoutPage();
        return;
    }
    const bool needIndex = indexTable_ != table_ || !index_;
    // The index is already being built, so no second one is started. searching_ keeps the bar
    // visible, and the callback in prepareIndex() runs this search again.
    if (needIndex && preparingTable_ == table_) {
        searching_ = true;
        layoutPage();
        return;
    }
    const qsizetype rows = table_->rowCount();
    // Row count alone sends a big table to the worker. A smaller one goes there only if its index
    // is still to be built and it has at least kReportInlineLimit rows.
    const bool onWorker =
        rows >= kReportWorkerSearchRows || (needIndex && rows >= kReportInlineLimit);
    if (!onWorker) {
        if (needIndex) {
            // Built once and remembered with its table, so later keystrokes on the same table go
            // straight to matching.
            index_ = ReportSearchIndex::of(*table_, false);
            indexTable_ = table_;
        }
        shown_ = index_->matching(query_, false);
        searching_ = false;
        layoutPage();
        return;
    }
    searching_ = true;
    // Shows the busy bar before the work is handed over.
    layoutPage();
    auto outcome = std::make_shared<SearchOutcome>();
    // An index made for another table is not passed on; null tells the worker to build one. The
    // table, the index and the query are held by value, so changes on the page don't reach a
    // running search.
    std::shared_ptr<const ReportSearchIndex> index = needIndex ? nullptr : index_;
    Table table = table_;
    const QString query = query_;
    QPointer<AdminShopReportPage> self(this);
    platform::runOnWorker(
        [outcome, index, table, query] {
            outcome->index = index ? index : ReportSearchIndex::of(*table, true);
            outcome->rows = outcome->index->matching(query, true);
        },
        [self, outcome, table, generation] {
            // A newer keystroke or table supersedes this one.
            if (!self || generation != self->searchGeneration_) return;
            // Kept together with the table it was built from, as the pair is what the next search
            // checks.
            self->index_ = outcome->index;
            self->indexTable_ = table;
            self->shown_ = outcome->rows;
            self->searching_ = false;
            self->layoutPage();
        });
}

// The one place that turns the page's state into what is seen. It can be called after any change,
// because it works everything out afresh from the table, the search result and the flags.
void AdminShopReportPage::layoutPage() {
    const ShopReportTableCell& cell = ctx_->providers().read(shopReportTableProvider(kind_));
    // No table yet means the first load. The card then stays up with just its progress bar, and
    // neither the count nor the empty text is shown, since nothing is known about the rows.
    const bool firstPending = !table_;
    const qsizetype n = shownCount();
    const bool rows = n > 0;
    const int page = currentPage();

    note_->setText(table_ ? table_->note : QString());
    note_->setVisible(table_ && !table_->note.isEmpty());
    const ReportPeriod period = ctx_->providers().read(reportPeriodProvider);
    count_->setText(QStringLiteral("พบ %1 รายการ · %2").arg(n).arg(period.label()));
    count_->setVisible(!firstPending);

    card_->setVisible(rows || firstPending);
    // Four reasons share this one bar, so it goes away only when none of them is left.
    progress_->setVisible(firstPending || cell.busy() || searching_ || exporting_ > 0);
    view_->setVisible(rows);
    pager_->setVisible(rows);
    empty_->setVisible(!rows && !firstPending);
    export_->setEnabled(rows);

    // Without rows the model gets a null table, so it does not keep showing the page before.
    model_->setPage(rows ? table_ : nullptr, shown_, page, itemsColumn_);
    if (rows) {
        view_->resizeColumnsToContents();
        // Header, rows, the horizontal scroll bar and 2 pixels more. The scroll bar's room is
        // added whether or not it shows, so it can't cover the last row.
        const int height = view_->horizontalHeader()->sizeHint().height() +
                           view_->verticalHeader()->defaultSectionSize() * model_->rowCount() +
                           view_->horizontalScrollBar()->sizeHint().height() + 2;
        view_->setFixedHeight(height);
    }
    // Pages are counted from 0 inside and from 1 on screen, so index 0 of three pages reads 1 / 3.
    pageLabel_->setText(QStringLiteral("หน้า %1 / %2").arg(page + 1).arg(pageCount()));
    prev_->setEnabled(page > 0);
    next_->setEnabled(page + 1 < pageCount());
}

// Drops the supplement for this kind, then reloads the sales if the kind needs them. Cancellations
// read from a different sales source than the other kinds, so that one has to be refreshed for
// them.
void AdminShopReportPage::refreshSources() {
    platform::ProviderContainer& providers = ctx_->providers();
    providers.notifier(reportSupplementForKindProvider(kind_)).invalidate();
    if (!reportNeedsSales(kind_)) return;
    ReportSalesSource& source = kind_ == ShopReportKind::cancellations
                                    ? providers.read(reportSalesSourceProvider)
                                    : providers.read(periodReportSalesSourceProvider);
    platform::detach(source.refresh(), QStringLiteral("report sales refresh"));
}

void AdminShopReportPage::openItems(int pageRow) {
    if (itemsColumn_ < 0) return;
    const ReportRow* row = model_->rowAt(pageRow);
    // A row may be missing or shorter than the header, so its size is checked before the cell is
    // read.
    if (!row || itemsColumn_ >= row->size()) return;
    // Without a receipt column the number stays empty and the dialog still opens, with the title
    // text alone.
    const QString receipt = receiptColumn_ >= 0 && receiptColumn_ < row->size()
                                ? reportScreenCellText(row->at(receiptColumn_))
                                : QString();
    // Passes on finished strings and not the row pointer, which belongs to the model and may not
    // last as long as the dialog.
    platform::detach(showItems(QPointer<AdminShopReportPage>(this), receipt,
                               reportScreenCellText(row->at(itemsColumn_))),
                     QStringLiteral("report items dialog"));
}

ShopReportTable AdminShopReportPage::shownTable() const { return shownRowsOf(table_, shown_); }

QCoro::Task<void> AdminShopReportPage::exportShown() {
    if (!table_ || shownCount() == 0) co_return;
    const ReportPeriod period = ctx_->providers().read(reportPeriodProvider);
    const QString fileName =
        QStringLiteral("report-%1-%2.csv").arg(shopReportKindName(kind_), period.fileLabel());
    // The table and the row list are held as they are now. A search or a new table during the
    // export changes the page but not the file.
    Table table = table_;
    Rows shown = shown_;
    const qsizetype rows = shownCount();
    // The rows written so far, shown on the page's bar while the workers write.
    auto done = std::make_shared<std::atomic<qsizetype>>(0);
    // A counter and not a flag, because a second export can start before the first has ended.
    ++exporting_;
    // QProgressBar counts in int, so both the range and the value are capped at what an int can
    // hold.
    progress_->setRange(0, int(std::min<qsizetype>(rows, INT_MAX)));
    progress_->setValue(0);
    progress_->show();
    // The workers only add to the atomic counter and never touch the widget. This timer reads it
    // every 50 milliseconds and moves the bar.
    auto* tick = new QTimer(this);
    connect(tick, &QTimer::timeout, this, [this, done] {
        progress_->setValue(int(std::min<qsizetype>(done->load(), progress_->maximum())));
    });
    tick->start(50);
    // The page can be deleted while the export is awaited, so afterwards it may be reached only
    // through this pointer.
    QPointer<AdminShopReportPage> self(this);
    // The timer is a child of the page and goes with it. The pointer is then null, and deleting
    // null does nothing.
    QPointer<QTimer> ticking(tick);
    std::shared_ptr<const std::atomic<bool>> closed = closed_;
    co_await runReportExportPieces(
        QPointer<QWidget>(this), fileName,
        [table, shown, done, closed](SavedFile& file) {
            return writeShownCsv(file, table, shown, *done, *closed);
        },
        rows);
    delete ticking.data();
    // The members below exist only as long as the page does, so this check has to come before
    // them.
    if (!self) co_return;
    // The last export to end turns the bar back into a busy bar. layoutPage() then hides it unless
    // something else still needs it.
    if (--exporting_ == 0) progress_->setRange(0, 0);
    layoutPage();
}

// Ties the page to its route. The last part of the path names the report kind, so one page class
// serves all the reports.
void registerAdminShopReportPage(EngineContext& ctx) {
    registerRoutePage(
        ctx, QStringLiteral("/admin/reports/detail/:kind"),
        [](EngineContext& engine, const platform::RouterState& state) -> QWidget* {
            return new AdminShopReportPage(
                engine, shopReportKindFromName(state.pathParameters.value(QStringLiteral("kind"))));
        });
}

}  // namespace korvanta
