/*
 * Shows the shop's products as a list that can be searched, sorted and filtered by category, and
 * runs the scan, edit, import, export and sample-file flows. Changes of query, category or sort
 * lead to refresh(), which computes the rows directly or on a worker and passes them through
 * showRows() to the list model. serial_ marks the newest request, and catalogVersion_ tells
 * whether the built catalog_ can be reused. Catalog changes arrive through catalogRevisionProvider
 * and wait while the page is hidden. The flows are detached coroutines that hold a guarded pointer
 * to the page, because it may close while they wait.
 */
#include "app/features/admin/products/admin_products_page.h"

#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/routing/route_table.h"
#include "app/core/seams/product_edit_page.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/platform_io.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_search_field.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/features/admin/products/product_edit_media.h"
#include "app/features/admin/products/product_import_plan.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/router/router.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;
using platform::RouteResult;

namespace {

constexpr auto kUploadIcon = MaterialIcon(0xE9FC);
constexpr auto kDownloadIcon = MaterialIcon(0xF090);
constexpr auto kFileIcon = MaterialIcon(0xE873);
constexpr auto kCameraIcon = MaterialIcon(0xE412);
constexpr auto kAddIcon = MaterialIcon(0xE145);
constexpr auto kArrowUp = MaterialIcon(0xE5D8);
constexpr auto kArrowDown = MaterialIcon(0xE5DB);
constexpr int kActionHeight = 44;
constexpr int kActionRowMinWidth = 560;
// A chip's glyph and padding around its label.
constexpr int kChipChrome = 8 + 18 + 8 + 12 + 4;
// Files and catalogs from this size are parsed, planned and written on a
// worker.
constexpr qsizetype kWorkerRows = 1000;
// Compared with QString::size(), so it counts UTF-16 code units of the decoded text, not bytes of
// the file.
constexpr qsizetype kWorkerText = 100000;
const QString kSampleFileName = QStringLiteral("korvanta-products-sample.csv");
const QString kAllKey;

MaterialIcon sortIcon(ProductSort sort) {
    switch (sort) {
        case ProductSort::updatedAt:
            return MaterialIcon::schedule;
        case ProductSort::name:
            return MaterialIcon(0xE053);  // sort_by_alpha
        case ProductSort::cost:
            return MaterialIcon::payments;
        case ProductSort::price:
            return MaterialIcon(0xF05B);  // sell
        case ProductSort::stock:
            return MaterialIcon::inventory;
        case ProductSort::unit:
            return MaterialIcon(0xE41C);  // straighten
    }
    return MaterialIcon::schedule;
}

// Does nothing when no messenger is found for the widget, so callers need not check for one.
void showNotice(QWidget* context, const QString& text) {
    PosNoticeMessenger* messenger = PosNotice::maybeOf(context);
    if (!messenger) return;
    PosSnackBar notice;
    notice.text = text;
    messenger->showSnackBar(notice);
}

// Our own errors' Thai message; anything else by its redacted text, with
// its type in the log.
QString failureText(const QString& what, const std::exception& e) {
    // The cast picks out the application's own error type, whose message is shown as it stands.
    // Other exceptions may carry raw details, so their text goes through redactDetails() before
    // anyone sees it.
    if (const auto* mine = dynamic_cast<const platform::Error*>(&e)) return mine->message();
    platform::debugLog(what + QStringLiteral(" failed: ") + platform::errorTypeName(e));
    return platform::redactDetails(platform::errorText(e));
}

// True only while the same shop is signed in and the engine is not ending. The import asks again
// after its waits, since a sign-out or a change of shop in between must not let one shop's file
// reach another's catalog.
bool sameShop(EngineContext& ctx, const QString& storeId) {
    const SessionPtr now = ctx.providers().read(sessionProvider);
    return now && now->storeId == storeId && !ctx.isEnding();
}

PosButton* actionButton(PosButtonKind kind, const QString& text, const QString& objectName,
                        MaterialIcon icon, QWidget* parent) {
    auto* button = new PosButton(kind, text, parent);
    button->setObjectName(objectName);
    button->setMaterialIcon(icon, 18);
    button->setMinimumTouchSize({0, kActionHeight});
    button->setFixedHeight(kActionHeight);
    // Expanding width with an equal stretch in the row lets the action buttons share the space,
    // while the height stays fixed.
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

// A strip that scrolls sideways when its row is wider than the page.
QScrollArea* sidewaysStrip(const QString& objectName, QWidget* parent) {
    auto* strip = new QScrollArea(parent);
    strip->setObjectName(objectName);
    // The content grows with the strip when there is room. Once its minimum width no longer fits,
    // it keeps that width and the horizontal bar appears.
    strip->setWidgetResizable(true);
    strip->setFrameShape(QFrame::NoFrame);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    strip->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    return strip;
}

QLabel* dialogLine(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::ink), 15).applyTo(label);
    return label;
}

