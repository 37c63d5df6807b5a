/*
 * Builds the stock count page and decides which products its card list shows, and in what order.
 * Search text, chips, scans, draft changes and catalog revisions lead to recompute(), which picks
 * rows from the scanned products, a search or the whole catalog by name, hands them to the list
 * and then has refreshChrome() redraw what surrounds it. A large catalog is ordered by runSort()
 * on workers: a first stretch is shown early, the full order is cached in sorted_ and recompute()
 * runs again. A serial number, bumped whenever a sort is started or given up, lets a late result
 * recognise that it is no longer wanted. The page state owns counts, drafts and saving, and tells
 * the page of changes through two signals.
 */
#include "app/features/admin/products/stock_count_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/name_order.h"
#include "app/core/providers/app_cells.h"
#include "app/core/routing/route_table.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/platform_io.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_question_dialog.h"
#include "app/core/ui/pos_search_field.h"
#include "app/core/ui/pos_spinner.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/core/ui/pos_wrap_layout.h"
#include "app/features/admin/products/stock_count_cards.h"
#include "app/features/common/scan/barcode_search_button.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/sync/till_runtime_cells.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"
#include "platform/router/router.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

namespace {

constexpr auto kSyncIcon = MaterialIcon(0xE627);
constexpr auto kDownloadIcon = MaterialIcon(0xF090);

// Does nothing when no messenger is found for the context, so a caller can't count on the text
// having been seen.
void showNotice(QWidget* context, const QString& text) {
    PosNoticeMessenger* messenger = PosNotice::maybeOf(context);
    if (!messenger) return;
    PosSnackBar notice;
    notice.text = text;
    messenger->showSnackBar(notice);
}

PosChip* chip(const QString& objectName, QWidget* parent) {
    auto* c = new PosChip(QString(), std::nullopt, parent);
    c->setObjectName(objectName);
    return c;
}

}  // namespace

void registerAdminStockCountPage(EngineContext& ctx) {
    registerRoutePage(ctx, QStringLiteral("/admin/stock-count"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new AdminStockCountPage(engine);
                      });
}

namespace {

// A product's sort key together with its place in the unsorted list. The place both breaks ties
// and leads back to the product once the keys have been moved about.
struct NameKey {
    NameOrderKey name;
    int at = 0;
};

// Lower-cased name, code unit by code unit, then the place: the order of a
// stable sort by name.
bool nameKeyBefore(const NameKey& a, const NameKey& b) {
    // Two products with equal names at places 2 and 5 compare as 0 here, so the places decide and
    // 2 comes first. No two keys are therefore equal, which is what lets an unstable or partial
    // sort give one fixed result.
    const int c = NameOrderKey::compare(a.name, b.name);
    return c != 0 ? c < 0 : a.at < b.at;
}

std::shared_ptr<std::vector<NameKey>> nameKeys(const QList<Product>& products, bool onWorkers) {
    // Sized in full up front: the chunks then write to separate elements and never grow the
    // vector, so they need no lock.
    auto keys = std::make_shared<std::vector<NameKey>>(std::size_t(products.size()));
    // Captures by reference, so it relies on forEachChunk() having finished all chunks before it
    // returns.
    const auto fill = [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) {
            NameKey& k = (*keys)[std::size_t(i)];
            k.name = NameOrderKey::of(products.at(i).name);
            k.at = int(i);
        }
    };
    if (onWorkers)
        platform::forEachChunk(products.size(), fill);
    else
        fill(0, products.size());
    return keys;
}

// Sorts the keys in place and gives their places. One worker sorts: the
// first rows are shown by then, and a sort on every worker would crowd out
// the event loop.
std::vector<int> placesByName(std::vector<NameKey>& keys) {
    // Names b, a, c give keys with places 0, 1, 2; sorted they read a, b, c and the result is {1,
    // 0, 2}: row 0 shows the product at place 1.
    std::sort(keys.begin(), keys.end(), nameKeyBefore);
    std::vector<int> order;
    order.reserve(keys.size());
    for (const NameKey& k : keys) order.push_back(k.at);
    return order;
}

