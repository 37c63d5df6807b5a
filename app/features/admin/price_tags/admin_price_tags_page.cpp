/*
 * Runs the page where the user picks products, sets copies and prints or shares their price tags.
 * Searching, scanning and row taps change copies_, pinned_ and hidden_, and refresh then derives
 * the widgets from that state. print and share both go through run, which sets busy_ for the
 * length of the work, and the editing methods return at once while it is set. print also creates a
 * StickerPrintJob that feeds the progress card and the stop button. The coroutines can outlive the
 * page, so they hold copies and a QPointer that they test before using the page again.
 */
#include "app/features/admin/price_tags/admin_price_tags_page.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "app/core/providers/app_cells.h"
#include "app/core/routing/route_table.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/platform_io.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_search_field.h"
#include "app/core/ui/pos_spinner.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/features/admin/price_tags/price_tag_list.h"
#include "app/features/admin/price_tags/sticker_print_progress_card.h"
#include "app/features/common/scan/barcode_search_button.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/print/price_tags/price_tag_pdf.h"
#include "app/services/print/sticker/niimbot_sticker_printer_cell.h"
#include "app/services/print/sticker/sticker_print_job.h"
#include "app/services/print/sticker/sticker_printer_cells.h"
#include "app/services/print/sticker/sticker_size_check.h"
#include "app/services/routing/app_router_cell.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/router/route.h"
#include "platform/router/router.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

namespace {

constexpr auto kIconPrint = MaterialIcon(0xE8AD);
constexpr auto kIconCheckCircle = MaterialIcon(0xE86C);
constexpr auto kIconError = MaterialIcon(0xE000);
constexpr auto kIconTune = MaterialIcon(0xE429);
constexpr auto kIconShare = MaterialIcon(0xE80D);
constexpr auto kIconStop = MaterialIcon(0xE047);
constexpr auto kIconClearAll = MaterialIcon(0xE0B8);

const QString kPickOne = QStringLiteral("เลือกสินค้าอย่างน้อย 1 รายการ");
const QString kUnknownBarcode = QStringLiteral("ไม่พบสินค้าสำหรับบาร์โค้ดนี้");
const QString kFailedPrefix = QStringLiteral("ทำป้ายไม่สำเร็จ: ");
const QString kSizeCheckNote = QStringLiteral(
    "\n\nตรวจตามค่าที่ตั้งไว้ ยังไม่ได้อ่านขนาดสติกเกอร์จริงจากเครื่อง · "
    "ตั้งขนาดในแบบฟอร์มให้ตรงกับม้วน และปรับเซ็นเซอร์ / Calibration ตามคู่มือเครื่อง");

QString styleName(PriceTagLayoutStyle style) {
    switch (style) {
        case PriceTagLayoutStyle::standard:
            return QStringLiteral("มาตรฐาน");
        case PriceTagLayoutStyle::priceFocus:
            return QStringLiteral("เน้นราคา");
        case PriceTagLayoutStyle::compact:
            return QStringLiteral("กระชับ");
        case PriceTagLayoutStyle::hotSale:
            return QStringLiteral("HOT SALE");
    }
    return {};
}

// Returns a copy, so a caller keeps one consistent set of values even if the settings change
// during its work.
ShopSettings settingsOf(EngineContext& ctx) { return ctx.providers().read(shopSettingsProvider); }

CatalogIndex& catalogOf(EngineContext& ctx) { return ctx.providers().read(catalogIndexProvider); }

// Widgets of a rebuilt list may be the sender of the click that rebuilt
// it, so they leave the tree now and are deleted later.
void discard(QWidget* w) {
    w->hide();
    // Losing the parent also takes the widget out of its layout, so its place is free before the
    // delete happens.
    w->setParent(nullptr);
    w->deleteLater();
}

// Built without a parent and not shown here; showSizeCheck hands this over as the factory for
// showFormDialog. The text reports the check of the configured size, not a measurement.
QDialog* sizeCheckDialog(const StickerSizeCheck& check, const QString& sizeLabel) {
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("price_tag_size_dialog"));
    dialog->setModal(true);
    const QString title =
        check.ok ? QStringLiteral("ตรวจค่าขนาดป้ายผ่าน") : QStringLiteral("ตรวจค่าขนาดป้ายไม่ผ่าน");
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(320);
    dialog->setMaximumWidth(480);
    dialog->setStyleSheet(
        QStringLiteral(
            "QDialog#price_tag_size_dialog { background: #FFFFFF; border-radius: %1px; }")
            .arg(PosTheme::kDialogRadius));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);
    auto* head = new QLabel(title, dialog);
    head->setObjectName(QStringLiteral("price_tag_size_dialog_title"));
    PosTheme::thai(PosTheme::color(PosColors::ink), 20, 800).applyTo(head);
    layout->addWidget(head);
    auto* text = new QLabel(QStringLiteral("ขนาดที่ตั้งไว้: ") + sizeLabel + QLatin1Char('\n') +
                                check.message + kSizeCheckNote,
                            dialog);
    text->setObjectName(QStringLiteral("price_tag_size_dialog_text"));
    text->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::ink), 14).applyTo(text);
    layout->addWidget(text);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* close = new PosButton(PosButtonKind::text, QStringLiteral("ปิด"), dialog);
    close->setObjectName(QStringLiteral("price_tag_size_dialog_close"));
    close->setOnPressed([dialog] {
        // Closes through the route only when that route is a dialog and its widget is this one;
        // otherwise the enclosing route could be the page itself. Without such a route the dialog
        // is rejected directly.
        if (platform::Route* route = platform::Route::of(dialog);
            route && route->kind() == platform::RouteKind::dialog && route->widget() == dialog) {
            route->close(platform::RouteResult());
            return;
        }
        dialog->reject();
    });
    row->addWidget(close);
    layout->addLayout(row);
    return dialog;
}

}  // namespace