// true only from "นำเข้า".
QDialog* importDialog(qsizetype rows) {
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("product_import_dialog"));
    dialog->setModal(true);
    dialog->setWindowTitle(QStringLiteral("นำเข้าข้อมูลสินค้า"));
    dialog->setMinimumWidth(320);
    dialog->setMaximumWidth(460);
    dialog->setStyleSheet(
        QStringLiteral(
            "QDialog#product_import_dialog { background: #FFFFFF; border-radius: %1px; }")
            .arg(PosTheme::kDialogRadius));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);
    auto* heading = new QLabel(QStringLiteral("นำเข้าข้อมูลสินค้า"), dialog);
    PosTheme::thai(PosTheme::color(PosColors::ink), 20, 800).applyTo(heading);
    layout->addWidget(heading);
    auto* text = dialogLine(QStringLiteral("พบ %1 รายการในไฟล์\n• ถ้ามีบาร์โค้ด/ชื่อซ้ำ จะอัปเดตของเดิม\n"
                                           "• รายการใหม่จะถูกเพิ่มเข้าแคตตาล็อก")
                                .arg(rows),
                            dialog);
    text->setObjectName(QStringLiteral("product_import_text"));
    layout->addWidget(text);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = new PosButton(PosButtonKind::text, QStringLiteral("ยกเลิก"), dialog);
    cancel->setObjectName(QStringLiteral("product_import_cancel"));
    cancel->setOnPressed([dialog] { closeFormDialog(dialog, false); });
    auto* confirm = new PosButton(PosButtonKind::filled, QStringLiteral("นำเข้า"), dialog);
    confirm->setObjectName(QStringLiteral("product_import_confirm"));
    confirm->setOnPressed([dialog] { closeFormDialog(dialog, true); });
    row->addWidget(cancel);
    row->addWidget(confirm);
    layout->addLayout(row);
    return dialog;
}

template <typename R>
QCoro::Task<R> maybeOnWorker(bool worker, std::function<R()> fn) {
    // Small jobs run in place and skip the trip to a worker. Larger ones run on another thread, so
    // fn must own what it uses: the callers capture values or shared pointers to const data, never
    // the page.
    if (!worker) co_return fn();
    co_return co_await platform::onWorker<R>(std::move(fn));
}

}  // namespace

void registerAdminProductsPage(EngineContext& ctx) {
    registerRoutePage(
        ctx, QStringLiteral("/admin/products/list"),
        [](EngineContext& engine, const platform::RouterState& state) -> QWidget* {
            auto* page = new AdminProductsPage(engine);
            // "?edit=new" or "?edit=<product id>" opens the editor over the
            // list once it is shown (screenshots of the editor).
            const QString edit = state.queryParameter(QStringLiteral("edit"));
            if (!edit.isEmpty()) {
                QPointer<AdminProductsPage> guard(page);
                EngineContext* ctx = &engine;
                // The zero delay lets the page be returned and placed before the editor opens over
                // it. The product is looked up when the timer fires, and an id that is not in the
                // catalog opens nothing.
                QTimer::singleShot(0, page, [guard, ctx, edit] {
                    if (!guard) return;
                    if (edit == QLatin1String("new")) {
                        guard->openEditor(std::nullopt);
                    } else if (std::optional<Product> p =
                                   ctx->providers().read(catalogIndexProvider).byId(edit)) {
                        guard->openEditor(*p);
                    }
                });
            }
            return page;
        });
}

// The year comes first and the parts have fixed widths, so sorting by name also sorts by time. Two
// exports within one minute get the same name.
QString AdminProductsPage::exportFileName(const QDateTime& localTime) {
    return QStringLiteral("korvanta-products-") +
           localTime.toString(QStringLiteral("yyyyMMdd-HHmm")) + QStringLiteral(".csv");
}