// The first count places of the whole order: the key order is total, so
// they are the same places, picked without sorting the rest.
std::vector<int> firstPlacesByName(const std::vector<NameKey>& keys, qsizetype count) {
    // Sorts places rather than the keys, which stay untouched because runSort() still needs them
    // for the full order.
    std::vector<int> places(keys.size());
    for (std::size_t i = 0; i < places.size(); ++i) places[i] = int(i);
    // The clamp keeps the end inside the vector: asking for 100 places of 30 gives all 30, and a
    // negative count gives none.
    const auto end =
        places.begin() + std::ptrdiff_t(std::clamp<qsizetype>(count, 0, qsizetype(places.size())));
    std::partial_sort(places.begin(), end, places.end(), [&keys](int a, int b) {
        return nameKeyBefore(keys[std::size_t(a)], keys[std::size_t(b)]);
    });
    places.erase(end, places.end());
    return places;
}

}  // namespace

// Entry i of the result is the place in products of the product that belongs in row i; the
// products themselves don't move.
std::vector<int> AdminStockCountPage::nameOrder(const QList<Product>& products, bool onWorkers) {
    return placesByName(*nameKeys(products, onWorkers));
}

std::vector<int> AdminStockCountPage::firstByName(const QList<Product>& products, qsizetype count,
                                                  bool onWorkers) {
    return firstPlacesByName(*nameKeys(products, onWorkers), count);
}

// Fills a new list by place, since the places refer to the old arrangement and would be wrong as
// soon as products moved within it.
void AdminStockCountPage::sortByName(QList<Product>& products) {
    const std::vector<int> order = nameOrder(products);
    QList<Product> sorted;
    sorted.reserve(products.size());
    for (int at : order) sorted.append(products.at(at));
    products = std::move(sorted);
}