void registerAdminPriceTagsPage(EngineContext& ctx) {
    registerRoutePage(ctx, QStringLiteral("/admin/price-tags"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new AdminPriceTagsPage(engine);
                      });
}

// Widgets are built first and the watches and the first refresh come last, because refresh touches
// nearly all of them through their member pointers.
AdminPriceTagsPage::AdminPriceTagsPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("admin_price_tags_page"));

    auto* printer = new PosAppBarIconButton(
        kIconTune,
        [this] {
            if (busy_) return;
            (void)ctx_->providers()
                .read(appRouterProvider)
                .push(QStringLiteral("/admin/price-tags/printer"));
        },
        QStringLiteral("ตั้งค่าเครื่องพิมพ์สติกเกอร์"));
    printer->setObjectName(QStringLiteral("price_tag_printer"));
    printer->setToolTip(QStringLiteral("ตั้งค่าเครื่องพิมพ์สติกเกอร์"));
    printerButton_ = printer;
    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    bar.actions = {printer};
    auto* appBar = new PosChromeAppBar(QStringLiteral("ทำป้ายราคา"), bar);

    // ---- selection area
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 12, 16, 0);
    column->setSpacing(8);
    selectionArea_ = new QWidget(body);
    selectionArea_->setObjectName(QStringLiteral("price_tag_selection_area"));
    auto* selection = new QVBoxLayout(selectionArea_);
    selection->setContentsMargins(0, 0, 0, 0);
    selection->setSpacing(8);

    auto* searchRow = new QHBoxLayout;
    searchRow->setSpacing(8);
    search_ = posSearchField(QStringLiteral("price_tag_search"), QStringLiteral("ค้นหาชื่อ / บาร์โค้ด"),
                             selectionArea_, false);
    // Clearing the field from code lands here too, so scanProduct and clearList also empty hidden_
    // this way when there was text.
    connect(search_, &QLineEdit::textChanged, this, [this] {
        // Removed products come back in later searches.
        hidden_.clear();
        refresh();
    });
    // Return treats the text as a barcode, which suits scanners that type the code and press
    // Enter. A typed name therefore brings the unknown barcode notice and an emptied field.
    connect(search_, &QLineEdit::returnPressed, this, [this] { scanProduct(search_->text()); });
    searchRow->addWidget(search_, 1);
    // The scan may answer after the page is gone, so the callback holds a QPointer instead of
    // this.
    auto* scan = new BarcodeSearchButton(
        [self = QPointer<AdminPriceTagsPage>(this)](const QString& code) {
            if (self) self->scanProduct(code);
        },
        selectionArea_);
    scan->setObjectName(QStringLiteral("price_tag_scan"));
    scanButton_ = scan;
    searchRow->addWidget(scan);
    selection->addLayout(searchRow);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    clearAll_ =
        new PosButton(PosButtonKind::text, QStringLiteral("ล้างรายการทั้งหมด"), selectionArea_);
    clearAll_->setObjectName(QStringLiteral("price_tag_clear_all"));
    clearAll_->setMaterialIcon(kIconClearAll, 18);
    clearAll_->setOnPressed([this] { clearList(); });
    buttons->addWidget(clearAll_);
    formButton_ =
        new PosButton(PosButtonKind::outlined, QStringLiteral("แบบฟอร์มป้ายราคา"), selectionArea_);
    formButton_->setObjectName(QStringLiteral("price_tag_form"));
    formButton_->setMaterialIcon(MaterialIcon::label, 18);
    formButton_->setOnPressed([this] {
        if (busy_) return;
        (void)ctx_->providers()
            .read(appRouterProvider)
            .push(QStringLiteral("/admin/settings/price-tag-form"));
    });
    buttons->addWidget(formButton_);
    selection->addLayout(buttons);

    summary_ = new QLabel(selectionArea_);
    summary_->setObjectName(QStringLiteral("price_tag_summary"));
    summary_->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::ink), 14, 600).applyTo(summary_);
    selection->addWidget(summary_);

    auto* checkRow = new QHBoxLayout;
    sizeCheck_ = new PosButton(PosButtonKind::text, QString(), selectionArea_);
    sizeCheck_->setObjectName(QStringLiteral("price_tag_size_check"));
    sizeCheck_->setOnPressed([this] { showSizeCheck(); });
    checkRow->addWidget(sizeCheck_);
    checkRow->addStretch(1);
    selection->addLayout(checkRow);
    column->addWidget(selectionArea_);

    // ---- progress card and list
    cardSlot_ = new QVBoxLayout;
    // Empty until setJob puts a progress card in, which then sits between the selection area and
    // the list.
    cardSlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(cardSlot_);

    model_ = new PriceTagListModel(this);
    view_ = new PriceTagListView(model_, body);
    view_->setObjectName(QStringLiteral("price_tag_list"));
    view_->setAccessibleName(QStringLiteral("สินค้าทำป้าย"));
    connect(view_, &PosRowListView::partTapped, this,
            [this](int row, int part) { tapPart(row, part); });
    column->addWidget(view_, 1);
    // Takes the same stretch as the list; rebuildList shows one of the two at a time.
    empty_ = new QLabel(body);
    empty_->setObjectName(QStringLiteral("price_tag_empty"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    empty_->setContentsMargins(16, 32, 16, 32);
    PosTheme::thai(PosTheme::color(PosColors::slate), 14).applyTo(empty_);
    column->addWidget(empty_, 1, Qt::AlignTop);

    // ---- action bar
    auto* actions = new QWidget;
    actions->setObjectName(QStringLiteral("price_tag_actions"));
    actions->setAutoFillBackground(true);
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(16, 10, 16, 12);
    actionRow->setSpacing(12);
    stopButton_ = new PosButton(PosButtonKind::outlined, QStringLiteral("หยุดพิมพ์"), actions);
    stopButton_->setObjectName(QStringLiteral("sticker_stop_print"));
    stopButton_->setMaterialIcon(kIconStop, 20);
    stopButton_->setMinimumTouchSize({0, PosTheme::kControlHeight});
    stopButton_->setOnPressed([this] {
        // Asked again at the press, since the job may have moved on after the button was last
        // refreshed.
        if (job_ && job_->canStop()) job_->requestStop();
    });
    actionRow->addWidget(stopButton_);
    shareButton_ = new PosButton(PosButtonKind::outlined, QStringLiteral("แชร์ PDF"), actions);
    shareButton_->setObjectName(QStringLiteral("price_tag_share"));
    shareButton_->setMaterialIcon(kIconShare, 20);
    shareButton_->setMinimumTouchSize({0, PosTheme::kControlHeight});
    shareButton_->setOnPressed([this] { share(); });
    actionRow->addWidget(shareButton_);
    actionRow->addStretch(1);
    printButton_ = new PosButton(PosButtonKind::filled, QStringLiteral("พิมพ์ป้าย"), actions);
    printButton_->setObjectName(QStringLiteral("price_tag_print"));
    printButton_->setMaterialIcon(kIconPrint, 20);
    printButton_->setMinimumTouchSize({180, PosTheme::kControlHeight});
    printButton_->setOnPressed([this] { print(); });
    // A child of the print button outside any layout, so refreshActions has to position it.
    printSpinner_ = new PosSpinner(Qt::white, 18, printButton_);
    printSpinner_->setObjectName(QStringLiteral("price_tag_print_spinner"));
    printSpinner_->hide();
    actionRow->addWidget(printButton_);

    PosWorkspaceOptions options;
    options.bottomBar = actions;
    auto* workspace = new PosWorkspace(appBar, body, options);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);

    ctx.providers().watch(shopSettingsProvider, this, [this] { refresh(); });
    ctx.providers().watch(catalogRevisionProvider, this, [this] { refresh(); });
    refresh();
}