AdminProductsPage::AdminProductsPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx), scanner_(ProductEditMedia::standard().scan) {
    setObjectName(QStringLiteral("admin_products_page"));
    // A large catalog's rows are worked out on the workers while the page's
    // widgets are made; its answer lands on the loop after this.
    const bool early = ctx.providers().read(catalogIndexProvider).length() > kWorkerCandidates;
    // Runs before any widget exists. That works because this length test sends refresh() down its
    // worker path, which skips refreshChrome() while search_ is null and does not touch model_
    // until the answer arrives. Keep the test in step with the one in refresh(): the direct path
    // would use model_ before it is made.
    if (early) refresh(false);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 16, 20, 0);
    column->setSpacing(10);

    auto* searchRow = new QHBoxLayout;
    searchRow->setSpacing(8);
    search_ =
        posSearchField(QStringLiteral("product_search"), QStringLiteral("ค้นหาชื่อ / บาร์โค้ด"), body);
    // textChanged also fires for setText(), and runScan() relies on that to start a search with
    // the scanned code.
    connect(search_, &QLineEdit::textChanged, this, [this] { refresh(false); });
    searchRow->addWidget(search_, 1);
    scan_ = new QToolButton(body);
    scan_->setObjectName(QStringLiteral("product_scan"));
    scan_->setToolTip(QStringLiteral("สแกนด้วยกล้อง"));
    scan_->setAccessibleName(QStringLiteral("สแกนด้วยกล้อง"));
    scan_->setIcon(materialIconImage(kCameraIcon, PosTheme::color(PosColors::crimson), 22));
    scan_->setIconSize({22, 22});
    scan_->setFixedSize(PosTheme::kControlHeight, PosTheme::kControlHeight);
    scan_->setAutoRaise(true);
    scan_->setCursor(Qt::PointingHandCursor);
    connect(scan_, &QToolButton::clicked, this, [this] { scanSearch(); });
    searchRow->addWidget(scan_);
    column->addLayout(searchRow);

    // At least 560 wide; a narrower page scrolls the row sideways.
    QScrollArea* actionScroll = sidewaysStrip(QStringLiteral("product_actions"), body);
    auto* actionRow = new QWidget(actionScroll);
    actionRow->setMinimumWidth(kActionRowMinWidth);
    auto* actions = new QHBoxLayout(actionRow);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    PosButton* importButton =
        actionButton(PosButtonKind::filled, QStringLiteral("นำเข้าข้อมูล"),
                     QStringLiteral("product_import"), kUploadIcon, actionRow);
    importButton->setOnPressed([this] { importProducts(); });
    PosButton* exportButton =
        actionButton(PosButtonKind::outlined, QStringLiteral("ส่งออกสินค้า"),
                     QStringLiteral("product_export"), kDownloadIcon, actionRow);
    exportButton->setOnPressed([this] { exportProducts(); });
    PosButton* sample = actionButton(PosButtonKind::outlined, QStringLiteral("ไฟล์ตัวอย่าง"),
                                     QStringLiteral("product_sample"), kFileIcon, actionRow);
    sample->setOnPressed([this] { downloadSample(); });
    for (PosButton* b : {importButton, exportButton, sample}) actions->addWidget(b, 1);
    actionScroll->setWidget(actionRow);
    // Leaves room for the scroll bar under the buttons, so it does not cover them when it appears.
    actionScroll->setFixedHeight(kActionHeight +
                                 actionScroll->horizontalScrollBar()->sizeHint().height());
    column->addWidget(actionScroll);

    auto* categoryRow = new QHBoxLayout;
    categoryRow->setSpacing(8);
    auto* categoryLabel = new QLabel(QStringLiteral("หมวดหมู่"), body);
    PosTheme::thai(PosTheme::color(PosColors::slate), 14, 600).applyTo(categoryLabel);
    categoryBox_ = new QComboBox(body);
    categoryBox_->setObjectName(QStringLiteral("product_category"));
    categoryBox_->setAccessibleName(QStringLiteral("หมวดหมู่"));
    categoryBox_->setMinimumHeight(PosTheme::kControlHeight);
    categoryBox_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    categoryBox_->setMinimumContentsLength(12);
    // activated fires only when the user picks an entry, so rebuilding the box in
    // refreshCategories() does not come back here as a choice.
    connect(categoryBox_, &QComboBox::activated, this,
            [this](int i) { setCategoryFilter(categoryBox_->itemData(i).toString()); });
    categoryLabel->setBuddy(categoryBox_);
    categoryRow->addWidget(categoryLabel);
    categoryRow->addWidget(categoryBox_, 1);
    column->addLayout(categoryRow);

    QScrollArea* chipScroll = sidewaysStrip(QStringLiteral("product_sorts"), body);
    auto* chipRow = new QWidget(chipScroll);
    auto* chips = new QHBoxLayout(chipRow);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(8);
    for (std::size_t i = 0; i < kProductSorts.size(); ++i) {
        const ProductSort sort = kProductSorts[i];
        auto* chip = new PosChip(productSortLabel(sort), sortIcon(sort), chipRow);
        chip->setObjectName(QStringLiteral("product_sort_%1").arg(i));
        // Room for the whole label in its selected (bold) weight beside the glyph.
        chip->setMinimumWidth(QFontMetrics(PosTheme::thai(std::nullopt, 14, 700).font())
                                  .horizontalAdvance(productSortLabel(sort)) +
                              kChipChrome);
        connect(chip, &QAbstractButton::clicked, this, [this, sort] { selectSort(sort); });
        chips->addWidget(chip);
        // chips_ keeps the order of kProductSorts, and refreshChrome() pairs the two by index.
        chips_.append(chip);
    }
    chips->addStretch(1);
    chipScroll->setWidget(chipRow);
    chipScroll->setFixedHeight(chipRow->sizeHint().height() +
                               chipScroll->horizontalScrollBar()->sizeHint().height());
    column->addWidget(chipScroll);

    summary_ = new QLabel(body);
    summary_->setObjectName(QStringLiteral("product_summary"));
    PosTheme::thai(PosTheme::color(PosColors::slate), 13, 500).applyTo(summary_);
    column->addWidget(summary_);

    model_ = new ProductListModel(this);
    view_ = new ProductListView(ctx, model_, body);
    view_->setObjectName(QStringLiteral("product_list"));
    view_->setAccessibleName(QStringLiteral("สินค้า"));
    connect(view_, &ProductListView::productTapped, this,
            [this](const Product& p) { openEditor(p); });
    // The list and the empty text have the same stretch in the same column. refreshChrome() shows
    // exactly one of them, so whichever is visible fills the space.
    column->addWidget(view_, 1);

    empty_ = new QLabel(body);
    empty_->setObjectName(QStringLiteral("product_empty"));
    empty_->setWordWrap(true);
    empty_->setAlignment(Qt::AlignCenter);
    PosTheme::thai(PosTheme::color(PosColors::slate), 15).applyTo(empty_);
    column->addWidget(empty_, 1);

    auto* addButton = new PosButton(PosButtonKind::filled, QStringLiteral("เพิ่มสินค้า"));
    addButton->setObjectName(QStringLiteral("product_add"));
    addButton->setMaterialIcon(kAddIcon, 20);
    addButton->setMinimumTouchSize({56, 56});
    addButton->setContentPadding({18, 0, 20, 0});
    addButton->setOnPressed([this] { openEditor(std::nullopt); });

    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    PosWorkspaceOptions options;
    options.floatingActionButton = addButton;
    auto* workspace =
        new PosWorkspace(new PosChromeAppBar(QStringLiteral("สินค้าและสต็อก"), bar), body, options);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);

    // The watch is tied to this page and fires for sales as well as product edits.
    // catalogChanged() decides whether to act now or later.
    ctx.providers().watch(catalogRevisionProvider, this, [this] { catalogChanged(); });

    refreshCategories();
    // The early request is already under way, and a second refresh() would supersede it and start
    // the work again. Only the texts need setting: pending_ is true, so the "no products" text
    // stays hidden until the rows arrive.
    if (early)
        refreshChrome();
    else
        refresh(false);
}