AdminStockCountPage::AdminStockCountPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx), state_(new AdminStockCountPageState(ctx, this)) {
    setObjectName(QStringLiteral("admin_stock_count_page"));
    // The callbacks below are held by the state and two of them run as coroutines, so they check
    // this guarded pointer instead of trusting that the page still exists.
    QPointer<AdminStockCountPage> guard(this);
    state_->setNotify([guard](const QString& text) {
        if (guard) showNotice(guard, text);
    });
    state_->setConfirm([guard](QString title, QString text) -> QCoro::Task<bool> {
        if (!guard) co_return false;
        const platform::RouteResult answer = co_await showFormDialog(guard, [title, text] {
            return posQuestionDialog(QStringLiteral("stock_count_apply"), title, text,
                                     QStringLiteral("ยกเลิก"), QStringLiteral("บันทึก"));
        });
        // Only an explicit true confirms; any other result of the dialog counts as a refusal.
        co_return platform::resultAs<bool>(answer) == true;
    });
    state_->setDownload([guard](QString name, QString text) -> QCoro::Task<bool> {
        if (!guard) co_return false;
        co_return co_await downloadTextFile(guard, name, text);
    });

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 16, 20, 12);
    column->setSpacing(10);

    auto* searchRow = new QHBoxLayout;
    searchRow->setSpacing(8);
    search_ = posSearchField(QStringLiteral("stock_search"),
                             QStringLiteral("ค้นหาชื่อ / บาร์โค้ด หรือยิงบาร์โค้ดแล้วกด Enter"), body, false);
    // Any change of the text recomputes the rows, including setText() and clear() from code.
    // setOnlyScanned() and scanProduct() build on this.
    connect(search_, &QLineEdit::textChanged, this, [this] { recompute(); });
    connect(search_, &QLineEdit::returnPressed, this, [this] { scanProduct(search_->text()); });
    searchRow->addWidget(search_, 1);
    scan_ = new BarcodeSearchButton([this](const QString& code) { scanProduct(code); }, body);
    scan_->setObjectName(QStringLiteral("stock_scan"));
    searchRow->addWidget(scan_);
    column->addLayout(searchRow);

    banner_ = new QLabel(body);
    banner_->setObjectName(QStringLiteral("stock_banner"));
    banner_->setWordWrap(true);
    // The selector repeats the object name set above; change one without the other and the banner
    // loses its background.
    banner_->setStyleSheet(QStringLiteral(
        "QLabel#stock_banner { background: #FFF0F3; border-radius: 10px; padding: 8px 12px; }"));
    PosTheme::thai(PosTheme::color(PosColors::deepCrimson), 14, 600).applyTo(banner_);
    column->addWidget(banner_);

    auto* chipBox = new QWidget(body);
    auto* chips = new PosWrapLayout(chipBox, 8, 8);
    chips->setContentsMargins(0, 0, 0, 0);
    onlyChip_ = chip(QStringLiteral("stock_only_scanned"), chipBox);
    allChip_ = chip(QStringLiteral("stock_filter_all"), chipBox);
    allChip_->setLabelText(QStringLiteral("ทั้งหมด"));
    countedChip_ = chip(QStringLiteral("stock_filter_counted"), chipBox);
    varianceChip_ = chip(QStringLiteral("stock_filter_variance"), chipBox);
    for (PosChip* c : {onlyChip_, allChip_, countedChip_, varianceChip_}) chips->addWidget(c);
    connect(onlyChip_, &QAbstractButton::clicked, this, [this] { setOnlyScanned(!onlyScanned_); });
    connect(allChip_, &QAbstractButton::clicked, this,
            [this] { setFilter(StockCountFilter::all); });
    connect(countedChip_, &QAbstractButton::clicked, this,
            [this] { setFilter(StockCountFilter::counted); });
    connect(varianceChip_, &QAbstractButton::clicked, this,
            [this] { setFilter(StockCountFilter::variance); });
    column->addWidget(chipBox);

    list_ = new StockCountCardList(state_, body);
    list_->setObjectName(QStringLiteral("stock_list"));
    list_->setAccessibleName(QStringLiteral("สินค้าที่นับ"));
    column->addWidget(list_, 1);
    empty_ = new QLabel(body);
    empty_->setObjectName(QStringLiteral("stock_empty"));
    empty_->setWordWrap(true);
    empty_->setAlignment(Qt::AlignCenter);
    PosTheme::thai(PosTheme::color(PosColors::slate), 15).applyTo(empty_);
    // Has the same stretch as the list. refreshChrome() shows just one of the two, so whichever is
    // visible fills the space between chips and save button.
    column->addWidget(empty_, 1);

    auto* saveRow = new QHBoxLayout;
    saveRow->setSpacing(8);
    save_ = new PosButton(PosButtonKind::filled, QString(), body);
    save_->setObjectName(QStringLiteral("stock_save"));
    save_->setMaterialIcon(MaterialIcon::inventory, 20);
    save_->setMinimumTouchSize({0, 52});
    save_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Detached because a button press can't await; the progress comes back through the state's
    // signals and refreshChrome().
    save_->setOnPressed(
        [this] { platform::detach(state_->apply(), QStringLiteral("stock count apply")); });
    saveRing_ = new PosSpinner(PosTheme::color(PosColors::crimson), 22, body);
    saveRing_->setObjectName(QStringLiteral("stock_save_ring"));
    saveRing_->hide();
    saveRow->addWidget(saveRing_);
    saveRow->addWidget(save_, 1);
    column->addLayout(saveRow);

    // The refresh button turns into a spinner while its refresh runs.
    auto* refreshBox = new QWidget;
    auto* refreshLayout = new QHBoxLayout(refreshBox);
    refreshLayout->setContentsMargins(0, 0, 0, 0);
    auto* refresh = new PosAppBarIconButton(
        kSyncIcon,
        [this] { platform::detach(state_->pullDraft(false), QStringLiteral("stock count pull")); },
        QStringLiteral("ดึงร่างจากเครื่องอื่น"), 22, refreshBox);
    refresh->setObjectName(QStringLiteral("stock_refresh"));
    refreshButton_ = refresh;
    refreshRing_ = new PosSpinner(PosTheme::color(PosColors::crimson), 22, refreshBox);
    refreshRing_->setObjectName(QStringLiteral("stock_refresh_ring"));
    refreshRing_->hide();
    refreshLayout->addWidget(refreshRing_);
    refreshLayout->addWidget(refresh);
    auto* exportButton = new PosAppBarIconButton(
        kDownloadIcon,
        [this] { platform::detach(state_->exportSheet(), QStringLiteral("stock count export")); },
        QStringLiteral("Export"), 22);
    exportButton->setObjectName(QStringLiteral("stock_export"));

    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    bar.actions = {refreshBox, exportButton};
    auto* workspace = new PosWorkspace(new PosChromeAppBar(QStringLiteral("นับสต็อก"), bar), body);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);

    connect(state_, &AdminStockCountPageState::entriesChanged, this,
            [this](const QStringList& ids) { entriesChanged(ids); });
    // The number of scanned products is compared with the one recompute() last stored, so the rows
    // are worked out again only when that number moved while the only-scanned list is shown.
    connect(state_, &AdminStockCountPageState::statusChanged, this, [this] {
        if (onlyScanned_ && state_->scanned().size() != scannedShown_) recompute();
        refreshChrome();
    });
    ctx.providers().watch(catalogRevisionProvider, this, [this] { catalogChanged(); });

    // Has to come after every widget exists, since it fills the list and redraws chips, labels and
    // buttons.
    recompute();
    setFocusProxy(search_);
    // Started last, with callbacks set and signals connected, so whatever opening the draft
    // reports reaches a finished page.
    platform::detach(state_->bootstrapDraft(), QStringLiteral("stock count open"));
}