AdminPriceTagsPage::~AdminPriceTagsPage() {
    // Cut first, so that a change signal raised by requestStop below cannot call refreshActions on
    // a page being destroyed.
    disconnect(jobChanges_);
    // A running job is told to stop; its print step still holds it and
    // lets it go when the printer is done counting into it.
    if (printing_ && job_) job_->requestStop();
    job_.reset();
}

// ---- state ----------------------------------------------------------------------

int AdminPriceTagsPage::indexOf(const QString& id) const {
    // copies_ is a list of pairs and not a map because its order is the order of selection, which
    // the rows and the printed labels follow.
    for (size_t i = 0; i < copies_.size(); ++i)
        if (copies_[i].first == id) return int(i);
    return -1;
}

int AdminPriceTagsPage::copiesOf(const QString& id) const {
    const int i = indexOf(id);
    return i < 0 ? 0 : copies_[size_t(i)].second;
}

// Collects the rows in three passes, pinned, selected and search hits, and drops duplicates by id.
// hidden_ filters only the hits: a pinned or selected product stays listed whatever the search
// says. Ids the catalog no longer knows vanish without an error.
QList<Product> AdminPriceTagsPage::filtered() const {
    const CatalogIndex& catalog = catalogOf(*ctx_);
    QList<Product> out;
    QSet<QString> seen;
    const auto put = [&](const std::optional<Product>& p) {
        if (!p || seen.contains(p->id)) return;
        seen.insert(p->id);
        out.append(*p);
    };
    for (const QString& id : pinned_) put(catalog.byId(id));
    for (const auto& [id, count] : copies_) put(catalog.byId(id));
    const QString query = search_->text().trimmed();
    if (!query.isEmpty())
        for (const Product& p : catalog.search(query, kSearchLimit))
            if (!hidden_.contains(p.id)) put(p);

    constexpr int kUnselected = std::numeric_limits<int>::max();
    QHash<QString, int> rank;
    // Selected products rank by position and the rest share the largest int. With B then A
    // selected and D and C found, the order is B, A, C, D.
    for (const Product& p : out) rank.insert(p.id, selected(p.id) ? indexOf(p.id) : kUnselected);
    std::stable_sort(out.begin(), out.end(), [&](const Product& a, const Product& b) {
        const int ra = rank.value(a.id), rb = rank.value(b.id);
        if (ra != rb) return ra < rb;
        // Equal ranks below the maximum mean the same product, and a comparison has to answer
        // false for equals.
        if (ra != kUnselected) return false;
        return a.name.toLower() < b.name.toLower();
    });
    return out;
}