AdminProductsPage::~AdminProductsPage() = default;

QList<Product> AdminProductsPage::items() const { return model_->shown(); }

QList<std::pair<QString, QString>> AdminProductsPage::categoryOptions() const {
    QList<std::pair<QString, QString>> options{{kAllKey, QStringLiteral("ทั้งหมด")}};
    if (catalog_) options += catalog_->categories();
    // A chosen category may lose its last product, or no catalog may be built yet. It stays in the
    // list with its own label, so the box still shows the filter that is in force.
    if (!category_.isEmpty() && !(catalog_ && catalog_->hasCategory(category_)))
        options.append({category_, QStringLiteral("หมวดหมู่ที่เลือก (ไม่มีสินค้า)")});
    return options;
}

void AdminProductsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt marks a widget visible before it sends the show event, so catalogChanged() passes its
    // visibility test here and clears stale_. However many changes came in while the page was
    // hidden, they cost one refresh.
    if (stale_) catalogChanged();
}

void AdminProductsPage::catalogChanged() {
    // A hidden page only notes the change; showing it catches up once.
    if (!isVisible()) {
        stale_ = true;
        return;
    }
    stale_ = false;
    refresh(true);
}

quint64 AdminProductsPage::catalogVersion() const {
    platform::ProviderContainer& cells = ctx_->providers();
    // The ledger moves with sales, which bump the revision but not the index.
    return cells.read(catalogIndexProvider).versionBesidesSortOrders() ^
           (quint64(cells.read(catalogRevisionProvider)) << 32);
}