AdminStockCountPage::~AdminStockCountPage() = default;

void AdminStockCountPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    search_->setFocus(Qt::OtherFocusReason);
    // Qt already counts the widget as visible during its show event, so this call gets past the
    // check in catalogChanged() and makes up for the revisions that arrived while hidden.
    if (stale_) catalogChanged();
}

// A hidden page only remembers that the catalog moved. Ten revisions while hidden thus cost one
// recompute() on the next show, not ten sorts.
void AdminStockCountPage::catalogChanged() {
    if (!isVisible()) {
        stale_ = true;
        return;
    }
    stale_ = false;
    recompute();
}

// Holds only products already known to the list. While a large catalog is being ordered this can
// be shorter than itemCount(), which counts every listed row.
QList<Product> AdminStockCountPage::items() const {
    QList<Product> out;
    for (qsizetype i = 0; i < list_->known(); ++i) out.append(list_->at(i));
    return out;
}

qsizetype AdminStockCountPage::itemCount() const { return list_->count(); }

void AdminStockCountPage::setOnlyScanned(bool on) {
    if (on == onlyScanned_) return;
    onlyScanned_ = on;
    // Clearing a non-empty field recomputes through textChanged, so calling recompute() as well
    // would do the work twice. An empty field emits nothing on clear() and needs the direct call.
    if (search_->text().isEmpty())
        recompute();
    else
        search_->clear();
}

// Changing the filter doesn't touch the cached order or a sort under way; only the selection of
// rows is made again.
void AdminStockCountPage::setFilter(StockCountFilter filter) {
    if (filter == filter_) return;
    filter_ = filter;
    recompute();
}

// Takes text from the scan button or from Enter in the search field. An exact barcode adds the
// product to the scanned ones and empties the field for the next scan; other text is treated as a
// search.
void AdminStockCountPage::scanProduct(const QString& text) {
    const QString code = text.trimmed();
    if (code.isEmpty()) return;
    const CatalogIndex& index = ctx_->providers().read(catalogIndexProvider);
    if (const std::optional<Product> p = index.byBarcode(code)) {
        state_->addScanned(p->id);
        search_->clear();
        search_->setFocus(Qt::OtherFocusReason);
        // Needed besides clear(), which emits nothing when the field was already empty, as it can
        // be after a scan by button.
        recompute();
        return;
    }
    // Puts the code into the field, whose change signal lists the matches. The comparison avoids
    // setting the same text again after Enter.
    if (search_->text() != code) search_->setText(code);
    // One hit is enough to know that the search isn't empty, so no more are asked for.
    if (index.search(code, 1).isEmpty()) showNotice(this, QStringLiteral("ไม่พบสินค้าสำหรับบาร์โค้ดนี้"));
}