// Can be shorter than copies_, even empty, when selected products have left the catalog. run and
// print therefore test this list and not copies_.
QList<PriceTagJob> AdminPriceTagsPage::jobs() const {
    const CatalogIndex& catalog = catalogOf(*ctx_);
    QList<PriceTagJob> out;
    for (const auto& [id, count] : copies_)
        if (std::optional<Product> p = catalog.byId(id)) out.append({*p, count});
    return out;
}

// Deselecting forgets the copy count: choosing the product again puts it last in the order with
// one copy.
void AdminPriceTagsPage::toggle(const QString& id) {
    if (busy_) return;
    const int i = indexOf(id);
    if (i >= 0)
        copies_.erase(copies_.begin() + i);
    else
        copies_.emplace_back(id, 1);
    refresh();
}

// Changes selected products only. The lower bound of 1 means that the minus button at 1 does
// nothing; deselecting is left to toggle and removeProduct.
void AdminPriceTagsPage::setCopies(const QString& id, int count) {
    const int i = indexOf(id);
    if (busy_ || i < 0) return;
    copies_[size_t(i)].second = std::clamp(count, 1, kMaxCopies);
    refresh();
}

void AdminPriceTagsPage::removeProduct(const QString& id) {
    if (busy_) return;
    if (const int i = indexOf(id); i >= 0) copies_.erase(copies_.begin() + i);
    pinned_.removeAll(id);
    // Without this a product matching the current search would come straight back as an unselected
    // hit.
    hidden_.insert(id);
    refresh();
}