// Works out the visible rows for the current query, category and sort. Small jobs finish before
// the call returns; large ones leave pending_ set and finish in the coroutine below. sameQuery is
// passed on to the model and is true when only the data changed, not what the user asked for.
void AdminProductsPage::refresh(bool sameQuery) {
    platform::ProviderContainer& cells = ctx_->providers();
    const CatalogIndex& index = cells.read(catalogIndexProvider);
    const quint64 version = catalogVersion();
    // A catalog built for the current version can be filtered and sorted again without copying the
    // products.
    const bool fresh = catalog_ && version == catalogVersion_;
    // No field yet while the page is being made.
    const QString query = search_ ? search_->text().trimmed() : QString();
    // Places in the index's products, which the catalog copies as they are.
    std::shared_ptr<std::vector<qsizetype>> candidates;
    // A null candidates pointer means no search, so every product is considered. An empty vector
    // means a search that found nothing. The two must stay apart, or a failed search would list
    // the whole catalog.
    if (!query.isEmpty()) {
        const QList<qsizetype> found = index.searchPositions(query, int(index.length()));
        candidates = std::make_shared<std::vector<qsizetype>>(found.begin(), found.end());
    }
    const qsizetype size = candidates ? qsizetype(candidates->size()) : index.length();
    // Counted up on the direct path too, so a worker answer still on its way cannot overwrite rows
    // shown after it was asked for.
    const quint64 serial = ++serial_;
    const QString category = category_;
    const ProductSort sort = sort_;
    const bool ascending = ascending_;
    // A small catalog is always handled here, even if it must be rebuilt first. A large one is
    // handled here only when the built catalog is current and the search left few candidates,
    // since building it or sorting many rows would hold up the interface.
    if (index.length() <= kWorkerCandidates || (fresh && size <= kWorkerCandidates)) {
        if (!fresh)
            adoptCatalog(std::make_shared<const ProductListCatalog>(
                             index.products(), cells.read(stockLedgerProvider).counts()),
                         version);
        pending_ = false;
        showRows(catalog_, catalog_->visible(candidates.get(), category, sort, ascending),
                 sameQuery);
        return;
    }
    // A newer keystroke supersedes this one: its answer is dropped.
    pending_ = true;
    // Chips and summary follow the user's choice at once, while the list keeps its old rows until
    // the new ones arrive.
    if (search_) refreshChrome();
    struct Built {
        std::shared_ptr<const ProductListCatalog> catalog;
        std::vector<qsizetype> rows;
    };
    std::shared_ptr<const ProductListCatalog> known = fresh ? catalog_ : nullptr;
    // Qt containers share their data until one side writes, so these copies are cheap. They give
    // the worker a fixed snapshot even if the index or ledger changes meanwhile.
    const QList<Product> products = index.products();
    const QHash<QString, double> stock = cells.read(stockLedgerProvider).counts();
    std::function<Built()> work = [known, products, stock, candidates, category, sort,
                                   ascending]() {
        Built built{known, {}};
        if (!built.catalog)
            built.catalog = std::make_shared<const ProductListCatalog>(products, stock, true);
        built.rows = built.catalog->visible(candidates.get(), category, sort, ascending);
        return built;
    };
    QPointer<AdminProductsPage> self(this);
    platform::detach(
        platform::runOwned([self, work, serial, version, sameQuery]() -> QCoro::Task<void> {
            Built built = co_await platform::onWorker<Built>(work);
            // The page may have been destroyed, or a later refresh() may have raised serial_,
            // during the wait. In both cases the result is dropped before it touches any member;
            // in the second, pending_ is left to the newer request.
            if (!self || self->serial_ != serial) co_return;
            // The pointers are equal when the worker reused the known catalog, and adopting it
            // again would only rebuild the category box. The version is the one read at the start,
            // so a catalog that changed during the work is seen as outdated by the next refresh().
            if (built.catalog != self->catalog_) self->adoptCatalog(built.catalog, version);
            self->pending_ = false;
            self->showRows(built.catalog, std::move(built.rows), sameQuery);
        }),
        QStringLiteral("product list order"));
}