void AdminStockCountPage::entriesChanged(const QStringList& ids) {
    // Typing with the whole list shown only redraws the card; a filter or
    // the only-scanned list may gain or lose the product.
    if (filter_ != StockCountFilter::all || ids.isEmpty() ||
        (onlyScanned_ && state_->scanned().size() != scannedShown_))
        recompute();
    else
        list_->refreshProducts(ids);
    // Redrawing single cards leaves the chips and the save button alone, yet their counts may have
    // moved with the entry.
    refreshChrome();
}

// Works out the rows from scratch, from three sources in this order: the scanned products, a
// search, the whole catalog. The filter applies to each of them. It may return before a large
// catalog is ordered; runSort() then calls it again.
void AdminStockCountPage::recompute() {
    platform::ProviderContainer& cells = ctx_->providers();
    const CatalogIndex& index = cells.read(catalogIndexProvider);
    const QString query = search_->text().trimmed();
    // Stored before any early return, so the signal handlers compare with the number these rows
    // were built from.
    scannedShown_ = state_->scanned().size();
    auto keep = [this](const Product& p) {
        switch (filter_) {
            case StockCountFilter::all:
                return true;
            case StockCountFilter::counted:
                return state_->counted().contains(p.id);
            case StockCountFilter::variance:
                return state_->isVariance(p.id);
        }
        return true;
    };
    // For short lists: the kept products become a base of their own, shown whole, so no row places
    // are needed.
    auto small = [&](QList<Product> products) {
        QList<Product> kept;
        for (Product& p : products)
            if (keep(p)) kept.append(std::move(p));
        showList(std::make_shared<const QList<Product>>(std::move(kept)), {}, true);
    };

    if (onlyScanned_) {
        // Gives up a sort under way: runSort() finds another serial and drops its result. With
        // sorting_ off, refreshChrome() may show the empty text again.
        ++sortSerial_;
        sorting_ = false;
        QList<Product> out;
        QSet<QString> listed;
        const QStringList& ids = state_->scanned().toList();
        // Walks the scanned ids from the back, so ids a, b, c are listed as c, b, a. An id the
        // catalog doesn't know is left out.
        for (auto it = ids.crbegin(); it != ids.crend(); ++it) {
            if (std::optional<Product> p = index.byId(*it)) {
                listed.insert(p->id);
                out.append(std::move(*p));
            }
        }
        // Search hits follow the scanned products, so that others can be found and counted. Those
        // already listed are skipped, or a product would have two rows.
        if (!query.isEmpty()) {
            for (Product& p : index.search(query, AdminStockCountPageState::kSearchLimit))
                if (!listed.contains(p.id)) out.append(std::move(p));
        }
        small(std::move(out));
        return;
    }
    if (!query.isEmpty()) {
        // A sort given up here isn't lost for good: once the search is cleared, the code below
        // starts another if sorted_ is still out of date.
        ++sortSerial_;
        sorting_ = false;
        QList<Product> found = index.search(query, AdminStockCountPageState::kSearchLimit);
        sortByName(found);
        small(std::move(found));
        return;
    }
    const qint64 revision = cells.read(catalogRevisionProvider);
    // The cached order holds for one index at one revision. Its rows are places in
    // sorted_.products, so a list from another revision can't be combined with it.
    if (!sorted_.products || sorted_.index != &index || sorted_.revision != revision) {
        if (index.length() >= kWorkerProducts) {
            // One order on its way per catalog revision.
            if (!sorting_ || sortingIndex_ != &index || sortingRevision_ != revision) {
                sorting_ = true;
                sortingIndex_ = &index;
                sortingRevision_ = revision;
                // First rows from an earlier revision must not stand in for the new one.
                firstRows_.reset();
                // Bumped before runSort() starts, because that reads the number as its own. If run
                // 4 is still going, it sees 5 at its next check and stops.
                ++sortSerial_;
                platform::detach(runSort(QPointer<AdminStockCountPage>(this), index.products(),
                                         &index, revision),
                                 QStringLiteral("stock count order"));
                // The cards are made in a turn of their own while the workers
                // make the keys.
                QTimer::singleShot(1, list_, [list = list_] { list->prepareCards(); });
            }
            // Its first rows stand for the whole list until the rest is in.
            if (firstRows_ && filter_ == StockCountFilter::all)
                list_->showProducts(firstRows_, {}, true, firstRowsOf_);
            // Under another filter the list keeps its previous rows for now. sorting_ is still
            // set, so the empty text stays hidden until the order is in.
            refreshChrome();
            return;
        }
        QList<Product> own = index.products();
        // Makes the copy now, while the catalog is small, so that the cached list doesn't share
        // its data with the index.
        own.detach();
        auto all = std::make_shared<const QList<Product>>(std::move(own));
        auto order = std::make_shared<const std::vector<int>>(nameOrder(*all));
        sorted_ = {std::move(all), std::move(order), &index, revision};
    }
    sorting_ = false;
    if (filter_ == StockCountFilter::all) {
        // Passes a copy of the order, since the list takes its rows by value and the cached order
        // has to serve later calls.
        showList(sorted_.products, *sorted_.order, false);
        return;
    }
    // Goes through the order, not the products, so the rows stay sorted: with order {1, 0, 2} and
    // products 0 and 2 kept, the rows are {0, 2}.
    std::vector<int> rows;
    for (int at : *sorted_.order)
        if (keep(sorted_.products->at(at))) rows.push_back(at);
    showList(sorted_.products, std::move(rows), false);
}