void AdminPriceTagsPage::clearList() {
    if (busy_) return;
    search_->clearFocus();
    copies_.clear();
    pinned_.clear();
    hidden_.clear();
    search_->clear();
    // Drops a finished job with its card; busy_ is false here, so no run is still reporting into
    // it.
    setJob(nullptr);
    scrollToTop();
    // Needed even after the field was cleared, since clearing an empty field sends no signal.
    refresh();
}

// Scanning a selected product again changes neither its count nor its place. An unknown code only
// brings a notice; in both cases the field is emptied and focused, ready for the next scan.
void AdminPriceTagsPage::scanProduct(const QString& code) {
    if (busy_) return;
    const std::optional<Product> found = catalogOf(*ctx_).byBarcode(code.trimmed());
    if (!found) {
        notice(kUnknownBarcode);
    } else {
        hidden_.remove(found->id);
        if (!pinned_.contains(found->id)) pinned_.append(found->id);
        if (!selected(found->id)) copies_.emplace_back(found->id, 1);
    }
    search_->clear();
    search_->setFocus();
    refresh();
}

void AdminPriceTagsPage::notice(const QString& text) {
    if (PosNoticeMessenger* messenger = PosNotice::maybeOf(this)) {
        PosSnackBar bar;
        bar.text = text;
        bar.durationMs = 4000;
        messenger->showSnackBar(bar);
    }
}

void AdminPriceTagsPage::setJob(std::shared_ptr<StickerPrintJob> job) {
    // The old job is unhooked before it is replaced, so late signals from it no longer touch the
    // buttons.
    disconnect(jobChanges_);
    jobChanges_ = {};
    if (card_) {
        discard(card_);
        card_ = nullptr;
    }
    job_ = std::move(job);
    if (!job_) return;
    // The card gets a bare pointer; the share kept in job_ is what holds the job alive while the
    // card is shown.
    card_ = new StickerPrintProgressCard(job_.get());
    cardSlot_->addWidget(card_);
    jobChanges_ =
        connect(job_.get(), &StickerPrintJob::changed, this, [this] { refreshActions(); });
}

void AdminPriceTagsPage::scrollToTop() { view_->scrollToTop(); }

// ---- runs -----------------------------------------------------------------------

QCoro::Task<void> AdminPriceTagsPage::run(QPointer<AdminPriceTagsPage> self, Action action) {
    // The page comes in as a QPointer and not through this because it can be closed while the
    // action waits.
    if (!self || self->busy_) co_return;
    // This is where an empty selection gets its notice, for printing and sharing alike.
    if (self->jobs().isEmpty()) {
        self->notice(kPickOne);
        co_return;
    }
    self->search_->clearFocus();
    // Set before the first wait, so a second press finds it set and returns.
    self->busy_ = true;
    self->refresh();
    std::exception_ptr error;
    try {
        co_await platform::runOwned(std::move(action));
    } catch (...) {
        // Kept for later so that success and failure share one way out and busy_ is cleared after
        // both.
        error = std::current_exception();
    }
    if (error)
        platform::debugLog(
            QStringLiteral("price tags run failed (%1)").arg(platform::errorTypeName(error)));
    // The failure is logged even if the page has gone; everything after this needs the page.
    if (!self) co_return;
    if (error) self->notice(kFailedPrefix + platform::errorText(error));
    self->busy_ = false;
    self->refresh();
}

