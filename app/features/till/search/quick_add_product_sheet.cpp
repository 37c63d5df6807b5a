/*
 * Shows a form for one barcode and turns it into a product of the shop. The first show queues a
 * central catalog lookup; what it finds fills an empty name, brings a picture and stays in
 * central_ for the save. Saving checks the input, gathers it in a QuickAddEntry for the free
 * functions to build the product from, updates the till's cells, starts the remaining writes
 * without waiting and closes the page with the product as its result. The sheet's coroutines hold
 * it by QPointer, because the page can close while they wait.
 */
#include "app/features/till/search/quick_add_product_sheet.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_busy_button.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_number_validator.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_theme.h"
#include "app/domain/models/money.h"
#include "app/features/common/shelf_cells.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/central_image_sync.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/media/product_image_loader.h"
#include "app/services/notifications/shop_notification_log.h"
#include "app/services/platform/platform_store.h"
#include "app/services/staff/staff_cells.h"
#include "app/services/sync/stock_ledger.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/ids/ids.h"
#include "platform/log/log.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

constexpr MaterialIcon kBrokenImageIcon = MaterialIcon(0xE3AD);
const char* const kNone = "ไม่มี";
const char* const kDefaultUnit = "ชิ้น";
const char* const kNoneCategoryId = "c_none";

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    PosTextStyle::of(PosTheme::color(PosColors::slate), 13, 600).applyTo(label);
    return label;
}

QLineEdit* field(const char* name, const QString& placeholder, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setPlaceholderText(placeholder);
    edit->setAccessibleName(placeholder);
    edit->setMinimumHeight(PosTheme::kControlHeight);
    return edit;
}

// A read-only box: its caption, "ไม่มี" and a help line.
QWidget* fixedBox(const char* name, const QString& title, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QString::fromLatin1(name));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(caption(title, box));
    auto* value = new QLineEdit(QString::fromUtf8(kNone), box);
    value->setObjectName(QString::fromLatin1(name) + QStringLiteral("_value"));
    value->setReadOnly(true);
    value->setFocusPolicy(Qt::NoFocus);
    value->setMinimumHeight(PosTheme::kControlHeight);
    value->setStyleSheet(QStringLiteral("QLineEdit { background: #F3F5F9; }"));
    layout->addWidget(value);
    auto* help = new QLabel(QStringLiteral("จัดทีหลังได้"), box);
    PosTextStyle::of(PosTheme::color(PosColors::slate), 12).applyTo(help);
    layout->addWidget(help);
    return box;
}

}  // namespace

// The number loses its sign because the word before it tells loss from gain: -20 reads as "ขาดทุน
// 20.0%" and 33.333 as "กำไร 33.3%".
QString QuickAddMargin::text() const {
    const QString number = QString::number(std::abs(percent), 'f', 1);
    return (loss() ? QStringLiteral("ขาดทุน ") : QStringLiteral("กำไร ")) + number +
           QStringLiteral("%");
}

// The percentage is of the cost, not of the price: cost 80 and price 100 give 25, cost 100 and
// price 80 give -20. The negated comparisons also turn away NaN, and a zero cost never reaches the
// division.
std::optional<QuickAddMargin> quickAddMargin(double cost, double price) {
    if (!(cost > 0) || !(price > 0)) return std::nullopt;
    return QuickAddMargin{(price - cost) / cost * 100.0};
}