// Orders a large catalog in two steps, each ending in recompute(): first the top rows, then
// everything. The page may be destroyed or the sort given up during any co_await, so dropped() is
// checked after the waits before the page is touched.
QCoro::Task<void> AdminStockCountPage::runSort(QPointer<AdminStockCountPage> self,
                                               QList<Product> products, const CatalogIndex* index,
                                               qint64 revision) {
    const quint64 serial = self ? self->sortSerial_ : 0;
    auto shared = std::make_shared<const QList<Product>>(std::move(products));
    // Tests the pointer first, as the serial can only be read from a page that still exists.
    const auto dropped = [&self, serial] { return !self || self->sortSerial_ != serial; };
    // The keys first, and from them the first screens of the order: the list
    // shows them while the rest is sorted.
    struct Head {
        std::shared_ptr<std::vector<NameKey>> keys;
        std::shared_ptr<const QList<Product>> first;
    };
    // The lambda shares ownership of the products, so they outlive the job even if the page goes
    // away.
    Head head = co_await platform::onWorker<Head>([shared] {
        Head h{nameKeys(*shared, true), nullptr};
        QList<Product> first;
        for (int at : firstPlacesByName(*h.keys, kFirstRows)) first.append(shared->at(at));
        h.first = std::make_shared<const QList<Product>>(std::move(first));
        return h;
    });
    if (dropped()) {
        platform::freeOnWorker(std::move(head.keys));
        platform::freeOnWorker(std::const_pointer_cast<QList<Product>>(std::move(shared)));
        co_return;
    }
    self->firstRows_ = std::move(head.first);
    // Lets the list take its full length at once: with 20000 products the scroll range covers
    // 20000 rows, although only the first kFirstRows are known.
    self->firstRowsOf_ = shared->size();
    self->recompute();
    // recompute() itself can make this run obsolete. If the revision moved while the page was
    // hidden, it has just started a new sort and bumped the serial.
    if (dropped()) {
        platform::freeOnWorker(std::move(head.keys));
        platform::freeOnWorker(std::const_pointer_cast<QList<Product>>(std::move(shared)));
        co_return;
    }
    // A copy of our own, made beside the order: a list still shared with
    // the index would make the index's next change (a sale, say) copy the
    // whole catalog on the event loop.
    QCoro::Task<std::shared_ptr<const QList<Product>>> copying =
        platform::onWorker<std::shared_ptr<const QList<Product>>>([shared] {
            // Element by element on every worker into a list of its own.
            QList<Product> own(shared->size());
            // The write pointer is taken once, before the chunks start, because non-const access
            // to a QList checks for detaching and mustn't happen on several threads at once. Each
            // chunk then writes only its own range.
            Product* to = own.data();
            const Product* from = shared->constData();
            platform::forEachChunk(shared->size(), [to, from](qsizetype a, qsizetype b) {
                for (qsizetype i = a; i < b; ++i) to[i] = from[i];
            });
            return std::make_shared<const QList<Product>>(std::move(own));
        });
    // The keys go with the job and are freed on its worker.
    auto order = co_await platform::onWorker<std::shared_ptr<const std::vector<int>>>(
        [keys = std::move(head.keys)] {
            return std::make_shared<const std::vector<int>>(placesByName(*keys));
        });
    // Copy and order fit together because the copy keeps every product at its place: a key with
    // place 7 means product 7 in both lists.
    auto all = co_await std::move(copying);
    // Whole catalogs are freed off the loop.
    platform::freeOnWorker(std::const_pointer_cast<QList<Product>>(std::move(shared)));
    if (dropped()) {
        platform::freeOnWorker(std::const_pointer_cast<QList<Product>>(std::move(all)));
        co_return;
    }
    // Leaves sorted_.products null until the assignment below. Nothing may call recompute() in
    // between, or it would take the order for missing and start another.
    platform::freeOnWorker(
        std::const_pointer_cast<QList<Product>>(std::move(self->sorted_.products)));
    self->firstRows_.reset();
    self->sorted_ = {std::move(all), std::move(order), index, revision};
    // Finds sorted_ up to date and shows it with the current filter, or starts the next sort if
    // the catalog has moved on meanwhile.
    self->recompute();
}