void AdminPriceTagsPage::print() {
    if (busy_) return;
    const QPointer<AdminPriceTagsPage> self(this);
    QList<PriceTagJob> jobs = this->jobs();
    if (jobs.isEmpty()) {
        // An empty action is enough: run finds no jobs, shows the notice and returns before
        // calling it.
        platform::detach(run(self, []() -> QCoro::Task<void> { co_return; }),
                         QStringLiteral("price tags print"));
        return;
    }
    ShopSettings settings = settingsOf(*ctx_);
    const StickerPrinterConfig& sticker = settings.stickerPrinter;
    const StickerSizeCheck check = StickerSizeCheck::evaluate(sticker);
    if (!check.ok) {
        notice(check.message);
        return;
    }
    // One entry for each sticker: a product with 3 copies adds its name as 1 of 3, 2 of 3 and 3 of
    // 3.
    QList<StickerPrintLabel> labels;
    for (const PriceTagJob& job : jobs) {
        const int copies = std::clamp(job.copies, 1, kMaxCopies);
        for (int j = 1; j <= copies; ++j) labels.append({job.product.name, j, copies});
    }
    // The Niimbot test comes first and wins whatever the language; printStep chooses its printer
    // in the same order, so the way of counting matches the printer used.
    const StickerPrintCountKind kind = sticker.usesNiimbot() ? StickerPrintCountKind::niimbot
                                       : sticker.language == StickerPrinterLanguage::system
                                           ? StickerPrintCountKind::system
                                           : StickerPrintCountKind::transferred;
    auto job = std::make_shared<StickerPrintJob>(kind, labels, sticker.sizeLabel());
    setJob(job);
    scrollToTop();
    // Set outside run and cleared only in printStep. The checks above make sure that run gets as
    // far as the action; if it returned early, the selection area would stay hidden.
    printing_ = true;
    refresh();
    // Taken out of the page now, because the coroutine may need it after the page is gone.
    EngineContext* ctx = ctx_;
    platform::detach(run(self, [self, job, settings, jobs,
                                ctx]() { return printStep(self, job, settings, jobs, ctx); }),
                     QStringLiteral("price tags print"));
}

QCoro::Task<void> AdminPriceTagsPage::printStep(QPointer<AdminPriceTagsPage> self,
                                                std::shared_ptr<StickerPrintJob> job,
                                                ShopSettings settings, QList<PriceTagJob> jobs,
                                                EngineContext* ctx) {
    // Settings, jobs and the share of the print job are parameters held by the coroutine itself,
    // so they last after the page closes; self serves only for notices and printing_.
    const StickerPrinterConfig sticker = settings.stickerPrinter;
    platform::ProviderContainer& cells = ctx->providers();
    platform::Timers* timers = &ctx->timers();
    std::exception_ptr error;
    try {
        const QByteArray pdf = co_await PriceTagPdf::build(
            sticker.form, jobs, sticker.labelSize, sticker.customWidthMm, sticker.customHeightMm,
            settings, job.get(), timers);
        // A stop during the PDF build takes the cancel path here, before anything is sent to a
        // printer.
        if (job->stopRequested()) throw StickerPrintCancelled{};
        if (sticker.usesNiimbot()) {
            const NiimbotStickerPrinter printer = cells.read(niimbotStickerPrinterProvider);
            const auto [widthMm, heightMm] = sticker.pageSizeMm();
            const int n =
                co_await printer.printPdf(sticker.device, pdf, widthMm, heightMm, job.get());
            if (self && job->phase() == StickerPrintPhase::completed)
                self->notice(QStringLiteral("พิมพ์ป้าย %1 ป้ายแล้ว").arg(n));
        } else if (sticker.language == StickerPrinterLanguage::system) {
            const PrintDialogLauncher launcher = ctx->get<PriceTagsPrintDialog>().launcher;
            // The job is told before the wait, which lasts while the dialog is open; finishSystem
            // then passes on its answer.
            job->openSystemDialog();
            const bool printed = co_await printPdfThroughDialog(pdf, QString(), launcher);
            job->finishSystem(printed);
        } else {
            const DirectStickerPrinter printer = cells.read(directStickerPrinterProvider);
            const int n = co_await printer.printPdf(sticker, pdf, job.get());
            if (self && job->phase() == StickerPrintPhase::completed)
                self->notice(QStringLiteral("ส่งป้าย %1 ป้ายไปเครื่องพิมพ์แล้ว").arg(n));
        }
    } catch (const StickerPrintCancelled&) {
        // Stopping is a normal end: no error is rethrown, so run shows no failure notice.
        job->stop();
    } catch (...) {
        error = std::current_exception();
        if (job->phase() != StickerPrintPhase::failed) job->fail(error);
    }
    // Cleared before the rethrow, since the refresh at the end of run reads it to bring the
    // selection area back.
    if (self) self->printing_ = false;
    if (error) std::rethrow_exception(error);
}