// Catalog and version must change together, because refresh() trusts the version to tell whether
// the catalog is current. The categories come from the catalog, so the box is rebuilt with it.
void AdminProductsPage::adoptCatalog(std::shared_ptr<const ProductListCatalog> catalog,
                                     quint64 version) {
    catalog_ = std::move(catalog);
    catalogVersion_ = version;
    refreshCategories();
}

void AdminProductsPage::showRows(std::shared_ptr<const ProductListCatalog> catalog,
                                 std::vector<qsizetype> rows, bool sameQuery) {
    model_->show(std::move(catalog), std::move(rows), sameQuery);
    refreshChrome();
}

void AdminProductsPage::refreshChrome() {
    for (qsizetype i = 0; i < chips_.size(); ++i) {
        const ProductSort sort = kProductSorts[std::size_t(i)];
        const bool selected = sort == sort_;
        PosChip* chip = chips_[i];
        chip->setSelected(selected);
        // The selected chip swaps its own icon for an arrow showing the direction; the others get
        // their icon back.
        chip->setMaterialIcon(selected ? (ascending_ ? kArrowUp : kArrowDown) : sortIcon(sort));
    }
    const int n = model_->rowCount();
    // The first arg() call fills %1 and %2 in one pass, which leaves %3 for the count.
    summary_->setText(QStringLiteral("เรียง: %1 · %2 · %3 รายการ")
                          .arg(productSortLabel(sort_), ascending_ ? QStringLiteral("น้อย → มาก")
                                                                   : QStringLiteral("มาก → น้อย"))
                          .arg(n));
    const bool filtered = !category_.isEmpty() || !search_->text().trimmed().isEmpty();
    empty_->setText(filtered ? QStringLiteral("ไม่พบสินค้าตามเงื่อนไขที่เลือก")
                             : QStringLiteral("ยังไม่มีสินค้า"));
    // While a worker is busy the list stays visible even with no rows, so "no products" does not
    // flash up before the answer is known. The two conditions are exact opposites.
    view_->setVisible(n > 0 || pending_);
    empty_->setVisible(n == 0 && !pending_);
}

void AdminProductsPage::refreshCategories() {
    // Clearing and refilling the box changes its current index several times. The blocker keeps
    // those signals from listeners until the rebuild is done.
    const QSignalBlocker quiet(categoryBox_);
    categoryBox_->clear();
    int selected = 0;
    for (const auto& [key, label] : categoryOptions()) {
        // count() before the insert is the index the entry is about to get: with two entries
        // already in the box, a match is number 2. Without a match the first entry is selected.
        if (key == category_) selected = categoryBox_->count();
        categoryBox_->addItem(label, key);
    }
    categoryBox_->setCurrentIndex(selected);
}

void AdminProductsPage::setCategoryFilter(const QString& key) {
    // Picking the current category again costs no refresh.
    if (key == category_) return;
    category_ = key;
    // Besides selecting the new entry, the rebuild drops the extra entry of a previous category
    // that has no products.
    refreshCategories();
    refresh(false);
}

void AdminProductsPage::selectSort(ProductSort sort) {
    // Choosing the active sort again reverses it. Choosing another starts in that sort's own
    // direction, so the direction last used does not carry over.
    if (sort == sort_) {
        ascending_ = !ascending_;
    } else {
        sort_ = sort;
        ascending_ = productSortStartsAscending(sort);
    }
    refresh(false);
}

// ---- flows -----------------------------------------------------------------

void AdminProductsPage::scanSearch() {
    platform::detach(runScan(QPointer<AdminProductsPage>(this)),
                     QStringLiteral("product list scan"));
}

void AdminProductsPage::openEditor(std::optional<Product> product) {
    platform::detach(runEditor(QPointer<AdminProductsPage>(this), std::move(product)),
                     QStringLiteral("product list editor"));
}

void AdminProductsPage::importProducts() {
    // ctx_ is passed separately because the import carries on after the page has closed and can no
    // longer reach it through the page.
    platform::detach(runImport(QPointer<AdminProductsPage>(this), ctx_),
                     QStringLiteral("product import"));
}

void AdminProductsPage::exportProducts() {
    platform::detach(runExport(QPointer<AdminProductsPage>(this), ctx_),
                     QStringLiteral("product export"));
}

void AdminProductsPage::downloadSample() {
    platform::detach(runSample(QPointer<AdminProductsPage>(this)),
                     QStringLiteral("product sample"));
}