void AdminStockCountPage::showList(std::shared_ptr<const QList<Product>> base,
                                   std::vector<int> rows, bool all) {
    list_->showProducts(std::move(base), std::move(rows), all);
    // Comes after the rows are set, because the choice between list and empty text depends on the
    // list's count.
    refreshChrome();
}

// Redraws everything around the cards from the state and the page's own flags. It changes neither
// rows nor state, so it can be called at any time once the widgets exist.
void AdminStockCountPage::refreshChrome() {
    const AdminStockCountPageState& s = *state_;
    banner_->setText(s.bannerText());
    onlyChip_->setLabelText(QStringLiteral("เฉพาะที่สแกน (%1)").arg(s.scanned().size()));
    onlyChip_->setSelected(onlyScanned_);
    allChip_->setSelected(filter_ == StockCountFilter::all);
    countedChip_->setLabelText(QStringLiteral("นับแล้ว (%1)").arg(s.counted().size()));
    countedChip_->setSelected(filter_ == StockCountFilter::counted);
    varianceChip_->setLabelText(QStringLiteral("มีส่วนต่าง (%1)").arg(s.varianceCount()));
    varianceChip_->setSelected(filter_ == StockCountFilter::variance);
    // The counts change the width of the labels, for instance from 9 to 10, so the chips are sized
    // again.
    for (PosChip* c : {onlyChip_, allChip_, countedChip_, varianceChip_}) c->adjustSize();

    const bool any = list_->count() > 0;
    empty_->setText(onlyScanned_ ? QStringLiteral("ค้นหาหรือยิงบาร์โค้ดเพื่อเพิ่มสินค้าที่ต้องการนับ")
                                 : QStringLiteral("ไม่พบสินค้า"));
    // The two conditions are exact opposites, so one of the widgets is always shown. During a sort
    // that is the list, even without rows, so \"nothing found\" doesn't appear too early.
    list_->setVisible(any || sorting_);
    empty_->setVisible(!any && !sorting_);

    save_->setText(s.saving() ? QStringLiteral("กำลังบันทึก…")
                              : QStringLiteral("บันทึก (%1)").arg(s.editCount()));
    // Disabled while saving as well, so a second press can't start another apply() on top of the
    // running one.
    save_->setEnabled(s.hasEdits() && !s.saving());
    saveRing_->setVisible(s.saving());
    refreshButton_->setVisible(!s.pulling());
    refreshButton_->setEnabled(!s.pulling());
    refreshRing_->setVisible(s.pulling());
}

}  // namespace korvanta