double quickAddAmount(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

// Without a central category name the answer is the fixed category; otherwise it is the first
// listed one whose name matches, ignoring case and outer spaces, or else a new one under
// entry.newCategoryId. The result depends on the entry alone, so save can call this again and get
// the same category and id.
Category quickAddCategory(const QuickAddEntry& entry) {
    const QString name = entry.central ? entry.central->category.trimmed() : QString();
    if (name.isEmpty())
        return Category{QString::fromLatin1(kNoneCategoryId), entry.storeId,
                        QString::fromUtf8(kNone), 0};
    const QString key = name.toLower();
    for (const Category& c : entry.categories)
        if (!c.id.isEmpty() && c.name.trimmed().toLower() == key) return c;
    // The sort order grows in steps of ten with the length of the list: with 3 listed it is 40,
    // with none 10.
    const qint64 listed = entry.categories.size();
    return Category{entry.newCategoryId, entry.storeId, name, (listed + 1) * 10};
}

// The id and the time come in with the entry, so the same entry gives the same product. The name
// and the price are not checked here; save does that first.
Product quickAddProduct(const QuickAddEntry& entry) {
    Product p;
    p.id = entry.id;
    p.storeId = entry.storeId;
    p.name = entry.name.trimmed();
    p.price = money::roundSatang(entry.price);
    p.cost = entry.cost > 0 ? money::roundSatang(entry.cost) : 0.0;
    const QString barcode = entry.barcode.trimmed();
    // A blank barcode must give an empty list, not a list holding one empty string.
    p.barcodes = barcode.isEmpty() ? QStringList() : QStringList{barcode};
    const Category category = quickAddCategory(entry);
    p.categoryId = category.id;
    p.categoryName = category.name;
    p.unit = entry.central ? entry.central->unit : QString::fromUtf8(kDefaultUnit);
    p.stock = 0;
    p.imageUrl = entry.central ? entry.central->imageUrl : std::nullopt;
    p.source = std::nullopt;
    p.packOfId = std::nullopt;
    p.breakPackId = std::nullopt;
    p.expiresAt = std::nullopt;
    p.hasVat = false;
    p.hasTaxInvoice = false;
    p.vatExempt = false;
    p.enableWholesale = false;
    p.enablePromo = false;
    p.lowStockAlert = false;
    p.customQty = false;
    p.openPrice = false;
    p.consignment = false;
    p.online = false;
    p.featured = false;
    p.noPromo = false;
    p.byWeight = false;
    p.earnPoints = true;
    p.trackStock = true;
    p.showOnCashier = true;
    p.promoPrice = 0;
    p.packQty = 0;
    p.sortOrder = 0;
    p.wholesaleTiers = {};
    p.updatedAt = entry.now;
    return p;
}

QuickAddProductSheet::QuickAddProductSheet(platform::EngineContext& ctx, QString barcode,
                                           QWidget* parent)
    : QWidget(parent), ctx_(ctx), barcode_(barcode.trimmed()) {
    setObjectName(QStringLiteral("quick_add_sheet"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The form card's white shows through.
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("quick_add_content"));
    scroll->setWidget(content);
    content->setAutoFillBackground(false);  // setWidget turned it on
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(16, 12, 16, 16);
    col->setSpacing(12);

    auto* top = new QHBoxLayout;
    close_ = new QToolButton(content);
    close_->setObjectName(QStringLiteral("quick_add_close"));
    close_->setToolTip(QStringLiteral("ปิด"));
    close_->setAccessibleName(close_->toolTip());
    close_->setIcon(materialIconImage(MaterialIcon::close, PosTheme::color(PosColors::ink), 22));
    close_->setIconSize({22, 22});
    close_->setAutoRaise(true);
    close_->setFixedSize(PosTheme::kMinTouch, PosTheme::kMinTouch);
    connect(close_, &QToolButton::clicked, this, [this] {
        if (saving_) return;
        if (platform::Route* route = platform::Route::of(this)) route->close();
    });
    top->addWidget(close_);
    auto* heading = new QLabel(QString::fromUtf8(kHeading), content);
    heading->setObjectName(QStringLiteral("quick_add_heading"));
    PosTextStyle::of(PosTheme::color(PosColors::ink), 20, 700).applyTo(heading);
    top->addWidget(heading, 1);
    col->addLayout(top);

    status_ = new QLabel(content);
    status_->setObjectName(QStringLiteral("quick_add_status"));
    status_->setWordWrap(true);
    PosTextStyle::of(PosTheme::color(PosColors::slate), 13).applyTo(status_);
    col->addWidget(status_);

    picture_ = new QLabel(content);
    picture_->setObjectName(QStringLiteral("quick_add_picture"));
    picture_->setAlignment(Qt::AlignCenter);
    picture_->setFixedHeight(kPictureHeight);
    // Stays hidden until lookupDone has an image reference, so an item without a picture leaves no
    // gap of kPictureHeight.
    picture_->hide();
    col->addWidget(picture_);

    col->addWidget(caption(QStringLiteral("ชื่อสินค้า *"), content));
    name_ = field("quick_add_name", QStringLiteral("ชื่อสินค้า *"), content);
    col->addWidget(name_);

    auto* amounts = new QGridLayout;
    amounts->setHorizontalSpacing(12);
    amounts->setVerticalSpacing(4);
    amounts->addWidget(caption(QStringLiteral("ต้นทุน"), content), 0, 0);
    amounts->addWidget(caption(QStringLiteral("ราคาขาย *"), content), 0, 1);
    cost_ = field("quick_add_cost", QStringLiteral("ต้นทุน"), content);
    price_ = field("quick_add_price", QStringLiteral("ราคาขาย *"), content);
    for (QLineEdit* e : {cost_, price_}) {
        e->setValidator(posNumberValidator(kMoneyDecimals, e));
        e->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        e->installEventFilter(this);
        // refreshMargin writes to margin_, which is created further down, so no text may be set in
        // these two fields before then.
        connect(e, &QLineEdit::textChanged, this, &QuickAddProductSheet::refreshMargin);
    }
    amounts->addWidget(cost_, 1, 0);
    amounts->addWidget(price_, 1, 1);
    col->addLayout(amounts);

    margin_ = new QLabel(content);
    margin_->setObjectName(QStringLiteral("quick_add_margin"));
    margin_->hide();
    col->addWidget(margin_);

    auto* fixed = new QHBoxLayout;
    fixed->setSpacing(12);
    fixed->addWidget(fixedBox("quick_add_category", QStringLiteral("หมวดหมู่"), content), 1);
    fixed->addWidget(fixedBox("quick_add_unit", QStringLiteral("หน่วย"), content), 1);
    col->addLayout(fixed);

    auto* saveHolder = new PosBusyButton(
        QString::fromUtf8(kSaveLabel), QStringLiteral("quick_add_save"), kSaveHeight, 22, content);
    save_ = saveHolder;
    save_->button()->setOnPressed([this] { save(); });
    col->addWidget(saveHolder);
    col->addStretch(1);

    // Next moves on from the name to the cost and from the cost to the price.
    connect(name_, &QLineEdit::returnPressed, this, [this] { cost_->setFocus(); });
    // Qt sends returnPressed from a field with a validator only when the validator accepts the
    // text, so an unfinished cost keeps the focus.
    connect(cost_, &QLineEdit::returnPressed, this, [this] { price_->setFocus(); });

    refreshStatus();
    refreshMargin();
}

QuickAddProductSheet::~QuickAddProductSheet() = default;

void QuickAddProductSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget can be shown more than once; the flag keeps the focus change and the lookup to the
    // first time.
    if (lookupStarted_) return;
    lookupStarted_ = true;
    name_->setFocus(Qt::OtherFocusReason);
    // After the first frame, so the sheet is up before the catalog loads.
    QPointer<QuickAddProductSheet> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) self->lookup();
        },
        Qt::QueuedConnection);
}