// Makes no check for an empty selection, because run does that, and creates no job, so no progress
// card or stop button appears.
void AdminPriceTagsPage::share() {
    if (busy_) return;
    const QPointer<AdminPriceTagsPage> self(this);
    EngineContext* ctx = ctx_;
    platform::detach(run(self, [self, ctx]() { return shareStep(self, ctx); }),
                     QStringLiteral("price tags share"));
}

QCoro::Task<void> AdminPriceTagsPage::shareStep(QPointer<AdminPriceTagsPage> self,
                                                EngineContext* ctx) {
    if (!self) co_return;
    // A local of the coroutine, so the reference taken from it below stays valid across the wait.
    const ShopSettings settings = settingsOf(*ctx);
    const StickerPrinterConfig& sticker = settings.stickerPrinter;
    const QPointer<QWidget> context(self.data());
    co_await PriceTagPdf::share(
        sticker.form, self->jobs(), sticker.labelSize, sticker.customWidthMm,
        sticker.customHeightMm, settings, [context](QByteArray bytes, QString fileName) {
            // The page may have closed while the PDF was built. The error then ends the run, which
            // logs it but has no page left for a notice.
            if (!context) throw platform::StateError(QStringLiteral("ปิดหน้าทำป้ายแล้ว"));
            return shareFile(context.data(), std::move(bytes), std::move(fileName));
        });
}

void AdminPriceTagsPage::showSizeCheck() {
    if (busy_) return;
    const StickerPrinterConfig sticker = settingsOf(*ctx_).stickerPrinter;
    const StickerSizeCheck check = StickerSizeCheck::evaluate(sticker);
    const QString sizeLabel = sticker.sizeLabel();
    // The lambda captures nothing and takes its data as parameters. The closure is a temporary
    // that dies while the coroutine is suspended, whereas parameters live in the coroutine's
    // frame.
    platform::detach(
        [](QPointer<AdminPriceTagsPage> self, StickerSizeCheck check,
           QString sizeLabel) -> QCoro::Task<void> {
            if (!self) co_return;
            co_await showFormDialog(
                self, [check, sizeLabel] { return sizeCheckDialog(check, sizeLabel); });
        }(QPointer<AdminPriceTagsPage>(this), check, sizeLabel),
        QStringLiteral("price tags size check"));
}

// ---- screen ---------------------------------------------------------------------

void AdminPriceTagsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (listStale_) rebuildList();
    // Only the first showing takes the focus; coming back from the printer or form page leaves it
    // alone.
    if (!focusedOnce_) {
        focusedOnce_ = true;
        search_->setFocus();
    }
}

void AdminPriceTagsPage::refresh() {
    const ShopSettings settings = settingsOf(*ctx_);
    const StickerPrinterConfig& sticker = settings.stickerPrinter;
    printerButton_->setEnabled(!busy_);
    // Hidden while printing but not while sharing, where busy_ only disables the controls.
    selectionArea_->setVisible(!printing_);
    search_->setEnabled(!busy_);
    scanButton_->setEnabled(!busy_);
    // A job counts as something to clear, so the card of a finished print can be dismissed with an
    // empty list.
    clearAll_->setEnabled(
        !busy_ && (!copies_.empty() || !pinned_.isEmpty() || !search_->text().isEmpty() || job_));
    formButton_->setEnabled(!busy_);

    if (copies_.empty()) {
        summary_->setText(QStringLiteral("แตะสินค้าเพื่อเลือกทำป้าย · ") + sticker.sizeLabel() +
                          QStringLiteral(" · ") + styleName(sticker.form.layout));
    } else {
        int total = 0;
        for (const auto& [id, count] : copies_) total += count;
        summary_->setText(
            QStringLiteral("เลือก %1 สินค้า · %2 ป้าย · ").arg(copies_.size()).arg(total) +
            sticker.sizeLabel());
    }
    const StickerSizeCheck check = StickerSizeCheck::evaluate(sticker);
    sizeCheck_->setText(check.ok ? QStringLiteral("ตรวจค่าขนาดป้ายผ่าน · ") + sticker.sizeLabel()
                                 : QStringLiteral("ตรวจค่าขนาดป้ายไม่ผ่าน"));
    sizeCheck_->setMaterialIcon(check.ok ? kIconCheckCircle : kIconError, 18);
    sizeCheck_->setForegroundColor(check.ok ? QColor(0x15, 0x80, 0x3D)
                                            : PosTheme::color(PosColors::roseError));
    sizeCheck_->setEnabled(!busy_);
    rebuildList();
    refreshActions();
}