QCoro::Task<void> AdminProductsPage::runScan(QPointer<AdminProductsPage> self) {
    // scanning_ lets only one scan run at a time, including calls that do not come from the
    // button.
    if (!self || self->scanning_) co_return;
    self->scanning_ = true;
    self->scan_->setEnabled(false);
    // The copy lives in the coroutine, so the scanner function outlasts the page if that closes
    // during the scan.
    const Scanner scanner = self->scanner_;
    std::optional<QString> code;
    std::exception_ptr failure;
    try {
        code = co_await scanner(self);
    } catch (...) {
        // The failure is held back until the button works again, then thrown on to the detached
        // task. Without this a failed scan would leave scanning_ set and block later ones.
        failure = std::current_exception();
    }
    if (self) {
        self->scanning_ = false;
        self->scan_->setEnabled(true);
    }
    if (failure) std::rethrow_exception(failure);
    // A cancelled scan or a blank code changes neither the search nor the category.
    if (!self || !code || code->trimmed().isEmpty()) co_return;
    const QString text = code->trimmed();
    // The category filter goes first, so a scanned product outside the chosen category is still
    // found.
    self->category_.clear();
    self->refreshCategories();
    // setText() with the same text emits no textChanged, so the search has to be started by hand.
    // With new text the signal does it, and calling refresh() here as well would do the work
    // twice.
    if (self->search_->text() == text)
        self->refresh(false);
    else
        self->search_->setText(text);
}

QCoro::Task<void> AdminProductsPage::runEditor(QPointer<AdminProductsPage> self,
                                               std::optional<Product> product) {
    if (!self) co_return;
    const bool changed = co_await openProductEditPage(self, std::move(product));
    // Only an edit that reports a change refreshes the list, and it does so as the same query with
    // new data.
    if (changed && self) self->refresh(true);
}

QCoro::Task<void> AdminProductsPage::runImport(QPointer<AdminProductsPage> self,
                                               EngineContext* ctx) {
    platform::ProviderContainer& cells = ctx->providers();
    const SessionPtr session = cells.read(sessionProvider);
    if (!session) co_return;
    // Copied before the first wait. The later sameShop() checks compare against this shop, not
    // whichever one is signed in by then.
    const QString storeId = session->storeId;
    QList<ProductCsvRow> rows;
    try {
        const std::optional<QString> text = co_await pickTextFile(self);
        // Leaving the file picker without a file ends the import without a notice.
        if (!self || !text) co_return;
        auto shared = std::make_shared<const QString>(*text);
        // The threshold is inclusive: a text of 100000 units is parsed on a worker, one of 99999
        // in place. The shared pointer keeps the text alive for either.
        rows = co_await maybeOnWorker<QList<ProductCsvRow>>(
            shared->size() >= kWorkerText, [shared] { return ProductCsv::parse(*shared); });
    } catch (const std::exception& e) {
        // Built before the page check, so an unexpected error reaches the log even if the page has
        // closed.
        const QString message = failureText(QStringLiteral("product import open"), e);
        if (self) showNotice(self, QStringLiteral("เปิดไฟล์ไม่สำเร็จ: ") + message);
        co_return;
    }
    if (!self) co_return;
    if (rows.isEmpty()) {
        showNotice(self, QStringLiteral("ไม่พบแถวสินค้าในไฟล์"));
        co_return;
    }
    const qsizetype count = rows.size();
    const RouteResult answer =
        co_await showFormDialog(self, [count] { return importDialog(count); });
    // Only an explicit true goes on; a dialog closed in another way counts as a refusal. This is
    // also the last point where closing the page stops the import. From here on the tests ask
    // about the shop, and the page matters only for notices.
    if (!self || platform::resultAs<bool>(answer) != true || !sameShop(*ctx, storeId)) co_return;

    // The plan works on a snapshot; the catalog changes only once the
    // device has the patches.
    auto input = std::make_shared<const QList<ProductCsvRow>>(std::move(rows));
    auto base =
        std::make_shared<const ProductImportBase>(co_await productImportBase(*ctx, input, storeId));
    if (!sameShop(*ctx, storeId)) co_return;
    // Planning reads only the two shared snapshots, so it can run on a worker while the interface
    // goes on using the live catalog.
    const ProductImportPlan plan = co_await maybeOnWorker<ProductImportPlan>(
        input->size() >= kWorkerRows, [input, base] { return planProductImport(*input, *base); });
    // The snapshot shares the index's products, and a large file's rows and
    // look-ups take milliseconds to free: both go now, on a worker.
    if (input->size() >= kWorkerRows) {
        // Both pointers are moved from, so neither input nor base may be read below. What the
        // following steps need is in plan.
        platform::freeOnWorker(std::const_pointer_cast<ProductImportBase>(std::move(base)));
        platform::freeOnWorker(std::const_pointer_cast<QList<ProductCsvRow>>(std::move(input)));
    }
    if (!sameShop(*ctx, storeId)) co_return;

    QSet<QString> refused;
    try {
        // Every product of the file is copied here: on a worker for a large one.
        QList<ProductPatchUpsert> upserts = co_await maybeOnWorker<QList<ProductPatchUpsert>>(
            plan.changes.size() >= kWorkerRows, [plan] { return productImportUpserts(plan); });
        // Storing on the device comes before the catalog is touched. If it throws, the handler
        // below reports it and returns, and nothing has been applied. The ids it returns go on to
        // applyProductImport() as refused.
        const QStringList ids =
            co_await ShopProductPatchStore::upsertManyLocal(*ctx, storeId, std::move(upserts));
        refused = QSet<QString>(ids.begin(), ids.end());
    } catch (const std::exception& e) {
        const QString message = failureText(QStringLiteral("product import save"), e);
        if (self) showNotice(self, QStringLiteral("นำเข้าไม่สำเร็จ: ") + message);
        co_return;
    }
    if (!sameShop(*ctx, storeId)) co_return;

    // The device has every patch: the apply goes on after the page closes,
    // for as long as the shop is signed in.
    const QString notice = co_await applyProductImport(
        *ctx, std::make_shared<const ProductImportPlan>(plan), std::move(refused),
        [ctx, storeId] { return sameShop(*ctx, storeId); });
    if (!sameShop(*ctx, storeId)) co_return;
    // Detached, so the notice does not wait for the cloud. A failed upload does not undo the
    // import, which is already on the device and in the catalog.
    platform::detach(ShopProductPatchStore::pushToCloud(*ctx, storeId),
                     QStringLiteral("product import push"));
    if (self) showNotice(self, notice);
}