// A click into a cost or price that reads as 0, such as "0.00", selects the whole text; an empty
// field is left alone. The event is passed on, so the field still handles the click.
bool QuickAddProductSheet::eventFilter(QObject* watched, QEvent* event) {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (edit && (edit == cost_ || edit == price_) && event->type() == QEvent::MouseButtonRelease &&
        !edit->text().isEmpty() && quickAddAmount(edit->text()) == 0) {
        // A 0 is replaced by what is typed next.
        QPointer<QLineEdit> guard(edit);
        // The filter runs before the line edit sees the release, so the selection is queued to
        // come after the field's own mouse handling.
        QMetaObject::invokeMethod(
            edit,
            [guard] {
                if (guard) guard->selectAll();
            },
            Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void QuickAddProductSheet::lookup() {
    platform::detach(runLookup(QPointer<QuickAddProductSheet>(this)),
                     QStringLiteral("quick add lookup"));
}

// A failed lookup and a product not found end alike: central stays empty and lookupDone still
// runs, so the status line leaves its looking-up text as long as the sheet is there.
QCoro::Task<void> QuickAddProductSheet::runLookup(QPointer<QuickAddProductSheet> self) {
    if (!self) co_return;
    platform::EngineContext& ctx = self->ctx_;
    const QString barcode = self->barcode_;
    std::optional<CentralProduct> central;
    try {
        // The lookup below is a plain call that is not awaited, so the store has to be ready
        // before it. The sheet may be gone after this wait, hence the test before self.data() is
        // used.
        co_await ctx.providers().read(platformStoreProvider).ensureReady();
        if (!self) co_return;
        central =
            lookupCentralProductByBarcode(CentralSyncCaller::screen(ctx, self.data()), barcode);
    } catch (const std::exception& e) {
        // The sheet goes on as for an item the central catalog lacks.
        platform::debugLog(QStringLiteral("quick add lookup failed: ") +
                           platform::errorTypeName(e));
    }
    if (self) self->lookupDone(std::move(central));
}

// A name the cashier has already typed wins over the central one. lookingUp_ must be cleared
// before refreshStatus, which tests it first and would otherwise go on showing the lookup as
// running.
void QuickAddProductSheet::lookupDone(std::optional<CentralProduct> central) {
    central_ = std::move(central);
    lookingUp_ = false;
    if (central_ && name_->text().trimmed().isEmpty()) name_->setText(central_->name);
    refreshStatus();
    if (central_ && central_->imageUrl && !central_->imageUrl->trimmed().isEmpty()) {
        // Shown before the load starts, so the label's fixed height is taken up at once and the
        // fields below do not move when the image arrives.
        picture_->show();
        platform::detach(loadPicture(QPointer<QuickAddProductSheet>(this), *central_->imageUrl),
                         QStringLiteral("quick add picture"));
    }
}

// The reference is taken by value, so the coroutine owns its text even if the sheet and central_
// go away during the wait.
QCoro::Task<void> QuickAddProductSheet::loadPicture(QPointer<QuickAddProductSheet> self,
                                                    QString reference) {
    if (!self) co_return;
    ProductImageLoader& loader = productImageLoaderOf(self->ctx_);
    const QImage image = co_await loader.load(reference, QSize(1, kPictureHeight));
    if (!self) co_return;
    if (image.isNull()) {
        self->picture_->setPixmap(
            QIcon(materialIconImage(kBrokenImageIcon, PosTheme::color(PosColors::slate), 40))
                .pixmap(40, 40));
        self->picture_->setProperty("pictureFailed", true);
        co_return;
    }
    // Scales down only: a taller image is brought to kPictureHeight with its proportions kept, a
    // lower one keeps its own size.
    const QImage fitted = image.height() > kPictureHeight
                              ? image.scaledToHeight(kPictureHeight, Qt::SmoothTransformation)
                              : image;
    self->picture_->setPixmap(QPixmap::fromImage(fitted));
    self->picture_->setProperty("pictureFailed", false);
}

void QuickAddProductSheet::refreshStatus() {
    if (lookingUp_)
        status_->setText(QString::fromUtf8(kLookingUp));
    else
        status_->setText(QString::fromUtf8(central_ ? kFoundCentral : kNewToCentral));
}

// Runs on each change of cost or price and once from the constructor. When either is 0 there is no
// margin, and the line is hidden so that no old figure stays up.
void QuickAddProductSheet::refreshMargin() {
    const std::optional<QuickAddMargin> m =
        quickAddMargin(quickAddAmount(cost_->text()), quickAddAmount(price_->text()));
    margin_->setVisible(m.has_value());
    if (!m) {
        margin_->clear();
        return;
    }
    margin_->setText(m->text());
    const QColor color = m->loss() ? QColor(0xB9, 0x1C, 0x1C) : QColor(0x15, 0x80, 0x3D);
    PosTextStyle::of(color, 14, 600).applyTo(margin_);
}

void QuickAddProductSheet::notice(const QString& text) {
    if (PosNoticeMessenger* messenger = PosNotice::maybeOf(this)) {
        PosSnackBar bar;
        bar.text = text;
        bar.durationMs = kNoticeMs;
        messenger->showSnackBar(bar);
    }
}

// The checks come first and return before anything has changed. After them nothing is waited for:
// the sheet closes whether or not the detached writes have finished.
void QuickAddProductSheet::save() {
    if (saving_) return;
    platform::ProviderContainer& cells = ctx_.providers();
    if (!cells.read(staffPermissionsProvider).contains(StaffPermission::products)) {
        notice(QString::fromUtf8(kNoRight));
        return;
    }
    const SessionPtr session = cells.read(sessionProvider);
    if (!session) return;
    const QString name = name_->text().trimmed();
    if (name.isEmpty()) {
        notice(QString::fromUtf8(kNeedName));
        return;
    }
    const double price = quickAddAmount(price_->text());
    // Refuses 0, which is also what quickAddAmount gives for empty or unreadable text. The cost
    // has no such check; left empty, it is saved as 0.
    if (!(price > 0)) {
        notice(QString::fromUtf8(kNeedPrice));
        return;
    }
    // Set only after the checks, so a refused press leaves the form open for correction. From here
    // a second press returns at the top; running twice would add a second product under another
    // id.
    saving_ = true;
    close_->setEnabled(false);
    save_->button()->setEnabled(false);
    save_->setBusy(true);

    QuickAddEntry entry;
    entry.id = platform::ids::product();
    entry.storeId = session->storeId;
    entry.barcode = barcode_;
    entry.name = name;
    entry.price = price;
    entry.cost = quickAddAmount(cost_->text());
    // Empty when the lookup found nothing or is still running; the product then gets the fixed
    // category, the default unit and no picture.
    entry.central = central_;
    entry.now = ctx_.clock().now();
    entry.categories = cells.read(systemCategoriesProvider);
    entry.newCategoryId = platform::ids::category();
    const Product product = quickAddProduct(entry);

    cells.read(catalogIndexProvider).upsert(product);
    // True only when quickAddCategory made a new category. The fixed category and a listed one
    // carry other ids, so neither is appended here.
    if (product.categoryId == entry.newCategoryId) {
        // A category new to the till is recorded, as an import records one.
        QList<Category> categories = cells.read(categoriesProvider);
        categories.append(quickAddCategory(entry));
        cells.set(categoriesProvider, categories);
    }
    cells.read(stockLedgerProvider).set(product.id, 0);
    touchCatalog(cells);
    // This write and the central contribution below are given the engine and the product, not the
    // sheet, because the sheet closes while they may still be running.
    platform::detach(ShopProductPatchStore::upsert(ctx_, product.storeId, product),
                     QStringLiteral("quick add patch store upsert"));
    logNewProductNotification(cells, product);
    platform::detach(contributeProductEditToCentral(CentralSyncCaller(ctx_), product),
                     QStringLiteral("quick add central contribution"));

    // Closing hands the product to openQuickAddProductSheet, which waits for the route's result.
    // It comes last because the page owns the sheet, so nothing should use the sheet afterwards.
    if (platform::Route* route = platform::Route::of(this))
        route->close(platform::RouteResult(product));
}

// The error for a missing engine is thrown inside a coroutine, so the caller meets it on awaiting
// the task. The context is used only before the wait and need not outlive the open page.
QCoro::Task<std::optional<Product>> openQuickAddProductSheet(QWidget* context, QString barcode) {
    platform::EngineContext* ctx = platform::EngineContext::of(context);
    if (!ctx) throw platform::StateError(QStringLiteral("No engine above this page"));
    // The unique_ptr frees the sheet if pushPosForm throws. It has to let go before the wait, or
    // the end of the coroutine would delete a widget that the page owns.
    auto sheet = std::make_unique<QuickAddProductSheet>(*ctx, barcode.trimmed());
    const platform::SharedTask<platform::RouteResult> popped =
        pushPosForm(context, QString::fromUtf8(QuickAddProductSheet::kPageTitle), sheet.get());
    sheet.release();  // the page owns it now
    const platform::RouteResult result = co_await popped;
    co_return platform::resultAs<Product>(result);
}

}  // namespace korvanta