void AdminPriceTagsPage::refreshActions() {
    // A finished job stays in job_ to keep its card, so its phase has to be asked. During a share
    // after a print this is false and the button says creating, not printing.
    const bool jobRunning = job_ && isStickerPrintRunning(job_->phase());
    // Stop and share take turns in the bar; the stop button appears only for a print still under
    // way.
    const bool stoppable = printing_ && jobRunning;
    stopButton_->setVisible(stoppable);
    shareButton_->setVisible(!stoppable);
    if (stoppable) {
        stopButton_->setText(job_->stopRequested() ? QStringLiteral("กำลังหยุด…")
                                                   : QStringLiteral("หยุดพิมพ์"));
        stopButton_->setEnabled(job_->canStop());
    }
    const bool canRun = !busy_ && !copies_.empty();
    shareButton_->setEnabled(canRun);
    printButton_->setEnabled(canRun);
    if (busy_) {
        printButton_->setText(jobRunning ? QStringLiteral("กำลังพิมพ์…")
                                         : QStringLiteral("กำลังสร้าง…"));
        printButton_->setMaterialIcon(std::nullopt);
        // Centred by hand: a 52 px button with an 18 px spinner puts it at y = 17.
        printSpinner_->move(16, (printButton_->height() - printSpinner_->sizeHint().height()) / 2);
        printSpinner_->show();
    } else {
        printButton_->setText(QStringLiteral("พิมพ์ป้าย"));
        printButton_->setMaterialIcon(kIconPrint, 20);
        printSpinner_->hide();
    }
}

void AdminPriceTagsPage::rebuildList() {
    // A hidden page only notes the change; showing it catches up once.
    if (listed_ && !isVisible()) {
        listStale_ = true;
        return;
    }
    // The constructor's call gets past the test above although the page is not visible yet; only
    // from here on can a rebuild be put off.
    listed_ = true;
    listStale_ = false;
    const QList<Product> shown = filtered();
    QList<PriceTagRow> rows;
    rows.reserve(shown.size());
    for (const Product& p : shown) {
        const int position = indexOf(p.id);
        rows.append({p, position, position >= 0 ? copies_[size_t(position)].second : 0});
    }
    model_->setRows(std::move(rows), busy_);
    view_->setVisible(!shown.isEmpty());
    empty_->setVisible(shown.isEmpty());
    if (!shown.isEmpty()) return;
    // An empty field asks for a search. With text, an empty hidden_ means no match; a filled one
    // means that the user removed products under this same text, since an edit clears hidden_.
    if (search_->text().trimmed().isEmpty())
        empty_->setText(QStringLiteral("ค้นหาหรือยิงบาร์โค้ดเพื่อเพิ่มสินค้าทำป้าย"));
    else if (hidden_.isEmpty())
        empty_->setText(QStringLiteral("ไม่พบสินค้า"));
    else
        empty_->setText(QStringLiteral("ลบรายการทำป้ายแล้ว · ค้นหาใหม่หรือยิงบาร์โค้ดเพื่อเพิ่มสินค้า"));
}

void AdminPriceTagsPage::tapPart(int row, int part) {
    if (!view_->partEnabled(row, part)) return;
    // A copy: each action changes the rows.
    const QString id = model_->rowAt(row).product.id;
    switch (part) {
        case PriceTagListView::kRemovePart:
            removeProduct(id);
            return;
        case PriceTagListView::kMinusPart:
            setCopies(id, copiesOf(id) - 1);
            return;
        case PriceTagListView::kPlusPart:
            setCopies(id, copiesOf(id) + 1);
            return;
        default:
            toggle(id);
            return;
    }
}

}  // namespace korvanta