QCoro::Task<void> AdminProductsPage::runExport(QPointer<AdminProductsPage> self,
                                               EngineContext* ctx) {
    platform::ProviderContainer& cells = ctx->providers();
    if (!cells.read(sessionProvider)) co_return;
    // Takes the whole catalog, not the rows on screen, so search and category have no effect on an
    // export. Products and stock are both read before the first wait and belong to the same
    // moment.
    const QList<Product> products = cells.read(catalogIndexProvider).products();
    if (products.isEmpty()) {
        showNotice(self, QStringLiteral("ยังไม่มีสินค้าให้ส่งออก"));
        co_return;
    }
    const QHash<QString, double> stock = cells.read(stockLedgerProvider).counts();
    const QString name = exportFileName(ctx->clock().now().toQDateTime());
    try {
        const bool worker = products.size() >= kWorkerRows;
        const QString text = co_await maybeOnWorker<QString>(worker, [products, stock, worker] {
            return productExportText(products, stock, worker);
        });
        // If the page closes while the text is being built, the export ends here without saving a
        // file.
        if (!self) co_return;
        const bool saved = co_await downloadTextFile(self, name, text);
        // Nothing is reported when downloadTextFile() returns false. The count comes from the
        // snapshot that was written, not from the catalog as it is now.
        if (self && saved)
            showNotice(self, QStringLiteral("ส่งออก %1 รายการแล้ว").arg(products.size()));
    } catch (const std::exception& e) {
        const QString message = failureText(QStringLiteral("product export"), e);
        if (self) showNotice(self, QStringLiteral("ส่งออกไม่สำเร็จ: ") + message);
    }
}

QCoro::Task<void> AdminProductsPage::runSample(QPointer<AdminProductsPage> self) {
    try {
        // The sample text comes from ProductCsv, the same class that parses imports. The file
        // needs neither a session nor a catalog, so it is available in an empty shop too.
        const bool saved =
            co_await downloadTextFile(self, kSampleFileName, ProductCsv::sampleCsv());
        if (self && saved) showNotice(self, QStringLiteral("ดาวน์โหลดไฟล์ตัวอย่างแล้ว"));
    } catch (const std::exception& e) {
        const QString message = failureText(QStringLiteral("product sample"), e);
        if (self) showNotice(self, QStringLiteral("ดาวน์โหลดไม่สำเร็จ: ") + message);
    }
}

}  // namespace korvanta
